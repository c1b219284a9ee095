// Start-up of the real `vesk` program under a private X server with a test
// system tray: from starting the process to its tray icon asking to be docked.
// Every run starts from a fresh settings folder and a model folder without a
// model (the model loads in the background and is not waited for), so that
// this is the launch a user waits for before the icon appears.
// Headline figure: startup_ms.

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>

#include "bench/support/Figures.hpp"
#include "platform/desktop/UserDefaults.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeSystemTray.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/XvfbServer.hpp"

namespace {

using namespace tessaphone::testing;
namespace fs = std::filesystem;

void BM_StartupToTrayIcon(benchmark::State& state) {
    XvfbServer xvfb;
    if (!xvfb.isRunning()) {
        state.SkipWithError(("Xvfb: " + xvfb.failure()).c_str());
        return;
    }
    for (auto _ : state) {
        TemporaryDirectory home;
        // Not the first launch: the popover that a first launch opens is not part of the figure.
        platform::desktop::UserDefaults(home / "config/vesk/settings.json")
            .setBool("hasLaunchedBefore", true);
        FakeSystemTray tray(xvfb.displayName());
        if (!tray.isRunning()) {
            state.SkipWithError(("tray: " + tray.failure()).c_str());
            return;
        }
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        ChildProcess::Options options;
        options.arguments = {VESK_BINARY};
        options.environment = {
            {"DISPLAY", xvfb.displayName()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"WAYLAND_DISPLAY", std::nullopt},
            // No session bus: the icon goes to the X11 tray, not to the desktop's own.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
            {"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"PULSE_SERVER", "unix:" + (home / "no-pulse").string()},
            {"REGISTRY_URL", "http://127.0.0.1:9"},
        };
        options.outputFile = home / "vesk.log";
        const auto started = std::chrono::steady_clock::now();
        ChildProcess vesk(options);
        const bool docked = tray.waitForIcon(std::chrono::seconds(20));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!docked) {
            state.SkipWithError(("no tray icon; the program said: " + vesk.output()).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        vesk.terminate();
    }
}
BENCHMARK(BM_StartupToTrayIcon)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

const bool startupFigure = tessaphone::bench::addRunFigure(
    "startup_ms", "BM_StartupToTrayIcon/iterations:5/manual_time", "ms",
    [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1000; });

}  // namespace
