#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// What a whole-text synthesis returns: mono float samples and their rate (24 kHz unless the engine
/// says otherwise).
struct SynthesizedAudio {
    std::vector<float> samples;
    int64_t sampleRate = 24000;
};

}  // namespace tessaphone
