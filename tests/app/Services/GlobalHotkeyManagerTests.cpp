/*
 * Drives GlobalHotkeyManager through a FakeEventSource, a ManualClock and a main queue the test
 * runs itself. It checks both the answer given to each input event (swallow or pass) and what the
 * manager reports through its callbacks. Each callback appends a string such as "down@1" only when
 * its queued block runs, so `drain` is what makes reports visible. Scripts of Step values give
 * each event a host time equal to its step number, so expected reports name the step that fired
 * them. The tests cover matching while listening, shortcut capture, reconfiguring or clearing
 * while held, the watchdog timer, start and stop, and callbacks after the manager is destroyed.
 */
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "app/Services/GlobalHotkeyManager.hpp"
#include "platform/desktop/FakeEventSource.hpp"
#include "platform/desktop/KeyCodeTable.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"

namespace vesk {
namespace {

using platform::desktop::EventDisposition;
using platform::desktop::FakeEventSource;
using platform::desktop::InputEvent;
using platform::desktop::InputEventType;

// Modifier flag masks, combined with | for Shortcut::make and compared with the `modifiers` of
// captured shortcuts.
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;

// Virtual key codes used by the scripts.
constexpr uint16_t A = 0, K = 40, V = 9, SPACE = 49, ESC = 53, CMD = 55, SHIFT = 56, OPT = 58, RSHIFT = 60,
                   ROPT = 61, F13 = 105;

// One step of an event script: what the user does and what the listener must answer.
struct Step {
    // wait only advances the clock; injected posts a key down and up that the listener must pass
    // as its own.
    enum Kind { press, release, repeat, click, wait, injected } kind;
    uint16_t key = 0;
    double seconds = 0;
    char answer = '-';  // 's' swallow, 'p' pass, '-' no event

    // Each press or release states whether the application should see that event.
    static Step P(uint16_t key, char answer) { return {press, key, 0, answer}; }
    static Step R(uint16_t key, char answer) { return {release, key, 0, answer}; }
    static Step Repeat(uint16_t key, char answer) { return {repeat, key, 0, answer}; }
    static Step Click(char answer = 'p') { return {click, 0, 0, answer}; }
    static Step Wait(double seconds) { return {wait, 0, seconds, '-'}; }
    static Step Injected(uint16_t key) { return {injected, key, 0, '-'}; }
};

class GlobalHotkeyManagerTest : public ::testing::Test {
protected:
    // Builds a manager on the current `source`; the script tests replace `source` and call this
    // again for each case, so no held key or capture carries over.
    void SetUp() override {
        GlobalHotkeyManager::Options options;
        options.source = source;
        options.clock = &clock;
        options.mainQueue = [this](std::function<void()> block) { mainQueue.push_back(std::move(block)); };
        // Trust is read each time start runs, so a test can flip `trusted` between calls.
        options.isTrusted = [this] { return trusted; };
        manager = GlobalHotkeyManager::create(std::move(options));
        // Callbacks only record. The manager posts them through `mainQueue`, so nothing appears in
        // `reported` until drain runs the queue.
        manager->onHotkeyDown = [this](uint64_t t) { reported.push_back("down@" + std::to_string(t)); };
        manager->onHotkeyUp = [this](uint64_t t) { reported.push_back("up@" + std::to_string(t)); };
        manager->onHotkeyCancelled = [this] { reported.push_back("cancelled"); };
        // Captured shortcuts are kept whole so tests can check fields beyond the display string.
        manager->onShortcutCaptured = [this](const Shortcut& s) {
            captured.push_back(s);
            reported.push_back("captured " + s.displayString());
        };
        manager->onCaptureCancelled = [this] { reported.push_back("capture cancelled"); };
    }

    void start(std::vector<Shortcut> shortcuts = {Shortcut::rightOption()}) {
        // Holds the log lines that configure and start print while it lives, keeping them out of
        // the test output.
        tessaphone::testing::CapturedFileDescriptor quiet;
        // Shortcuts are set before start, which logs them and arms their keys on the source.
        manager->configure(std::move(shortcuts));
        manager->start();
    }

