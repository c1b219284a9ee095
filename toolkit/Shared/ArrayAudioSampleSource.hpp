/*
 * Declares a final sample source that owns its samples in a vector and reports their count from
 * the vector's size.
 */
#pragma once

#include <vector>

#include "toolkit/Shared/AudioSampleSource.hpp"

namespace tessaphone {

/// A sample source over an in-memory array.
struct ArrayAudioSampleSource final : AudioSampleSource {
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}

    // Converts the unsigned size to the signed count that the interface uses.
    int64_t sampleCount() const override { return static_cast<int64_t>(samples.size()); }
    void copySamples(std::span<float> destination, int64_t offset, int64_t count) const override;

    std::vector<float> samples;
};

}  // namespace tessaphone
