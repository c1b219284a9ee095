#pragma once

#include <optional>

namespace tessaphone {

/// The settings of speech segmentation and streaming events. Durations are in seconds.
///
/// The full constructor checks its arguments and throws std::invalid_argument for a value outside
/// its range (NaN included), naming the field; fields assigned afterwards are not checked, and every
/// conversion of them to sample counts saturates (VadSampleArithmetic).
struct VadSegmentationConfig {
    /// Shortest speech stretch that becomes a segment.
    double minSpeechDuration = 0.15;
    /// Silence that must last this long before speech ends.
    double minSilenceDuration = 0.75;
    /// Longest segment before it is split; infinity means no limit.
    double maxSpeechDuration = 14.0;
    /// Margin added before each segment start and after each segment end.
    double speechPadding = 0.1;
    /// A silence may serve as a preferred split point only if its lowest probability is at or below it.
    float silenceThresholdForSplit = 0.3f;
    /// Explicit probability below which a chunk counts as silence.
    std::optional<float> negativeThreshold;
    /// Distance between the speech threshold and the negative threshold.
    float negativeThresholdOffset = 0.15f;
    /// A silence must be longer than this to be remembered as a split point.
    double minSilenceAtMaxSpeech = 0.098;
    /// With no quiet remembered silence, split at the longest one (true) or the latest one (false).
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    /// The defaults above.
    VadSegmentationConfig() = default;
    /// Every field, checked in order (negativeThreshold last): silenceThresholdForSplit in [0, 1];
    /// minSpeechDuration, minSilenceDuration, speechPadding, negativeThresholdOffset and
    /// minSilenceAtMaxSpeech at least 0; maxSpeechDuration above 0; negativeThreshold, when given, in
    /// [0, 1]. Throws std::invalid_argument otherwise.
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit,
                          std::optional<float> negativeThreshold, float negativeThresholdOffset,
                          double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);

    /// `VadSegmentationConfig.default`.
    static VadSegmentationConfig defaultConfig() { return {}; }

    /// `negativeThreshold` when set; otherwise base - negativeThresholdOffset, but 0.01 whenever that
    /// is 0.01 or less.
    float effectiveNegativeThreshold(float base) const;
    /// The speech threshold for a detector threshold: `defaultThreshold` without a negative
    /// threshold, else negativeThreshold + negativeThresholdOffset capped at 1.
    float speechThreshold(float defaultThreshold) const;

    friend bool operator==(const VadSegmentationConfig&, const VadSegmentationConfig&) = default;
};

}  // namespace tessaphone
