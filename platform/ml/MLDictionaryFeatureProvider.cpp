/*
 * Implements the dictionary-backed provider. Both constructors fill one map from name to value and
 * drop entries that would read as invalid, so featureNames and featureValue answer from the same
 * set of keys.
 */
#include "platform/ml/MLDictionaryFeatureProvider.hpp"

namespace platform::ml {

MLFeatureProvider::~MLFeatureProvider() = default;

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary)
    : dictionary_(std::move(dictionary)) {
    // Removing invalid entries here keeps featureNames from listing a name whose value a
    // prediction would treat as missing.
    std::erase_if(dictionary_,
                  [](const auto& entry) { return entry.second.type() == MLFeatureType::invalid; });
}

MLDictionaryFeatureProvider::MLDictionaryFeatureProvider(
    const std::map<std::string, std::shared_ptr<MLMultiArray>>& arrays) {
    for (const auto& [name, array] : arrays) {
        // A null array would wrap into an invalid value, so it is skipped rather than stored.
        if (array) dictionary_.emplace(name, MLFeatureValue(array));
    }
}

std::set<std::string> MLDictionaryFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& entry : dictionary_)
        names.insert(entry.first);
    return names;
}

std::optional<MLFeatureValue> MLDictionaryFeatureProvider::featureValue(
    const std::string& featureName) const {
    auto found = dictionary_.find(featureName);
    // Unknown names give nothing, as the provider contract requires.
    if (found == dictionary_.end()) return std::nullopt;
    return found->second;
}

}  // namespace platform::ml
