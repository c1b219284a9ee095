/*
 * Builds the segmentation settings, rejecting constructor arguments outside their ranges, and
 * derives the two probability thresholds from them. The negative threshold is the explicit value
 * when set, else the base less the offset; the speech threshold is the detector default unless an
 * explicit negative threshold exists, in which case it is that value plus the offset.
 */
#include "toolkit/VAD/VadSegmentationConfig.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tessaphone {

namespace {

// The message joins the type, the field and its allowed range, so the failing argument is named.
void require(bool condition, const char* field, const char* range) {
    if (!condition) throw std::invalid_argument(std::string("VadSegmentationConfig: ") + field + " must be " + range);
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit,
                                             std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    // Written so that NaN fails every check.
    require(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1, "silenceThresholdForSplit",
            "between 0 and 1");
    require(minSpeechDuration >= 0, "minSpeechDuration", "at least 0");
    require(minSilenceDuration >= 0, "minSilenceDuration", "at least 0");
    // Zero is rejected, while positive infinity passes and leaves segments unlimited.
    require(maxSpeechDuration > 0, "maxSpeechDuration", "greater than 0");
    require(speechPadding >= 0, "speechPadding", "at least 0");
    require(negativeThresholdOffset >= 0, "negativeThresholdOffset", "at least 0");
    require(minSilenceAtMaxSpeech >= 0, "minSilenceAtMaxSpeech", "at least 0");
    // An absent negative threshold is never range-checked; only a present value must lie in [0,
    // 1].
    if (negativeThreshold) {
        require(*negativeThreshold >= 0 && *negativeThreshold <= 1, "negativeThreshold", "between 0 and 1");
    }
}

float VadSegmentationConfig::effectiveNegativeThreshold(float base) const {
    if (negativeThreshold) return *negativeThreshold;
    const float difference = base - negativeThresholdOffset;
    // The floor keeps the threshold positive: base 0.1 with offset 0.15 gives -0.05, which becomes
    // 0.01.
    return difference <= 0.01f ? 0.01f : difference;
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (!negativeThreshold) return defaultThreshold;
    // With an explicit negative threshold, defaultThreshold is ignored: 0.35 with offset 0.15
    // gives 0.5, and 0.95 with 0.15 is capped at 1.
    return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

}  // namespace tessaphone
