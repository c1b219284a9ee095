/*
 * Opens every event device under an input directory, grabs the keyboards and watches the pointers,
 * and creates a uinput virtual keyboard for emitting keys. open must run before wait or emitKey
 * does anything. A non-negative wakeFd_ marks the open state. wait polls all device fds plus an
 * eventfd without holding the lock, then relocks and reports at most one key, button or lost
 * device per call. wake interrupts a blocked wait from another thread.
 */
#include "platform/desktop/LinuxEvdevDevices.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <vector>

#include "platform/desktop/EventSource.hpp"

namespace platform::desktop {
namespace {

// The virtual keyboard is created under this name, and rescan skips any device with it so keys
// emitted here are not read back.
constexpr const char* kVirtualKeyboardName = "Vesk virtual keyboard";

}  // namespace

LinuxEvdevDevices::LinuxEvdevDevices(std::string inputDirectory, std::string uinputPath)
    : inputDirectory_(std::move(inputDirectory)), uinputPath_(std::move(uinputPath)) {}

LinuxEvdevDevices::~LinuxEvdevDevices() {
    close();
}

void LinuxEvdevDevices::open() {
    std::lock_guard guard(lock_);
    // A second open while already open does nothing.
    if (wakeFd_ >= 0) return;
    if (::access(uinputPath_.c_str(), W_OK) != 0) {
        // These checks run before anything is allocated, so a failure here throws with nothing to
        // release.
        throw EventSourceError("cannot write " + uinputPath_ + ": " + std::strerror(errno));
    }
    // The error_code overload keeps is_directory from throwing. A failure just reads as not a
    // directory.
    std::error_code error;
    if (!std::filesystem::is_directory(inputDirectory_, error) ||
        ::access(inputDirectory_.c_str(), R_OK | X_OK) != 0) {
        throw EventSourceError("cannot read " + inputDirectory_);
    }
    virtualTemplate_ = libevdev_new();
    libevdev_set_name(virtualTemplate_, kVirtualKeyboardName);
    libevdev_enable_event_type(virtualTemplate_, EV_KEY);
    // Enables every key code below BTN_MISC and from KEY_OK up to KEY_MAX, leaving out the button
    // codes in between.
    for (unsigned code = 1; code < KEY_MAX && code < BTN_MISC; ++code) {
        libevdev_enable_event_code(virtualTemplate_, EV_KEY, code, nullptr);
    }
    for (unsigned code = KEY_OK; code < KEY_MAX; ++code) {
        libevdev_enable_event_code(virtualTemplate_, EV_KEY, code, nullptr);
    }
    int uinputFd = ::open(uinputPath_.c_str(), O_RDWR | O_CLOEXEC);
    // A failed open is turned into a negative errno so both failure paths share strerror(-status).
    int status = uinputFd < 0
                     ? -errno
                     : libevdev_uinput_create_from_device(virtualTemplate_, uinputFd, &virtualKeyboard_);
    if (status != 0) {
        if (uinputFd >= 0) ::close(uinputFd);
        libevdev_free(virtualTemplate_);
        virtualTemplate_ = nullptr;
        throw EventSourceError("cannot create the virtual keyboard on " + uinputPath_ + ": " +
                               std::strerror(-status));
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The locked variant is needed because lock_ is already held and std::mutex is not recursive.
    rescanLocked();
}

void LinuxEvdevDevices::close() {
    std::lock_guard guard(lock_);
    // closeDevice erases the map entry, so the loop always takes begin() until the map is empty.
    while (!devices_.empty())
        closeDevice(devices_.begin()->first);
    if (virtualKeyboard_) {
        // The uinput fd was opened by open() and is closed here. It is fetched before destroy,
        // while the handle is still valid.
        int fd = libevdev_uinput_get_fd(virtualKeyboard_);
        libevdev_uinput_destroy(virtualKeyboard_);
        ::close(fd);
        virtualKeyboard_ = nullptr;
    }
    if (virtualTemplate_) libevdev_free(virtualTemplate_);
    virtualTemplate_ = nullptr;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

void LinuxEvdevDevices::closeDevice(const std::string& path) {
    auto device = devices_.find(path);
    if (device == devices_.end()) return;
    // Only keyboards were grabbed, so only they are ungrabbed.
    if (device->second.isKeyboard) libevdev_grab(device->second.evdev, LIBEVDEV_UNGRAB);
    libevdev_free(device->second.evdev);
    ::close(device->second.fd);
    devices_.erase(device);
}

void LinuxEvdevDevices::rescan() {
    std::lock_guard guard(lock_);
    rescanLocked();
}

void LinuxEvdevDevices::rescanLocked() {
    // The virtual keyboard is skipped both by its device node here and by its name below.
    const char* ownPath = virtualKeyboard_ ? libevdev_uinput_get_devnode(virtualKeyboard_) : nullptr;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(inputDirectory_, error)) {
        std::string path = entry.path().string();
        // rfind at position 0 is a prefix test, so only nodes named event* are considered.
        if (entry.path().filename().string().rfind("event", 0) != 0) continue;
        // Devices already open are skipped, so a rescan only adds new devices. Vanished ones are
        // removed by wait.
        if (devices_.count(path) || (ownPath && path == ownPath)) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        libevdev* evdev = nullptr;
        if (libevdev_new_from_fd(fd, &evdev) != 0) {
            ::close(fd);
            continue;
        }
        const char* name = libevdev_get_name(evdev);
        bool isOwn = name && std::strcmp(name, kVirtualKeyboardName) == 0;
        // A device with A, Z and a left button counts as a keyboard and is grabbed. A keyboard
        // that cannot be grabbed is dropped entirely rather than only observed.
        bool isKeyboard =
            libevdev_has_event_code(evdev, EV_KEY, KEY_A) && libevdev_has_event_code(evdev, EV_KEY, KEY_Z);
        bool isPointer = libevdev_has_event_code(evdev, EV_KEY, BTN_LEFT);
        if (isOwn || (!isKeyboard && !isPointer) ||
            (isKeyboard && libevdev_grab(evdev, LIBEVDEV_GRAB) != 0)) {
            libevdev_free(evdev);
            ::close(fd);
            continue;
        }
        devices_[path] = Device{fd, evdev, isKeyboard};
    }
}

std::optional<EvdevInput> LinuxEvdevDevices::wait() {
    // fds[0] is the wake fd, so fds[i] belongs to paths[i - 1].
    std::vector<pollfd> fds;
    std::vector<std::string> paths;
    {
        std::lock_guard guard(lock_);
        if (wakeFd_ < 0) return std::nullopt;
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const auto& [path, device] : devices_) {
            fds.push_back({device.fd, POLLIN, 0});
            paths.push_back(path);
        }
    }
    // Waits with no timeout. A signal interruption or any poll failure returns nothing.
    if (::poll(fds.data(), fds.size(), -1) < 0) return std::nullopt;
    std::lock_guard guard(lock_);
    // A wake wins over pending device input. Reading resets the eventfd counter, so several wake
    // calls collapse into one empty return.
    if (fds[0].revents & POLLIN) {
        uint64_t value;
        [[maybe_unused]] auto got = ::read(wakeFd_, &value, sizeof value);
        return std::nullopt;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // The device may have been closed while poll ran unlocked, so it is looked up again by
        // path.
        auto device = devices_.find(paths[i - 1]);
        if (device == devices_.end()) continue;
        if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            closeDevice(paths[i - 1]);
            return EvdevInput{EvdevInput::Kind::deviceLost, 0, 0};
        }
        input_event event;
        // Only one event is read per call. Any others still queued keep the fd readable, so the
        // next poll returns at once.
        int status = libevdev_next_event(device->second.evdev, LIBEVDEV_READ_FLAG_NORMAL, &event);
        while (status == LIBEVDEV_READ_STATUS_SYNC) {
            // Events were dropped by the kernel: the resynchronised state is good enough for us.
            status = libevdev_next_event(device->second.evdev, LIBEVDEV_READ_FLAG_SYNC, &event);
        }
        if (status == -ENODEV) {
            closeDevice(paths[i - 1]);
            return EvdevInput{EvdevInput::Kind::deviceLost, 0, 0};
        }
        // Sync reports, non-key events and an empty read all give nothing.
        if (status != LIBEVDEV_READ_STATUS_SUCCESS || event.type != EV_KEY) return std::nullopt;
        // Mouse button codes are reported from any device, keyboards included. The value is the
        // evdev one: 1 press, 0 release, 2 repeat.
        if (event.code >= BTN_MOUSE && event.code < BTN_JOYSTICK) {
            return EvdevInput{EvdevInput::Kind::button, event.code, event.value};
        }
        // Key codes from pointer-only devices are ignored.
        if (!device->second.isKeyboard) return std::nullopt;
        return EvdevInput{EvdevInput::Kind::key, event.code, event.value};
    }
    return std::nullopt;
}

