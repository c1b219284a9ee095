// LS-EEND: metadata, state and input records, the chunk queue and feature front end, the model step
// and the diarizer's streaming, whole-recording and enrollment paths, on the designed tone model
// run by the interpreter.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/ObservedEngine.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::SpeakerBurst;

// Every test starts from the designed tone model's config, so each case differs from known-good
// values only in what it changes.
LSEENDMetadata toneMetadata() {
    return LSEENDMetadata::fromJSONText(testing::lseendToneConfigText());
}

/// The designed model's metadata with some fields changed.
LSEENDMetadata metadataWith(const std::function<void(LSEENDMetadata&)>& change) {
    auto metadata = toneMetadata();
    change(metadata);
    return metadata;
}

// kindOf returns the kind of the LSEENDError that the action throws, so a case can expect a kind
// without writing its own try block.
LSEENDError::Kind kindOf(const std::function<void()>& action) {
    return testing::kindOf<LSEENDError>(action, LSEENDError::Kind::notInitialized);
}

// The snake copy puts an underscore before each capital and lowers it, so "encNLayers" becomes
// "enc_n_layers", and both spellings must read to equal metadata. Written metadata uses only the
// camel keys, in the fixed order checked below, which ordered_json preserves.
TEST(LSEENDMetadataTest, ReadsCamelAndSnakeKeysAndWritesTheSixteenKeysInOrder) {
    const auto camel = toneMetadata();
    auto snake = nlohmann::json::parse(testing::lseendToneConfigText());
    nlohmann::json converted = nlohmann::json::object();
    for (const auto& [key, value] : snake.items()) {
        std::string underscored;
        for (char c : key) {
            if (std::isupper(static_cast<unsigned char>(c))) {
                underscored += '_';
                underscored += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else {
                underscored += c;
            }
        }
        converted[underscored] = value;
    }
    ASSERT_TRUE(converted.contains("enc_n_layers"));
    EXPECT_EQ(LSEENDMetadata::fromJSONText(converted.dump()), camel);

    nlohmann::ordered_json written = camel;
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate",
                                              "maxNspks", "hopLength", "winLength", "nMels", "contextSize",
                                              "subsampling", "convDelay", "nUnits", "nHeads", "encNLayers",
                                              "decNLayers", "convKernelSize"}));

    // Missing and mistyped keys surface as nlohmann exceptions, not as LSEENDError, and a
    // fractional 2.5 is refused for the integer field as well.
    auto missing = nlohmann::json::parse(testing::lseendToneConfigText());
    missing.erase("nMels");
    EXPECT_THROW(LSEENDMetadata::fromJSONText(missing.dump()), nlohmann::json::exception);
    auto wrongType = nlohmann::json::parse(testing::lseendToneConfigText());
    wrongType["nHeads"] = "two";
    EXPECT_THROW(LSEENDMetadata::fromJSONText(wrongType.dump()), nlohmann::json::exception);
    wrongType["nHeads"] = 2.5;
    EXPECT_THROW(LSEENDMetadata::fromJSONText(wrongType.dump()), nlohmann::json::exception);
}

// nFFT is the smallest power of two not below winLength: 400 → 512, 512 → 512, 513 → 1024, 1 → 1.
TEST(LSEENDMetadataTest, DerivedSizes) {
    struct Case {
        int64_t winLength, nFFT;
    };
    for (const auto& c : {Case{400, 512}, Case{512, 512}, Case{513, 1024}, Case{1, 1}})
        EXPECT_EQ(metadataWith([&](auto& m) { m.winLength = c.winLength; }).nFFT(), c.nFFT) << c.winLength;
    const auto small = metadataWith([](auto& m) {
        m.chunkSize = 1;
        m.subsampling = 10;
        m.contextSize = 7;
    });
    EXPECT_EQ(small.melFrames(), 15);
    EXPECT_EQ(toneMetadata().melFrames(), 111);
    EXPECT_EQ(toneMetadata().headDim(), 4);
}

