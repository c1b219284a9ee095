#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// The session's clipboard (the stand-in for the general pasteboard). A Linux
/// clipboard holds one item offered in several formats; the interface speaks of
/// items so that a snapshot can be put back whole.
namespace platform::desktop {

/// One clipboard item: every format (MIME type) it offers with its bytes.
struct ClipboardItem {
    std::map<std::string, std::string> dataByType;
    bool operator==(const ClipboardItem&) const = default;
};

class Clipboard {
public:
    static constexpr const char* plainTextType = "text/plain;charset=utf-8";

    virtual ~Clipboard() = default;
    /// A counter that changes with every change of the clipboard, ours and
    /// other programs'.
    virtual int64_t changeCount() const = 0;
    /// The items now on the clipboard, with every format that had data.
    virtual std::vector<ClipboardItem> items() const = 0;
    /// Replaces the clipboard's contents with the items (none: empty). Returns
    /// whether the write was taken.
    virtual bool write(const std::vector<ClipboardItem>& items) = 0;
    /// Replaces the clipboard's contents with plain text.
    virtual void setString(const std::string& text) = 0;
};

}  // namespace platform::desktop
