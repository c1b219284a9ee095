// Nemotron 3: presets, errors, the feature loader and streaming front end, the state updater, the
// chunk inference's packing and fallbacks, segments, and the diarizer's streaming faults, on the
// designed tone models run by the interpreter.

#include <gtest/gtest.h>

#include <numeric>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/ObservedEngine.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Error.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

TEST(Nemotron3ConfigTest, PresetsAndTheirDerivedSizes) {
    const auto offline = Nemotron3Config::offline();
    // Offline: 380 encoder frames per chunk at 8 mel frames each is 3040. The packed input holds
    // 264 cache rows, 40 FIFO rows and 380 chunk rows, 684 in all.
    EXPECT_EQ(offline.chunkEncFrames(), 380);
    EXPECT_EQ(offline.chunkMelFrames(), 3040);
    EXPECT_EQ(offline.packedFrames(), 684);
    // The 340 core frames of 80 ms give 27.2 s, and all 380 give 30.4 s of latency.
    EXPECT_DOUBLE_EQ(offline.chunkSeconds(), 27.2);
    EXPECT_DOUBLE_EQ(offline.latencySeconds(), 30.4);
    EXPECT_EQ(offline.hubSubdirectory(), "monolithic/v2");
    const auto fast = Nemotron3Config::fast();
    EXPECT_EQ(fast.chunkEncFrames(), 13);
    EXPECT_EQ(fast.chunkMelFrames(), 104);
    // Fast packing: 264 + 40 + 13 = 317 rows. Its 9 core frames give 0.72 s, and its 13 frames
    // give 1.04 s.
    EXPECT_EQ(fast.packedFrames(), 317);
    EXPECT_DOUBLE_EQ(fast.chunkSeconds(), 0.72);
    EXPECT_DOUBLE_EQ(fast.latencySeconds(), 1.04);

    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool split = false;
    };
    // Names are matched exactly: the listed names map to their compiled model files and split
    // flags, while a different case, a trailing space, an empty name or an unknown name gives no
    // preset.
    const Case cases[] = {
        {"offline", "Nemotron3Diarizer_offline.mlmodelc"},
        {"verylow", "Nemotron3Diarizer_verylow.mlmodelc"},
        {"ultra", "Nemotron3Diarizer_ultra.mlmodelc"},
        {"fast128", "Nemotron3Diarizer_fast128.mlmodelc"},
        {"efficient", "Nemotron3Diarizer_efficient.mlmodelc"},
        {"fast32-int8", "Nemotron3Diarizer_fast32_int8.mlmodelc"},
        {"fast32-int8-int8", "Nemotron3Diarizer_fast32_int8_int8.mlmodelc"},
        {"c128-split-int8", "Nemotron3Diarizer_c128_split_int8.mlmodelc", true},
        {"fast32-split", "Nemotron3Diarizer_s32_split.mlmodelc", true},
        {"c256-split", "Nemotron3Diarizer_c256_split.mlmodelc", true},
        {"-int8", std::nullopt},
        {"Fast", std::nullopt},
        {"offline ", std::nullopt},
        {"", std::nullopt},
        {"veryLow", std::nullopt},
        {"ultraLow", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto preset = Nemotron3Config::preset(c.name);
        ASSERT_EQ(preset.has_value(), c.file.has_value()) << c.name;
        if (!preset) continue;
        EXPECT_EQ(preset->modelFileName, *c.file) << c.name;
        EXPECT_EQ(preset->splitGraph, c.split) << c.name;
    }
    EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow());
    // A split preset absent from the table above still resolves; its files come from the hub's
    // "split" subdirectory.
    const auto split = *Nemotron3Config::preset("c128-split");
    EXPECT_EQ(split.chunkLen, 128);
    EXPECT_EQ(split.chunkRightContext, 4);
    EXPECT_EQ(split.hubSubdirectory(), "split");

    const Nemotron3StreamingState state(offline);
    // Buffers are sized for full capacity, width times rows: 264 × 512 and 264 × 8 for the cache,
    // 40 × 512 and 40 × 8 for the FIFO.
    EXPECT_EQ(state.spkcache.size(), 135168u);
    EXPECT_EQ(state.spkcachePreds.size(), 2112u);
    EXPECT_EQ(state.fifo.size(), 20480u);
    EXPECT_EQ(state.fifoPreds.size(), 320u);

    EXPECT_STREQ(Nemotron3Error::invalidState("x").what(), "Invalid Nemotron 3 diarization state: x");
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("y").what(), "Nemotron 3 diarization inference failed: y");
}

