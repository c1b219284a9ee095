#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/Shortcut.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/desktop/EventSource.hpp"

namespace vesk {

/// The global shortcut listener: sees every key and mouse-button event of the
/// session through an EventSource, recognises the press and the release of
/// the user's shortcuts, swallows the events that belong to a shortcut, and
/// reports them through callbacks on the main queue. On request it captures
/// the next key combination or modifier set the user presses as a new
/// shortcut. A 3-second watchdog re-arms the source when the system disabled
/// it and then releases a shortcut whose release was missed meanwhile.
///
/// A modifier-only shortcut combined with another key (within `comboWindow`)
/// or a click (within `clickComboWindow`) after its press is taken for part
/// of an ordinary key combination or click, and its dictation is cancelled.
///
/// Threads: the event handler runs on the source's thread; everything else
/// (start, stop, configure, the capture and hold operations, the callbacks)
/// on the main thread. The lock is only held for short sections, never while
/// a callback runs.
class GlobalHotkeyManager : public std::enable_shared_from_this<GlobalHotkeyManager> {
public:
    /// Runs a block later on the main thread, in the order blocks were posted.
    using MainQueue = std::function<void(std::function<void()>)>;

    struct Options {
        std::shared_ptr<platform::desktop::EventSource> source;
        MainQueue mainQueue;
        platform::concurrency::Clock* clock = &platform::concurrency::Clock::system();
        /// Whether the process may watch the session's input (checked by start()).
        std::function<bool()> isTrusted = [] { return true; };
    };

    static std::shared_ptr<GlobalHotkeyManager> create(Options options);

    /// The process-wide listener on the session's event source, created on
    /// first use. Its callbacks run on a serial queue standing in for the main
    /// queue.
    static GlobalHotkeyManager& shared();

    ~GlobalHotkeyManager();
    GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

    /// Replaces the list of shortcuts (its order decides which shortcut wins).
    /// A shortcut held at this moment ends as a release: `onHotkeyUp` fires, so
    /// that a running dictation is never left without an end.
    void configure(std::vector<Shortcut> shortcuts);

    void start();
    void stop();
    /// Whether the process may watch the session's input now.
    bool isTrusted() const { return isTrusted_(); }
    /// Whether start() got the event source running (until stop()).
    bool isListening();

    void beginCapture();
    void endCapture();
    bool isHolding() const;
    /// Forgets the held shortcut without any callback; its later release is not reported.
    void clearHeld();

    /// What the 3-second timer runs; public so that the timer's work can be
    /// driven directly.
    void watchdogTick();

    /// Callbacks, set on the main thread and read there when the posted block runs.
    std::function<void(uint64_t hostTime)> onHotkeyDown;
    std::function<void(uint64_t hostTime)> onHotkeyUp;
    std::function<void()> onHotkeyCancelled;
    std::function<void(const Shortcut&)> onShortcutCaptured;
    std::function<void()> onCaptureCancelled;

    /// A key pressed this soon after the press of a modifier-only shortcut cancels it.
    static constexpr double comboWindow = 1.0;
    /// A mouse button pressed this soon after that press cancels it.
    static constexpr double clickComboWindow = 0.5;

private:
    enum class Event { down, up, cancelled };
    using TimePoint = platform::concurrency::Clock::TimePoint;
    struct Held {
        std::string id;
        TimePoint since;
    };
    struct PendingCapture {
        uint64_t modifiers;
        uint64_t deviceFlags;
    };

    explicit GlobalHotkeyManager(Options options);

    platform::desktop::EventDisposition handleEvent(const platform::desktop::InputEvent& event);
    platform::desktop::EventDisposition handleCapture(const platform::desktop::InputEvent& event);
    platform::desktop::EventDisposition handleFlagsChanged(uint64_t flags, uint64_t hostTime);
    platform::desktop::EventDisposition handleKeyDown(const platform::desktop::InputEvent& event);
    platform::desktop::EventDisposition handleKeyUp(uint16_t keyCode, uint64_t hostTime);
    void handleMouseDown();
    void fire(Event event, uint64_t hostTime);
    void post(std::function<void(GlobalHotkeyManager&)> block);
    void releaseIfKeyNoLongerDown();
    void scheduleWatchdog();
    const Shortcut* findShortcut(const std::string& id) const;
    bool withinWindow(TimePoint since, double seconds) const;

    std::shared_ptr<platform::desktop::EventSource> source_;
    MainQueue mainQueue_;
    platform::concurrency::Clock& clock_;
    std::function<bool()> isTrusted_;

    mutable std::mutex lock_;
    std::vector<Shortcut> shortcuts_;
    std::optional<Held> held_;
    std::optional<std::string> ignoredUntilRelease_;
    bool isCaptureMode_ = false;
    std::optional<PendingCapture> pendingCapture_;
    uint64_t previousFlags_ = 0;
    bool tapWasDisabled_ = false;

    // Written by start() and stop() only; the watchdog timer under its own lock.
    bool listening_ = false;
    std::mutex watchdogLock_;
    platform::concurrency::Timer watchdog_;
};

}  // namespace vesk
