// The X11 backend and the shortcut listener on it, against a private Xvfb
// server. Keys are typed with XTest by keycode from a separate client that
// also owns the focused test window, so what reaches an application is what
// that window receives.
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Services/GlobalHotkeyManager.hpp"
#include "platform/desktop/EventFlags.hpp"
#include "platform/desktop/KeyCodeTable.hpp"
#include "platform/desktop/X11EventSource.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/X11TestClient.hpp"
#include "tests/support/XvfbServer.hpp"

namespace platform::desktop {
namespace {

using namespace std::chrono_literals;

// X keycodes (evdev + 8).
constexpr unsigned kRightAlt = 108, kLeftAlt = 64, kTab = 23, kControl = 37, kShift = 50, kK = 45;
// This is the upper bound on every wait for a callback or a key. The tests wait for events, and
// the limit only bounds a failure.
constexpr auto kPatience = 5s;

// Virtual key codes.
constexpr uint16_t kVirtualK = 40, kVirtualZ = 6, kVirtualV = 9;

class X11Environment {
public:
    // A function-local static is started on first use and shared by every test in this file. Each
    // test must therefore leave the keyboard free for the next.
    static tessaphone::testing::XvfbServer& server() {
        static tessaphone::testing::XvfbServer instance;
        return instance;
    }
};

// This is a macro because GTEST_SKIP returns from the enclosing function, which has to be the
// test's own SetUp.
#define SKIP_WITHOUT_XVFB()                                                              \
    if (!X11Environment::server().isRunning()) {                                         \
        GTEST_SKIP() << "Xvfb cannot start here (" << X11Environment::server().failure() \
                     << "); the X11 integration tests need it";                          \
    }

// Callbacks of the listener, posted from its thread and waited for by the test.
class Reports {
public:
    // Notifies while holding the lock, so a waiter cannot miss a report added between its check
    // and its wait.
    void add(std::string report) {
        std::lock_guard guard(lock_);
        reports_.push_back(std::move(report));
        changed_.notify_all();
    }
    // Returns after count reports or kPatience, whichever comes first, with everything seen so
    // far. A short result then fails the caller's comparison rather than hanging.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, kPatience, [&] { return reports_.size() >= count; });
        return reports_;
    }
    // Takes a snapshot without waiting; it is used to check that no further report arrived.
    std::vector<std::string> now() {
        std::lock_guard guard(lock_);
        return reports_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> reports_;
};

class X11ShortcutListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_XVFB();
        client = std::make_unique<TestClient>(X11Environment::server().displayName());
        ASSERT_TRUE(client->isOpen());
        source = std::make_shared<X11EventSource>(X11Environment::server().displayName());
        vesk::GlobalHotkeyManager::Options options;
        options.source = source;
        // mainQueue runs each block at once on the posting thread. The callbacks therefore add to
        // reports from the listener's thread, which is why Reports locks.
        options.mainQueue = [](std::function<void()> block) { block(); };
        manager = vesk::GlobalHotkeyManager::create(std::move(options));
        manager->onHotkeyDown = [this](uint64_t) { reports.add("down"); };
        manager->onHotkeyUp = [this](uint64_t) { reports.add("up"); };
        manager->onHotkeyCancelled = [this] { reports.add("cancelled"); };
        manager->onShortcutCaptured = [this](const vesk::Shortcut& s) {
            reports.add("captured " + s.displayString());
        };
    }

    void start(std::vector<vesk::Shortcut> shortcuts) {
        // quiet's capture lasts only while configure and start run.
        tessaphone::testing::CapturedFileDescriptor quiet;
        manager->configure(std::move(shortcuts));
        manager->start();
    }

    void TearDown() override {
        // manager is null when SetUp skipped or failed before creating it.
        if (manager) manager->stop();
    }

    std::unique_ptr<TestClient> client;
    std::shared_ptr<X11EventSource> source;
    std::shared_ptr<vesk::GlobalHotkeyManager> manager;
    Reports reports;
};

TEST_F(X11ShortcutListenerTest, RightAltAloneIsSwallowedAndReportsDownThenUp) {
    start({vesk::Shortcut::rightOption()});
    client->key(kRightAlt, true);
    client->key(kRightAlt, false);
    EXPECT_EQ(reports.waitFor(2), (std::vector<std::string>{"down", "up"}));
    // The shortcut reported down and up, yet the window received neither right Alt event.
    EXPECT_EQ(client->keysUntilMarker(), std::vector<WindowEvent>{});
    // Left Alt is no part of the shortcut and reaches the window.
    client->tap(kLeftAlt);
    EXPECT_EQ(client->keysUntilMarker(), (std::vector<WindowEvent>{{true, kLeftAlt}, {false, kLeftAlt}}));
    // There are still two reports, so the left Alt tap fired nothing.
    EXPECT_EQ(reports.now().size(), 2u);
}

