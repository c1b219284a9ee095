#include "toolkit/Shared/FiniteAudio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "toolkit/Shared/AudioConverterError.hpp"

namespace tessaphone::FiniteAudio {

namespace {

/// Whether every sample is finite: a sample's exponent bits all set is an infinity or a NaN. The
/// test runs branch-free over blocks (so it vectorises) and stops at the first block with one.
bool allFinite(std::span<const float> samples) {
    constexpr size_t block = 1024;
    constexpr uint32_t exponent = 0x7f800000u;
    for (size_t begin = 0; begin < samples.size(); begin += block) {
        const size_t end = std::min(samples.size(), begin + block);
        uint32_t found = 0;
        for (size_t i = begin; i < end; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &samples[i], sizeof bits);
            found |= (bits & exponent) == exponent ? 1u : 0u;
        }
        if (found != 0) return false;
    }
    return true;
}

}  // namespace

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
    if (allFinite(samples)) return samples;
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
    const bool finiteChannels = std::all_of(channels, channels + count, [&](const float* samples) {
        return allFinite(std::span<const float>(samples, buffer.frameLength()));
    });
    if (finiteChannels) return nullptr;
    auto copy = platform::audio::PCMBuffer::make(buffer.format(), std::max<uint32_t>(buffer.frameLength(), 1));
    if (!copy) throw AudioConverterError::failedToCreateBuffer();
    copy->setFrameLength(buffer.frameLength());
    for (uint32_t channel = 0; channel < count; ++channel)
        std::copy_n(channels[channel], buffer.frameLength(), copy->floatChannelData()[channel]);
    zeroed += zeroNonFinite(*copy);
    return copy;
}

}  // namespace tessaphone::FiniteAudio
