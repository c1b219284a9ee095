/*
 * Unit tests of the small-pack engine against a counting pack written once into a shared temporary
 * folder. They cover prefill windows and KV-cache capacity, per-frame latents and the Mimi phase
 * cycle, equal audio from the fused and fp32 paths, voice snapshots into fp16 KV buffers, and the
 * checks made at load and construction. makeEngine loads models and constants from the same
 * folder. failureOf turns a thrown exception of the given type into its message, so the
 * expectations compare optional strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Float16.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallEngine.hpp"

namespace tessaphone {
namespace {

using testing::SmallPackCounterModels;
using Precision = RuvediDevSmallMimiPrecision;
using EngineError = RuvediDevSmallEngine::EngineError;

/// One counting pack for the whole suite.
const std::filesystem::path& packFolder() {
    // Function-local statics: the pack is written once on first use, and the folder lives until
    // the program exits.
    static const testing::TemporaryDirectory directory;
    static const bool written = [] {
        SmallPackCounterModels::writePack(directory.path(), {});
        return true;
    }();
    (void)written;
    return directory.path();
}

RuvediDevSmallEngine makeEngine(Precision precision) {
    return RuvediDevSmallEngine(RuvediDevSmallModels::load(packFolder(), platform::ml::MLComputeUnits::cpuOnly, precision),
                                RuvediDevSmallConstants::load(packFolder()));
}

// Reinterprets 16 raw bits as a Float16 and widens them, so the half-precision values in snapshot
// buffers can be compared as floats.
float halfValue(uint16_t bits) {
    platform::Float16 half;
    std::memcpy(&half, &bits, sizeof bits);
    return static_cast<float>(half);
}

// Catches only Failure. Any other exception escapes, and a normal return gives nullopt.
template <class Failure>
std::optional<std::string> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

TEST(RuvediDevSmallEngineTest, PrefillWindowsAndCapacity) {
    auto engine = makeEngine(Precision::fp16Fused);
    // 512 slots × 2 × 16 = 16384 elements, the count the k_cache0 error in VoiceSnapshots also
    // reports.
    EXPECT_EQ(engine.kvBufferElementCount(), 512 * 2 * 16);
    engine.resetToZero();
    // An empty prefill leaves the position at 0.
    engine.prefill({}, 0);
    EXPECT_EQ(engine.position(), 0.0f);
    // 150 rows of 64 values each.
    std::vector<float> rows(150 * 64, 0.25f);
    engine.prefill(rows, 150);
    EXPECT_EQ(engine.position(), 150.0f);
    // Windows of 64, 64 and 22 rows each add their row count to every cache element.
    const auto snapshot = engine.captureSnapshot();
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    // 150 = 64 + 64 + 22, and each window adds its row count, so every element ends at 150. Here
    // that is checked at index 100 of layer 1.
    EXPECT_EQ(halfValue(snapshot.kBuffers[1][100]), 150.0f);
    EXPECT_EQ(snapshot.position, 150.0f);

    // 500 + 20 = 520 exceeds the 512 slots and is refused. 492 + 20 = 512 fills the cache exactly
    // and is accepted.
    const struct {
        float position;
        int64_t rows;
        std::optional<std::string> error;
    } cases[] = {
        {500, 20, "Processing failed: RuvediDEV small: conditioning (500 + 20) exceeds the 512-slot KV cache"},
        {492, 20, std::nullopt},
    };
    for (const auto& c : cases) {
        auto at = snapshot;
        at.position = c.position;
        engine.reset(at);
        EXPECT_EQ(failureOf<RuvediDEVError>([&] { engine.prefill(rows, c.rows); }), c.error) << c.position;
        // A refused prefill leaves the position where reset put it.
        EXPECT_EQ(engine.position(), c.error ? c.position : c.position + static_cast<float>(c.rows));
    }
    // Too few values for the rows asked: refused before any window runs.
    engine.resetToZero();
    // 64 × 3 − 1 = 191 values, one short of three rows.
    EXPECT_TRUE(failureOf<RuvediDEVError>([&] { engine.prefill(std::vector<float>(64 * 3 - 1), 3); }));
    EXPECT_EQ(engine.position(), 0.0f);
}

TEST(RuvediDevSmallEngineTest, FramesPhasesAndCapacity) {
    auto engine = makeEngine(Precision::fp16Fused);
    engine.resetToZero();
    engine.beginUtterance();
    // ldim here is 32, the size of each output latent.
    std::vector<float> sequence(40, 1.0f);  // longer than ldim: cut
    std::vector<float> noise = {0.5f};      // shorter: zero-padded
    std::vector<float> gains;
    for (int frame = 0; frame < 10; ++frame) {
        const auto out = engine.generateDecodeFrame(sequence, noise);
        ASSERT_EQ(out.latent.size(), 32u);
        ASSERT_EQ(out.audio.size(), 1920u);
        // Element 0 is 1 + 0.5 noise = 1.5. Element 1 gets zero from the padding, so it stays 1.0.
        EXPECT_EQ(out.latent[0], 1.5f);
        EXPECT_EQ(out.latent[1], 1.0f);
        // The counting model's EOS logit equals the frame index.
        EXPECT_EQ(out.eosLogit, static_cast<float>(frame));
        // Sample 1: latent 1 x (1 + 0.01 phase) + 0.001 frame (the explicit state counts frames).
        gains.push_back(std::round((out.audio[1] - 0.001f * static_cast<float>(frame)) * 100.0f) - 100.0f);
    }
    // Phases 0..7, then 4, 5: the first four frames count 0..3, and after that the phase cycles
    // through 4..7.
    EXPECT_EQ(gains, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5}));
    EXPECT_EQ(engine.mimiFrame(), 10);
    EXPECT_EQ(engine.position(), 10.0f);
    // beginUtterance restarts the Mimi frame count but leaves the KV position at 10.
    engine.beginUtterance();
    EXPECT_EQ(engine.mimiFrame(), 0);
    EXPECT_EQ(engine.position(), 10.0f);
    // Phase 0 and frame 0 give audio[1] = 1 × (1 + 0) + 0 = 1.0.
    EXPECT_FLOAT_EQ(engine.generateDecodeFrame(sequence, noise).audio[1], 1.0f);

    auto snapshot = engine.captureSnapshot();
    // At position 511 one frame still fits in the last slot. The next frame would need slot 512
    // and is refused.
    snapshot.position = 511;
    engine.reset(snapshot);
    EXPECT_NO_THROW(engine.generateDecodeFrame(sequence, noise));
    EXPECT_EQ(failureOf<RuvediDEVError>([&] { engine.generateDecodeFrame(sequence, noise); }),
              "Processing failed: RuvediDEV small: KV cache exhausted at position 512");
}

TEST(RuvediDevSmallEngineTest, BothModesGiveTheSameAudio) {
    auto fused = makeEngine(Precision::fp16Fused);
    auto separate = makeEngine(Precision::fp32);
    EXPECT_EQ(separate.convSpec().at("conv0"), (std::vector<int64_t>{1, 2}));
    for (auto* engine : {&fused, &separate}) {
        engine->resetToZero();
        engine->beginUtterance();
    }
    std::vector<float> sequence(32, 0.3f);
    for (int frame = 0; frame < 9; ++frame) {
        const auto a = fused.generateDecodeFrame(sequence, {0.1f});
        const auto b = separate.generateDecodeFrame(sequence, {0.1f});
        EXPECT_EQ(a.audio, b.audio) << frame;
        EXPECT_EQ(a.latent, b.latent);
        // Both engines get the fused engine's latent as the next input, so any drift between them
        // shows up at a single frame.
        sequence = a.latent;
    }
}

TEST(RuvediDevSmallEngineTest, VoiceSnapshots) {
    auto engine = makeEngine(Precision::fp16Fused);
    const auto voice = engine.constants().loadVoice("alba");
    const auto snapshot = engine.fp16Snapshot(voice);
    // alba's prompt is 4 rows long, so the snapshot starts at position 4.
    EXPECT_EQ(snapshot.position, 4.0f);
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    // Index 127 is the last element of the 4 prompt rows of 32. Index 128 is the first slot past
    // the prompt and is zero-filled.
    EXPECT_EQ(halfValue(snapshot.kBuffers[0][4 * 32 - 1]), 2.0f);
    EXPECT_EQ(halfValue(snapshot.kBuffers[0][4 * 32]), 0.0f);
    engine.reset(snapshot);
    EXPECT_EQ(engine.position(), 4.0f);
    const auto captured = engine.captureSnapshot();
    // Resetting from a snapshot and capturing again gives back identical buffers.
    EXPECT_EQ(captured.kBuffers, snapshot.kBuffers);
    EXPECT_EQ(captured.vBuffers, snapshot.vBuffers);
    EXPECT_EQ(captured.position, 4.0f);

    auto fewer = voice;
    fewer.kLayers.pop_back();
    EXPECT_EQ(failureOf<RuvediDEVError>([&] { engine.fp16Snapshot(fewer); }),
              "Processing failed: voice alba has 1 layers, model has 2");
    auto fewerValues = voice;
    fewerValues.vLayers.pop_back();
    EXPECT_TRUE(failureOf<RuvediDEVError>([&] { engine.fp16Snapshot(fewerValues); }));
    auto full = voice;
    // A prompt of 512 fills the cache exactly. 513 is refused.
    full.promptLength = 512;
    EXPECT_NO_THROW(engine.fp16Snapshot(full));
    full.promptLength = 513;
    EXPECT_EQ(failureOf<RuvediDEVError>([&] { engine.fp16Snapshot(full); }),
              "Processing failed: voice alba prompt length 513 exceeds the KV cache");

    auto shortSnapshot = snapshot;
    shortSnapshot.vBuffers.pop_back();
    EXPECT_TRUE(failureOf<RuvediDEVError>([&] { engine.reset(shortSnapshot); }));
    auto wrongLength = snapshot;
    wrongLength.kBuffers[0].resize(10);
    // A buffer of the wrong length is an EngineError, not a RuvediDEVError. The message names the
    // buffer and compares the model's size with the snapshot's.
    EXPECT_EQ(failureOf<EngineError>([&] { engine.reset(wrongLength); }),
              "RuvediDEV small: state buffer 'k_cache0' has 16384 elements, expected 10");
    // None of the refused resets moved the engine off position 4.
    EXPECT_EQ(engine.position(), 4.0f);
}

TEST(RuvediDevSmallEngineTest, LoadingChecks) {
    testing::TemporaryDirectory folder;
    SmallPackCounterModels::Geometry geometry;
    SmallPackCounterModels::writePack(folder.path(), geometry);
    // Without mimi_decoder the fp32 load fails with a hint to use fp16Fused, while the fp16Fused
    // load still succeeds.
    std::filesystem::remove_all(folder / "mimi_decoder.mlmodelc");
    EXPECT_EQ(failureOf<RuvediDEVError>([&] {
                  RuvediDevSmallModels::load(folder.path(), platform::ml::MLComputeUnits::cpuOnly, Precision::fp32);
              }),
              "Model mimi_decoder.mlmodelc missing in " + folder.path().string() +
                  " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused) not found");
    EXPECT_NO_THROW(RuvediDevSmallModels::load(folder.path(), platform::ml::MLComputeUnits::cpuOnly, Precision::fp16Fused));

    // A decoder that outputs 64 latent elements loads, but building the engine refuses it against
    // the expected 32.
    SmallPackCounterModels::writeMimiDecoder(folder / "mimi_decoder.mlmodelc", geometry, 64);
    const auto models = RuvediDevSmallModels::load(folder.path(), platform::ml::MLComputeUnits::cpuOnly, Precision::fp32);
    EXPECT_EQ(failureOf<EngineError>([&] { RuvediDevSmallEngine(models, RuvediDevSmallConstants::load(folder.path())); }),
              "RuvediDEV small: output 'latent' has 64 elements, expected 32");

    auto fusedWithoutDecode = models;
    // Relabelling models loaded for fp32 as fp16Fused leaves the fused per-frame models absent,
    // and construction refuses.
    fusedWithoutDecode.mimiPrecision = Precision::fp16Fused;
    EXPECT_EQ(failureOf<EngineError>([&] {
                  RuvediDevSmallEngine(fusedWithoutDecode, RuvediDevSmallConstants::load(folder.path()));
              }),
              "RuvediDEV small: the per-frame models for mimiPrecision .fp16Fused are not loaded");
    // A KV length in pocket_state.json that the model's cache states do not hold is refused before a
    // buffer of that length is made.
    {
        testing::TemporaryDirectory other;
        SmallPackCounterModels::writePack(other.path(), geometry);
        auto stateJson = nlohmann::json::parse(platform::sys::readFile(other / "pocket_state.json"));
        // 2^32 slots is a length the model's cache states cannot hold. It must be refused before a
        // buffer of that size is allocated.
        stateJson["kv_cache_len"] = int64_t{1} << 32;
        std::ofstream(other / "pocket_state.json", std::ios::trunc) << stateJson.dump();
        const auto fused =
            RuvediDevSmallModels::load(other.path(), platform::ml::MLComputeUnits::cpuOnly, Precision::fp16Fused);
        try {
            RuvediDevSmallEngine engine(fused, RuvediDevSmallConstants::load(other.path()));
            ADD_FAILURE() << "made an engine";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Kind::stateBufferMismatch) << error.what();
        }
    }
    // The fp16Fused load needs pocket_state.mlmodelc, so removing it makes the load fail.
    std::filesystem::remove_all(folder / "pocket_state.mlmodelc");
    EXPECT_TRUE(failureOf<RuvediDEVError>([&] {
        RuvediDevSmallModels::load(folder.path(), platform::ml::MLComputeUnits::cpuOnly, Precision::fp16Fused);
    }));
}

}  // namespace
}  // namespace tessaphone
