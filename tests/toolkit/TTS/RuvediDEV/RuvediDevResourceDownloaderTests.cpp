// The Pocket resource downloader against the designed repository on the fake hub: pack downloads
// with the skip rule, cache hits, backfills, voices and encoders.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevResourceDownloader.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
namespace Downloader = RuvediDevResourceDownloader;
using Language = RuvediDevLanguage;
using Placement = RuvediDevModelPlacement;
using Precision = RuvediDevPrecision;


// Fixture in which each test publishes the designed Pocket repository on the fake hub under the
// RuvediDEV repository's remote path, and downloads it into the fixture's temporary directory.
class RuvediDevDownloaderTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The base setup runs before the folder is added, so every test starts from an empty local
        // directory with the whole designed repository on the hub.
        hub_.addFolder(remotePath(Repo::ruvediDev), testing::PocketToneSet::sharedRepository());
    }

    // The local mirror root. The pack folders below it mirror the remote paths "v2.1/english" and
    // "v2.1/german_24l" that the requests and log lines name.
    fs::path repo() const { return directory_.path() / "Models" / "pocket-tts"; }
    fs::path english() const { return repo() / "v2.1" / "english"; }
    fs::path german() const { return repo() / "v2.1" / "german_24l"; }
    // Defaults to the gpu placement at fp16, the set most tests check. It returns the pack folder,
    // which the tests compare with english() or german().
    fs::path ensure(Language language, Placement placement = Placement::gpu, Precision precision = Precision::fp16) {
        return Downloader::ensureModels(language, directory_.path(), precision, placement, {}, context_);
    }
    // Builds the key under which the hub counts requests and takes faults for one repository file
    // on the "main" branch.
    std::string resolve(const std::string& file) const {
        return testing::FakeModelHub::resolvePath(remotePath(Repo::ruvediDev), "main", file);
    }
    // A 404 "Entry not found" fault for registering on one resolved file path. The backfill test
    // uses it to make a file unavailable.
    testing::FakeModelHub::Fault notFound() const {
        testing::FakeModelHub::Fault fault;
        fault.status = 404;
        fault.body = "Entry not found";
        fault.times = -1;
        return fault;
    }
};

// The skip rule needs no hub: it decides from a repository-relative path and a required-model set
// alone.
TEST(RuvediDevDownloaderSkipTest, SkipsWhatThePlacementDoesNotUse) {
    const auto required = ModelNames::RuvediDEV::requiredModels(Precision::fp16, Placement::gpu);
    struct Case {
        const char* path;
        bool skipped;
    };
    // For the gpu fp16 set, these are skipped: the int8 step model (flowlm_stepv2), the
    // mimi_encoderv3, pocket_state and cond_prefill bundles, mlpackage sources, verify.wav,
    // .DS_Store and the plain "constants" folder. The constants_bin files, the fp16 step model and
    // a loose readme.txt are kept. Doubled slashes still match constants_bin.
    const Case cases[] = {
        {"v2.1/english/flowlm_stepv2.mlmodelc/weights/weight.bin", true},
        {"v2.1/english/flowlm_step.mlmodelc/weights/weight.bin", false},
        {"v2.1/english/constants_bin/alba.safetensors", false},
        {"v2.1/english/constants_bin/speaker_proj_weight.bin", false},
        {"v2.1/english/mimi_encoderv3.mlmodelc/model.mil", true},
        {"v2.1/english/pocket_state.mlmodelc/model.mil", true},
        {"v2.1/english/flowlm_step.mlpackage/Data/weight.bin", true},
        {"v2.1/english/flowlm_step.mlpackage", true},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/.DS_Store", true},
        {"v2.1/english/constants/bos_emb.bin", true},
        {"v2.1//english/constants_bin//tokenizer.model", false},
        {"v2.1/english/cond_prefill.mlmodelc/constants/x.bin", true},
        {"v2.1/english/readme.txt", false},
    };
    // The path is streamed into the failure message, so a wrong case names itself.
    for (const auto& c : cases) EXPECT_EQ(Downloader::shouldSkipAsset(c.path, required), c.skipped) << c.path;
    // The aneState set keeps the stateful bundle and drops the step models.
    const auto state = ModelNames::RuvediDEV::requiredModels(Precision::fp16, Placement::aneState);
    EXPECT_FALSE(Downloader::shouldSkipAsset("v2.1/english/pocket_state.mlmodelc/model.mil", state));
    EXPECT_TRUE(Downloader::shouldSkipAsset("v2.1/english/flowlm_step.mlmodelc/model.mil", state));
}

