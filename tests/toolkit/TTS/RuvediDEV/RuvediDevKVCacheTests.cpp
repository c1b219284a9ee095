/*
 * Exercises the RuvediDEV synthesizer's key-value cache helpers and its seeded random generator
 * through known answers and round trips. SeededRNG is checked against fixed state and draw tables,
 * then for repeatable noise with a set variance. The cache tests build states either empty or from
 * voice snapshots. They then read positions, clone, restore, feed the states into model inputs and
 * refill them from model outputs, checking each failure's exact message. Most checks read float32
 * buffers directly through floats, and snapshot contents are numbered so each element shows which
 * layer and index it came from.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "tests/support/FailureOf.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/SeededRNG.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Synth = RuvediDevSynthesizer;

// Returns the payload text of a RuvediDEVError of kind processingFailed thrown by action, so tests
// can compare whole messages.
std::string processingFailure(const std::function<void()>& action) {
    return testing::failureDetailOf<RuvediDEVError>(action, RuvediDEVError::Kind::processingFailed,
                                                    &RuvediDEVError::payload);
}

// Views the array's raw buffer as floats, which only makes sense for float32 arrays.
float* floats(const Synth::Array& array) { return static_cast<float*>(array->dataPointer()); }

TEST(RuvediDevKVCacheTests, SeededRNGKnownAnswers) {
    // SplitMix64 from the seed, then xoshiro256**, computed independently.
    struct Case {
        uint64_t seed;
        std::array<uint64_t, 4> state;
        std::vector<uint64_t> draws;
        std::vector<uint32_t> unitDraws;
    };
    // Each case fixes the generator state right after seeding, then the first four raw draws and
    // the first four bounded draws.
    const std::vector<Case> cases = {
        {0,
         {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL},
         {0x99ec5f36cb75f2b4ULL, 0xbf6e1f784956452aULL, 0x1a5f849d4933e6e0ULL, 0x6aa594f1262d2d2cULL},
         {13334003, 4806213, 4797415, 2501933}},
        {42,
         {0xbdd732262feb6e95ULL, 0x28efe333b266f103ULL, 0x47526757130f9f52ULL, 0x581ce1ff0e4ae394ULL},
         {0x15780b2e0c2ec716ULL, 0x6104d9866d113a7eULL, 0xae17533239e499a1ULL, 0xecb8ad4703b360a1ULL},
         {798407, 7147834, 3794073, 242528}},
    };
    for (const auto& c : cases) {
        SeededRNG rng(c.seed);
        EXPECT_EQ(rng.state, c.state) << c.seed;
        for (const auto draw : c.draws) EXPECT_EQ(rng.next(), draw) << c.seed;
        // A fresh generator for each check, so each sequence starts from the seeded state instead
        // of continuing the previous one.
        SeededRNG bounded(c.seed);
        for (const auto draw : c.unitDraws) EXPECT_EQ(bounded.next(16777217U), draw) << c.seed;
        SeededRNG unit(c.seed);
        // The first unit float equals the first bounded draw scaled by 2^-24, tying the two
        // methods to the same state consumption.
        EXPECT_EQ(unit.nextUnitFloat(), static_cast<float>(c.unitDraws[0]) * 0x1p-24F);
    }

    // Same seed, same noise; the noise has the temperature's variance.
    SeededRNG a(42);
    SeededRNG b(42);
    EXPECT_EQ(a.latentNoise(32, 0.7F), b.latentNoise(32, 0.7F));
    // Drawing the same noise leaves both generators in the same state, so their next raw draws
    // also match.
    EXPECT_EQ(a.next(), b.next());
    SeededRNG wide(7);
    // With 20000 samples the sample mean should land within 0.02 of zero and the variance within
    // 0.03 of 0.49.
    const auto noise = wide.latentNoise(20000, 0.49F);
    double sum = 0;
    double squares = 0;
    for (const float value : noise) {
        ASSERT_TRUE(std::isfinite(value));
        sum += value;
        squares += static_cast<double>(value) * value;
    }
    const double mean = sum / static_cast<double>(noise.size());
    EXPECT_NEAR(mean, 0.0, 0.02);
    // Variance is the mean of the squares minus the squared mean.
    EXPECT_NEAR(squares / static_cast<double>(noise.size()) - mean * mean, 0.49, 0.03);
}

TEST(RuvediDevKVCacheTests, CapacityAndPositions) {
    // Each accepted pair reaches at most 512 positions in total, including exactly 512 split as
    // 300 plus 212.
    for (const auto& [current, additional] : std::vector<std::pair<int64_t, int64_t>>{{512, 0}, {0, 512}, {300, 212}}) {
        EXPECT_NO_THROW(Synth::validateKVCacheCapacity(current, additional));
    }
    // Rejected: a total of 513 either way, a negative position or request, and a start already
    // past 512; the message echoes both inputs.
    for (const auto& [current, additional] :
         std::vector<std::pair<int64_t, int64_t>>{{512, 1}, {0, 513}, {-1, 0}, {0, -1}, {513, 0}}) {
        EXPECT_EQ(processingFailure([&] { Synth::validateKVCacheCapacity(current, additional); }),
                  "RuvediDEV KV cache capacity exceeded: position " + std::to_string(current) + ", requested " +
                      std::to_string(additional) + " additional position(s), capacity 512");
    }

    auto state = Synth::emptyKVCacheState(2, false);
    EXPECT_EQ(Synth::kvCachePosition(state), 0);
    // Layer 0 holds 5.9 and layer 1 holds 6, which differ once converted to whole positions.
    floats(state.positions[0])[0] = 5.9F;
    floats(state.positions[1])[0] = 6;
    EXPECT_EQ(processingFailure([&] { Synth::kvCachePosition(state); }),
              "RuvediDEV KV cache layer positions are inconsistent");
    // With layer 1 at 5, layer 0's 5.9 now agrees, so each counter is truncated to a whole number
    // (5.9 to 5) before layers are compared.
    floats(state.positions[1])[0] = 5;
    EXPECT_EQ(Synth::kvCachePosition(state), 5);
    state.positions.clear();
    EXPECT_EQ(processingFailure([&] { Synth::kvCachePosition(state); }),
              "RuvediDEV KV cache state has no position counters");
}

// Builds a snapshot whose layer i holds seq*2048 floats numbered i*100000+j+1, so no element is
// zero and each reveals its layer and index; the offset seq+7 keeps it distinct from the length.
RuvediDevVoiceCacheSnapshot snapshotOf(int64_t layers, int64_t seq) {
    RuvediDevVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = seq;
    for (int64_t i = 0; i < layers; ++i) {
        RuvediDevVoiceCacheSnapshot::LayerCache layer;
        for (int64_t j = 0; j < seq * 2048; ++j) layer.cache.push_back(static_cast<float>(i * 100000 + j + 1));
        layer.offset = seq + 7;
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

TEST(RuvediDevKVCacheTests, StatesFromSnapshotsAndClones) {
    const auto snapshot = snapshotOf(2, 3);
    // Each layer has 3*2048 = 6144 floats: the first 3072 are keys and the rest are values.
    const int64_t half = 3 * 1024;
    // Unified layout: each layer is one [2,1,512,16,64] array whose first 512*16*64 = 524288
    // floats hold keys and the next 524288 hold values, each copied to the start of its slab.
    const auto unified = Synth::kvCacheStateFromSnapshot(snapshot, 2, false);
    EXPECT_FALSE(unified.vCaches.has_value());
    ASSERT_EQ(unified.caches.size(), 2U);
    EXPECT_EQ(unified.caches[1]->shape(), (std::vector<int64_t>{2, 1, 512, 16, 64}));
    const float* layer1 = floats(unified.caches[1]);
    EXPECT_EQ(layer1[0], 100001.0F);
    EXPECT_EQ(layer1[half - 1], static_cast<float>(100000 + half));
    EXPECT_EQ(layer1[half], 0.0F);                      // keys end; the rest of the slab is empty
    EXPECT_EQ(layer1[524288], static_cast<float>(100000 + half + 1));  // values start the second slab
    EXPECT_EQ(floats(unified.positions[1])[0], 10.0F);  // the layer's offset, not the length

    // Split layout keeps keys in caches and values in vCaches, each shaped [1,512,16,64].
    const auto split = Synth::kvCacheStateFromSnapshot(snapshot, 2, true);
    ASSERT_TRUE(split.vCaches.has_value());
    EXPECT_EQ(split.caches[0]->shape(), (std::vector<int64_t>{1, 512, 16, 64}));
    // Layer 0's first value is snapshot element 3073, that is half + 1.
    EXPECT_EQ(floats((*split.vCaches)[0])[0], static_cast<float>(half + 1));
    EXPECT_EQ(floats(split.caches[0])[half], 0.0F);

    // A zero-length snapshot still takes its position from the offset, here 4, and leaves both
    // slabs zeroed.
    auto emptySnapshot = snapshotOf(1, 0);
    emptySnapshot.layers[0].offset = 4;
    const auto empty = Synth::kvCacheStateFromSnapshot(emptySnapshot, 1, false);
    EXPECT_EQ(Synth::kvCachePosition(empty), 4);
    EXPECT_EQ(floats(empty.caches[0])[524288], 0.0F);

    // Each check throws before any state is returned: layer count mismatch, a length above 512,
    // then a layer whose float count is not seq*2048.
    EXPECT_EQ(processingFailure([&] { Synth::kvCacheStateFromSnapshot(snapshot, 6, false); }),
              "voice snapshot layer count 2 != model layer count 6");
    EXPECT_EQ(processingFailure([&] { Synth::kvCacheStateFromSnapshot(snapshotOf(1, 513), 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    // Layer 1 ends up one float short of 3*2048.
    auto shortLayer = snapshotOf(2, 3);
    shortLayer.layers[1].cache.pop_back();
    EXPECT_EQ(processingFailure([&] { Synth::kvCacheStateFromSnapshot(shortLayer, 2, false); }),
              "voice snapshot layer 1 has 6143 floats, expected 6144");

    // A clone shares no storage: writing it leaves the source alone.
    const auto clone = Synth::cloneKVCacheState(split);
    floats(clone.caches[0])[0] = -1;
    floats((*clone.vCaches)[1])[0] = -1;
    floats(clone.positions[0])[0] = 99;
    // After every clone buffer was written, the source still shows its snapshot values and
    // position 10.
    EXPECT_EQ(floats(split.caches[0])[0], 1.0F);
    EXPECT_EQ(floats((*split.vCaches)[1])[0], static_cast<float>(100000 + half + 1));
    EXPECT_EQ(Synth::kvCachePosition(split), 10);
    // A float16 cache checks that cloning keeps each array's element type and values instead of
    // assuming float32.
    auto half16 = std::make_shared<MLMultiArray>(std::vector<int64_t>{3}, MLMultiArrayDataType::float16);
    half16->setValue(2, 1.5);
    Synth::KVCacheState mixed;
    mixed.caches.push_back(half16);
    mixed.positions.push_back(unified.positions[0]);
    const auto mixedClone = Synth::cloneKVCacheState(mixed);
    EXPECT_EQ(mixedClone.caches[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(mixedClone.caches[0]->value(2), 1.5);

    // Restoring copies into the clone's own storage, which stays in place.
    const auto* storage = clone.caches[0]->dataPointer();
    // The copied struct holds the same array handles as clone, so storage is the buffer that
    // restoring must write into.
    auto reused = clone;
    Synth::restoreKVCacheState(split, reused);
    EXPECT_EQ(reused.caches[0]->dataPointer(), storage);
    EXPECT_EQ(floats(reused.caches[0])[0], 1.0F);
    EXPECT_EQ(floats((*reused.vCaches)[1])[0], static_cast<float>(100000 + half + 1));
    EXPECT_EQ(Synth::kvCachePosition(reused), 10);
    auto unifiedTarget = Synth::cloneKVCacheState(unified);
    // Restoring needs the same layout and layer count on both sides: split into unified fails on
    // layout, and two layers into one fails on count.
    EXPECT_EQ(processingFailure([&] { Synth::restoreKVCacheState(split, unifiedTarget); }),
              "KV cache states differ in cache layout");
    auto oneLayer = Synth::emptyKVCacheState(1, false);
    EXPECT_EQ(processingFailure([&] { Synth::restoreKVCacheState(unified, oneLayer); }),
              "KV cache states differ in layer count");
}

TEST(RuvediDevKVCacheTests, CacheInputsAndOutputs) {
    // A split state yields k_cache, v_cache and position inputs for each layer, listed here in
    // sorted name order.
    auto state = Synth::emptyKVCacheState(2, true);
    Synth::Inputs inputs;
    Synth::addCacheInputs(inputs, state, 2);
    std::vector<std::string> names;
    for (const auto& entry : inputs) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"k_cache0", "k_cache1", "position0", "position1", "v_cache0",
                                               "v_cache1"}));
    inputs.clear();
    // A unified single-layer state contributes just cache0 and position0.
    Synth::addCacheInputs(inputs, Synth::emptyKVCacheState(1, false), 1);
    EXPECT_EQ(inputs.size(), 2U);
    EXPECT_EQ(inputs.count("cache0"), 1U);

    auto array = [](float value) {
        auto a = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
        a->setValue(0, value);
        return a;
    };
    // Neural-engine key names for two conditioner layers: new_k_cache, new_v_cache and
    // new_position followed by the layer index.
    const auto keys = RuvediDevLayerKeys::aneKeys(2, RuvediDevLayerKeys::ModelKind::conditioner);
    const MLDictionaryFeatureProvider complete(std::map<std::string, MLFeatureValue>{
        {"new_k_cache0", array(1)}, {"new_v_cache0", array(2)}, {"new_position0", array(3)},
        {"new_k_cache1", array(4)}, {"new_v_cache1", array(5)}, {"new_position1", array(3)}});
    // Each output array is stored into the matching state slot, so layer 1's key cache now holds 4
    // and both positions read 3.
    Synth::extractCacheOutputs(complete, state, keys, "cond_step");
    EXPECT_EQ(state.caches[1]->value(0), 4);
    EXPECT_EQ((*state.vCaches)[0]->value(0), 2);
    EXPECT_EQ(Synth::kvCachePosition(state), 3);

    // Layer 1 has a key cache but neither a value cache nor a position. The error names the
    // position, so that lookup fails first, and the stage label is carried into the message.
    const MLDictionaryFeatureProvider partial(std::map<std::string, MLFeatureValue>{
        {"new_k_cache0", array(7)}, {"new_v_cache0", array(8)}, {"new_position0", array(9)},
        {"new_k_cache1", array(7)}});
    EXPECT_EQ(processingFailure([&] { Synth::extractCacheOutputs(partial, state, keys, "cond_prefill"); }),
              "Missing cond_prefill position output: new_position1");
    EXPECT_EQ(state.caches[0]->value(0), 7);  // the layers before the failure stay stored
    // A copy of the keys whose layer-1 value-cache name matches nothing in the complete outputs.
    auto noValues = keys;
    noValues.vCacheKeys->at(1) = "gone";
    EXPECT_EQ(processingFailure([&] { Synth::extractCacheOutputs(complete, state, noValues, "flowlm_step"); }),
              "Missing flowlm_step v-cache output: gone");

    const std::vector<float> values = {1, 2, 3, 4};
    // Takes 3 floats starting at offset 1, giving 2, 3 and 4 in a [1,1,3] array.
    const auto token = Synth::createConditioningToken(values, 1, 3);
    EXPECT_EQ(token->shape(), (std::vector<int64_t>{1, 1, 3}));
    EXPECT_EQ(token->value(2), 4);
    // Offset 2 with 3 floats would run past the 4 values; the test only requires some failure, not
    // its text.
    EXPECT_NE(processingFailure([&] { Synth::createConditioningToken(values, 2, 3); }), "no error");
    // Keeps the token's first 2 elements as a [1,2] array, so element 1 is 3.
    const auto flat = Synth::reshapeToFlat(*token, 2);
    EXPECT_EQ(flat->shape(), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(flat->value(1), 3);
}

}  // namespace
}  // namespace tessaphone
