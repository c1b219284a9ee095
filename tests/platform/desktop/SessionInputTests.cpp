/*
 * Tests how the session's input backend is chosen from a setting and from the environment. It
 * covers the backend names as raw strings, the accessibility status explaining what access is
 * missing, and the factory building the matching event source.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/desktop/EvdevEventSource.hpp"
#include "platform/desktop/SessionInput.hpp"
#include "platform/desktop/X11EventSource.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"

namespace platform::desktop {
namespace {

using platform::sys::ScopedEnvironmentValue;

TEST(SessionInputTest, BackendFollowsTheSettingThenTheSession) {
    struct Case {
        const char* setting;
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        InputBackend expected;
    };
    // An exact x11 or evdev setting wins. Otherwise a non-empty WAYLAND_DISPLAY picks evdev, an
    // empty one counts as absent, a set DISPLAY then picks x11, and with neither the choice is
    // evdev.
    const Case cases[] = {
        {"", std::nullopt, ":0", InputBackend::x11},
        {"", "wayland-0", ":0", InputBackend::evdev},  // Xwayland does not see the whole session
        {"", "", ":0", InputBackend::x11},
        {"", std::nullopt, std::nullopt, InputBackend::evdev},
        {"x11", "wayland-0", std::nullopt, InputBackend::x11},
        {"evdev", std::nullopt, ":0", InputBackend::evdev},
        {"something else", std::nullopt, ":1", InputBackend::x11},
    };
    for (const auto& c : cases) {
        // Both variables are scoped to one iteration, so cases do not leak into each other.
        ScopedEnvironmentValue wayland("WAYLAND_DISPLAY", c.wayland);
        ScopedEnvironmentValue display("DISPLAY", c.display);
        EXPECT_EQ(chooseBackend(c.setting), c.expected)
            << c.setting << " " << c.wayland.value_or("-") << " " << c.display.value_or("-");
    }
    EXPECT_EQ(rawValue(InputBackend::evdev), "evdev");
    EXPECT_EQ(inputBackendFromRawValue("x11"), InputBackend::x11);
    // Raw values match case-sensitively.
    EXPECT_FALSE(inputBackendFromRawValue("X11"));
}

TEST(SessionInputTest, TrustSaysWhatIsMissing) {
    {
        // The test expects no X server on this display, so the x11 status reports the
        // unreachable-display message.
        ScopedEnvironmentValue display("DISPLAY", ":4095");
        auto status = accessibilityStatus(InputBackend::x11);
        EXPECT_FALSE(status.isTrusted);
        EXPECT_EQ(status.missing,
                  "Vesk cannot reach the X display; check that DISPLAY names a running X server.");
    }
    auto status = accessibilityStatus(InputBackend::evdev);
    // The expected result comes from the test's own access checks: trusted only if /dev/input is
    // readable and searchable and /dev/uinput is writable, with each failing path named in
    // missing.
    bool canRead = access("/dev/input", R_OK | X_OK) == 0;
    bool canWrite = access("/dev/uinput", W_OK) == 0;
    EXPECT_EQ(status.isTrusted, canRead && canWrite);
    if (!canWrite) {
        EXPECT_NE(status.missing.find("/dev/uinput"), std::string::npos) << status.missing;
    }
    if (!canRead) {
        EXPECT_NE(status.missing.find("/dev/input"), std::string::npos) << status.missing;
    }
}

TEST(SessionInputTest, MakesTheBackendsSource) {
    // dynamic_cast confirms that each backend yields its own concrete source type.
    EXPECT_NE(dynamic_cast<X11EventSource*>(makeEventSource(InputBackend::x11).get()), nullptr);
    EXPECT_NE(dynamic_cast<EvdevEventSource*>(makeEventSource(InputBackend::evdev).get()), nullptr);
}

}  // namespace
}  // namespace platform::desktop
