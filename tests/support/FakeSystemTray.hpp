#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessaphone::testing {

/// A system tray for tests on a private X server: it takes the screen's tray
/// selection (_NET_SYSTEM_TRAY_S0) on a 24 × 24 window at the top right of the
/// screen, announces itself to the clients, and docks the first icon that asks
/// (SYSTEM_TRAY_REQUEST_DOCK) by reparenting the icon's window into its own, so
/// that the icon has a place on the screen and can be clicked there.
class FakeSystemTray {
public:
    /// Opens `displayName` and takes the selection; `isRunning()` is false
    /// when that fails (`failure()` says why).
    explicit FakeSystemTray(const std::string& displayName);
    ~FakeSystemTray();
    FakeSystemTray(const FakeSystemTray&) = delete;
    FakeSystemTray& operator=(const FakeSystemTray&) = delete;

    bool isRunning() const { return display_ != nullptr; }
    const std::string& failure() const { return failure_; }

    /// Waits until an icon asked to be docked and docks it; false on timeout.
    bool waitForIcon(std::chrono::milliseconds timeout);
    /// The docked icon's window (0 before one docked).
    unsigned long iconWindow() const { return icon_; }

    /// The brightness (0 to 255, the mean of red, green and blue) of the
    /// docked icon's centre pixel; nothing before an icon docked or when it
    /// cannot be read.
    std::optional<int> iconCentreBrightness() const;

    /// The tray's place on the screen: its top-left corner and size.
    int x() const { return x_; }
    int y() const { return 0; }
    static constexpr int size = 24;

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long icon_ = 0;
    unsigned long opcodeAtom_ = 0;
    int x_ = 0;
    std::string failure_;
};

}  // namespace tessaphone::testing
