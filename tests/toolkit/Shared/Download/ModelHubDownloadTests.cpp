/*
 * Tests ModelHub::download end to end against the FakeModelHub served by HubTest. The cases cover
 * which files of a repository are fetched for a required variant and how progress is reported.
 * They also cover resuming cut transfers, refetching files left beside unfinished ones, refusing
 * listings that point outside the folder, digest failures, offline mode and client errors. Pinned
 * revisions, adoption of unmarked folders and the repository include rule are covered too. SetUp
 * fills a fake repository, download() calls ModelHub::download for the sortformer folder, and
 * fetchedFiles() recovers the file paths from the requests the hub recorded, which is how each
 * test tells what was actually fetched.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/UnsafePathError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

// A repository without subfolder whose required set is the variant alone.
constexpr Repo repo = Repo::sortformer;
// The hub's repository id, which the request and fault paths below are built from.
constexpr const char* remote = "tessaphone/diar-streaming-sortformer-coreml";
const std::string variant = "Model.mlmodelc";

class ModelHubDownloadTest : public testing::HubTest {
protected:
    // The fake repository holds the required bundle, with one empty file and a 5000-byte weight.
    // It also holds two plain git files and a second bundle, Other.mlmodelc, that is not required.
    void SetUp() override {
        HubTest::SetUp();
        hub_.addFile(remote, "Model.mlmodelc/coremldata.bin", "coreml");
        hub_.addFile(remote, "Model.mlmodelc/weights/weight.bin", std::string(5000, 'w'));
        hub_.addFile(remote, "Model.mlmodelc/empty.bin", "");
        hub_.addFile(remote, "config.json", "{\"a\":1}", git());
        hub_.addFile(remote, "README.md", "# readme", git());
        hub_.addFile(remote, "Other.mlmodelc/coremldata.bin", "other");
    }

    // Options with lfs turned off, so the file is added to the fake hub as a non-LFS file.
    static FakeModelHub::FileOptions git() {
        FakeModelHub::FileOptions options;
        options.lfs = false;
        return options;
    }

    fs::path folder() const { return directory_ / "sortformer"; }

    // Every test downloads the same repo, variant and context. Only the progress handler varies,
    // and the other arguments are left empty.
    void download(ProgressHandler handler = {}) {
        ModelHub::download(repo, directory_.path(), variant, {}, {}, std::move(handler), std::nullopt,
                           context_);
    }

    std::vector<std::string> fetchedFiles() const {
        std::vector<std::string> result;
        for (const auto& request : fileRequests()) {
            const auto revisionStart = request.path.find("/resolve/") + 9;
            result.push_back(request.path.substr(request.path.find('/', revisionStart) + 1));
        }
        return result;
    }

    // errorOf returns the caught E. Any other exception is flagged and rethrown, and a body that
    // does not throw is flagged and ends with logic_error, so the caller never goes on with an
    // invented error.
    template <class E, class F>
    static E errorOf(F&& body) {
        try {
            body();
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "other error: " << other.what();
            throw;
        }
        ADD_FAILURE() << "no error";
        throw std::logic_error("no error");
    }
};

// Only three files are requested, yet four are counted, because the empty file is created without
// a request. README.md and the unrequired bundle are not fetched.
TEST_F(ModelHubDownloadTest, FetchesTheRequiredBundleAndMetadataInHalfTheProgressRange) {
    std::vector<DownloadProgress> reports;
    download([&](const DownloadProgress& progress) { reports.push_back(progress); });

    EXPECT_EQ(fetchedFiles(), (std::vector<std::string>{"Model.mlmodelc/coremldata.bin",
                                                        "Model.mlmodelc/weights/weight.bin", "config.json"}));
    EXPECT_EQ(read(folder() / "Model.mlmodelc/weights/weight.bin"), std::string(5000, 'w'));
    EXPECT_TRUE(fs::exists(folder() / "Model.mlmodelc/empty.bin"));
    EXPECT_FALSE(fs::exists(folder() / "README.md"));
    EXPECT_FALSE(fs::exists(folder() / "Other.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder() / ModelCache::revisionMarkerName));  // "main" is never stamped
    EXPECT_TRUE(logged("Found 4 files to download"));
    EXPECT_TRUE(logged("Downloaded 4/4 files"));
    EXPECT_TRUE(logged("Downloaded all required models for sortformer"));

    // Progress starts at 0 in the listing phase and never decreases. It stays within the first
    // half of the range, ending at 0.5, and every report after the first carries the 5013-byte
    // total.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    // Once listed, the reports name the size of what is fetched: 6 + 5000 + 0 + 7 bytes.
    EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(4, 4, 5013)}));
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
        EXPECT_LE(reports[i].fractionCompleted, 0.5);
        EXPECT_EQ(reports[i].phase.totalBytes, 5013) << i;
    }

    // A second call lists and trusts what is there.
    hub_.clearRequests();
    download();
    EXPECT_TRUE(fetchedFiles().empty());
}

TEST_F(ModelHubDownloadTest, AFailedFileEndsTheCallAndTheNextCallResumesIt) {
    Fault cut;
    cut.cutAfterBytes = 1000;
    cut.times = 4;
    hub_.addFault(FakeModelHub::resolvePath(remote, "main", "Model.mlmodelc/weights/weight.bin"), cut);
    EXPECT_ANY_THROW(download());
    EXPECT_TRUE(fs::exists(folder() / "Model.mlmodelc/coremldata.bin"));
    // Each of the 4 attempts resumed where the one before was cut.
    EXPECT_EQ(fs::file_size(folder() / "Model.mlmodelc/weights/weight.bin.partial"), 4000u);
    EXPECT_TRUE(fs::exists(folder() / "Model.mlmodelc/weights/weight.bin.partial.etag"));

    hub_.clearRequests();
    download();
    // The next call requests only what is still outstanding: the weight, resumed from byte 4000 by
    // a Range header, and config.json, which was never reached.
    EXPECT_EQ(fetchedFiles(), (std::vector<std::string>{"Model.mlmodelc/weights/weight.bin", "config.json"}));
    EXPECT_EQ(fileRequests().front().header("Range"), "bytes=4000-");
    EXPECT_EQ(read(folder() / "Model.mlmodelc/weights/weight.bin"), std::string(5000, 'w'));
    EXPECT_FALSE(fs::exists(folder() / "Model.mlmodelc/weights/weight.bin.partial"));
}

// A full copy with a .partial beside it counts as incomplete and is fetched again. An empty file
// with a .partial beside it is rewritten empty without a request, and every leftover is removed.
TEST_F(ModelHubDownloadTest, AFileWithAnUnfinishedTransferBesideItIsFetchedAgain) {
    download();
    const auto weight = folder() / "Model.mlmodelc/weights/weight.bin";
    // A copy of unknown standing beside a transfer to it that never finished, and an empty file with one.
    write(weight, "cut short");
    write(folder() / "Model.mlmodelc/weights/weight.bin.partial", std::string(100, 'w'));
    write(folder() / "Model.mlmodelc/empty.bin.partial", "x");
    EXPECT_EQ(ModelCache::incompleteFiles(folder(), {variant}), std::vector<std::string>{variant});

    hub_.clearRequests();
    download();
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>{"Model.mlmodelc/weights/weight.bin"});
    EXPECT_EQ(read(weight), std::string(5000, 'w'));
    EXPECT_EQ(read(folder() / "Model.mlmodelc/empty.bin"), "");
    for (const char* left : {"Model.mlmodelc/weights/weight.bin.partial", "Model.mlmodelc/weights/weight.bin.partial.etag",
                             "Model.mlmodelc/empty.bin.partial"})
        EXPECT_FALSE(fs::exists(folder() / left)) << left;
    EXPECT_TRUE(ModelCache::incompleteFiles(folder(), {variant}).empty());

    // Whole again: trusted from now on.
    hub_.clearRequests();
    download();
    EXPECT_TRUE(fetchedFiles().empty());
}

// Each path, placed in a faked tree listing, leads outside the folder or names a partial file.
// download must throw UnsafePathError carrying that path before any file request, and it must not
// create the folder.
TEST_F(ModelHubDownloadTest, AListingThatPointsOutsideWritesNothing) {
    for (const std::string path : {"../escape.json", "/tmp/abs.json", "Model.mlmodelc/../../escape.json",
                                   "Model.mlmodelc/../../escape.partial"}) {
        SCOPED_TRACE(path);
        hub_.clearFaults();
        hub_.clearRequests();
        hub_.addFault(FakeModelHub::treePath(remote, "main"),
                      testing::jsonBody(R"([{"type":"file","path":")" + path + R"(","size":4,"oid":"x"},
                                   {"type":"file","path":"config.json","size":7,"oid":"y"}])"));
        const auto error = errorOf<UnsafePathError>([&] { download(); });
        EXPECT_EQ(error.path(), path);
        EXPECT_TRUE(fileRequests().empty());
        EXPECT_FALSE(fs::exists(directory_ / "escape.json"));
        EXPECT_FALSE(fs::exists(folder()));
    }
}

// The first download has already filled the folder. A later listing of the weights subfolder names
// a .partial file, which is skipped with a log line, and the weight itself, listed at size 0. No
// request is made and every local file stays as it was.
TEST_F(ModelHubDownloadTest, AListedPartialFileIsSkippedAndTheFilesStayAsTheyAre) {
    download();
    const auto filled = filesUnder(folder());
    // The listing names a partial file of the bundle's weights before the weights themselves, listed empty.
    hub_.addFile(remote, "Model.mlmodelc/weights/weight.bin.partial", std::string(700, 'p'));
    hub_.addFault(
        FakeModelHub::treePath(remote, "main", "Model.mlmodelc/weights"),
        testing::jsonBody(R"([{"type":"file","path":"Model.mlmodelc/weights/weight.bin.partial","size":700},
                               {"type":"file","path":"Model.mlmodelc/weights/weight.bin","size":0}])"));
    hub_.clearRequests();
    download();
    EXPECT_EQ(filesUnder(folder()), filled);
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_TRUE(logged("Skipping listed file Model.mlmodelc/weights/weight.bin.partial"));
}

// The listing gives weights.bin an LFS digest of other content. Each download fails the SHA-256
// check and is retried, for 4 requests in all, then the call ends with invalidArtifact. Neither
// the file nor its .partial is left behind.
TEST_F(ModelHubDownloadTest, AFileThatFailsItsDigestIsNotKept) {
    const std::string wrong = FakeModelHub::sha256Hex("something else");
    hub_.addFault(FakeModelHub::treePath(remote, "main"),
                  testing::jsonBody(R"([{"type":"file","path":"Model.mlmodelc","size":0,"oid":"d"},
                               {"type":"file","path":"weights.bin","size":5,"oid":"x","lfs":{"oid":")" +
                           wrong + R"(","size":5}}])"));
    hub_.addFile(remote, "weights.bin", "12345");
    const auto error = errorOf<DownloadError>([&] {
        ModelHub::download(repo, directory_.path(), variant, {"weights.bin"}, {}, {}, std::nullopt, context_);
    });
    EXPECT_EQ(error.kind(), DownloadError::Kind::invalidArtifact);
    EXPECT_NE(error.reason().find("SHA-256 mismatch"), std::string::npos);
    EXPECT_EQ(fileRequests().size(), 4u);  // retried, then given up
    EXPECT_FALSE(fs::exists(folder() / "weights.bin"));
    EXPECT_FALSE(fs::exists(folder() / "weights.bin.partial"));
}

// In offline mode, download fails with networkDisabled and names the operation. It sends no
// request, reports no progress and logs nothing.
TEST_F(ModelHubDownloadTest, OfflineRefusesBeforeAnything) {
    HFClient::setOfflineMode(true);
    bool reported = false;
    const auto error =
        errorOf<DownloadError>([&] { download([&](const DownloadProgress&) { reported = true; }); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
    EXPECT_EQ(error.operation(), "download(sortformer)");
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_FALSE(reported);
    EXPECT_TRUE(messages().empty());
}

// A 401 on config.json ends the call with downloadFailed, and the earlier files stay on disk.
// Three file requests means the client error was not retried.
TEST_F(ModelHubDownloadTest, AClientErrorOnOneFileKeepsTheFilesBeforeIt) {
    auto forbidden = testing::jsonBody("{}", 401);
    hub_.addFault(FakeModelHub::resolvePath(remote, "main", "config.json"), forbidden);
    const auto error = errorOf<DownloadError>([&] { download(); });
    EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_EQ(read(folder() / "Model.mlmodelc/coremldata.bin"), "coreml");
    EXPECT_EQ(fileRequests().size(), 3u);
}

// With a pinned revision and no marker, the folder is adopted by checking each file, then stamped
// with "abc123\n".
TEST_F(ModelHubDownloadTest, APinnedRevisionAdoptsAnUnmarkedFolder) {
    ModelRegistry::setRevisionOverrides({{remote, "abc123"}});
    write(folder() / "Model.mlmodelc/coremldata.bin", "coreml");         // matches: kept
    write(folder() / "Model.mlmodelc/weights/weight.bin", "truncated");  // differs: bundle dropped
    write(folder() / "config.json", "{\"a\":1}");                        // matches: kept
    write(folder() / "old.bin", "old");                                  // not listed: dropped

    download();
    EXPECT_EQ(read(folder() / ModelCache::revisionMarkerName), "abc123\n");
    EXPECT_FALSE(fs::exists(folder() / "old.bin"));
    EXPECT_EQ(read(folder() / "Model.mlmodelc/weights/weight.bin"), std::string(5000, 'w'));
    // The whole bundle came again; the verified plain file did not.
    EXPECT_EQ(fetchedFiles(), (std::vector<std::string>{"Model.mlmodelc/coremldata.bin",
                                                        "Model.mlmodelc/weights/weight.bin"}));
    // Every request, listing or file, goes to the pinned revision.
    for (const auto& request : hub_.requests())
        EXPECT_NE(request.path.find("abc123"), std::string::npos) << request.path;

    // Another revision later empties the folder.
    ModelRegistry::setRevisionOverrides({{remote, "def456"}});
    hub_.clearRequests();
    download();
    EXPECT_EQ(read(folder() / ModelCache::revisionMarkerName), "def456\n");
    // The marker disagrees with def456, so the folder is wiped and all three files are fetched
    // again.
    EXPECT_EQ(fetchedFiles().size(), 3u);
}

// The rule is built for subfolder "sub" with the required entries and true as its third argument.
// Under "sub", folders pass unless they are another .mlmodelc, which is refused. config.json and
// tokenizer.model pass, while readme.md, sub/vocab.txt and anything outside "sub" are refused.
TEST_F(ModelHubDownloadTest, IncludeRuleBelowASubfolder) {
    const auto rule = ModelHub::repoIncludeRule("sub", {"sub/A.mlmodelc/", "sub/vocab.txt/"}, true);
    struct Case {
        const char* path;
        bool isFolder;
        bool included;
    };
    const Case cases[] = {
        {"sub", true, true},
        {"sub/A.mlmodelc", true, true},
        {"sub/B.mlmodelc", true, false},
        {"sub/nested", true, true},
        {"other", true, false},
        {"sub/A.mlmodelc/weights/weight.bin", false, true},
        {"sub/B.mlmodelc/weights/weight.bin", false, false},
        {"sub/config.json", false, true},
        {"sub/tokenizer.model", false, true},
        {"sub/readme.md", false, false},
        {"sub/vocab.txt", false, false},
        {"config.json", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rule(c.path, c.isFolder), c.included) << c.path;

    // Without a subfolder and with false, only the listed vocab.txt passes. The same list with
    // true also lets notes.txt through.
    const auto root = ModelHub::repoIncludeRule(std::nullopt, {"vocab.txt/"}, false);
    EXPECT_TRUE(root("vocab.txt", false));
    EXPECT_FALSE(root("notes.txt", false));
    EXPECT_TRUE(ModelHub::repoIncludeRule(std::nullopt, {"vocab.txt/"}, true)("notes.txt", false));
}

}  // namespace
}  // namespace tessaphone
