/*
 * Packages the encoder's "mel" and "mel_length" arrays, plus "prompt_id" when a prompt array is
 * given, for the model runtime. The constructor decides the name set, and featureValue answers
 * from the stored values, so the two always agree.
 */
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"

namespace tessaphone {

UnifiedEncoderFeatureProvider::UnifiedEncoderFeatureProvider(std::shared_ptr<platform::ml::MLMultiArray> mel,
                                                             std::shared_ptr<platform::ml::MLMultiArray> melLength,
                                                             std::shared_ptr<platform::ml::MLMultiArray> promptId)
    : featureNames_{"mel", "mel_length"}, mel_(std::move(mel)), melLength_(std::move(melLength)) {
    // A null prompt pointer leaves "prompt_id" out of the names and leaves promptId_ empty.
    if (promptId) {
        featureNames_.insert("prompt_id");
        promptId_ = platform::ml::MLFeatureValue(std::move(promptId));
    }
}

std::optional<platform::ml::MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(
    const std::string& featureName) const {
    if (featureName == "mel") return mel_;
    if (featureName == "mel_length") return melLength_;
    // When no prompt array was given, promptId_ is empty, so "prompt_id" yields nothing, just like
    // an unknown name.
    if (featureName == "prompt_id") return promptId_;
    return std::nullopt;
}

}  // namespace tessaphone
