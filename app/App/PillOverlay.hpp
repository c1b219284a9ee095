#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>

#include "app/App/AppDelegate.hpp"
#include "app/Views/Pill/FloatingOverlayController.hpp"

namespace vesk {

/// The recording pill as the delegate drives it. The state keeps the target
/// application's name only, so the pill asks the desktop for the process of
/// the focused window when it shows, 60 ms after the press (the pill never
/// takes the focus, so that is still the application the user dictates into);
/// the pill then floats on the screen of that application's window.
class PillOverlay final : public OverlayController {
public:
    /// `focusedProcess` gives the process of the focused window, if known.
    explicit PillOverlay(std::function<std::optional<pid_t>()> focusedProcess);

    void show(const QString& appName, std::optional<int64_t> appPID) override;
    void showNotice(const QString& line) override;
    void hide() override;

    FloatingOverlayController& controller() { return controller_; }

private:
    std::function<std::optional<pid_t>()> focusedProcess_;
    FloatingOverlayController controller_;
};

}  // namespace vesk
