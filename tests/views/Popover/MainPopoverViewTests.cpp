/*
 * Tests the main popover in two layers. The first layer is the pure hero logic, which turns a set
 * of inputs into a state, title, detail, colour, icon, progress and action, plus the recording
 * clock text. The second layer is the whole view built on the application state from ListsFixture.
 * The fixture builds the popover with Dependencies whose callbacks read or count the test's own
 * fields, so a test flips a field such as microphone, input or model and then calls
 * checkPermissions or signals a state change to make the view read it again. The view tests drive
 * the popover with mouse clicks and event processing, and save a screenshot of each state, checked
 * for size and colour count.
 */
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "app/Services/SoundEffectsService.hpp"
#include "app/Views/Brand/Components.hpp"
#include "app/Views/Popover/Lists/MicrophoneSettings.hpp"
#include "app/Views/Popover/Lists/ShortcutsList.hpp"
#include "app/Views/Popover/MainPopoverView.hpp"
#include "app/Views/Popover/PopoverTabLabel.hpp"
#include "app/Views/Updater.hpp"
#include "platform/desktop/EventFlags.hpp"
#include "platform/desktop/KeyCodeTable.hpp"
#include "tests/views/Lists/ListsFixture.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using State = HeroContent::State;
using Kind = HeroContent::Action::Kind;
namespace flags = platform::desktop::eventFlags;

// A modifier-only shortcut: key code 0, the option flag with its right-side flag and true as the
// last argument. The ready case expects it to read "right Alt" in the title.
Shortcut rightOption() {
    return Shortcut::make(0, flags::option, flags::rightOption, true);
}
// Expected to read "left Super" in the three-shortcut title.
Shortcut leftCommand() {
    return Shortcut::make(0, flags::command, flags::leftCommand, true);
}
// A key with modifiers: space with control and option, no side flag and false as the last
// argument. It reads "Ctrl+Alt+Space".
Shortcut controlOptionSpace() {
    return Shortcut::make(platform::desktop::keyCodes::space, flags::control | flags::option, 0, false);
}

