#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"

/// Generated audio for tests: signals, buffers and files made in code, and the
/// measurements tests make on what comes back.
namespace tessaphone::testing {

/// amplitude × sin(2π × frequency × i / sampleRate + phase), i = 0 ..< count.
std::vector<float> sine(double frequency, double sampleRate, size_t count, float amplitude = 0.5f,
                        double phase = 0);

/// Uniform white noise in [-amplitude, amplitude), the same for the same seed.
std::vector<float> noise(size_t count, uint32_t seed, float amplitude = 0.5f);

/// Root mean square of the samples.
double rms(std::span<const float> samples);

/// Amplitude of the component at `frequency` (Hann-windowed DFT of the whole
/// span, corrected for the window's gain): about A for A × sin(...) at that
/// frequency when the span holds many periods.
double toneAmplitude(std::span<const float> samples, double frequency, double sampleRate);

/// The strongest FFT bin, from `firstBin` up to frameSize / 2 - 1 (the first of equals), of every
/// whole `frameSize`-sample frame; `silent` for a frame whose strongest magnitude is at most 1.
std::vector<int64_t> strongestBins(std::span<const float> samples, size_t frameSize, int64_t firstBin,
                                   int64_t silent);

/// Frequency estimated from the rising zero crossings between the first and the last one.
double zeroCrossingFrequency(std::span<const float> samples, double sampleRate);

/// A 32-bit float, non-interleaved buffer holding the given channels (all of one length).
std::shared_ptr<platform::audio::PCMBuffer> makeFloatBuffer(const std::vector<std::vector<float>>& channels,
                                                            double sampleRate);

/// Writes the channels (all of one length) to a new file through `AudioFile`.
void writeAudioFile(const std::filesystem::path& path, platform::audio::AudioFile::FileType fileType,
                    platform::audio::AudioFile::SampleFormat sampleFormat, double sampleRate,
                    const std::vector<std::vector<float>>& channels);

/// Every channel of a file, read through `AudioFile` in blocks of `blockFrames`.
std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path, uint32_t blockFrames = 4096);

/// Writes `bytes` to a new file.
void writeBytes(const std::filesystem::path& path, std::span<const std::byte> bytes);
/// The bytes of a file.
std::vector<std::byte> readBytes(const std::filesystem::path& path);

}  // namespace tessaphone::testing
