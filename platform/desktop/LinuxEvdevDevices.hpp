#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/desktop/EvdevDevices.hpp"

struct libevdev;
struct libevdev_uinput;

namespace platform::desktop {

/// The real devices under /dev/input, read through libevdev, and a uinput
/// virtual keyboard named "Vesk virtual keyboard". Keyboards (devices with
/// letter keys) are grabbed; pointers (devices with a left button) are
/// observed. Needs read access to /dev/input/event* and write access to
/// /dev/uinput.
class LinuxEvdevDevices final : public EvdevDevices {
public:
    explicit LinuxEvdevDevices(std::string inputDirectory = "/dev/input",
                               std::string uinputPath = "/dev/uinput");
    ~LinuxEvdevDevices() override;

    void open() override;
    void close() override;
    void rescan() override;
    std::optional<EvdevInput> wait() override;
    void wake() override;
    void emitKey(uint16_t code, int32_t value) override;
    std::set<uint16_t> keysDown() override;

private:
    struct Device {
        int fd;
        libevdev* evdev;
        bool isKeyboard;
    };

    void rescanLocked();
    void closeDevice(const std::string& path);

    std::string inputDirectory_;
    std::string uinputPath_;
    std::mutex lock_;
    std::map<std::string, Device> devices_;
    libevdev* virtualTemplate_ = nullptr;
    libevdev_uinput* virtualKeyboard_ = nullptr;
    int wakeFd_ = -1;
};

}  // namespace platform::desktop