// Each case starts from the same ready inputs and changes only what it names, so the expected
// state shows which condition wins when several hold. A missing permission beats a download or a
// recording, a load error beats a loaded model, and transcribing hides a leftover error.
TEST(PopoverHeroTest, TheFirstStateThatHoldsIsShown) {
    // The baseline every case copies: model loaded, nothing missing, nothing recording and one
    // shortcut, so only the shortcut decides the title.
    HeroInputs ready;
    ready.model.isModelLoaded = true;
    ready.shortcuts = {rightOption()};

    // One table row. `what` labels failure messages, and `action` is nullopt where the hero shows
    // no button.
    struct Case {
        const char* what;
        std::function<void(HeroInputs&)> change;
        State state;
        std::string title;
        std::string detail;
        std::optional<Kind> action;
    };
    const std::string readyDetail = "Let go and the text is pasted where you're typing.";
    const Case cases[] = {
        {"ready", [](HeroInputs&) {}, State::ready, "Hold right Alt to talk", readyDetail,
         Kind::changeShortcut},
        {"no microphone while downloading",
         [](HeroInputs& in) {
             // A missing microphone wins over a running 40% download.
             in.hasMicPermission = false;
             in.model = {std::nullopt, false, true, 0.4};
         },
         State::permissions, "Vesk needs two permissions", "", std::nullopt},
        {"no input access while recording",
         [](HeroInputs& in) {
             // Missing input access alone is enough for the permissions panel, even while
             // recording.
             in.hasAccessibilityPermission = false;
             in.isRecording = true;
         },
         State::permissions, "Vesk needs two permissions", "", std::nullopt},
        {"a load error even with the model loaded",
         [](HeroInputs& in) { in.model.initializationError = "Couldn't load the speech model."; },
         State::modelFailed, "The speech model didn't load", "Couldn't load the speech model.",
         Kind::downloadAgain},
        {"downloading, the model server has not answered yet",
         [](HeroInputs& in) {
             // Zero progress with the sixth value set is the wait for the server. The detail has
             // no percentage, and further down the progress is nullopt.
             in.model = {std::nullopt, false, true, 0, 0, true};
         },
         State::model, "Downloading the speech model", "Waiting for the model server to answer.",
         std::nullopt},
        {"downloading 5%",
         [](HeroInputs& in) {
             // With no size given, the detail falls back to "about 600 MB".
             in.model = {std::nullopt, false, true, 0.05};
         },
         State::model, "Downloading the speech model",
         "5% of about 600 MB. After that everything runs on this computer.", std::nullopt},
        {"downloading 29% (0.29 × 100 is a hair under 29 in binary)",
         [](HeroInputs& in) {
             // 0.29 × 100 evaluates to just under 29 in double arithmetic, so plain truncation
             // would read 28. The expected 29 shows the percentage is computed so that this does
             // not happen.
             in.model = {std::nullopt, false, true, 0.29};
         },
         State::model, "Downloading the speech model",
         "29% of about 600 MB. After that everything runs on this computer.", std::nullopt},
        {"downloaded, not yet loaded",
         [](HeroInputs& in) {
             // Full progress without a loaded model still counts as downloading and reads 100%.
             in.model = {std::nullopt, false, true, 1.0};
         },
         State::model, "Downloading the speech model",
         "100% of about 600 MB. After that everything runs on this computer.", std::nullopt},
        {"downloading, the listing gave the size",
         [](HeroInputs& in) {
             // A known byte size replaces the estimate. 612,345,678 bytes reads "612 MB", which
             // matches decimal megabytes with the fraction dropped; binary megabytes would give
             // 584.
             in.model = {std::nullopt, false, true, 0.41, 612'345'678};
         },
         State::model, "Downloading the speech model",
         "41% of 612 MB. After that everything runs on this computer.", std::nullopt},
        {"downloading a small model",
         [](HeroInputs& in) {
             // 48,400 bytes reads "48 KB": below a megabyte the unit becomes decimal kilobytes,
             // 48.4 truncated to 48.
             in.model = {std::nullopt, false, true, 0.5, 48'400};
         },
         State::model, "Downloading the speech model",
         "50% of 48 KB. After that everything runs on this computer.", std::nullopt},
        {"loading", [](HeroInputs& in) { in.model = {}; }, State::model, "Loading the speech model",
         "This takes a second.", std::nullopt},
        {"starting a recording",
         [](HeroInputs& in) {
             // A recording that is only starting already counts as listening, and the named target
             // application appears in the detail.
             in.isStartingRecording = true;
             in.targetApp = FrontmostApplication{"Text Editor", std::nullopt};
         },
         State::listening, "Listening", "Into Text Editor. Let go of the shortcut to paste.",
         Kind::stopAndPaste},
        {"recording into an application without a name",
         [](HeroInputs& in) {
             // An empty application name drops the "Into …" sentence instead of printing a blank
             // name.
             in.isRecording = true;
             in.targetApp = FrontmostApplication{"", std::nullopt};
         },
         State::listening, "Listening", "Let go of the shortcut to paste.", Kind::stopAndPaste},
        {"transcribing",
         [](HeroInputs& in) {
             // While transcribing, a leftover error is not shown; the detail keeps the
             // transcribing sentence.
             in.isProcessing = true;
             in.error = "An old error";
         },
         State::transcribing, "Transcribing", "The text is pasted as soon as it's ready.", std::nullopt},
        {"an error in the ready state", [](HeroInputs& in) { in.error = "No words recognized."; },
         State::ready, "Hold right Alt to talk", "No words recognized.", Kind::changeShortcut},
        {"three shortcuts",
         [](HeroInputs& in) {
             // Three shortcuts join as "A, B or C" in the order given.
             in.shortcuts = {rightOption(), leftCommand(), controlOptionSpace()};
         },
         State::ready, "Hold right Alt, left Super or Ctrl+Alt+Space to talk", readyDetail,
         Kind::changeShortcut},
        {"two shortcuts",
         [](HeroInputs& in) {
             // Two shortcuts join with "or" and no comma.
             in.shortcuts = {rightOption(), controlOptionSpace()};
         },
         State::ready, "Hold right Alt or Ctrl+Alt+Space to talk", readyDetail, Kind::changeShortcut},
        {"no shortcut", [](HeroInputs& in) { in.shortcuts.clear(); }, State::ready,
         "Hold your shortcut to talk", readyDetail, Kind::changeShortcut},
    };
    // Each case works on a fresh copy of ready, so no change carries into the next case.
    for (const auto& c : cases) {
        HeroInputs inputs = ready;
        c.change(inputs);
        const HeroContent content = PopoverHero::heroContent(inputs);
        EXPECT_EQ(content.state, c.state) << c.what;
        EXPECT_EQ(content.title.toStdString(), c.title) << c.what;
        EXPECT_EQ(content.detail.toStdString(), c.detail) << c.what;
        // Maps the optional action to its kind, so a hero without a button compares equal to
        // nullopt.
        EXPECT_EQ(content.action ? std::optional<Kind>(content.action->kind) : std::nullopt, c.action)
            << c.what;
    }

    // Colours and icons of the detail.
    HeroInputs failing = ready;
    // An error in the ready state turns the detail into a warning in pumpkin; without one the
    // detail is ink2 with no icon.
    failing.error = "No words recognized.";
    EXPECT_EQ(PopoverHero::heroContent(failing).detailColor, Brand::pumpkin());
    EXPECT_EQ(PopoverHero::heroContent(failing).detailIcon, Icon::warning);
    EXPECT_EQ(PopoverHero::heroContent(ready).detailColor, Brand::ink2());
    EXPECT_EQ(PopoverHero::heroContent(ready).detailIcon, std::nullopt);
    HeroInputs downloading = ready;
    downloading.model = {std::nullopt, false, true, 0.45};
    // Progress is the download fraction only while downloading with the server answered. Waiting
    // for the server or not downloading both give nullopt.
    EXPECT_EQ(PopoverHero::heroContent(downloading).progress, 0.45);
    downloading.model.isAwaitingServer = true;
    EXPECT_EQ(PopoverHero::heroContent(downloading).progress, std::nullopt) << "nothing has arrived";
    downloading.model.isAwaitingServer = false;
    downloading.model.isDownloading = false;
    EXPECT_EQ(PopoverHero::heroContent(downloading).progress, std::nullopt);
}

// Traced: 59.99 truncates to 59 seconds, 75.9 to 75, which is 01:15, and 3725 is 62 minutes and 5
// seconds with no hour field. A negative time clamps to 00:00.
TEST(PopoverHeroTest, TheClockCountsWholeSecondsWithoutCappingMinutes) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"}, {5, "00:05"}, {59.99, "00:59"}, {75.9, "01:15"}, {3725, "62:05"}, {-3, "00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(PopoverHero::clock(seconds).toStdString(), text) << seconds;
}

