/*
 * Cleans float audio of non-finite samples and of samples beyond the bound. A branch-free scan
 * first decides whether anything needs replacing. Only then are samples copied or rewritten: NaNs
 * and infinities become 0, finite samples beyond the bound become ±1, and both counts are summed
 * in Replaced. The span and planar-buffer entry points share the same per-span cleaning, and
 * reportZeroed turns the counts into a single warning.
 */
#include "toolkit/Shared/FiniteAudio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "toolkit/Shared/AudioConverterError.hpp"

namespace tessaphone::FiniteAudio {

namespace {

/// Whether every sample is finite and within the bound: with the sign bit cleared, a float's bits
/// order as its magnitude, and infinities and NaNs lie above every finite value. The test runs
/// branch-free over blocks (so it vectorises) and stops at the first block with one outside.
bool allInRange(std::span<const float> samples) {
    // Each block ORs its comparisons into one flag, so the inner loop has no early exit; an empty
    // span returns true.
    constexpr size_t block = 1024;
    constexpr uint32_t magnitude = 0x7fffffffu;
    constexpr uint32_t bound = std::bit_cast<uint32_t>(outOfRangeBound);
    for (size_t begin = 0; begin < samples.size(); begin += block) {
        const size_t end = std::min(samples.size(), begin + block);
        uint32_t found = 0;
        for (size_t i = begin; i < end; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &samples[i], sizeof bits);
            // Example: -1e30 loses its sign bit, and its bits then compare above the bound's;
            // exactly ±32768 compares equal and passes, matching the strict test in zeroNonFinite.
            found |= (bits & magnitude) > bound ? 1u : 0u;
        }
        if (found != 0) return false;
    }
    return true;
}

std::string samplesText(int64_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? " sample" : " samples");
}

}  // namespace

Replaced zeroNonFinite(std::span<float> samples) {
    Replaced replaced;
    for (float& sample : samples) {
        // The finiteness test comes first, so a NaN or infinity is counted as non-finite and never
        // as out of range.
        if (!std::isfinite(sample)) {
            sample = 0.0f;
            ++replaced.nonFinite;
        } else if (std::fabs(sample) > outOfRangeBound) {
            sample = std::copysign(1.0f, sample);
            ++replaced.outOfRange;
        }
    }
    return replaced;
}

void reportZeroed(const Replaced& replaced, const AppLogger& logger) {
    if (replaced.total() <= 0) return;
    std::string message;
    if (replaced.nonFinite > 0) message = "Replaced " + samplesText(replaced.nonFinite, "non-finite audio") + " with 0";
    if (replaced.outOfRange > 0) {
        // With both counts, the parts join as "Replaced 1 non-finite audio sample with 0; clipped
        // 400 audio samples beyond ±32768 to full scale".
        message += message.empty() ? "Clipped " : "; clipped ";
        message += samplesText(replaced.outOfRange, "audio") + " beyond \u00B1" + std::to_string(static_cast<int64_t>(outOfRangeBound)) +
                   " to full scale";
    }
    logger.warning(message);
}

std::span<const float> finite(std::span<const float> samples, std::vector<float>& storage,
                              const AppLogger& logger) {
    if (allInRange(samples)) return samples;
    // The returned span points into storage, so the caller must keep storage alive and unchanged
    // while using it.
    storage.assign(samples.begin(), samples.end());
    reportZeroed(zeroNonFinite(storage), logger);
    return storage;
}

Replaced zeroNonFinite(platform::audio::PCMBuffer& buffer) {
    float* const* channels = buffer.floatChannelData();
    // A buffer without float channel data is not touched and reports zero replacements.
    if (channels == nullptr) return {};
    Replaced replaced;
    for (uint32_t channel = 0; channel < buffer.format().channelCount(); ++channel)
        replaced += zeroNonFinite(std::span<float>(channels[channel], buffer.frameLength()));
    return replaced;
}

std::shared_ptr<platform::audio::PCMBuffer> finiteCopy(const platform::audio::PCMBuffer& buffer,
                                                       Replaced& zeroed) {
    const float* const* channels = buffer.floatChannelData();
    if (channels == nullptr) return nullptr;
    const uint32_t count = buffer.format().channelCount();
    const bool finiteChannels = std::all_of(channels, channels + count, [&](const float* samples) {
        return allInRange(std::span<const float>(samples, buffer.frameLength()));
    });
    if (finiteChannels) return nullptr;
    auto copy = platform::audio::PCMBuffer::make(buffer.format(), std::max<uint32_t>(buffer.frameLength(), 1));
    if (!copy) throw AudioConverterError::failedToCreateBuffer();
    copy->setFrameLength(buffer.frameLength());
    for (uint32_t channel = 0; channel < count; ++channel)
        std::copy_n(channels[channel], buffer.frameLength(), copy->floatChannelData()[channel]);
    // No warning is logged here; the caller reports the accumulated counts.
    zeroed += zeroNonFinite(*copy);
    return copy;
}

}  // namespace tessaphone::FiniteAudio