void LinuxEvdevDevices::wake() {
    std::lock_guard guard(lock_);
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes the wake fd readable in poll.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void LinuxEvdevDevices::emitKey(uint16_t code, int32_t value) {
    std::lock_guard guard(lock_);
    if (!virtualKeyboard_) return;
    libevdev_uinput_write_event(virtualKeyboard_, EV_KEY, code, value);
    // The SYN_REPORT closes the report, so readers receive the key change as one complete event.
    libevdev_uinput_write_event(virtualKeyboard_, EV_SYN, SYN_REPORT, 0);
}

std::set<uint16_t> LinuxEvdevDevices::keysDown() {
    std::lock_guard guard(lock_);
    std::set<uint16_t> down;
    for (const auto& [path, device] : devices_) {
        if (!device.isKeyboard) continue;
        // The kernel's state of the keys, not the last events read.
        unsigned long bits[KEY_MAX / (8 * sizeof(unsigned long)) + 1] = {};
        if (::ioctl(device.fd, EVIOCGKEY(sizeof bits), bits) < 0) continue;
        // Only codes below BTN_MISC are collected, so held buttons are left out. The result is the
        // union over all grabbed keyboards.
        for (unsigned code = 1; code < BTN_MISC; ++code) {
            if ((bits[code / (8 * sizeof(unsigned long))] >> (code % (8 * sizeof(unsigned long)))) & 1) {
                down.insert(static_cast<uint16_t>(code));
            }
        }
    }
    return down;
}

}  // namespace platform::desktop
