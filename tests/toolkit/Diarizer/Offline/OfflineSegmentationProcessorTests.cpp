// The offline segmentation processor on stand-in models whose class scores are the window's samples,
// so window layout, batching and decoding can be read straight off the output.

#include <cmath>
#include <gtest/gtest.h>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;

constexpr int64_t classes = 7;

class OfflineSegmentationTest : public ::testing::Test {
protected:
    /// A scores model of `frames` frames; windows of frames × classCount samples at `rate` samples per
    /// second, 10 s long (so rate = frames × classCount / 10).
    std::shared_ptr<MLModel> model(int64_t frames, int64_t classCount = classes,
                                   const testing::OfflineDiarizerToneOptions& options = {},
                                   bool singleWindow = false) {
        const auto bundle = directory_.path() / ("scores" + std::to_string(counter_++) + ".mlmodelc");
        testing::writeOfflineScoresSegmentationModel(bundle, frames, classCount, options, singleWindow);
        return MLModel::load(bundle);
    }

    /// Windows of frames × classCount samples lasting `windowSeconds`, the given step ratio.
    static OfflineDiarizerConfig config(int64_t frames, int64_t classCount = classes, double stepRatio = 0.2,
                                        double windowSeconds = 1.0) {
        auto result = OfflineDiarizerConfig::defaultConfig();
        result.segmentation.windowDurationSeconds = windowSeconds;
        result.segmentation.sampleRate =
            static_cast<int64_t>(static_cast<double>(frames * classCount) / windowSeconds);
        result.segmentation.stepRatio = stepRatio;
        return result;
    }

    bool logged(const std::string& fragment) const {
        for (const auto& entry : sink_.entries())
            if (entry.message.find(fragment) != std::string::npos) return true;
        return false;
    }

    testing::RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};
    testing::TemporaryDirectory directory_;
    int counter_ = 0;
};

TEST_F(OfflineSegmentationTest, WindowsStartEveryStepUntilTheEndAndCarryTheirSamples) {
    // 10 frames of 7 classes: 70 samples per 10 s window (7 per second), a step of 14 samples (2 s).
    const auto segmentation = model(10);
    const auto settings = config(10, classes, 0.2, 10.0);
    struct Case {
        double seconds;
        int64_t windows;
    };
    for (const auto& [seconds, windows] : std::vector<Case>{{2, 1}, {3, 2}, {45, 23}}) {
        std::vector<float> audio(static_cast<size_t>(seconds * 7));
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<float>(i % 13) * 0.25f + 0.5f;
        const auto output =
            OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), segmentation, settings);
        ASSERT_EQ(output.numChunks, windows) << seconds;
        ASSERT_EQ(output.chunkOffsets.size(), static_cast<size_t>(windows));
        EXPECT_EQ(output.numFrames, 10);
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(output.frameDuration, 1.0);
        for (int64_t w = 0; w < windows; ++w) {
            EXPECT_DOUBLE_EQ(output.chunkOffsets[static_cast<size_t>(w)], 2.0 * static_cast<double>(w));
            // Each frame's log-probabilities are its samples less their log-sum-exp: differences survive.
            for (int64_t f = 0; f < 10; ++f) {
                const auto& row = output.logProbs[static_cast<size_t>(w)][static_cast<size_t>(f)];
                for (int64_t c = 1; c < classes; ++c) {
                    const int64_t n = 14 * w + f * classes + c;
                    const float expected =
                        (n < static_cast<int64_t>(audio.size()) ? audio[static_cast<size_t>(n)] : 0.0f) -
                        (n - 1 < static_cast<int64_t>(audio.size()) ? audio[static_cast<size_t>(n - 1)]
                                                                    : 0.0f);
                    ASSERT_NEAR(row[static_cast<size_t>(c)] - row[static_cast<size_t>(c - 1)], expected,
                                1e-5f)
                        << seconds << " s, window " << w << " frame " << f << " class " << c;
                }
            }
        }
    }
    // The 45 s recording's last window (at 44 s) holds 1 s of audio, then zeros: equal scores, class 0.
    std::vector<float> audio(315, 1.0f);
    const auto output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), segmentation, settings);
    EXPECT_NEAR(output.logProbs[22][9][0], -std::log(7.0f), 1e-5f);
    EXPECT_EQ(output.speakerWeights[22][9], (std::vector<float>{0, 0, 0}));
}

