#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace platform::desktop {

/// A focused test window of a separate X client that pastes like an editor:
/// on Ctrl+V it asks the clipboard's owner for its text (UTF-8) and keeps it.
/// Kept apart from the tests so that the X headers' macros stay out of them.
class PasteWindow {
public:
    explicit PasteWindow(const std::string& displayName);
    ~PasteWindow();
    PasteWindow(const PasteWindow&) = delete;
    PasteWindow& operator=(const PasteWindow&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    /// Handles the events that arrived, without waiting; the pasted text once
    /// the clipboard's owner has answered.
    std::optional<std::string> poll();
    /// Gives the window a class and a process id and makes it the active
    /// window, as a window manager would say.
    void announceAsActive(const std::string& instance, const std::string& windowClass, unsigned long pid);

    /// Whether the window has the keyboard focus.
    bool hasFocus() const;
    /// Gives the window the keyboard focus (as a click on it would).
    void takeFocus();

    /// How many Ctrl+V presses the window got.
    int pastes() const { return pastes_; }

    /// Asks the clipboard's owner which targets (formats) it offers; `poll()`
    /// gathers the answer into `targets()`.
    void requestTargets();
    /// The target names of the last answer to `requestTargets()`, in its order.
    const std::optional<std::vector<std::string>>& targets() const { return targets_; }

private:
    Display* display_;
    unsigned long window_ = 0;
    int pastes_ = 0;
    std::optional<std::string> text_;
    std::optional<std::vector<std::string>> targets_;
};

}  // namespace platform::desktop