// Every refusal is an LSEENDError of kind initializationFailed raised by validate. Zero or
// negative sizes, a frame duration that is zero or not finite, a chunk shorter than its step
// (contextSize 4 is refused while 7 passes), and sizes whose products would overflow 64 bits are
// all refused. convDelay may be 0 but not negative.
TEST(LSEENDMetadataTest, ValidationRefusesSizesThatWouldBreakTheFrontEndOrTheState) {
    struct Case {
        const char* what;
        std::function<void(LSEENDMetadata&)> change;
        bool accepted;
    };
    const Case cases[] = {
        {"designed", [](auto&) {}, true},
        {"convDelay 0", [](auto& m) { m.convDelay = 0; }, true},
        {"right context negative but chunk covered", [](auto& m) { m.contextSize = 7; }, true},
        {"nHeads 0", [](auto& m) { m.nHeads = 0; }, false},
        {"nUnits not divisible", [](auto& m) { m.nUnits = 9; }, false},
        {"chunkSize 0", [](auto& m) { m.chunkSize = 0; }, false},
        {"maxSpeakers -1", [](auto& m) { m.maxSpeakers = -1; }, false},
        {"hopLength 0", [](auto& m) { m.hopLength = 0; }, false},
        {"convDelay -1", [](auto& m) { m.convDelay = -1; }, false},
        {"chunk shorter than its step", [](auto& m) { m.contextSize = 4; }, false},
        {"frame duration 0", [](auto& m) { m.frameDurationSeconds = 0; }, false},
        {"frame duration NaN", [](auto& m) { m.frameDurationSeconds = std::nanf(""); }, false},
        {"frame duration infinite", [](auto& m) { m.frameDurationSeconds = INFINITY; }, false},
        {"overflowing state", [](auto& m) { m.nUnits = m.nHeads = int64_t{1} << 31; m.encNLayers = 1 << 20; }, false},
        {"overflowing chunk", [](auto& m) { m.chunkSize = int64_t{1} << 62; }, false},
        {"huge window", [](auto& m) { m.winLength = int64_t{1} << 62; }, false},
    };
    // metadataWith starts each case from fresh designed metadata, so only that case's fields
    // differ.
    for (const auto& c : cases) {
        const auto metadata = metadataWith(c.change);
        if (c.accepted) {
            EXPECT_NO_THROW(metadata.validate()) << c.what;
        } else {
            EXPECT_EQ(kindOf([&] { metadata.validate(); }), LSEENDError::Kind::initializationFailed) << c.what;
        }
    }
}

// A padded chunk is (3 + 2 + 1) units × 2 floats = 12. After 20 values join the 4 leading zeros
// the buffer holds 24 floats. Each chunk needs its 6 own floats plus 6 of context, and the first
// chunk is the 4 zeros followed by values 1 to 8.
TEST(StreamingChunkQueueTest, OverlappingChunksAndTheirArithmetic) {
    // Chunks of 3 units, 2 units of left and 1 of right context, 2 floats per unit.
    StreamingChunkQueue queue(3, 2, 1, 2);
    EXPECT_EQ(queue.paddedChunkFloats, 12);
    EXPECT_EQ(queue.unreadFloats(), 4);  // the left context as zeros
    EXPECT_FALSE(queue.popNextChunk());
    std::vector<float> values(20);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i + 1);
    queue.append(values);
    EXPECT_EQ(queue.readyChunks(), 3);  // (24 - 6) / 6
    const auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()),
              (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // popAllChunks returns the two remaining chunks as one contiguous span: 2 × 6 own floats plus
    // 6 of context. Each pop advances 6 floats, so this span starts at buffer index 6, which holds
    // 3. Afterwards only 6 floats of context remain, so no chunk is ready.
    const auto rest = queue.popAllChunks();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 2u * 6 + 6);
    EXPECT_EQ(rest->front(), 3);  // overlapping the first chunk by the context
    EXPECT_EQ(queue.readyChunks(), 0);
    EXPECT_FALSE(queue.hasChunk());

    // reset keeps the allocation and puts the 4 zeros of left context back.
    const auto capacity = queue.buffer.capacity();
    queue.reset();
    EXPECT_EQ(queue.buffer.capacity(), capacity);
    EXPECT_EQ(queue.unreadFloats(), 4);
}

