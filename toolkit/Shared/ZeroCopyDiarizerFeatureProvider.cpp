/*
 * Builds diarizer feature providers in two ways. One puts a single model output under a new input
 * name next to caller-given extra features. The other turns each waveform/mask pair into a
 * provider of its own. Both go through the base class constructor, so each result answers lookups
 * from a map fixed when it is built.
 */
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace tessaphone {

using platform::ml::MLFeatureValue;

ZeroCopyDiarizerFeatureProvider::ZeroCopyDiarizerFeatureProvider(
    std::map<std::string, MLFeatureValue> features)
    : ZeroCopyFeatureProvider(std::move(features)) {}

std::shared_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::ml::MLFeatureProvider& provider, const std::string& outputName,
    const std::string& inputName, const std::map<std::string, MLFeatureValue>& additionalFeatures) {
    std::optional<MLFeatureValue> value = provider.featureValue(outputName);
    // A provider without the named output gives null, never a provider with only the extra
    // features.
    if (!value) return nullptr;
    std::map<std::string, MLFeatureValue> features = additionalFeatures;
    // operator[] replaces any entry already named inputName in the local copy; the caller's map
    // stays unchanged.
    features[inputName] = std::move(*value);
    return std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::move(features));
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batch(
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
    const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks) {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> providers;
    // Elements past the shorter list are dropped; an empty list on either side gives an empty
    // vector.
    const std::size_t pairs = std::min(waveforms.size(), masks.size());
    providers.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        providers.push_back(
            std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
                {"waveform", MLFeatureValue(waveforms[i])}, {"mask", MLFeatureValue(masks[i])}}));
    }
    return providers;
}

}  // namespace tessaphone
