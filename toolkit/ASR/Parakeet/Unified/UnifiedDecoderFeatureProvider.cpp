/*
 * Packages the four prediction-network input arrays for the model runtime under fixed names.
 * featureNames reports all four names, and featureValue maps each name to its stored array. Any
 * other name yields nothing.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"

namespace tessaphone {

// Each array pointer is wrapped as a feature value here. The parameter order (h, c, targets,
// length) does not matter to callers of featureNames, because the names sit in a sorted set.
UnifiedDecoderFeatureProvider::UnifiedDecoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> hIn,
                                                             std::shared_ptr<platform::ml::MLMultiArray> cIn,
                                                             std::shared_ptr<platform::ml::MLMultiArray> targets,
                                                             std::shared_ptr<platform::ml::MLMultiArray> targetLength)
    : featureNames_{"targets", "target_length", "h_in", "c_in"},
      hIn_(std::move(hIn)),
      cIn_(std::move(cIn)),
      targets_(std::move(targets)),
      targetLength_(std::move(targetLength)) {}

std::optional<platform::ml::MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(
    const std::string& featureName) const {
    // Matching is exact and case-sensitive. The four names are the only ones that yield a value,
    // which agrees with featureNames_.
    if (featureName == "h_in") return hIn_;
    if (featureName == "c_in") return cIn_;
    if (featureName == "targets") return targets_;
    if (featureName == "target_length") return targetLength_;
    return std::nullopt;
}

}  // namespace tessaphone
