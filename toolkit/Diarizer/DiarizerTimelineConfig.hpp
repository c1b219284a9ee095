#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/Diarizer/DiarizerActivityType.hpp"

namespace tessaphone {

/// How a `DiarizerTimeline` turns per-frame speaker activity into segments: the slot count and
/// frame duration, the hysteresis thresholds, pads and minimum durations in frames, how much
/// raw history to keep and whether speakers store their segments.
///
/// The constructors refuse a slot count below 1, and the seconds forms (constructor and setters)
/// a value that is not finite or whose frame count does not fit 64 bits, with
/// `std::invalid_argument`. The fields themselves are plain; the timeline checks the slot count
/// again when it is built.
struct DiarizerTimelineConfig {
    /// Number of speaker slots: the columns of every prediction row.
    int64_t numSpeakers = 1;
    /// Seconds per model frame.
    float frameDurationSeconds = 0.08f;
    /// A silent slot starts speaking on a value strictly above this.
    float onsetThreshold = 0.5f;
    /// A speaking slot stops on a value strictly below this.
    float offsetThreshold = 0.5f;
    /// Frames added before each onset.
    int64_t onsetPadFrames = 0;
    /// Frames added after each offset.
    int64_t offsetPadFrames = 0;
    /// Minimum frames from a run's onset frame to the frame that ends it.
    int64_t minFramesOn = 0;
    /// Gaps of at most this many frames between a segment's padded end and the next run's padded
    /// start are bridged.
    int64_t minFramesOff = 0;
    /// How many finalized frames of raw values are kept; absent keeps all.
    std::optional<int64_t> maxStoredFrames;
    /// How a value enters a segment's mean activity.
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    /// Whether segments are also stored in the speakers.
    bool storeSegments = true;

    /// One slot of 0.08 s frames, thresholds 0.5, no pads or minimums.
    DiarizerTimelineConfig() = default;

    /// The frame form: absent `numSpeakers` means 1, absent `frameDurationSeconds` 0.08.
    DiarizerTimelineConfig(std::optional<int64_t> numSpeakers, std::optional<float> frameDurationSeconds,
                           float onsetThreshold = 0.5f, float offsetThreshold = 0.5f, int64_t onsetPadFrames = 0,
                           int64_t offsetPadFrames = 0, int64_t minFramesOn = 0, int64_t minFramesOff = 0,
                           DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                           std::optional<int64_t> maxStoredFrames = std::nullopt, bool storeSegments = true);

    /// The seconds form: the four durations are converted to frames against the resolved frame
    /// duration, as the setters convert them.
    static DiarizerTimelineConfig seconds(std::optional<int64_t> numSpeakers,
                                          std::optional<float> frameDurationSeconds, float onsetThreshold = 0.5f,
                                          float offsetThreshold = 0.5f, float onsetPadSeconds = 0,
                                          float offsetPadSeconds = 0, float minDurationOn = 0,
                                          float minDurationOff = 0,
                                          DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                          std::optional<int64_t> maxStoredFrames = std::nullopt,
                                          bool storeSegments = true);

    /// Thresholds 0.5, no pads or minimums, all history kept, sigmoids, segments stored.
    static DiarizerTimelineConfig defaultConfig(std::optional<int64_t> numSpeakers = std::nullopt,
                                                std::optional<float> frameDurationSeconds = std::nullopt);
    /// `defaultConfig` with 4 slots of 0.08 s.
    static const DiarizerTimelineConfig& sortformerDefault();

    /// The frame counts in seconds (count × frame duration); the setters store seconds ÷ frame
    /// duration rounded to the nearest frame, halves away from zero.
    float onsetPadSeconds() const;
    void setOnsetPadSeconds(float seconds);
    float offsetPadSeconds() const;
    void setOffsetPadSeconds(float seconds);
    float minDurationOn() const;
    void setMinDurationOn(float seconds);
    float minDurationOff() const;
    void setMinDurationOff(float seconds);
};

}  // namespace tessaphone
