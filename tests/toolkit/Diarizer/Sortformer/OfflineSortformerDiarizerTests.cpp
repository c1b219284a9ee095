// The offline Sortformer diarizer: window plans, stitching of the windows' speaker orders, and the
// designed tone recording through the interpreter.

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/log/LogSink.hpp"
#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/ProgramEngine.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/toolkit/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/toolkit/Shared/Download/DownloadTestSupport.hpp"
#include "toolkit/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"
#include "toolkit/Repo.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLComputeUnits;
using sortformer_test::ToneBundles;
using testing::SortformerToneBurst;

// alignment takes two frame-major score arrays of frames × speakers and maps each accumulated
// speaker to a window speaker. In the first example the global frames (0.9, 0.1), (0.8, 0) and (0,
// 0.7) match the window frames (0.1, 0.9), (0, 0.8) and (0.6, 0) only with the two swapped, giving
// {1, 0}.
TEST(SortformerSpeakerStitcherTest, Examples) {
    using SortformerSpeakerStitcher::alignment;
    // Two speakers swapped over three frames.
    EXPECT_EQ(alignment(std::vector<float>{0.9f, 0.1f, 0.8f, 0.0f, 0.0f, 0.7f},
                        std::vector<float>{0.1f, 0.9f, 0.0f, 0.8f, 0.6f, 0.0f}, 3, 2),
              (std::vector<int64_t>{1, 0}));
    // Three speakers: accumulated 0 is window 1, 1 is 2, 2 is 0.
    const std::vector<float> global = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<float> window = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(alignment(global, window, 3, 3), (std::vector<int64_t>{2, 0, 1}));
    // Silence, no frames, no speakers, short arrays, ties and not-a-number: the identity.
    EXPECT_EQ(alignment(std::vector<float>(8, 0.0f), window, 2, 4), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(alignment(global, window, 0, 3), (std::vector<int64_t>{0, 1, 2}));
    // Zero speakers give an empty map, not an identity.
    EXPECT_TRUE(alignment(global, window, 3, 0).empty());
    // Four frames of three speakers need 12 values, but the arrays hold 9.
    EXPECT_EQ(alignment(global, window, 4, 3), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(alignment(std::vector<float>{1, 1}, std::vector<float>{1, 1}, 1, 2),
              (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(alignment(std::vector<float>{std::nanf(""), 1}, std::vector<float>{1, 1}, 1, 2),
              (std::vector<int64_t>{0, 1}));
}

/// The offline tone model through the interpreter, recording each window's "mel_length" and
/// optionally cutting "speaker_preds" to `keptRows` rows.
class RecordingEngine final : public platform::ml::ModelEngine {
public:
    // Shared by the test and every engine the factory makes; the mutex serialises the appends that
    // predict calls make.
    struct Log {
        std::mutex lock;
        std::vector<int32_t> lengths;
    };
    RecordingEngine(std::unique_ptr<platform::ml::ModelEngine> inner, std::shared_ptr<Log> log,
                    int64_t keptRows)
        : inner_(std::move(inner)), log_(std::move(log)), keptRows_(keptRows) {}
    const platform::ml::ModelEngineSignature& signature() const override { return inner_->signature(); }
    std::vector<platform::ml::EngineOutput> predict(
        std::span<const platform::ml::EngineInput> inputs,
        std::span<const platform::ml::EngineState> states) const override {
        for (const auto& input : inputs) {
            if (input.name == "mel_length") {
                std::lock_guard guard(log_->lock);
                // Only the first int32 of the "mel_length" input is recorded, one entry per
                // predict call.
                log_->lengths.push_back(*static_cast<const int32_t*>(input.data));
            }
        }
        // Only the reported shape is overwritten, not the data, so with keptRows_ > 0 the diarizer
        // sees fewer rows than it asked for. A value of 0 leaves the outputs as they are.
        auto outputs = inner_->predict(inputs, states);
        if (keptRows_ > 0) {
            for (auto& output : outputs)
                output.shape = {1, keptRows_, 4};
        }
        return outputs;
    }

private:
    std::unique_ptr<platform::ml::ModelEngine> inner_;
    std::shared_ptr<Log> log_;
    int64_t keptRows_;
};

OfflineSortformerModels recordingModels(
    const std::shared_ptr<RecordingEngine::Log>& log, int64_t keptRows = 0,
    const OfflineSortformerConfig& config = OfflineSortformerConfig::offlineV2_1()) {
    // Each engine the model loader requests is a program engine wrapped in a RecordingEngine that
    // shares `log` and `keptRows`.
    platform::ml::ModelEngineFactory factory =
        [log, keptRows](const platform::ml::ModelEngineLoadRequest& request) {
            return std::unique_ptr<platform::ml::ModelEngine>(
                new RecordingEngine(platform::ml::makeProgramEngine(request), log, keptRows));
        };
    return OfflineSortformerModels(
        config, platform::ml::MLModel::load(ToneBundles::shared().offline(), {}, factory), 0);
}

class OfflineSortformerTest : public ::testing::Test {
protected:
    // Matches whole messages only, not fragments.
    bool logged(const std::string& text) const {
        for (const auto& entry : sink_.entries())
            if (entry.message == text) return true;
        return false;
    }
    testing::RecordingLogSink sink_;
    platform::log::ScopedLogSink scoped_{sink_};
};

TEST_F(OfflineSortformerTest, WindowPlans) {
    struct Row {
        int64_t melFrames;
        std::vector<int32_t> windows;
        int64_t frames;
    };
    // The output frames are the mel frames divided by 8, rounded up: 6000 gives 750 and 100 gives
    // 13. The window lengths fit a hop of 2272 mel frames: the third window starts at 2 × 2272 =
    // 4544 and runs 6000 − 4544 = 1456. For 3072 mel frames, the second window starts at 2272 and
    // runs 800.
    const Row rows[] = {
        {6000, {3072, 3072, 1456}, 750},
        {3072, {3072, 800}, 384},
        {100, {100}, 13},
    };
    for (const auto& row : rows) {
        const auto log = std::make_shared<RecordingEngine::Log>();
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(recordingModels(log));
        // n samples give (n + 112) / 160 + 1 mel frames.
        const std::vector<float> silence(static_cast<size_t>((row.melFrames - 1) * 160), 0.0f);
        const auto timeline = diarizer.processComplete(silence);
        EXPECT_EQ(log->lengths, row.windows) << row.melFrames;
        EXPECT_EQ(timeline->numFinalizedFrames(), row.frames);
        EXPECT_TRUE(logged("Offline diarization: " + std::to_string(row.windows.size()) + " window(s), " +
                           std::to_string(row.frames) + " frames"))
            << row.melFrames;
    }

    // No overlap: windows abut; an overlap of 384 or more leaves a hop of one frame.
    for (const auto& [overlap, count] : std::vector<std::pair<int64_t, size_t>>{{0, 2}, {-5, 2}, {500, 3}}) {
        const auto log = std::make_shared<RecordingEngine::Log>();
        OfflineSortformerDiarizer diarizer(
            OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap));
        diarizer.initialize(recordingModels(log, 0, diarizer.config()));
        diarizer.processComplete(std::vector<float>(3082 * 160, 0.0f));
        EXPECT_EQ(log->lengths.size(), count) << overlap;
    }
}

/// Speakers before, inside and after the overlap of the first two windows (22.72 s to 30.72 s); the
/// key sounds in the second window's first frame, so that window numbers the speakers in reverse.
const std::vector<SortformerToneBurst> longConversation = {
    {0, 0.96, 3.04},   {1, 3.52, 6.00},   {2, 6.48, 9.12},
    {3, 9.60, 12.00},  {0, 13.04, 15.92}, {testing::sortformerToneKeyBand, 22.72, 22.80},
    {1, 23.20, 24.80}, {2, 25.28, 26.72}, {3, 27.20, 28.48},
    {0, 28.96, 30.40}, {3, 31.20, 33.60}, {1, 34.08, 36.00},
    {2, 36.48, 38.40}, {0, 38.88, 39.84}};

TEST_F(OfflineSortformerTest, TheToneRecordingIsStitchedAcrossAReversedWindow) {
    const auto audio = testing::synthesizeSortformerBursts(longConversation, 40.0);
    DiarizerTimelineConfig two = DiarizerTimelineConfig::sortformerDefault();
    two.numSpeakers = 2;
    // Both runs, one with no timeline config and one asking for 2 speakers, report 4 speakers.
    for (const auto& timelineConfig : {std::optional<DiarizerTimelineConfig>(), std::optional(two)}) {
        OfflineSortformerDiarizer diarizer(OfflineSortformerConfig::offlineV2_1(), timelineConfig);
        EXPECT_EQ(diarizer.timelineConfig().numSpeakers, 4);
        EXPECT_FALSE(diarizer.isAvailable());
        // processComplete fails before any model is installed.
        EXPECT_THROW(diarizer.processComplete(audio), SortformerError);
        diarizer.initialize(ToneBundles::shared().offline(), MLComputeUnits::cpuOnly);
        EXPECT_TRUE(diarizer.isAvailable());
        const auto timeline = diarizer.processComplete(audio);
        EXPECT_EQ(timeline->config().numSpeakers, 4);
        EXPECT_EQ(sortformer_test::gridSegments(*timeline), sortformer_test::gridSegments(longConversation));
        EXPECT_DOUBLE_EQ(sortformer_test::der(longConversation, *timeline), 0.0);
        // Worked example: 40 s is 640,000 samples, (640,000 + 112) / 160 + 1 = 4001 mel frames,
        // and 4001 / 8 rounds up to 501 frames. That takes 2 windows, the second starting at mel
        // frame 2272.
        EXPECT_EQ(timeline->numFinalizedFrames(), 501);
        EXPECT_EQ(timeline->numTentativeFrames(), 0);
    }
    EXPECT_TRUE(logged("Offline diarization: 2 window(s), 501 frames"));

    // The same recording at 48 kHz is resampled first and comes out alike.
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(recordingModels(std::make_shared<RecordingEngine::Log>()));
    const auto resampled = testing::synthesizeSortformerBursts(longConversation, 40.0, 48000);
    EXPECT_DOUBLE_EQ(sortformer_test::der(longConversation, *diarizer.processComplete(resampled, 48000.0)),
                     0.0);
    // Empty input at 48 kHz yields a timeline with no frames rather than an error.
    const auto empty = diarizer.processComplete(std::vector<float>{}, 48000.0);
    EXPECT_EQ(empty->numFrames(), 0);

    // Control: windows that abut are not aligned, so a window keyed to reverse its order confuses the
    // speakers after 30.72 s.
    auto keyedAtSeam = longConversation;
    // The key burst moves to 30.72 s. With overlap 0 that is mel frame 3072, the first frame of
    // the second window.
    keyedAtSeam[5] = {testing::sortformerToneKeyBand, 30.72, 30.80};
    OfflineSortformerDiarizer abutting(
        OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 0));
    abutting.initialize(ToneBundles::shared().offline(), MLComputeUnits::cpuOnly);
    const auto confused = abutting.processComplete(testing::synthesizeSortformerBursts(keyedAtSeam, 40.0));
    // A DER above 0.1 is taken as a sign that speakers were confused.
    EXPECT_GT(sortformer_test::der(keyedAtSeam, *confused), 0.1);
}

TEST_F(OfflineSortformerTest, AModelGivingTooFewRowsIsRefused) {
    OfflineSortformerDiarizer diarizer;
    // Worked example: 5 s is 80,000 samples, which gives 501 mel frames and so 63 output frames,
    // but each prediction reports only 10 rows.
    diarizer.initialize(recordingModels(std::make_shared<RecordingEngine::Log>(), 10));
    try {
        diarizer.processComplete(std::vector<float>(16000 * 5, 0.0f));
        FAIL() << "short predictions";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Inference failed: Missing speaker_preds");
    }
}

class OfflineSortformerHubTest : public testing::HubTest {};

TEST_F(OfflineSortformerHubTest, InitializesFromTheHubIntoTheModelsFolder) {
    const auto published = directory_.path() / "published";
    testing::writeSortformerToneModelSet(published);
    hub_.addFolder(remotePath(Repo::sortformer), published);
    // Redirects the data directory into the temporary folder, so the download lands under the path
    // checked below.
    platform::sys::ScopedEnvironmentValue data("XDG_DATA_HOME", (directory_.path() / "data").string());
    OfflineSortformerDiarizer diarizer;
    diarizer.initializeFromHuggingFace(MLComputeUnits::cpuOnly, {}, context_);
    EXPECT_TRUE(std::filesystem::exists(
        directory_.path() / "data/Tessaphone/Models/sortformer/v3/fp16/SortformerOffline_v2.1.mlmodelc"));
    // A single burst in speaker band 2 within 4 s of audio.
    const std::vector<SortformerToneBurst> bursts = {{2, 1.04, 2.96}};
    EXPECT_DOUBLE_EQ(sortformer_test::der(
                         bursts, *diarizer.processComplete(testing::synthesizeSortformerBursts(bursts, 4.0))),
                     0.0);
}

}  // namespace
}  // namespace tessaphone