class LSEENDModelFixture : public ::testing::Test {
protected:
    // Each call writes a fresh tone bundle into its own numbered directory, so models in one test
    // never share files. The default name is the bundle name ScopedObservedBundle watches further
    // down.
    fs::path writeModel(const testing::LSEENDToneModelOptions& options = {}, const std::string& name = "ls_eend_dih3_100ms.mlmodelc") {
        const auto bundle = directory_.path() / std::to_string(counter_++) / name;
        testing::writeLSEENDToneModel(bundle, options);
        return bundle;
    }
    std::shared_ptr<LSEENDModel> model(const testing::LSEENDToneModelOptions& options = {}) {
        return std::make_shared<LSEENDModel>(writeModel(options), platform::ml::MLComputeUnits::cpuOnly);
    }

    testing::TemporaryDirectory directory_;
    int counter_ = 0;
};

// A missing config gives initializationFailed with exactly that text, and nHeads 0 fails
// validation during loading. Unparsable config text lets the nlohmann exception through unwrapped.
TEST_F(LSEENDModelFixture, LoadingRefusesMissingOrUnusableMetadata) {
    testing::LSEENDToneModelOptions noConfig;
    noConfig.omitConfig = true;
    try {
        model(noConfig);
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_STREQ(error.what(), "No `config` found in model metadata");
    }
    testing::LSEENDToneModelOptions zeroHeads;
    auto config = nlohmann::json::parse(testing::lseendToneConfigText());
    config["nHeads"] = 0;
    zeroHeads.configText = config.dump();
    EXPECT_EQ(kindOf([&] { model(zeroHeads); }), LSEENDError::Kind::initializationFailed);
    testing::LSEENDToneModelOptions broken;
    broken.configText = "{\"chunkSize\": ";
    EXPECT_THROW(model(broken), nlohmann::json::exception);

    // Sizes within the metadata's own limits that the model's features do not take: refused before
    // any array is sized from them.
    const std::pair<const char*, int64_t> unfit[] = {
        {"nMels", int64_t{1} << 20}, {"encNLayers", int64_t{1} << 16}, {"maxNspks", int64_t{1} << 16},
        {"maxSpeakers", int64_t{1} << 24}, {"convDelay", int64_t{1} << 20}};
    // Each value on its own must be refused with the "Unusable LS-EEND model metadata" prefix.
    // Getting past model() means the bundle loaded, which counts as a failure.
    for (const auto& [key, value] : unfit) {
        SCOPED_TRACE(key);
        auto changed = nlohmann::json::parse(testing::lseendToneConfigText());
        changed[key] = value;
        testing::LSEENDToneModelOptions options;
        options.configText = changed.dump();
        try {
            model(options);
            ADD_FAILURE() << "loaded";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
            EXPECT_TRUE(std::string(error.what()).starts_with("Unusable LS-EEND model metadata")) << error.what();
        }
    }
}

// chunkSize 4 makes the mask four entries long. Without an explicit count, warm-up is the run of
// leading zeros in the mask, and −0.0 compares equal to zero, so the count is 2. An explicit 0
// overrides the mask's two zeros.
TEST_F(LSEENDModelFixture, InputsCheckLengthsAndCountWarmUpFromTheMask) {
    const auto metadata = metadataWith([](auto& m) { m.chunkSize = 4; });
    LSEENDInput input(metadata, std::nullopt);
    const std::vector<float> features(static_cast<size_t>(input.melFeatures()->count()), 0.5f);
    input.loadInputs(features, std::vector<float>{0, -0.0f, 1, 1});
    EXPECT_EQ(input.warmupFrames(), 2);
    input.loadInputs(features, std::vector<float>{0, 0, 1, 1}, 0);
    EXPECT_EQ(input.warmupFrames(), 0);
    try {
        input.loadInputs(std::vector<float>(3), std::vector<float>{1, 1, 1, 0});
        FAIL();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
        EXPECT_EQ(std::string(error.what()),
                  "Input size mismatch: new=3 expected=" + std::to_string(input.melFeatures()->count()));
    }
    // The mask is checked and copied before the features.
    EXPECT_EQ(input.decoderMask()->value(3), 0.0);
    EXPECT_EQ(kindOf([&] { input.loadInputs(features, std::vector<float>{1, 1}); }),
              LSEENDError::Kind::invalidInputSize);
}

