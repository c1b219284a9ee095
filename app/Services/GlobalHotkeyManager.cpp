/*
 * Turns the session's raw key, modifier and mouse events into reports of a shortcut's press,
 * release and cancellation, and in capture mode into newly captured shortcuts. The events arrive
 * on the event source's thread through handleEvent. Each handler copies the shared state (the
 * shortcut list, the held shortcut, the ignored id, the previous flags) under lock_, decides
 * without the lock, and writes back under it. Results go through fire and post to the main queue,
 * behind a weak reference, so no callback runs under the lock or after the manager is gone. After
 * start succeeds, a watchdog runs every three seconds, re-enables a disabled source and ends a
 * hold whose release went unseen.
 */
#include "app/Services/GlobalHotkeyManager.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/concurrency/SerialQueue.hpp"
#include "platform/desktop/EventFlags.hpp"
#include "platform/desktop/KeyCodeTable.hpp"
#include "platform/desktop/SessionInput.hpp"
#include "platform/log/ConsoleLine.hpp"
#include "platform/sys/HostTime.hpp"

namespace vesk {

using platform::desktop::EventDisposition;
using platform::desktop::InputEvent;
using platform::desktop::InputEventType;
namespace flags = platform::desktop::eventFlags;

namespace {

// Spacing of watchdog ticks; each tick schedules the next only while listening_ is still true.
constexpr auto kWatchdogInterval = std::chrono::seconds(3);

uint64_t modifiersOf(uint64_t eventFlags) {
    return eventFlags & flags::modifierMask;
}

uint64_t sidesOf(uint64_t eventFlags) {
    return eventFlags & flags::sideMask;
}

// Masked so that any non-modifier bits stored in the shortcut never take part in a comparison.
uint64_t requiredSet(const Shortcut& shortcut) {
    return shortcut.modifiers & flags::modifierMask;
}

// A modifier-only shortcut whose keys are all down in the flags (extra modifiers allowed).
bool isDownIn(const Shortcut& shortcut, uint64_t eventFlags) {
    // For an Option-only shortcut with no side bits, flags holding Option and Shift pass; when
    // side bits are set, each of them must also be down.
    uint64_t required = requiredSet(shortcut);
    if ((modifiersOf(eventFlags) & required) != required) return false;
    // Zero device flags accept the modifier on either side of the keyboard.
    return shortcut.deviceFlags == 0 || (sidesOf(eventFlags) & shortcut.deviceFlags) == shortcut.deviceFlags;
}

// A modifier-only shortcut whose keys are exactly the modifiers down in the flags.
bool matchesExactly(const Shortcut& shortcut, uint64_t eventFlags) {
    // Extra modifiers or a different side fail here, so Option plus Shift never presses an
    // Option-only shortcut.
    if (requiredSet(shortcut) != modifiersOf(eventFlags)) return false;
    return shortcut.deviceFlags == 0 || shortcut.deviceFlags == sidesOf(eventFlags);
}

// A key combination pressed by a key down of `keyCode`; a bare key matches whatever modifiers are held.
bool comboMatches(const Shortcut& shortcut, uint16_t keyCode, uint64_t eventFlags) {
    if (shortcut.keyCode != keyCode) return false;
    uint64_t required = requiredSet(shortcut);
    // A combination with modifiers needs exactly those modifiers; holding one more rejects it.
    return required == 0 || required == modifiersOf(eventFlags);
}

bool isMouseDown(InputEventType type) {
    return type == InputEventType::leftMouseDown || type == InputEventType::rightMouseDown ||
           type == InputEventType::otherMouseDown;
}

// The keys whose events the source must be able to hold back for this list.
std::vector<uint16_t> interceptedKeys(const std::vector<Shortcut>& shortcuts) {
    // For a modifier-only shortcut, each modifier it requires adds its left key, its right key or
    // both. A left side bit alone gives the left key, a right one alone gives the right key, and
    // none or both give both keys.
    std::vector<uint16_t> keys;
    for (const auto& shortcut : shortcuts) {
        if (!shortcut.isModifierOnly) {
            keys.push_back(shortcut.keyCode);
            continue;
        }
        for (const auto& row : modifierOrder) {
            if ((shortcut.modifiers & row.mask) != row.mask) continue;
            auto pair = platform::desktop::modifierKeys(row.mask);
            bool left = shortcut.deviceFlags & row.leftSideBit;
            bool right = shortcut.deviceFlags & row.rightSideBit;
            if (left || !right) keys.push_back(pair->left);
            if (right || !left) keys.push_back(pair->right);
        }
    }
    // Sorted and deduplicated, so a key shared by several shortcuts is listed once.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace

// The constructor is private, so every manager is owned by a shared_ptr, which weak_from_this in
// start, post and scheduleWatchdog relies on.
std::shared_ptr<GlobalHotkeyManager> GlobalHotkeyManager::create(Options options) {
    return std::shared_ptr<GlobalHotkeyManager>(new GlobalHotkeyManager(std::move(options)));
}

GlobalHotkeyManager& GlobalHotkeyManager::shared() {
    // Built once on first call and kept until exit. isTrusted asks the chosen backend for its
    // status on every call rather than once.
    static const std::shared_ptr<GlobalHotkeyManager> instance = [] {
        static platform::concurrency::SerialQueue mainQueue("com.quietfield.vesk.main");
        auto backend = platform::desktop::chooseBackend();
        Options options;
        options.source = platform::desktop::makeEventSource(backend);
        options.mainQueue = [](std::function<void()> block) { mainQueue.async(std::move(block)); };
        options.isTrusted = [backend] { return platform::desktop::accessibilityStatus(backend).isTrusted; };
        return create(std::move(options));
    }();
    return *instance;
}

// clock_ binds to *options.clock, which must be non-null and outlive the manager. The right-Option
// shortcut stays in force until configure replaces the list.
GlobalHotkeyManager::GlobalHotkeyManager(Options options)
    : source_(std::move(options.source)),
      mainQueue_(std::move(options.mainQueue)),
      clock_(*options.clock),
      isTrusted_(std::move(options.isTrusted)),
      shortcuts_{Shortcut::rightOption()} {}

// listening_ goes false and the timer is cancelled under the watchdog lock before the source
// stops.
GlobalHotkeyManager::~GlobalHotkeyManager() {
    {
        std::lock_guard guard(watchdogLock_);
        listening_ = false;
        watchdog_.cancel();
    }
    if (source_) source_->stop();
}

// The intercepted keys and the joined display names, such as "A, B", come from the new list before
// the lock. The held and ignored ids are cleared because they may name shortcuts the new list
// lacks.
void GlobalHotkeyManager::configure(std::vector<Shortcut> shortcuts) {
    bool cutHold = false;
    std::vector<uint16_t> keys = interceptedKeys(shortcuts);
    std::string names;
    for (const auto& shortcut : shortcuts) {
        if (!names.empty()) names += ", ";
        names += shortcut.displayString();
    }
    {
        std::lock_guard guard(lock_);
        shortcuts_ = std::move(shortcuts);
        cutHold = held_.has_value();
        held_.reset();
        ignoredUntilRelease_.reset();
    }
    // A dictation whose shortcut is cut off here would otherwise keep recording with no way to end it.
    if (cutHold) fire(Event::up, platform::sys::monotonicNanoseconds());
    // The source's key set follows the new list only after the lock is released.
    source_->setInterceptedKeys(std::move(keys));
    platform::log::consoleLine("[Vesk] Shortcuts: " + names);
}

bool GlobalHotkeyManager::isListening() {
    std::lock_guard guard(watchdogLock_);
    return listening_;
}

// Returns at once without trust or when already listening; the intercepted keys come from the
// current list.
void GlobalHotkeyManager::start() {
    if (!isTrusted_()) {
        platform::log::consoleLine("[Vesk] Shortcut listener needs Accessibility permission");
        return;
    }
    {
        std::lock_guard guard(watchdogLock_);
        if (listening_) return;
    }
    std::vector<uint16_t> keys;
    {
        std::lock_guard guard(lock_);
        keys = interceptedKeys(shortcuts_);
    }
    source_->setInterceptedKeys(std::move(keys));
    std::weak_ptr<GlobalHotkeyManager> weak = weak_from_this();
    try {
        // The handler holds only a weak reference, so the source never keeps the manager alive;
        // once the manager is gone, every event passes.
        source_->start([weak](const InputEvent& event) {
            auto self = weak.lock();
            if (!self) return EventDisposition::pass;
            auto answer = self->handleEvent(event);
            // The listener stops its source when it goes, which cannot happen on the source's own thread.
            if (self.use_count() == 1) std::thread([last = std::move(self)] {}).detach();
            return answer;
        });
    } catch (const platform::desktop::EventSourceError& error) {
        platform::log::consoleLine("[Vesk] Failed to create event tap");
        platform::log::consoleLine(std::string("[Vesk] ") + error.what());
        return;
    }
    {
        std::lock_guard guard(watchdogLock_);
        listening_ = true;
    }
    // Must follow setting listening_, because scheduleWatchdog returns without scheduling while it
    // is false.
    scheduleWatchdog();
    platform::log::consoleLine("[Vesk] Shortcut listener started");
}

// Unlike configure, this drops a held shortcut without firing onHotkeyUp, so its release is never
// reported.
void GlobalHotkeyManager::stop() {
    {
        std::lock_guard guard(watchdogLock_);
        listening_ = false;
        watchdog_.cancel();
        watchdog_ = {};
    }
    source_->stop();
    std::lock_guard guard(lock_);
    held_.reset();
}

// Scheduling happens under watchdogLock_, so stop cannot clear listening_ between the check and
// the assignment of watchdog_. Each tick re-enters this method, which keeps the chain going.
void GlobalHotkeyManager::scheduleWatchdog() {
    std::weak_ptr<GlobalHotkeyManager> weak = weak_from_this();
    std::lock_guard guard(watchdogLock_);
    if (!listening_) return;
    watchdog_ = clock_.scheduleAfter(kWatchdogInterval, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->watchdogTick();
        self->scheduleWatchdog();
    });
}

// Capture mode is set under the lock before the source turns exclusive, so every later event goes
// to handleCapture with an empty pending capture.
void GlobalHotkeyManager::beginCapture() {
    {
        std::lock_guard guard(lock_);
        isCaptureMode_ = true;
        pendingCapture_.reset();
    }
    source_->setExclusiveCapture(true);
}

void GlobalHotkeyManager::endCapture() {
    {
        std::lock_guard guard(lock_);
        isCaptureMode_ = false;
        pendingCapture_.reset();
    }
    source_->setExclusiveCapture(false);
}

bool GlobalHotkeyManager::isHolding() const {
    std::lock_guard guard(lock_);
    return held_.has_value();
}

void GlobalHotkeyManager::clearHeld() {
    std::lock_guard guard(lock_);
    held_.reset();
}

// Callers must hold lock_. The pointer points into shortcuts_ and is valid only until configure
// replaces the list.
const Shortcut* GlobalHotkeyManager::findShortcut(const std::string& id) const {
    auto found =
        std::find_if(shortcuts_.begin(), shortcuts_.end(), [&](const Shortcut& s) { return s.id == id; });
    return found == shortcuts_.end() ? nullptr : &*found;
}

// Strictly less: with comboWindow 1.0, a key 0.6 s after the press is inside the window and one at
// 1.0 s is not.
bool GlobalHotkeyManager::withinWindow(TimePoint since, double seconds) const {
    return std::chrono::duration<double>(clock_.now() - since).count() < seconds;
}

EventDisposition GlobalHotkeyManager::handleEvent(const InputEvent& event) {
    // A disabled source is re-enabled at once. The flag tells the next watchdog tick to check
    // whether the held key was released while events were missed.
    if (event.type == InputEventType::sourceDisabled) {
        {
            std::lock_guard guard(lock_);
            tapWasDisabled_ = true;
        }
        source_->enable();
        return EventDisposition::pass;
    }
    // Our own synthesized keys (the paste) always pass, capture mode included.
    if (event.isInjected) return EventDisposition::pass;
    bool capturing;
    {
        std::lock_guard guard(lock_);
        capturing = isCaptureMode_;
    }
    // Capture mode takes every non-injected event before any shortcut matching.
    if (capturing) return handleCapture(event);
    switch (event.type) {
        case InputEventType::keyDown:
            return handleKeyDown(event);
        case InputEventType::keyUp:
            return handleKeyUp(event.keyCode, event.hostTime);
        case InputEventType::flagsChanged:
            return handleFlagsChanged(event.flags, event.hostTime);
        default:
            // Mouse-down events always pass; at most they cancel a fresh modifier-only hold.
            if (isMouseDown(event.type)) handleMouseDown();
            return EventDisposition::pass;
    }
}

// previousFlags_ is overwritten on every flags event, so the next press test compares against
// these flags.
EventDisposition GlobalHotkeyManager::handleFlagsChanged(uint64_t eventFlags, uint64_t hostTime) {
    std::vector<Shortcut> modifierOnly;
    std::optional<Held> held;
    std::optional<std::string> ignored;
    uint64_t previous;
    {
        std::lock_guard guard(lock_);
        for (const auto& shortcut : shortcuts_) {
            if (shortcut.isModifierOnly) modifierOnly.push_back(shortcut);
        }
        held = held_;
        ignored = ignoredUntilRelease_;
        previous = previousFlags_;
        previousFlags_ = eventFlags;
    }
    auto named = [&](const std::string& id) -> const Shortcut* {
        auto found = std::find_if(modifierOnly.begin(), modifierOnly.end(),
                                  [&](const Shortcut& s) { return s.id == id; });
        return found == modifierOnly.end() ? nullptr : &*found;
    };

    // An ignored shortcut (cancelled or handed over) is forgotten only once its required modifiers
    // are no longer all down; that event passes.
    if (ignored) {
        const Shortcut* shortcut = named(*ignored);
        if (shortcut && !isDownIn(*shortcut, eventFlags)) {
            std::lock_guard guard(lock_);
            ignoredUntilRelease_.reset();
            return EventDisposition::pass;
        }
    }

    if (!held) {
        for (const auto& shortcut : modifierOnly) {
            if (ignored && shortcut.id == *ignored) continue;
            // A press needs an exact match now and not all keys down before. Going from Option
            // plus Shift back to Option alone therefore fires nothing for an Option-only shortcut,
            // because Option was already down.
            if (matchesExactly(shortcut, eventFlags) && !isDownIn(shortcut, previous)) {
                {
                    std::lock_guard guard(lock_);
                    held_ = Held{shortcut.id, clock_.now()};
                }
                fire(Event::down, hostTime);
                return EventDisposition::swallow;
            }
        }
        return EventDisposition::pass;
    }

    // A held key combination is missing from modifierOnly, so it gives null here and modifier
    // changes pass. Adding or lifting other modifiers never releases the hold; only lifting a
    // required key does.
    const Shortcut* shortcut = named(held->id);
    if (!shortcut || isDownIn(*shortcut, eventFlags)) return EventDisposition::pass;
    {
        std::lock_guard guard(lock_);
        held_.reset();
    }
    fire(Event::up, hostTime);
    return EventDisposition::swallow;
}

EventDisposition GlobalHotkeyManager::handleKeyDown(const InputEvent& event) {
    std::optional<Held> held;
    std::vector<Shortcut> shortcuts;
    {
        std::lock_guard guard(lock_);
        held = held_;
        shortcuts = shortcuts_;
    }
    auto firstCombo = [&]() -> const Shortcut* {
        for (const auto& shortcut : shortcuts) {
            if (!shortcut.isModifierOnly && comboMatches(shortcut, event.keyCode, event.flags))
                return &shortcut;
        }
        return nullptr;
    };

    // With nothing held, auto-repeats pass, and the first combination in list order wins.
    if (!held) {
        if (event.isAutoRepeat) return EventDisposition::pass;
        const Shortcut* combo = firstCombo();
        if (!combo) return EventDisposition::pass;
        {
            std::lock_guard guard(lock_);
            held_ = Held{combo->id, clock_.now()};
        }
        fire(Event::down, event.hostTime);
        return EventDisposition::swallow;
    }

    auto heldShortcut =
        std::find_if(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& s) { return s.id == held->id; });
    if (heldShortcut == shortcuts.end()) return EventDisposition::pass;
    // While a combination is held, repeats of its own key are swallowed and other keys pass.
    if (!heldShortcut->isModifierOnly) {
        return heldShortcut->keyCode == event.keyCode ? EventDisposition::swallow : EventDisposition::pass;
    }

