// The Nemotron 3 diarizer end to end: the designed tone repository is served by the fake hub,
// fetched into an empty cache (and healed when damaged), loaded and run by the interpreter over
// recordings whose speakers and bursts are known, whole, masked and streamed.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/DiarizationDER.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;

/// Bursts on the 80 ms encoder grid (and the 10 ms output grid), overlaps included.
const std::vector<SpeakerBurst> bursts = {{0, 1.2, 2.0}, {1, 2.4, 3.6}, {2, 4.0, 4.8}, {3, 4.4, 5.2},
                                          {0, 6.0, 6.8}, {1, 7.2, 8.0}};
constexpr double totalSeconds = 9.0;

// Turns every burst into a reference segment labelled by its speaker number in decimal, the same
// labelling `hypothesis` uses for speaker indices, so the DER mapping can compare labels directly.
std::vector<DERSpeakerSegment> reference() {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& burst : bursts)
        segments.push_back({std::to_string(burst.speaker), burst.startSeconds, burst.endSeconds});
    return segments;
}

// Segments over 8 speakers with threshold 0.5, 0.01 s per output frame and no minimum duration,
// then relabelled by speaker index in decimal.
std::vector<DERSpeakerSegment> hypothesis(std::span<const float> probabilities, int64_t frameCount) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& segment : Nemotron3Diarizer::segments(probabilities, frameCount, 8, 0.5f, 0.01f, 0))
        segments.push_back({std::to_string(segment.speakerIndex), segment.startSeconds, segment.endSeconds});
    return segments;
}

/// Each burst found exactly at its start and within one 10 ms frame at its end; DER 0 with a
/// collar of one frame.
void expectBursts(std::span<const float> probabilities, int64_t frameCount) {
    // A start within 0.005 s (half a frame) means the segment begins on the exact 10 ms frame of
    // the burst, while the end may fall one frame late, hence the 0.0101 tolerance.
    const auto found = Nemotron3Diarizer::segments(probabilities, frameCount, 8, 0.5f, 0.01f, 0);
    ASSERT_EQ(found.size(), bursts.size());
    for (const auto& burst : bursts) {
        const auto match = std::find_if(found.begin(), found.end(), [&](const Nemotron3Segment& s) {
            return s.speakerIndex == static_cast<int64_t>(burst.speaker) &&
                   std::abs(s.startSeconds - burst.startSeconds) < 0.005;
        });
        ASSERT_NE(match, found.end()) << burst.speaker << " at " << burst.startSeconds;
        EXPECT_NEAR(match->endSeconds, burst.endSeconds, 0.0101) << burst.speaker;
    }
    // Per the doc comment, 0.01 is the one-frame collar, so an end one frame late costs nothing
    // and DER must be exactly 0.
    const auto der = DiarizationDER::compute(reference(), hypothesis(probabilities, frameCount), 0.01, 0.02);
    EXPECT_EQ(der.der, 0);
    // Each hypothesis label must map onto the same reference label, so output channel n has to
    // carry speaker n with no permutation.
    for (const auto& [hyp, ref] : der.mapping)
        EXPECT_EQ(hyp, ref);
}

// Publishes the designed tone repository through the fake hub under the diarization repo's remote
// path; `folder_` is where that repo lands under the cache root, and starts absent, so each test
// begins with an empty cache.
class Nemotron3EndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        published_ = directory_.path() / "published";
        testing::writeNemotron3ToneRepository(published_);
        hub_.addFolder(repository(), published_);
        folder_ = root_ / folderName(Repo::nemotron3Diarization);
    }

    static std::string repository() { return remotePath(Repo::nemotron3Diarization); }

    // Every load goes through the hub download path into `root_`, on CPU only, so cache checks,
    // downloads and healing all run before the models are built.
    Nemotron3Models load(const Nemotron3Config& config, const ProgressHandler& progress = {}) {
        return Nemotron3Models::loadFromHuggingFace(config, root_, platform::ml::MLComputeUnits::cpuOnly, progress,
                                                    context_);
    }

    // The version marker's raw text, line feed included, which tells whether the cache matches the
    // weights release.
    std::string marker() const { return read(folder_ / ModelNames::Nemotron3::weightsVersionFile); }

    fs::path published_;
    fs::path folder_;
};

