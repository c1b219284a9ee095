/*
 * Tests the on-disk rules of ModelCache: whether a revision marker keeps or wipes a cached folder,
 * how an unmarked folder is adopted by checking files against a listing, which models are
 * incomplete or missing, how directories are created under a models root, which relative paths are
 * refused, and how a corrupted cache is purged. Every test works in a "repo" folder under the
 * fixture's directory_. It builds files with the HubTest helpers write and read, and checks log
 * output with logged and messages.
 */
#include <gtest/gtest.h>

#include "platform/net/DomainError.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/UnsafePathError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;

class ModelCacheTest : public testing::HubTest {
protected:
    // folder() is the cached repository folder, and marker() is the revision marker file that
    // ModelCache keeps inside it.
    fs::path folder() const { return directory_ / "repo"; }
    fs::path marker() const { return folder() / ModelCache::revisionMarkerName; }
};

TEST_F(ModelCacheTest, PreparationKeepsOrWipesByTheMarker) {
    // kept says whether weights.bin survives preparation, and markerAfter is the exact marker text
    // expected afterwards, or nullopt for no marker.
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        std::string revision;
        bool kept;
        std::optional<std::string> markerAfter;
    };
    // Trailing whitespace in a marker is ignored when comparing, so "abc\n  " agrees with "abc"
    // and is left untouched. A disagreeing, absent or non-UTF-8 marker under a pinned revision
    // wipes the folder and rewrites the marker as "abc\n". A "main" folder is wiped if it carries
    // a marker and is never stamped.
    const Case cases[] = {
        {"main without marker", std::nullopt, "main", true, std::nullopt},
        {"pinned, same revision with line feed and spaces", "abc\n  ", "abc", true, "abc\n  "},
        {"pinned, other revision", "old\n", "abc", false, "abc\n"},
        {"pinned, no marker", std::nullopt, "abc", false, "abc\n"},
        {"marker not UTF-8", std::string("\xff\xfe"), "abc", false, "abc\n"},
        {"main with a marker of another revision", "abc\n", "main", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder so that an earlier case's wipe or marker cannot
        // leak into the next one.
        fs::remove_all(folder());
        write(folder() / "weights.bin", "w");
        if (c.marker) write(marker(), *c.marker);
        // markerAgrees must predict the same keep-or-wipe decision that prepareForDownload then
        // carries out.
        EXPECT_EQ(ModelCache::markerAgrees(folder(), c.revision), c.kept);
        ModelCache::prepareForDownload(folder(), c.revision);
        EXPECT_EQ(fs::exists(folder() / "weights.bin"), c.kept);
        // The folder exists after preparation even when its contents were wiped.
        EXPECT_TRUE(fs::is_directory(folder()));
        EXPECT_EQ(fs::exists(marker()) ? std::optional(read(marker())) : std::nullopt, c.markerAfter);
    }
}

// The listing matches coremldata.bin, config.json and vocab.txt, but it gives weight.bin the
// digest of "weights" while the disk holds "stale weights". One mismatched file drops the whole
// Model.mlmodelc bundle, including its matching coremldata.bin. Partial and etag leftovers and
// files absent from the listing are deleted, and the folder is stamped with "abc\n".
TEST_F(ModelCacheTest, AdoptionKeepsVerifiedFilesAndDropsTheRest) {
    write(folder() / "Model.mlmodelc/coremldata.bin", "coreml");
    write(folder() / "Model.mlmodelc/weights/weight.bin", "stale weights");
    write(folder() / "config.json", "{}");
    write(folder() / "config.json.partial", "{");
    write(folder() / "config.json.partial.etag", "\"x\"");
    write(folder() / "vocab.txt", "a b");
    write(folder() / "unlisted.bin", "old");

    const std::vector<RemoteFile> listing = {
        {"Model.mlmodelc/coremldata.bin", 6,
         RemoteFile::ContentID::gitBlobSHA1(FakeModelHub::gitBlobSHA1Hex("coreml"))},
        {"Model.mlmodelc/weights/weight.bin", 7,
         RemoteFile::ContentID::lfsSHA256(FakeModelHub::sha256Hex("weights"))},
        {"config.json", 2, RemoteFile::ContentID::gitBlobSHA1(FakeModelHub::gitBlobSHA1Hex("{}"))},
        // Size unknown: the digest alone decides.
        {"vocab.txt", -1, RemoteFile::ContentID::lfsSHA256(FakeModelHub::sha256Hex("a b"))},
    };
    // Top-level .mlmodelc folders are reported as bundles and other top-level entries as files;
    // the .partial and .etag leftovers are not counted.
    const auto contents = ModelCache::legacyCacheContents(folder(), "abc");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->bundles, (std::set<std::string>{"Model.mlmodelc"}));
    EXPECT_EQ(contents->files, (std::set<std::string>{"config.json", "unlisted.bin", "vocab.txt"}));

    ModelCache::adoptLegacyCache(folder(), "abc", listing, std::nullopt);

    EXPECT_FALSE(fs::exists(folder() / "Model.mlmodelc"));
    EXPECT_EQ(read(folder() / "config.json"), "{}");
    EXPECT_EQ(read(folder() / "vocab.txt"), "a b");
    EXPECT_FALSE(fs::exists(folder() / "config.json.partial"));
    EXPECT_FALSE(fs::exists(folder() / "config.json.partial.etag"));
    EXPECT_FALSE(fs::exists(folder() / "unlisted.bin"));
    EXPECT_EQ(read(marker()), "abc\n");
    // Now stamped: no longer a legacy folder, and "main" never is one.
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder(), "abc"));
    EXPECT_FALSE(ModelCache::legacyCacheContents(folder(), "main"));
}