TEST_F(OfflineSegmentationTest, WindowsPastTheEndReadZerosInAReusedBatchBufferAndTheHandlerSeesTheOutput) {
    // Batches of 4 windows of 70 samples, 35 apart. A recording of 245 samples (7 windows) leaves
    // audio in every row of the batch buffer of 4 (its first batch lies wholly inside it); one of 120
    // samples (4 windows) then runs its last two windows past its end through that buffer, and must
    // read zeros there, as a fresh processor does.
    auto settings = config(10, classes, 0.5, 10.0);
    settings.segmentation.batchSize = 4;
    const auto segmentation = model(10);
    const auto samples = [](size_t count, float base) {
        std::vector<float> audio(count);
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = base + static_cast<float>(i % 11) * 0.125f;
        return audio;
    };
    const OfflineSegmentationProcessor reused;
    const auto first = reused.process(ArrayAudioSampleSource(samples(245, 3.0f)), segmentation, settings);
    ASSERT_EQ(first.numChunks, 7);
    std::vector<SegmentationChunk> handed;
    const auto shortAudio = samples(120, 0.5f);
    const auto again = reused.process(ArrayAudioSampleSource(shortAudio), segmentation, settings,
                                      [&](const SegmentationChunk& chunk) {
                                          handed.push_back(chunk);
                                          return SegmentationChunkContinuation::proceed;
                                      });
    const auto fresh =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(shortAudio), segmentation, settings);
    ASSERT_EQ(again.numChunks, 4);
    EXPECT_EQ(again.logProbs, fresh.logProbs);
    EXPECT_EQ(again.speakerWeights, fresh.speakerWeights);
    // The last window (at sample 105) holds 15 samples of audio: its last frame is all zeros.
    EXPECT_NEAR(again.logProbs[3][9][0], -std::log(7.0f), 1e-5f);
    ASSERT_EQ(handed.size(), 4u);
    for (size_t w = 0; w < handed.size(); ++w) {
        EXPECT_EQ(handed[w].logProbs, again.logProbs[w]) << w;
        EXPECT_EQ(handed[w].speakerWeights, again.speakerWeights[w]) << w;
    }
}

TEST_F(OfflineSegmentationTest, DecodesClassesThroughThePowersetTable) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> weights;
    };
    const std::vector<Case> cases = {
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
        {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}},
        {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
        // A tie between classes 4 and 5 takes the lower: speakers 0 and 1.
        {{0, 0, 0, 0, 5, 5, 0}, {1, 1, 0}},
    };
    std::vector<float> audio;
    for (const auto& c : cases)
        audio.insert(audio.end(), c.scores.begin(), c.scores.end());
    const auto output = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), model(5),
                                                               config(5, classes, 1.0));
    ASSERT_EQ(output.numChunks, 1);
    for (size_t f = 0; f < cases.size(); ++f)
        EXPECT_EQ(output.speakerWeights[0][f], cases[f].weights) << f;

    // Nine classes: logged, and class 8 counts as the table's last row (all three speakers).
    std::vector<float> nine(2 * 9, 0.0f);
    nine[8] = 4;
    nine[9 + 7] = 4;
    const auto wide =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(nine), model(2, 9), config(2, 9, 1.0));
    EXPECT_TRUE(logged("Segmentation model returned 9 classes but only 8 powerset entries available"));
    EXPECT_EQ(wide.speakerWeights[0][0], (std::vector<float>{1, 1, 1}));
    EXPECT_EQ(wide.speakerWeights[0][1], (std::vector<float>{1, 1, 1}));
}