/// `frames` mel frames whose band values count the frame: frame f holds f everywhere.
std::vector<float> countingFeatures(int64_t frames) {
    // 128 mel bands per frame, all holding the frame's own index, so any feature value shows which
    // frame it came from.
    std::vector<float> features(static_cast<size_t>(frames * 128));
    for (int64_t f = 0; f < frames; ++f)
        std::fill_n(features.begin() + f * 128, 128, static_cast<float>(f));
    return features;
}

TEST(Nemotron3FeatureTest, LoaderChunksAndTheStreamingFrontEndGivesTheSameChunks) {
    Nemotron3FeatureLoader loader(Nemotron3Config::fast(), countingFeatures(1000), 1000, 1000);
    std::vector<Nemotron3FeatureChunk> chunks;
    while (auto chunk = loader.next())
        chunks.push_back(*chunk);
    // Chunks start 72 frames apart, so 1000 frames need 14 chunks, the last starting at 13 × 72 =
    // 936.
    ASSERT_EQ(chunks.size(), 14u);
    EXPECT_EQ(chunks[0].length, 104);
    // A full chunk reserves its last 32 mel frames (4 encoder frames) as right context.
    EXPECT_EQ(chunks[0].rightOffset, 32);
    EXPECT_EQ(chunks[0].features[103 * 128], 103);
    // The last chunk holds only 1000 − 936 = 64 real frames with no right context, but its buffer
    // keeps the full 104 × 128 size, zero-filled past frame 64.
    EXPECT_EQ(chunks.back().length, 64);
    EXPECT_EQ(chunks.back().rightOffset, 0);
    EXPECT_EQ(chunks.back().features.size(), 104u * 128);
    EXPECT_EQ(chunks.back().features[0], 936);
    EXPECT_EQ(chunks.back().features[64 * 128], 0);
    // No frames means no chunks at all.
    Nemotron3FeatureLoader empty(Nemotron3Config::fast(), {}, 0, 0);
    EXPECT_FALSE(empty.next());

    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    // An empty front end has nothing to return, even when asked to finish.
    EXPECT_FALSE(frontend.nextChunk(true));
    frontend.append(std::vector<float>(300, 0.1f));
    // Mid-stream, 300 samples yield only one mel frame; finishing, as below, brings the count to
    // three.
    frontend.nextChunk(false);
    EXPECT_EQ(frontend.melFramesComputed, 1);
    frontend.nextChunk(true);
    EXPECT_EQ(frontend.melFramesComputed, 3);

    // Pieces of any size against the whole recording's features.
    std::vector<float> audio(60000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    // Mel features of the whole recording at once; chunking them with the loader gives the chunks
    // streaming must reproduce.
    AudioMelSpectrogram mel(Nemotron3StreamingFrontend::melSettings(0.97f));
    auto whole = mel.computeFlatTransposed(audio, 0.0f);
    Nemotron3FeatureLoader reference(Nemotron3Config::fast(), whole.mel, whole.melLength, whole.numFrames);
    std::vector<Nemotron3FeatureChunk> expected;
    while (auto chunk = reference.next())
        expected.push_back(*chunk);
    Nemotron3StreamingFrontend streaming(Nemotron3Config::fast());
    std::vector<Nemotron3FeatureChunk> streamed;
    size_t at = 0;
    for (size_t piece : {16735, 1, 7, 20000, 3000}) {
        streaming.append(std::span<const float>(audio).subspan(at, piece));
        at += piece;
        // 16735 samples are one short of completing the first chunk.
        if (at == 16735) {
            EXPECT_FALSE(streaming.nextChunk(false));
        }
        while (auto chunk = streaming.nextChunk(false))
            streamed.push_back(*chunk);
        // A single extra sample, reaching 16736, releases exactly one chunk.
        if (at == 16736) {
            EXPECT_EQ(streamed.size(), 1u);
        }
    }
    streaming.append(std::span<const float>(audio).subspan(at));
    while (auto chunk = streaming.nextChunk(true))
        streamed.push_back(*chunk);
    ASSERT_EQ(streamed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(streamed[i].length, expected[i].length) << i;
        EXPECT_EQ(streamed[i].rightOffset, expected[i].rightOffset) << i;
        // Features must match bit for bit, so streamed mel frames equal those computed over the
        // whole recording.
        EXPECT_EQ(streamed[i].features, expected[i].features) << i;
    }
}

class Nemotron3UpdaterTest : public ::testing::Test {
protected:
    /// Predictions for `rows` packed rows: every value `p`.
    static std::vector<float> rows(int64_t count, int64_t width, float p) {
        // A row-major block of `count` rows of `width` values, all `p`.
        return std::vector<float>(static_cast<size_t>(count * width), p);
    }
    // Silence embedding of -1 with 7 in the last slot, so any cache slot ending in 7 is known to
    // be a silence fill.
    std::vector<float> silence_ = [] {
        std::vector<float> s(512, -1.0f);
        s.back() = 7;
        return s;
    }();
};

TEST_F(Nemotron3UpdaterTest, FifoBlocksMoveIntoTheCacheAndTheCacheIsCompressedOnOverflow) {
    const auto fast = Nemotron3Config::fast();
    Nemotron3StateUpdater updater(fast, silence_);
    Nemotron3StreamingState state(fast);
    const auto embs = rows(13, 512, 0.5f);
    for (int chunk = 0; chunk < 4; ++chunk) {
        // With left context 0 and right context 4, each fast chunk keeps min(13, 13 − 4) = 9 core
        // frames, or 72 output frames at 8 per encoder frame.
        const auto result = updater.update(state, embs, 13, rows(317, 8, 0.9f), rows(317 * 8, 8, 0.9f), 0, 4);
        EXPECT_EQ(result.frameCount, 72);
    }
    // Four chunks put 36 frames in the FIFO, under its 40-row capacity, so nothing has reached the
    // cache yet.
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);
    // A fifth chunk makes 45 FIFO frames, over 40: a block of 40 moves into the cache and 5 stay,
    // still well under the cache's 264 rows, so no compression.
    updater.update(state, embs, 13, rows(317, 8, 0.9f), rows(317 * 8, 8, 0.9f), 0, 4);
    EXPECT_EQ(state.spkcacheLength, 40);
    EXPECT_EQ(state.fifoLength, 5);
    EXPECT_FALSE(state.spkcacheCompressed);
    // Past the valid prefix everything is zero.
    EXPECT_EQ(state.fifo[5 * 512], 0);
    EXPECT_EQ(state.spkcache[39 * 512], 0.5f);

    // A chunk that brings nothing new moves the whole FIFO.
    const auto empty = updater.update(state, embs, 2, rows(317, 8, 0.9f), rows(317 * 8, 8, 0.9f), 2, 4);
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 45);

    const auto offline = Nemotron3Config::offline();
    Nemotron3StateUpdater offlineUpdater(offline, silence_);
    Nemotron3StreamingState first(offline);
    // Probabilities at or below 0.5: every compressed slot is silence.
    const auto result = offlineUpdater.update(first, rows(380, 512, 0.5f), 380, rows(684, 8, 0.3f),
                                              rows(684 * 8, 8, 0.3f), 0, 40);
    EXPECT_EQ(result.frameCount, 340 * 8);
    EXPECT_EQ(first.fifoLength, 40);
    EXPECT_EQ(first.spkcacheLength, 264);
    EXPECT_TRUE(first.spkcacheCompressed);
    for (int64_t slot : {0, 100, 263}) {
        // With every probability at 0.3, no frame counts as speech, so each kept slot is the
        // silence embedding (7 last) with zero predictions.
        EXPECT_EQ(first.spkcache[static_cast<size_t>(slot * 512 + 511)], 7) << slot;
        EXPECT_EQ(first.spkcachePreds[static_cast<size_t>(slot * 8)], 0) << slot;
    }
}

