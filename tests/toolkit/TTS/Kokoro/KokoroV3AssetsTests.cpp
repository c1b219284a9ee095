// The pinned version-3 assets against the fake hub: a designed drop whose files are checked by size and
// digest (their content is not loaded here).

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Assets.hpp"

namespace fs = std::filesystem;
namespace Assets = tessaphone::DuvozaVirV3Assets;

namespace tessaphone {
namespace {

// The two revisions are distinct 40-character strings, so requests against the v3 revision and the
// base revision can be counted separately.
constexpr const char* kRepository = "tessaphone/kokoro-82m-coreml";
const std::string kV3Revision(40, 'a');
const std::string kBaseRevision(40, 'b');

// SetUp serves the v3 files under "ANE-v3/" and the base files under "ANE/" from one repository.
// It then publishes a manifest and installs pins matching its digest, so ensure can run end to end
// against the hub.
class KokoroV3AssetsTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The v3 side.
        for (const auto* package : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                    "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
            // Each fast and decoder package gets a manifest and a model file, and addV3 records
            // each one in the manifest's file list.
            addV3(std::string(package) + ".mlpackage/Manifest.json", std::string("manifest of ") + package);
            addV3(std::string(package) + ".mlpackage/Data/com.apple.CoreML/model.mlmodel", std::string("model of ") + package);
        }
        // fast/extra.json and README.md are listed in the manifest too, but the first test shows
        // that ensure never requests them.
        addV3("fast/native-source.json", testing::kokoroToneNativeSourceJSON());
        addV3("vocab.json", vocab_);
        addV3("jf_alpha.bin", testing::kokoroToneVoicePackBinary(0));
        addV3("fast/extra.json", "{}");
        addV3("README.md", "readme");
        // The base side: seven bundles, the English vocabulary and the default voice.
        for (const auto* package : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroNoise_v2", "KokoroVocoder"})
            for (const auto* member : {"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                       "Data/com.apple.CoreML/weights/weight.bin"})
                hub_.addFile(kRepository, std::string("ANE/") + package + ".mlpackage/" + member,
                             std::string(package) + member);
        // The two compiled bundles are served as plain git files, so base files are checked under
        // both the plain and the LFS matching rules.
        for (const auto* bundle : {"KokoroProsody_v2", "KokoroTail_v2"})
            for (const auto* member : {"coremldata.bin", "model.mil", "weights/weight.bin"})
                hub_.addFile(kRepository, std::string("ANE/") + bundle + ".mlmodelc/" + member, std::string(bundle) + member,
                             plainGitFile());
        hub_.addFile(kRepository, "ANE/vocab.json", vocab_);
        hub_.addFile(kRepository, "ANE/af_heart.bin", testing::kokoroToneVoicePackBinary(0));
        // The stray file inside a listed package is downloaded with it. Other.mlpackage is not a
        // listed model and is never copied.
        hub_.addFile(kRepository, "ANE/KokoroAlbert.mlpackage/Data/stray.txt", "kept with its package");
        hub_.addFile(kRepository, "ANE/Other.mlpackage/Manifest.json", "not ours");
        // A JSON-form English voice with shift 80, fetched from the base revision by the voice
        // test.
        hub_.addFile(kRepository, "voices/af_bella.json", testing::kokoroToneVoicePackJSON(80));
        // Publishing must come after every addV3 call: the manifest embeds files_, and the pins
        // hold the digest of exactly this text.
        publishManifest(manifest());
    }

    void TearDown() override {
        // Clears the test pins so each test starts from the shipped pins unless it installs its
        // own.
        Assets::setPinsForTesting(std::nullopt);
        HubTest::TearDown();
    }

    // With LFS off, the hub serves the file as a plain git blob, which matches checks against its
    // git blob SHA-1 rather than an LFS SHA-256.
    static testing::FakeModelHub::FileOptions plainGitFile() {
        testing::FakeModelHub::FileOptions options;
        options.lfs = false;
        return options;
    }

    // Serves the content under "ANE-v3/" and records its directory-relative path, byte count and
    // SHA-256 in the manifest's file list.
    void addV3(const std::string& path, const std::string& content) {
        hub_.addFile(kRepository, "ANE-v3/" + path, content);
        files_.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", platform::crypto::sha256Hex(content)}});
    }

    // Schema 1 with a base section naming the repository, revision, directory and models that
    // ensure pulls from the base side. The pins test shows that changing the directory is refused.
    nlohmann::json manifest() const {
        return {{"schema_version", 1},
                {"language", "en"},
                {"base",
                 {{"repo_id", kRepository},
                  {"revision", kBaseRevision},
                  {"directory", "ANE"},
                  {"models", {"KokoroTail", "KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                              "KokoroNoise_v2", "KokoroVocoder", "KokoroAlbert"}}}},
                {"files", files_}};
    }

    // The SHA-256 of the exact dumped text becomes the English manifest pin, and the vocabulary
    // size and digest are pinned beside it. Any edited manifest therefore has to go through this
    // method again to be accepted.
    void publishManifest(const nlohmann::json& document) {
        const auto text = document.dump();
        hub_.addFile(kRepository, "ANE-v3/manifest.json", text);
        DuvozaVirV3Pins pins{kRepository, kV3Revision, kBaseRevision,
                             {{DuvozaVirVariant::english, platform::crypto::sha256Hex(text)}},
                             static_cast<int64_t>(vocab_.size()), platform::crypto::sha256Hex(vocab_)};
        Assets::setPinsForTesting(pins);
    }

    // ensure places the variant under the repository's last path component, then ANE-v3, then the
    // v3 revision, then the language code.
    fs::path variantRoot() const { return root_ / "kokoro-82m-coreml" / "ANE-v3" / kV3Revision / "en"; }

    size_t requestsFor(const std::string& path, const std::string& revision) const {
        // Counts the requests the hub saw for this path at this revision.
        return hub_.requestCount(testing::FakeModelHub::resolvePath(kRepository, revision, path));
    }

    nlohmann::json files_ = nlohmann::json::array();
    std::string vocab_ = "{\"h\": 1, \"ə\": 2}";
};

// One call fills an empty root. v3 files land at the top, base packages under base/, the base
// listing is cached as base-index-v3.json, and the default voice goes under voices/.
TEST_F(KokoroV3AssetsTest, AnEmptyRootIsFilledAndACompleteOneNeedsNoNetwork) {
    const auto root = Assets::ensure(DuvozaVirVariant::english, root_);
    EXPECT_EQ(root, variantRoot());
    for (const char* file : {"manifest.json", "fast/KokoroAlbert_32.mlpackage/Manifest.json", "fast/native-source.json",
                             "jf_alpha.bin", "base/KokoroAlbert.mlpackage/Manifest.json",
                             "base/KokoroAlbert.mlpackage/Data/stray.txt", "base/KokoroTail_v2.mlmodelc/model.mil",
                             "base-index-v3.json", "voices/af_heart.bin"})
        EXPECT_TRUE(fs::exists(root / file)) << file;
    // The vocabulary at the root matches the pinned bytes exactly.
    EXPECT_EQ(read(root / "vocab.json"), vocab_);
    // Neither unrequired manifest entries nor unlisted base packages are copied.
    for (const char* file : {"fast/extra.json", "README.md", "base/Other.mlpackage/Manifest.json"})
        EXPECT_FALSE(fs::exists(root / file)) << file;
    // Never requested at all, not just fetched and then discarded.
    EXPECT_EQ(requestsFor("ANE-v3/fast/extra.json", kV3Revision), 0u);
    // Each base file is fetched exactly once on the first fill.
    EXPECT_EQ(requestsFor("ANE/KokoroAlbert.mlpackage/Manifest.json", kBaseRevision), 1u);

    // A second call finds every file valid, so it makes no requests and leaves the manifest bytes
    // as they were.
    const auto manifestBytes = read(root / "manifest.json");
    hub_.clearRequests();
    EXPECT_EQ(Assets::ensure(DuvozaVirVariant::english, root_), root);
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_EQ(read(root / "manifest.json"), manifestBytes);
}

// Files are rechecked by size and digest: a same-size edit and a truncated file are each refetched
// exactly once. The cached listing is reused, so the total is two requests.
TEST_F(KokoroV3AssetsTest, OnlyDamagedFilesAreFetchedAgain) {
    const auto root = Assets::ensure(DuvozaVirVariant::english, root_);
    const auto v3File = root / "fast/KokoroAlbert_64.mlpackage/Manifest.json";
    auto content = read(v3File);
    content[0] = content[0] == 'x' ? 'y' : 'x';  // same size, other digest
    write(v3File, content);
    const auto baseFile = root / "base/KokoroVocoder.mlpackage/Manifest.json";
    write(baseFile, read(baseFile).substr(1));  // truncated
    // A package with a compiled sibling is never read or fetched, even when its files are gone.
    fs::remove_all(root / "fast/KokoroAlbert_32.mlpackage");
    // A compiled bundle next to the removed package is what makes ensure skip that package.
    write(root / "fast/KokoroAlbert_32.mlmodelc/coremldata.bin", "compiled");
    hub_.clearRequests();
    Assets::ensure(DuvozaVirVariant::english, root_);
    EXPECT_EQ(requestsFor("ANE-v3/fast/KokoroAlbert_64.mlpackage/Manifest.json", kV3Revision), 1u);
    EXPECT_EQ(requestsFor("ANE/KokoroVocoder.mlpackage/Manifest.json", kBaseRevision), 1u);
    EXPECT_EQ(requestsFor("ANE-v3/fast/KokoroAlbert_32.mlpackage/Manifest.json", kV3Revision), 0u);
    EXPECT_EQ(hub_.requestCount(), 2u);
    // The refetch restores the served content.
    EXPECT_EQ(read(v3File), "manifest of fast/KokoroAlbert_64");
    // The removed package is not recreated.
    EXPECT_FALSE(fs::exists(root / "fast/KokoroAlbert_32.mlpackage"));
}

// A cached listing with a single entry is incomplete, so ensure lists again once and rewrites the
// cache with the full set. The files themselves are valid and are not downloaded.
TEST_F(KokoroV3AssetsTest, AnIncompleteCachedListingIsListedAgainOnce) {
    const auto root = Assets::ensure(DuvozaVirVariant::english, root_);
    write(root / "base-index-v3.json", R"([{"type": "file", "path": "ANE/KokoroAlbert.mlpackage/Manifest.json", "size": 3}])");
    hub_.clearRequests();
    Assets::ensure(DuvozaVirVariant::english, root_);
    EXPECT_GT(Assets::decodeTree(read(root / "base-index-v3.json")).size(), 20u);
    EXPECT_EQ(hub_.requestCount(), 1u);  // the listing, nothing else

    // A network listing that lacks a member is refused.
    write(root / "base-index-v3.json", "[]");
    // The fault replaces the first listing page with a single wrong-sized entry, so the fresh
    // listing is still incomplete and ensure fails.
    hub_.addFault(testing::FakeModelHub::treePath(kRepository, kBaseRevision, "ANE") + "?recursive=true&limit=1000",
                  testing::jsonBody(R"([{"type": "file", "path": "ANE/KokoroAlbert.mlpackage/Manifest.json", "size": 1}])"));
    EXPECT_EQ(testing::failureOf([&] { Assets::ensure(DuvozaVirVariant::english, root_); }),
              "DuvozaVir download failed: Pinned base packages are incomplete");
}

TEST_F(KokoroV3AssetsTest, ListingPagesAndTheirFaults) {
    // A page size of 4 forces the listing to follow several pages.
    const auto parsed = Assets::decodeManifest(manifest().dump());
    hub_.setPageSize(4);
    const auto entries = Assets::baseIndex(parsed, directory_.path() / "paged");
    // 5 packages x 3 members, 2 compiled bundles x 3, and the stray file inside a package.
    EXPECT_EQ(entries.size(), 22u);
    // Only file entries are returned, never directories.
    for (const auto& entry : entries) EXPECT_EQ(entry.type, "file");

    // The first-page URL, which the Link case below points back to in order to force a repeated
    // page.
    const auto firstPage = testing::FakeModelHub::treePath(kRepository, kBaseRevision, "ANE") + "?recursive=true&limit=1000";
    struct Case {
        std::string link;
        int status;
        const char* message;
    };
    // The cases are: a next link to another host, a next link into another repository, a next link
    // back to the first page, and a 404 on the first page.
    for (const auto& c : {Case{"<http://example.com/api/models/" + std::string(kRepository) + "/tree/x>; rel=\"next\"", 0,
                               "DuvozaVir download failed: Invalid pagination URL"},
                          Case{"<" + hub_.baseURL() + "/api/models/other/repo/tree/x>; rel=\"next\"", 0,
                               "DuvozaVir download failed: Invalid pagination URL"},
                          Case{"<" + hub_.baseURL() + firstPage + ">; rel=\"next\"", 0,
                               "DuvozaVir download failed: Repeated asset listing page"},
                          Case{"", 404, "DuvozaVir download failed: Unable to list pinned base packages"}}) {
        hub_.clearFaults();
        testing::FakeModelHub::Fault fault;
        fault.status = c.status;
        // Status 0 marks a Link-header case. It is turned into a 200 response with an empty JSON
        // page whose Link header carries the case's next URL.
        if (c.status == 0) {
            fault.status = 200;
            fault.body = "[]";
            fault.contentType = "application/json";
            fault.headers = {{"Link", c.link}};
        }
        hub_.addFault(firstPage, fault);
        // A fresh cache directory, so no listing saved earlier can stand in for the faulty network
        // one.
        EXPECT_EQ(testing::failureOf([&] { Assets::baseIndex(parsed, directory_.path() / "faulty"); }), c.message) << c.link;
    }
}

TEST_F(KokoroV3AssetsTest, PinsAndManifestChecks) {
    // The shipped placeholders match no manifest: version 3 fails closed.
    Assets::setPinsForTesting(std::nullopt);
    // Spanish is refused before any pin is consulted: only English, Japanese and Mandarin are
    // accepted.
    EXPECT_EQ(testing::failureOf([&] { Assets::ensure(DuvozaVirVariant::english, root_); }),
              "DuvozaVir download failed: Invalid pinned v3 manifest checksum");
    EXPECT_EQ(testing::failureOf([&] { Assets::ensure(DuvozaVirVariant::spanish, root_); }),
              "DuvozaVir input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");

    // The new manifest is republished, so its checksum matches, but a changed base directory is
    // still refused.
    auto other = manifest();
    other["base"]["directory"] = "ANE-zh";
    publishManifest(other);
    EXPECT_EQ(testing::failureOf([&] { Assets::ensure(DuvozaVirVariant::english, root_); }),
              "DuvozaVir download failed: Unexpected v3 checkpoint dependencies");

    auto parsed = Assets::decodeManifest(manifest().dump());
    // Only schema version 1 is accepted.
    parsed.schemaVersion = 2;
    EXPECT_EQ(testing::failureOf([&] { Assets::selectedFiles(parsed); }), "DuvozaVir download failed: Unsupported v3 manifest");
    parsed.schemaVersion = 1;
    // A duplicated file entry makes the manifest count as incomplete.
    parsed.files.push_back(parsed.files.front());
    EXPECT_EQ(testing::failureOf([&] { Assets::selectedFiles(parsed); }), "DuvozaVir download failed: Incomplete v3 manifest");
}

TEST(KokoroV3AssetRulesTest, PathsDigestsAndVoices) {
    // Each rejected path is echoed in the error: empty, absolute, empty or dot segments, a
    // trailing slash, percent, query, fragment and backslash characters.
    for (const char* path : {"", "/a", "a//b", "a/", "./a", "a/./b", "a/../b", "..", "a%20", "a?b", "a#b", "a\\b"})
        EXPECT_EQ(testing::failureOf([&] { Assets::validatePath(path); }), std::string("DuvozaVir download failed: Unsafe asset path: ") + path);
    // Dots inside a segment are accepted; only "." and ".." as whole segments are refused.
    EXPECT_NO_THROW(Assets::validatePath("a..b/c"));

    // A plain git file of "abc" is checked against the SHA-1 of "blob 3\0abc".
    Assets::TreeFile plain{"file", "x", 3, platform::crypto::gitBlobSHA1Hex("abc"), std::nullopt};
    EXPECT_TRUE(Assets::matches("abc", plain));
    EXPECT_FALSE(Assets::matches("abd", plain));
    auto sizeless = plain;
    sizeless.size.reset();
    EXPECT_FALSE(Assets::matches("abc", sizeless));
    // When LFS data is present, its SHA-256 decides the match and the "wrong" object id is
    // ignored.
    Assets::TreeFile large{"file", "x", 3, std::string("wrong"), Assets::TreeFile::LFS{platform::crypto::sha256Hex("abc")}};
    EXPECT_TRUE(Assets::matches("abc", large));

    // Names must match the language exactly: uppercase, a hyphen or another language's prefix are
    // all refused for English.
    for (const char* name : {"AF_heart", "af-heart", "zf_001"})
        EXPECT_EQ(testing::failureOf([&] { Assets::validateVoice(name, DuvozaVirVariant::english); }),
                  std::string("DuvozaVir voice pack is invalid: Voice '") + name + "' does not belong to english");
    EXPECT_EQ(testing::failureOf([&] { Assets::validateVoice("ef_dora", DuvozaVirVariant::spanish); }),
              "DuvozaVir voice pack is invalid: Unsupported ANE-v3 language");
    // Binary voice data must be full-sized and all finite. A NaN at byte 400 (element 100) or four
    // missing bytes makes it invalid.
    auto bytes = testing::kokoroToneVoicePackBinary(0);
    EXPECT_TRUE(Assets::validVoiceData(bytes));
    const float nan = NAN;
    std::memcpy(bytes.data() + 400, &nan, 4);
    EXPECT_FALSE(Assets::validVoiceData(bytes));
    EXPECT_FALSE(Assets::validVoiceData(bytes.substr(4)));

    nlohmann::json rows = nlohmann::json::object();
    // Key "7" has 255 values, so decoding names that row.
    for (int k = 1; k <= 510; ++k) rows[std::to_string(k)] = std::vector<float>(k == 7 ? 255 : 256, 0.5f);
    EXPECT_EQ(testing::failureOf([&] { Assets::decodeEnglishVoice(rows.dump()); }),
              "DuvozaVir voice pack is invalid: Invalid English voice row 7");
    // An empty object fails at the first row checked.
    EXPECT_EQ(testing::failureOf([&] { Assets::decodeEnglishVoice("{}"); }), "DuvozaVir voice pack is invalid: Invalid English voice row 1");
    rows["7"] = std::vector<float>(256, 0.5f);
    // 510 valid rows decode to 522240 bytes, that is 130560 fp32 values.
    EXPECT_EQ(Assets::decodeEnglishVoice(rows.dump()).size(), 522240u);
}

TEST_F(KokoroV3AssetsTest, VoicesComeFromTheBaseRevision) {
    const auto root = directory_.path() / "voices-root";
    // An English voice is fetched as JSON from the base revision, then stored as binary under
    // voices/ at the full 522240 bytes.
    EXPECT_EQ(Assets::ensureVoice("af_bella", DuvozaVirVariant::english, root), root / "voices" / "af_bella.bin");
    EXPECT_EQ(fs::file_size(root / "voices" / "af_bella.bin"), 522240u);
    EXPECT_EQ(requestsFor("voices/af_bella.json", kBaseRevision), 1u);
    // An invalid voice at the root is passed over for the one under "voices/".
    write(root / "af_bella.bin", "short");
    // The short file at the root fails validation, so the valid copy under voices/ is returned.
    EXPECT_EQ(Assets::ensureVoice("af_bella", DuvozaVirVariant::english, root), root / "voices" / "af_bella.bin");
    // The Mandarin voice comes from the ANE-zh directory; dropping 8 bytes makes the download too
    // short and it is refused.
    hub_.addFile(kRepository, "ANE-zh/voices/zf_001.bin", testing::kokoroToneVoicePackBinary(0).substr(8));
    EXPECT_EQ(testing::failureOf([&] { Assets::ensureVoice("zf_001", DuvozaVirVariant::mandarin, root); }),
              "DuvozaVir voice pack is invalid: Invalid downloaded voice size");
}

}  // namespace
}  // namespace tessaphone
