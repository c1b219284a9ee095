#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/ZeroCopyFeatureProvider.hpp"

/// The zero-copy provider of the diarizer's models, with chaining that keeps extra features and a batch
/// builder of ("waveform", "mask") inputs.
namespace tessaphone {

class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
public:
    explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::ml::MLFeatureValue> features);

    using ZeroCopyFeatureProvider::chain;

    /// The `outputName` feature of `provider` under `inputName`, added to a copy of
    /// `additionalFeatures` (replacing an entry of that name); null when the provider has no such
    /// feature (`chain(from:outputName:to:additionalFeatures:)`).
    static std::shared_ptr<ZeroCopyDiarizerFeatureProvider> chain(
        const platform::ml::MLFeatureProvider& provider, const std::string& outputName,
        const std::string& inputName,
        const std::map<std::string, platform::ml::MLFeatureValue>& additionalFeatures);

    /// One provider per (waveform, mask) pair, in order, as far as the shorter list goes; each holds the
    /// features "waveform" and "mask".
    static std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> batch(
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& waveforms,
        const std::vector<std::shared_ptr<platform::ml::MLMultiArray>>& masks);
};

}  // namespace tessaphone