    // Runs the script (the host time of each event is its step number) and returns what was reported.
    std::vector<std::string> run(const std::vector<Step>& script) {
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            // Host times start at 1 and count every step, waits and injected keys included. In P,
            // Wait, P(A), R(A), R, P, R the second right option press is down@6.
            uint64_t t = i + 1;
            // Stays empty for waits and injected keys, whose steps expect no answer.
            std::optional<EventDisposition> answer;
            switch (step.kind) {
                case Step::press:
                    answer = source->press(step.key, t);
                    break;
                case Step::release:
                    answer = source->release(step.key, t);
                    break;
                case Step::repeat: {
                    InputEvent event;
                    event.type = InputEventType::keyDown;
                    event.keyCode = step.key;
                    event.isAutoRepeat = true;
                    // The repeat carries the modifiers the source holds down, so it is matched
                    // like a press made with them.
                    event.flags = source->currentFlags();
                    event.hostTime = t;
                    answer = source->deliver(event);
                    break;
                }
                case Step::click:
                    answer = source->click(InputEventType::leftMouseDown, t);
                    break;
                case Step::wait:
                    // Moves the manager's clock, which its time windows and watchdog read, without
                    // touching host time.
                    clock.advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(step.seconds)));
                    break;
                case Step::injected:
                    // Posted keys go through the source's own path; their answers land in
                    // injectedAnswers, which the callers check, not in `answer`.
                    source->postKey(step.key, true);
                    source->postKey(step.key, false);
                    break;
            }
            if (step.answer != '-') {
                EXPECT_TRUE(answer.has_value()) << "step " << i;
                if (answer) {
                    // Any answer other than swallow counts as pass.
                    EXPECT_EQ(*answer == EventDisposition::swallow ? 's' : 'p', step.answer) << "step " << i;
                }
            }
        }
        return drain();
    }

    std::vector<std::string> drain() {
        // Moves the queue out first, so blocks queued while these run wait for the next drain
        // instead of running now.
        auto blocks = std::move(mainQueue);
        mainQueue.clear();
        for (auto& block : blocks)
            block();
        // Clearing makes each run or drain return only what happened since the last one.
        auto result = std::move(reported);
        reported.clear();
        return result;
    }

    platform::concurrency::ManualClock clock;
    std::shared_ptr<FakeEventSource> source = std::make_shared<FakeEventSource>();
    std::vector<std::function<void()>> mainQueue;
    std::shared_ptr<GlobalHotkeyManager> manager;
    std::vector<std::string> reported;
    std::vector<Shortcut> captured;
    bool trusted = true;
};

using S = Step;
using Reported = std::vector<std::string>;

// A named script: the shortcuts to configure, the events with their expected answers, and the
// reports expected after draining.
struct ScriptCase {
    const char* name;
    std::vector<Shortcut> shortcuts;
    std::vector<Step> script;
    Reported expected;
};

const Shortcut kOptionSpace = Shortcut::make(SPACE, kOption, 0, false);
const Shortcut kBareF13 = Shortcut::make(F13, 0, 0, false);
const Shortcut kCommandShiftK = Shortcut::make(K, kCommand | kShift, 0, false);

