/*
 * Answers feature lookups from a map fixed at construction, and builds a one-feature provider from
 * another provider's output. featureNames and featureValue both read that const map. chain looks
 * up outputName and stores the value found under inputName.
 */
#include "toolkit/Shared/ZeroCopyFeatureProvider.hpp"

namespace tessaphone {

ZeroCopyFeatureProvider::ZeroCopyFeatureProvider(std::map<std::string, platform::ml::MLFeatureValue> features)
    : features_(std::move(features)) {}

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    // The names come straight from the map keys, so the set holds them in the map's sorted order.
    for (const auto& entry : features_)
        names.insert(entry.first);
    return names;
}

std::optional<platform::ml::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(
    const std::string& featureName) const {
    auto found = features_.find(featureName);
    // An unknown name gives nullopt rather than throwing.
    if (found == features_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(
    const platform::ml::MLFeatureProvider& provider, const std::string& outputName,
    const std::string& inputName) {
    std::optional<platform::ml::MLFeatureValue> value = provider.featureValue(outputName);
    // Null when the source has no such output, so callers must check before using the result.
    if (!value) return nullptr;
    return std::make_shared<ZeroCopyFeatureProvider>(
        std::map<std::string, platform::ml::MLFeatureValue>{{inputName, std::move(*value)}});
}

}  // namespace tessaphone