// With warm-up covering all 10 rows, predict returns nothing, yet encRetScale still advances, so
// the state moves on every step. With warm-up 3, the remaining 7 rows come back packed at 4
// speakers per row, 28 values, with speaker 1 near 1 and speaker 0 near 0.
TEST_F(LSEENDModelFixture, StepsReturnTheValidRowsAndAdvanceTheStateInPlaceIncludingAReplacedState) {
    auto lseend = model();
    const auto& m = lseend->metadata();
    LSEENDInput input(m, std::nullopt);
    // Every frame reads band k of speaker 1 as loud: speaker 1 active in every row.
    std::vector<float> features(static_cast<size_t>(m.melFrames() * m.nMels), 0.0f);
    for (int64_t f = 0; f < m.melFrames(); ++f)
        features[static_cast<size_t>(f * m.nMels + testing::eendToneBand(1))] = 3;
    std::vector<float> mask(10, 1.0f);
    input.loadInputs(features, mask, 10);
    EXPECT_TRUE(lseend->predict(input).empty());
    EXPECT_EQ(input.state().encRetScale->value(0), 1.0);  // the step still ran
    input.loadInputs(features, mask, 3);
    const auto values = lseend->predict(input);
    ASSERT_EQ(values.size(), 7u * 4);
    // Rows 3 ... 9 of the output: all delayed rows come from this chunk's (or the last) activity.
    for (size_t r = 0; r < 7; ++r) {
        EXPECT_GT(values[r * 4 + 1], 0.99f) << r;
        EXPECT_LT(values[r * 4 + 0], 0.01f) << r;
    }
    // The output is padded (4 speakers in rows of 16): the copy follows the row stride.
    EXPECT_EQ(input.outputProbs()->strides()[1], 16);

    // setState swaps the state that predict writes to. After one more step the new state's scale
    // reads 1, while the old one stays at 2, its value after the two earlier steps.
    auto replacement = LSEENDState(m);
    const auto newScale = replacement.encRetScale;
    const auto oldScale = input.state().encRetScale;
    input.setState(std::move(replacement));
    lseend->predict(input);
    EXPECT_EQ(newScale->value(0), 1.0);
    EXPECT_EQ(oldScale->value(0), 2.0);
}

