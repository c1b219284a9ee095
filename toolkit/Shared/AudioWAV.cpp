/*
 * Builds a complete 16-bit mono PCM WAV image in memory. It checks the rate and length, finds the
 * peak for optional normalisation, writes the fixed 44-byte RIFF header in little-endian order,
 * then appends each sample after converting it with pcm16.
 */
#include "toolkit/Shared/AudioWAV.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/text/SwiftNumberText.hpp"

namespace tessaphone::AudioWAV {

namespace {

// Only the four tag characters are written; the literal's terminating null is left out.
void appendTag(std::vector<std::byte>& bytes, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::byte>(tag[i]));
}

void appendLittleEndian(std::vector<std::byte>& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

// Clamps to [-1, 1] and truncates toward zero. For example, 0.5 × 32767 = 16383.5 becomes 16383,
// and -1 or anything lower becomes -32767, so -32768 is never produced.
int16_t pcm16(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 1.0f) return 32767;
    return static_cast<int16_t>(std::max(value, -1.0f) * 32767.0f);
}

}  // namespace

std::vector<std::byte> data(std::span<const float> samples, double sampleRate, bool normalize) {
    // Keeps 36 + dataSize inside the 32-bit RIFF size field: 2147483629 samples make 4294967258
    // data bytes and a RIFF size of 4294967294.
    constexpr uint64_t maximumSamples = (uint64_t{UINT32_MAX} - 36) / 2;
    // The test is negated so that a NaN rate also fails. Below 2^31, the byte rate (twice the
    // sample rate) still fits in 32 bits.
    if (!(sampleRate >= 0 && sampleRate < 2147483648.0)) {
        throw std::invalid_argument("WAV sample rate out of range: " +
                                    platform::text::swiftDescription(sampleRate));
    }
    if (samples.size() > maximumSamples) {
        throw std::invalid_argument("Too many samples for a WAV file: " + std::to_string(samples.size()));
    }

    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    // Requiring peak > 0 keeps an all-zero signal from being divided by zero. NaN samples never
    // raise the peak, because std::max keeps its first argument when the comparison is false.
    const bool divide = normalize && peak > 0;

    const auto dataSize = static_cast<uint32_t>(samples.size() * 2);
    std::vector<std::byte> bytes;
    bytes.reserve(44 + dataSize);
    appendTag(bytes, "RIFF");
    appendLittleEndian(bytes, 36 + dataSize, 4);
    appendTag(bytes, "WAVE");
    appendTag(bytes, "fmt ");
    appendLittleEndian(bytes, 16, 4);
    appendLittleEndian(bytes, 1, 2);  // integer PCM
    appendLittleEndian(bytes, 1, 2);  // one channel
    appendLittleEndian(bytes, static_cast<uint32_t>(sampleRate), 4);
    appendLittleEndian(bytes, static_cast<uint32_t>(sampleRate * 2), 4);  // byte rate
    appendLittleEndian(bytes, 2, 2);                                      // block align
    appendLittleEndian(bytes, 16, 2);                                     // bits per sample
    appendTag(bytes, "data");
    appendLittleEndian(bytes, dataSize, 4);
    for (float sample : samples) {
        const int16_t value = pcm16(divide ? sample / peak : sample);
        appendLittleEndian(bytes, static_cast<uint16_t>(value), 2);
    }
    return bytes;
}

}  // namespace tessaphone::AudioWAV
