/*
 * Exercises the application delegate over a real application state built on fakes, with every
 * queue and timer driven by the test. The fixture wires a fake hotkey source, a manual clock, a
 * numeric host time in nanoseconds, a fake audio system with one built-in microphone, and an
 * overlay that logs its calls. pump runs queued work and Qt events until nothing is left. advance
 * moves time in 10 ms steps and pumps after each, and press and release go through the state as
 * the dictation wiring does. The tests cover the first-launch popover, the pill's 60 ms delay,
 * notices for presses that cannot record, the tray toggle and its reopen guard, the single
 * settings window, the tray menu, screenshots of the real views and the popover's placement.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "app/App/AppDelegate.hpp"
#include "app/App/PillOverlay.hpp"
#include "app/App/PopoverWindow.hpp"
#include "app/App/SettingsWindow.hpp"
#include "app/Models/AppState.hpp"
#include "app/Services/SoundEffectsService.hpp"
#include "app/Services/VocabularyService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/IconAction.hpp"
#include "app/Views/Popover/MainPopoverView.hpp"
#include "app/Views/Settings/SettingsView.hpp"
#include "app/Views/Updater.hpp"
#include "platform/desktop/FakeEventSource.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/views/Support/Screenshots.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Logs each overlay call as a string into the vector it was given, so tests compare the exact
// order of show, notice and hide calls. The vector must outlive the overlay.
struct FakeOverlay : OverlayController {
    std::vector<std::string>* calls;
    explicit FakeOverlay(std::vector<std::string>* log) : calls(log) {}
    void show(const QString& appName, std::optional<int64_t>) override {
        calls->push_back("show " + appName.toStdString());
    }
    void showNotice(const QString& line) override { calls->push_back("notice " + line.toStdString()); }
    void hide() override { calls->push_back("hide"); }
};

/// The delegate over a real application state on fakes: the state's main
/// queue and background are queues the test runs, the shortcut comes from a
/// fake event source, time is a manual clock and host time a number.
class AppDelegateTest : public ::testing::Test, protected FakeDictation {
protected:
    // Order matters here. The hotkeys and service come first, and the vocabulary and sounds are
    // made before makeState, because the state's dependencies take their raw pointers.
    AppDelegateTest() {
        GlobalHotkeyManager::Options hotkeyOptions;
        hotkeyOptions.source = source;
        hotkeyOptions.clock = &clock;
        // Runs the hotkey manager's main-queue work at once, on the calling thread.
        hotkeyOptions.mainQueue = [](std::function<void()> block) { block(); };
        hotkeys = GlobalHotkeyManager::create(std::move(hotkeyOptions));
        makeService();

        platform::audio::AudioInputDeviceInfo microphone;
        microphone.id = 1;
        microphone.uid = "built-in";
        microphone.name = "Built-in Microphone";
        microphone.isBuiltIn = true;
        audioSystem.setDevices({microphone});
        audioSystem.setDefault(1);
        vocabulary = std::make_unique<VocabularyService>(defaults);
        sounds = std::make_unique<SoundEffectsService>(
            audioSystem, dir / "Sounds", std::nullopt, [](bool) {}, clock);

        auto deps = stateDependencies();
        deps.vocabulary = vocabulary.get();
        deps.audioDevices = &audioSystem;
        deps.frontmostApplication = [] { return FrontmostApplication{"Editor", "org.example.Editor"}; };
        makeState(deps);
        observer = std::make_unique<AppStateObserver>(*state);
    }

    // The delegate holds raw pointers to the observer and state, so it is destroyed first. pump
    // then lets any work it queued run before those two go.
    ~AppDelegateTest() override {
        delegate.reset();
        pump();
        observer.reset();
        state.reset();
    }

    std::unique_ptr<AppDelegate> makeDelegate() {
        AppDelegate::Dependencies deps;
        deps.state = state.get();
        deps.observer = observer.get();
        deps.hotkeys = hotkeys.get();
        deps.defaults = &defaults;
        deps.clock = &clock;
        deps.hostNow = [this] { return hostTime; };
        deps.launchDictation = [this] { ++dictationLaunches; };
        deps.quit = [this] { ++quits; };
        deps.makeOverlay = [this] { return std::make_unique<FakeOverlay>(&overlay); };
        // A null factory gives a delegate without a recording pill.
        if (withoutPill) deps.makeOverlay = nullptr;
        deps.makePopoverContent = [](QWidget* parent) {
            return new QLabel(QStringLiteral("popover"), parent);
        };
        deps.makeSettingsContent = [](QWidget* parent) {
            return new QLabel(QStringLiteral("settings"), parent);
        };
        if (realViews) {
            // The application's own views, as `vesk` builds them.
            deps.makeOverlay = [this] {
                auto pill = std::make_unique<PillOverlay>([] { return std::optional<pid_t>(); });
                // Keeps a raw pointer to the pill; the delegate owns it through the returned
                // unique_ptr.
                this->pill = pill.get();
                return pill;
            };
            deps.makePopoverContent = [this](QWidget* parent) {
                MainPopoverView::Dependencies popover;
                popover.soundEffects = sounds.get();
                // Reaches the delegate through AppDelegate::shared(), which the first test shows
                // is the launched delegate.
                popover.showSettingsWindow = [] { AppDelegate::shared()->showSettingsWindow(); };
                popover.accessibilityStatus = [] { return platform::desktop::AccessibilityStatus{true, {}}; };
                return new MainPopoverView(*observer, &updater, parent, popover);
            };
            deps.makeSettingsContent = [this](QWidget* parent) {
                return new SettingsView(*observer, *vocabulary, *sounds, updater, parent);
            };
        }
        return std::make_unique<AppDelegate>(deps);
    }

    void launch() {
        delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        pump();
        // The recording flag's first value (false) hides the pill.
        if (!realViews && !withoutPill) {
            EXPECT_EQ(overlay, (std::vector<std::string>{"hide"}));
        }
        // Cleared so that each test sees only the overlay calls it caused.
        overlay.clear();
    }

    void loadModel() {
        service->initialize(false);
        pump();
    }

    /// Runs queued work (the background too, unless it is held) and Qt's events until nothing is left.
    void pump() {
        // At most 100 rounds, so work that keeps queueing more cannot hang the test. When runNext
        // reports that nothing ran, events are flushed once more. pump then returns if the main
        // queue is empty, and the background queue too unless it is held.
        for (int round = 0; round < 100; ++round) {
            QCoreApplication::processEvents();
            if (!runNext(holdBackground)) {
                QCoreApplication::processEvents();
                if (main.empty() && (holdBackground || background.empty())) return;
            }
        }
    }

    /// Moves time on in small steps, as the event loop would see it pass.
    void advance(double seconds) {
        // Rounds to whole 10 ms steps: 0.49 s is 49 steps and 0.02 s is 2. Each step moves the
        // clock 10 ms and host time by 10,000,000 nanoseconds, then pumps, so each timer fires in
        // the step where it falls due.
        const int steps = int(seconds / 0.01 + 0.5);
        for (int i = 0; i < steps; ++i) {
            clock.advance(std::chrono::milliseconds(10));
            hostTime += 10'000'000;
            pump();
        }
    }

    /// A press and a release as the dictation's wiring hands them on.
    void press() {
        // The state and the delegate get the same host time, so the pill's delay is measured from
        // this press.
        state->startRecording(hostTime);
        delegate->recordingStarted(hostTime);
        pump();
    }
    void release() {
        state->stopRecording(hostTime);
        pump();
    }

    tessaphone::testing::FakeAudioSystem audioSystem;
    std::unique_ptr<VocabularyService> vocabulary;
    std::unique_ptr<SoundEffectsService> sounds;
    Updater updater;
    bool realViews = false;
    /// The delegate has no recording pill.
    bool withoutPill = false;
    // Set by the real-views overlay factory; null otherwise.
    PillOverlay* pill = nullptr;
    std::shared_ptr<platform::desktop::FakeEventSource> source =
        std::make_shared<platform::desktop::FakeEventSource>();
    std::unique_ptr<AppStateObserver> observer;
    std::unique_ptr<AppDelegate> delegate;
    // While true, pump leaves background work queued, which keeps a recording in its starting
    // phase.
    bool holdBackground = false;
    int dictationLaunches = 0;
    int quits = 0;
    std::vector<std::string> overlay;
};

TEST_F(AppDelegateTest, FirstLaunchOpensThePopoverOnceAndLaterLaunchesDoNot) {
    launch();
    EXPECT_EQ(dictationLaunches, 1);
    EXPECT_EQ(AppDelegate::shared(), delegate.get());
    EXPECT_EQ(defaults.boolValue(AppDelegate::hasLaunchedBeforeKey), true);
    EXPECT_EQ(delegate->statusItem()->toolTip(), "Vesk");
    // The first-launch popover opens 0.5 s after launch: 49 steps leave it closed and 51 open it.
    advance(0.49);
    EXPECT_FALSE(delegate->isPopoverShown());
    advance(0.02);
    EXPECT_TRUE(delegate->isPopoverShown());
    EXPECT_EQ(delegate->popover()->size(), QSize(480, 620));
    EXPECT_EQ(qobject_cast<QLabel*>(delegate->popover()->content())->text(), "popover");

    // The next launch keeps the popover closed; opening the application again opens it.
    delegate.reset();
    pump();
    launch();
    advance(1.0);
    EXPECT_FALSE(delegate->isPopoverShown());
    // Reopening the application opens the popover and reports that it handled the reopen.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(delegate->isPopoverShown());
}

TEST_F(AppDelegateTest, PressAndReleaseRecordWithThePillAndTheListeningIcon) {
    launch();
    loadModel();
    recorder.captured = CapturedAudio{audio(1.0, 0.1f), {}, false};
    recognizer.answers = {"hello"};

    // Holding the background keeps the recorder's start pending, so the state stays in its
    // starting phase.
    holdBackground = true;
    press();
    EXPECT_TRUE(state->isStartingRecording());
    hostTime += 20'000'000;  // starting takes 20 ms
    holdBackground = false;
    pump();
    ASSERT_TRUE(state->isRecording());
    EXPECT_TRUE(delegate->isShowingRecordingIcon());
    EXPECT_EQ(delegate->statusItem()->toolTip(), "Vesk is listening");
    EXPECT_TRUE(delegate->hasPendingOverlayShow());
    // Host time is 20 ms past the press, and 30 ms more makes 50 ms, short of 60. Two more steps
    // reach 70 ms, and the pill then shows with the frontmost application's name.
    advance(0.03);
    EXPECT_TRUE(overlay.empty()) << "the pill shows 60 ms after the press";
    advance(0.02);
    EXPECT_EQ(overlay, (std::vector<std::string>{"show Editor"}));

    advance(1.0);
    release();
    EXPECT_FALSE(state->isRecording());
    EXPECT_EQ(overlay, (std::vector<std::string>{"show Editor", "hide"}));
    EXPECT_FALSE(delegate->isShowingRecordingIcon());
    EXPECT_EQ(delegate->statusItem()->toolTip(), "Vesk");
    ASSERT_EQ(state->transcriptHistory().size(), 1u);
    EXPECT_EQ(state->transcriptHistory()[0].text, "hello");
}

TEST_F(AppDelegateTest, TapsSlowStartsAndCancels) {
    launch();
    loadModel();

    // A tap released within 60 ms never shows the pill.
    press();
    ASSERT_TRUE(state->isRecording());
    advance(0.03);
    release();
    advance(0.1);
    // Only the hide caused by the recording flag falling is logged.
    EXPECT_EQ(overlay, (std::vector<std::string>{"hide"}));
    overlay.clear();

    // A start that took longer than 60 ms shows the pill as soon as it returns.
    holdBackground = true;
    press();
    // The start returns 100 ms after the press, already past the 60 ms delay.
    hostTime += 100'000'000;
    holdBackground = false;
    pump();
    ASSERT_TRUE(state->isRecording());
    // A zero advance of the manual clock followed by a pump is all the pill needs to show.
    clock.advance({});
    pump();
    EXPECT_EQ(overlay, (std::vector<std::string>{"show Editor"}));

    // A cancel ends the recording and hides the pill.
    state->cancelRecording();
    pump();
    EXPECT_FALSE(state->isRecording());
    EXPECT_EQ(overlay, (std::vector<std::string>{"show Editor", "hide"}));
    overlay.clear();

    // Released while the recording still starts: the pill never shows.
    holdBackground = true;
    press();
    // Released before the held start has completed.
    release();
    holdBackground = false;
    pump();
    advance(0.1);
    EXPECT_FALSE(state->isRecording());
    EXPECT_FALSE(delegate->hasPendingOverlayShow());
    EXPECT_EQ(overlay, (std::vector<std::string>{}));
}

TEST_F(AppDelegateTest, APressThatCannotRecordIsAnsweredOnThePillForAFewSeconds) {
    launch();

    // No model yet: the pill says so for a few seconds, then goes; nothing records.
    press();
    EXPECT_FALSE(state->isRecording());
    EXPECT_EQ(overlay, (std::vector<std::string>{"notice The speech model is still loading"}));
    EXPECT_TRUE(delegate->isShowingNotice());
    // Just short of noticeSeconds the notice is still the only call; 0.1 s later it is hidden.
    advance(AppDelegate::noticeSeconds - 0.05);
    EXPECT_EQ(overlay.size(), 1u);
    advance(0.1);
    EXPECT_EQ(overlay.back(), "hide");
    EXPECT_FALSE(delegate->isShowingNotice());
    overlay.clear();

    // A second press gets its own answer, and a recording takes the pill over from it: the
    // notice's time does not hide the recording.
    press();
    EXPECT_EQ(overlay, (std::vector<std::string>{"notice The speech model is still loading"}));
    loadModel();
    EXPECT_EQ(state->error(), std::nullopt) << "the model the press waited for is here";
    recorder.captured = CapturedAudio{audio(5.0, 0.1f), {}, false};
    recognizer.answers = {"hello"};
    press();
    advance(0.07);
    EXPECT_EQ(overlay.back(), "show Editor");
    // A full notice time into the recording the pill still shows, so the earlier notice's timer
    // does not hide it.
    advance(AppDelegate::noticeSeconds);
    EXPECT_EQ(overlay.back(), "show Editor") << "still recording";
    release();
    EXPECT_EQ(overlay.back(), "hide");
    overlay.clear();

    // A microphone that cannot be opened answers with its short line; the popover keeps the whole sentence.
    recorder.startThrows = true;
    press();
    EXPECT_EQ(overlay, (std::vector<std::string>{"notice No microphone is available"}));
    EXPECT_EQ(state->error(), "No microphone is available");
}

TEST_F(AppDelegateTest, WithoutAPillThePopoverAnswersThePress) {
    defaults.setBool(AppDelegate::hasLaunchedBeforeKey, true);
    withoutPill = true;
    launch();
    EXPECT_FALSE(delegate->isPopoverShown());
    // With no pill to show the recording, starting one opens the popover instead.
    state->startRecording(hostTime);
    pump();
    EXPECT_TRUE(delegate->isPopoverShown());
}

TEST_F(AppDelegateTest, TheStatusItemTogglesThePopoverWithTheReopenGuard) {
    defaults.setBool(AppDelegate::hasLaunchedBeforeKey, true);
    launch();
    QWidget* content = delegate->popover()->content();
    delegate->statusButtonClicked();
    EXPECT_TRUE(delegate->isPopoverShown());
    delegate->statusButtonClicked();
    EXPECT_FALSE(delegate->isPopoverShown()) << "a click while open closes it";

    // A click that took the focus from the popover closed it; its toggle does not reopen it.
    advance(0.5);
    delegate->statusButtonClicked();
    ASSERT_TRUE(delegate->isPopoverShown());
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    // Hidden directly, as a loss of focus would hide it.
    delegate->popover()->hide();
    EXPECT_FALSE(state->isCapturingHotkey()) << "closing the popover cancels a capture";
    // A click 0.2 s after the popover closed is taken as the click that closed it and is ignored;
    // one 0.31 s after reopens it.
    advance(0.2);
    delegate->statusButtonClicked();
    EXPECT_FALSE(delegate->isPopoverShown());
    advance(0.11);
    delegate->statusButtonClicked();
    EXPECT_TRUE(delegate->isPopoverShown());
    EXPECT_EQ(delegate->popover()->content(), content) << "the view and its state are kept";
}

TEST_F(AppDelegateTest, TheSettingsWindowIsOneWindowUntilClosed) {
    defaults.setBool(AppDelegate::hasLaunchedBeforeKey, true);
    launch();
    delegate->statusButtonClicked();
    delegate->showSettingsWindow();
    pump();
    EXPECT_FALSE(delegate->isPopoverShown()) << "opening the settings closes the popover";
    QPointer<SettingsWindow> first = delegate->settingsWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Vesk Settings");
    EXPECT_EQ(first->size(), QSize(620, 640));
    EXPECT_EQ(qobject_cast<QLabel*>(first->content())->text(), "settings");

    first->move(first->pos() + QPoint(30, 30));
    const QPoint moved = first->pos();
    delegate->showSettingsWindow();
    EXPECT_EQ(delegate->settingsWindow(), first.data());
    EXPECT_EQ(first->pos(), moved) << "an open window keeps its place";

    // Closing another window changes nothing; closing this one cancels a capture and forgets it.
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    // Showing and closing an unrelated window must leave the capture running; only the settings
    // window's own close cancels it.
    QWidget other;
    other.show();
    other.close();
    EXPECT_TRUE(state->isCapturingHotkey());
    first->close();
    pump();
    EXPECT_FALSE(state->isCapturingHotkey());
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    // The QPointer is null, so the window was deleted on close; the next showSettingsWindow builds
    // a new one.
    EXPECT_FALSE(first) << "the closed window is gone";
    delegate->showSettingsWindow();
    EXPECT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
}

TEST_F(AppDelegateTest, TheTrayItemsRightClickMenuOffersTheSettingsAndQuitting) {
    defaults.setBool(AppDelegate::hasLaunchedBeforeKey, true);
    launch();
    QMenu* menu = delegate->statusMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(delegate->statusItem()->contextMenu(), menu);
    QStringList titles;
    // A separator is listed as "-" so the whole menu layout is compared in order.
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Settings", "-", "Quit Vesk"}));

    menu->actions().front()->trigger();
    pump();
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    EXPECT_EQ(quits, 0);
    // Quit only calls the injected hook, which this fixture counts.
    menu->actions().back()->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(AppDelegateTest, ScreenshotsOfThePopoverTheSettingsAndThePillOpenedThroughTheDelegate) {
    defaults.setBool(AppDelegate::hasLaunchedBeforeKey, true);
    realViews = true;
    launch();
    loadModel();
    // Two history entries, one without a bundle identifier, give the real popover something to
    // render.
    state->addToHistory("Meet at the station at nine and bring the tickets", "Editor", "org.example.Editor");
    state->addToHistory("Please use PostgreSQL for the user data", "Terminal", std::nullopt);
    pump();

    // The tray click opens the popover with the application's view.
    delegate->statusButtonClicked();
    pump();
    ASSERT_TRUE(delegate->isPopoverShown());
    ASSERT_NE(qobject_cast<MainPopoverView*>(delegate->popover()->content()), nullptr);
    const QImage popover = testing::saveScreenshot(*delegate->popover(), "app-popover");
    EXPECT_EQ(popover.size(), QSize(480, 620));
    // More than eight distinct colours shows that the view actually painted.
    EXPECT_GT(testing::distinctColours(popover), 8) << "more than a blank window";

    // Its settings button opens the settings window and closes the popover.
    auto* view = qobject_cast<MainPopoverView*>(delegate->popover()->content());
    view->settingsButton()->click();
    pump();
    EXPECT_FALSE(delegate->isPopoverShown());
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    ASSERT_NE(qobject_cast<SettingsView*>(delegate->settingsWindow()->content()), nullptr);
    const QImage settings = testing::saveScreenshot(*delegate->settingsWindow(), "app-settings");
    EXPECT_EQ(settings.size(), QSize(620, 640));
    EXPECT_GT(testing::distinctColours(settings), 8);
    delegate->settingsWindow()->close();
    pump();

    // A dictation shows the pill 60 ms after the press.
    recorder.captured = CapturedAudio{audio(1.0, 0.1f), {}, false};
    recognizer.answers = {"hello"};
    press();
    advance(0.07);
    ASSERT_NE(pill, nullptr);
    ASSERT_TRUE(pill->controller().isShowing());
    ASSERT_NE(pill->controller().panel(), nullptr);
    const QImage image = testing::saveScreenshot(*pill->controller().panel(), "app-pill");
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(testing::distinctColours(image), 4);
    release();
    EXPECT_FALSE(pill->controller().isShowing());

    // A press the pill answers: its line, on the dark capsule.
    recorder.startThrows = true;
    press();
    ASSERT_TRUE(pill->controller().isShowing());
    EXPECT_EQ(pill->controller().hosting().noticeText(), "No microphone is available");
    const QImage notice = testing::saveScreenshot(*pill->controller().panel(), "app-pill-notice");
    // The notice capsule is wider than half the recording pill.
    EXPECT_GT(notice.width(), image.width() / 2);
    advance(AppDelegate::noticeSeconds + 0.2);
    EXPECT_FALSE(pill->controller().isShowing());
}

TEST(PopoverWindowTest, OpensUnderTheTrayItemAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(480, 620);
    struct Case {
        const char* name;
        QRect anchor;
        QPoint topLeft;
    };
    const Case cases[] = {
        {"centred under an item in a top bar", QRect(1000, 0, 24, 24), QPoint(772, 24)},
        {"kept inside at the right edge", QRect(1900, 0, 20, 24), QPoint(1440, 24)},
        {"kept inside at the left edge", QRect(0, 0, 20, 24), QPoint(0, 24)},
        {"above an item in a bottom panel", QRect(1800, 1050, 30, 30), QPoint(1440, 430)},
        {"at the pointer in the middle", QRect(900, 300, 1, 1), QPoint(660, 301)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A 480×620 frame on a 1920×1080 screen is centred under the anchor: 1000 + 12 − 240 =
        // 772, at the anchor's bottom, 24. Near the right edge it is clamped to 1920 − 480 = 1440,
        // and near the left to 0. For a bottom-panel anchor it sits above it, at 1050 − 620 = 430.
        // For a 1-pixel pointer anchor it goes to 900 − 240 = 660, just below at 301.
        EXPECT_EQ(PopoverWindow::frameFor(c.anchor, screen, size), QRect(c.topLeft, size));
    }
}

}  // namespace
}  // namespace vesk
