/*
 * Checks how RuvediDEV finds model feature names from a model description: layer cache, position
 * and flow outputs for step models, fixed neural-engine names, and Mimi decoder state pairings.
 * describe builds a description from name and shape lists, and stepOutputs adds the usual step
 * outputs plus distractors, so each test controls exactly which features exist. Discovery results
 * are compared as ordered key lists, and failures are compared through each discoverer's
 * DiscoveryError message text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModelDescription.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevLayerKeys.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevMimiKeys.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureType;
using platform::ml::MLModelDescription;
using platform::ml::MLMultiArrayConstraint;
using Kind = RuvediDevLayerKeys::ModelKind;
using Shape = std::vector<int64_t>;
using Features = std::vector<std::pair<std::string, std::optional<Shape>>>;

// Shape of every cache output that stepOutputs adds, the same [2,1,512,16,64] layout as a unified
// cache layer.
const Shape cacheShape = {2, 1, 512, 16, 64};

/// A description with these multi-array features (a feature without a shape is a plain number).
MLModelDescription describe(const Features& inputs, const Features& outputs) {
    MLModelDescription description;
    auto add = [](auto& table, const Features& features) {
        for (const auto& [name, shape] : features) {
            MLFeatureDescription feature;
            feature.name = name;
            // A shape makes the feature a multi-array with that constraint; without one the
            // feature is typed as a double.
            if (shape) {
                MLMultiArrayConstraint constraint;
                constraint.shape = *shape;
                feature.multiArrayConstraint = constraint;
            } else {
                feature.type = MLFeatureType::double_;
            }
            table[name] = feature;
        }
    };
    add(description.inputDescriptionsByName, inputs);
    add(description.outputDescriptionsByName, outputs);
    return description;
}

// Adds caches and [1] positions in the given order, optional var_88 and var_90 flow outputs, then
// a plain scalar and a [1,7] array that discovery has to pass over.
Features stepOutputs(std::vector<std::string> caches, std::vector<std::string> positions, bool transformer, bool eos) {
    Features outputs;
    for (auto& name : caches) outputs.emplace_back(std::move(name), cacheShape);
    for (auto& name : positions) outputs.emplace_back(std::move(name), Shape{1});
    if (transformer) outputs.emplace_back("var_88", Shape{1, 1, 1024});
    if (eos) outputs.emplace_back("var_90", Shape{1, 1, 1});
    outputs.emplace_back("scalar", std::nullopt);
    outputs.emplace_back("other", Shape{1, 7});
    return outputs;
}

// Returns the what() text of an Error thrown by action, or "no error" when action returns
// normally; other exception types propagate.
template <typename Error>
std::string failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST(RuvediDevKeyDiscoveryTests, LayerKeysSortByLayerAndTrailingNumber) {
    const auto odd = describe({}, stepOutputs({"new_cache_11_x", "new_cache_1_x", "new_cache_3_x", "new_cache_5_x",
                                               "new_cache_7_x", "new_cache_9_x"},
                                              {"p10", "p2", "p", "q4", "q3", "q1"}, true, true));
    // Cache keys come out ordered by the number after new_cache_, so 11 follows 9 instead of
    // following 1.
    const auto keys = RuvediDevLayerKeys::discover(odd, Kind::flowLM, 6, "flowlm_step");
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x",
                                                        "new_cache_7_x", "new_cache_9_x", "new_cache_11_x"}));
    // Positions sort by trailing number whatever the prefix, and p, which has none, goes last.
    EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"q1", "p2", "q3", "q4", "p10", "p"}));
    EXPECT_EQ(keys.transformerOut, "var_88");
    EXPECT_EQ(keys.eosLogit, "var_90");
    // Discovered step models carry no separate value-cache keys.
    EXPECT_FALSE(keys.vCacheKeys.has_value());

    // No underscore after the digits: no index, so it sorts last; equal indices sort by name.
    const auto mixed = describe({}, stepOutputs({"new_cache_5", "new_cache_6_b", "new_cache_5_a", "new_cache_2_z"},
                                                {"a", "b", "c", "d"}, false, false));
    EXPECT_EQ(RuvediDevLayerKeys::discover(mixed, Kind::conditioner, 4, "cond_prefill").cacheKeys,
              (std::vector<std::string>{"new_cache_2_z", "new_cache_5_a", "new_cache_6_b", "new_cache_5"}));

    struct Number {
        const char* name;
        std::optional<int64_t> value;
    };
    // Leading zeros parse. An empty name, a name ending in a non-ASCII character, or a number too
    // large for int64 gives no value. An all-digit name is its own number.
    for (const auto& c : std::vector<Number>{{"p10", 10}, {"p", std::nullopt}, {"x_007", 7}, {"", std::nullopt},
                                             {"p\u0663", std::nullopt}, {"p99999999999999999999", std::nullopt},
                                             {"12", 12}}) {
        EXPECT_EQ(RuvediDevLayerKeys::trailingNumber(c.name), c.value) << c.name;
    }
}

TEST(RuvediDevKeyDiscoveryTests, LayerKeyDiscoveryFailures) {
    // Names like c1 and p1 carry no cache or position marker, so here the roles come from the
    // feature shapes.
    const auto six = describe({}, stepOutputs({"c1", "c2", "c3", "c4", "c5", "c6"},
                                              {"p1", "p2", "p3", "p4", "p5", "p6"}, true, false));
    EXPECT_EQ(failure<RuvediDevLayerKeys::DiscoveryError>(
                  [&] { RuvediDevLayerKeys::discover(six, Kind::conditioner, 24, "cond_prefill"); }),
              "RuvediDEV layer-key discovery on cond_prefill: expected 24 cache outputs, found 6");
    // A flow model needs both var_88 and var_90, and the message reports which of them were found.
    EXPECT_EQ(failure<RuvediDevLayerKeys::DiscoveryError>(
                  [&] { RuvediDevLayerKeys::discover(six, Kind::flowLM, 6, "flowlm_step"); }),
              "RuvediDEV flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    // The conditioner kind accepts the same outputs and leaves both flow keys unset even though
    // var_88 exists.
    const auto asConditioner = RuvediDevLayerKeys::discover(six, Kind::conditioner, 6, "cond_prefill");
    EXPECT_FALSE(asConditioner.transformerOut.has_value());
    EXPECT_FALSE(asConditioner.eosLogit.has_value());

    // Two caches but only one position output fail on the count mismatch.
    const auto fewPositions = describe({}, stepOutputs({"c1", "c2"}, {"p1"}, true, true));
    EXPECT_EQ(failure<RuvediDevLayerKeys::DiscoveryError>(
                  [&] { RuvediDevLayerKeys::discover(fewPositions, Kind::flowLM, 2, "flowlm_step"); }),
              "RuvediDEV layer-key discovery on flowlm_step: 2 cache outputs but 1 position outputs");
}

TEST(RuvediDevKeyDiscoveryTests, NeuralEngineKeys) {
    // Neural-engine names are generated from the layer count instead of read from a description,
    // including value-cache keys and fixed flow output names.
    const auto keys = RuvediDevLayerKeys::aneKeys(6, Kind::flowLM);
    ASSERT_EQ(keys.cacheKeys.size(), 6U);
    EXPECT_EQ(keys.cacheKeys[5], "new_k_cache5");
    EXPECT_EQ(keys.vCacheKeys->at(0), "new_v_cache0");
    EXPECT_EQ(keys.positionKeys[3], "new_position3");
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    // With zero layers the lists are empty, though vCacheKeys is still present, and a conditioner
    // gets no transformer output.
    const auto conditioner = RuvediDevLayerKeys::aneKeys(0, Kind::conditioner);
    EXPECT_TRUE(conditioner.cacheKeys.empty());
    EXPECT_TRUE(conditioner.vCacheKeys->empty());
    EXPECT_TRUE(conditioner.positionKeys.empty());
    EXPECT_FALSE(conditioner.transformerOut.has_value());
}

TEST(RuvediDevKeyDiscoveryTests, MimiStatePairing) {
    const Shape conv = {1, 512, 6};
    // latent is the data input and scale has no shape; the other inputs are states to pair with
    // outputs.
    const auto decoder = describe(
        {{"latent", Shape{1, 32, 1}}, {"res0_conv0_prev", conv}, {"res1_conv0_prev", conv},
         {"attn0_offset", Shape{1}}, {"extra_state", Shape{3}}, {"scale", std::nullopt}},
        {{"var_12", conv}, {"var_7", conv}, {"attn0_offset", Shape{9, 9}}, {"audio", Shape{1, 1, 1920}},
         {"n", std::nullopt}});
    const auto keys = RuvediDevMimiKeys::discover(decoder);
    EXPECT_EQ(keys.audioOutput, "audio");
    // attn0_offset pairs with the output of the same name despite its different shape. The two
    // conv states take the [1,512,6] outputs in numeric order, var_7 before var_12, and pairs are
    // listed in input-name order.
    EXPECT_EQ(keys.stateMapping, (std::vector<RuvediDevMimiKeys::StatePair>{{"attn0_offset", "attn0_offset"},
                                                                            {"res0_conv0_prev", "var_7"},
                                                                            {"res1_conv0_prev", "var_12"}}));
    // extra_state has no matching output and stays out of the mapping, yet its shape is recorded
    // alongside the three paired inputs.
    EXPECT_EQ(keys.stateShapes.size(), 4U);
    EXPECT_EQ(keys.stateShapes.at("extra_state"), Shape{3});

    const auto latentOnly = describe({{"latent", Shape{1, 32, 1}}}, {{"audio", Shape{1, 1, 1920}}});
    // An input list with only latent has no state to pair, which is not an error.
    EXPECT_TRUE(RuvediDevMimiKeys::discover(latentOnly).stateMapping.empty());

    // The only spare output is [1], so conv0_prev finds no [1,512,6] match and discovery throws.
    const auto usedUp = describe({{"latent", Shape{1, 32, 1}}, {"conv0_prev", conv}, {"conv0_first", Shape{1}}},
                                 {{"audio", Shape{1, 1, 1920}}, {"var_1", Shape{1}}});
    EXPECT_EQ(failure<RuvediDevMimiKeys::DiscoveryError>([&] { RuvediDevMimiKeys::discover(usedUp); }),
              "RuvediDEV Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_prev'");
    // Audio must be exactly [1,1,1920]; a two-dimensional [1,1920] output does not count.
    const auto silent = describe({{"latent", Shape{1, 32, 1}}}, {{"audio", Shape{1, 1920}}});
    EXPECT_EQ(failure<RuvediDevMimiKeys::DiscoveryError>([&] { RuvediDevMimiKeys::discover(silent); }),
              "RuvediDEV Mimi decoder is missing a [1, 1, 1920] audio output");
}

}  // namespace
}  // namespace tessaphone
