#pragma once

// The pieces every end-to-end test of the application on a `DictationSession`
// desktop sets up the same way: the Qt application on the session's X server,
// the settings in the session's home and the environment's options.

#include <chrono>
#include <memory>
#include <thread>

#include "app/AppEnvironment.hpp"
#include "app/Services/SoundEffectsService.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "platform/desktop/X11EventSource.hpp"
#include "tests/support/DictationSession.hpp"

namespace vesk::testing {

/// The Qt application object (QGuiApplication or QApplication) on the X server
/// of the session, whose environment the caller has applied.
template <class Application>
std::unique_ptr<Application> makeDesktopApplication() {
    static int argc = 3;
    static char arg0[] = "tests_pulse", arg1[] = "-platform", arg2[] = "xcb";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    return std::make_unique<Application>(argc, argv);
}

/// The application's settings file in the session's home, with the cues off:
/// they would play into the sink the microphone hears.
inline std::unique_ptr<platform::desktop::UserDefaults> makeQuietSettings(
    const tessaphone::testing::DictationSession& session) {
    auto defaults =
        std::make_unique<platform::desktop::UserDefaults>(session.configHome() / "vesk" / "settings.json");
    defaults->setBool(SoundEffectsService::enabledKey, false);
    return defaults;
}

/// The environment's options for the session's desktop: its X server for the
/// shortcut and the frontmost application, its sound server, and a clipboard
/// restore delay long enough for the test window's two-process paste on a
/// loaded machine.
inline AppEnvironment::Options desktopOptions(const tessaphone::testing::DictationSession& session,
                                              platform::desktop::UserDefaults& defaults) {
    AppEnvironment::Options options;
    options.defaults = &defaults;
    options.eventSource = std::make_shared<platform::desktop::X11EventSource>(session.displayName());
    options.audioServer = session.audioServer();
    options.displayName = session.displayName();
    options.clipboardRestoreDelay = std::chrono::seconds(3);
    return options;
}

/// Runs `pump` until `done`, at most `limit`; whether it got done.
template <class Done, class Pump>
bool pumpUntil(Done done, std::chrono::milliseconds limit, Pump pump) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace vesk::testing