// Covers the first download of a gpu pack, a cache hit with no file requests, and recovery from an
// interrupted or incomplete bundle.
TEST_F(RuvediDevDownloaderTest, DownloadsOnlyThePlacementsBundlesThenHitsTheCache) {
    EXPECT_EQ(ensure(Language::english), english());
    for (const auto& name : ModelNames::RuvediDEV::requiredModels(Precision::fp16, Placement::gpu)) {
        EXPECT_TRUE(fs::exists(english() / name)) << name;
    }
    // These bundles belong to the int8 precision or to other placements, so fetching the gpu fp16
    // pack must leave them out.
    for (const char* name : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "pocket_state.mlmodelc",
                             "cond_step.mlmodelc"}) {
        EXPECT_FALSE(fs::exists(english() / name)) << name;
    }
    EXPECT_TRUE(fs::exists(english() / "constants_bin" / "alba.safetensors"));
    EXPECT_TRUE(logged("Downloading RuvediDEV english (fp16) language pack from HuggingFace (v2.1/english)..."));

    // Clearing the request log makes fileRequests() show only what the second call asked for.
    hub_.clearRequests();
    EXPECT_EQ(ensure(Language::english), english());
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_TRUE(logged("RuvediDEV english (fp16) models found in cache"));

    // A bundle left half-written by an interrupted download is fetched again.
    const auto program = english() / "flowlm_step.mlmodelc" / "model.mil";
    // The full program is kept so the refetched copy can be compared byte for byte.
    const std::string whole = read(program);
    fs::remove(program);
    // Half the bytes go into a .partial file with the final file gone, which is the state an
    // interrupted download leaves. The next call must fetch the whole file again and remove the
    // leftover.
    write(program.string() + ".partial", whole.substr(0, whole.size() / 2));
    hub_.clearRequests();
    ensure(Language::english);
    EXPECT_FALSE(fileRequests().empty());
    EXPECT_EQ(read(program), whole);
    EXPECT_FALSE(fs::exists(program.string() + ".partial"));
    // A bundle missing one file, with no .partial beside it, also counts as incomplete and is
    // completed.
    fs::remove(english() / "mimi_decoder.mlmodelc" / "coremldata.bin");
    hub_.clearRequests();
    ensure(Language::english);
    EXPECT_TRUE(fs::exists(english() / "mimi_decoder.mlmodelc" / "coremldata.bin"));
}

// The int8 gpu set fetches flowlm_stepv2.mlmodelc. A later fp16 call on the same folder then
// deletes it as unused.
TEST_F(RuvediDevDownloaderTest, RemovesTheOtherPrecisionsStepModel) {
    ensure(Language::english, Placement::gpu, Precision::int8);
    EXPECT_TRUE(fs::exists(english() / "flowlm_stepv2.mlmodelc"));
    // The fp16 set finds the pack cached once its own step model is there, and drops the int8 one.
    fs::copy(english() / "flowlm_stepv2.mlmodelc", english() / "flowlm_step.mlmodelc", fs::copy_options::recursive);
    hub_.clearRequests();
    ensure(Language::english, Placement::gpu, Precision::fp16);
    // No requests means the copied step model satisfied the fp16 set. The removal therefore
    // happens on the cache path too, without a download.
    EXPECT_TRUE(fileRequests().empty());
    EXPECT_FALSE(fs::exists(english() / "flowlm_stepv2.mlmodelc"));
    EXPECT_TRUE(logged("Removed unused RuvediDEV variant on disk: flowlm_stepv2.mlmodelc"));
}

