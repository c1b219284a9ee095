#include "toolkit/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"

#include <algorithm>

namespace tessaphone::SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount) {
    if (frameCount <= 0) return {};
    const auto n = static_cast<int64_t>(audio.size());
    // Running count of non-zero samples: nonZero[k] counts samples [0, k).
    std::vector<int64_t> nonZero(audio.size() + 1, 0);
    for (size_t k = 0; k < audio.size(); ++k)
        nonZero[k + 1] = nonZero[k] + (audio[k] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<size_t>(frameCount));
    for (int64_t i = 0; i < frameCount; ++i) {
        // i * 160 cannot overflow for any frame count an array can hold; clamp before adding.
        const int64_t start = i > n / frameHop ? n : std::min(n, frameHop * i);
        const int64_t end = std::min(n, start + frameLength);
        silent[static_cast<size_t>(i)] =
            nonZero[static_cast<size_t>(end)] == nonZero[static_cast<size_t>(start)];
    }
    return silent;
}

}  // namespace tessaphone::SilenceAwareFbank
