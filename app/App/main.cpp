// The application's entry point: one copy per user, a QApplication without a
// main window that keeps running when its last window closes, the delegate
// and its launch sequence, and an orderly end on SIGTERM and SIGINT.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "app/App/AppDelegate.hpp"
#include "app/App/PillOverlay.hpp"
#include "app/AppEnvironment.hpp"
#include "app/Models/AppState.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Popover/MainPopoverView.hpp"
#include "app/Views/Settings/SettingsView.hpp"
#include "app/Views/Updater.hpp"
#include "platform/desktop/SingleInstance.hpp"
#include "platform/desktop/Workspace.hpp"

namespace {

int signalPipe[2] = {-1, -1};

// Runs in signal context, so it does nothing but write one byte to the pipe; the event loop reacts
// to that byte. The write end is non-blocking, so if the pipe is full the write fails instead of
// blocking inside the handler.
void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

/// SIGTERM and SIGINT end the event loop, so that the delegate's end runs.
void quitOnTerminationSignals(QApplication& application) {
    // If the pipe cannot be made, no handlers are installed and both signals keep their default
    // action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The notifier is parented to the application, and it watches the read end. It turns the
    // handler's byte into a quit on the main thread.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
    // quit() makes exec() return normally, so aboutToQuit is emitted and the delegate's end runs.
    // The byte is never read back.
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QApplication::quit(); });
    // The mask is empty and no flags are set, so no other signal is blocked while the handler
    // runs.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    QApplication::setDesktopFileName(QStringLiteral("vesk"));
    // There is no main window, so closing the popover or the settings window must not end the
    // process.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationVersion(QStringLiteral(VESK_SHORT_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vesk/vesk.svg")));
    // The version keys the settings window reads.
    application.setProperty("CFBundleShortVersionString", QStringLiteral(VESK_SHORT_VERSION));
    application.setProperty("CFBundleVersion", QStringLiteral(VESK_BUILD_VERSION));

    // A second launch asks the running copy to open its popover, and ends.
    std::unique_ptr<vesk::AppDelegate> delegate;
    // The delegate does not exist yet when this lambda is built. The request is therefore queued
    // on the application, and the running delegate is looked up through shared() when the block
    // runs.
    platform::desktop::SingleInstance instance("vesk", [&application] {
        QMetaObject::invokeMethod(
            &application,
            [] {
                // If no delegate is running at that moment, shared() gives null and the reopen
                // request is dropped.
                if (auto* running = vesk::AppDelegate::shared()) running->applicationShouldHandleReopen();
            },
            Qt::QueuedConnection);
    });
    // A secondary launch returns 0 before any environment, audio or shortcut listener exists, and
    // before any signal handler is installed.
    if (!instance.isPrimary()) return 0;
    quitOnTerminationSignals(application);

    // The dictation's real objects, then the windows over them.
    vesk::AppEnvironment environment;
    vesk::AppStateObserver observer(environment.appState());
    vesk::Updater updater;

    // The delegate gets pointers and factories, not ownership. The environment, observer and
    // updater are locals of main, and the delegate is reset before they are destroyed.
    vesk::AppDelegate::Dependencies dependencies;
    dependencies.state = &environment.appState();
    dependencies.observer = &observer;
    dependencies.hotkeys = &environment.hotkeys();
    dependencies.defaults = &environment.defaults();
    dependencies.registerFonts = [] { vesk::Brand::registerFonts(); };
    dependencies.launchDictation = [&environment] { environment.launch(); };
    dependencies.makeOverlay = [] {
        // The overlay asks for the focused application's process id on demand. It gets nullopt
        // when no frontmost application is found.
        return std::make_unique<vesk::PillOverlay>([]() -> std::optional<pid_t> {
            const auto focused = platform::desktop::frontmostApplication();
            return focused ? focused->pid : std::nullopt;
        });
    };
    // These factories capture main's locals by reference, which is sound only because every view
    // is built while those locals exist.
    dependencies.makePopoverContent = [&](QWidget* parent) {
        vesk::MainPopoverView::Dependencies popover;
        popover.soundEffects = &environment.soundEffects();
        popover.showSettingsWindow = [] {
            if (auto* running = vesk::AppDelegate::shared()) running->showSettingsWindow();
        };
        popover.downloadModelAgain = [&environment] { environment.loadSpeechModelAgain(); };
        // The new view is parented to the given widget, so Qt owns it.
        return new vesk::MainPopoverView(observer, &updater, parent, popover);
    };
    dependencies.makeSettingsContent = [&](QWidget* parent) {
        return new vesk::SettingsView(observer, environment.vocabulary(), environment.soundEffects(), updater,
                                      parent);
    };
    delegate = std::make_unique<vesk::AppDelegate>(dependencies);
    environment.onRecordingStarted = [&delegate](uint64_t pressedAt) {
        delegate->recordingStarted(pressedAt);
    };
    QObject::connect(&application, &QApplication::aboutToQuit, delegate.get(),
                     [&delegate] { delegate->applicationWillTerminate(); });
    // Queued, so applicationDidFinishLaunching runs only once exec() has started the event loop.
    QMetaObject::invokeMethod(
        &application, [&delegate] { delegate->applicationDidFinishLaunching(); }, Qt::QueuedConnection);
    const int status = application.exec();
    // Cleared first, so that the environment keeps no path into the delegate once the delegate is
    // reset.
    environment.onRecordingStarted = nullptr;
    // The delegate goes before the environment, observer and updater it points at; those are
    // destroyed in reverse order of declaration at return.
    delegate.reset();
    return status;
}
