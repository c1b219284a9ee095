/*
 * Adapts the delegate's pill calls to FloatingOverlayController and resolves the process id before
 * showing.
 */
#include "app/App/PillOverlay.hpp"

namespace vesk {

PillOverlay::PillOverlay(std::function<std::optional<pid_t>()> focusedProcess)
    : focusedProcess_(std::move(focusedProcess)) {}

void PillOverlay::show(const QString& appName, std::optional<int64_t> appPID) {
    std::optional<pid_t> pid;
    // An explicit id wins; otherwise the focused-process callback, if set, is asked at show time;
    // with neither, the pid stays empty.
    if (appPID)
        pid = pid_t(*appPID);
    else if (focusedProcess_)
        pid = focusedProcess_();
    controller_.show(appName, pid);
}

void PillOverlay::showNotice(const QString& line) {
    controller_.showNotice(line);
}

void PillOverlay::hide() {
    controller_.hide();
}

}  // namespace vesk
