/*
 * Tests for the popover footer: the microphone menu built from the fake audio devices and the
 * saved selection, the total word count, and opening the sound settings program found on PATH.
 * Each test sets up defaults and the fake audio system before makeState, because the state reads
 * them when it is built. It then shows a footer 41 pixels high and reads the menu through entries
 * and entry. The fixture's destructor resets the process-wide default locale that one test
 * changes.
 */
#include <QActionGroup>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <fstream>

#include "app/Views/Popover/Lists/MicrophoneSettings.hpp"
#include "app/Views/Popover/Lists/PopoverFooter.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/views/Lists/ListsFixture.hpp"

namespace vesk {
namespace {

using platform::audio::AudioInputDeviceInfo;
using testing::ListsFixture;

// Three fake input devices; each test installs the ones it needs with setDevices, and the menu and
// the saved selection refer to them by name and uid.
const AudioInputDeviceInfo internal{3, "alsa_input.pci-analog", "Internal Microphone", true, false};
const AudioInputDeviceInfo usb{12, "alsa_input.usb-Blue", "Yeti", false, false};
const AudioInputDeviceInfo headset{20, "bluez_input.headset", "Headset", false, true};

/// The menu's entries: titles, "-" for a divider, and "*" before the marked one.
std::vector<QString> entries(const QMenu& menu) {
    // Separators become "-" and only checked actions get a "*", so a single vector comparison
    // checks the order, the dividers and the mark together.
    std::vector<QString> entries;
    for (QAction* action : menu.actions())
        entries.push_back(action->isSeparator() ? QStringLiteral("-")
                                                : (action->isChecked() ? "*" : "") + action->text());
    return entries;
}

// Returns the first action whose text matches the title exactly, or null if none does.
QAction* entry(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

class PopoverFooterTest : public ListsFixture {
protected:
    // QLocale::setDefault affects the whole process, so the C locale is restored after every test.
    ~PopoverFooterTest() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(PopoverFooterTest, WithoutDevicesTheMenuOffersNoBuiltInMic) {
    makeState();
    auto& footer = showView<PopoverFooter>(41);
    // With no devices, the menu holds only the automatic entry, checked, and "System Default".
    EXPECT_EQ(entries(*footer.micMenu()), (std::vector<QString>{"*Default Mic (Auto)", "System Default"}));
    EXPECT_EQ(footer.micButton()->text(), "Default Mic (Auto)");
    EXPECT_EQ(footer.micButton()->toolTip(), "Microphone");
    EXPECT_EQ(footer.wordCountText(), "") << "no count before the first word";

    // Choosing "System Default" stores "system_default" as the selected uid, and the button takes
    // that title.
    entry(*footer.micMenu(), "System Default")->trigger();
    processEvents();
    EXPECT_EQ(state->selectedMicUID(), "system_default");
    EXPECT_EQ(footer.micButton()->text(), "System Default");
    EXPECT_EQ(entries(*footer.micMenu()), (std::vector<QString>{"*System Default"}))
        << "the automatic choice, the same as the default here, is only listed while chosen";
}

TEST_F(PopoverFooterTest, AnUnpluggedChoiceIsListedLastAndMarked) {
    audioSystem.setDevices({usb, headset, internal});
    audioSystem.setDefault(internal.id);
    // The USB device is saved as the choice before the state exists; removing it afterwards, with
    // a device-change notice and settle, unplugs it while the app runs.
    defaults.setString("selectedMicUID", usb.uid);
    makeState();
    audioSystem.setDevices({headset, internal});
    audioSystem.notifyDevicesChanged();
    settle();
    auto& footer = showView<PopoverFooter>(41);
    // The two automatic entries come first, then a divider, then the connected devices in the
    // order they were set, then the saved but missing device, marked and labelled "(not
    // connected)".
    EXPECT_EQ(entries(*footer.micMenu()),
              (std::vector<QString>{"Built-in Mic (Recommended)", "System Default", "-",
                                    "Internal Microphone", "Headset", "*Yeti (not connected)"}));
    EXPECT_EQ(footer.micButton()->text(), "Yeti (not connected)");
    footer.micButton()->click();
    // The menu opens asynchronously, so the test polls for up to a minute.
    QTRY_VERIFY_WITH_TIMEOUT(footer.micMenu()->isVisible(), 60000);
    checkScreenshot(*footer.micMenu(), "footer-menu");
    footer.micMenu()->hide();

    // Choosing a listed device makes it the recorder's input and moves a kept-open microphone; the
    // desktop's default input stays.
    entry(*footer.micMenu(), "Headset")->trigger();
    processEvents();
    EXPECT_EQ(state->selectedMicUID(), headset.uid);
    EXPECT_EQ(audioSystem.defaultInputDevice(), internal.id);
    // reopens counts the calls to the fixture's reopenRecorder; the single switch of device gives
    // exactly one.
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(footer.micButton()->text(), "Headset");
    EXPECT_EQ(entries(*footer.micMenu()).back(), "*Headset") << "the unplugged choice is no longer listed";
}

TEST_F(PopoverFooterTest, TheWordCountUsesTheLocalesGrouping) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        int64_t words;
        QString text;
    };
    // The cases fix the suffix as "words" even for one, and show grouping only from five digits
    // upward in the US English locale.
    const Case cases[] = {{1, "1 words"}, {999, "999 words"}, {12345, "12,345 words"}};
    for (const auto& c : cases)
        EXPECT_EQ(PopoverFooter::wordCountString(c.words), c.text);

    audioSystem.setDevices({internal, usb});
    // The stored total of 12340 plus the five words of the dictation below gives 12,345, so the
    // footer counts the words of each new entry.
    defaults.setInteger(AppState::totalWordsKey, 12340);
    makeState();
    auto& footer = showView<PopoverFooter>(41);
    EXPECT_EQ(footer.wordCountText(), "12,340 words");
    addHistory("five more words right here", "Editor");
    processEvents();
    EXPECT_EQ(footer.wordCountText(), "12,345 words");
    checkScreenshot(*window, "footer");
}

TEST_F(PopoverFooterTest, MicrophoneSettingsOpenTheSoundSettingsFoundOnThePath) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    {
        // PATH holds only the empty folder, so no program is found and the call returns false; the
        // scoped value restores PATH when the block ends.
        platform::sys::ScopedEnvironmentValue path("PATH", bin.string());
        EXPECT_FALSE(PopoverFooter::openMicrophoneSettings())
            << "none installed: the caller says what to check";
    }
    // A stand-in volume control that notes its arguments.
    const auto noted = dir / "arguments";
    const auto program = bin / "pavucontrol";
    // The script writes its arguments to a temporary file and then renames it, so the existence
    // check below never sees a half-written file.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > '" << noted.string() << ".tmp' && mv '"
                           << noted.string() << ".tmp' '" << noted.string() << "'\n";
    // owner_all includes the execute bit, which the script needs in order to run.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The temporary folder comes first so the script is found; the system folders stay so that the
    // script's mv can run.
    platform::sys::ScopedEnvironmentValue path("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_TRUE(PopoverFooter::openMicrophoneSettings());
    // The program is started without waiting for it, so the test polls until the noted file
    // appears.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(noted), 60000);
    std::ifstream in(noted);
    std::string arguments;
    std::getline(in, arguments);
    EXPECT_EQ(arguments, "--tab=4") << "opened at its input devices";
}

}  // namespace
}  // namespace vesk
