/*
 * Finds, by tensor shape, the output names through which a conditioner or step model returns each
 * layer's cache and position, plus the step model's transformer and end-of-speech outputs.
 * discover puts every multi-array output into a bucket by exact shape. It orders caches by the
 * layer index parsed from their name and positions by their trailing number, then checks both
 * counts against the expected layer count before filling the keys. Neural Engine models skip
 * discovery: aneKeys builds their fixed names. Failures throw DiscoveryError, whose factories
 * compose the message.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevLayerKeys.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLModelDescription;

// Whole-string base-10 parse into int64. It gives nothing for an empty view, any trailing
// non-digit or a value out of range; std::from_chars also accepts a leading minus, so "-3" gives
// -3.
std::optional<int64_t> parseDecimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

/// The layer of a "new_cache_<n>_..." output: (n − 1) / 2, truncating toward zero.
std::optional<int64_t> cacheLayerIndex(std::string_view name) {
    // Example: "new_cache_5_k" gives 5, so layer 2. An n of 1 or 2 gives layer 0, and 0 also gives
    // 0 because −1 / 2 truncates. A name with no "_" after the number, such as "new_cache_3", has
    // no index.
    constexpr std::string_view prefix = "new_cache_";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const auto n = parseDecimal(rest.substr(0, underscore));
    // INT64_MIN is refused because n − 1 would overflow.
    if (!n || *n == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return (*n - 1) / 2;
}

// Sorts names by ascending key. A name with no key counts as INT64_MAX, so it follows every keyed
// name. Equal keys fall back to string order, which keeps the comparison a strict weak ordering.
// The key is recomputed on every comparison.
template <typename Key>
void sortByKey(std::vector<std::string>& names, Key key) {
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const int64_t ka = key(a).value_or(std::numeric_limits<int64_t>::max());
        const int64_t kb = key(b).value_or(std::numeric_limits<int64_t>::max());
        return ka != kb ? ka < kb : a < b;
    });
}

}  // namespace

RuvediDevLayerKeys::DiscoveryError::DiscoveryError(Kind kind, std::string message, std::string modelName)
    : Error(std::move(message)), kind_(kind), modelName_(std::move(modelName)) {}

RuvediDevLayerKeys::DiscoveryError RuvediDevLayerKeys::DiscoveryError::shapeMismatch(std::string modelName,
                                                                                     int64_t expectedLayers,
                                                                                     int64_t actualCaches) {
    std::string message = "RuvediDEV layer-key discovery on " + modelName + ": expected " +
                          std::to_string(expectedLayers) + " cache outputs, found " + std::to_string(actualCaches);
    return {Kind::shapeMismatch, std::move(message), std::move(modelName)};
}

RuvediDevLayerKeys::DiscoveryError RuvediDevLayerKeys::DiscoveryError::positionMismatch(std::string modelName,
                                                                                        int64_t cacheCount,
                                                                                        int64_t positionCount) {
    std::string message = "RuvediDEV layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                          " cache outputs but " + std::to_string(positionCount) + " position outputs";
    return {Kind::positionMismatch, std::move(message), std::move(modelName)};
}

RuvediDevLayerKeys::DiscoveryError RuvediDevLayerKeys::DiscoveryError::missingFlowLMOutputs(std::string modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
    std::string message = "RuvediDEV " + modelName + " missing flowlm outputs (transformer=" +
                          (hasTransformer ? "true" : "false") + ", eos=" + (hasEos ? "true" : "false") + ")";
    return {Kind::missingFlowLMOutputs, std::move(message), std::move(modelName)};
}

RuvediDevLayerKeys RuvediDevLayerKeys::discover(const platform::ml::MLModel& from, ModelKind kind,
                                                int64_t expectedLayers, const std::string& modelName) {
    return discover(from.description(), kind, expectedLayers, modelName);
}

RuvediDevLayerKeys RuvediDevLayerKeys::discover(const MLModelDescription& from, ModelKind kind,
                                                int64_t expectedLayers, const std::string& modelName) {
    // Shapes must match exactly, dimension by dimension; an output that matches none of the four,
    // or has no multi-array constraint, is ignored. If several outputs share the transformer or
    // end-of-speech shape, the one visited last is kept.
    static const std::vector<int64_t> cacheShape = {2, 1, 512, 16, 64};
    static const std::vector<int64_t> positionShape = {1};
    static const std::vector<int64_t> transformerShape = {1, 1, 1024};
    static const std::vector<int64_t> eosShape = {1, 1, 1};
    std::vector<std::string> caches;
    std::vector<std::string> positions;
    std::optional<std::string> transformer;
    std::optional<std::string> eos;
    for (const auto& [name, feature] : from.outputDescriptionsByName) {
        if (!feature.multiArrayConstraint) continue;
        const auto& shape = feature.multiArrayConstraint->shape;
        if (shape == cacheShape) {
            caches.push_back(name);
        } else if (shape == positionShape) {
            positions.push_back(name);
        } else if (shape == transformerShape) {
            transformer = name;
        } else if (shape == eosShape) {
            eos = name;
        }
    }
    sortByKey(caches, cacheLayerIndex);
    sortByKey(positions, trailingNumber);
    // Counts are checked after sorting, caches first, so a model wrong in both reports
    // shapeMismatch. Both too many and too few names of either shape fail.
    if (static_cast<int64_t>(caches.size()) != expectedLayers) {
        throw DiscoveryError::shapeMismatch(modelName, expectedLayers, static_cast<int64_t>(caches.size()));
    }
    // The cache count has already equalled expectedLayers here, so expectedLayers is passed as the
    // cache count in the message.
    if (static_cast<int64_t>(positions.size()) != expectedLayers) {
        throw DiscoveryError::positionMismatch(modelName, expectedLayers, static_cast<int64_t>(positions.size()));
    }
    RuvediDevLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    // A conditioner leaves transformerOut and eosLogit empty even when outputs of those shapes
    // exist; only the step model requires them.
    if (kind == ModelKind::flowLM) {
        if (!transformer || !eos) throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), eos.has_value());
        keys.transformerOut = std::move(transformer);
        keys.eosLogit = std::move(eos);
    }
    return keys;
}

// Indices start at 0: two layers give new_k_cache0 and new_k_cache1. vCacheKeys is engaged even
// for zero layers, holding an empty list, unlike discover, which never sets it.
RuvediDevLayerKeys RuvediDevLayerKeys::aneKeys(int64_t layers, ModelKind kind) {
    RuvediDevLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int64_t i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

// Walks the name's characters from the end while each is numeric, moving start to the first of
// that run; for example, "new_position12" parses "12". Numeric characters that are not ASCII
// digits reach parseDecimal and fail there, giving nothing.
std::optional<int64_t> RuvediDevLayerKeys::trailingNumber(std::string_view name) {
    const auto characters = platform::text::characters(name);
    std::size_t start = name.size();
    for (auto it = characters.rbegin(); it != characters.rend() && platform::text::isNumber(*it); ++it) {
        start = static_cast<std::size_t>(it->data() - name.data());
    }
    return parseDecimal(name.substr(start));
}

}  // namespace tessaphone