/// The popover on a real application state (see ListsFixture), with the
/// desktop's permissions, the model status where the test sets it, and the
/// header's outside actions noted.
constexpr const char* kNoSoundServer =
    "Microphone access is off: the sound server can't be reached. Start the sound server (PulseAudio or "
    "PipeWire), then try again.";

// Builds the popover on the fixture's application state with every outside action replaced by a
// counter or a list, so tests check what the view asked for without opening anything. The
// permission, model and time callbacks read the fields below on each call.
class MainPopoverViewTest : public testing::ListsFixture {
protected:
    // The sound service gets a folder under the fixture's directory, no saved value and a save
    // callback that does nothing, so muting changes only the service's own flag.
    MainPopoverViewTest() : sounds(audioSystem, dir / "Sounds", std::nullopt, [](bool) {}) {}
    // Destroys the popover at the start of teardown, before any other member and before the
    // fixture's state it was built on.
    ~MainPopoverViewTest() override { popover.reset(); }

    // Creates the state only if the test has not already done so. Tests that set permissions or
    // failed recordings call makeState themselves first. Then it wires the dependencies, shows the
    // popover and processes events so the first layout and checks have run.
    MainPopoverView& makePopover() {
        if (!state) makeState();
        MainPopoverView::Dependencies deps;
        deps.soundEffects = &sounds;
        deps.showSettingsWindow = [this] { ++settingsShown; };
        deps.quit = [this] { ++quits; };
        deps.openFolder = [this](const std::filesystem::path& folder) { openedFolders.push_back(folder); };
        deps.downloadModelAgain = [this] { ++downloads; };
        // Read on every check, so flipping microphone and then calling checkPermissions changes
        // what the view sees.
        deps.microphoneAuthorized = [this] { return microphone; };
        // The reason text the microphone row is expected to show while access is off.
        deps.microphoneProblem = [] { return std::string(kNoSoundServer); };
        // Counts each request and returns hasSoundSettings. False makes the view fall back to the
        // check sentence.
        deps.openMicrophoneSettings = [this] {
            ++soundSettingsOpened;
            return hasSoundSettings;
        };
        deps.accessibilityStatus = [this] { return input; };
        // A status set by the test wins. Otherwise the status mirrors the transcription service,
        // so loadModel() moves the hero from loading to ready.
        deps.modelStatus = [this] {
            if (model) return *model;
            ModelStatus status;
            status.initializationError = service->initializationError();
            status.isModelLoaded = service->isModelLoaded();
            status.isDownloading = service->isDownloading();
            status.downloadProgress = service->downloadProgress();
            status.isAwaitingServer = service->isAwaitingServer();
            return status;
        };
        // The view's clock reads wallNow, so tests move time by adding to it, then call tickClock
        // or show the popover again.
        deps.now = [this] { return wallNow; };
        popover = std::make_unique<MainPopoverView>(*observer, &updater, nullptr, deps);
        popover->show();
        processEvents();
        return *popover;
    }