// Single files missing from an otherwise cached pack are fetched one by one instead of triggering
// a full pack download.
TEST_F(RuvediDevDownloaderTest, BackfillsMissingSingleFilesOfACachedPack) {
    ensure(Language::english);
    const auto bos = english() / "constants_bin" / "bos_before_voice.bin";
    const std::string published = read(bos);
    fs::remove(bos);
    hub_.clearRequests();
    ensure(Language::english);
    EXPECT_EQ(read(bos), published);
    // Exactly one request for the removed file shows that the rest of the cached pack is not
    // fetched again.
    EXPECT_EQ(hub_.requestCount(resolve("v2.1/english/constants_bin/bos_before_voice.bin")), 1u);
    EXPECT_TRUE(logged("Backfilling bos_before_voice.bin for cached english pack..."));
    EXPECT_TRUE(logged("Wrote bos_before_voice.bin (4096 bytes)"));

    // A 404 is only a warning: the pack is still returned.
    fs::remove(bos);
    // The fault is registered only after the first backfill, so this call is the one that meets
    // the 404.
    hub_.addFault(resolve("v2.1/english/constants_bin/bos_before_voice.bin"), notFound());
    EXPECT_EQ(ensure(Language::english), english());
    // A failed backfill leaves no file behind, and ensure still returns the pack folder.
    EXPECT_FALSE(fs::exists(bos));
    EXPECT_TRUE(logged("Failed to backfill bos_before_voice.bin for english: "));
    EXPECT_TRUE(logged("shipped snapshot voices are unaffected."));

    // The 24-layer pack: the repository-root pseudo-inverse is fetched with the pack; its speaker
    // projection weight is not published, which costs a debug line only, and its missing
    // bos_before_voice.bin (not published either) a warning.
    ensure(Language::german24L);
    // This file lands at the repository root, not in the german_24l pack folder.
    EXPECT_TRUE(fs::exists(repo() / "encoder_recover_pinv.bin"));
    EXPECT_TRUE(logged("Wrote encoder_recover_pinv.bin (131072 bytes)"));
    ensure(Language::german24L);
    EXPECT_TRUE(logged("No speaker_proj_weight.bin for german_24l ("));
    EXPECT_FALSE(fs::exists(german() / "constants_bin" / "speaker_proj_weight.bin"));
    // Published later, it is backfilled.
    hub_.addFile(remotePath(Repo::ruvediDev), "v2.1/german_24l/constants_bin/speaker_proj_weight.bin",
                 std::string(131072, '\0'));
    ensure(Language::german24L);
    EXPECT_TRUE(fs::exists(german() / "constants_bin" / "speaker_proj_weight.bin"));
    EXPECT_TRUE(logged("Backfilled speaker_proj_weight.bin for german_24l (131072 bytes)"));
}

// The aneState placement needs pocket_state.mlmodelc. The English pack publishes it; the 24-layer
// German pack does not.
TEST_F(RuvediDevDownloaderTest, StatefulPlacementNeedsThePublishedStateModel) {
    EXPECT_EQ(ensure(Language::english, Placement::aneState), english());
    EXPECT_TRUE(fs::exists(english() / "pocket_state.mlmodelc"));
    // The gpu placement's prefill bundle is not part of the aneState set, so it is not downloaded.
    EXPECT_FALSE(fs::exists(english() / "cond_prefill.mlmodelc"));
    try {
        ensure(Language::german24L, Placement::aneState);
        // Reached only if ensure returned normally; the catch checks the kind and the payload.
        FAIL() << "no error";
    } catch (const RuvediDEVError& error) {
        EXPECT_EQ(error.kind(), RuvediDEVError::Kind::modelNotFound);
        // The error payload names the missing bundle, the pocket_flowlm_mf_state.mlmodelc name and
        // the pack folder, so the message tells where and what was looked for.
        EXPECT_NE(error.payload().find("pocket_state.mlmodelc"), std::string::npos);
        EXPECT_NE(error.payload().find("pocket_flowlm_mf_state.mlmodelc"), std::string::npos);
        EXPECT_NE(error.payload().find(german().string()), std::string::npos);
    }
}