// With convDelay 3, the first chunk masks 3 leading frames and the next chunk none. With 12, more
// than a 10-frame chunk, the delay spills over: 10 masked frames, then 2, then 0. In every case
// the warm-up count matches the mask's zeros, and the zeros come first.
TEST_F(LSEENDModelFixture, FrontEndMasksWarmUpAndDrainsToWholeChunks) {
    struct Case {
        int64_t convDelay;
        std::vector<std::pair<int64_t, int64_t>> warmupAndZeros;
    };
    for (const auto& c : {Case{3, {{3, 3}, {0, 0}}}, Case{12, {{10, 10}, {2, 2}, {0, 0}}}}) {
        const auto metadata = metadataWith([&](auto& m) { m.convDelay = c.convDelay; });
        LSEENDFeatureProvider provider(metadata);
        EXPECT_FALSE(provider.emitNextChunk());
        provider.enqueueAudio(std::vector<float>(16000 * 5, 0.01f), std::nullopt, true);
        for (const auto& [warmup, zeros] : c.warmupAndZeros) {
            const auto input = provider.emitNextChunk();
            ASSERT_TRUE(input);
            EXPECT_EQ(input->warmupFrames(), warmup) << c.convDelay;
            int64_t maskZeros = 0;
            for (int64_t i = 0; i < 10; ++i) {
                const double value = input->decoderMask()->value(i);
                if (value == 0) {
                    ++maskZeros;
                    EXPECT_EQ(i, maskZeros - 1) << "zeros lead the mask";
                }
            }
            EXPECT_EQ(maskZeros, zeros);
        }
    }
    const auto metadata = toneMetadata();
    LSEENDFeatureProvider provider(metadata);
    // Less than one audio chunk with its context: nothing.
    provider.enqueueAudio(std::vector<float>(15000, 0.01f), 16000.0, true);
    EXPECT_FALSE(provider.emitNextChunk());
    provider.drainRightContextWithSilence(true);
    while (provider.emitNextChunk()) {
    }
    // After draining with silence and emitting every chunk, the queue holds less than one padded
    // chunk. What lies past the context is a whole number of chunks, so the drain stops on a chunk
    // boundary.
    const auto snapshot = provider.takeSnapshot();
    EXPECT_LT(snapshot.audioQueue.unreadFloats(), snapshot.audioQueue.paddedChunkFloats);
    EXPECT_EQ((snapshot.audioQueue.unreadFloats() - snapshot.audioQueue.contextFloats) %
                  snapshot.audioQueue.chunkFloats,
              0);
}

// Two snapshots are taken at the same point because each rollback takes its snapshot by move.
// Rolling back with false restores the model state too, so replaying the last three seconds gives
// the same two mel chunks and the same outputs.
TEST_F(LSEENDModelFixture, RollbackReplaysTheSameChunksAndOutputsOrKeepsTheAdvancedState) {
    auto lseend = model();
    LSEENDFeatureProvider provider(lseend->metadata());
    const auto audio = testing::synthesizeEendBursts({{0, 0.5, 1.5}, {2, 2.0, 2.6}}, 4.0);
    const std::span<const float> all(audio);
    provider.enqueueAudio(all.first(16000), std::nullopt, true);
    while (auto input = provider.emitNextChunk())
        lseend->predict(*input);
    auto snapshot = provider.takeSnapshot();
    auto keep = provider.takeSnapshot();
    const auto run = [&] {
        std::vector<std::vector<float>> chunks;
        std::vector<std::vector<float>> outputs;
        provider.enqueueAudio(all.subspan(16000), std::nullopt, true);
        while (auto input = provider.emitNextChunk()) {
            const auto* f = static_cast<const float*>(input->melFeatures()->dataPointer());
            chunks.emplace_back(f, f + input->melFeatures()->count());
            outputs.push_back(lseend->predict(*input));
        }
        return std::pair{chunks, outputs};
    };
    const auto first = run();
    ASSERT_EQ(first.first.size(), 2u);
    // In the designed model, encRetScale rises by one per step, which is how these tests count
    // steps.
    const double advancedScale = provider.takeSnapshot().state.encRetScale->value(0);
    EXPECT_EQ(advancedScale, 2);
    provider.rollback(std::move(snapshot), false);
    const auto second = run();
    EXPECT_EQ(second, first);
    // Keeping the state: queues and statistics come back, the step counter stays where it is.
    provider.rollback(std::move(keep), true);
    EXPECT_EQ(provider.takeSnapshot().state.encRetScale->value(0), 2);
    const auto third = run();
    EXPECT_EQ(third.first, first.first);
    EXPECT_EQ(provider.takeSnapshot().state.encRetScale->value(0), 4);
}

// The recording holds three bursts, from speakers 0, 1 and 2, over 7 s. The sink records log lines
// for the fixture's lifetime so that warnings can be counted.
class LSEENDDiarizerTest : public LSEENDModelFixture {
protected:
    static std::vector<float> recording() {
        return testing::synthesizeEendBursts({{0, 2.0, 3.0}, {1, 3.5, 4.5}, {2, 5.0, 6.0}}, 7.0);
    }
    static std::vector<float> finalizedPredictions(const DiarizerTimeline& timeline) {
        return timeline.finalizedPredictions();
    }
    testing::RecordingLogSink sink_;
    platform::log::ScopedLogSink scopedSink_{sink_};
};