TEST_F(X11ShortcutListenerTest, AltTabWithinTheWindowCancelsAndTheTabReachesTheWindow) {
    start({vesk::Shortcut::rightOption()});
    client->key(kRightAlt, true);
    client->tap(kTab);
    client->key(kRightAlt, false);
    auto window = client->keysUntilMarker();
    EXPECT_EQ(reports.waitFor(2), (std::vector<std::string>{"down", "cancelled"}));
    ASSERT_FALSE(window.empty());
    // Tab while right Alt is held gives "cancelled" instead of "up". The Tab press is the first
    // event the window gets, and the swallowed right Alt press never reaches it.
    EXPECT_EQ(window.front(), (WindowEvent{true, kTab}));
    EXPECT_EQ(std::count(window.begin(), window.end(), WindowEvent{true, kRightAlt}), 0);
}

TEST_F(X11ShortcutListenerTest, AClickWithinTheWindowCancels) {
    start({vesk::Shortcut::rightOption()});
    client->key(kRightAlt, true);
    client->click();
    client->key(kRightAlt, false);
    client->keysUntilMarker();
    // A mouse click while the shortcut is held cancels it in the same way.
    EXPECT_EQ(reports.waitFor(2), (std::vector<std::string>{"down", "cancelled"}));
}

TEST_F(X11ShortcutListenerTest, ACombinationShortcutNeverReachesTheWindow) {
    // Control+Shift with virtual K: the X keycode kK must reach the listener as kVirtualK.
    start({vesk::Shortcut::make(kVirtualK, eventFlags::control | eventFlags::shift, 0, false)});
    client->key(kControl, true);
    client->key(kShift, true);
    client->tap(kK);
    client->tap(kK);
    client->key(kShift, false);
    client->key(kControl, false);
    auto window = client->keysUntilMarker();
    // Two taps of K while the modifiers are held give two down/up pairs.
    EXPECT_EQ(reports.waitFor(4), (std::vector<std::string>{"down", "up", "down", "up"}));
    // The window sees the modifier presses and releases but no K.
    EXPECT_EQ(window, (std::vector<WindowEvent>{
                          {true, kControl}, {true, kShift}, {false, kShift}, {false, kControl}}));
    // Without the modifiers the key is no shortcut and is typed normally.
    ASSERT_TRUE(client->waitUntilKeyboardFree());
    client->tap(kK);
    EXPECT_EQ(client->keysUntilMarker(), (std::vector<WindowEvent>{{true, kK}, {false, kK}}));
}

TEST_F(X11ShortcutListenerTest, CaptureTakesTheKeyboardAndGivesItBack) {
    start({vesk::Shortcut::rightOption()});
    // While capturing, the next combination is reported through onShortcutCaptured instead of
    // firing the configured shortcut.
    manager->beginCapture();
    client->key(kControl, true);
    client->tap(kK);
    client->key(kControl, false);
    EXPECT_EQ(reports.waitFor(1), std::vector<std::string>{"captured Ctrl+K"});
    ASSERT_TRUE(client->waitUntilKeyboardFree());
    // The keys typed for the capture reached no application (their releases may, once it ended).
    for (const auto& event : client->keysUntilMarker())
        EXPECT_FALSE(event.press) << event;
    client->tap(kK);
    EXPECT_EQ(client->keysUntilMarker(), (std::vector<WindowEvent>{{true, kK}, {false, kK}}));
}

TEST_F(X11ShortcutListenerTest, OurPasteReachesTheWindowWholeAndFiresNothing) {
    // Also when the paste's keys are shortcut keys that carry our grabs (left Control alone,
    // Control-Shift-V): a grabbed key of our own must not leave the keyboard frozen.
    const std::vector<std::vector<vesk::Shortcut>> lists = {
        {vesk::Shortcut::make(0, eventFlags::control, eventFlags::leftControl, true),
         vesk::Shortcut::make(kVirtualV, eventFlags::control | eventFlags::shift, 0, false)},
        {vesk::Shortcut::rightOption()},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list[0].displayString());
        // start reconfigures and restarts the same manager for each list.
        start(list);
        // The freeze depended on timing (about one paste in twenty): paste a few times.
        for (int paste = 0; paste < 10; ++paste) {
            // Keys posted through the source are the program's own paste. They must reach the
            // window unchanged even when they match a configured shortcut.
            source->postKey(keyCodes::control, true);
            source->postKey(kVirtualV, true);
            source->postKey(kVirtualV, false);
            source->postKey(keyCodes::control, false);
            ASSERT_EQ(
                client->keysUntilMarker(),
                (std::vector<WindowEvent>{{true, kControl}, {true, 55}, {false, 55}, {false, kControl}}))
                << "paste " << paste;
        }
        // No report was produced across all ten pastes of this list.
        EXPECT_EQ(reports.now(), std::vector<std::string>{});
        // The keyboard must be free afterwards, and a plain K must be typed normally.
        ASSERT_TRUE(client->waitUntilKeyboardFree());
        client->tap(kK);
        EXPECT_EQ(client->keysUntilMarker(), (std::vector<WindowEvent>{{true, kK}, {false, kK}}));
    }
}

