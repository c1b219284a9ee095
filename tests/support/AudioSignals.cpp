/*
 * Test helpers that generate signals, measure them, and move channel data in and out of PCM
 * buffers, audio files and raw bytes. Sine and seeded noise feed the code under test, and rms,
 * strongestBins, toneAmplitude and zeroCrossingFrequency judge what comes back. Writing a file
 * goes through makeFloatBuffer, which turns per-channel vectors into one buffer. Reading a file
 * fills a block buffer repeatedly until a read yields no frames.
 */
#include "tests/support/AudioSignals.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

#include "platform/dsp/RealFFT.hpp"

namespace tessaphone::testing {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

std::vector<float> sine(double frequency, double sampleRate, size_t count, float amplitude, double phase) {
    std::vector<float> samples(count);
    // The phase is computed from the index for each sample rather than accumulated, so rounding
    // does not drift. For 440 Hz at 48000 Hz, the step is about 0.0576 rad.
    const double step = 2 * std::numbers::pi * frequency / sampleRate;
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(step * static_cast<double>(i) + phase));
    }
    return samples;
}

std::vector<float> noise(size_t count, uint32_t seed, float amplitude) {
    // A fixed seed gives the same Mersenne Twister sequence, so tests can regenerate the same
    // noise.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (float& sample : samples)
        sample = distribution(generator);
    return samples;
}

double rms(std::span<const float> samples) {
    // An empty span returns 0 rather than dividing by zero. Squares are summed in double; a sine
    // of amplitude A gives about A / √2.
    if (samples.empty()) return 0;
    double sum = 0;
    for (float sample : samples)
        sum += double{sample} * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<int64_t> strongestBins(std::span<const float> samples, size_t frameSize, int64_t firstBin,
                                   int64_t silent) {
    // bins holds frameSize / 2 + 1 values. The search stops before index frameSize / 2, so the top
    // bin is never chosen; frameSize 1024 searches firstBin up to 511.
    auto fft = platform::dsp::RealFFT::create(frameSize);
    std::vector<std::complex<float>> bins(frameSize / 2 + 1);
    const auto last = static_cast<int64_t>(frameSize / 2);
    std::vector<int64_t> peaks;
    // Frames do not overlap, and a trailing partial frame is dropped.
    for (size_t start = 0; start + frameSize <= samples.size(); start += frameSize) {
        fft->forward(samples.subspan(start, frameSize), bins);
        int64_t best = firstBin;
        for (int64_t k = firstBin + 1; k < last; ++k) {
            // A strict > keeps the first of equal bins.
            if (std::abs(bins[static_cast<size_t>(k)]) > std::abs(bins[static_cast<size_t>(best)])) best = k;
        }
        // The threshold of 1 applies to the unnormalised magnitude, so it depends on frameSize and
        // signal level.
        peaks.push_back(std::abs(bins[static_cast<size_t>(best)]) > 1.0f ? best : silent);
    }
    return peaks;
}

double toneAmplitude(std::span<const float> samples, double frequency, double sampleRate) {
    const size_t n = samples.size();
    // With fewer than two samples, the Hann window's n - 1 divisor would be zero or meaningless,
    // so 0 is returned.
    if (n < 2) return 0;
    std::complex<double> sum = 0;
    double windowSum = 0;
    const double step = 2 * std::numbers::pi * frequency / sampleRate;
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (n - 1));
        windowSum += window;
        // The windowed samples are correlated with a complex exponential at exactly `frequency`,
        // which need not fall on an FFT bin.
        sum += window * samples[i] * std::polar(1.0, -step * static_cast<double>(i));
    }
    // A × sin gives a correlation magnitude of about A / 2 × windowSum. Doubling and dividing by
    // windowSum gives back A.
    return 2 * std::abs(sum) / windowSum;
}

double zeroCrossingFrequency(std::span<const float> samples, double sampleRate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            // Linear interpolation of the crossing point.
            const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // crossings - 1 whole periods span last - first samples. For example, 5 crossings 400 samples
    // apart at 48000 Hz give 4 × 48000 / 400 = 480 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

std::shared_ptr<PCMBuffer> makeFloatBuffer(const std::vector<std::vector<float>>& channels,
                                           double sampleRate) {
    const auto format = AudioFormat::standard(sampleRate, static_cast<uint32_t>(channels.size()));
    if (!format) throw std::invalid_argument("makeFloatBuffer: invalid format");
    // The frame count comes from the first channel; each channel is checked against it before its
    // samples are copied.
    const auto frames = static_cast<uint32_t>(channels.at(0).size());
    auto buffer = PCMBuffer::make(*format, frames);
    if (!buffer) throw std::invalid_argument("makeFloatBuffer: no buffer");
    for (size_t channel = 0; channel < channels.size(); ++channel) {
        if (channels[channel].size() != frames)
            throw std::invalid_argument("makeFloatBuffer: unequal channels");
        std::copy(channels[channel].begin(), channels[channel].end(), buffer->floatChannelData()[channel]);
    }
    // The frame length is set only after copying, so the buffer reports exactly the frames filled.
    buffer->setFrameLength(frames);
    return buffer;
}

void writeAudioFile(const std::filesystem::path& path, AudioFile::FileType fileType,
                    AudioFile::SampleFormat sampleFormat, double sampleRate,
                    const std::vector<std::vector<float>>& channels) {
    AudioFile file = AudioFile::openForWriting(path, fileType, sampleFormat, sampleRate,
                                               static_cast<uint32_t>(channels.size()));
    file.write(*makeFloatBuffer(channels, sampleRate));
    // The file is closed explicitly once the single buffer is written.
    file.close();
}

std::vector<std::vector<float>> readAudioFile(const std::filesystem::path& path, uint32_t blockFrames) {
    AudioFile file = AudioFile::openForReading(path);
    const uint32_t channelCount = file.processingFormat().channelCount();
    std::vector<std::vector<float>> channels(channelCount);
    auto block = PCMBuffer::make(file.processingFormat(), blockFrames);
    for (;;) {
        file.read(*block);
        // A read that yields zero frames marks the end of the file. Each block appends frameLength
        // samples to every channel.
        if (block->frameLength() == 0) break;
        for (uint32_t channel = 0; channel < channelCount; ++channel) {
            const float* samples = block->floatChannelData()[channel];
            channels[channel].insert(channels[channel].end(), samples, samples + block->frameLength());
        }
    }
    return channels;
}

void writeBytes(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so an open or write failure both throw.
    if (!out) throw std::runtime_error("writeBytes failed: " + path.string());
}

std::vector<std::byte> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("readBytes failed: " + path.string());
    // The whole file is read through stream iterators, then copied byte for byte into std::byte
    // storage.
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

}  // namespace tessaphone::testing
