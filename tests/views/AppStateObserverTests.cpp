#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/Models/AppState.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "platform/concurrency/Clock.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

TEST(AppStateObserverTest, ChangesOfOnePassReachTheViewsOnceAfterTheyHappen) {
    tessaphone::testing::TemporaryDirectory dir;
    platform::desktop::UserDefaults defaults{dir / "settings.json"};
    platform::concurrency::ManualClock clock;
    auto hotkeys = testing::makeFakeHotkeys(clock);
    AppState::Dependencies deps;
    deps.defaults = &defaults;
    deps.hotkeys = hotkeys.get();
    deps.now = [] { return std::chrono::system_clock::time_point{}; };
    AppState state(deps);

    auto observer = std::make_unique<AppStateObserver>(state);
    size_t historyAtSignal = 0;
    int emitted = 0;
    QObject::connect(observer.get(), &AppStateObserver::changed, [&] {
        ++emitted;
        historyAtSignal = state.transcriptHistory().size();
    });

    state.addToHistory("first words", "Editor", std::nullopt);
    state.addToHistory("second words", "Editor", std::nullopt);
    EXPECT_EQ(emitted, 0);  // queued, not emitted inside the change
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(historyAtSignal, 2u);

    state.addToHistory("third", "Editor", std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted, 2);

    // Another object's hook: what it did before still runs.
    int before = 0;
    std::function<void()> otherHook = [&] { ++before; };
    observer->watch(otherHook);
    observer->watch(otherHook);  // a second view asking for the same hook
    otherHook();
    QCoreApplication::processEvents();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(emitted, 3);
    observer->watch(otherHook);  // watched already: still one signal per change
    otherHook();
    QCoreApplication::processEvents();
    EXPECT_EQ(before, 2);
    EXPECT_EQ(emitted, 4);

    // Gone with the observer: the state no longer calls into it.
    observer.reset();
    state.addToHistory("fourth", "Editor", std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(emitted, 4);
    otherHook();
    EXPECT_EQ(before, 3);
}

}  // namespace
}  // namespace vesk
