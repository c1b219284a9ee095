#include "toolkit/Shared/FiniteAudio.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessaphone::FiniteAudio {

int64_t zeroNonFinite(std::span<float> samples) {
    int64_t count = 0;
    for (float& sample : samples) {
        if (!std::isfinite(sample)) {
            sample = 0.0f;
            ++count;
        }
    }
    return count;
}

void reportZeroed(int64_t count, const AppLogger& logger) {
    if (count <= 0) return;
    logger.warning("Replaced " + std::to_string(count) +
                   (count == 1 ? " non-finite audio sample" : " non-finite audio samples") + " with 0");
}

std::span<const float> finite(std::span<const float> samples, std::vector<float>& storage,
                              const AppLogger& logger) {
    const auto isFinite = [](float sample) { return std::isfinite(sample); };
    if (std::all_of(samples.begin(), samples.end(), isFinite)) return samples;
    storage.assign(samples.begin(), samples.end());
    reportZeroed(zeroNonFinite(storage), logger);
    return storage;
}

}  // namespace tessaphone::FiniteAudio
