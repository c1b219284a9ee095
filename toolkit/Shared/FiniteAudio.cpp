#include "toolkit/Shared/FiniteAudio.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "toolkit/Shared/AudioConverterError.hpp"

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

int64_t zeroNonFinite(platform::audio::PCMBuffer& buffer) {
    float* const* channels = buffer.floatChannelData();
    if (channels == nullptr) return 0;
    int64_t count = 0;
    for (uint32_t channel = 0; channel < buffer.format().channelCount(); ++channel)
        count += zeroNonFinite(std::span<float>(channels[channel], buffer.frameLength()));
    return count;
}

std::shared_ptr<platform::audio::PCMBuffer> finiteCopy(const platform::audio::PCMBuffer& buffer,
                                                       int64_t& zeroed) {
    const float* const* channels = buffer.floatChannelData();
    if (channels == nullptr) return nullptr;
    const uint32_t count = buffer.format().channelCount();
    const bool allFinite = std::all_of(channels, channels + count, [&](const float* samples) {
        return std::all_of(samples, samples + buffer.frameLength(), [](float x) { return std::isfinite(x); });
    });
    if (allFinite) return nullptr;
    auto copy = platform::audio::PCMBuffer::make(buffer.format(), std::max<uint32_t>(buffer.frameLength(), 1));
    if (!copy) throw AudioConverterError::failedToCreateBuffer();
    copy->setFrameLength(buffer.frameLength());
    for (uint32_t channel = 0; channel < count; ++channel)
        std::copy_n(channels[channel], buffer.frameLength(), copy->floatChannelData()[channel]);
    zeroed += zeroNonFinite(*copy);
    return copy;
}

}  // namespace tessaphone::FiniteAudio