// The cases cover a lowercase and an uppercase SHA-256 (both match), a digest one character short
// (no match), a git blob SHA1 with unknown size -1 (match), a right digest with a wrong size of 4
// against 3 bytes (no match), a SHA-256 hex passed as a git blob SHA1 (no match), and no content
// ID (no match).
TEST_F(ModelCacheTest, ContentCheckNeedsAWellFormedDigest) {
    write(folder() / "a.bin", "abc");
    // The uppercase copy shows that hex digests are compared without regard to case.
    std::string upper = FakeModelHub::sha256Hex("abc");
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        RemoteFile remote;
        bool matches;
    };
    using ID = RemoteFile::ContentID;
    const Case cases[] = {
        {{"a.bin", 3, ID::lfsSHA256(FakeModelHub::sha256Hex("abc"))}, true},
        {{"a.bin", 3, ID::lfsSHA256(upper)}, true},
        {{"a.bin", 3, ID::lfsSHA256(FakeModelHub::sha256Hex("abc").substr(1))}, false},
        {{"a.bin", -1, ID::gitBlobSHA1(FakeModelHub::gitBlobSHA1Hex("abc"))}, true},
        {{"a.bin", 4, ID::gitBlobSHA1(FakeModelHub::gitBlobSHA1Hex("abc"))}, false},
        {{"a.bin", 3, ID::gitBlobSHA1(FakeModelHub::sha256Hex("abc"))}, false},
        {{"a.bin", 3, std::nullopt}, false},
    };
    // The index is streamed into the message so that a failure names its case.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ModelCache::hasMatchingContent(cases[i].remote, folder() / "a.bin"), cases[i].matches) << i;
    // A file that is not on disk never matches, even with a correct digest.
    EXPECT_FALSE(ModelCache::hasMatchingContent(cases[0].remote, folder() / "missing.bin"));
}

// Good.mlmodelc is complete. Partial.mlmodelc holds a .partial file, NoData.mlmodelc lacks
// coremldata.bin, and File.mlmodelc is a regular file rather than a folder. incompleteFiles
// returns all of these plus the absent names, sorted, while missingModels returns only the names
// with nothing on disk.
TEST_F(ModelCacheTest, IncompleteAndMissingFiles) {
    write(folder() / "Good.mlmodelc/coremldata.bin", "c");
    write(folder() / "Partial.mlmodelc/coremldata.bin", "c");
    write(folder() / "Partial.mlmodelc/weights/weight.bin.partial", "w");
    write(folder() / "NoData.mlmodelc/model.mil", "m");
    write(folder() / "File.mlmodelc", "not a folder");
    write(folder() / "vocab.json", "{}");
    const std::set<std::string> required = {"Good.mlmodelc", "Partial.mlmodelc", "NoData.mlmodelc",
                                            "File.mlmodelc", "Absent.mlmodelc",  "vocab.json",
                                            "absent.json"};
    EXPECT_EQ(ModelCache::incompleteFiles(folder(), required),
              (std::vector<std::string>{"Absent.mlmodelc", "File.mlmodelc", "NoData.mlmodelc",
                                        "Partial.mlmodelc", "absent.json"}));
    EXPECT_EQ(ModelCache::missingModels(folder(), required),
              (std::vector<std::string>{"Absent.mlmodelc", "absent.json"}));
    EXPECT_TRUE(logged("Missing coremldata.bin in NoData.mlmodelc"));

    // A missing bundle must raise DomainError code 4 with the message below, and isMissingFile
    // must recognise that exception through std::current_exception.
    try {
        ModelCache::validateCompiledModelLayout(folder() / "Absent.mlmodelc", "Absent.mlmodelc");
        FAIL();
    } catch (const platform::net::DomainError& error) {
        EXPECT_EQ(error.code(), 4);
        EXPECT_STREQ(error.what(), "Model file not found: Absent.mlmodelc");
        EXPECT_TRUE(ModelCache::isMissingFile(std::current_exception()));
    }
}

