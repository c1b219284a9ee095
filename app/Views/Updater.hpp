#pragma once

namespace vesk {

/// What stands in for a software-update framework: the application has no
/// update channel of its own on this platform (its updates come with the
/// system's packages), so no check can run. The popover's "Check for
/// Updates…" item calls `checkForUpdates()`, which does nothing; the settings
/// window shows the check as unavailable since `canCheckForUpdates()` is false.
class Updater {
public:
    bool canCheckForUpdates() const { return false; }
    void checkForUpdates() {}
};

}  // namespace vesk
