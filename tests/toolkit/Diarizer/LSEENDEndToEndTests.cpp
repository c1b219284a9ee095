// The LS-EEND diarizer end to end: the designed tone model is served by the fake hub, downloaded,
// loaded and run by the interpreter over recordings whose speakers and bursts are known.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/DiarizationDER.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;
using Variant = ModelNames::LSEEND::Variant;
using StepSize = ModelNames::LSEEND::StepSize;

/// Bursts on the 0.1 s grid, each speaker talking well under a third of the time.
const std::vector<SpeakerBurst> bursts = {{0, 2.0, 3.0}, {1, 3.5, 4.5}, {2, 5.0, 6.2}, {0, 6.5, 7.3},
                                          {3, 7.8, 8.6}, {1, 8.6, 9.4}, {2, 9.0, 9.8}};
constexpr double totalSeconds = 11.0;

std::vector<DERSpeakerSegment> reference(const std::vector<SpeakerBurst>& list) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& burst : list)
        segments.push_back({std::to_string(burst.speaker), burst.startSeconds, burst.endSeconds});
    return segments;
}

/// Every speaker's segments (finalized and tentative), labelled by slot.
std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& [index, speaker] : timeline.speakers()) {
        auto all = speaker->finalizedSegments();
        const auto tentative = speaker->tentativeSegments();
        all.insert(all.end(), tentative.begin(), tentative.end());
        for (const auto& segment : all)
            segments.push_back({std::to_string(index), segment.startTime(), segment.endTime()});
    }
    return segments;
}

/// (slot, start frame, end frame) of every segment, sorted.
std::vector<std::tuple<int64_t, int64_t, int64_t>> frames(const DiarizerTimeline& timeline) {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> result;
    for (const auto& [index, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments())
            result.emplace_back(index, segment.startFrame, segment.endFrame);
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::tuple<int64_t, int64_t, int64_t>> expectedFrames(const std::vector<SpeakerBurst>& list) {
    std::vector<std::tuple<int64_t, int64_t, int64_t>> result;
    for (const auto& burst : list)
        result.emplace_back(static_cast<int64_t>(burst.speaker), std::llround(burst.startSeconds * 10),
                            std::llround(burst.endSeconds * 10));
    std::sort(result.begin(), result.end());
    return result;
}

class LSEENDEndToEndTest : public testing::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        published_ = directory_.path() / "published";
        testing::writeLSEENDToneModel(published_ / bundlePath());
        hub_.addFolder(remotePath(Repo::lseendDihard3), published_);
    }

    static std::string bundlePath() { return "optimized/dih3/" + ModelNames::LSEEND::fileName(Variant::dihard3, StepSize::step100ms); }

    std::shared_ptr<LSEENDModel> load(const ProgressHandler& progress = {}) {
        return LSEENDModel::loadFromHuggingFace(Variant::dihard3, StepSize::step100ms, root_,
                                                platform::ml::MLComputeUnits::cpuOnly, progress, context_);
    }

    fs::path published_;
};

TEST_F(LSEENDEndToEndTest, DownloadsTheBundleAndDiarizesTheBurstsExactly) {
    std::vector<double> fractions;
    auto model = load([&](const DownloadProgress& progress) { fractions.push_back(progress.fractionCompleted); });
    EXPECT_FALSE(fractions.empty());
    EXPECT_TRUE(fs::exists(root_ / "ls-eend/dih3" / bundlePath() / "coremldata.bin"));
    EXPECT_TRUE(logged("Models not found in cache at "));
    EXPECT_EQ(model->metadata().chunkSize, 10);
    EXPECT_EQ(model->metadata().maxSpeakers, 4);

    LSEENDDiarizer diarizer(model, std::nullopt);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    EXPECT_DOUBLE_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    const auto audio = testing::synthesizeEendBursts(bursts, totalSeconds);
    const auto timeline = diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(frames(*timeline), expectedFrames(bursts));
    const auto der = DiarizationDER::compute(reference(bursts), hypothesis(*timeline), 0.1, 0);
    EXPECT_EQ(der.der, 0);
    for (const auto& [hyp, ref] : der.mapping)
        EXPECT_EQ(hyp, ref);
    // 11 s and the drained silence make 13 audio chunks, of which 12 mel chunks reach the model
    // (the extra chunk of silence carries the right context of the last), less 2 warm-up frames.
    EXPECT_EQ(diarizer.numFramesProcessed(), 120 - 2);

    // A second load finds the bundle in the cache: no request, no log line.
    hub_.clearRequests();
    const auto notFoundLines = [&] {
        const auto all = messages();
        return std::count_if(all.begin(), all.end(),
                             [](const std::string& m) { return m.starts_with("Models not found in cache at "); });
    };
    const auto before = notFoundLines();
    load();
    EXPECT_EQ(hub_.requestCount(), 0u);
    EXPECT_EQ(notFoundLines(), before);
}

}  // namespace
}  // namespace tessaphone