TEST_F(OfflineSegmentationTest, LogProbabilitiesComeBackUnchangedAndSixteenBitScoresDecodeAlike) {
    // Scores that are already log-probabilities (halves and quarters, exact in 16 bits after normalising).
    std::vector<float> audio;
    for (int64_t f = 0; f < 4; ++f) {
        std::vector<float> row = {0.5f, 1.0f, 0.25f, 2.0f, 0.0f, 1.5f, 0.75f + static_cast<float>(f)};
        float total = 0;
        for (const auto value : row)
            total += std::exp(value);
        for (auto& value : row)
            value -= std::log(total);
        audio.insert(audio.end(), row.begin(), row.end());
    }
    const auto settings = config(4, classes, 1.0);
    const auto plain =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio), model(4), settings);
    testing::OfflineDiarizerToneOptions half;
    half.segmentationFloat16 = true;
    const auto narrow = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio),
                                                               model(4, classes, half), settings);
    for (size_t f = 0; f < 4; ++f) {
        for (size_t c = 0; c < classes; ++c) {
            EXPECT_NEAR(plain.logProbs[0][f][c], audio[f * classes + c], 1e-5f);
            EXPECT_NEAR(narrow.logProbs[0][f][c], audio[f * classes + c], 2e-3f);
        }
        EXPECT_EQ(narrow.speakerWeights[0][f], plain.speakerWeights[0][f]);
    }
    EXPECT_EQ(plain.speakerWeights[0][0], (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(plain.speakerWeights[0][3], (std::vector<float>{0, 1, 1}));

    // A model answering one window as [frames, classes] is read as that window.
    const auto single = OfflineSegmentationProcessor().process(ArrayAudioSampleSource(audio),
                                                               model(4, classes, {}, true), settings);
    EXPECT_EQ(single.numChunks, 1);
    EXPECT_EQ(single.numFrames, 4);
    EXPECT_EQ(single.logProbs, plain.logProbs);
}

TEST_F(OfflineSegmentationTest, BatchesUsePooledBuffersPerSizeAndAStopAnswerEndsOnlyTheHandler) {
    // 40 windows of 70 samples, 14 apart, in batches of 32 and 8.
    std::vector<float> audio(40 * 14, 0.5f);
    const OfflineSegmentationProcessor processor;
    int calls = 0;
    const auto output =
        processor.process(ArrayAudioSampleSource(audio), model(10), config(10, classes, 0.2, 10.0),
                          [&](const SegmentationChunk& chunk) {
                              EXPECT_EQ(chunk.chunkIndex, calls);
                              EXPECT_DOUBLE_EQ(chunk.frameDuration, 1.0);
                              ++calls;
                              return chunk.chunkIndex == 3 ? SegmentationChunkContinuation::stop
                                                           : SegmentationChunkContinuation::proceed;
                          });
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(output.numChunks, 40);
    // Both batch buffers stayed in the pool with the last audio they carried.
    for (const auto& [n, key] : std::vector<std::pair<int64_t, std::string>>{
             {32, "offline_segmentation_audio_32_70"}, {8, "offline_segmentation_audio_8_70"}}) {
        const auto buffer = processor.memoryOptimizer()->getPooledBuffer(
            key, {n, 1, 70}, platform::ml::MLMultiArrayDataType::float32);
        EXPECT_EQ(buffer->value(0), 0.5) << key;
    }
}

TEST_F(OfflineSegmentationTest, RefusesEmptyAudioNoBatchesAndAModelThatDropsWindows) {
    const auto settings = config(10, classes, 0.2, 10.0);
    try {
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource({}), model(10), settings);
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
    auto noBatches = settings;
    noBatches.segmentation.batchSize = 0;
    try {
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::vector<float>(70, 1)), model(10),
                                               noBatches);
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: Segmentation produced no analysis windows");
    }
    // A model that always answers one window: the batch of three fails instead of losing two.
    testing::OfflineDiarizerToneOptions oneWindow;
    oneWindow.segmentationWindowsOut = 1;
    int calls = 0;
    try {
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::vector<float>(42, 1)),
                                               model(10, classes, oneWindow), settings,
                                               [&](const SegmentationChunk&) {
                                                   ++calls;
                                                   return SegmentationChunkContinuation::proceed;
                                               });
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Processing failed: Segmentation batch produced 1 windows for 3 inputs");
    }
    EXPECT_EQ(calls, 0);
    // Cancellation before the first batch.
    platform::concurrency::CancellationSource source;
    source.cancel();
    EXPECT_THROW(OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::vector<float>(70, 1)),
                                                        model(10), settings, {}, source.token()),
                 platform::concurrency::CancellationError);
}

}  // namespace
}  // namespace tessaphone
