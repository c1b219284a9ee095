/*
 * Drives EvdevEventSource through a scripted fake of the kernel devices, sharing one State with
 * the test under a mutex. The source's thread loops in wait(), taking queued inputs. feed() queues
 * inputs and returns only once that thread has come back to wait() after the last of them, so
 * later assertions see finished work. The tests check which keys reach the handler and which are
 * re-emitted, modifier flags, device loss, injection and queries, GlobalHotkeyManager's shortcut
 * handling, and real Linux devices at missing paths.
 */
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <mutex>

#include "app/Services/GlobalHotkeyManager.hpp"
#include "platform/desktop/EvdevEventSource.hpp"
#include "platform/desktop/EventFlags.hpp"
#include "platform/desktop/KeyCodeTable.hpp"
#include "platform/desktop/LinuxEvdevDevices.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"

namespace platform::desktop {
namespace {

using Emitted = std::vector<std::pair<uint16_t, int32_t>>;

// Kernel devices played by the test: inputs are queued by the test and read by the source's thread.
class FakeEvdevDevices final : public EvdevDevices {
public:
    // returned counts inputs handed to the source, and processed copies it each time the source's
    // thread re-enters wait(). woken is a one-shot stop signal that wait() clears, emitted records
    // emitKey calls in order, and keysDown is what keysDown() reports.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<EvdevInput> inputs;
        size_t returned = 0;
        size_t processed = 0;
        bool woken = false;
        bool open = false;
        int rescans = 0;
        Emitted emitted;
        std::set<uint16_t> keysDown;
    };

    explicit FakeEvdevDevices(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void open() override {
        set([](State& s) { s.open = true; });
    }
    void close() override {
        set([](State& s) { s.open = false; });
    }
    void rescan() override {
        set([](State& s) { ++s.rescans; });
    }
    void wake() override {
        set([](State& s) { s.woken = true; });
    }
    void emitKey(uint16_t code, int32_t value) override {
        set([&](State& s) { s.emitted.emplace_back(code, value); });
    }
    std::set<uint16_t> keysDown() override {
        std::lock_guard guard(state_->lock);
        return state_->keysDown;
    }
    std::optional<EvdevInput> wait() override {
        std::unique_lock guard(state_->lock);
        state_->processed = state_->returned;  // whatever was handed out before has been handled
        state_->changed.notify_all();
        // A wake wins over pending input: with woken set, wait() returns nullopt even if inputs
        // are still queued.
        state_->changed.wait(guard, [&] { return state_->woken || !state_->inputs.empty(); });
        if (state_->woken) {
            state_->woken = false;
            return std::nullopt;
        }
        EvdevInput input = state_->inputs.front();
        state_->inputs.pop_front();
        ++state_->returned;
        return input;
    }

private:
    template <class F>
    void set(F&& change) {
        std::lock_guard guard(state_->lock);
        change(*state_);
        state_->changed.notify_all();
    }

    std::shared_ptr<State> state_;
};

class EvdevEventSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_shared<EvdevEventSource>(std::make_unique<FakeEvdevDevices>(state));
    }

    // Hands the inputs to the source and waits until its thread has handled all of them.
    void feed(std::initializer_list<EvdevInput> inputs) {
        std::unique_lock guard(state->lock);
        // The target counts every input ever returned, still queued or just added. With returned
        // 3, an empty queue and three new inputs, feed waits for processed 6, which is reached
        // only when wait() is re-entered after the sixth. The five-second bound turns a hang into
        // a failure.
        size_t target = state->returned + state->inputs.size() + inputs.size();
        for (const auto& input : inputs)
            state->inputs.push_back(input);
        state->changed.notify_all();
        ASSERT_TRUE(state->changed.wait_for(guard, std::chrono::seconds(5),
                                            [&] { return state->processed >= target; }));
    }

    Emitted takeEmitted() {
        std::lock_guard guard(state->lock);
        // Exchanging with an empty list means each check sees only what was emitted since the
        // previous call.
        return std::exchange(state->emitted, {});
    }

    static EvdevInput key(uint16_t code, int32_t value) { return {EvdevInput::Kind::key, code, value}; }

    std::shared_ptr<FakeEvdevDevices::State> state = std::make_shared<FakeEvdevDevices::State>();
    std::shared_ptr<EvdevEventSource> source;
};