TEST_F(RuvediDevDownloaderTest, VoicesAreFetchedOnceAndABrokenOneIsNotKept) {
    ensure(Language::english);
    hub_.clearRequests();
    // alba came with the pack download, so loading it needs no request.
    const auto alba = Downloader::ensureVoice("alba", Language::english, english(), context_);
    EXPECT_TRUE(alba.cacheSnapshot.has_value());
    EXPECT_TRUE(hub_.requests().empty());

    const auto file = english() / "constants_bin" / "marius.safetensors";
    fs::remove(file);
    // The hyphen is dropped from the voice name: the request and log lines use "marius".
    const auto marius = Downloader::ensureVoice("mar-ius", Language::english, english(), context_);
    ASSERT_TRUE(marius.cacheSnapshot.has_value());
    // Checking a value from the loaded cache shows that the downloaded file was parsed, not only
    // saved.
    EXPECT_EQ(marius.cacheSnapshot->layers[0].cache[0], 50.0F);
    EXPECT_EQ(hub_.requestCount(resolve("v2.1/english/constants_bin/marius.safetensors")), 1u);
    EXPECT_TRUE(logged("Downloading voice 'marius' for english from HuggingFace (marius.safetensors)..."));
    // The log reports the size in whole kilobytes (integer division of the byte count by 1024).
    EXPECT_TRUE(logged("Downloaded voice 'marius' (" + std::to_string(fs::file_size(file) / 1024) + " KB)"));

    // A voice the hub does not have fails with the status.
    try {
        // "nobody" is not on the hub, so the 404 surfaces as an AssetDownloader::Error that
        // carries the status and a description of the asset.
        Downloader::ensureVoice("nobody", Language::english, english(), context_);
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "nobody voice prompt (english)");
    }
    // A downloaded voice that does not load is deleted, so the next call fetches it again.
    hub_.addFile(remotePath(Repo::ruvediDev), "v2.1/english/constants_bin/broken.safetensors", "not a voice");
    EXPECT_THROW(Downloader::ensureVoice("broken", Language::english, english(), context_),
                 RuvediDevConstantsLoader::LoadError);
    // The bad file is deleted, so a later call does not load it from the cache.
    EXPECT_FALSE(fs::exists(english() / "constants_bin" / "broken.safetensors"));

    try {
        // A name made only of hyphens is refused with a processing error, not a hub status.
        Downloader::ensureVoice("--", Language::english, english(), context_);
        FAIL() << "no error";
    } catch (const RuvediDEVError& error) {
        EXPECT_EQ(std::string(error.what()), "Processing failed: Invalid voice name: --");
    }
}

// Shows the two failure modes: the per-language encoder returns an empty optional, while the
// shared encoder throws.
TEST_F(RuvediDevDownloaderTest, EncodersFallBackWhenUnpublished) {
    // Neither encoder is published in the designed repository.
    EXPECT_FALSE(Downloader::ensurePackMimiEncoder(Language::german, directory_.path(), context_).has_value());
    EXPECT_TRUE(logged("Per-language Mimi encoder unavailable or incomplete for german; falling back to the shared "
                       "encoder + reprojection."));
    try {
        Downloader::ensureMimiEncoder(directory_.path(), context_);
        FAIL() << "no error";
    } catch (const RuvediDEVError& error) {
        EXPECT_EQ(std::string(error.what()), "Download failed: Failed to download Mimi encoder model");
    }
    // A failed shared-encoder download leaves no folder behind.
    EXPECT_FALSE(fs::exists(repo() / "mimi_encoderv2.mlmodelc"));
    // An existing shared encoder folder is taken as it is; a complete pack encoder is found.
    fs::create_directories(repo() / "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(Downloader::ensureMimiEncoder(directory_.path(), context_), repo() / "mimi_encoderv2.mlmodelc");
    // A complete pack encoder written locally is found without any request to the hub.
    testing::PocketToneSet::writeFlowDecoder(repo() / "v2.1" / "german" / "mimi_encoderv3.mlmodelc");
    hub_.clearRequests();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(Language::german, directory_.path(), context_),
              repo() / "v2.1" / "german" / "mimi_encoderv3.mlmodelc");
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace tessaphone
