// Conversion of a file to what the models consume: a 60 s, 48 kHz stereo WAV
// file read and converted to 16 kHz mono by AudioConverter::resampleAudioFile.
// Headline figure: convert_realtime_factor = seconds of audio per wall-clock second.

#include <benchmark/benchmark.h>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/audio/AudioFile.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

// The resample check below expects 60 s × 16000 Hz = 960000 output samples from this 48 kHz input.
constexpr double fileSeconds = 60;
constexpr double fileRate = 48000;

/// The benchmark's input file, written once into a temporary folder that is
/// removed at exit.
class InputFile {
public:
    // A random number in the folder name keeps separate runs from writing into the same folder.
    InputFile() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("tessaphone-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_);
        path_ = folder_ / "speech-like.wav";
        writeFile();
    }
    // The error_code overload of remove_all reports failure through `ignored` instead of throwing
    // out of the destructor.
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    /// Two tones with a slow tremolo plus a little noise, 16-bit, written a second at a time.
    void writeFile() {
        // Writes a 16-bit stereo WAV at 48 kHz from a float buffer of one second (48000 frames).
        // The same buffer is reused for each of the 60 seconds.
        AudioFile file = AudioFile::openForWriting(path_, AudioFile::FileType::wav,
                                                   AudioFile::SampleFormat::int16, fileRate, 2);
        const auto frames = static_cast<uint32_t>(fileRate);
        auto block = PCMBuffer::make(*AudioFormat::standard(fileRate, 2), frames);
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> hiss(-0.01f, 0.01f);
        // The frame index keeps counting across seconds, so the sines and the tremolo stay
        // continuous at block boundaries.
        int64_t frame = 0;
        for (int second = 0; second < static_cast<int>(fileSeconds); ++second) {
            for (uint32_t i = 0; i < frames; ++i, ++frame) {
                const double t = static_cast<double>(frame) / fileRate;
                // The envelope runs from 0 to 1 at 3 Hz, and the voice peaks at 0.3 + 0.1 = 0.4.
                // Samples therefore stay within about ±0.41, well inside the int16 range.
                const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
                const double voice = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                     0.1 * std::sin(2 * std::numbers::pi * 2500 * t);
                block->floatChannelData()[0][i] = static_cast<float>(envelope * voice) + hiss(generator);
                block->floatChannelData()[1][i] =
                    static_cast<float>(envelope * voice * 0.8) + hiss(generator);
            }
            // The frame length is set before each write so that all 48000 frames of the block are
            // written.
            block->setFrameLength(frames);
            file.write(*block);
        }
        file.close();
    }

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// A function-local static writes the file once, on first use, and its destructor removes the
// folder at program exit.
const InputFile& inputFile() {
    static const InputFile file;
    return file;
}

void BM_ConvertFile48kStereoTo16kMono(benchmark::State& state) {
    const auto& path = inputFile().path();
    const tessaphone::AudioConverter converter;
    size_t samples = 0;
    for (auto _ : state) {
        auto result = converter.resampleAudioFile(path);
        samples = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    // The length is checked after timing; any other output length marks the run as failed instead
    // of reporting a figure.
    if (samples != static_cast<size_t>(fileSeconds * 16000)) state.SkipWithError("unexpected output length");
    state.counters["audio_seconds"] = fileSeconds;
}
BENCHMARK(BM_ConvertFile48kStereoTo16kMono)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered = tessaphone::bench::addFigure(
    [](const tessaphone::bench::Measurements& measurements) -> std::optional<tessaphone::bench::Figure> {
        auto measurement =
            tessaphone::bench::find(measurements, "BM_ConvertFile48kStereoTo16kMono/real_time");
        // A missing run or a non-positive time gives no figure, which avoids dividing by zero.
        if (!measurement || measurement->realSecondsPerIteration <= 0) return std::nullopt;
        return tessaphone::bench::Figure{"convert_realtime_factor",
                                         fileSeconds / measurement->realSecondsPerIteration, "x"};
    });

}  // namespace