TEST_F(Nemotron3UpdaterTest, TheChunkResultIsCutFromThePackedOrderAndTheCacheKeepsEachSpeakersBestFrames) {
    const auto fast = Nemotron3Config::fast();
    Nemotron3StateUpdater updater(fast, silence_);
    Nemotron3StreamingState state(fast);
    state.spkcacheLength = 10;
    state.fifoLength = 3;
    // High-resolution rows numbered: row r holds r in every column.
    std::vector<float> hires(317 * 8 * 8);
    for (size_t r = 0; r < 317 * 8; ++r)
        std::fill_n(hires.begin() + static_cast<std::ptrdiff_t>(r * 8), 8, static_cast<float>(r));
    // Cache 10 and FIFO 3 put the chunk at packed row 13; left context 1 moves the core start to
    // row 14.
    const auto result = updater.update(state, rows(13, 512, 0), 13, rows(317, 8, 0.2f), hires, 1, 4);
    // Core frames K = min(13 − 1, 13 − 1 − 4) = 8, from packed row 10 + 3 + 1.
    EXPECT_EQ(result.frameCount, 64);
    // High-resolution rows are 8 per packed row, so the result starts at row 14 × 8 = 112 and
    // spans 64 rows to 22 × 8 − 1 = 175.
    EXPECT_EQ(result.probabilities.front(), 14 * 8);
    EXPECT_EQ(result.probabilities.back(), 22 * 8 - 1);

    // Compression: speaker 0 strong on frames 5 and 6 of 300 (equal scores), nobody else.
    const auto offline = Nemotron3Config::offline();
    Nemotron3StateUpdater compressor(offline, silence_);
    std::vector<float> embs(300 * 512);
    for (int64_t f = 0; f < 300; ++f)
        embs[static_cast<size_t>(f * 512)] = static_cast<float>(f);
    std::vector<float> preds(300 * 8, 0.1f);
    preds[5 * 8] = preds[6 * 8] = 0.9f;
    // Frames 5 and 6 are kept in time order, first and second, with their 0.9 predictions; with no
    // other strong speaker, the remaining slots are silence.
    const auto [cache, cachePreds] = compressor.compressSpkcache(embs, preds, 300);
    ASSERT_EQ(cache.size(), 264u * 512);
    EXPECT_EQ(cache[0], 5);
    EXPECT_EQ(cache[512], 6);
    EXPECT_EQ(cachePreds[0], 0.9f);
    EXPECT_EQ(cache[2 * 512 + 511], 7);  // the rest: silence slots
}

