/*
 * Tests ModelHub::download of one repository subfolder from the fake hub. SetUp publishes five
 * files under voices, including a nested folder, a name with a space and an empty file, plus one
 * file under other. The download helper forwards each call with the test's context, so a test
 * varies only the subfolder, the concurrency, the progress handler and the skip callback. Faults
 * on the hub hold, refuse or replace responses. A replaced tree listing lets a test offer hostile
 * paths and check that they are refused or skipped.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/UnsafePathError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

constexpr Repo repo = Repo::kokoro;
constexpr const char* remote = "tessaphone/kokoro-82m-coreml";

class ModelHubSubfolderTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFile(remote, "voices/af.bin", std::string(3000, 'a'));
        hub_.addFile(remote, "voices/bf.bin", std::string(3000, 'b'));
        hub_.addFile(remote, "voices/cf bin.bin", std::string(3000, 'c'));
        hub_.addFile(remote, "voices/extra/d.bin", std::string(3000, 'd'));
        hub_.addFile(remote, "voices/empty.txt", "");
        hub_.addFile(remote, "other/e.bin", "e");
    }

    void download(const std::string& subfolder, DownloadConfig config = {}, ProgressHandler handler = {},
                  ModelHub::ShouldSkip skip = {}) {
        ModelHub::download(repo, subfolder, directory_.path(), config, std::move(handler), std::move(skip),
                           std::nullopt, context_);
    }
};

TEST_F(ModelHubSubfolderTest, SeveralFilesInFlightAndTheWholeRangeForTransfer) {
    // Each of these three bodies stops after 100 bytes until it is released, so none of the
    // transfers can finish early.
    for (const char* file : {"voices/af.bin", "voices/bf.bin", "voices/cf bin.bin"}) {
        Fault held;
        held.holdAfterBytes = 100;
        hub_.addFault(FakeModelHub::resolvePath(remote, "main", file), held);
    }
    // The handler may be called from more than one transfer, so reports are appended under the
    // mutex and read only after join.
    std::mutex mutex;
    std::vector<DownloadProgress> reports;
    DownloadConfig config;
    config.maxConcurrentFiles = 3;
    std::thread worker([&] {
        download("voices", config, [&](const DownloadProgress& progress) {
            std::lock_guard guard(mutex);
            reports.push_back(progress);
        });
    });
    hub_.waitForHeldBodies(3);  // three transfers are open at the same time
    hub_.releaseHeldBodies();
    worker.join();

    // The folder gets the three held files, the nested extra/d.bin and the empty file, while
    // nothing under other is fetched.
    EXPECT_EQ(read(directory_ / "voices/cf bin.bin"), std::string(3000, 'c'));
    EXPECT_EQ(read(directory_ / "voices/extra/d.bin"), std::string(3000, 'd'));
    EXPECT_TRUE(fs::exists(directory_ / "voices/empty.txt"));
    EXPECT_FALSE(fs::exists(directory_ / "other"));
    EXPECT_TRUE(logged("Found 5 files in voices"));
    EXPECT_TRUE(logged("Downloaded 5/5 voices files"));
    EXPECT_TRUE(logged("Downloaded voices from kokoro"));
    ASSERT_GE(reports.size(), 3u);
    // Progress is 0 while listing and still 0 once the five files are known, then ends at 1.0 with
    // five of five done.
    EXPECT_EQ(reports[0], (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(reports[1], (DownloadProgress{0, DownloadPhase::downloading(0, 5)}));
    EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(5, 5)}));

    // A second call fetches nothing.
    hub_.clearRequests();
    // Every file is already on disk, so this call makes no file request.
    download("voices");
    EXPECT_TRUE(fileRequests().empty());
}

TEST_F(ModelHubSubfolderTest, ShouldSkipVetoesFilesAndWholeFolders) {
    std::vector<std::string> asked;
    // Returning true vetoes a path. Folders are asked about too, and a vetoed folder's listing is
    // never requested.
    download("voices", {}, {}, [&](const std::string& path) {
        asked.push_back(path);
        return path == "voices/extra" || path == "voices/bf.bin";
    });
    EXPECT_TRUE(fs::exists(directory_ / "voices/af.bin"));
    EXPECT_FALSE(fs::exists(directory_ / "voices/bf.bin"));
    EXPECT_FALSE(fs::exists(directory_ / "voices/extra"));
    EXPECT_EQ(hub_.requestCount(FakeModelHub::treePath(remote, "main", "voices/extra")), 0u);
}

TEST_F(ModelHubSubfolderTest, RefusalsBeforeAnythingIsWritten) {
    // Offline, the error names the operation and no progress is reported before it.
    HFClient::setOfflineMode(true);
    bool reported = false;
    try {
        download("voices", {}, [&](const DownloadProgress&) { reported = true; });
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "download(kokoro/voices)");
    }
    EXPECT_FALSE(reported);
    HFClient::setOfflineMode(false);

    // A parent step, an absolute path and a path climbing out through .. are each refused. An
    // empty subfolder would mean the repository root, so it gets its own message.
    for (const char* subfolder : {"../voices", "/voices", "voices/../.."})
        EXPECT_THROW(download(subfolder), UnsafePathError) << subfolder;
    try {
        download("");
        ADD_FAILURE() << "the repository root was accepted as a subfolder";
    } catch (const UnsafePathError& error) {
        EXPECT_EQ(std::string(error.what()), "Refusing subfolder download into " +
                                                 directory_.path().string() +
                                                 ": the subfolder must not be empty");
    }
    EXPECT_EQ(hub_.requestCount(), 0u);

    // A listing that names files outside the subfolder.
    for (const std::string path : {"voices/../../escape.bin", "other/e.bin", "other/e.bin.partial"}) {
        hub_.clearFaults();
        hub_.addFault(FakeModelHub::treePath(remote, "main", "voices"),
                      testing::jsonBody(R"([{"type":"file","path":")" + path + R"(","size":1,"oid":"x"}])"));
        EXPECT_THROW(download("voices"), UnsafePathError) << path;
    }
    // Every listing is refused before any file is requested, so nothing lands outside the folder.
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(directory_.path().parent_path() / "escape.bin"));
    EXPECT_FALSE(fs::exists(directory_ / "other"));
}

TEST_F(ModelHubSubfolderTest, AListingNeverWritesTheCachesOwnFiles) {
    hub_.addFile(remote, "E.mlmodelc/coremldata.bin", "coreml");
    hub_.addFile(remote, "E.mlmodelc/weights/weight.bin", std::string(5000, 'w'));
    hub_.addFile(remote, "models/B.mlmodelc/coremldata.bin", "coreml");
    hub_.addFile(remote, "models/B.mlmodelc/weights/weight.bin", std::string(5000, 'b'));
    // Each subfolder is filled once from the hub and copied aside, so every case starts from the
    // same complete tree.
    const char* const subfolders[] = {"voices", "E.mlmodelc", "models"};
    testing::TemporaryDirectory pristine;
    for (const char* subfolder : subfolders) {
        download(subfolder);
        fs::copy(directory_ / subfolder, pristine / subfolder, fs::copy_options::recursive);
    }
    // filled maps each relative path to the SHA-256 hex of its content, and every case must leave
    // exactly this map.
    const auto filled = filesUnder(directory_.path());
    ASSERT_EQ(filled.at("E.mlmodelc/weights/weight.bin"), FakeModelHub::sha256Hex(std::string(5000, 'w')));

    struct Case {
        const char* name;
        const char* subfolder;
        const char* listedFolder;
        // The listing of `listedFolder` in order, as (path, content); the hub serves each non-empty one.
        std::vector<std::pair<std::string, std::string>> entries;
        const char* skipped;
    };
    // Each listing names a file the cache keeps for itself, such as a revision marker, a partial
    // transfer, a validator sidecar, a lock file or a file under a folder named as a partial.
    // skipped is the entry that must be logged as skipped.
    const Case cases[] = {
        {"the folder's revision marker, naming another revision",
         "voices",
         "voices",
         {{"voices/.tessaphone-revision", "other\n"}, {"voices/af.bin", std::string(3000, 'a')}},
         "voices/.tessaphone-revision"},
        {"a partial file before its file listed empty",
         "E.mlmodelc",
         "E.mlmodelc/weights",
         {{"E.mlmodelc/weights/weight.bin.partial", std::string(700, 'p')},
          {"E.mlmodelc/weights/weight.bin", ""}},
         "E.mlmodelc/weights/weight.bin.partial"},
        {"a partial bundle, then the bundle as a file",
         "models",
         "models",
         {{"models/B.mlmodelc.partial", std::string(64, 'p')}, {"models/B.mlmodelc", std::string(64, 'f')}},
         "models/B.mlmodelc.partial"},
        {"a validator sidecar",
         "voices",
         "voices",
         {{"voices/bf.bin.partial.etag", "\"other\""}},
         "voices/bf.bin.partial.etag"},
        {"a folder's lock file", "voices", "voices", {{"voices/.extra.lock", "lock"}}, "voices/.extra.lock"},
        {"a file inside a folder named as a partial file",
         "voices",
         "voices",
         {{"voices/af.bin.partial/x", "x"}},
         "voices/af.bin.partial/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restoring the pristine copies keeps a change made by one case from hiding or causing a
        // failure in the next.
        for (const char* subfolder : subfolders) {
            fs::remove_all(directory_ / subfolder);
            fs::copy(pristine / subfolder, directory_ / subfolder, fs::copy_options::recursive);
        }
        // Entries with empty content are listed but not published, so the hub has no body to serve
        // for them.
        nlohmann::json listing = nlohmann::json::array();
        for (const auto& [path, content] : c.entries) {
            listing.push_back({{"type", "file"}, {"path", path}, {"size", content.size()}});
            if (!content.empty()) hub_.addFile(remote, path, content);
        }
        hub_.clearFaults();
        hub_.addFault(FakeModelHub::treePath(remote, "main", c.listedFolder),
                      testing::jsonBody(listing.dump()));
        download(c.subfolder);
        // The tree must match filled path for path and hash for hash, with no extra file and no
        // replaced or removed one.
        EXPECT_EQ(filesUnder(directory_.path()), filled);
        EXPECT_TRUE(logged(std::string("Skipping listed file ") + c.skipped));
    }

    // The next fills, from the hub's own listings, keep every file.
    hub_.clearFaults();
    // The files the cases published now appear in the hub's own listings, so these fills check
    // that they are skipped there too.
    for (const char* subfolder : subfolders)
        download(subfolder);
    EXPECT_EQ(filesUnder(directory_.path()), filled);
}

TEST_F(ModelHubSubfolderTest, AnEmptySubfolderReportsCompletion) {
    std::vector<DownloadProgress> reports;
    // A subfolder with no files on the hub is not an error: listing is followed by completion at
    // 1.0 with zero of zero files.
    download("nothing", {}, [&](const DownloadProgress& progress) { reports.push_back(progress); });
    EXPECT_EQ(reports, (std::vector<DownloadProgress>{{0, DownloadPhase::listing()},
                                                      {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_TRUE(logged("Found 0 files in nothing"));
}

TEST_F(ModelHubSubfolderTest, OneFailureCancelsTheOthers) {
    auto missing = testing::jsonBody("{}", 404);
    hub_.addFault(FakeModelHub::resolvePath(remote, "main", "voices/af.bin"), missing);
    DownloadConfig config;
    config.maxConcurrentFiles = 0;  // one at a time
    // The error ends the download with af.bin unwritten, and the single file request shows nothing
    // was fetched after the failing file.
    EXPECT_THROW(download("voices", config), DownloadError);
    EXPECT_FALSE(fs::exists(directory_ / "voices/af.bin"));
    EXPECT_EQ(fileRequests().size(), 1u);
}

}  // namespace
}  // namespace tessaphone
