#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tessaphone {

/// Writes the one audio file format the toolkit produces itself: a canonical
/// RIFF/WAVE file of 16-bit signed PCM, one channel, with a 44-byte header.
/// The speech-synthesis engines hand their audio to callers in this form.
namespace AudioWAV {

/// The complete file image of mono float samples at `sampleRate` (truncated
/// to whole hertz in the header). With `normalize`, the signal is first
/// divided by its peak magnitude (when above 0). Samples are clamped to
/// [-1, 1] and scaled by 32767; a sample that is not a number is written as 0.
/// Throws std::invalid_argument when the rate is outside [0, 2^31) or the
/// sample data would not fit the format's 32-bit sizes.
std::vector<std::byte> data(std::span<const float> samples, double sampleRate, bool normalize);

}  // namespace AudioWAV

}  // namespace tessaphone
