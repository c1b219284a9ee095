#pragma once

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/Models/AppState.hpp"
#include "app/Services/RecordingStore.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Views/AppStateObserver.hpp"
#include "app/Views/Brand/Brand.hpp"
#include "app/Views/Popover/PopoverViewState.hpp"
#include "tests/app/Services/DictationFakes.hpp"
#include "tests/support/FakeAudioSystem.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/views/Support/Screenshots.hpp"

namespace vesk::testing {

/// Catches what the views open with the desktop's default handler.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

/// A real application state over the dictation fakes (FakeDictation), with
/// fake audio devices and a paste target that notes copies, its queues drained
/// by the test; the observer and the popover's view state the lists take.
class ListsFixture : public ::testing::Test, protected FakeDictation {
protected:
    using Clock = std::chrono::system_clock;

    ListsFixture() { Brand::registerFonts(); }

    ~ListsFixture() override {
        window.reset();
        observer.reset();
        state.reset();
        settle();
    }

    /// A failed recording of `seconds`, made `hoursAgo` hours ago, with its
    /// file "<name>.caf"; `name` is one hexadecimal digit, the last of its id.
    FailedRecording failedRecording(const std::string& name, double seconds, const std::string& appName,
                                    const std::string& reason, double hoursAgo = 1) {
        std::filesystem::create_directories(recordingsFolder());
        FailedRecording recording;
        recording.id = "00000000-0000-4000-8000-00000000000" + name;
        recording.fileName = name + ".caf";
        recording.date = Clock::now() - std::chrono::seconds(int64_t(hoursAgo * 3600));
        recording.duration = seconds;
        recording.appName = appName;
        recording.reason = reason;
        std::ofstream(recordingsFolder() / recording.fileName) << "audio";
        return recording;
    }

    /// Writes the failed list a previous run left (before `makeState`).
    void writeFailed(const std::vector<FailedRecording>& recordings) {
        std::filesystem::create_directories(recordingsFolder());
        std::ofstream(recordingsFolder() / "failed.json") << nlohmann::json(recordings).dump();
    }

    std::filesystem::path recordingsFolder() const { return dir / "Recordings"; }

    void makeState() {
        makeService();
        auto deps = stateDependencies();
        deps.paste = &paste;
        deps.audioDevices = &audioSystem;
        deps.reopenRecorder = [this] { ++reopens; };
        deps.now = [this] { return historyNow; };
        // The views' own actions (the hero's "Stop and paste") release on the real host clock.
        deps.hostNow = {};
        FakeDictation::makeState(deps);
        observer = std::make_unique<AppStateObserver>(*state);
    }

    /// Adds a dictation made `hoursAgo` hours ago.
    void addHistory(const std::string& text, const std::string& appName, double hoursAgo = 0) {
        historyNow = Clock::now() - std::chrono::seconds(int64_t(hoursAgo * 3600));
        state->addToHistory(text, appName, std::nullopt);
    }

    void loadModel() {
        service->initialize(false);
        settle();
    }

    /// Runs the queued main-thread work and the background work, then lets
    /// the views follow.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            while (runNext()) {
            }
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    /// Lets the views follow without running the queued work.
    static void processEvents() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    /// A window the size of the popover's content region on its background,
    /// holding `view`.
    std::unique_ptr<QWidget> host(QWidget* view, int height = 380) {
        auto window = std::make_unique<QWidget>();
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Brand::surface());
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window->resize(480, height);
        window->show();
        processEvents();
        return window;
    }

    /// Shows a new `View` of the state in `window`.
    template <class View>
    View& showView(int height = 380) {
        auto* view = new View(*observer, viewState);
        window = host(view, height);
        return *view;
    }

    /// Saves the screenshot and checks that something was drawn at the size.
    void checkScreenshot(QWidget& window, const QString& name) {
        processEvents();
        const QImage image = saveScreenshot(window, name);
        EXPECT_EQ(image.width(), window.width() * int(image.devicePixelRatio())) << name.toStdString();
        EXPECT_GT(distinctColours(image), 8) << name.toStdString() << " looks empty";
    }

    tessaphone::testing::FakeAudioSystem audioSystem;
    RecordingPaste paste;
    std::unique_ptr<AppStateObserver> observer;
    PopoverViewStateObject viewState;
    Clock::time_point historyNow = Clock::now();
    int reopens = 0;
    std::unique_ptr<QWidget> window;
};

}  // namespace vesk::testing
