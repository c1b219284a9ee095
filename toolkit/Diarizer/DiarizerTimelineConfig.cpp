/*
 * Builds the timeline configuration in one of two forms: frame counts given directly, or durations
 * in seconds converted through the shared frame-math rounding. The seconds factory first
 * constructs with zero pads and minimums so that the frame duration is resolved, defaulting to
 * 0.08, before each setter divides by it. The getters multiply back, so a seconds value
 * round-trips as the nearest whole-frame multiple rather than as the exact input. The slot count
 * is checked only at construction; the public fields can be changed afterwards without any check.
 */
#include "toolkit/Diarizer/DiarizerTimelineConfig.hpp"

#include <stdexcept>
#include <string>

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"

namespace tessaphone {

namespace {

// Resolves an absent slot count to 1 and rejects anything below it: nullopt gives 1, 0 or a
// negative count throws `std::invalid_argument`.
int64_t checkedSlotCount(std::optional<int64_t> numSpeakers) {
    const int64_t count = numSpeakers.value_or(1);
    if (count < 1) {
        throw std::invalid_argument("A diarizer timeline needs at least 1 speaker slot, got " +
                                    std::to_string(count));
    }
    return count;
}

}  // namespace

DiarizerTimelineConfig::DiarizerTimelineConfig(std::optional<int64_t> numSpeakers,
                                               std::optional<float> frameDurationSeconds, float onsetThreshold,
                                               float offsetThreshold, int64_t onsetPadFrames,
                                               int64_t offsetPadFrames, int64_t minFramesOn, int64_t minFramesOff,
                                               DiarizerActivityType activityType,
                                               std::optional<int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers(checkedSlotCount(numSpeakers)),
      frameDurationSeconds(frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(onsetThreshold),
      offsetThreshold(offsetThreshold),
      onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames),
      minFramesOn(minFramesOn),
      minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames),
      activityType(activityType),
      storeSegments(storeSegments) {}

DiarizerTimelineConfig DiarizerTimelineConfig::seconds(std::optional<int64_t> numSpeakers,
                                                       std::optional<float> frameDurationSeconds,
                                                       float onsetThreshold, float offsetThreshold,
                                                       float onsetPadSeconds, float offsetPadSeconds,
                                                       float minDurationOn, float minDurationOff,
                                                       DiarizerActivityType activityType,
                                                       std::optional<int64_t> maxStoredFrames, bool storeSegments) {
    // Pads and minimums start at zero and are set by the setters below, which need the frame
    // duration that this constructor resolves from the optional.
    DiarizerTimelineConfig config(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0, 0, 0,
                                  activityType, maxStoredFrames, storeSegments);
    // Each setter converts against the resolved frame duration. For example, 0.3 s with 0.08 s
    // frames is 3.75, which is stored as 4 frames; `onsetPadSeconds()` then reports 0.32.
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::optional<int64_t> numSpeakers,
                                                             std::optional<float> frameDurationSeconds) {
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds);
}

const DiarizerTimelineConfig& DiarizerTimelineConfig::sortformerDefault() {
    // A function-local static is built once, on the first call, with thread-safe initialization.
    // Every caller gets a reference to that same instance.
    static const DiarizerTimelineConfig config = defaultConfig(4, 0.08f);
    return config;
}

float DiarizerTimelineConfig::onsetPadSeconds() const {
    // This is the inverse of the setter, up to rounding: 4 frames × 0.08 gives 0.32 s.
    return static_cast<float>(onsetPadFrames) * frameDurationSeconds;
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    // The label names the offending argument in the exception thrown for a non-finite or
    // overflowing value.
    onsetPadFrames = diarizer_frames::roundedFrameCount(seconds, frameDurationSeconds, "onsetPadSeconds");
}

float DiarizerTimelineConfig::offsetPadSeconds() const {
    return static_cast<float>(offsetPadFrames) * frameDurationSeconds;
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames = diarizer_frames::roundedFrameCount(seconds, frameDurationSeconds, "offsetPadSeconds");
}

float DiarizerTimelineConfig::minDurationOn() const {
    return static_cast<float>(minFramesOn) * frameDurationSeconds;
}

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn = diarizer_frames::roundedFrameCount(seconds, frameDurationSeconds, "minDurationOn");
}

float DiarizerTimelineConfig::minDurationOff() const {
    return static_cast<float>(minFramesOff) * frameDurationSeconds;
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff = diarizer_frames::roundedFrameCount(seconds, frameDurationSeconds, "minDurationOff");
}

}  // namespace tessaphone