// Without a model the timeline still exists, with 0.1 s frames. Empty audio is accepted as a
// no-op, but any real samples and every processing call throw notInitialized.
TEST_F(LSEENDDiarizerTest, UninitialisedDiarizerRefusesWorkButAcceptsNothing) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_NO_THROW(diarizer.addAudio({}, std::nullopt));
    const std::vector<float> samples(100, 0.1f);
    EXPECT_EQ(kindOf([&] { diarizer.addAudio(samples, std::nullopt); }), LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.process(); }), LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.finalizeSession(); }), LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.enrollSpeaker(samples, std::nullopt, "A", false); }),
              LSEENDError::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { diarizer.processComplete(samples, std::nullopt, std::nullopt, true, {}); }),
              LSEENDError::Kind::notInitialized);
}

// Feeding uneven pieces must end with the same finalized predictions as processComplete. 20000
// samples are not enough for a step, and 33000 yield the first step's 8 frames. finalizeSession
// reports true once and false on a repeated call.
TEST_F(LSEENDDiarizerTest, StreamingInPiecesEqualsTheWholeRecording) {
    const auto audio = recording();
    LSEENDDiarizer whole(model(), std::nullopt);
    whole.processComplete(audio, std::nullopt, std::nullopt, true, {});

    LSEENDDiarizer streamed(model(), std::nullopt);
    EXPECT_FALSE(streamed.process(std::span<const float>(audio).first(20000), std::nullopt));
    EXPECT_EQ(streamed.framesFedToModel(), 0);
    size_t at = 20000;
    // The first step gives chunkSize − convDelay frames, every later one chunkSize.
    const auto first = streamed.process(std::span<const float>(audio).subspan(at, 13000), std::nullopt);
    at += 13000;
    ASSERT_TRUE(first);
    EXPECT_EQ(streamed.numFramesProcessed(), 8);
    for (size_t piece : {1234, 7777, 16000, 999, 40000}) {
        streamed.process(std::span<const float>(audio).subspan(at, piece), std::nullopt);
        at += piece;
    }
    streamed.process(std::span<const float>(audio).subspan(at), std::nullopt);
    EXPECT_TRUE(streamed.finalizeSession());
    EXPECT_FALSE(streamed.finalizeSession());
    EXPECT_EQ(finalizedPredictions(*streamed.timeline()), finalizedPredictions(*whole.timeline()));

    // A file is read and converted like the samples.
    const auto file = directory_.path() / "recording.wav";
    testing::writeAudioFile(file, platform::audio::AudioFile::FileType::wav,
                            platform::audio::AudioFile::SampleFormat::float32, 16000, {audio});
    LSEENDDiarizer fromFile(model(), std::nullopt);
    fromFile.processComplete(file, std::nullopt, true, {});
    EXPECT_EQ(finalizedPredictions(*fromFile.timeline()), finalizedPredictions(*whole.timeline()));
    EXPECT_ANY_THROW(fromFile.processComplete(directory_.path() / "missing.wav", std::nullopt, true, {}));

    // Audio at another rate is converted first.
    LSEENDDiarizer resampled(model(), std::nullopt);
    std::vector<float> doubled(audio.size() * 2);
    for (size_t i = 0; i < doubled.size(); ++i)
        doubled[i] = audio[i / 2];
    resampled.processComplete(doubled, 32000.0, std::nullopt, true, {});
    EXPECT_EQ(resampled.numFramesProcessed(), whole.numFramesProcessed());
}

