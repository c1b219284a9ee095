/*
 * Pairs each streaming-state input of a Mimi decoder with the output that carries its next value.
 * discover first requires an audio output of shape [1, 1, 1920] and records the shape of every
 * other multi-array input. It then walks the canonical state order. An output bearing the input's
 * own name is taken directly; otherwise the input takes the next unused output of its shape, from
 * outputs pooled per shape and sorted by trailing number.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevMimiKeys.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevLayerKeys.hpp"

namespace tessaphone {

using platform::ml::formatShape;

// The order in which inputs claim pooled outputs, and so the order of stateMapping. An input whose
// name is missing from this list keeps its shape entry but gets no pair.
const std::array<std::string_view, 24> RuvediDevMimiKeys::canonicalStateOrder = {
    "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
    "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
    "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
    "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
    "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
};

RuvediDevMimiKeys::DiscoveryError::DiscoveryError(Kind kind, std::string message)
    : Error(std::move(message)), kind_(kind) {}

RuvediDevMimiKeys::DiscoveryError RuvediDevMimiKeys::DiscoveryError::unmatchedStateInput(std::string name,
                                                                                       std::vector<int64_t> shape) {
    return {Kind::unmatchedStateInput,
            "RuvediDEV Mimi decoder: no output of shape " + formatShape(shape) + " for state input '" + name + "'"};
}

RuvediDevMimiKeys::DiscoveryError RuvediDevMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Kind::missingAudioOutput, "RuvediDEV Mimi decoder is missing a [1, 1, 1920] audio output"};
}

RuvediDevMimiKeys RuvediDevMimiKeys::discover(const platform::ml::MLModel& from) {
    return discover(from.description());
}

RuvediDevMimiKeys RuvediDevMimiKeys::discover(const platform::ml::MLModelDescription& from) {
    static const std::vector<int64_t> audioShape = {1, 1, 1920};
    RuvediDevMimiKeys keys;
    std::optional<std::string> audio;
    for (const auto& [name, feature] : from.outputDescriptionsByName) {
        // If several outputs have the audio shape, the last one visited is used.
        if (feature.multiArrayConstraint && feature.multiArrayConstraint->shape == audioShape) audio = name;
    }
    if (!audio) throw DiscoveryError::missingAudioOutput();
    keys.audioOutput = *audio;
    for (const auto& [name, feature] : from.inputDescriptionsByName) {
        if (name != "latent" && feature.multiArrayConstraint) keys.stateShapes[name] = feature.multiArrayConstraint->shape;
    }

    std::map<std::string, std::string> exact;
    std::map<std::vector<int64_t>, std::vector<std::string>> pools;
    for (const auto& [name, feature] : from.outputDescriptionsByName) {
        if (name == keys.audioOutput) continue;
        // A name match needs no shape check. Outputs that are neither named like an input nor
        // multi-array are dropped, and the audio output is kept out of the pools.
        if (keys.stateShapes.count(name) != 0) {
            exact[name] = name;
        } else if (feature.multiArrayConstraint) {
            pools[feature.multiArrayConstraint->shape].push_back(name);
        }
    }
    std::map<std::vector<int64_t>, std::deque<std::string>> ordered;
    for (auto& [shape, names] : pools) {
        // Same order as the layer-key sorting: keyed names first by number, names without a number
        // last, ties broken by name.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const int64_t ka = RuvediDevLayerKeys::trailingNumber(a).value_or(std::numeric_limits<int64_t>::max());
            const int64_t kb = RuvediDevLayerKeys::trailingNumber(b).value_or(std::numeric_limits<int64_t>::max());
            return ka != kb ? ka < kb : a < b;
        });
        ordered[shape] = std::deque<std::string>(names.begin(), names.end());
    }

    for (const std::string_view canonical : canonicalStateOrder) {
        const std::string name(canonical);
        const auto shape = keys.stateShapes.find(name);
        if (shape == keys.stateShapes.end()) continue;
        if (const auto match = exact.find(name); match != exact.end()) {
            keys.stateMapping.push_back({name, match->second});
            continue;
        }
        auto pool = ordered.find(shape->second);
        // Example: inputs attn0_cache and attn1_cache of one shape, with pooled outputs "out_7"
        // and "out_3", get out_3 and out_7 in that order. An empty or absent pool throws; outputs
        // left over in a pool are ignored.
        if (pool == ordered.end() || pool->second.empty()) {
            throw DiscoveryError::unmatchedStateInput(name, shape->second);
        }
        keys.stateMapping.push_back({name, pool->second.front()});
        pool->second.pop_front();
    }
    return keys;
}

}  // namespace tessaphone
