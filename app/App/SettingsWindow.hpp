#pragma once

#include <QSize>

#include "app/App/ContentWindow.hpp"

namespace vesk {

/// The settings window: titled "Vesk Settings", 620 × 640 (it fits a
/// 1366 × 768 screen with a panel and the title bar) and not
/// resizable, dark, with a close and a minimise button. `willClose()` fires
/// when the user closes it; the delegate then drops it.
class SettingsWindow : public ContentWindow {
    Q_OBJECT

public:
    static constexpr QSize contentSize{620, 640};
    static constexpr const char* title = "Vesk Settings";

    explicit SettingsWindow(QWidget* parent = nullptr);

    /// Centres the window on the screen that holds the pointer.
    void centre();

signals:
    void willClose(SettingsWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace vesk
