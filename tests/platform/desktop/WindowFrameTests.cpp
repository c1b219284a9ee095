// The X headers come after gtest: their macros (None, Bool, ...) stay out of it.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include "platform/desktop/Workspace.hpp"
#include "tests/support/XvfbServer.hpp"

namespace platform::desktop {
namespace {

// server is a fixture member, so it is built anew for each test. Each test also opens its own Xlib
// connection to it, which it uses to make the windows the code under test looks up.
class WindowFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also skips the test body. display stays null, so TearDown has nothing to
        // close.
        if (!server.isRunning()) GTEST_SKIP() << "Xvfb: " << server.failure();
        display = XOpenDisplay(server.displayName().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    /// A mapped window of the process `pid`, of the given window type (none: no type).
    Window window(pid_t pid, int x, int y, int width, int height, const char* type = nullptr,
                  bool overrideRedirect = false) {
        XSetWindowAttributes attributes{};
        // An override-redirect window bypasses any window manager, as popups do; the frame lookup
        // must pass over such windows.
        attributes.override_redirect = overrideRedirect;
        // StructureNotifyMask is what lets the MapNotify wait below see this window being mapped.
        attributes.event_mask = StructureNotifyMask;
        const Window made =
            XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        // Xlib takes format-32 property data as an array of long on the client side, so the pid is
        // widened to unsigned long.
        const unsigned long owner = static_cast<unsigned long>(pid);
        XChangeProperty(display, made, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&owner), 1);
        if (type) {
            // The atom is widened to unsigned long for the same format-32 reason.
            const unsigned long atom = XInternAtom(display, type, False);
            XChangeProperty(display, made, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&atom), 1);
        }
        // Raising on map stacks each new window above all earlier ones; "front-most" in the tests
        // relies on this creation order.
        XMapRaised(display, made);
        XEvent event;
        // Blocks until the server reports the map, so later queries see the window as mapped.
        do
            XWindowEvent(display, made, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        // Flushes the property changes so that the lookup's own connection sees them.
        XSync(display, False);
        return made;
    }

    tessaphone::testing::XvfbServer server;
    Display* display = nullptr;
};

TEST_F(WindowFrameTest, TheFrontMostNormalWindowOfTheProcessCounts) {
    const std::string name = server.displayName();
    EXPECT_EQ(frontNormalWindowFrame(4242, name), std::nullopt) << "no window yet";

    window(4242, 10, 20, 300, 200);
    window(4242, 400, 30, 320, 240);  // above the first
    window(4242, 900, 40, 100, 100, "_NET_WM_WINDOW_TYPE_MENU");
    window(4242, 950, 50, 100, 100, nullptr, true);  // override-redirect popup
    window(5151, 0, 0, 50, 50, "_NET_WM_WINDOW_TYPE_NORMAL");

    // The expected frame is the second window. The menu and the popup lie above it but are not
    // normal windows, and a window with no _NET_WM_WINDOW_TYPE counts as normal.
    EXPECT_EQ(frontNormalWindowFrame(4242, name), (WindowFrame{400, 30, 320, 240}));
    // Only windows carrying the asked pid are considered, whatever their stacking.
    EXPECT_EQ(frontNormalWindowFrame(5151, name), (WindowFrame{0, 0, 50, 50}));
    EXPECT_EQ(frontNormalWindowFrame(6000, name), std::nullopt);

    // A process whose only windows are of other kinds has none.
    window(7000, 0, 0, 80, 80, "_NET_WM_WINDOW_TYPE_DOCK");
    window(7000, 10, 10, 80, 80, nullptr, true);
    // A dock window and an override-redirect window are both passed over, so nothing is found.
    EXPECT_EQ(frontNormalWindowFrame(7000, name), std::nullopt);
}

TEST_F(WindowFrameTest, ACompositingManagerOwnsItsSelection) {
    const std::string name = server.displayName();
    EXPECT_FALSE(hasCompositingManager(name));
    // Any window can hold the selection. The check is expected to turn true as soon as
    // _NET_WM_CM_S0 has an owner.
    const Window owner = window(1, 0, 0, 10, 10);
    XSetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(hasCompositingManager(name));
    // A display that cannot be opened gives false rather than an error.
    EXPECT_FALSE(hasCompositingManager(":9999"));
}

}  // namespace
}  // namespace platform::desktop