TEST_F(EvdevEventSourceTest, PassedKeysAreReEmittedAndSwallowedOnesAreNot) {
    std::vector<InputEvent> seen;
    // Swallows F13 and the release of A; everything else passes.
    source->start([&](const InputEvent& event) {
        seen.push_back(event);
        bool swallow = event.keyCode == 105 || (event.keyCode == 0 && event.type == InputEventType::keyUp);
        return swallow ? EventDisposition::swallow : EventDisposition::pass;
    });
    // F13 is swallowed on press, repeat and release, so nothing reaches emitKey.
    feed({key(KEY_F13, 1), key(KEY_F13, 2), key(KEY_F13, 0)});
    EXPECT_EQ(takeEmitted(), Emitted{});
    // The release of a key the session saw go down is re-emitted even when swallowed.
    feed({key(KEY_A, 1), key(KEY_A, 2), key(KEY_A, 0)});
    EXPECT_EQ(takeEmitted(), (Emitted{{KEY_A, 1}, {KEY_A, 2}, {KEY_A, 0}}));
    // A key without a virtual key code passes without reaching the handler.
    size_t before = seen.size();
    feed({key(KEY_PROG1, 1), key(KEY_PROG1, 0)});
    EXPECT_EQ(takeEmitted(), (Emitted{{KEY_PROG1, 1}, {KEY_PROG1, 0}}));
    EXPECT_EQ(seen.size(), before);
    source->stop();
    // The handler saw three F13 inputs and three A inputs; the repeats are flagged isAutoRepeat,
    // and A's repeat arrives as a keyDown.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen[1].isAutoRepeat);
    EXPECT_EQ(seen[4].type, InputEventType::keyDown);
    EXPECT_TRUE(seen[4].isAutoRepeat);
}

// Right Alt is swallowed, so its press and repeat are not emitted, while left Shift passes with
// its repeat. The seven inputs give four handler calls: one flagsChanged per modifier press, a
// rightMouseDown, and an otherMouseDown for the side button. The right-button release gives no
// call, and no button reaches emitKey.
TEST_F(EvdevEventSourceTest, ModifiersBecomeFlagChangesAndTheirRepeatsFollowThePress) {
    std::vector<InputEvent> seen;
    source->start([&](const InputEvent& event) {
        seen.push_back(event);
        return event.keyCode == keyCodes::rightOption ? EventDisposition::swallow : EventDisposition::pass;
    });
    feed({key(KEY_RIGHTALT, 1),
          key(KEY_RIGHTALT, 2),
          key(KEY_LEFTSHIFT, 1),
          key(KEY_LEFTSHIFT, 2),
          {EvdevInput::Kind::button, BTN_RIGHT, 1},
          {EvdevInput::Kind::button, BTN_RIGHT, 0},
          {EvdevInput::Kind::button, BTN_SIDE, 1}});
    EXPECT_EQ(takeEmitted(), (Emitted{{KEY_LEFTSHIFT, 1}, {KEY_LEFTSHIFT, 2}}));
    source->stop();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, InputEventType::flagsChanged);
    EXPECT_EQ(seen[0].flags, eventFlags::option | eventFlags::rightOption);
    EXPECT_EQ(seen[1].flags,
              eventFlags::option | eventFlags::rightOption | eventFlags::shift | eventFlags::leftShift);
    EXPECT_EQ(seen[2].type, InputEventType::rightMouseDown);
    EXPECT_EQ(seen[2].flags, seen[1].flags);
    EXPECT_EQ(seen[3].type, InputEventType::otherMouseDown);
    // Stopping releases, in the session, what was still down through us.
    EXPECT_EQ(takeEmitted(), (Emitted{{KEY_LEFTSHIFT, 0}}));
}

TEST_F(EvdevEventSourceTest, ALostDeviceDisablesUntilEnabled) {
    std::vector<InputEventType> seen;
    source->start([&](const InputEvent& event) {
        seen.push_back(event.type);
        return EventDisposition::pass;
    });
    feed({{EvdevInput::Kind::deviceLost, 0, 0}});
    EXPECT_FALSE(source->isEnabled());
    EXPECT_EQ(seen, std::vector<InputEventType>{InputEventType::sourceDisabled});
    // The device is rescanned exactly once by the time the next key after enable() has been
    // handled.
    source->enable();
    feed({key(KEY_A, 1)});
    EXPECT_TRUE(source->isEnabled());
    {
        std::lock_guard guard(state->lock);
        EXPECT_EQ(state->rescans, 1);
    }
    source->stop();
}