// A stray regular file at root/parakeet blocks the nested path and lies below the root, so it is
// removed, with a log line, and the directory is created.
TEST_F(ModelCacheTest, ABlockingFileIsReplacedOnlyInsideTheModelsRoot) {
    const fs::path root = directory_ / "Models";
    write(root / "parakeet", "a stray file");
    ModelCache::createDirectoryRobustly(root / "parakeet/160ms", root);
    EXPECT_TRUE(fs::is_directory(root / "parakeet/160ms"));
    EXPECT_TRUE(logged("Removing file blocking directory creation: " + (root / "parakeet").string()));

    // The root itself, or anything above it, is never deleted.
    const fs::path outside = directory_ / "Other";
    write(outside, "user data");
    // Here the blocking file "Other" lies above the given root "Other/Models", so creation throws
    // instead of deleting it.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(outside / "Models/repo", outside / "Models"),
                 fs::filesystem_error);
    // The blocking file is the root itself.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(outside / "repo", outside), fs::filesystem_error);
    // With no root given, no blocking file may be removed.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(outside / "repo"), fs::filesystem_error);
    EXPECT_EQ(read(outside), "user data");
}

// Refused are: parent steps, an absolute path, an empty path, a doubled slash, a "." component, a
// trailing slash, a path through a symlink that leads out of the folder, and the symlink itself.
// Names that only contain dots, such as "..a" and "b..bin", are accepted, as are spaces.
TEST_F(ModelCacheTest, ContainedPathRefusesEveryWayOut) {
    fs::create_directories(folder());
    fs::create_directories(directory_ / "outside");
    fs::create_directory_symlink(directory_ / "outside", folder() / "link");
    for (const char* path :
         {"../x", "a/../../x", "a/..", "/etc/passwd", "", "a//b", "./a", "a/", "link/x", "link"}) {
        EXPECT_THROW(ModelCache::containedPath(folder(), path), UnsafePathError) << path;
    }
    EXPECT_EQ(ModelCache::containedPath(folder(), "a/b c.bin"), folder() / "a/b c.bin");
    EXPECT_EQ(ModelCache::containedPath(folder(), "..a/b..bin"), folder() / "..a/b..bin");
}

// Purging a folder that does not exist logs nothing.
TEST_F(ModelCacheTest, PurgeAndUndersizedFiles) {
    ModelCache::purgeCorruptedCache(folder());
    EXPECT_TRUE(messages().empty());
    write(folder() / "sub/a.bin", "12");
    write(folder() / "b.bin", "1234");
    const std::vector<RemoteFile> remote = {{"s/sub/a.bin", 5, std::nullopt},
                                            {"s/b.bin", 4, std::nullopt},
                                            {"s/c.bin", 3, std::nullopt},
                                            {"s/d.bin", -1, std::nullopt}};
    // The "s" subfolder prefix is stripped from listed paths. Files smaller than their listed size
    // are reported as "path (have/want bytes)", with a missing file counting as 0 bytes. b.bin at
    // exactly 4 bytes and d.bin with unknown size -1 are not reported. The result is sorted, so
    // c.bin precedes sub/a.bin.
    EXPECT_EQ(ModelCache::undersizedFiles(remote, folder(), "s"),
              (std::vector<std::string>{"c.bin (0/3 bytes)", "sub/a.bin (2/5 bytes)"}));

    ModelCache::purgeCorruptedCache(folder());
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(logged("Successfully deleted corrupted cache at " + folder().string()));
}

}  // namespace
}  // namespace tessaphone
