#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/desktop/EvdevDevices.hpp"
#include "platform/desktop/EventSource.hpp"
#include "platform/desktop/KeyboardState.hpp"

namespace platform::desktop {

/// The event source of a session without an X server (Wayland): the
/// keyboards are grabbed at the kernel level, every key goes to the handler,
/// and what passes is re-emitted through a virtual keyboard, so a swallowed
/// key never reaches any application. Pointer buttons are observed only and
/// always reach the session.
///
/// A key whose press was re-emitted always has its release re-emitted, so
/// no key is ever left down in the session. Keys injected with postKey() go
/// straight to the virtual keyboard, which this source does not read: they
/// are recognised by that source and always pass.
///
/// A lost device disables the source until enable(), which opens the
/// devices again.
class EvdevEventSource final : public EventSource {
public:
    explicit EvdevEventSource(std::unique_ptr<EvdevDevices> devices);
    ~EvdevEventSource() override;
    EvdevEventSource(const EvdevEventSource&) = delete;
    EvdevEventSource& operator=(const EvdevEventSource&) = delete;

    void start(Handler handler) override;
    void stop() override;
    bool isEnabled() const override;
    void enable() override;
    /// Every key is held back by the grab already; nothing to do.
    void setInterceptedKeys(std::vector<uint16_t> keyCodes) override;
    void setExclusiveCapture(bool on) override;
    uint64_t currentFlags() const override;
    bool isKeyDown(uint16_t keyCode) const override;
    void postKey(uint16_t keyCode, bool down) override;

private:
    void run(Handler handler);
    void process(const EvdevInput& input, const Handler& handler);

    std::unique_ptr<EvdevDevices> devices_;
    mutable std::mutex lock_;  // guards the devices' non-blocking calls and the fields below
    bool enabled_ = true;
    bool rescan_ = false;

    // Listener thread only.
    KeyboardState keyboard_;
    std::set<uint16_t> emittedDown_;

    std::mutex runLock_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform::desktop