TEST_F(EvdevEventSourceTest, InjectionAndQueriesGoToTheDevices) {
    int calls = 0;
    source->start([&](const InputEvent&) {
        ++calls;
        return EventDisposition::pass;
    });
    // postKey maps key codes to evdev codes before emitting: control becomes KEY_LEFTCTRL and 9
    // becomes KEY_V.
    source->postKey(keyCodes::control, true);
    source->postKey(9, true);
    EXPECT_EQ(takeEmitted(), (Emitted{{KEY_LEFTCTRL, 1}, {KEY_V, 1}}));
    EXPECT_THROW(source->postKey(52, true), EventSourceError);  // no such key
    {
        std::lock_guard guard(state->lock);
        state->keysDown = {KEY_RIGHTCTRL, KEY_K};
    }
    // The flags and key state come from the devices' keysDown: right Ctrl and K give control plus
    // rightControl, and key code 40 is K.
    EXPECT_EQ(source->currentFlags(), eventFlags::control | eventFlags::rightControl);
    EXPECT_TRUE(source->isKeyDown(40));
    EXPECT_FALSE(source->isKeyDown(0));
    source->stop();
    EXPECT_EQ(calls, 0);  // our own keys never come back through the grabbed keyboards
}

TEST_F(EvdevEventSourceTest, TheListenerSwallowsItsShortcutAndPassesTheRest) {
    // The dispatcher runs each block inline, so callbacks fire on the source's thread, hence the
    // lock around reports.
    auto manager = vesk::GlobalHotkeyManager::create({source, [](std::function<void()> block) { block(); }});
    std::mutex lock;
    std::vector<std::string> reports;
    manager->onHotkeyDown = [&](uint64_t) {
        std::lock_guard g(lock);
        reports.push_back("down");
    };
    manager->onHotkeyUp = [&](uint64_t) {
        std::lock_guard g(lock);
        reports.push_back("up");
    };
    manager->onHotkeyCancelled = [&] {
        std::lock_guard g(lock);
        reports.push_back("cancelled");
    };
    {
        // Output written during start is captured for this block only.
        tessaphone::testing::CapturedFileDescriptor quiet;
        manager->start();
    }
    feed({key(KEY_RIGHTALT, 1), key(KEY_RIGHTALT, 0)});
    EXPECT_EQ(takeEmitted(), Emitted{});
    // Alt+Tab within the combination window: cancelled, and the Tab reaches the session.
    feed({key(KEY_RIGHTALT, 1), key(KEY_TAB, 1), key(KEY_TAB, 0), key(KEY_RIGHTALT, 0)});
    // Right Alt's press stays swallowed, and only its release is re-emitted after the Tab.
    EXPECT_EQ(takeEmitted(), (Emitted{{KEY_TAB, 1}, {KEY_TAB, 0}, {KEY_RIGHTALT, 0}}));
    manager->stop();
    std::lock_guard guard(lock);
    // The first press and release report down then up. The second press reports down, then
    // cancelled with no up.
    EXPECT_EQ(reports, (std::vector<std::string>{"down", "up", "down", "cancelled"}));
}

TEST(EvdevAvailabilityTest, MissingDevicesAreReportedClearly) {
    LinuxEvdevDevices devices("/nonexistent/input", "/nonexistent/uinput");
    try {
        devices.open();
        FAIL() << "opened without devices";
    } catch (const EventSourceError& error) {
        // The uinput path is the failure reported, with the system error text after it.
        EXPECT_EQ(std::string(error.what()), "cannot write /nonexistent/uinput: No such file or directory");
    }
    // The listener on a source that cannot start says so and stays off.
    auto source = std::make_shared<EvdevEventSource>(
        std::make_unique<LinuxEvdevDevices>("/nonexistent/input", "/nonexistent/uinput"));
    auto manager = vesk::GlobalHotkeyManager::create({source, [](std::function<void()> block) { block(); }});
    tessaphone::testing::CapturedFileDescriptor console;
    manager->start();
    EXPECT_EQ(console.contents(),
              "[Vesk] Failed to create event tap\n"
              "[Vesk] cannot write /nonexistent/uinput: No such file or directory\n");
}

}  // namespace
}  // namespace platform::desktop
