/*
 * Exports timed embeddings to JSON with EmbeddingExport::exportEmbeddings, reads the file back
 * with platform::sys::readFile, and decodes it into ExportPayload records to check each field, the
 * cluster column and that frame weights stay out. Further tests check that decoding needs every
 * key but tolerates extra ones. They also check that non-finite values throw std::domain_error
 * while leaving the earlier file and folder unchanged, and that file-system failures throw
 * std::system_error and leave no file behind. Each test works in its own temporary folder, created
 * in SetUp and removed in TearDown, and passes the fixture's logger to every export.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "tests/toolkit/Diarizer/Offline/KnownSpeakers.hpp"
#include "tests/toolkit/Speaker/SpeakerTestSupport.hpp"
#include "toolkit/Diarizer/Offline/Core/EmbeddingExport.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using EmbeddingExport::ExportPayload;
using testing::KnownSpeakers;

class EmbeddingExportTest : public testing::LoggedTest {
protected:
    // The folder name joins the process id and the test name so separate tests and parallel runs
    // never share files; remove_all first clears anything a previous run with the same name left
    // there.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("offline-export-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Row i belongs to speaker i % 2 at noise 0.3, and timed() puts it in chunk i / 3 with local
    // speaker i % 3, so count 3 gives chunk 0 with speakers 0, 1, 2. Each call builds a fresh
    // KnownSpeakers whose generator starts from the same seed, so equal counts give identical
    // rows.
    std::vector<TimedEmbedding> embeddings(size_t count) {
        auto speakers = KnownSpeakers::orthogonal(2);
        std::vector<TimedEmbedding> result;
        for (size_t i = 0; i < count; ++i)
            result.push_back(KnownSpeakers::timed(speakers.embedding(i % 2, 0.3), static_cast<int64_t>(i)));
        return result;
    }

    // Sorted so comparisons do not depend on directory iteration order.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    AppLogger logger_{"OfflineDiarizer"};
    fs::path folder_;
};

// Three embeddings but only two assignments: the third row has no cluster and must decode as -1.
TEST_F(EmbeddingExportTest, RoundTripWithClustersAndMissingAssignments) {
    const auto timed = embeddings(3);
    const std::string path = (folder_ / "embeddings.json").string();
    EmbeddingExport::exportEmbeddings(timed, {2, 0}, path, logger_);
    EXPECT_TRUE(logged("Exported 3 embeddings to " + path));

    const std::string text = platform::sys::readFile(path);
    // No newline anywhere: the JSON is written compactly on one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto payloads = nlohmann::json::parse(text).get<std::vector<ExportPayload>>();
    ASSERT_EQ(payloads.size(), 3u);
    const std::vector<int64_t> clusters{2, 0, -1};
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& payload = payloads[i];
        EXPECT_EQ(payload.chunkIndex, timed[i].chunkIndex);
        EXPECT_EQ(payload.speakerIndex, timed[i].speakerIndex);
        EXPECT_EQ(payload.startFrame, timed[i].startFrame);
        EXPECT_EQ(payload.endFrame, timed[i].endFrame);
        EXPECT_EQ(payload.startTime, timed[i].startTime);
        EXPECT_EQ(payload.endTime, timed[i].endTime);
        EXPECT_EQ(payload.embedding256, timed[i].embedding256);  // exact: shortest float text reads back
        EXPECT_EQ(payload.rho128, timed[i].rho128);
        EXPECT_EQ(payload.cluster, clusters[i]);
    }
    // Frame weights stay out of the file.
    EXPECT_FALSE(nlohmann::json::parse(text)[0].contains("frameWeights"));

    // Replacing with no embeddings writes an empty array; surplus assignments are ignored.
    EmbeddingExport::exportEmbeddings({}, {1, 2, 3}, path, logger_);
    // The replaced file holds exactly the two characters of an empty array.
    EXPECT_EQ(platform::sys::readFile(path), "[]");
    EXPECT_TRUE(logged("Exported 0 embeddings to " + path));
}

// A payload converted to JSON and back must compare equal even with an unknown key added, and
// dropping "cluster" must make decoding throw.
TEST_F(EmbeddingExportTest, DecodingRequiresEveryKeyAndIgnoresOthers) {
    ExportPayload payload{1, 2, 3, 4, 0.5, 1.5, {0.25f}, {2.0}, 7};
    nlohmann::json json = payload;
    json["extra"] = "ignored";
    EXPECT_EQ(json.get<ExportPayload>(), payload);
    json.erase("cluster");
    EXPECT_THROW((void)json.get<ExportPayload>(), nlohmann::json::exception);
}

TEST_F(EmbeddingExportTest, NonFiniteValueFailsAndLeavesTheEarlierFileIntact) {
    const std::string path = (folder_ / "embeddings.json").string();
    // A valid file is written first so each failed export can be compared against it.
    EmbeddingExport::exportEmbeddings(embeddings(2), {0, 1}, path, logger_);
    const std::string before = platform::sys::readFile(path);
    // Each lambda spoils one field of row 1: a NaN in rho128, an infinity in embedding256, a NaN
    // in endTime.
    for (const auto& spoil : std::vector<std::function<void(TimedEmbedding&)>>{
             [](auto& e) { e.rho128[3] = std::nan(""); },
             [](auto& e) { e.embedding256[0] = INFINITY; },
             [](auto& e) { e.endTime = std::nan(""); }}) {
        // Fresh rows on each pass, so every attempt carries exactly one bad value.
        auto timed = embeddings(2);
        spoil(timed[1]);
        EXPECT_THROW(EmbeddingExport::exportEmbeddings(timed, {0, 1}, path, logger_), std::domain_error);
        EXPECT_EQ(platform::sys::readFile(path), before);
        // The only entry is the target itself, so no temporary file was left beside it.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"embeddings.json"});
    }
}

TEST_F(EmbeddingExportTest, FailedWriteLeavesNoFileBehind) {
    // A missing folder: the file system's error, and nothing created.
    EXPECT_THROW(EmbeddingExport::exportEmbeddings(embeddings(1), {0}, (folder_ / "missing" / "e.json").string(),
                                                   logger_),
                 std::system_error);
    EXPECT_TRUE(folderEntries().empty());

    // A target that cannot be replaced (a folder with content): the temporary file is removed.
    fs::create_directories(folder_ / "taken" / "inside");
    // The target path is a non-empty directory, which cannot be replaced by a file.
    EXPECT_THROW(EmbeddingExport::exportEmbeddings(embeddings(1), {0}, (folder_ / "taken").string(), logger_),
                 std::system_error);
    // Only the directory remains, so the temporary file written before the failed replace was
    // removed.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"taken"});

    // A read-only folder, where permissions apply to this process.
    const fs::path locked = folder_ / "locked";
    fs::create_directories(locked);
    // Owner read and execute only, so creating a file inside must fail.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // A process that bypasses permission bits can still write here, so the check runs only when
    // write access is really denied.
    if (::access(locked.c_str(), W_OK) != 0) {
        EXPECT_THROW(EmbeddingExport::exportEmbeddings(embeddings(1), {0}, (locked / "e.json").string(), logger_),
                     std::system_error);
        EXPECT_TRUE(fs::is_empty(locked));
    }
    // Write permission is restored so TearDown's remove_all can delete the folder.
    fs::permissions(locked, fs::perms::owner_all);
    // None of the three failures may log a success message.
    EXPECT_FALSE(logged("Exported"));
}

}  // namespace
}  // namespace tessaphone