    // No down event fires on the hand-over. The old start time is kept, and the modifier-only
    // shortcut is ignored until released, so lifting its modifiers cannot end the dictation.
    if (!event.isAutoRepeat) {
        if (const Shortcut* combo = firstCombo()) {
            // Hand-over: the running dictation continues and now ends with the combination's release.
            std::lock_guard guard(lock_);
            held_ = Held{combo->id, held->since};
            ignoredUntilRelease_ = heldShortcut->id;
            return EventDisposition::swallow;
        }
    }
    // A key pressed within the window reads as part of an ordinary combination: the hold is
    // cancelled and the key passes. For example, C 0.4 s after Option cancels, while C at 1.5 s is
    // typed with the recording still running.
    if (withinWindow(held->since, comboWindow)) {
        {
            std::lock_guard guard(lock_);
            held_.reset();
            ignoredUntilRelease_ = heldShortcut->id;
        }
        fire(Event::cancelled, event.hostTime);
    }
    return EventDisposition::pass;
}

// Only the release of the held combination's own key fires onHotkeyUp; modifier-only releases come
// through handleFlagsChanged.
EventDisposition GlobalHotkeyManager::handleKeyUp(uint16_t keyCode, uint64_t hostTime) {
    {
        std::lock_guard guard(lock_);
        if (!held_) return EventDisposition::pass;
        const Shortcut* shortcut = findShortcut(held_->id);
        if (!shortcut || shortcut->isModifierOnly || shortcut->keyCode != keyCode)
            return EventDisposition::pass;
        held_.reset();
    }
    fire(Event::up, hostTime);
    return EventDisposition::swallow;
}

void GlobalHotkeyManager::handleMouseDown() {
    {
        std::lock_guard guard(lock_);
        if (!held_) return;
        const Shortcut* shortcut = findShortcut(held_->id);
        // Only a modifier-only hold younger than clickComboWindow is cancelled; the click itself
        // always passes.
        if (!shortcut || !shortcut->isModifierOnly || !withinWindow(held_->since, clickComboWindow)) return;
        ignoredUntilRelease_ = held_->id;
        held_.reset();
    }
    // The host time is 0 because the cancel callback takes none.
    fire(Event::cancelled, 0);
}

EventDisposition GlobalHotkeyManager::handleCapture(const InputEvent& event) {
    uint64_t modifiers = modifiersOf(event.flags);
    // Modifiers pressed one after another add to the pending set, sides included. Releasing all of
    // them produces a modifier-only shortcut of the union: Control, then Shift, then letting go of
    // both gives Control+Shift.
    if (event.type == InputEventType::flagsChanged) {
        std::optional<Shortcut> captured;
        {
            std::lock_guard guard(lock_);
            if (modifiers != 0) {
                if (!pendingCapture_) {
                    pendingCapture_ = PendingCapture{modifiers, sidesOf(event.flags)};
                } else {
                    pendingCapture_->modifiers |= modifiers;
                    pendingCapture_->deviceFlags |= sidesOf(event.flags);
                }
                return EventDisposition::swallow;
            }
            // Flags with no modifiers and nothing pending are swallowed without ending capture.
            if (!pendingCapture_) return EventDisposition::swallow;
            captured = Shortcut::make(0, pendingCapture_->modifiers, pendingCapture_->deviceFlags, true);
            isCaptureMode_ = false;
            pendingCapture_.reset();
        }
        source_->setExclusiveCapture(false);
        post([shortcut = *captured](GlobalHotkeyManager& self) {
            if (self.onShortcutCaptured) self.onShortcutCaptured(shortcut);
        });
        return EventDisposition::swallow;
    }
    // Only a key down ends this kind of capture; key ups and mouse events pass.
    if (event.type != InputEventType::keyDown) return EventDisposition::pass;
    {
        std::lock_guard guard(lock_);
        isCaptureMode_ = false;
        pendingCapture_.reset();
    }
    source_->setExclusiveCapture(false);
    // Escape without modifiers cancels. Any other key, Escape with modifiers included, becomes a
    // combination with the modifiers down at that moment, and the pending set is dropped.
    if (event.keyCode == platform::desktop::keyCodes::escape && modifiers == 0) {
        post([](GlobalHotkeyManager& self) {
            if (self.onCaptureCancelled) self.onCaptureCancelled();
        });
    } else {
        post([shortcut = Shortcut::make(event.keyCode, modifiers, 0, false)](GlobalHotkeyManager& self) {
            if (self.onShortcutCaptured) self.onShortcutCaptured(shortcut);
        });
    }
    return EventDisposition::swallow;
}

// The host time reaches onHotkeyDown and onHotkeyUp; the cancel case ignores it.
void GlobalHotkeyManager::fire(Event event, uint64_t hostTime) {
    post([event, hostTime](GlobalHotkeyManager& self) {
        switch (event) {
            case Event::down:
                if (self.onHotkeyDown) self.onHotkeyDown(hostTime);
                break;
            case Event::up:
                if (self.onHotkeyUp) self.onHotkeyUp(hostTime);
                break;
            case Event::cancelled:
                if (self.onHotkeyCancelled) self.onHotkeyCancelled();
                break;
        }
    });
}

// Each block checks that the manager still exists when it runs, and it reads the callback then, so
// a callback set after posting is still used.
void GlobalHotkeyManager::post(std::function<void(GlobalHotkeyManager&)> block) {
    std::weak_ptr<GlobalHotkeyManager> weak = weak_from_this();
    mainQueue_([weak, block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

void GlobalHotkeyManager::watchdogTick() {
    bool running;
    {
        std::lock_guard guard(watchdogLock_);
        running = listening_;
    }
    // Re-enabling here covers a disable that never reached the handler as an event.
    if (running && !source_->isEnabled()) {
        platform::log::consoleLine("[Vesk] Event tap was disabled, re-enabling");
        {
            std::lock_guard guard(lock_);
            tapWasDisabled_ = true;
        }
        source_->enable();
    }
    // Runs on every tick but acts only after a disable was noted, here or in handleEvent.
    releaseIfKeyNoLongerDown();
}

void GlobalHotkeyManager::releaseIfKeyNoLongerDown() {
    std::string name;
    {
        std::lock_guard guard(lock_);
        // Clearing the flag first makes the check run once per disable. previousFlags_ takes the
        // real current flags, so the next press test does not compare against flags that are out
        // of date.
        if (!tapWasDisabled_) return;
        tapWasDisabled_ = false;
        uint64_t current = source_->currentFlags();
        previousFlags_ = current;
        if (!held_) return;
        const Shortcut* shortcut = findShortcut(held_->id);
        if (!shortcut) return;
        // A modifier-only hold checks only its required bits in the current flags, ignoring sides;
        // a combination asks the source about its key.
        bool stillDown = shortcut->isModifierOnly
                             ? (modifiersOf(current) & requiredSet(*shortcut)) == requiredSet(*shortcut)
                             : source_->isKeyDown(shortcut->keyCode);
        if (stillDown) return;
        held_.reset();
        name = shortcut->displayString();
    }
    platform::log::consoleLine("[Vesk] Missed the release of " + name + ", stopping");
    // No event carries a timestamp here, so the release is stamped with the current monotonic
    // time.
    fire(Event::up, platform::sys::monotonicNanoseconds());
}

}  // namespace vesk