TEST_F(GlobalHotkeyManagerTest, EventScripts) {
    const Shortcut& rightOption = Shortcut::rightOption();
    // Reading the timed cases: a letter 0.9 s after the press cancels while one at 1.0 s passes,
    // and a click at 0.4 s cancels while one at 0.5 s does not. Once cancelled, the shortcut's
    // release passes and is not reported.
    const ScriptCase cases[] = {
        {"right option alone", {rightOption}, {S::P(ROPT, 's'), S::R(ROPT, 's')}, {"down@1", "up@2"}},
        {"left option alone reaches the application", {rightOption}, {S::P(OPT, 'p'), S::R(OPT, 'p')}, {}},
        {"right option while left option is down is no exact match",
         {rightOption},
         {S::P(OPT, 'p'), S::P(ROPT, 'p'), S::R(ROPT, 'p'), S::R(OPT, 'p')},
         {}},
        {"left option while right option is held keeps the dictation",
         {rightOption},
         {S::P(ROPT, 's'), S::P(OPT, 'p'), S::R(OPT, 'p'), S::R(ROPT, 's')},
         {"down@1", "up@4"}},
        {"shift first, then right option, then shift released: nothing fires",
         {rightOption},
         {S::P(SHIFT, 'p'), S::P(ROPT, 'p'), S::R(SHIFT, 'p'), S::R(ROPT, 'p')},
         {}},
        {"shift pressed and released while held",
         {rightOption},
         {S::P(ROPT, 's'), S::P(SHIFT, 'p'), S::R(SHIFT, 'p'), S::R(ROPT, 's')},
         {"down@1", "up@4"}},
        {"a letter within the combination window cancels; the release passes; a new press works",
         {rightOption},
         {S::P(ROPT, 's'), S::Wait(0.9), S::P(A, 'p'), S::R(A, 'p'), S::R(ROPT, 'p'), S::P(ROPT, 's'),
          S::R(ROPT, 's')},
         {"down@1", "cancelled", "down@6", "up@7"}},
        {"after a cancel the shortcut cannot fire again before its release",
         {rightOption},
         {S::P(ROPT, 's'), S::P(A, 'p'), S::R(A, 'p'), S::P(SHIFT, 'p'), S::R(SHIFT, 'p'), S::R(ROPT, 'p')},
         {"down@1", "cancelled"}},
        {"a letter after the combination window passes and the dictation goes on",
         {rightOption},
         {S::P(ROPT, 's'), S::Wait(1.0), S::P(A, 'p'), S::R(A, 'p'), S::R(ROPT, 's')},
         {"down@1", "up@5"}},
        {"a click within half a second cancels",
         {rightOption},
         {S::P(ROPT, 's'), S::Wait(0.4), S::Click(), S::R(ROPT, 'p')},
         {"down@1", "cancelled"}},
        {"a click after half a second does not",
         {rightOption},
         {S::P(ROPT, 's'), S::Wait(0.5), S::Click(), S::R(ROPT, 's')},
         {"down@1", "up@4"}},
        {"hand-over to a key combination: no cancel, no second down, its release ends it",
         {rightOption, kOptionSpace},
         {S::P(ROPT, 's'), S::P(SPACE, 's'), S::Repeat(SPACE, 's'), S::R(SPACE, 's'), S::R(ROPT, 'p')},
         {"down@1", "up@4"}},
        {"an auto-repeat while a modifier-only shortcut is held cancels instead of handing over",
         {rightOption, kOptionSpace},
         {S::P(ROPT, 's'), S::Repeat(SPACE, 'p'), S::R(ROPT, 'p')},
         {"down@1", "cancelled"}},
        {"a bare key combination starts while other modifiers are held",
         {kBareF13},
         {S::P(SHIFT, 'p'), S::P(F13, 's'), S::R(F13, 's'), S::R(SHIFT, 'p')},
         {"down@2", "up@3"}},
        {"command-K is not command-shift-K",
         {kCommandShiftK},
         {S::P(CMD, 'p'), S::P(K, 'p'), S::R(K, 'p'), S::P(SHIFT, 'p'), S::P(K, 's'), S::R(K, 's'),
          S::R(SHIFT, 'p'), S::R(CMD, 'p')},
         {"down@5", "up@6"}},
        {"auto-repeats never start a dictation; the held key's repeats are swallowed",
         {kBareF13},
         {S::Repeat(F13, 'p'), S::P(F13, 's'), S::Repeat(F13, 's'), S::P(A, 'p'), S::R(F13, 's')},
         {"down@2", "up@5"}},
        {"the paste's own keys pass while a shortcut is held",
         {rightOption},
         {S::P(ROPT, 's'), S::Injected(V), S::R(ROPT, 's')},
         {"down@1", "up@3"}},
        {"the first matching shortcut of the list wins",
         {Shortcut::make(F13, kShift, 0, false), kBareF13},
         {S::P(F13, 's'), S::R(F13, 's')},
         {"down@1", "up@2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source and manager for each case, since SetUp builds on whatever `source` holds.
        source = std::make_shared<FakeEventSource>();
        SetUp();
        start(c.shortcuts);
        EXPECT_EQ(run(c.script), c.expected);
        // Every event the listener saw as injected must have passed, whatever the case.
        for (auto answer : source->injectedAnswers())
            EXPECT_EQ(answer, EventDisposition::pass);
    }
}

TEST_F(GlobalHotkeyManagerTest, CaptureScripts) {
    struct CaptureCase {
        const char* name;
        std::vector<Step> script;
        Reported expected;
        // Keys already down when capture begins, set on the source without sending events.
        std::vector<uint16_t> downBefore = {};
    };
    const CaptureCase cases[] = {
        {"escape alone cancels", {S::P(ESC, 's'), S::R(ESC, 'p')}, {"capture cancelled"}},
        {"command-escape is a key combination",
         {S::P(CMD, 's'), S::P(ESC, 's'), S::R(ESC, 'p'), S::R(CMD, 'p')},
         {"captured Super+Esc"}},
        {"a key with modifiers",
         {S::P(CMD, 's'), S::P(SHIFT, 's'), S::P(K, 's')},
         {"captured Shift+Super+K"}},
        {"a key alone", {S::P(F13, 's')}, {"captured F13"}},
        {"modifiers alone, every side touched while one was down",
         {S::P(ROPT, 's'), S::P(RSHIFT, 's'), S::R(ROPT, 's'), S::R(RSHIFT, 's')},
         {"captured Right Alt + Right Shift"}},
        {"releasing keys pressed before the capture captures nothing; mouse clicks pass",
         {S::Click('p'), S::R(ROPT, 's'), S::P(ROPT, 's'), S::R(ROPT, 's')},
         {"captured Right Alt"},
         {ROPT}},
        {"no shortcut fires while capturing, and the paste's keys pass",
         {S::Injected(V), S::P(ROPT, 's'), S::R(ROPT, 's'), S::P(ROPT, 's'), S::R(ROPT, 's')},
         {"captured Right Alt", "down@4", "up@5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source = std::make_shared<FakeEventSource>();
        SetUp();
        start();
        for (uint16_t key : c.downBefore)
            source->changeUnseen(key, true);
        manager->beginCapture();
        // Capture takes input exclusively until a shortcut is captured or capture is cancelled,
        // and every case ends with that released.
        EXPECT_TRUE(source->isExclusiveCapture());
        EXPECT_EQ(run(c.script), c.expected);
        EXPECT_FALSE(source->isExclusiveCapture());
        for (auto answer : source->injectedAnswers())
            EXPECT_EQ(answer, EventDisposition::pass);
    }
}

TEST_F(GlobalHotkeyManagerTest, CapturedShortcutsCarryTheirFields) {
    start();
    manager->beginCapture();
    run({S::P(ROPT, 's'), S::P(RSHIFT, 's'), S::R(ROPT, 's'), S::R(RSHIFT, 's')});
    // A second capture starts anew; the first ended when both modifiers were released.
    manager->beginCapture();
    run({S::P(CMD, 's'), S::P(ESC, 's')});
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].modifiers, kOption | kShift);
    // A modifier-only capture keeps device flags and no key code, while the key combination below
    // keeps a key code and no device flags.
    EXPECT_EQ(captured[0].deviceFlags, 0x44u);
    EXPECT_TRUE(captured[0].isModifierOnly);
    EXPECT_EQ(captured[0].keyCode, 0);
    EXPECT_EQ(captured[1].keyCode, ESC);
    EXPECT_EQ(captured[1].modifiers, kCommand);
    EXPECT_EQ(captured[1].deviceFlags, 0u);
    EXPECT_FALSE(captured[1].isModifierOnly);
    // Each capture gets its own id.
    EXPECT_NE(captured[0].id, captured[1].id);
}

TEST_F(GlobalHotkeyManagerTest, EndCaptureReturnsToListening) {
    start();
    manager->beginCapture();
    // During capture a modifier press is swallowed and reports nothing, because a modifier-only
    // shortcut is taken on release.
    EXPECT_EQ(run({S::P(ROPT, 's')}), Reported{});
    // Ending capture releases exclusive input without a capture-cancelled report.
    manager->endCapture();
    EXPECT_FALSE(source->isExclusiveCapture());
    // The pending modifiers are forgotten; right option, still down, is not an exact new press.
    EXPECT_EQ(run({S::R(ROPT, 'p'), S::P(ROPT, 's'), S::R(ROPT, 's')}), (Reported{"down@2", "up@3"}));
}

TEST_F(GlobalHotkeyManagerTest, ConfigureDuringADictationEndsItAsARelease) {
    start();
    EXPECT_EQ(run({S::P(ROPT, 's')}), Reported{"down@1"});
    {
        tessaphone::testing::CapturedFileDescriptor quiet;
        // Reconfiguring while a shortcut is held ends the dictation.
        manager->configure({Shortcut::rightOption(), kBareF13});
    }
    // The up report's host time comes from the manager, not from a step, so only its prefix is
    // checked.
    auto afterConfigure = drain();
    ASSERT_EQ(afterConfigure.size(), 1u);
    EXPECT_EQ(afterConfigure[0].rfind("up@", 0), 0u);
    EXPECT_FALSE(manager->isHolding());
    // The physical release that follows reports nothing more.
    EXPECT_EQ(run({S::R(ROPT, 'p')}), Reported{});
}

TEST_F(GlobalHotkeyManagerTest, ConfigureForgetsAShortcutWaitingForItsRelease) {
    start();
    // The letter cancels, leaving right option waiting for its release; configure must drop that
    // wait.
    EXPECT_EQ(run({S::P(ROPT, 's'), S::P(A, 'p'), S::R(A, 'p')}), (Reported{"down@1", "cancelled"}));
    {
        tessaphone::testing::CapturedFileDescriptor quiet;
        manager->configure({Shortcut::rightOption()});
    }
    // Reconfiguring after a cancel reports nothing, since no dictation is left to end.
    EXPECT_EQ(drain(), Reported{});
    // Still down, but no longer ignored: releasing passes, the next press fires.
    EXPECT_EQ(run({S::R(ROPT, 'p'), S::P(ROPT, 's')}), Reported{"down@2"});
}

TEST_F(GlobalHotkeyManagerTest, ClearHeldDropsTheLaterRelease) {
    start();
    run({S::P(ROPT, 's')});
    EXPECT_TRUE(manager->isHolding());
    // clearHeld drops the held shortcut silently, unlike configure, which reports an up.
    manager->clearHeld();
    EXPECT_FALSE(manager->isHolding());
    EXPECT_EQ(run({S::R(ROPT, 'p')}), Reported{});
}

TEST_F(GlobalHotkeyManagerTest, WatchdogReleasesAShortcutWhoseReleaseWasMissed) {
    start();
    run({S::P(ROPT, 's')});
    tessaphone::testing::CapturedFileDescriptor console;
    source->disableBySystem();  // the handler re-enables at once
    EXPECT_TRUE(source->isEnabled());
    // The key goes up with no event, so only the watchdog can notice.
    source->changeUnseen(ROPT, false);
    // Nothing is reported before the watchdog's timer fires.
    EXPECT_EQ(drain(), Reported{});
    // Three seconds reach the watchdog's tick; having seen a disable, it finds the held key up and
    // reports the missed release.
    clock.advance(std::chrono::seconds(3));
    auto reported = drain();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].rfind("up@", 0), 0u);
    EXPECT_NE(console.contents().find("[Vesk] Missed the release of Right Alt, stopping\n"),
              std::string::npos);
    // The flags were resynchronised: a fresh press fires.
    EXPECT_EQ(run({S::P(ROPT, 's')}), Reported{"down@1"});
}

