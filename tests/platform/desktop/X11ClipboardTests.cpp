/*
 * Exercises the Qt-backed clipboard on a private Xvfb server with a real QGuiApplication on the
 * xcb platform. Snapshots of clipboard items must round-trip with every format, and a restored
 * snapshot must not list the selection protocol's own targets twice. ClipboardPaster pastes
 * through a synthetic Ctrl+V into a separate X client and then puts the earlier clipboard back.
 * The server, the DISPLAY override and the application are built once per suite, and each test
 * drives Qt's event loop by hand through pumpUntil. The frontmost application is resolved from the
 * active window's class against desktop entries in a private XDG data directory.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "app/Models/ClipboardPaster.hpp"
#include "platform/desktop/QtClipboard.hpp"
#include "platform/desktop/Workspace.hpp"
#include "platform/desktop/X11EventSource.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/X11PasteWindow.hpp"
#include "tests/support/XvfbServer.hpp"

namespace platform::desktop {
namespace {

/// The clipboard and the paste on a real X server with a real Qt clipboard:
/// the text reaches another X client's window through Ctrl+V.
class X11ClipboardTest : public ::testing::Test {
protected:
    // Qt allows one application object per process, so it is built once for the suite. If Xvfb did
    // not start, app stays null and every test skips.
    static void SetUpTestSuite() {
        server = new tessaphone::testing::XvfbServer();
        if (!server->isRunning()) return;
        // DISPLAY must point at the private server before the application is created, because that
        // is when the xcb platform connects.
        display = new platform::sys::ScopedEnvironmentValue("DISPLAY", server->displayName());
        // These are static because QGuiApplication keeps the argc reference and the argv pointers
        // for its whole life, beyond this function.
        static int argc = 3;
        // "-platform xcb" selects Qt's X11 backend regardless of the session's own platform
        // setting.
        static char arg0[] = "tests_app", arg1[] = "-platform", arg2[] = "xcb";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application is deleted before the server it is connected to.
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
        delete display;
        display = nullptr;
    }
    void SetUp() override {
        // server always exists after SetUpTestSuite, so its failure text is available even when
        // app is null.
        if (!app) GTEST_SKIP() << "no X server: " << server->failure();
    }

    /// Runs Qt's events and the window's until `done` or 5 s.
    template <class Done>
    bool pumpUntil(Done done) {
        // Polls with 2 ms sleeps because replies arrive through Qt's queue or the window's own
        // connection. It returns false after 5 s, so a lost event fails the assertion instead of
        // hanging the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static inline tessaphone::testing::XvfbServer* server = nullptr;
    static inline QGuiApplication* app = nullptr;
    static inline platform::sys::ScopedEnvironmentValue* display = nullptr;
};

TEST_F(X11ClipboardTest, SnapshotsKeepEveryFormatAndComeBackWhole) {
    QtClipboard clipboard;
    const ClipboardItem item{
        {{Clipboard::plainTextType, "caf\xC3\xA9"}, {"application/x-vesk-test", "\x01\x02"}}};
    const auto before = clipboard.changeCount();
    clipboard.write({item});
    // One write raises the change count by exactly one, however many formats the item has.
    EXPECT_EQ(clipboard.changeCount(), before + 1);
    auto items = clipboard.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dataByType.at("application/x-vesk-test"), "\x01\x02");
    EXPECT_EQ(items[0].dataByType.at(Clipboard::plainTextType), "caf\xC3\xA9");

    // Writing an empty list clears the clipboard. Writing the earlier snapshot back must then give
    // items equal to it as a whole.
    clipboard.write({});
    EXPECT_TRUE(clipboard.items().empty());
    clipboard.write(items);
    EXPECT_EQ(clipboard.items(), items);
}

TEST_F(X11ClipboardTest, ARestoredSnapshotOffersTheSelectionsOwnTargetsOnce) {
    // A snapshot of another client's clipboard holds the selection protocol's own targets too.
    QtClipboard clipboard;
    // Only the names of these protocol targets matter; their payloads are filler.
    const ClipboardItem item{{{Clipboard::plainTextType, "the user's clipboard"},
                              {"TARGETS", std::string(16, '\x01')},
                              {"MULTIPLE", "x"},
                              {"TIMESTAMP", std::string(8, '\x02')},
                              {"SAVE_TARGETS", "y"}}};
    clipboard.write({item});

    // PasteWindow is a separate X client, so it asks for the selection the way another application
    // would.
    PasteWindow window(server->displayName());
    ASSERT_TRUE(window.isOpen());
    // The reply comes back asynchronously. The pump runs Qt, which answers as the selection owner,
    // and the window's connection, which receives the answer.
    window.requestTargets();
    ASSERT_TRUE(pumpUntil([&] {
        window.poll();
        return window.targets().has_value();
    }));
    const auto& targets = *window.targets();
    // Whether they come from the snapshot or from the owner, each of these targets may appear at
    // most once, and TARGETS exactly once.
    for (const char* own : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
        EXPECT_LE(std::count(targets.begin(), targets.end(), own), 1) << own;
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "TARGETS"), 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "UTF8_STRING"), 1) << "the text is offered";

    // What the clipboard lists as its items leaves those targets out.
    const auto items = clipboard.items();
    ASSERT_EQ(items.size(), 1u);
    for (const auto& [type, data] : items[0].dataByType)
        EXPECT_TRUE(type != "TARGETS" && type != "MULTIPLE" && type != "TIMESTAMP" && type != "SAVE_TARGETS")
            << type;
}

TEST_F(X11ClipboardTest, ThePasteReachesAnotherClientsWindowAndTheClipboardComesBack) {
    PasteWindow window(server->displayName());
    ASSERT_TRUE(window.isOpen());
    QtClipboard clipboard;
    // This stands for the user's clipboard before the dictation, which the paster must bring back.
    clipboard.setString("the user's clipboard");

    auto source = std::make_shared<X11EventSource>(server->displayName());
    // The filter passes every event; the source is used here only to post the Ctrl+V keys.
    source->start([](const InputEvent&) { return EventDisposition::pass; });
    // Time moves only when the test advances this clock, so the restore delay is under the test's
    // control.
    platform::concurrency::ManualClock clock;
    vesk::ClipboardPaster::Dependencies deps;
    deps.clipboard = &clipboard;
    deps.postKey = [source](uint16_t key, bool down) { source->postKey(key, down); };
    deps.clock = &clock;
    vesk::ClipboardPaster paster(deps);

    paster.noteClipboardAtPress();
    paster.pasteToActiveApp("dictated text ");
    paster.forgetClipboardAtPress();
    // Waits until the window has taken a paste; on failure the message shows how many pastes it
    // counted.
    ASSERT_TRUE(pumpUntil([&] { return window.poll().has_value(); })) << "pastes seen: " << window.pastes();
    EXPECT_EQ(window.poll(), "dictated text ");
    // A count of one means exactly one Ctrl+V reached the window.
    EXPECT_EQ(window.pastes(), 1);

    // 600 ms of clock time followed by one event-loop pass must be enough for the pending restore
    // to run.
    clock.advance(std::chrono::milliseconds(600));
    QCoreApplication::processEvents();
    EXPECT_FALSE(paster.isRestorePending());
    const auto items = clipboard.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "the user's clipboard");
    // The extra type the paster adds to its own clipboard content is gone once the user's
    // clipboard is back.
    EXPECT_EQ(items[0].dataByType.count(vesk::ClipboardPaster::transientType), 0u);
    source->stop();
}

TEST_F(X11ClipboardTest, TheFrontmostApplicationComesFromTheActiveWindow) {
    tessaphone::testing::TemporaryDirectory data;
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Example Editor\n[Desktop Action new]\nName=New window\n";
    platform::sys::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", data.path().string());
    // XDG_DATA_DIRS points at a directory that does not exist, so only the private entry can
    // match.
    platform::sys::ScopedEnvironmentValue dataDirs("XDG_DATA_DIRS", (data / "none").string());

    EXPECT_EQ(frontmostApplication(server->displayName()), std::nullopt) << "no active window yet";

    struct Case {
        const char* instance;
        const char* windowClass;
        RunningApplication expected;
    };
    // A class matching a desktop file ID gives that entry's name and ID. An unmatched class gives
    // the class itself as the name and no ID. A class shaped like a relative path does not reach
    // the entry, so it also gets no ID.
    const Case cases[] = {
        {"editor", "org.example.Editor", {"Example Editor", "org.example.Editor", 4242}},
        {"term", "XTerm", {"XTerm", std::nullopt, 4242}},
        {"x",
         "../applications/org.example.Editor",
         {"../applications/org.example.Editor", std::nullopt, 4242}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowClass);
        // Each case uses a new window announced as active with that case's instance, class and pid
        // 4242.
        PasteWindow window(server->displayName());
        window.announceAsActive(c.instance, c.windowClass, 4242);
        EXPECT_EQ(frontmostApplication(server->displayName()), c.expected);
    }
}

}  // namespace
}  // namespace platform::desktop
