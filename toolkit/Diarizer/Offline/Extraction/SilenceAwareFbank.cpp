#include "toolkit/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessaphone::SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount) {
    if (frameCount <= 0) return {};
    const auto n = static_cast<int64_t>(audio.size());
    std::vector<bool> silent(static_cast<size_t>(frameCount));
    for (int64_t i = 0; i < frameCount; ++i) {
        // i * 160 cannot overflow for any frame count an array can hold; clamp before adding.
        const int64_t start = i > n / frameHop ? n : std::min(n, frameHop * i);
        const int64_t end = std::min(n, start + frameLength);
        // The frame's bits but the signs ORed together (zero only for zeros of either sign; a NaN
        // is signal), four samples at a time.
        typedef uint32_t Lanes __attribute__((vector_size(16)));
        Lanes lanes = {};
        int64_t k = start;
        for (; k + 4 <= end; k += 4) {
            Lanes four;
            std::memcpy(&four, &audio[static_cast<size_t>(k)], sizeof four);
            lanes |= four;
        }
        uint32_t bits = lanes[0] | lanes[1] | lanes[2] | lanes[3];
        for (; k < end; ++k) {
            uint32_t sample;
            std::memcpy(&sample, &audio[static_cast<size_t>(k)], sizeof sample);
            bits |= sample;
        }
        silent[static_cast<size_t>(i)] = (bits & 0x7fffffffu) == 0;
    }
    return silent;
}

}  // namespace tessaphone::SilenceAwareFbank
