/*
 * Tests the settings view over a real application state, vocabulary, sound service and
 * transcription service. The service's recognizer is gated by the test from another thread. The
 * fixture builds these in dependency order, and it collects work meant for the background in a
 * vector and work meant for the main thread in PostedQueue, so a test decides when each piece
 * runs. Helpers find controls by visible text, tooltip, placeholder, object name or accessible
 * name, and settle() processes events so the observer's signals turn into rebuilt rows. The tests
 * cover shortcut capture and Escape, the microphone picker, toggles, contrast in a dark palette,
 * the dictionary, model status texts and downloads, the failed-recordings count and screenshots.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/App/StatusIcon.hpp"
#include "app/Models/AppState.hpp"
#include "app/Services/SoundEffectsService.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Services/VocabularyService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Settings/SettingsView.hpp"
#include "app/Views/Updater.hpp"
#include "platform/net/URLError.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/views/Support/Screenshots.hpp"
#include "toolkit/Shared/Download/DownloadPhase.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using platform::audio::AudioInputDeviceInfo;
using platform::desktop::UserDefaults;

/// A recognizer whose load reports `progress` in `phase`, then waits until the
/// test lets it end, with success or with an error.
struct GatedRecognizer : SpeechRecognizer {
    std::mutex mutex;
    std::condition_variable released;
    // True lets loads finish. close() sets it false, so the next load blocks after its progress
    // report until release().
    bool open = true;
    /// The next loads that fail, with `error`.
    int failingLoads = 0;
    // Thrown by each load while failingLoads is above zero. The default is the no-connection
    // error, which the download test expects to read as a network problem.
    std::exception_ptr error = std::make_exception_ptr(
        platform::net::URLError(platform::net::URLError::Code::notConnectedToInternet));
    double progress = 0.427;
    tessaphone::DownloadPhase phase = tessaphone::DownloadPhase::downloading(1, 4);

    // Reports one progress value first, so the view has something to show while the load waits. It
    // then blocks while closed, and throws `error` if failures remain, counting one down each
    // time.
    void loadModels(const tessaphone::ProgressHandler& report) override {
        report({progress, phase});
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups, and a release() that comes before the wait
        // begins.
        released.wait(lock, [this] { return open; });
        if (failingLoads > 0) {
            --failingLoads;
            std::rethrow_exception(error);
        }
    }
    std::string transcribe(std::span<const float>) override { return ""; }
    void cleanup() override {}
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    // Sets open under the lock, then notifies, so a waiting load wakes to find open true.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

/// The main queue of the transcription service, which its loading thread posts to.
struct PostedQueue {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> blocks;

    // Called from the service's loading thread. The block is stored, not run, until the test
    // drains the queue on its own thread.
    void post(std::function<void()> block) {
        {
            std::lock_guard lock(mutex);
            blocks.push_back(std::move(block));
        }
        posted.notify_all();
    }
    /// False when nothing came for long: what was awaited will not come.
    bool waitForPost() {
        // Waits up to 30 seconds for any block, returning at once if one is already waiting.
        std::unique_lock lock(mutex);
        return posted.wait_for(lock, std::chrono::seconds(30), [this] { return !blocks.empty(); });
    }
    // Takes one block at a time and runs it with the lock released. A block that posts again
    // therefore does not deadlock, and its new block runs in the same drain.
    void drain() {
        for (;;) {
            std::function<void()> block;
            {
                std::lock_guard lock(mutex);
                if (blocks.empty()) return;
                block = std::move(blocks.front());
                blocks.pop_front();
            }
            block();
        }
    }
};

/// Receives the URLs the view asks the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices::setUrlHandler calls this slot by the name "open", so the name must stay as
    // it is.
    void open(const QUrl& url) { urls.push_back(url); }
};

/// The settings view on a real application state, dictionary, sound cues and
/// transcription service (over a gated recognizer), shown on the offscreen
/// platform.
class SettingsViewTest : public ::testing::Test {
protected:
    // Order matters. The engine and store come before the service that takes their pointers, the
    // sounds read their saved setting from defaults, and the AppState takes all of them; the
    // observer wraps the finished state.
    SettingsViewTest() {
        hotkeys = makeFakeHotkeys(clock);
        audioSystem.setDevices({internal, usb});
        // Two input devices with the internal one as the system default, so the picker has entries
        // to choose from and the default can be checked later.
        audioSystem.setDefault(internal.id);

        SpeechEngine::Options engineOptions;
        engineOptions.modelDirectory = dir / "models";
        engineOptions.clock = &clock;
        // Each recognizer the engine makes forwards to the one GatedRecognizer the test owns, so
        // every load, however many, shares its open flag, failure count and error.
        engineOptions.makeRecognizer = [this] {
            struct Handle : SpeechRecognizer {
                GatedRecognizer& target;
                explicit Handle(GatedRecognizer& t) : target(t) {}
                void loadModels(const tessaphone::ProgressHandler& p) override { target.loadModels(p); }
                std::string transcribe(std::span<const float> s) override { return target.transcribe(s); }
                void cleanup() override {}
            };
            return std::make_unique<Handle>(recognizer);
        };
        engine = std::make_unique<SpeechEngine>(engineOptions);
        store = std::make_unique<RecordingStore>(dir / "Recordings");

        TranscriptionService::Dependencies serviceDeps;
        serviceDeps.store = store.get();
        serviceDeps.engine = engine.get();
        serviceDeps.recorder = &recorder;
        serviceDeps.hostNow = [] { return kPressedAt; };
        // Main-thread work from the service is queued here and runs only when the test drains it.
        serviceDeps.mainQueue = [this](std::function<void()> block) { posted.post(std::move(block)); };
        service = std::make_unique<TranscriptionService>(serviceDeps);

        // The sound cues start from the saved enabled value and write each change back to
        // defaults, which the toggles test checks.
        sounds = std::make_unique<SoundEffectsService>(
            audioSystem, dir / "Sounds", defaults.boolValue(SoundEffectsService::enabledKey),
            [this](bool on) { defaults.setBool(SoundEffectsService::enabledKey, on); }, clock);

        AppState::Dependencies deps;
        deps.defaults = &defaults;
        deps.hotkeys = hotkeys.get();
        deps.service = service.get();
        deps.vocabulary = &vocabulary;
        deps.audioDevices = &audioSystem;
        deps.clock = &clock;
        // Background work is only collected. The download test moves it onto a thread itself,
        // which is how it sees that the view does not wait for the load.
        deps.background = [this](std::function<void()> block) { background.push_back(std::move(block)); };
        state = std::make_unique<AppState>(deps);
        // Reads the devices once before the observer exists, so the picker has them when shown.
        state->refreshAudioDevices();
        observer = std::make_unique<AppStateObserver>(*state);
    }

    // The window owns the view, so resetting it destroys the view before the observer it watches;
    // the other members then go in reverse order of declaration.
    ~SettingsViewTest() override {
        window.reset();
        observer.reset();
    }

    /// Shows the view in a window of its own, as the settings window holds it.
    SettingsView& show() {
        // The window is the view's parent and owns it; view stays a raw pointer, used for lookups.
        window = std::make_unique<QWidget>();
        view = new SettingsView(*observer, vocabulary, *sounds, updater, window.get());
        window->show();
        settle();
        return *view;
    }
    /// Runs the queued work: the observer's signal, then the showing of the
    /// rows it rebuilt.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    /// The visible buttons with this text, in the order of the form.
    std::vector<QAbstractButton*> buttons(const QString& text) const {
        std::vector<QAbstractButton*> found;
        // Matches the tooltip as well as the text, since icon buttons such as the remove button
        // can only be found by their tooltip.
        for (auto* button : view->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(view) && (button->text() == text || button->toolTip() == text))
                found.push_back(button);
        // Sorts by vertical position in view coordinates, so .at(1) is the second row on screen
        // whatever the child order.
        std::sort(found.begin(), found.end(), [this](QAbstractButton* a, QAbstractButton* b) {
            return a->mapTo(view, QPoint()).y() < b->mapTo(view, QPoint()).y();
        });
        return found;
    }
    // Expects exactly one match and records a failure otherwise, but still returns the first match
    // or null so the test can go on.
    QAbstractButton* button(const QString& text) const {
        auto found = buttons(text);
        EXPECT_EQ(found.size(), 1u) << text.toStdString();
        return found.empty() ? nullptr : found.front();
    }
    bool showsText(const QString& text) const {
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisibleTo(view) && label->text() == text) return true;
        return false;
    }
    // Counts the widgets named capturePrompt that are visible within the view.
    int visibleCapturePrompts() const {
        int count = 0;
        for (auto* prompt : view->findChildren<QWidget*>(QStringLiteral("capturePrompt")))
            if (prompt->isVisibleTo(view)) ++count;
        return count;
    }
    // The first edit with this placeholder. A missing one records a failure and gives null.
    QLineEdit* field(const QString& placeholder) const {
        for (auto* edit : view->findChildren<QLineEdit*>())
            if (edit->placeholderText() == placeholder) return edit;
        ADD_FAILURE() << "no field " << placeholder.toStdString();
        return nullptr;
    }
    // Toggles are found by accessible name, not by their visible text.
    QCheckBox* toggle(const QString& label) const {
        for (auto* box : view->findChildren<QCheckBox*>())
            if (box->accessibleName() == label) return box;
        ADD_FAILURE() << "no toggle " << label.toStdString();
        return nullptr;
    }
    void click(QAbstractButton* target) {
        // Inside this void helper a failed ASSERT returns from click() only, and the test goes on
        // with its next line.
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
        settle();
    }
    /// Gives the state the shortcut the listener would capture.
    void capture(const Shortcut& shortcut) {
        // Calls the hotkey manager's capture callback directly, as the listener would, after
        // asserting that the callback is set.
        ASSERT_TRUE(hotkeys->onShortcutCaptured);
        hotkeys->onShortcutCaptured(shortcut);
        settle();
    }

    // The first device is made the system default through its id in the constructor; the second is
    // the one the picker test chooses.
    const AudioInputDeviceInfo internal{3, "alsa_input.pci-analog", "Internal Microphone", true, false};
    const AudioInputDeviceInfo usb{12, "alsa_input.usb-Blue", "Yeti", false, false};

    tessaphone::testing::TemporaryDirectory dir;
    UserDefaults defaults{dir / "settings.json"};
    platform::concurrency::ManualClock clock;
    tessaphone::testing::FakeAudioSystem audioSystem;
    std::shared_ptr<GlobalHotkeyManager> hotkeys;
    GatedRecognizer recognizer;
    FakeRecorder recorder;
    PostedQueue posted;
    std::vector<std::function<void()>> background;
    std::unique_ptr<SpeechEngine> engine;
    std::unique_ptr<RecordingStore> store;
    std::unique_ptr<TranscriptionService> service;
    VocabularyService vocabulary{defaults};
    std::unique_ptr<SoundEffectsService> sounds;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppStateObserver> observer;
    Updater updater;
    std::unique_ptr<QWidget> window;
    SettingsView* view = nullptr;
};

// Follows one add, one change and one remove, checking which row holds the capture prompt and
// which buttons are disabled meanwhile.
TEST_F(SettingsViewTest, ShortcutRowsFollowTheCapture) {
    show();
    const auto defaultText = QString::fromStdString(state->shortcuts().front().displayString());
    EXPECT_TRUE(showsText(defaultText));
    EXPECT_TRUE(buttons("Remove this shortcut").empty()) << "one shortcut cannot be removed";
    EXPECT_TRUE(buttons("Cancel").empty());
    // No Escape monitor exists until a capture starts from this view.
    EXPECT_FALSE(view->hasEscapeMonitor());

    // Adding: the last row holds the prompt and "Cancel"; everything else waits.
    click(button("Add Shortcut"));
    EXPECT_EQ(state->captureTarget(), AppState::CaptureTarget::add());
    EXPECT_TRUE(buttons("Add Shortcut").empty());
    EXPECT_EQ(visibleCapturePrompts(), 1);
    EXPECT_TRUE(showsText("Press a key or modifier… (Esc to cancel)"));
    // While a capture runs, each row's Change button is disabled.
    EXPECT_FALSE(button("Change")->isEnabled());
    EXPECT_NE(button("Cancel"), nullptr);
    EXPECT_TRUE(view->hasEscapeMonitor());

    // Capturing during an add appends a second shortcut and ends the capture, which removes the
    // monitor.
    capture(Shortcut::make(105, 0, 0, false));
    ASSERT_EQ(state->shortcuts().size(), 2u);
    EXPECT_FALSE(state->isCapturingHotkey());
    EXPECT_FALSE(view->hasEscapeMonitor());
    EXPECT_EQ(visibleCapturePrompts(), 0);
    EXPECT_TRUE(showsText(QString::fromStdString(state->shortcuts()[1].displayString())));
    EXPECT_EQ(buttons("Remove this shortcut").size(), 2u) << "with two, every row has a remove button";
    EXPECT_TRUE(button("Add Shortcut")->isEnabled());

    // Changing the second: its row holds the prompt, and there is no "Cancel".
    click(buttons("Change").at(1));
    // The target is a replacement of the second shortcut, by its id.
    EXPECT_EQ(state->captureTarget(), AppState::CaptureTarget::replace(state->shortcuts()[1].id));
    EXPECT_EQ(visibleCapturePrompts(), 1);
    // The first row still shows its shortcut; only the second row has the prompt.
    EXPECT_TRUE(showsText(defaultText));
    EXPECT_TRUE(buttons("Cancel").empty());
    for (auto* button : buttons("Change"))
        EXPECT_FALSE(button->isEnabled());
    for (auto* button : buttons("Remove this shortcut"))
        EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button("Add Shortcut")->isEnabled());

    capture(Shortcut::make(106, 0, 0, false));
    // The captured shortcut replaces the second one in place.
    EXPECT_EQ(state->shortcuts()[1].keyCode, 106);

    // Removing the first leaves one row without a remove button.
    click(buttons("Remove this shortcut").at(0));
    ASSERT_EQ(state->shortcuts().size(), 1u);
    // The remaining shortcut is the replaced one, now first.
    EXPECT_EQ(state->shortcuts()[0].keyCode, 106);
    EXPECT_FALSE(showsText(defaultText));
    EXPECT_TRUE(buttons("Remove this shortcut").empty());
}

// An event filter counts the Escape presses that reach the field. Without a capture the field gets
// them; during one the view's monitor takes Escape and ends the capture, while other keys still
// type.
TEST_F(SettingsViewTest, EscapeEndsTheCaptureAndReachesNoControl) {
    show();
    QLineEdit* heardAs = field("Heard as");
    ASSERT_NE(heardAs, nullptr);
    int escapesSeen = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        // Only counts, and returns false so the field still receives every event.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                ++count;
            return false;
        }
    } counter(escapesSeen);
    heardAs->installEventFilter(&counter);

    // Without a capture, Escape is the field's own.
    QTest::keyClick(heardAs, Qt::Key_Escape);
    EXPECT_EQ(escapesSeen, 1);

    click(buttons("Change").at(0));
    ASSERT_TRUE(view->hasEscapeMonitor());
    // A typed letter reaches the field and does not end the capture.
    QTest::keyClick(heardAs, Qt::Key_A);
    EXPECT_EQ(heardAs->text(), "a") << "other keys pass";
    EXPECT_TRUE(state->isCapturingHotkey());
    QTest::keyClick(heardAs, Qt::Key_Escape);
    EXPECT_EQ(escapesSeen, 1) << "the monitor takes the Escape";
    EXPECT_FALSE(state->isCapturingHotkey());
    settle();
    EXPECT_FALSE(view->hasEscapeMonitor());
    EXPECT_EQ(visibleCapturePrompts(), 0);
}

// A window-level QShortcut on Escape shows that the monitor takes the key before shortcut
// handling, not only before the focused field.
TEST_F(SettingsViewTest, EscapeDuringACaptureTriggersNoEscapeShortcut) {
    show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << "Escape reaches only an active window";
    int shortcutFired = 0;
    QShortcut escapeShortcut(QKeySequence(Qt::Key_Escape), window.get());
    QObject::connect(&escapeShortcut, &QShortcut::activated, [&] { ++shortcutFired; });
    QLineEdit* heardAs = field("Heard as");
    heardAs->setFocus();

    QTest::keyClick(heardAs, Qt::Key_Escape);
    ASSERT_EQ(shortcutFired, 1) << "the window's own Escape shortcut works";

    click(button("Add Shortcut"));
    QTest::keyClick(heardAs, Qt::Key_Escape);
    EXPECT_EQ(shortcutFired, 1);
    EXPECT_FALSE(state->isCapturingHotkey());
}

TEST_F(SettingsViewTest, ClosingEndsACaptureStartedElsewhere) {
    // A capture started from the popover before the window opened gets no
    // monitor from this view, but closing the window ends it.
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    show();
    EXPECT_FALSE(view->hasEscapeMonitor());
    EXPECT_EQ(visibleCapturePrompts(), 1);
    EXPECT_NE(button("Cancel"), nullptr);

    // Closing the window ends the capture even though this view made no monitor for it.
    window->close();
    settle();
    EXPECT_FALSE(state->isCapturingHotkey());

    // Shown again, a new capture gets its monitor, and "Cancel" ends it.
    window->show();
    settle();
    // A capture started from the view itself installs the monitor, and Cancel removes it.
    click(button("Add Shortcut"));
    EXPECT_TRUE(view->hasEscapeMonitor());
    click(button("Cancel"));
    EXPECT_FALSE(state->isCapturingHotkey());
    EXPECT_FALSE(view->hasEscapeMonitor());
}

TEST_F(SettingsViewTest, MicrophonePickerListsAndChoosesDevices) {
    show();
    auto* picker = view->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    auto entries = [&] {
        QStringList texts;
        for (int i = 0; i < picker->count(); ++i)
            texts << picker->itemText(i);
        return texts;
    };
    // Two fixed choices come first, then each device by name; the first fixed choice is current by
    // default.
    EXPECT_EQ(entries(),
              (QStringList{"Built-in Mic (Recommended)", "System Default", "Internal Microphone", "Yeti"}));
    EXPECT_EQ(picker->currentText(), "Built-in Mic (Recommended)");

    // Choosing an entry writes its tag, which stores and applies the choice.
    picker->setFocus();
    // Three Down presses from index 0 reach index 3, the usb device. The selection stores its uid
    // in the state and in defaults.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(picker, Qt::Key_Down);
    settle();
    EXPECT_EQ(state->selectedMicUID(), usb.uid);
    EXPECT_EQ(defaults.stringValue("selectedMicUID"), usb.uid);
    // Choosing does not change the system default input, which stays the internal device.
    EXPECT_EQ(audioSystem.defaultInputDevice(), internal.id) << "the recorder uses it by name";

    // Unplugged, the saved device stays chosen as the last entry.
    audioSystem.setDevices({internal});
    state->refreshAudioDevices();
    settle();
    EXPECT_EQ(entries().size(), 4);
    EXPECT_EQ(entries().back(), QString::fromStdString(state->disconnectedSelectedMic()->name));
    EXPECT_EQ(picker->currentIndex(), 3);
}

TEST_F(SettingsViewTest, TogglesKeepTheirSettingAndFollowChanges) {
    show();
    QCheckBox* keepOpen = toggle("Keep the mic on between dictations");
    QCheckBox* cues = toggle("Play start and stop sounds");
    ASSERT_TRUE(keepOpen && cues);
    EXPECT_FALSE(keepOpen->isChecked());
    EXPECT_TRUE(cues->isChecked()) << "cues are on by default";

    click(keepOpen);
    click(cues);
    // Both switches write their setting to defaults, and keeping the mic on opens the recorder at
    // once.
    EXPECT_EQ(defaults.boolValue(AppState::keepMicOpenKey), true);
    EXPECT_TRUE(recorder.keptOpen) << "the microphone opens at once";
    EXPECT_EQ(defaults.boolValue(SoundEffectsService::enabledKey), false);
    EXPECT_FALSE(sounds->isEnabled());

    // Changed elsewhere (the popover), the switches follow.
    sounds->setEnabled(true);
    state->setKeepMicOpen(false);
    settle();
    EXPECT_TRUE(cues->isChecked());
    EXPECT_FALSE(keepOpen->isChecked());
}

/// The contrast ratio of two colours (relative luminance, as accessibility guidelines define it).
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& colour) {
        auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const double x = luminance(a), y = luminance(b);
    // The lighter luminance over the darker, each plus 0.05. Black on white gives 1.05/0.05 = 21,
    // and equal colours give 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(SettingsViewTest, AnUntickedSwitchStandsOutFromTheDarkForm) {
    show();
    // The dark palette goes on the window and the background is filled from it, so the grab shows
    // dark pixels around the box.
    window->setPalette(darkPalette());
    window->setAutoFillBackground(true);
    settle();
    QCheckBox* keepOpen = toggle("Keep the mic on between dictations");
    ASSERT_NE(keepOpen, nullptr);
    ASSERT_FALSE(keepOpen->isChecked());
    QStyleOptionButton option;
    option.initFrom(keepOpen);
    const QRect indicator =
        keepOpen->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, keepOpen);
    const QImage image = window->grab().toImage();
    const QPoint origin = keepOpen->mapTo(window.get(), QPoint());
    // The form's background just beside the box, and the strongest edge of the box against it.
    const QColor background = image.pixelColor(origin + QPoint(indicator.left() - 3, indicator.center().y()));
    // Starts at 1, the ratio of any colour with itself, and keeps the highest ratio of any
    // indicator pixel. At least 3 means some part of the box stands out.
    double strongest = 1;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            strongest = std::max(strongest, contrast(image.pixelColor(origin + QPoint(x, y)), background));
    EXPECT_GE(strongest, 3.0) << "background " << background.name().toStdString();
    saveScreenshot(*window, "settings-dark-toggles");
}

TEST_F(SettingsViewTest, DictionaryAddsRefusesBlanksAndDeletes) {
    show();
    QLineEdit* heardAs = field("Heard as");
    QLineEdit* replaceWith = field("Replace with");
    QAbstractButton* add = button("Add");
    ASSERT_TRUE(heardAs && replaceWith && add);
    // Rows are named "replacement:" plus the entry's normalized key; none exist yet.
    EXPECT_TRUE(view->findChildren<QWidget*>(QRegularExpression("^replacement:")).isEmpty());
    EXPECT_FALSE(add->isEnabled());

    // Blank drafts: nothing happens, and the drafts stay.
    QTest::keyClicks(heardAs, "   ");
    // "Heard as" holds only spaces, so Add stays disabled, and Return adds nothing and clears
    // neither draft.
    QTest::keyClicks(replaceWith, "Quietfield");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(replaceWith, Qt::Key_Return);
    EXPECT_TRUE(vocabulary.customEntries().empty());
    EXPECT_EQ(heardAs->text(), "   ");
    EXPECT_EQ(replaceWith->text(), "Quietfield");

    // Return in "Heard as" adds nothing, even with valid drafts.
    QTest::keyClicks(heardAs, "quiet  field ");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(heardAs, Qt::Key_Return);
    EXPECT_TRUE(vocabulary.customEntries().empty());

    // Return in "Replace with" adds; the service cleans the blanks.
    QTest::keyClick(replaceWith, Qt::Key_Return);
    settle();
    ASSERT_EQ(vocabulary.customEntries().size(), 1u);
    // The service turned "   quiet  field " into "quiet field", trimming the ends and collapsing
    // the inner spaces.
    EXPECT_EQ(vocabulary.customEntries()[0].from, "quiet field");
    EXPECT_EQ(vocabulary.customEntries()[0].to, "Quietfield");
    // A successful add clears both drafts and disables Add again.
    EXPECT_TRUE(heardAs->text().isEmpty());
    EXPECT_TRUE(replaceWith->text().isEmpty());
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(showsText("quiet field"));

    QTest::keyClicks(heardAs, "kube");
    QTest::keyClicks(replaceWith, "Kubernetes");
    click(add);
    ASSERT_EQ(vocabulary.customEntries().size(), 2u);
    EXPECT_TRUE(showsText("Kubernetes"));

    // Each row's remove button deletes its entry, for good.
    auto rows = view->findChildren<QWidget*>(QRegularExpression("^replacement:"));
    ASSERT_EQ(rows.size(), 2);
    // Looks up the row by the same key, "replacement:" plus VocabularyService::normalizedKey.
    QWidget* kubeRow = view->findChild<QWidget*>(
        "replacement:" + QString::fromStdString(VocabularyService::normalizedKey("kube")));
    ASSERT_NE(kubeRow, nullptr);
    // Clicks the first tool button found in the row, the one taken here to remove the entry.
    click(kubeRow->findChild<QToolButton*>());
    EXPECT_FALSE(showsText("Kubernetes"));
    EXPECT_TRUE(showsText("quiet field"));
    // A new service over the same defaults shows the removal was saved.
    VocabularyService reread(defaults);
    ASSERT_EQ(reread.customEntries().size(), 1u);
    EXPECT_EQ(reread.customEntries()[0].to, "Quietfield");
}

// Percentages are truncated, so 0.999 reads 99 and 0.427 reads 42. 0.29 and 0.57 times 100 land
// just under 29 and 57 in double arithmetic, yet must still read 29 and 57. An error outranks both
// downloading and a loaded model.
TEST(SettingsViewTexts, ModelStatusAndVersion) {
    struct Case {
        bool failed, downloading;
        double progress;
        bool loaded;
        const char* expected;
    };
    const Case cases[] = {
        {false, false, 0, false, "Loading…"},           {false, true, 0.427, false, "Downloading 42%"},
        {false, true, 0.999, false, "Downloading 99%"}, {false, true, 1.0, false, "Downloading 100%"},
        {false, true, 0.29, false, "Downloading 29%"},  {false, true, 0.57, false, "Downloading 57%"},
        {true, true, 0.5, false, "Couldn't load"},      {true, false, 0, true, "Couldn't load"},
        {false, false, 0, true, "Ready, on device"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsView::modelStatus(c.failed, c.downloading, c.progress, c.loaded), c.expected)
            << c.progress;
    // The fifth flag adds the failed-download note only when a model is ready; while downloading,
    // the percentage alone shows.
    EXPECT_EQ(SettingsView::modelStatus(false, false, 0, true, true),
              "Ready, on device (the new download failed)");
    EXPECT_EQ(SettingsView::modelStatus(false, true, 0.3, false, true), "Downloading 30%");
    // Before the model server's first answer; an error still comes first.
    EXPECT_EQ(SettingsView::modelStatus(false, true, 0, false, false, true).toStdString(),
              "Waiting for the model server");
    EXPECT_EQ(SettingsView::modelStatus(true, true, 0, false, false, true).toStdString(), "Couldn't load");

    // Formats as "version (build)". A missing value falls back to 1.0 or 1, and a value that is
    // not a string counts as missing.
    EXPECT_EQ(SettingsView::appVersionLabel(QString("2.3"), QString("41")), "2.3 (41)");
    EXPECT_EQ(SettingsView::appVersionLabel(QVariant(), QVariant()), "1.0 (1)");
    EXPECT_EQ(SettingsView::appVersionLabel(QVariant(2.3), QString("41")), "1.0 (41)") << "not text";
}

TEST_F(SettingsViewTest, CheckingForUpdatesSaysWhyItIsUnavailable) {
    show();
    // This updater leaves the button shown but disabled, with a label that says why.
    auto found = buttons("Check for Updates…");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0]->isEnabled());
    auto* why = view->findChild<QLabel*>(QStringLiteral("updatesUnavailable"));
    ASSERT_NE(why, nullptr);
    EXPECT_TRUE(why->isVisibleTo(view));
    EXPECT_EQ(why->text(), "Vesk is updated with your system's packages.");
}

TEST_F(SettingsViewTest, DownloadingAgainShowsTheWaitOrTheProgressThenTheOutcome) {
    show();
    // The status label is found by its text before any load, then watched as its text changes.
    auto* status = [&]() -> QLabel* {
        for (auto* label : view->findChildren<QLabel*>())
            if (label->text() == "Loading…") return label;
        return nullptr;
    }();
    ASSERT_NE(status, nullptr) << "before the first load";
    QAbstractButton* again = button("Download Model Again");
    ASSERT_TRUE(again->isEnabled());

    // One download round: close the gate, click, run the collected background block on its own
    // thread, and drain posts until the status reads whileLoading. It then checks that the button
    // is disabled, releases the gate, joins and drains the rest.
    auto load = [&](bool fails, const std::string& whileLoading = "Downloading 42%") {
        // At most one failing load, with whatever error is set at that time.
        recognizer.failingLoads = fails ? 1 : 0;
        recognizer.close();
        click(again);
        // The click only queues the load. Running it on a thread here lets the test act while the
        // load waits at the gate.
        ASSERT_EQ(background.size(), 1u) << "the view does not wait for the load";
        std::thread loading(std::move(background.front()));
        background.clear();
        // The load posts its state changes one by one; the progress is the
        // last one before the recognizer waits for the test.
        for (int turn = 0; turn < 100 && status->text().toStdString() != whileLoading && posted.waitForPost();
             ++turn) {
            // Bounded to 100 rounds, and waitForPost gives up after 30 s, so a status that never
            // appears fails the test instead of hanging it.
            posted.drain();
            settle();
        }
        EXPECT_EQ(status->text().toStdString(), whileLoading);
        EXPECT_FALSE(again->isEnabled()) << "no second load while one runs";
        // Lets the load finish or throw. Joining comes before the last drain, so every post has
        // already arrived.
        recognizer.release();
        loading.join();
        posted.drain();
        settle();
        EXPECT_TRUE(again->isEnabled());
    };
    // A failed download says why, as the popover does.
    auto reasonShown = [&] {
        auto* label = view->findChild<QLabel*>(QStringLiteral("modelReason"));
        return label && label->isVisibleTo(view) ? label->text().toStdString() : std::string();
    };
    // Before the model server's first answer nothing has arrived: the row waits, as the popover does.
    recognizer.phase = tessaphone::DownloadPhase::listing();
    // Listing phase with zero progress: the status must read the wait, not 0%.
    recognizer.progress = 0;
    // Fails with the default no-connection error while no model is loaded yet.
    load(true, "Waiting for the model server");
    EXPECT_EQ(status->text(), "Couldn't load");
    EXPECT_EQ(reasonShown(), "There is no network connection. Retry the download.");
    recognizer.phase = tessaphone::DownloadPhase::downloading(1, 4);
    recognizer.progress = 0.427;
    // A successful load clears the reason.
    load(false);
    EXPECT_EQ(status->text(), "Ready, on device");
    EXPECT_EQ(reasonShown(), "");

    // "Download Model Again" that fails (here for a full disk) leaves the model at work and says why.
    fs::create_directories(dir / "models");
    // ENOSPC from a write, which the reason reports as a full disk.
    recognizer.error = std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write"));
    load(true);
    // With a model already loaded, the failed download keeps it ready and only adds the note.
    EXPECT_EQ(status->text(), "Ready, on device (the new download failed)");
    EXPECT_EQ(reasonShown(), "The disk is full. Free some space, then retry the download.");
    // The row shows exactly what SettingsView::modelReason gives for the service.
    EXPECT_EQ(SettingsView::modelReason(*service), QString::fromStdString(reasonShown()));
}

TEST_F(SettingsViewTest, FailedRecordingsCountFollowsTheStore) {
    OpenedUrls opened;
    // file URLs go to OpenedUrls::open, called by slot name, instead of the desktop.
    QDesktopServices::setUrlHandler("file", &opened, "open");
    show();
    EXPECT_TRUE(showsText("0"));

    // A file with the store's recording extension is written atomically with mode 0600 before it
    // is marked failed.
    const auto file = store->folderURL() / ("A" + std::string(RecordingStore::recordingExtension));
    platform::sys::writeFileAtomically(file, "recording", 0600);
    store->markFailed(CapturedAudio{audio(1.0, 0.1f), file, false}, "Editor", "No words were recognized");
    settle();
    EXPECT_TRUE(showsText("1"));

    click(button("Open Folder"));
    // Unset before the asserts, so an early return cannot leave the handler pointing at the local
    // object.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(store->folderURL())));
}

TEST_F(SettingsViewTest, Screenshot) {
    // Two shortcuts, two replacements and a capture on the second row, so the shot shows the
    // prompt.
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    capture(Shortcut::make(105, 0, 0, false));
    vocabulary.addExactReplacement("quiet field", "Quietfield");
    vocabulary.addExactReplacement("kube control", "kubectl");
    show();
    click(buttons("Change").at(1));

    const QImage image = saveScreenshot(*view, "settings");
    // The view's logical size is expected to be 620×640.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(620, 640));
    EXPECT_GT(distinctColours(image), 10) << "something is drawn";
    // The whole form, below the fold too.
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The scroll area's inner widget is captured whole, including what lies below the viewport.
    saveScreenshot(*scroll->widget(), "settings-form");
}

TEST_F(SettingsViewTest, TheFirstTwoSectionsShowWithoutScrollingOnASmallScreen) {
    // Two shortcuts, as a user with an external keyboard has them.
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    // A second shortcut adds a row, making the shortcuts section taller.
    capture(Shortcut::make(105, 0, 0, false));
    show();
    auto* scroll = view->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
    QLabel* audioFooter = nullptr;
    for (auto* label : view->findChildren<QLabel*>())
        if (label->text().startsWith("With the mic kept on")) audioFooter = label;
    ASSERT_NE(audioFooter, nullptr);
    // The footer's rectangle in viewport coordinates. With the scroll at 0, its bottom must not
    // pass the viewport height.
    const QRect shown(audioFooter->mapTo(scroll->viewport(), QPoint(0, 0)), audioFooter->size());
    EXPECT_LE(shown.bottom(), scroll->viewport()->height()) << "the audio section's end is in view";
    // The window with a title bar (under 40) and a desktop panel (under 48) fits 768 pixels.
    EXPECT_LE(view->height() + 40 + 48, 768);
}

}  // namespace
}  // namespace vesk

#include "SettingsViewTests.moc"
