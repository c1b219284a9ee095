/*
 * Tests the input device selection model against a fake audio system, an in-memory settings map
 * and captured standard error. Each test builds the selection through make(). make() wires storage
 * reads and writes to `defaults`, counts recorder reopens in `reopens`, holds posted main-thread
 * work in `mainQueue` until runMainQueue() runs it, and stores the source the recorder was told to
 * use in `recordFrom`. The fixture starts with four devices, two of them built-in, and the USB mic
 * as the desktop's default. The tests check the listing order, the source each stored choice
 * resolves to, that the desktop's default is never changed, and how an unplugged choice is named
 * and restored.
 */
#include <gtest/gtest.h>
#include <map>

#include "app/Models/InputDeviceSelection.hpp"
#include "tests/support/CapturedFileDescriptor.hpp"
#include "tests/support/FakeAudioSystem.hpp"

namespace vesk {
namespace {

using platform::audio::AudioInputDeviceInfo;
using tessaphone::testing::CapturedFileDescriptor;

// After the id and uid come the display name, a flag for a built-in device (internalA and
// internalB are listed first) and a flag for a Bluetooth device, as the recorder tests' Bluetooth
// case relies on.
const AudioInputDeviceInfo usbMic{12, "alsa_input.usb-Blue", "Yeti", false, false};
// internalB has the lower id but sorts after internalA by name, so the listing order shows that
// sorting goes by name and not by id.
const AudioInputDeviceInfo internalB{3, "alsa_input.pci-analog", "Internal Microphone", true, false};
const AudioInputDeviceInfo internalA{4, "alsa_input.pci-digital", "Digital Microphone", true, false};
const AudioInputDeviceInfo headset{20, "bluez_input.headset", "Headset", false, true};

class InputDeviceSelectionTests : public ::testing::Test {
protected:
    InputDeviceSelectionTests() {
        // The devices are given out of order so that the listing test shows the model sorts them
        // itself.
        audio.setDevices({usbMic, internalB, headset, internalA});
        // Later tests compare against this id to show that applying or changing a choice never
        // moves the desktop's default input.
        audio.setDefault(usbMic.id);
    }

    // Each call builds a fresh selection over the same fixture state, so a test can put a choice
    // in `defaults` first and have the constructor read it.
    std::unique_ptr<InputDeviceSelection> make() {
        InputDeviceSelection::Storage storage{
            [this](const std::string& key) -> std::optional<std::string> {
                auto found = defaults.find(key);
                // A key never written reads as nullopt, like a setting that was never saved.
                return found == defaults.end() ? std::nullopt : std::optional(found->second);
            },
            [this](const std::string& key, const std::string& value) { defaults[key] = value; }};
        // The callbacks, in order: a reopen counter, a poster that defers work until
        // runMainQueue(), and a sink for the source the recorder should record from.
        return std::make_unique<InputDeviceSelection>(
            audio, storage, [this] { ++reopens; },
            [this](std::function<void()> work) { mainQueue.push_back(work); },
            [this](const std::optional<std::string>& source) { recordFrom = source; });
    }

    void runMainQueue() {
        // The queue is moved out before running, so work posted while items run lands in a fresh
        // queue for the next call and does not change the vector being iterated; clear() leaves
        // the moved-from vector in a known empty state.
        auto work = std::move(mainQueue);
        mainQueue.clear();
        for (auto& item : work) {
            item();
        }
    }

