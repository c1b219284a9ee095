#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace vesk {

/// A top-level window of a fixed size, dark whatever the desktop's theme,
/// that holds one view filling it: the base of the popover and the settings
/// window.
class ContentWindow : public QWidget {
    Q_OBJECT

public:
    ContentWindow(Qt::WindowFlags flags, const QString& title, QSize size, QWidget* parent = nullptr);

    /// Puts the view in the window (the window takes it over), replacing the
    /// one before, and lays it out at once so that the first showing is not
    /// late.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

private:
    QWidget* content_ = nullptr;
};

}  // namespace vesk
