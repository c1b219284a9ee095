/*
 * Picks the encoder's input length: the smallest fixed bucket that holds the given frames.
 */
#include "toolkit/ASR/SenseVoice/SenseVoiceConfig.hpp"

namespace tessaphone {

const std::vector<int64_t>& SenseVoiceConfig::buckets() {
    static const std::vector<int64_t> lengths{128, 256, 512, 1024, 1800};
    return lengths;
}

int64_t SenseVoiceConfig::pickBucket(int64_t frames) {
    for (const auto bucket : buckets()) {
        if (bucket >= frames) return bucket;
    }
    // For example, 300 frames give 512, and 2000 give 1800 because no bucket fits.
    return maxFrames;
}

}  // namespace tessaphone
