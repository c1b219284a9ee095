/*
 * Tests AppState against fake hotkeys, a UserDefaults file in a temporary directory and, in most
 * cases, a fixed clock. A state is made, used, dropped and made again over the same defaults, so
 * the tests check what is persisted as well as what is in memory. The behaviour covered is history
 * limits and word counting, recovery from unreadable stored data, migration of earlier shortcut
 * settings, capture of new shortcuts and the microphone choice. Paste targets and audio systems
 * are passed in through the state's Dependencies only where a test needs them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/Models/AppState.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/desktop/FakeEventSource.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using platform::desktop::UserDefaults;
using tessaphone::testing::TemporaryDirectory;

// The Option and Command masks as the tests compare them. kOption, with device flags 0x40 and
// modifier-only set, is the shortcut a state creates when nothing usable is stored.
constexpr uint64_t kOption = 0x80000, kCommand = 0x100000;

class AppStateTest : public ::testing::Test {
protected:
    // The hotkey manager is built on the fixture's manual clock. States get only a raw pointer to
    // it, so the shared_ptr must outlive every state a test makes.
    AppStateTest() { hotkeys = testing::makeFakeHotkeys(clock); }

    std::unique_ptr<AppState> makeState() {
        AppState::Dependencies deps;
        deps.defaults = &defaults;
        deps.hotkeys = hotkeys.get();
        // A fixed epoch time keeps the history timestamps deterministic.
        deps.now = [] { return std::chrono::system_clock::time_point{}; };
        return std::make_unique<AppState>(deps);
    }

    std::vector<Shortcut> storedShortcuts() {
        // Reads back exactly what the state wrote under shortcutsKey. value() throws, failing the
        // test, when nothing was stored.
        return nlohmann::json::parse(defaults.dataValue(AppState::shortcutsKey).value())
            .get<std::vector<Shortcut>>();
    }

    TemporaryDirectory dir;
    // Every state made in one test shares this file, which is how later states read what earlier
    // ones saved.
    UserDefaults defaults{dir / "settings.json"};
    platform::concurrency::ManualClock clock;
    std::shared_ptr<GlobalHotkeyManager> hotkeys;
};

TEST_F(AppStateTest, HistoryKeepsTheNewest200AndCountsWordsAtSpaces) {
    auto state = makeState();
    // Text made only of whitespace is not recorded and adds no words.
    state->addToHistory(" \n\t ", "Editor", std::nullopt);
    EXPECT_TRUE(state->transcriptHistory().empty());
    EXPECT_EQ(state->totalWordsTranscribed(), 0);

    // 201 two-word entries are added while only 200 are kept. History is newest first, so "entry
    // 0" is the one dropped. The word total still counts it: 201 × 2 = 402.
    for (int i = 0; i < 201; ++i)
        state->addToHistory("entry " + std::to_string(i), "Editor", "org.example.Editor");
    ASSERT_EQ(state->transcriptHistory().size(), 200u);
    EXPECT_EQ(state->transcriptHistory().front().text, "entry 200");
    EXPECT_EQ(state->transcriptHistory().back().text, "entry 1");
    EXPECT_EQ(state->totalWordsTranscribed(), 402);

    struct Case {
        const char* text;
        int64_t words;
    };
    // Words are split only at spaces. A newline joins "two\nwords" into one word, a tab does too
    // in "a\tb", and runs of spaces or an empty text add no empty words.
    const Case cases[] = {{"two  words", 2}, {"two\nwords", 1}, {"a\tb c", 2}, {"", 0}, {"  one  ", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(AppState::wordCount(c.text), c.words) << c.text;
}

TEST_F(AppStateTest, HistoryRoundTripsAndDeletingNeverLowersTheCount) {
    {
        auto state = makeState();
        state->addToHistory("  one two three ", "Editor", "org.example.Editor");
        state->addToHistory("four", "Unknown", std::nullopt);
        // Index 1 is the older entry "one two three". Deleting it leaves the total at 3 + 1 = 4.
        state->deleteHistoryItem(state->transcriptHistory()[1]);
        EXPECT_EQ(state->totalWordsTranscribed(), 4);
    }
    auto state = makeState();
    ASSERT_EQ(state->transcriptHistory().size(), 1u);
    EXPECT_EQ(state->transcriptHistory()[0].text, "four");
    // The entry saved without a bundle ID loads back without one.
    EXPECT_EQ(state->transcriptHistory()[0].bundleID, std::nullopt);
    EXPECT_EQ(state->totalWordsTranscribed(), 4);

    // The count is raised at load when the history alone holds more words.
    defaults.setInteger(AppState::totalWordsKey, 0);
    // The stored total is set to 0, but the remaining history holds one word ("four"), so loading
    // raises the total to 1.
    EXPECT_EQ(makeState()->totalWordsTranscribed(), 1);
    const auto json = nlohmann::json::parse(defaults.dataValue(AppState::historyKey).value());
    // A missing bundle ID is saved by leaving the key out, not by writing null.
    EXPECT_FALSE(json[0].contains("bundleID"));
}

TEST_F(AppStateTest, UnreadableHistoryIsKeptAsideAndGoodEntriesSurvive) {
    // A valid entry with an explicit null bundleID, placed next to an entry whose text is a
    // number.
    const nlohmann::json good = {{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                 {"text", "kept words"},
                                 {"timestamp", 10.0},
                                 {"appName", "Editor"},
                                 {"bundleID", nullptr}};
    const std::string mixed = nlohmann::json::array({good, {{"id", "x"}, {"text", 5}}}).dump();
    defaults.setData(AppState::historyKey, mixed);
    {
        auto state = makeState();
        ASSERT_EQ(state->transcriptHistory().size(), 1u);
        EXPECT_EQ(state->transcriptHistory()[0].text, "kept words");
        // The good entry loads and the whole original data is copied aside unchanged under
        // "transcriptHistory.unreadable".
        EXPECT_EQ(defaults.dataValue("transcriptHistory.unreadable"), mixed);
    }
    // Data that is not JSON at all leaves the history empty.
    defaults.setData(AppState::historyKey, "[{");
    auto state = makeState();
    EXPECT_TRUE(state->transcriptHistory().empty());
    state->addToHistory("new", "Editor", std::nullopt);
    // Saving new history does not touch the aside copy, which now holds the latest unreadable
    // data.
    EXPECT_EQ(defaults.dataValue("transcriptHistory.unreadable"), "[{");
}

TEST_F(AppStateTest, ShortcutsComeFromStorageTheEarlierSettingOrTheDefault) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> setup;
        uint16_t keyCode;
        uint64_t modifiers;
        uint64_t deviceFlags;
        bool modifierOnly;
    };
    // The default is used when nothing is stored and when an empty list is stored. Earlier
    // single-value keys fill in only the fields they name. Out-of-range earlier values (70000 does
    // not fit the key code, -1 is not a modifier mask) fall back to key code 0 and kOption, but
    // isModifierOnly=false is still honoured.
    const Case cases[] = {
        {"nothing stored", [](UserDefaults&) {}, 0, kOption, 0x40, true},
        {"empty list", [](UserDefaults& d) { d.setData("shortcuts", "[]"); }, 0, kOption, 0x40, true},
        {"earlier key combination",
         [](UserDefaults& d) {
             d.setBool("isModifierOnlyHotkey", false);
             d.setInteger("hotkeyCode", 2);
         },
         2, kOption, 0, false},
        {"earlier modifier only",
         [](UserDefaults& d) {
             d.setInteger("hotkeyModifierRaw", int64_t(kCommand));
             d.setInteger("hotkeyDeviceFlags", 0x10);
         },
         0, kCommand, 0x10, true},
        {"earlier values out of range",
         [](UserDefaults& d) {
             d.setBool("isModifierOnlyHotkey", false);
             d.setInteger("hotkeyCode", 70000);
             d.setInteger("hotkeyModifierRaw", -1);
         },
         0, kOption, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own settings file, so one case's setup cannot leak into the next.
        TemporaryDirectory caseDir;
        UserDefaults caseDefaults(caseDir / "settings.json");
        c.setup(caseDefaults);
        AppState::Dependencies deps;
        deps.defaults = &caseDefaults;
        deps.hotkeys = hotkeys.get();
        AppState state(deps);
        ASSERT_EQ(state.shortcuts().size(), 1u);
        const auto& s = state.shortcuts()[0];
        EXPECT_EQ(s.keyCode, c.keyCode);
        EXPECT_EQ(s.modifiers, c.modifiers);
        EXPECT_EQ(s.deviceFlags, c.deviceFlags);
        EXPECT_EQ(s.isModifierOnly, c.modifierOnly);
        const auto saved =
            nlohmann::json::parse(caseDefaults.dataValue("shortcuts").value()).get<std::vector<Shortcut>>();
        // The state saves the shortcut it settled on as a list at construction, whatever source
        // the shortcut came from.
        EXPECT_EQ(saved, state.shortcuts());
    }
}

TEST_F(AppStateTest, LegacySettingsAreRemovedAndUnreadableShortcutsKeptAside) {
    defaults.setBool("autoPaste", true);
    defaults.setString("geminiApiKey", "secret");
    defaults.setData("shortcuts", "{broken");
    auto state = makeState();
    EXPECT_FALSE(defaults.contains("autoPaste"));
    EXPECT_FALSE(defaults.contains("geminiApiKey"));
    // The broken shortcut data is kept aside verbatim, the earlier keys are deleted, and a single
    // default shortcut takes their place.
    EXPECT_EQ(defaults.dataValue("shortcuts.unreadable"), "{broken");
    EXPECT_EQ(state->shortcuts().size(), 1u);
}

TEST_F(AppStateTest, CaptureAddsReplacesAndEnds) {
    auto state = makeState();
    const Shortcut original = state->shortcuts()[0];
    const Shortcut optionD = Shortcut::make(2, kOption, 0, false);
    const Shortcut commandK = Shortcut::make(40, kCommand, 0, false);

    // Adding a combination already in the list changes nothing and ends the capture.
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    EXPECT_TRUE(state->isCapturingHotkey());
    // This combination equals the default shortcut already in the list. It is not added, but the
    // capture still ends.
    hotkeys->onShortcutCaptured(Shortcut::make(0, kOption, 0x40, true));
    EXPECT_FALSE(state->isCapturingHotkey());
    EXPECT_EQ(state->shortcuts().size(), 1u);

    state->startHotkeyCapture(AppState::CaptureTarget::add());
    hotkeys->onShortcutCaptured(optionD);
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    hotkeys->onShortcutCaptured(commandK);
    ASSERT_EQ(state->shortcuts().size(), 3u);

    // Replacing keeps the replaced shortcut's id.
    state->startHotkeyCapture(AppState::CaptureTarget::replace(optionD.id));
    const Shortcut commandJ = Shortcut::make(38, kCommand, 0, false);
    hotkeys->onShortcutCaptured(commandJ);
    ASSERT_EQ(state->shortcuts().size(), 3u);
    // A replacement keeps both the position and the id of the replaced shortcut; only the
    // combination changes.
    EXPECT_EQ(state->shortcuts()[1].id, optionD.id);
    EXPECT_EQ(state->shortcuts()[1].keyCode, 38);

    // Replacing one with the combination of another removes the replaced one.
    state->startHotkeyCapture(AppState::CaptureTarget::replace(original.id));
    // commandK is already at index 2, so the replaced default shortcut is removed rather than
    // duplicated, and commandK keeps its own id.
    hotkeys->onShortcutCaptured(commandK);
    ASSERT_EQ(state->shortcuts().size(), 2u);
    EXPECT_EQ(state->shortcuts()[0].id, optionD.id);
    EXPECT_EQ(state->shortcuts()[1].id, commandK.id);
    EXPECT_EQ(storedShortcuts(), state->shortcuts());

    // A replace target that is gone changes nothing; a cancel ends the capture.
    state->startHotkeyCapture(AppState::CaptureTarget::replace(original.id));
    // The target id was removed by the previous step, so this capture changes nothing.
    hotkeys->onShortcutCaptured(Shortcut::make(1, kCommand, 0, false));
    EXPECT_EQ(state->shortcuts().size(), 2u);
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    // Both a cancel reported by the hotkey manager and a cancel made through the state end the
    // capture.
    hotkeys->onCaptureCancelled();
    EXPECT_FALSE(state->isCapturingHotkey());
    state->startHotkeyCapture(AppState::CaptureTarget::add());
    state->cancelHotkeyCapture();
    EXPECT_FALSE(state->isCapturingHotkey());

    // The last shortcut cannot be removed.
    state->removeShortcut(state->shortcuts()[0]);
    // The first call removes the optionD entry. The second is refused because only one shortcut
    // would be left.
    state->removeShortcut(state->shortcuts()[0]);
    ASSERT_EQ(state->shortcuts().size(), 1u);
    EXPECT_EQ(state->shortcuts()[0].id, commandK.id);
    EXPECT_EQ(storedShortcuts(), state->shortcuts());
}

TEST_F(AppStateTest, TheMicrophoneChoiceIsPartOfTheStateAndAnnouncesItsChanges) {
    using platform::audio::AudioInputDeviceInfo;
    const AudioInputDeviceInfo internal{3, "alsa_input.pci-analog", "Internal Microphone", true, false};
    const AudioInputDeviceInfo usb{12, "alsa_input.usb-Blue", "Yeti", false, false};
    tessaphone::testing::FakeAudioSystem audio;
    audio.setDevices({usb, internal});
    // The desktop's default input is the USB device. The auto choice checked at 399 still picks
    // the internal one, so it does not follow that default.
    audio.setDefault(usb.id);
    int reopens = 0;
    std::optional<std::string> recordFrom;
    auto make = [&] {
        AppState::Dependencies deps;
        deps.defaults = &defaults;
        deps.hotkeys = hotkeys.get();
        deps.audioDevices = &audio;
        // Counts recorder reopens and records which input source the state last asked to record
        // from.
        deps.reopenRecorder = [&] { ++reopens; };
        deps.useInputSource = [&](const std::optional<std::string>& source) { recordFrom = source; };
        return std::make_unique<AppState>(deps);
    };
    auto state = make();
    int changes = 0;
    state->willChange = [&] { ++changes; };
    EXPECT_EQ(state->availableInputDevices().size(), 2u);
    // With nothing stored, the choice starts as "builtin_auto".
    EXPECT_EQ(state->selectedMicUID(), "builtin_auto");
    EXPECT_EQ(state->selectedMicDisplayName(), "Built-in Mic (Auto)");

    // Without a device given for it, the dictation's start applies the state's own choice.
    state->prepareMicrophone();
    EXPECT_EQ(recordFrom, internal.uid);

    // Choosing a device reopens the recorder once and points recording at that device, but never
    // writes the desktop default (setDefaultCount stays 0).
    state->setSelectedMicUID(usb.uid);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(recordFrom, usb.uid);
    EXPECT_EQ(audio.defaultInputDevice(), usb.id) << "the desktop's default input stays the user's";
    EXPECT_EQ(audio.setDefaultCount(), 0);
    EXPECT_EQ(state->selectedMicName(), "Yeti");

    // Unplugging announces the new list; the choice lasts across launches.
    changes = 0;
    audio.setDevices({internal});
    // The audio system announces a device change, and the state passes it on to willChange.
    audio.notifyDevicesChanged();
    EXPECT_GT(changes, 0);
    state.reset();
    // A new state over the same defaults reads back the USB choice. That device is absent now, so
    // it is named as not connected and reported as the disconnected selection.
    state = make();
    EXPECT_EQ(state->selectedMicUID(), usb.uid);
    EXPECT_EQ(state->selectedMicDisplayName(), "Yeti (not connected)");
    EXPECT_EQ(state->disconnectedSelectedMic(),
              (InputDeviceSelection::DisconnectedMic{usb.uid, "Yeti (not connected)"}));

    // Refreshing an unchanged list announces nothing.
    changes = 0;
    // The new state object needs its own hook.
    state->willChange = [&] { ++changes; };
    // Refreshing an unchanged list announces nothing. When the chosen device returns, the refresh
    // announces exactly once and the disconnected selection is cleared.
    state->refreshAudioDevices();
    EXPECT_EQ(changes, 0);
    audio.setDevices({internal, usb});
    state->refreshAudioDevices();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(state->disconnectedSelectedMic());
}

TEST_F(AppStateTest, AStateWithoutAnAudioSystemListsNoMicrophones) {
    auto state = makeState();
    EXPECT_TRUE(state->availableInputDevices().empty());
    // With no audio system the device list is empty, but a choice is still stored and given a
    // display name.
    state->setSelectedMicUID("system_default");
    EXPECT_EQ(state->selectedMicDisplayName(), "System Default");
    EXPECT_EQ(defaults.stringValue("selectedMicUID"), "system_default");
}

TEST_F(AppStateTest, CopyingPutsTheTextOnTheClipboardAndIgnoresAnEmptyText) {
    testing::RecordingPaste paste;
    AppState::Dependencies deps;
    deps.defaults = &defaults;
    deps.hotkeys = hotkeys.get();
    deps.paste = &paste;
    AppState state(deps);
    // An empty text is skipped, so only the second copy reaches the paste target.
    state.copyTextToClipboard("");
    state.copyTextToClipboard("hello there");
    EXPECT_EQ(paste.copied, std::vector<std::string>{"hello there"});
    // A state without a paste dependency treats copying as a no-op.
    makeState()->copyTextToClipboard("no paste target: nothing happens");
}

}  // namespace
}  // namespace vesk
