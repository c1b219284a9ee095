/*
 * Drives FailedRecordingsList through ListsFixture. Each test writes failed recordings to the
 * store, builds the app state and shows the list, then clicks its buttons and lets processEvents
 * or settle run the background retries. Rows are identified by the stem of their recording file,
 * so the failure named A is the file A.caf in the recordings folder. Until loadModel runs, every
 * retry button is disabled. The last two tests cover FileReveal: with no reachable bus it opens
 * the folder, which OpenedUrls records, and on a private dbus-daemon it calls ShowItems on a fake
 * file manager.
 */
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QProcess>
#include <QTest>

#include "app/Views/Brand/Components.hpp"
#include "app/Views/Brand/DayLabel.hpp"
#include "app/Views/Popover/Lists/FailedRecordingsList.hpp"
#include "app/Views/Popover/Lists/FailedRow.hpp"
#include "app/Views/Popover/Lists/FileReveal.hpp"
#include "tests/views/Lists/ListsFixture.hpp"

namespace vesk {
namespace {

using testing::ListsFixture;
using testing::OpenedUrls;

class FailedRecordingsListTest : public ListsFixture {
protected:
    // Maps the rows to the stems of their file names, in the order the list shows them.
    std::vector<std::string> rowIDs(const FailedRecordingsList& list) {
        std::vector<std::string> ids;
        for (auto* row : list.rows())
            ids.push_back(std::filesystem::path(row->recording().fileName).stem().string());
        return ids;
    }
};

TEST_F(FailedRecordingsListTest, RowsTellLengthTargetTimeAndReason) {
    // B's reason is long enough to wrap over several lines at the 420-pixel width, and the
    // screenshot captures that.
    writeFailed(
        {failedRecording("A", 95.4, "Mail", "No words were recognized", 1),
         failedRecording("B", 12, "Unknown",
                         "Retry failed: the recognizer broke while reading this recording, which is long "
                         "enough that its reason has to wrap over more than one line to be read whole.",
                         30)});
    makeState();
    auto& list = showView<FailedRecordingsList>(420);
    ASSERT_EQ(rowIDs(list), (std::vector<std::string>{"A", "B"}));
    FailedRow* first = list.rows()[0];
    // 95.4 seconds rounds to 1:35, the same as in DurationText.
    EXPECT_EQ(first->titleText(), "1:35 recording");
    EXPECT_EQ(first->appText(), "into Mail");
    // The date line joins the recording's day label and clock time with a single space.
    EXPECT_EQ(first->dateText(), DayLabel::string(first->recording().date) + " " +
                                     DayLabel::timeString(first->recording().date));
    // The application name Unknown gives an empty line instead of "into Unknown".
    EXPECT_EQ(list.rows()[1]->appText(), "") << "no \"into\" for an unknown application";
    EXPECT_EQ(list.rows()[1]->reasonText().toStdString(), store->failed()[1].reason);
    // Two rows give exactly one hairline, the one between them.
    EXPECT_EQ(list.findChildren<Hairline*>().size(), 1u) << "a rule between the rows only";

    // Without the speech model nothing can be retried; showing and deleting still work.
    EXPECT_TRUE(list.retryAllButton()->isVisible());
    // With two recordings, retry all is visible, but it stays disabled while no model is loaded,
    // like each row's retry; reveal and delete do not need the model.
    EXPECT_FALSE(list.retryAllButton()->isEnabled());
    for (auto* row : list.rows()) {
        EXPECT_FALSE(row->retryButton()->isEnabled());
        EXPECT_TRUE(row->revealButton()->isEnabled());
        EXPECT_TRUE(row->deleteButton()->isEnabled());
    }
    checkScreenshot(*window, "failed-no-model");

    // Loading the model enables retrying in the list that is already shown, without rebuilding it.
    loadModel();
    EXPECT_TRUE(list.retryAllButton()->isEnabled());
    EXPECT_TRUE(list.rows()[0]->retryButton()->isEnabled());
}

TEST_F(FailedRecordingsListTest, RetryShowsRetryingUntilItEndsAndASuccessRemovesTheRow) {
    writeFailed({failedRecording("A", 3, "Mail", "No words were recognized"),
                 failedRecording("B", 4, "Chat", "Transcription failed")});
    makeState();
    loadModel();
    auto& list = showView<FailedRecordingsList>(420);

    // Both failing answers are used up by the first click, since one retry tries the recognizer
    // twice.
    recognizer.answers = {"!", "!"};  // the first retry fails twice (with its own retry)
    QTest::mouseClick(list.rows()[0]->retryButton(), Qt::LeftButton);
    processEvents();  // the retry runs in the background, not yet done
    // After one round of events the retry is still running. The row shows its retrying state in
    // place of its button, retry all is disabled, and the other row can still be retried.
    EXPECT_TRUE(list.rows()[0]->isRetrying());
    EXPECT_FALSE(list.rows()[0]->retryButton()->isVisible());
    EXPECT_FALSE(list.retryAllButton()->isEnabled()) << "no retry of all while one runs";
    EXPECT_TRUE(list.rows()[1]->retryButton()->isEnabled());
    checkScreenshot(*window, "failed-retrying");

    // Once the work has finished, the failed retry's message replaces the row's reason and retry
    // all becomes available again.
    settle();
    EXPECT_FALSE(list.rows()[0]->isRetrying());
    EXPECT_EQ(list.rows()[0]->reasonText(), "Retry failed: the recognizer broke");
    EXPECT_TRUE(list.retryAllButton()->isEnabled());

    recognizer.answers = {"the words at last"};
    // A successful retry removes the row and its stored failure, adds the text to the history and
    // copies it through the paste fake; with one recording left, retry all is hidden.
    list.rows()[0]->retryButton()->click();
    settle();
    EXPECT_EQ(rowIDs(list), std::vector<std::string>{"B"});
    EXPECT_FALSE(list.retryAllButton()->isVisible()) << "one recording: no retry of all";
    ASSERT_EQ(state->transcriptHistory().size(), 1u);
    EXPECT_EQ(state->transcriptHistory()[0].text, "the words at last");
    EXPECT_EQ(paste.copied, std::vector<std::string>{"the words at last"});
}

TEST_F(FailedRecordingsListTest, RetryAllTranscribesThemOneAfterAnother) {
    writeFailed({failedRecording("A", 3, "Mail", "r"), failedRecording("B", 4, "Chat", "r"),
                 failedRecording("C", 5, "Notes", "r")});
    makeState();
    loadModel();
    auto& list = showView<FailedRecordingsList>();
    recognizer.answers = {"one", "two", "three"};
    // Retry all handles the three recordings in turn, each taking the next answer. The history
    // lists the newest entry first, so the last answer, three, is at the front.
    QTest::mouseClick(list.retryAllButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(list.rows().empty());
    EXPECT_TRUE(store->failed().empty());
    ASSERT_EQ(state->transcriptHistory().size(), 3u);
    EXPECT_EQ(state->transcriptHistory()[0].text, "three");
}

TEST_F(FailedRecordingsListTest, DeleteRemovesTheRecordingAndItsFileAtOnce) {
    writeFailed({failedRecording("A", 3, "Mail", "r"), failedRecording("B", 4, "Chat", "r")});
    makeState();
    auto& list = showView<FailedRecordingsList>();
    // Delete needs no settle: after a single round of events the row and its .caf file are gone,
    // while the other recording's file remains.
    QTest::mouseClick(list.rows()[1]->deleteButton(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(rowIDs(list), std::vector<std::string>{"A"});
    EXPECT_FALSE(std::filesystem::exists(recordingsFolder() / "B.caf"));
    EXPECT_TRUE(std::filesystem::exists(recordingsFolder() / "A.caf"));
}

TEST_F(FailedRecordingsListTest, OpenFolderAndShowInFolderWithoutAFileManagerOpenTheFolder) {
    writeFailed({failedRecording("A", 3, "Mail", "r")});
    makeState();
    OpenedUrls opened;
    auto& list = showView<FailedRecordingsList>();
    // Open folder and the show-in-folder fallback each open the recordings folder once, so two
    // URLs are expected.
    list.openFolderButton()->click();
    // Without a file manager on the bus, showing the file opens its folder.
    QDBusConnection noBus = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus");
    ASSERT_FALSE(noBus.isConnected());
    std::vector<std::filesystem::path> revealed;
    // setRevealer replaces the reveal action, so the test can record the file and pass its own
    // disconnected bus.
    list.setRevealer([&](const std::filesystem::path& file) {
        revealed.push_back(file);
        FileReveal::revealFile(file, noBus);
    });
    list.rows()[0]->revealButton()->click();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{recordingsFolder() / "A.caf"});
    // Polls until both folder openings arrive, waiting up to a minute.
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 2, 60000);
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(recordingsFolder().string()));
    for (const auto& url : opened.urls)
        EXPECT_EQ(url, folder);
    QDBusConnection::disconnectFromBus("no-bus");
}

/// A file manager on a private session bus that notes what it is asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Every URI passed to ShowItems, in the order of the calls.
    QStringList shown;

public slots:
    // The slot's name must match the D-Bus method name; its second argument is ignored.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

TEST_F(FailedRecordingsListTest, ShowInFolderAsksTheFileManagerToSelectTheFile) {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address")});
    // The test is skipped where dbus-daemon cannot start. With --print-address, the daemon writes
    // its bus address as the first line of its output.
    if (!daemon.waitForStarted(60000)) GTEST_SKIP() << "dbus-daemon cannot run here";
    ASSERT_TRUE(daemon.waitForReadyRead(60000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("file-manager"));
        // One named connection owns the file manager name and object, and the other is handed to
        // revealFile as the client.
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        ASSERT_TRUE(service.isConnected()) << address.toStdString();
        FakeFileManager manager;
        // ExportAllSlots makes ShowItems callable at the object path.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        OpenedUrls opened;
        const auto file = dir / "Recordings" / "A recording.caf";
        FileReveal::revealFile(file, client);
        QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, 60000);
        EXPECT_EQ(manager.shown[0],
                  QStringLiteral("file://") + QString::fromStdString(file.string()).replace(" ", "%20"));
        processEvents();
        // When the file manager answers, no folder is opened.
        EXPECT_TRUE(opened.urls.isEmpty()) << "the folder is opened only when no file manager answers";

        // Once nobody owns the name any more, the folder is opened instead.
        service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        // After the name is released, the same call falls back to opening the file's parent
        // folder.
        FileReveal::revealFile(file, client);
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 60000);
        EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
    }
    // The scope has already ended, so the connections and the fake are destroyed before the named
    // connections are removed and the daemon is stopped.
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    daemon.terminate();
    daemon.waitForFinished(5000);
}

}  // namespace
}  // namespace vesk

#include "FailedRecordingsListTests.moc"