TEST(Nemotron3SegmentsTest, ThresholdsDurationsAndLimits) {
    // Two speakers per frame; speaker 1 is at `value` for the first `active` frames, and speaker 0
    // stays at 0.
    const auto run = [](int64_t active, int64_t total, float value = 0.9f) {
        std::vector<float> p(static_cast<size_t>(total * 2), 0.0f);
        for (int64_t f = 0; f < active; ++f)
            p[static_cast<size_t>(f * 2 + 1)] = value;
        return p;
    };
    struct Case {
        int64_t active;
        float minimum;
        size_t segments;
    };
    // With 0.01 s frames, 50 frames meet a 0.5 s minimum and 49 do not; at a 0.1 s minimum, 10
    // frames are dropped and 11 are kept.
    for (const auto& c : {Case{50, 0.5f, 1}, Case{49, 0.5f, 0}, Case{10, 0.1f, 0}, Case{11, 0.1f, 1}}) {
        const auto p = run(c.active, 60);
        EXPECT_EQ(Nemotron3Diarizer::segments(p, 60, 2, 0.5f, 0.01f, c.minimum).size(), c.segments) << c.active;
    }
    const auto toEnd = Nemotron3Diarizer::segments(run(60, 60), 60, 2, 0.5f, 0.01f, 0);
    ASSERT_EQ(toEnd.size(), 1u);
    EXPECT_EQ(toEnd[0].speakerIndex, 1);
    EXPECT_EQ(toEnd[0].startSeconds, 0.0f);
    EXPECT_FLOAT_EQ(toEnd[0].endSeconds, 0.6f);
    // A value equal to the 0.5 threshold is not speech; it must be above it.
    EXPECT_TRUE(Nemotron3Diarizer::segments(run(20, 60, 0.5f), 60, 2, 0.5f, 0.01f, 0).empty());
    // A frame count beyond the values is limited to them.
    const auto limited = Nemotron3Diarizer::segments(run(60, 60), 1000, 2, 0.5f, 0.01f, 0);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_FLOAT_EQ(limited[0].endSeconds, 0.6f);
    // Sorted by start, stable between speakers.
    std::vector<float> two = {0.9f, 0.9f, 0.0f, 0.9f};
    const auto sorted = Nemotron3Diarizer::segments(two, 2, 2, 0.5f, 0.01f, 0);
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].speakerIndex, 0);
    EXPECT_EQ(sorted[1].speakerIndex, 1);
}