TEST_F(Nemotron3EndToEndTest, FastPresetFromAnEmptyCacheDiarizesWholeStreamedAndMasked) {
    int progressCalls = 0;
    // The cache starts empty, so a full download happens and must report progress at least once.
    auto models = load(Nemotron3Config::fast(), [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_GT(progressCalls, 0);
    // The written marker holds the release name plus a trailing line feed.
    EXPECT_EQ(marker(), "ga-2026-09-23\n");
    // The fast preset fetches only its own compiled model under monolithic/v2; the split-graph
    // projection and the offline model stay unfetched.
    EXPECT_TRUE(fs::exists(folder_ / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(folder_ / "pre_encode_proj_t.bin"));
    EXPECT_FALSE(fs::exists(folder_ / "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc"));
    // The last silence value equals the tone generator's marker, so the buffer really came from
    // the published file.
    EXPECT_EQ(models.silenceEmbedding.back(), testing::nemotron3ToneSilenceMarker);

    Nemotron3Diarizer diarizer(Nemotron3Config::fast(), models);
    const auto audio = testing::synthesizeEendBursts(bursts, totalSeconds);
    const auto whole = diarizer.processComplete(audio);
    // With 160 samples per 10 ms frame, 9 s is 144000 samples: (144000 + 112) / 160 = 900, plus 1
    // gives 901 frames.
    EXPECT_EQ(whole.frameCount, (static_cast<int64_t>(audio.size()) + 112) / 160 + 1);
    expectBursts(whole.probabilities, whole.frameCount);
    // Without a mask every chunk runs and none is skipped.
    EXPECT_GT(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 0);

    // Streamed in pieces: the same probabilities.
    diarizer.reset();
    std::vector<float> streamed;
    int64_t frames = 0;
    const auto collect = [&](const std::vector<Nemotron3ChunkResult>& results) {
        for (const auto& result : results) {
            streamed.insert(streamed.end(), result.probabilities.begin(), result.probabilities.end());
            frames += result.frameCount;
        }
    };
    size_t at = 0;
    // The first two pieces total 16736 samples, the exact point where the fast front end completes
    // its first chunk; one-sample and odd sizes check that chunk borders never depend on how audio
    // arrives.
    for (size_t piece : {100, 16636, 1, 5000, 33333, 20000}) {
        diarizer.appendAudio(std::span<const float>(audio).subspan(at, piece));
        at += piece;
        collect(diarizer.processBufferedAudio());
    }
    diarizer.appendAudio(std::span<const float>(audio).subspan(at));
    // `finishStream` flushes the tail; a second call has nothing left and returns no results.
    collect(diarizer.finishStream());
    EXPECT_TRUE(diarizer.finishStream().empty());
    EXPECT_EQ(frames, whole.frameCount);
    EXPECT_EQ(diarizer.streamedFrameCount(), whole.frameCount);
    // Bitwise equality: streaming must reproduce the whole-recording probabilities exactly, not
    // just approximately.
    EXPECT_EQ(streamed, whole.probabilities);

    // A mask without speech skips every chunk and gives silence of the same length.
    const auto masked = diarizer.processComplete(audio, std::vector<bool>(static_cast<size_t>(whole.frameCount), false));
    EXPECT_EQ(masked.frameCount, whole.frameCount);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    // Each fast chunk yields 72 frames, so 901 frames need ceil(901 / 72) = (901 + 71) / 72 = 13
    // chunks, all skipped.
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, (whole.frameCount + 71) / 72);
    EXPECT_TRUE(std::all_of(masked.probabilities.begin(), masked.probabilities.end(), [](float v) { return v == 0; }));
}

TEST_F(Nemotron3EndToEndTest, OfflineAndSplitGraphPresetsFindTheBursts) {
    auto offline = load(Nemotron3Config::offline());
    Nemotron3Diarizer diarizer(Nemotron3Config::offline(), offline);
    // A minute: 6001 feature frames in three chunks of 2720 core frames; the cache fills and is
    // compressed after the first chunk, and the bursts keep coming across the chunk borders.
    std::vector<SpeakerBurst> minute;
    // Six copies of the bursts, each shifted 10 s later, give 36 bursts over a minute; some cross
    // chunk borders.
    for (int repeat = 0; repeat < 6; ++repeat)
        for (const auto& burst : bursts)
            minute.push_back({burst.speaker, burst.startSeconds + 10 * repeat, burst.endSeconds + 10 * repeat});
    const auto long_ = testing::synthesizeEendBursts(minute, 60.0);
    const auto result = diarizer.processComplete(long_);
    // 60 s is 960000 samples: (960000 + 112) / 160 + 1 = 6001 frames, covered by three cores of
    // 2720 frames (two would reach only 5440).
    EXPECT_EQ(result.frameCount, 6001);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 3);
    const auto found = Nemotron3Diarizer::segments(result.probabilities, result.frameCount, 8, 0.5f, 0.01f, 0);
    EXPECT_EQ(found.size(), minute.size());
    std::vector<DERSpeakerSegment> ref, hyp;
    for (const auto& burst : minute)
        ref.push_back({std::to_string(burst.speaker), burst.startSeconds, burst.endSeconds});
    for (const auto& segment : found)
        hyp.push_back({std::to_string(segment.speakerIndex), segment.startSeconds, segment.endSeconds});
    EXPECT_EQ(DiarizationDER::compute(ref, hyp, 0.01, 0.02).der, 0);

    // A mask shorter than the audio: chunks whose core starts past its end are skipped.
    const auto masked = diarizer.processComplete(long_, std::vector<bool>(3000, true));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 2);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 1);
    EXPECT_EQ(masked.frameCount, 6001);
    // The skipped chunk's frames, from 5440 on at 8 speakers each, stay zero while the frame count
    // is still the full 6001.
    EXPECT_TRUE(std::all_of(masked.probabilities.begin() + 5440 * 8, masked.probabilities.end(),
                            [](float v) { return v == 0; }));
    // Empty audio gives an empty result rather than an error.
    EXPECT_EQ(diarizer.processComplete(std::vector<float>()).frameCount, 0);

    const auto audio = testing::synthesizeEendBursts(bursts, totalSeconds);
    // The split-graph preset loads from the same cache, which now must also fetch the projection
    // file that the fast preset left out.
    const auto split = *Nemotron3Config::preset("fast32-split");
    auto splitModels = load(split);
    EXPECT_TRUE(fs::exists(folder_ / "pre_encode_proj_t.bin"));
    ASSERT_TRUE(splitModels.preEncodeProjection);
    Nemotron3Diarizer splitDiarizer(split, splitModels);
    const auto splitResult = splitDiarizer.processComplete(audio);
    expectBursts(splitResult.probabilities, splitResult.frameCount);
}

