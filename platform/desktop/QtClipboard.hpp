#pragma once

#include <memory>

#include "platform/desktop/Clipboard.hpp"

class QObject;

namespace platform::desktop {

/// The session clipboard through Qt. Needs a QGuiApplication and must be used
/// on its thread. The change counter counts our own writes and every change
/// Qt reports of the clipboard (another program taking it over, for example).
class QtClipboard final : public Clipboard {
public:
    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    int64_t changeCount() const override { return changeCount_; }
    std::vector<ClipboardItem> items() const override;
    bool write(const std::vector<ClipboardItem>& items) override;
    void setString(const std::string& text) override;

private:
    template <class Write>
    void ownWrite(Write write);

    int64_t changeCount_ = 0;
    bool writing_ = false;
    std::unique_ptr<QObject> receiver_;
};

}  // namespace platform::desktop