class Nemotron3ModelsTest : public ::testing::Test {
protected:
    // Writes a split tone model sized to the preset's packed rows plus the buffer files, then
    // loads from that folder with no hub involved.
    Nemotron3Models loadSplit() {
        const auto config = split();
        const auto folder = directory_.path() / "split";
        testing::writeNemotron3SplitToneModel(folder / config.modelFileName, config.packedFrames());
        testing::writeNemotron3ToneBuffers(folder);
        return Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly);
    }
    Nemotron3Models loadFast() {
        const auto config = Nemotron3Config::fast();
        const auto folder = directory_.path() / "fast";
        // A monolithic tone model built for 13 chunk frames, 40 FIFO rows and 264 cache rows,
        // matching the fast preset.
        testing::writeNemotron3ToneModel(folder / config.modelFileName, 13, 40, 264);
        testing::writeNemotron3ToneBuffers(folder);
        return Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly);
    }
    static Nemotron3Config split() { return *Nemotron3Config::preset("fast32-split"); }

    testing::TemporaryDirectory directory_;
    testing::RecordingLogSink sink_;
    // Routes log output into `sink_` for the fixture's lifetime so warnings can be counted.
    platform::log::ScopedLogSink scopedSink_{sink_};
};

TEST_F(Nemotron3ModelsTest, APackageIsCompiledIntoTheTemporaryFolderAndNothingOfItStays) {
    const auto config = Nemotron3Config::fast();
    const auto folder = directory_.path() / "package";
    fs::path package = folder / config.modelFileName;
    package.replace_extension("mlpackage");
    testing::writeTrivialPackage(package);
    const auto temporary = directory_.path() / "tmp";
    fs::create_directories(temporary);
    {
        // TMPDIR points at a fresh folder, so any compile output left behind would show up there.
        const platform::sys::ScopedEnvironmentValue tmp("TMPDIR", temporary.string());
        // The package is compiled and loaded; the load then stops at the missing buffer files.
        try {
            Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly);
            ADD_FAILURE() << "loaded without the buffer files";
        } catch (const Nemotron3Error& error) {
            EXPECT_NE(std::string(error.what()).find("Missing learnable_sil_emb.bin"), std::string::npos) << error.what();
        }
    }
    // Compilation leaves neither temporary files nor a compiled model beside the package.
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_FALSE(fs::exists(folder / config.modelFileName));
}

TEST_F(Nemotron3ModelsTest, SplitGraphPacksCacheFifoAndChunkAndRefusesBadInputSafely) {
    auto models = loadSplit();
    const auto config = split();
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 10;
    state.fifoLength = 3;
    const auto chunk = countingFeatures(config.chunkMelFrames());
    // Packed rows are 10 cache + 3 FIFO + 13 chunk = 26; the 100 frames asked for are held to the
    // chunk's 13.
    const auto output = models.runSplit(chunk, 100, state, config);
    EXPECT_EQ(output.chunkLength, 13);
    // Rows 0 through 25 are attended (bias 0, mask 1), and from row 26 on they are blocked (bias
    // -30000, mask 0).
    EXPECT_EQ(models.attnBiasArray->value(25), 0.0);
    EXPECT_EQ(models.attnBiasArray->value(26), -30000.0);
    EXPECT_EQ(models.outputMaskArray->value(25), 1.0);
    EXPECT_EQ(models.outputMaskArray->value(26), 0.0);
    EXPECT_EQ(output.chunkEmbeddings.size(), 36u * 512);
    // An empty chunk runs with zero chunk length instead of failing.
    EXPECT_EQ(models.runSplit({}, 0, state, config).chunkLength, 0);

    // Lengths beyond the capacities are held to them: at most packedFrames rows.
    state.spkcacheLength = 1000;
    state.fifoLength = 1000;
    EXPECT_NO_THROW(models.runSplit(chunk, 10000, state, config));
    // The oversized lengths are clamped so every packed row is marked valid, up to the last one.
    EXPECT_EQ(models.outputMaskArray->value(config.packedFrames() - 1), 1.0);

    // A short chunk is read as zero-padded.
    Nemotron3Diarizer diarizer(config, models);
    std::vector<float> shortChunk(chunk.begin(), chunk.begin() + 40 * 128);
    std::vector<float> padded = shortChunk;
    padded.resize(chunk.size(), 0.0f);
    // `step` with 40 valid frames on a short buffer must match a zero-padded full buffer; the
    // `reset` between them clears state so both start alike.
    const auto fromShort = diarizer.step(shortChunk, 40, 0, 0);
    diarizer.reset();
    EXPECT_EQ(fromShort.probabilities, diarizer.step(padded, 40, 0, 0).probabilities);

    // A split configuration on a monolithic value.
    auto fast = loadFast();
    try {
        // Asking monolithic models for a split run is rejected as an invalid state.
        fast.runSplit(chunk, 100, Nemotron3StreamingState(Nemotron3Config::fast()), Nemotron3Config::fast());
        FAIL();
    } catch (const Nemotron3Error& error) {
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::invalidState);
    }
}