// Progress reports the samples consumed against a total of 64000, with a running step count; each
// step covers 16000 samples, one second at 16 kHz.
TEST_F(LSEENDDiarizerTest, ProgressCountsStepsOfAudio) {
    LSEENDDiarizer diarizer(model(), std::nullopt);
    std::vector<std::array<int64_t, 3>> calls;
    // Five audio chunks (with the queue's left context) make four mel chunks.
    diarizer.processComplete(std::vector<float>(80096, 0.01f), std::nullopt, std::nullopt, false,
                             [&](int64_t done, int64_t total, int64_t steps) { calls.push_back({done, total, steps}); });
    EXPECT_EQ(calls, (std::vector<std::array<int64_t, 3>>{{16000, 64000, 1}, {32000, 64000, 2}, {48000, 64000, 3}, {64000, 64000, 4}}));
}

// The progress callback runs only after a step's frames reach the timeline, so throwing at step 3
// still leaves three steps there.
TEST_F(LSEENDDiarizerTest, AFailingStepStillHandsTheEarlierStepsToTheTimeline) {
    LSEENDDiarizer diarizer(model(), std::nullopt);
    const auto audio = recording();
    EXPECT_THROW(diarizer.processComplete(audio, std::nullopt, std::nullopt, true,
                                          [](int64_t, int64_t, int64_t steps) {
                                              if (steps == 3) throw std::runtime_error("stop");
                                          }),
                 std::runtime_error);
    // Three steps ran: 8 + 10 + 10 frames reached the timeline.
    EXPECT_EQ(diarizer.numFramesProcessed(), 28);

    // A step whose prediction fails: the steps before it are on the timeline.
    int predictions = 0;
    // The observer hooks predictions of bundles named like the fixture's default and throws on the
    // fourth one, so the three earlier steps again leave 28 frames.
    testing::ScopedObservedBundle observed("ls_eend_dih3_100ms.mlmodelc", {[&] {
                                                                               if (++predictions == 4)
                                                                                   throw std::runtime_error("model");
                                                                           },
                                                                           {}});
    LSEENDDiarizer failing(model(), std::nullopt);
    EXPECT_THROW(failing.processComplete(audio, std::nullopt, std::nullopt, true, {}), std::runtime_error);
    EXPECT_EQ(failing.numFramesProcessed(), 28);
}

// After finalizeSession, process returns false and adds no frames, and the warning is logged once
// for all three calls. reset reopens the stream, after which 48000 samples yield only the first
// step's 8 frames.
TEST_F(LSEENDDiarizerTest, AudioAfterFinalizingIsDroppedWithOneWarningUntilReset) {
    const auto audio = recording();
    LSEENDDiarizer diarizer(model(), std::nullopt);
    diarizer.process(audio, std::nullopt);
    diarizer.finalizeSession();
    const auto frames = diarizer.numFramesProcessed();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(diarizer.process(std::span<const float>(audio).first(32000), std::nullopt));
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
    EXPECT_EQ(sink_.count("after the session was finalized"), 1u);
    diarizer.reset();
    diarizer.process(std::span<const float>(audio).first(48000), std::nullopt);
    EXPECT_EQ(diarizer.numFramesProcessed(), 8);
}