    tessaphone::testing::FakeAudioSystem audio;
    std::map<std::string, std::string> defaults;
    // Counts how often the selection asked the recorder to reopen its microphone.
    int reopens = 0;
    std::vector<std::function<void()>> mainQueue;
    /// The source the recorder was told to record from (nothing: the default input).
    std::optional<std::string> recordFrom = "(not told)";
};

TEST_F(InputDeviceSelectionTests, ListsBuiltInDevicesFirstThenByName) {
    // Captured before make() because the constructor logs the device list.
    CapturedFileDescriptor errors(2);
    auto selection = make();
    std::vector<std::string> names;
    for (const auto& device : selection->availableInputDevices()) {
        names.push_back(device.name);
    }
    // Built-in devices come first and are sorted by name among themselves, then the others by
    // name.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Digital Microphone", "Internal Microphone", "Headset", "Yeti"}));
    // The listed entry keeps the id, uid, name and built-in flag; the Bluetooth flag is not part
    // of it.
    EXPECT_EQ(selection->availableInputDevices()[0],
              (AudioInputDevice{4, "alsa_input.pci-digital", "Digital Microphone", true}));
    EXPECT_NE(errors.contents().find(
                  "[Vesk] Found 4 input devices: [\"Digital Microphone\", \"Internal Microphone\", "
                  "\"Headset\", \"Yeti\"]\n"),
              std::string::npos)
        << errors.contents();
}

TEST_F(InputDeviceSelectionTests, AFailedListingKeepsThePreviousList) {
    auto selection = make();
    // Only the next listing fails; capturing after make() keeps the constructor's log out of the
    // comparison.
    audio.failListing(-1);
    CapturedFileDescriptor errors(2);
    selection->refreshAudioDevices();
    // The four devices from construction survive the failed refresh.
    EXPECT_EQ(selection->availableInputDevices().size(), 4u);
    EXPECT_EQ(errors.contents(), "[Vesk] Failed to get audio devices: -1\n");
}

TEST_F(InputDeviceSelectionTests, ApplyingTheChoiceRecordsFromItAndLeavesTheDesktopsDefaultAlone) {
    struct Case {
        std::string choice;
        std::optional<std::string> recordFrom;
        std::string line;
    };
    // Each case gives a stored choice, the source expected at the recorder (nullopt meaning the
    // default input) and the log line. "builtin_auto" resolves to internalA, ID 4, the first
    // built-in device in sorted order; an unknown uid falls back to the default input.
    const Case cases[] = {
        {"builtin_auto", internalA.uid, "[Vesk] ✓ Set input device (ID: 4)\n"},
        {"system_default", std::nullopt, "[Vesk] Using system default input device\n"},
        {headset.uid, headset.uid, "[Vesk] ✓ Set input device (ID: 20)\n"},
        {usbMic.uid, usbMic.uid, "[Vesk] ✓ Set input device (ID: 12)\n"},
        {"gone", std::nullopt, "[Vesk] ⚠️ Selected device not found (UID: gone), using system default\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        // Stored before make() so the new selection starts from this choice.
        defaults["selectedMicUID"] = c.choice;
        auto selection = make();
        CapturedFileDescriptor errors(2);
        selection->applySelectedInputDevice();
        EXPECT_EQ(errors.contents(), c.line);
        EXPECT_EQ(recordFrom, c.recordFrom);
        EXPECT_EQ(selection->appliedSource(), c.recordFrom);

        // Applying the same choice again tells the recorder nothing new.
        CapturedFileDescriptor again(2);
        // applySelectedInputDevice() returns whether it changed anything; a repeat returns false.
        EXPECT_FALSE(selection->applySelectedInputDevice());
        // Only choices that resolve to a concrete device log the "already correct" line.
        if (c.recordFrom) {
            EXPECT_EQ(again.contents(),
                      "[Vesk] Default input already correct (ID: " +
                          c.line.substr(c.line.find("ID: ") + 4, c.line.find(')') - c.line.find("ID: ") - 4) +
                          "), skipping\n");
        }
    }
    // Checked after all five cases: none of them set the desktop's default.
    EXPECT_EQ(audio.setDefaultCount(), 0) << "the desktop's default input is the user's";
    EXPECT_EQ(audio.defaultInputDevice(), usbMic.id);

    // With no built-in device left, the automatic choice has nothing to resolve to.
    audio.setDevices({usbMic, headset});
    defaults["selectedMicUID"] = "builtin_auto";
    auto withoutBuiltIn = make();
    CapturedFileDescriptor errors(2);
    withoutBuiltIn->applySelectedInputDevice();
    EXPECT_EQ(errors.contents(), "[Vesk] ⚠️ No built-in mic found, using system default\n");
    EXPECT_EQ(recordFrom, std::nullopt);
}

TEST_F(InputDeviceSelectionTests, ChangingTheChoiceSavesItAppliesItAndReopensTheRecorder) {
    auto selection = make();
    // One call saves both the uid and the device's name, tells the recorder the source and reopens
    // it once.
    selection->setSelectedMicUID(headset.uid);
    EXPECT_EQ(defaults["selectedMicUID"], headset.uid);
    EXPECT_EQ(defaults["selectedMicName"], "Headset");
    EXPECT_EQ(recordFrom, headset.uid);
    EXPECT_EQ(audio.defaultInputDevice(), usbMic.id) << "the desktop's default input stays";
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(selection->selectedMicDisplayName(), "Headset");

    // Resetting the sentinel shows whether the repeated call tells the recorder anything at all.
    recordFrom = "(not told)";
    selection->setSelectedMicUID(headset.uid);
    EXPECT_EQ(reopens, 1) << "the same choice again changes nothing";
    EXPECT_EQ(recordFrom, "(not told)");
    EXPECT_EQ(audio.setDefaultCount(), 0);

    // The two special tags have fixed display names.
    selection->setSelectedMicUID("system_default");
    EXPECT_EQ(selection->selectedMicDisplayName(), "System Default");
    selection->setSelectedMicUID("builtin_auto");
    EXPECT_EQ(selection->selectedMicDisplayName(), "Built-in Mic (Auto)");
    // A special tag is never reported as a disconnected device.
    EXPECT_FALSE(selection->disconnectedSelectedMic());
}

TEST_F(InputDeviceSelectionTests, AnUnpluggedChoiceIsNamedAndComesBackWhenPluggedIn) {
    defaults["selectedMicUID"] = usbMic.uid;
    auto selection = make();
    // Building the selection while the chosen device is connected saves its name, which later
    // labels it once it is unplugged.
    EXPECT_EQ(defaults["selectedMicName"], "Yeti") << "the name is kept while it is connected";
    selection->applySelectedInputDevice();  // at launch
    EXPECT_EQ(recordFrom, usbMic.uid);

    audio.setDevices({internalA, internalB});
    audio.setDefault(internalB.id);
    // The notification only posts work; nothing changes until runMainQueue().
    audio.notifyDevicesChanged();
    EXPECT_EQ(selection->availableInputDevices().size(), 4u) << "the refresh runs on the main thread";
    CapturedFileDescriptor errors(2);
    runMainQueue();
    EXPECT_NE(
        errors.contents().find("[Vesk] Audio devices changed, refreshing and re-applying selected input\n"),
        std::string::npos);
    EXPECT_EQ(selection->availableInputDevices().size(), 2u);
    EXPECT_EQ(recordFrom, std::nullopt) << "the default input, while the choice is unplugged";
    // The unplug is the first reopen, because the launch-time apply did not reopen.
    EXPECT_EQ(reopens, 1) << "a kept-open microphone leaves the unplugged device";
    EXPECT_EQ(selection->selectedMicDisplayName(), "Yeti (not connected)");
    EXPECT_EQ(selection->disconnectedSelectedMic(),
              (InputDeviceSelection::DisconnectedMic{usbMic.uid, "Yeti (not connected)"}));

    audio.setDevices({internalA, internalB, usbMic});
    audio.notifyDevicesChanged();
    runMainQueue();
    EXPECT_EQ(recordFrom, usbMic.uid);
    EXPECT_EQ(audio.defaultInputDevice(), internalB.id) << "the desktop's default input stays";
    EXPECT_FALSE(selection->disconnectedSelectedMic());
    // Plugging the device back in reopens once more.
    EXPECT_EQ(reopens, 2) << "and moves back to the device plugged in again";

    // A change that leaves the input as it was does not reopen the recorder.
    audio.notifyDevicesChanged();
    runMainQueue();
    EXPECT_EQ(reopens, 2);

    // The selection is destroyed before the notification, so the work posted afterwards must not
    // touch the freed object.
    selection.reset();
    audio.notifyDevicesChanged();
    runMainQueue();  // a notification after the state went away does nothing
}

TEST_F(InputDeviceSelectionTests, AChoiceNeverSeenConnectedIsYourPickedMic) {
    // The uid was never seen connected and no name is saved for it, so the generic label is used.
    defaults["selectedMicUID"] = "usb-unknown";
    auto selection = make();
    EXPECT_EQ(selection->selectedMicDisplayName(), "Your picked mic (not connected)");
}

/// The menus' entries as text: the title, "=" and the tag, "-" before the
/// first device.
std::vector<std::string> choiceTexts(const InputDeviceSelection& selection) {
    std::vector<std::string> texts;
    for (const auto& choice : selection.choices()) {
        // startsDevices marks the first device entry, written as "-" before it, like a menu
        // separator.
        if (choice.startsDevices) texts.push_back("-");
        texts.push_back(choice.title + "=" + choice.tag);
    }
    return texts;
}

TEST_F(InputDeviceSelectionTests, TheAutomaticChoiceNamesABuiltInMicOnlyWhenThereIsOne) {
    struct Case {
        const char* what;
        std::vector<AudioInputDeviceInfo> devices;
        std::string selected;
        std::string label;
        std::vector<std::string> choices;
    };
    // The automatic entry is titled "Built-in Mic (Recommended)" only when a built-in device
    // exists. Without one it reads "Default Mic (Auto)", and it is left out of the menu when a
    // specific device is chosen. An unplugged choice stays in the menu under its generic label,
    // with its uid as the tag.
    const Case cases[] = {
        {"a built-in mic",
         {usbMic, internalB},
         "builtin_auto",
         "Built-in Mic (Auto)",
         {"Built-in Mic (Recommended)=builtin_auto", "System Default=system_default", "-",
          "Internal Microphone=alsa_input.pci-analog", "Yeti=alsa_input.usb-Blue"}},
        {"no built-in mic, automatic choice",
         {usbMic, headset},
         "builtin_auto",
         "Default Mic (Auto)",
         {"Default Mic (Auto)=builtin_auto", "System Default=system_default", "-",
          "Headset=bluez_input.headset", "Yeti=alsa_input.usb-Blue"}},
        {"no built-in mic, a device chosen",
         {usbMic},
         usbMic.uid,
         "Yeti",
         {"System Default=system_default", "-", "Yeti=alsa_input.usb-Blue"}},
        {"no devices at all",
         {},
         "builtin_auto",
         "Default Mic (Auto)",
         {"Default Mic (Auto)=builtin_auto", "System Default=system_default"}},
        {"no devices, an unplugged choice",
         {},
         usbMic.uid,
         "Your picked mic (not connected)",
         {"System Default=system_default", "-", "Your picked mic (not connected)=alsa_input.usb-Blue"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        audio.setDevices(c.devices);
        // All of `defaults` is replaced, so no device name saved by an earlier case can label the
        // unplugged choice.
        defaults = {{"selectedMicUID", c.selected}};
        // Captured only to keep the constructor's logging out of the test output.
        CapturedFileDescriptor errors(2);
        auto selection = make();
        EXPECT_EQ(selection->selectedMicDisplayName(), c.label);
        EXPECT_EQ(choiceTexts(*selection), c.choices);
    }
}

}  // namespace
}  // namespace vesk