TEST_F(Nemotron3ModelsTest, RejectedBackingsAreDroppedOnceWithAWarning) {
    auto models = loadFast();
    const auto config = Nemotron3Config::fast();
    // A backing the model has no output for makes the platform refuse the options.
    models.predictionOptions->outputBackings["no_such_output"] = models.predsBacking;
    const auto chunk = countingFeatures(config.chunkMelFrames());
    const Nemotron3StreamingState state(config);
    const auto first = models.run(chunk, 104, state, config);
    const auto second = models.run(chunk, 104, state, config);
    // The run still succeeds by dropping the backings, and the second run, now without them, gives
    // identical predictions.
    EXPECT_EQ(first.predictions, second.predictions);
    // Only the first run drops and warns; the map is then empty, so the second has nothing to
    // reject.
    EXPECT_EQ(sink_.countStartingWith("Output backings rejected ("), 1u);
    EXPECT_TRUE(models.predictionOptions->outputBackings.empty());
}

TEST_F(Nemotron3ModelsTest, StreamingKeepsWhatSucceededBeforeAFailureAndIgnoresAudioAfterTheEnd) {
    const auto bursts = std::vector<testing::SpeakerBurst>{{0, 0.4, 1.2}, {2, 1.6, 2.4}};
    const auto audio = testing::synthesizeEendBursts(bursts, 3.0);
    const auto config = Nemotron3Config::fast();
    const auto folder = directory_.path() / "fast";
    testing::writeNemotron3ToneModel(folder / config.modelFileName, 13, 40, 264);
    testing::writeNemotron3ToneBuffers(folder);
    Nemotron3Diarizer reference(config, Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly));
    const auto whole = reference.processComplete(audio);

    int predictions = 0;
    bool failing = true;
    testing::ScopedObservedBundle observed(config.modelFileName, {[&] {
                                                                      // The third chunk fails (its retry without
                                                                      // backings too), once.
                                                                      ++predictions;
                                                                      // The 3rd prediction is the third chunk, and the 4th
                                                                      // its retry without backings; both fail, so the
                                                                      // chunk fails for good while `failing` is set.
                                                                      if (failing && (predictions == 3 || predictions == 4))
                                                                          throw std::runtime_error("model");
                                                                  },
                                                                  {}});
    Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, folder, platform::ml::MLComputeUnits::cpuOnly));
    diarizer.appendAudio(audio);
    EXPECT_THROW(diarizer.processBufferedAudio(), std::runtime_error);
    // The first two chunks, 72 frames each, stay counted though the third threw.
    EXPECT_EQ(diarizer.streamedFrameCount(), 2 * 72);
    failing = false;
    std::vector<float> streamed;
    int64_t frames = 0;
    // Resuming after the failure continues from the failed chunk, so the totals match the
    // uninterrupted reference exactly.
    for (const auto& results : {diarizer.processBufferedAudio(), diarizer.finishStream()})
        for (const auto& result : results) {
            streamed.insert(streamed.end(), result.probabilities.begin(), result.probabilities.end());
            frames += result.frameCount;
        }
    EXPECT_EQ(frames, whole.frameCount);
    EXPECT_EQ(streamed, whole.probabilities);

    // After `finishStream`, further audio is ignored and produces nothing.
    diarizer.appendAudio(audio);
    diarizer.appendAudio(audio);
    EXPECT_TRUE(diarizer.processBufferedAudio().empty());
    EXPECT_TRUE(diarizer.finishStream().empty());
    // Two ignored appends, but the warning is logged once.
    EXPECT_EQ(sink_.count("after finishStream()"), 1u);
    // `reset` starts a new stream, which accepts audio again.
    diarizer.reset();
    diarizer.appendAudio(audio);
    EXPECT_FALSE(diarizer.processBufferedAudio().empty());
}

}  // namespace
}  // namespace tessaphone