    const HeroContent& hero() { return popover->hero()->content(); }

    // Processes events first so the shot shows the latest content. It expects 480×620 logical
    // pixels scaled by the image's pixel ratio, and more than 16 colours as a sign that something
    // was drawn.
    void checkPopoverScreenshot(const QString& name) {
        processEvents();
        const QImage image = testing::saveScreenshot(*popover, name);
        EXPECT_EQ(image.size(), QSize(480, 620) * image.devicePixelRatio()) << name.toStdString();
        EXPECT_GT(testing::distinctColours(image), 16) << name.toStdString() << " looks empty";
    }

    SoundEffectsService sounds;
    Updater updater;
    std::unique_ptr<MainPopoverView> popover;
    bool microphone = true;
    bool hasSoundSettings = true;
    // Input access starts granted with an empty reason; the reason string is what the input row
    // shows when access is missing.
    platform::desktop::AccessibilityStatus input{true, ""};
    // Left unset, the model status follows the service.
    std::optional<ModelStatus> model;
    Clock::time_point wallNow = Clock::now();
    int settingsShown = 0, quits = 0, downloads = 0, soundSettingsOpened = 0;
    std::vector<std::filesystem::path> openedFolders;
};

// Walks one dictation: loading, ready, listening with the clock, transcribing a capture with no
// words, then ready with its error, plus the two roles of the action button.
TEST_F(MainPopoverViewTest, TheHeroFollowsTheModelAndADictation) {
    makePopover();
    EXPECT_EQ(hero().state, State::model);
    EXPECT_EQ(hero().title, "Loading the speech model");
    checkPopoverScreenshot("popover-loading");

    loadModel();
    EXPECT_EQ(hero().state, State::ready);
    EXPECT_EQ(hero().title, "Hold right Alt to talk");
    EXPECT_TRUE(popover->hero()->actionButton()->isVisible());
    checkPopoverScreenshot("popover-ready");

    // Listening: while the recording starts the clock stands at 00:00 and the dot is hidden.
    historyNow = wallNow;
    // Before settle() the recording is only starting. The hero already listens with the clock at
    // 00:00, but the dot waits until the recording is under way.
    state->startRecording(testing::kPressedAt);
    processEvents();
    EXPECT_EQ(hero().state, State::listening);
    EXPECT_EQ(popover->hero()->clockText(), "00:00");
    EXPECT_FALSE(popover->hero()->isDotShown());
    settle();
    ASSERT_TRUE(state->isRecording());
    EXPECT_TRUE(popover->hero()->isDotShown());
    // 75.9 s in reads 01:15 because the fraction is dropped, not rounded.
    wallNow += 75900ms;
    popover->hero()->tickClock();
    EXPECT_EQ(popover->hero()->clockText(), "01:15");
    // Moves on to 3725 s in total, 62:05; minutes past 59 do not roll into hours.
    wallNow += 3725s - 75900ms;
    popover->hero()->tickClock();
    EXPECT_EQ(popover->hero()->clockText(), "62:05");
    // Closed and opened again, the clock reads the time anew.
    popover->hide();
    // Set back to 83 s after the start while hidden. Showing again reads the clock at once without
    // a tick: 83 s is 01:23.
    wallNow -= 3725s - 83s;
    popover->show();
    EXPECT_EQ(popover->hero()->clockText(), "01:23");
    checkPopoverScreenshot("popover-listening");

    // "Stop and paste" ends it as a release would; nothing is heard, so the
    // ready state says so.
    recorder.captured = CapturedAudio{testing::audio(1.5, 0.1f), {}, false};
    recognizer.answers = {""};
    // In the listening state the action button stops and pastes. Processing events once shows
    // transcribing, and settle() then finishes the work.
    QTest::mouseClick(popover->hero()->actionButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(hero().state, State::transcribing);
    checkPopoverScreenshot("popover-transcribing");
    settle();
    EXPECT_EQ(hero().state, State::ready);
    // The ready detail shows the state's error text verbatim, with the warning icon.
    ASSERT_TRUE(state->error().has_value());
    EXPECT_EQ(hero().detail.toStdString(), *state->error());
    EXPECT_EQ(hero().detailIcon, Icon::warning);
    checkPopoverScreenshot("popover-ready-error");

    // "Change shortcut" only switches to the shortcuts.
    QTest::mouseClick(popover->hero()->actionButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(popover->currentTab(), MainPopoverView::Tab::shortcuts);
    EXPECT_NE(dynamic_cast<ShortcutsList*>(popover->currentContent()), nullptr);
    EXPECT_FALSE(state->isCapturingHotkey());
}

// A model status set by the test: a 45% download with no button, the wait for the server, then a
// failure whose button asks for a new download.
TEST_F(MainPopoverViewTest, ModelDownloadAndFailure) {
    model = ModelStatus{std::nullopt, false, true, 0.45};
    makePopover();
    EXPECT_EQ(hero().state, State::model);
    EXPECT_EQ(hero().detail.left(3), "45%");
    EXPECT_FALSE(popover->hero()->actionButton()->isVisible());
    checkPopoverScreenshot("popover-downloading");

    // Before the model server's first answer there is nothing to count.
    model = ModelStatus{std::nullopt, false, true, 0, 0, true};
    // Changing the field alone is not seen. Announcing a state change makes the view read the
    // model status again.
    observer->state().willChange();
    processEvents();
    EXPECT_EQ(hero().state, State::model);
    EXPECT_EQ(hero().detail.toStdString(), "Waiting for the model server to answer.");
    EXPECT_EQ(hero().progress, std::nullopt);
    checkPopoverScreenshot("popover-awaiting-server");

    model = ModelStatus{"There is no network connection. Retry the download.", false, false, 0};
    observer->state().willChange();
    processEvents();
    EXPECT_EQ(hero().state, State::modelFailed);
    checkPopoverScreenshot("popover-model-failed");
    // The failed state's button calls downloadModelAgain exactly once.
    QTest::mouseClick(popover->hero()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(downloads, 1);
}

TEST_F(MainPopoverViewTest, PermissionsAreCheckedOnAppearanceAndPolledUntilGranted) {
    // Both permissions are missing from the start. The state is made and the model loaded before
    // the popover, so only the permissions keep the hero from ready.
    microphone = false;
    input = {false, "Add yourself to the input group."};
    makeState();
    loadModel();
    makePopover();
    EXPECT_EQ(hero().state, State::permissions);
    EXPECT_TRUE(popover->isPollingPermissions());
    // allowButton(true) is the microphone row's button and false the input row's, as the clicks
    // below use them; null means that row shows access as granted.
    ASSERT_NE(popover->hero()->allowButton(true), nullptr);
    ASSERT_NE(popover->hero()->allowButton(false), nullptr);
    auto heroShows = [&](const QString& text) {
        for (QLabel* label : popover->hero()->findChildren<QLabel*>())
            if (label->text() == text) return true;
        return false;
    };
    EXPECT_TRUE(heroShows(kNoSoundServer)) << "the microphone row names what keeps it closed";

    // Input access granted: its row says "Allowed", the other still "Allow".
    input = {true, ""};
    // The test calls checkPermissions directly instead of waiting for the poll to run it.
    popover->checkPermissions();
    processEvents();
    EXPECT_EQ(hero().state, State::permissions);
    EXPECT_EQ(popover->hero()->allowButton(false), nullptr);
    ASSERT_NE(popover->hero()->allowButton(true), nullptr);
    EXPECT_TRUE(popover->isPollingPermissions());
    checkPopoverScreenshot("popover-permissions");

    // "Allow" of the microphone opens the sound settings; without any, the
    // row says what to check.
    hasSoundSettings = false;
    // With no sound settings to open, the click still counts and the row switches to
    // MicrophoneSettings::checkSentence.
    QTest::mouseClick(popover->hero()->allowButton(true), Qt::LeftButton);
    EXPECT_EQ(soundSettingsOpened, 1);
    EXPECT_TRUE(heroShows(MicrophoneSettings::checkSentence));
    // A later poll while the microphone is still denied keeps that hint.
    popover->checkPermissions();
    EXPECT_TRUE(heroShows(MicrophoneSettings::checkSentence)) << "the poll keeps the hint";

    // The microphone opens: the next check leaves the panel and stops the poll.
    microphone = true;
    // Once both are granted, the next check leaves the permissions state and stops polling.
    popover->checkPermissions();
    processEvents();
    EXPECT_EQ(hero().state, State::ready);
    EXPECT_FALSE(popover->isPollingPermissions());

    // Both granted: appearing again checks nothing.
    microphone = false;
    // The microphone is denied again, yet because both were granted, reopening does not check, and
    // the hero stays ready.
    popover->hide();
    popover->show();
    processEvents();
    EXPECT_EQ(hero().state, State::ready);
    EXPECT_FALSE(popover->isPollingPermissions());
}

// The input row's Allow button shows the reason from accessibilityStatus and keeps polling. Once
// access is granted, clicking it again leads to ready.
TEST_F(MainPopoverViewTest, AccessibilityRequestSaysWhatIsMissingAndPolls) {
    input = {false, "Add yourself to the input group."};
    makeState();
    loadModel();
    makePopover();
    popover->hide();  // the poll stops with the popover
    EXPECT_FALSE(popover->isPollingPermissions());
    // Showing the popover again restarts the poll, since input access is still missing.
    popover->show();
    EXPECT_TRUE(popover->isPollingPermissions());
    QTest::mouseClick(popover->hero()->allowButton(false), Qt::LeftButton);
    bool saysWhatIsMissing = false;
    for (QLabel* label : popover->hero()->findChildren<QLabel*>())
        saysWhatIsMissing |= label->text() == "Add yourself to the input group.";
    EXPECT_TRUE(saysWhatIsMissing);
    EXPECT_TRUE(popover->isPollingPermissions());

    input = {true, ""};
    // With access now granted, the click checks again and the hero leaves the panel.
    QTest::mouseClick(popover->hero()->allowButton(false), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(hero().state, State::ready);
}

TEST_F(MainPopoverViewTest, TabsFollowTheFailedRecordingsTheShortcutsAndTheHistory) {
    // One failed recording is written to the store before makeState reads it, so the popover opens
    // with a Failed tab.
    const FailedRecording failed = failedRecording("1", 4, "Editor", "No words were recognized");
    writeFailed({failed});
    makeState();
    ASSERT_EQ(store->failed().size(), 1u);
    loadModel();
    makePopover();
    using Tab = MainPopoverView::Tab;

    // One failure: the Failed tab between the others, with its count.
    PopoverTabLabel* failedTab = popover->tabLabel(Tab::failed);
    EXPECT_TRUE(failedTab->isVisible());
    EXPECT_EQ(failedTab->count(), 1);
    EXPECT_EQ(popover->tabLabel(Tab::shortcuts)->count(), std::nullopt) << "one shortcut: no count";
    // Left to right the tabs are History, Failed, Shortcuts.
    EXPECT_LT(popover->tabLabel(Tab::history)->x(), failedTab->x());
    EXPECT_LT(failedTab->x(), popover->tabLabel(Tab::shortcuts)->x());
    // With no history yet, the search field is not even created.
    EXPECT_EQ(popover->searchField(), nullptr) << "no history: no search";

    QTest::mouseClick(failedTab, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(popover->currentTab(), Tab::failed);
    EXPECT_TRUE(failedTab->isSelected());
    // The selected Failed tab is drawn in pumpkin.
    EXPECT_EQ(failedTab->color(), Brand::pumpkin());
    EXPECT_EQ(popover->searchField(), nullptr);
    checkPopoverScreenshot("popover-failed-tab");

    // The last one removed: back to the history at once, and for good.
    store->remove(failed);
    // Removing the last failure hides the tab and also sets the view state's tab to history, so
    // reopening cannot return to an empty Failed tab.
    processEvents();
    EXPECT_EQ(popover->currentTab(), Tab::history);
    EXPECT_EQ(popover->viewState().state().tab, Tab::history);
    EXPECT_FALSE(failedTab->isVisible());

    // A history brings the search, on the History tab only.
    addHistory("some words from yesterday", "Terminal", 26);
    addHistory("the first words", "Editor");
    processEvents();
    ASSERT_NE(popover->searchField(), nullptr);
    checkPopoverScreenshot("popover-history");
    QTest::mouseClick(popover->tabLabel(Tab::shortcuts), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(popover->searchField(), nullptr);
    // Unselected tabs are drawn in ink3 and the selected one in ink.
    EXPECT_EQ(popover->tabLabel(Tab::history)->color(), Brand::ink3());
    EXPECT_EQ(popover->tabLabel(Tab::shortcuts)->color(), Brand::ink());

    // Closing and opening keeps the tab and the search.
    popover->viewState().update([](PopoverViewState& view) { view.searchText = "first"; });
    popover->hide();
    popover->show();
    processEvents();
    // The tab and the search live in viewState, which keeps them across hiding and showing.
    EXPECT_EQ(popover->currentTab(), Tab::shortcuts);
    EXPECT_EQ(popover->viewState().state().searchText, "first");
}

TEST_F(MainPopoverViewTest, HeaderActions) {
    makeState();
    loadModel();
    makePopover();

    IconAction* sound = popover->soundToggle();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->actionIcon(), Icon::soundOn);
    EXPECT_EQ(sound->help(), "Mute sounds");
    // One click mutes the service and switches the icon and tooltip to their off pair.
    QTest::mouseClick(sound, Qt::LeftButton);
    EXPECT_FALSE(sounds.isEnabled());
    EXPECT_EQ(sound->actionIcon(), Icon::soundOff);
    EXPECT_EQ(sound->help(), "Turn sounds on");

    QTest::mouseClick(popover->folderButton(), Qt::LeftButton);
    // The folder button asks to open the recordings folder exactly once.
    EXPECT_EQ(openedFolders, std::vector<std::filesystem::path>{recordingsFolder()});
    QTest::mouseClick(popover->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsShown, 1);

    // Without an update channel there is no "Check for Updates…" that would do nothing.
    const QList<QAction*> items = popover->moreMenu()->actions();
    // Quit is the only item, so triggering index 0 must count one quit.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Quit Vesk");
    items[0]->trigger();
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace vesk
