// The real `vesk` program on a private desktop: its tray icon docks in a test
// tray, the tone models come from the fake hub, the shortcut is held through
// XTest while the tone sentence plays into the microphone's sink, and the
// sentence lands in another client's focused window and in the history.
#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/desktop/UserDefaults.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/DictationSession.hpp"
#include "tests/support/FakeSystemTray.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using tessaphone::testing::ChildProcess;
using tessaphone::testing::DictationSession;
using tessaphone::testing::FakeSystemTray;

constexpr unsigned kEscapeKeycode = 9;

/// The tray icon is the filled capsule while recording: its centre is light.
bool iconShowsRecording(const FakeSystemTray& tray) {
    return tray.iconCentreBrightness().value_or(0) > 128;
}

template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

TEST(VeskProgramTest, DictatesIntoTheFocusedWindowAndKeepsTheHistory) {
    DictationSession session;
    if (!session.problem().empty()) GTEST_SKIP() << session.problem();
    FakeSystemTray tray(session.displayName());
    ASSERT_TRUE(tray.isRunning()) << tray.failure();
    const auto settingsFile = session.configHome() / "vesk" / "settings.json";
    {
        platform::desktop::UserDefaults defaults(settingsFile);
        // The cues would play into the sink the microphone hears.
        defaults.setBool("soundEffectsEnabled", false);
        defaults.setBool("hasLaunchedBefore", true);
    }

    ChildProcess::Options options;
    options.arguments = {VESK_BINARY};
    for (const auto& [name, value] : session.environment())
        options.environment[name] = value.empty() ? std::nullopt : std::optional<std::string>(value);
    options.environment["QT_QPA_PLATFORM"] = "xcb";
    // No session bus: the icon goes to the test tray, not to a desktop's own.
    options.environment["DBUS_SESSION_BUS_ADDRESS"] =
        "unix:path=" + (session.runtimeDir() / "no-bus").string();
    options.outputFile = session.runtimeDir() / "vesk.log";
    ChildProcess vesk(options);
    ASSERT_TRUE(vesk.isStarted());

    ASSERT_TRUE(tray.waitForIcon(20s)) << vesk.output();
    EXPECT_FALSE(iconShowsRecording(tray));

    // A second launch only asks the first to show itself, and ends.
    {
        auto secondOptions = options;
        secondOptions.outputFile = session.runtimeDir() / "second.log";
        ChildProcess second(secondOptions);
        EXPECT_EQ(second.waitForExit(10s), 0) << second.output();
    }
    EXPECT_TRUE(vesk.isRunning());
    // Its popover opened and took the keyboard; Escape closes it, and the editor is clicked again.
    EXPECT_TRUE(waitUntil([&] { return !session.window().hasFocus(); }, 5s)) << "the popover took the focus";
    session.key(kEscapeKeycode, true);
    session.key(kEscapeKeycode, false);
    std::this_thread::sleep_for(200ms);
    session.window().takeFocus();

    session.window().announceAsActive("editor", "org.example.Editor", 4242);
    // Until the model is loaded a press records nothing: press until the icon says it listens.
    bool recording = false;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!recording && std::chrono::steady_clock::now() < deadline && vesk.isRunning()) {
        session.key(DictationSession::rightAltKeycode, true);
        recording = waitUntil([&] { return iconShowsRecording(tray); }, 1500ms);
        if (!recording) {
            session.key(DictationSession::rightAltKeycode, false);
            std::this_thread::sleep_for(500ms);
        }
    }
    ASSERT_TRUE(recording) << vesk.output();
    session.play(DictationSession::sentence);
    std::this_thread::sleep_for(300ms);
    session.key(DictationSession::rightAltKeycode, false);

    const auto pasted = session.waitForPaste(30s);
    EXPECT_EQ(pasted, std::string(DictationSession::sentence) + " ") << vesk.output();
    EXPECT_TRUE(waitUntil([&] { return !iconShowsRecording(tray); }, 5s));

    // The history is in the settings file once the program has written it.
    std::vector<std::string> texts;
    waitUntil(
        [&] {
            platform::desktop::UserDefaults defaults(settingsFile);
            const auto data = defaults.dataValue("transcriptHistory");
            if (!data) return false;
            const auto history = nlohmann::json::parse(*data, nullptr, false);
            texts.clear();
            if (history.is_array())
                for (const auto& item : history)
                    texts.push_back(item.value("text", ""));
            return !texts.empty();
        },
        10s);
    EXPECT_EQ(texts, std::vector<std::string>{DictationSession::sentence});

    // SIGTERM ends it in order, leaving no lock file behind.
    EXPECT_TRUE(std::filesystem::exists(session.runtimeDir() / "vesk.lock"));
    EXPECT_EQ(vesk.terminate(10s), 0) << vesk.output();
    EXPECT_FALSE(std::filesystem::exists(session.runtimeDir() / "vesk.lock"));
    EXPECT_FALSE(std::filesystem::exists(tessaphone::FolderLock::lockFile(session.modelFolder())));
}

}  // namespace
}  // namespace vesk
