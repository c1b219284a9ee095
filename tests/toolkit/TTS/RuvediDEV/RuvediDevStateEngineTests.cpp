/*
 * Tests the stateful engine on a generated two-layer bundle whose prefill and generate functions
 * keep per-layer fp16 key and value caches of 512 positions. The suite loads both functions once
 * and each test builds its engine on them. The tests check position bookkeeping, zero-padding of
 * short conditioning, refusal at capacity, snapshot capture, restore and zeroing, refusal of
 * snapshots with the wrong shape, of float32 cache buffers and of missing outputs, and conversion
 * of a float voice cache into fp16 buffers. A failed call must leave the engine's position
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Float16.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateEngine.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using Engine = RuvediDevStateEngine;
using StateKind = Engine::StateError::Kind;

// The layer count of the generated bundle; the engine and every snapshot must agree with it,
// giving one key and one value buffer per layer.
constexpr int64_t layers = 2;

// Converts through platform::Float16 and copies the raw bits, so tests can compare against the
// uint16_t elements of snapshot buffers bit for bit. memcpy avoids reading the half through a
// type-punned pointer.
uint16_t halfBits(float value) {
    const auto half = static_cast<platform::Float16>(value);
    uint16_t bits = 0;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

class RuvediDevStateEngineTests : public ::testing::Test {
protected:
    // Both models load the same bundle and differ only in function name. The brace order, prefill
    // then generate, must match the member order of RuvediDevStateModels.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<testing::TemporaryDirectory>();
        const auto bundle = *directory_ / "pocket_state.mlmodelc";
        testing::PocketToneModels::writeStateful(bundle, layers);
        MLModelConfiguration prefill;
        prefill.functionName = "prefill";
        MLModelConfiguration generate;
        generate.functionName = "generate";
        models_ = {MLModel::load(bundle, prefill), MLModel::load(bundle, generate)};
    }
    // The models are released before the directory holding the bundle is removed.
    static void TearDownTestSuite() {
        models_ = {};
        directory_.reset();
    }

    static std::unique_ptr<testing::TemporaryDirectory> directory_;
    static RuvediDevStateModels models_;
};

std::unique_ptr<testing::TemporaryDirectory> RuvediDevStateEngineTests::directory_;
RuvediDevStateModels RuvediDevStateEngineTests::models_;

TEST_F(RuvediDevStateEngineTests, PrefillsAndGeneratesOverTheModelState) {
    Engine engine(models_, layers);
    // An empty conditioning with valid length 0 leaves the position at 0.
    engine.prefill({}, 0);
    EXPECT_EQ(engine.position(), 0.0F);
    // The position advances by the valid length (300), not by the 10 floats passed; the rest is
    // padding.
    engine.prefill(std::vector<float>(10, 1.0F), 300);  // short conditioning is zero-padded
    EXPECT_EQ(engine.position(), 300.0F);
    auto snapshot = engine.captureSnapshot();
    ASSERT_EQ(snapshot.kBuffers.size(), 2U);
    // 524288 is 512 × 16 × 64, one full cache buffer, so index 524287 is the last element of layer
    // 1's keys, where the generated model leaves the position.
    EXPECT_EQ(snapshot.kBuffers[1][524287], halfBits(300.0F));  // two blocks: 256 + 44
    EXPECT_EQ(snapshot.position, 300.0F);

    std::vector<float> sequence(32, 0.5F);
    std::vector<float> noise(32, 0.25F);
    noise[3] = 2;
    // The generated model returns sequence plus noise as the latent (0.5 + 0.25 = 0.75, and 0.5 +
    // 2 = 2.5 at index 3) and the position before the step as the EOS logit. One frame advances
    // the position by one.
    const auto frame = engine.generateFrame(sequence, noise);
    EXPECT_EQ(frame.latent.size(), 32U);
    EXPECT_EQ(frame.latent[0], 0.75F);
    EXPECT_EQ(frame.latent[3], 2.5F);
    EXPECT_EQ(frame.eosLogit, 300.0F);
    EXPECT_EQ(engine.position(), 301.0F);

    // From 511 one frame fits and reaches 512. The next frame is refused with the capacity
    // message, and the position stays at 512.
    engine.setPosition(511);
    engine.generateFrame(sequence, noise);
    EXPECT_EQ(engine.position(), 512.0F);
    try {
        engine.generateFrame(sequence, noise);
        ADD_FAILURE() << "generated past the cache";
    } catch (const RuvediDEVError& error) {
        EXPECT_EQ(error.payload(),
                  "RuvediDEV KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    }
    EXPECT_EQ(engine.position(), 512.0F);
    // A prefill of even one valid row at position 512 is refused in the same way.
    EXPECT_THROW(engine.prefill(std::vector<float>(1024), 1), RuvediDEVError);
}

TEST_F(RuvediDevStateEngineTests, SnapshotsRoundTrip) {
    Engine engine(models_, layers);
    // A prefill of length 3 leaves data to snapshot, so the zeroed capture below is a real change.
    engine.prefill({}, 3);
    const auto filled = engine.captureSnapshot();
    // resetToZero clears every key and value buffer and sets the position back to 0.
    engine.resetToZero();
    const auto zero = engine.captureSnapshot();
    EXPECT_EQ(zero.position, 0.0F);
    for (const auto& buffer : zero.kBuffers) EXPECT_EQ(buffer, std::vector<uint16_t>(524288, 0));
    for (const auto& buffer : zero.vBuffers) EXPECT_EQ(buffer, std::vector<uint16_t>(524288, 0));

    auto varied = filled;
    // Writes values spread through layer 1's value buffer so that a restore which skipped or
    // misordered elements would not match.
    for (std::size_t i = 0; i < 524288; i += 4099) varied.vBuffers[1][i] = static_cast<uint16_t>(i & 0x7BFF);
    varied.position = 42;
    // reset writes every buffer and the position from the snapshot; capturing again must return
    // exactly what was written.
    engine.reset(varied);
    const auto restored = engine.captureSnapshot();
    EXPECT_EQ(restored.kBuffers, varied.kBuffers);
    EXPECT_EQ(restored.vBuffers, varied.vBuffers);
    EXPECT_EQ(engine.position(), 42.0F);

    // A snapshot with fewer buffers than layers, or buffers of the wrong size, is refused.
    auto oneLayer = varied;
    // A missing value buffer is refused as stateBufferMismatch, and the position stays at 42 from
    // the last good restore instead of taking the 7 in the snapshot.
    oneLayer.vBuffers.pop_back();
    oneLayer.position = 7;
    try {
        engine.reset(oneLayer);
        ADD_FAILURE() << "a one-layer snapshot was restored";
    } catch (const Engine::StateError& error) {
        EXPECT_EQ(error.kind(), StateKind::stateBufferMismatch);
    }
    EXPECT_EQ(engine.position(), 42.0F);
    auto shortBuffer = varied;
    // As the test pins them, expected() carries the snapshot's buffer length (1000) and actual()
    // the model buffer's length (524288), and name() gives the first buffer that fails.
    shortBuffer.kBuffers[0].resize(1000);
    try {
        engine.reset(shortBuffer);
        ADD_FAILURE() << "a short buffer was written";
    } catch (const Engine::StateError& error) {
        EXPECT_EQ(error.kind(), StateKind::stateBufferMismatch);
        EXPECT_EQ(error.name(), "k_cache0");
        EXPECT_EQ(error.expected(), 1000);
        EXPECT_EQ(error.actual(), 524288);
    }
}

/// A one-layer stateful bundle whose key buffer holds float32 values and whose generate function
/// gives no end-of-speech logit.
RuvediDevStateModels faultyStateModels(const std::filesystem::path& bundle) {
    // The same state list is appended to both functions' parameters: a float32 key cache and an
    // fp16 value cache, each 512 × 16 × 64.
    const std::string states =
        ", state<tensor<fp32, [1, 512, 16, 64]>> k_cache0, state<tensor<fp16, [1, 512, 16, 64]>> v_cache0";
    // prefill returns position plus valid length. generate returns only the latent plus one and no
    // is_eos output, which the engine must treat as a missing output.
    const std::string program =
        "program(1.3)\n{\n"
        "    func prefill<ios18>(tensor<fp32, [1, 256, 1024]> conditioning, tensor<fp32, [1]> valid_len, "
        "tensor<fp32, [1]> position" + states + ") {\n"
        "        tensor<fp32, [1]> new_position = add(x = position, y = valid_len)[name = string(\"new_position\")];\n"
        "    } -> (new_position);\n"
        "    func generate<ios18>(tensor<fp32, [1, 1, 32]> sequence, tensor<fp32, [1, 32]> latent_in, "
        "tensor<fp32, [1]> position" + states + ") {\n"
        "        tensor<fp32, [1, 32]> latent_final = add(x = latent_in, y = fp32(1))[name = string(\"latent_final\")];\n"
        "    } -> (latent_final);\n}\n";
    testing::MlBundleWriter(bundle).write(program, true);
    MLModelConfiguration prefill;
    prefill.functionName = "prefill";
    MLModelConfiguration generate;
    generate.functionName = "generate";
    return {MLModel::load(bundle, prefill), MLModel::load(bundle, generate)};
}

TEST_F(RuvediDevStateEngineTests, RefusesOtherBufferLayoutsAndMissingOutputs) {
    Engine engine(faultyStateModels(*directory_ / "faulty.mlmodelc"), 1);
    // The missing is_eos is refused as missingOutput and the position stays at 5, so a frame's
    // outputs are read before the position moves.
    engine.setPosition(5);
    try {
        engine.generateFrame(std::vector<float>(32, 0.0F), std::vector<float>(32, 0.0F));
        ADD_FAILURE() << "a frame without is_eos was returned";
    } catch (const Engine::StateError& error) {
        EXPECT_EQ(error.kind(), StateKind::missingOutput);
        EXPECT_EQ(error.name(), "is_eos");
    }
    EXPECT_EQ(engine.position(), 5.0F);
    // Both zeroing and capturing touch the buffers directly, and both refuse the float32 key cache
    // as unsupportedStateLayout naming k_cache0, leaving the position untouched.
    for (const auto& action : std::vector<std::function<void()>>{[&] { engine.resetToZero(); },
                                                                  [&] { engine.captureSnapshot(); }}) {
        try {
            action();
            ADD_FAILURE() << "a float32 buffer was used";
        } catch (const Engine::StateError& error) {
            EXPECT_EQ(error.kind(), StateKind::unsupportedStateLayout);
            EXPECT_EQ(error.name(), "k_cache0");
        }
    }
    EXPECT_EQ(engine.position(), 5.0F);
}

TEST(RuvediDevStateEngineStaticTests, VoiceSnapshotsAndLayouts) {
    RuvediDevVoiceCacheSnapshot voice;
    // Each layer holds 100 rows of 1024 keys followed by 100 rows of 1024 values, 204800 floats in
    // all. Index 100 × 1024 is therefore the first value.
    voice.cacheSeqLen = 100;
    for (int64_t i = 0; i < layers; ++i) {
        RuvediDevVoiceCacheSnapshot::LayerCache layer;
        layer.cache.assign(100 * 2048, 1.5F);
        layer.cache[100 * 1024] = -2;  // the first value
        layer.offset = 100 + i;
        voice.layers.push_back(layer);
    }
    // The position comes from cacheSeqLen (100), not from the layer offsets 100 and 101. Keys fill
    // indices 0..102399 of each 524288-element buffer and the rest is zero, so index 102399 holds
    // 1.5 and 102400 holds 0.
    const auto snapshot = Engine::fp16Snapshot(voice, layers);
    EXPECT_EQ(snapshot.position, 100.0F);
    ASSERT_EQ(snapshot.kBuffers.size(), 2U);
    EXPECT_EQ(snapshot.kBuffers[0].size(), 524288U);
    EXPECT_EQ(snapshot.kBuffers[0][102399], halfBits(1.5F));
    EXPECT_EQ(snapshot.kBuffers[0][102400], 0);
    EXPECT_EQ(snapshot.vBuffers[1][0], halfBits(-2.0F));

    // Returns the error payload, or "no error" when the action does not throw.
    auto failure = [](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const RuvediDEVError& error) {
            return error.payload();
        }
        return "no error";
    };
    // The three refusals cover a layer count unlike the model's, a sequence length over 512, and a
    // layer one float short of 100 × 2048.
    EXPECT_EQ(failure([&] { Engine::fp16Snapshot(voice, 6); }), "voice snapshot layer count 2 != model layer count 6");
    auto tooLong = voice;
    tooLong.cacheSeqLen = 513;
    EXPECT_EQ(failure([&] { Engine::fp16Snapshot(tooLong, layers); }), "voice snapshot seqLen 513 exceeds capacity 512");
    auto shortLayer = voice;
    shortLayer.layers[0].cache.pop_back();
    EXPECT_EQ(failure([&] { Engine::fp16Snapshot(shortLayer, layers); }),
              "voice snapshot layer 0 has 204799 floats, expected 204800");

    // Shape {2,3,4} with strides {12,4,1} is packed row-major, while a last stride of 2 leaves
    // gaps. Shape and stride lists of different lengths are refused, and two empty lists count as
    // contiguous.
    EXPECT_TRUE(Engine::isContiguous({2, 3, 4}, {12, 4, 1}));
    EXPECT_FALSE(Engine::isContiguous({2, 3, 4}, {12, 4, 2}));
    EXPECT_FALSE(Engine::isContiguous({2, 3}, {3, 1, 1}));
    EXPECT_TRUE(Engine::isContiguous({}, {}));
}

}  // namespace
}  // namespace tessaphone
