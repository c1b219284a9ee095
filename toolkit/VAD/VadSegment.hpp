#pragma once

#include <cstdint>

#include "toolkit/VAD/VadSampleArithmetic.hpp"

namespace tessaphone {

/// One stretch of speech, in seconds from the start of the audio.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    /// startTime × rate, truncated toward zero (saturated, see VadSampleArithmetic).
    int64_t startSample(double sampleRate) const { return VadSampleArithmetic::samples(startTime, sampleRate); }
    int64_t endSample(double sampleRate) const { return VadSampleArithmetic::samples(endTime, sampleRate); }
    /// endSample - startSample, each truncated on its own.
    int64_t sampleCount(double sampleRate) const {
        return VadSampleArithmetic::subtract(endSample(sampleRate), startSample(sampleRate));
    }

    friend bool operator==(const VadSegment&, const VadSegment&) = default;
};

}  // namespace tessaphone