class X11EventSourceTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_XVFB(); }
};

TEST_F(X11EventSourceTest, InjectedKeysAreMarkedAndTypedKeysAreNot) {
    TestClient client(X11Environment::server().displayName());
    X11EventSource source(X11Environment::server().displayName());
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<uint16_t, bool>> seen;  // key downs: key code, injected
    source.start([&](const InputEvent& event) {
        // Key-ups are ignored. A flagsChanged event is recorded only when flags are set, so a
        // modifier press counts but its release, with flags back to 0, does not.
        if (event.type == InputEventType::keyDown || event.type == InputEventType::flagsChanged) {
            std::lock_guard guard(lock);
            if (event.flags != 0 || event.type == InputEventType::keyDown)
                seen.emplace_back(event.keyCode, event.isInjected);
            changed.notify_all();
        }
        return EventDisposition::pass;
    });
    source.postKey(kVirtualV, true);
    source.postKey(kVirtualV, false);
    // The client types keycode 55, which the source must report as virtual V without the injected
    // mark. That is the middle expected entry.
    client.tap(55);
    source.postKey(keyCodes::shift, true);
    source.postKey(keyCodes::shift, false);
    std::unique_lock guard(lock);
    changed.wait_for(guard, kPatience, [&] { return seen.size() >= 3; });
    EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, bool>>{
                        {kVirtualV, true}, {kVirtualV, false}, {keyCodes::shift, true}}));
    // Unlocked before stop, because the callback takes this lock and may still be running.
    guard.unlock();
    source.stop();
}

TEST_F(X11EventSourceTest, KeysDownAndFlagsComeFromTheServer) {
    TestClient client(X11Environment::server().displayName());
    X11EventSource source(X11Environment::server().displayName());
    // The source is never started, so isKeyDown and currentFlags must query the server rather than
    // rely on events the source has received.
    client.key(kRightAlt, true);
    client.key(kShift, true);
    EXPECT_TRUE(source.isKeyDown(keyCodes::rightOption));
    EXPECT_FALSE(source.isKeyDown(keyCodes::option));
    // Right Alt sets both the generic and the right-side option flags, and Shift sets the generic
    // and the left-side shift flags.
    EXPECT_EQ(source.currentFlags(),
              eventFlags::option | eventFlags::rightOption | eventFlags::shift | eventFlags::leftShift);
    client.key(kShift, false);
    client.key(kRightAlt, false);
    EXPECT_EQ(source.currentFlags(), 0u);
    EXPECT_FALSE(source.isKeyDown(kVirtualZ));
}

TEST_F(X11EventSourceTest, AKeyHeldByAnotherClientLeavesTheSourceDisabledUntilFree) {
    TestClient other(X11Environment::server().displayName());
    // The other client grabs K first, so the source cannot take K, which it is told to intercept.
    other.grabKey(kK);
    X11EventSource source(X11Environment::server().displayName());
    source.setInterceptedKeys({kVirtualK});
    source.start([](const InputEvent&) { return EventDisposition::pass; });
    // start does not throw here; it leaves the source disabled.
    EXPECT_FALSE(source.isEnabled());
    other.ungrabKey(kK);
    // enable is requested after the other grab is gone. The source is expected to become enabled
    // asynchronously, so the test polls until kPatience runs out.
    source.enable();
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!source.isEnabled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(source.isEnabled());
    source.stop();
}

TEST_F(X11EventSourceTest, StartFailsClearlyWithoutADisplay) {
    // No server listens on display :4095 here, so opening it must fail.
    X11EventSource source(":4095");
    try {
        source.start([](const InputEvent&) { return EventDisposition::pass; });
        FAIL() << "started without a display";
    } catch (const EventSourceError& error) {
        // The error message names the display that could not be opened.
        EXPECT_EQ(std::string(error.what()), "cannot open the X display :4095");
    }
}

}  // namespace
}  // namespace platform::desktop