TEST_F(GlobalHotkeyManagerTest, WatchdogReEnablesAndKeepsAShortcutStillDown) {
    start({kBareF13});
    run({S::P(F13, 's')});
    source->disableBySystem();
    // The key is still down, so the tick after the disable keeps the dictation going.
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(drain(), Reported{});
    EXPECT_TRUE(manager->isHolding());
    // Disabled without a notice: the next tick finds it, says so and re-enables.
    source->disableSilently();
    {
        tessaphone::testing::CapturedFileDescriptor console;
        // The tick finds the source disabled without a notice, logs that and re-enables it.
        clock.advance(std::chrono::seconds(3));
        EXPECT_EQ(console.contents(), "[Vesk] Event tap was disabled, re-enabling\n");
    }
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(drain(), Reported{});
    // A tick without a disable checks nothing, even when the key went up unseen meanwhile.
    source->changeUnseen(F13, false);
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(drain(), Reported{});
    EXPECT_TRUE(manager->isHolding());
}

TEST_F(GlobalHotkeyManagerTest, StartNeedsTrustAndArmsTheShortcutKeys) {
    // Without trust, start logs the need and leaves the source stopped.
    trusted = false;
    {
        tessaphone::testing::CapturedFileDescriptor console;
        manager->start();
        EXPECT_EQ(console.contents(), "[Vesk] Shortcut listener needs Accessibility permission\n");
    }
    EXPECT_FALSE(source->isRunning());
    trusted = true;
    {
        tessaphone::testing::CapturedFileDescriptor console;
        manager->configure(
            {kBareF13, Shortcut::make(0, kControl | kShift, 0x1, true), Shortcut::rightOption()});
        manager->start();
        EXPECT_EQ(
            console.contents(),
            "[Vesk] Shortcuts: F13, Left Ctrl + Shift, Right Alt\n[Vesk] Shortcut listener started\n");
    }
    EXPECT_TRUE(source->isRunning());
    using namespace platform::desktop::keyCodes;
    // start arms the source with the keys the configured shortcuts use; the expected list pins
    // both which keys and their order.
    EXPECT_EQ(source->interceptedKeys(),
              (std::vector<uint16_t>{shift, control, rightShift, rightOption, F13}));
    manager->stop();
    EXPECT_FALSE(source->isRunning());
    // stop also cancels the watchdog's timer, leaving none pending on the clock.
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

TEST_F(GlobalHotkeyManagerTest, CallbacksRunOnTheMainQueueAndNotAfterTheListenerIsGone) {
    start();
    run({});
    // Delivered at host time 7; the down report is queued, not run.
    source->press(ROPT, 7);
    EXPECT_TRUE(reported.empty());  // nothing runs on the listener's thread
    // Once the manager is gone, its queued callbacks must do nothing, so draining afterwards
    // reports nothing.
    manager.reset();
    EXPECT_EQ(drain(), Reported{});
}

}  // namespace
}  // namespace vesk
