/*
 * Checks how download progress is turned into fractions of a caller-given weight. A
 * `ProgressReporter` maps the bytes of one file, plus the bytes of files already done, onto its
 * weight. `ConcurrentProgress` adds up the bytes of files downloading at once and counts the files
 * that have finished. Every report reaches a `Recorder`, so each test reads back the exact
 * sequence of fractions and phases.
 */
#include <gtest/gtest.h>
#include <vector>

#include "toolkit/Shared/Download/ConcurrentProgress.hpp"
#include "toolkit/Shared/Download/ProgressReporter.hpp"

namespace tessaphone {
namespace {

// Collects every report in arrival order; the handler captures `this`, so the recorder must
// outlive any callback made from it.
struct Recorder {
    std::vector<DownloadProgress> reports;
    ProgressHandler handler() {
        return [this](const DownloadProgress& progress) { reports.push_back(progress); };
    }
};

TEST(ProgressReporterTest, ReportsEarlierFilesPlusThisFileWithinTheWeight) {
    Recorder recorder;
    const ProgressReporter reporter{recorder.handler(), 0.5};
    const auto callback = reporter.liveBytesCallback(100, 400, 1, 3);
    ASSERT_TRUE(callback);
    // With 100 bytes before this file out of 400 and weight 0.5: (100 + 0) / 400 * 0.5 = 0.125.
    // The second argument, 9999, has no effect.
    callback(0, 9999);
    callback(100, -1);
    // (100 + 1000) / 400 is above 1, so the fraction is capped at the weight, 0.5.
    callback(1000, 1000);
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_DOUBLE_EQ(recorder.reports[0].fractionCompleted, 0.125);
    EXPECT_DOUBLE_EQ(recorder.reports[1].fractionCompleted, 0.25);
    EXPECT_DOUBLE_EQ(recorder.reports[2].fractionCompleted, 0.5);
    for (const auto& report : recorder.reports)
        EXPECT_EQ(report.phase, DownloadPhase::downloading(1, 3));
}

TEST(ProgressReporterTest, EdgeCases) {
    // A reporter with no handler gives an empty callback rather than one that does nothing.
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 100, 0, 1));

    Recorder recorder;
    const ProgressReporter reporter{recorder.handler(), 1.0};
    // A total of zero bytes gives no fraction to report, so nothing is sent.
    reporter.liveBytesCallback(0, 0, 0, 1)(50, 50);
    EXPECT_TRUE(recorder.reports.empty());
    // With zero files, the full weight is reported even though only 10 of 100 bytes arrived.
    reporter.liveBytesCallback(0, 100, 0, 0)(10, 100);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(recorder.reports[0].fractionCompleted, 1.0);
}

TEST(ConcurrentProgressTest, SumsFilesInFlightAndNeverGoesBack) {
    Recorder recorder;
    ConcurrentProgress progress(ProgressReporter{recorder.handler(), 1.0}, 400, 2);
    auto first = progress.liveBytesCallback(0);
    auto second = progress.liveBytesCallback(1);
    first(50, 100);
    second(150, 300);
    // Bytes are now 100 + 150 = 250 of 400, giving 0.625. The return value is the count of
    // finished files.
    EXPECT_EQ(progress.fileCompleted(0, 100), 1);
    // The sum would fall to 100 / 400 = 0.25, but the reported fraction stays at 0.625.
    second(0, 300);  // the second file restarts after a failed resume
    second(200, 300);
    EXPECT_EQ(progress.fileCompleted(1, 300), 2);

    std::vector<double> fractions;
    std::vector<int64_t> files;
    for (const auto& report : recorder.reports) {
        fractions.push_back(report.fractionCompleted);
        files.push_back(report.phase.completedFiles);
        EXPECT_EQ(report.phase.totalFiles, 2);
    }
    EXPECT_EQ(fractions, (std::vector<double>{0.125, 0.5, 0.625, 0.625, 0.75, 1.0}));
    EXPECT_EQ(files, (std::vector<int64_t>{0, 0, 1, 1, 1, 2}));
}

TEST(ConcurrentProgressTest, WithoutSizesCountsFilesAndWithoutFilesReportsTheWholeWeight) {
    Recorder recorder;
    // With no known total size, live bytes report nothing, and each finished file reports
    // completed / total files: 1/2, then 2/2. A negative or zero size passed to `fileCompleted`
    // does not change that.
    ConcurrentProgress bySize(ProgressReporter{recorder.handler(), 1.0}, 0, 2);
    bySize.liveBytesCallback(0)(10, 10);
    EXPECT_TRUE(recorder.reports.empty());
    bySize.fileCompleted(0, -1);
    bySize.fileCompleted(1, 0);
    ASSERT_EQ(recorder.reports.size(), 2u);
    EXPECT_DOUBLE_EQ(recorder.reports[0].fractionCompleted, 0.5);
    EXPECT_DOUBLE_EQ(recorder.reports[1].fractionCompleted, 1.0);

    Recorder weighted;
    // With no files at all, any byte callback reports the whole weight.
    ConcurrentProgress noFiles(ProgressReporter{weighted.handler(), 0.5}, 100, 0);
    noFiles.liveBytesCallback(0)(1, 1);
    ASSERT_EQ(weighted.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(weighted.reports[0].fractionCompleted, 0.5);

    ConcurrentProgress silent(ProgressReporter{}, 100, 2);
    EXPECT_FALSE(silent.liveBytesCallback(0));
    // Without a handler, finished files are still counted.
    EXPECT_EQ(silent.fileCompleted(0, 50), 1);
}

}  // namespace
}  // namespace tessaphone