TEST_F(Nemotron3EndToEndTest, TheCacheIsKeptMatchedToTheWeightsRelease) {
    load(Nemotron3Config::fast());
    // A marker of this release, with or without its line feed: loaded without the network.
    for (const char* text : {"ga-2026-09-23", "  ga-2026-09-23 \n"}) {
        write(folder_ / ModelNames::Nemotron3::weightsVersionFile, text);
        hub_.clearRequests();
        load(Nemotron3Config::fast());
        EXPECT_EQ(hub_.requestCount(), 0u) << text;
    }
    // Another release, or none: the folder is replaced by a fresh download.
    struct Case {
        std::optional<std::string> marker;
        std::string named;
    };
    // One case has a different release in the marker and the other has no marker at all, which the
    // log names as an earlier release.
    for (const auto& c : {Case{"ga-2025-01-01\n", "ga-2025-01-01"}, Case{std::nullopt, "an earlier release"}}) {
        // A file the hub does not publish; if it is gone afterwards, the whole folder was replaced
        // rather than patched.
        write(folder_ / "stale.bin", "old");
        // Removed first so the no-marker case really has none; the other case writes its own.
        fs::remove(folder_ / ModelNames::Nemotron3::weightsVersionFile);
        if (c.marker) write(folder_ / ModelNames::Nemotron3::weightsVersionFile, *c.marker);
        hub_.clearRequests();
        load(Nemotron3Config::fast());
        EXPECT_FALSE(fs::exists(folder_ / "stale.bin"));
        EXPECT_FALSE(fileRequests().empty());
        EXPECT_TRUE(logged("Cached Nemotron 3 models are from " + c.named + "; replacing with ga-2026-09-23."));
        EXPECT_EQ(marker(), "ga-2026-09-23\n");
    }
}