// Enrollment picks the slot whose tone scores highest (slot 1 here) and names it, without leaving
// segments on the timeline or counting fed frames.
TEST_F(LSEENDDiarizerTest, EnrollmentNamesTheSlotOfTheSpeakersToneAndUndoesWhatItCannotUse) {
    auto lseend = model();
    LSEENDDiarizer diarizer(lseend, std::nullopt);
    // Enrollment drains silence into the running mean first, after which any steady sound reads
    // loud for many seconds: the sample is speaker 1's tone alone, without the other pilots.
    testing::EendToneOptions alone;
    alone.pilotAmplitude = 0;
    const auto speakerOne = testing::synthesizeEendBursts({{1, 0.0, 2.0}}, 2.0, alone);
    const auto speaker = diarizer.enrollSpeaker(speakerOne, std::nullopt, "Ada", false);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->index(), 1);
    EXPECT_EQ(speaker->name(), "Ada");
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.framesFedToModel(), 0);

    // A whole recording right after keeps the enrolled speaker, with its segments.
    diarizer.processComplete(recording(), std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(diarizer.timeline()->speakers().contains(1));
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Ada");
    EXPECT_TRUE(diarizer.timeline()->speakers().at(1)->hasSegments());
    // After a run with segments, absent `keeping` drops the speakers.
    diarizer.processComplete(recording(), std::nullopt, std::nullopt, true, {});
    EXPECT_FALSE(diarizer.timeline()->speakers().at(1)->name());

    // Refusals change nothing: silence, and a named slot that may not be overwritten.
    diarizer.reset();
    diarizer.process(std::span<const float>(recording()).first(40000), std::nullopt);
    ASSERT_TRUE(diarizer.enrollSpeaker(speakerOne, std::nullopt, "Ada", false));
    diarizer.process(std::span<const float>(recording()).first(40000), std::nullopt);
    const auto before = diarizer.timeline()->takeSnapshot();
    const auto framesBefore = diarizer.framesFedToModel();
    EXPECT_FALSE(diarizer.enrollSpeaker(speakerOne, std::nullopt, "Bea", false));
    EXPECT_FALSE(diarizer.enrollSpeaker(std::vector<float>(32000, 0.0f), std::nullopt, "Cy", false));
    EXPECT_EQ(diarizer.framesFedToModel(), framesBefore);
    EXPECT_EQ(diarizer.timeline()->takeSnapshot().finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Ada");
    // Overwriting is allowed when asked for.
    const auto renamed = diarizer.enrollSpeaker(speakerOne, std::nullopt, "Bea", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->index(), 1);
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Bea");
    // Slot 1 scores highest but is named: the unnamed slot that also scored is chosen.
    const auto both = testing::synthesizeEendBursts({{1, 0.0, 2.0}, {3, 0.5, 1.5}}, 2.0, alone);
    const auto other = diarizer.enrollSpeaker(both, std::nullopt, "Cy", false);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->index(), 3);
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Bea");

    // reset drops every speaker, named ones included.
    diarizer.reset();
    EXPECT_TRUE(diarizer.timeline()->speakers().empty());
}

// The reference runs the same split without enrollment. Equal final predictions show that the
// throw restored the drained audio and the snapshots.
TEST_F(LSEENDDiarizerTest, AFailedEnrollmentLeavesTheStreamAsItWas) {
    const auto audio = recording();
    const std::span<const float> all(audio);
    LSEENDDiarizer reference(model(), std::nullopt);
    reference.process(all.first(50000), std::nullopt);
    reference.process(all.subspan(50000), std::nullopt);
    reference.finalizeSession();

    LSEENDDiarizer diarizer(model(), std::nullopt);
    diarizer.process(all.first(50000), std::nullopt);
    // The resampler refuses the rate after the snapshots were taken and the pending audio was drained.
    EXPECT_ANY_THROW(diarizer.enrollSpeaker(all.first(16000), -5.0, "Ada", false));
    diarizer.process(all.subspan(50000), std::nullopt);
    diarizer.finalizeSession();
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), reference.timeline()->finalizedPredictions());
}

// cleanup makes the diarizer unavailable and empties numSpeakers but keeps the same timeline
// object. initialize then builds a new, empty timeline with 4 speakers. The old timeline keeps its
// predictions, which the rerun must reproduce.
TEST_F(LSEENDDiarizerTest, CleanupThenInitializeGivesAFreshWorkingDiarizer) {
    auto lseend = model();
    LSEENDDiarizer diarizer(lseend, std::nullopt);
    diarizer.processComplete(recording(), std::nullopt, std::nullopt, true, {});
    const auto old = diarizer.timeline();
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.numSpeakers());
    EXPECT_EQ(diarizer.timeline(), old);
    diarizer.initialize(lseend);
    EXPECT_NE(diarizer.timeline(), old);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 0);
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    diarizer.processComplete(recording(), std::nullopt, std::nullopt, true, {});
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), old->finalizedPredictions());
}

}  // namespace
}  // namespace tessaphone