TEST_F(Nemotron3EndToEndTest, AMissingBufferFileIsFetchedAloneWithoutProgress) {
    load(Nemotron3Config::fast());
    // Deleting one buffer file leaves the rest of the cache and its marker in place.
    fs::remove(folder_ / "learnable_sil_emb.bin");
    hub_.clearRequests();
    int progressCalls = 0;
    // Only the missing file is fetched, and that repair reports no progress.
    const auto models = load(Nemotron3Config::fast(), [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(progressCalls, 0);
    const auto files = fileRequests();
    ASSERT_FALSE(files.empty());
    // Every file request must be for the deleted buffer alone.
    for (const auto& request : files)
        EXPECT_NE(request.path.find("learnable_sil_emb.bin"), std::string::npos) << request.path;
    EXPECT_EQ(models.silenceEmbedding.size(), 512u);
}

TEST_F(Nemotron3EndToEndTest, BufferFilesOfTheWrongSizeFailTheLoadAndAreReplacedByTheNextCall) {
    // The published silence buffer's raw bytes: 512 fp32 values, 2048 bytes.
    const auto silence = read(published_ / "learnable_sil_emb.bin");
    // 2050 bytes: 512 floats, the two extra bytes ignored.
    hub_.addFile(repository(), "learnable_sil_emb.bin", silence + "xy");
    EXPECT_EQ(load(Nemotron3Config::fast()).silenceEmbedding.back(), testing::nemotron3ToneSilenceMarker);
    fs::remove_all(folder_);

    // 2044 bytes: refused, the file deleted and no marker written...
    hub_.addFile(repository(), "learnable_sil_emb.bin", silence.substr(0, 2044));
    try {
        load(Nemotron3Config::fast());
        FAIL();
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::modelLoadFailed);
        EXPECT_STREQ(error.what(),
                     "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
    }
    // The bad file is deleted and no marker is written, so the cache stays incomplete and the next
    // load fetches the file again instead of trusting it.
    EXPECT_FALSE(fs::exists(folder_ / "learnable_sil_emb.bin"));
    EXPECT_FALSE(fs::exists(folder_ / ModelNames::Nemotron3::weightsVersionFile));
    // ...so that the next call, once the hub serves the right file, heals the cache.
    hub_.addFile(repository(), "learnable_sil_emb.bin", silence);
    EXPECT_EQ(load(Nemotron3Config::fast()).silenceEmbedding.size(), 512u);
    EXPECT_EQ(marker(), "ga-2026-09-23\n");

    // A projection of 2,097,148 bytes.
    const auto projection = read(published_ / "pre_encode_proj_t.bin");
    // The projection should be [1024,512] fp32, 2,097,152 bytes; this copy is 4 bytes short.
    hub_.addFile(repository(), "pre_encode_proj_t.bin", projection.substr(0, 2097148));
    try {
        load(*Nemotron3Config::preset("fast32-split"));
        FAIL();
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to load Nemotron 3 diarization model: Split-graph mode requires pre_encode_proj_t.bin "
                  "([1024,512] fp32) in " +
                      folder_.string());
    }
    // As with the silence buffer, the short projection is removed so a later call refetches it.
    EXPECT_FALSE(fs::exists(folder_ / "pre_encode_proj_t.bin"));
}

}  // namespace
}  // namespace tessaphone
