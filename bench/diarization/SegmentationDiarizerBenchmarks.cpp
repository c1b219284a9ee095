// The segmentation diarizer on ten minutes of audio with stand-in models of realistic size and
// random weights (a segmentation network of about 1.5 M parameters; an embedding network of about
// 6.6 M parameters, 2-D convolutions over 80-band features, three rows per call), and one speaker
// assignment against a database of 1,000 speakers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Diarizer/Core/DiarizerManager.hpp"
#include "toolkit/Diarizer/Core/DiarizerModels.hpp"
#include "toolkit/Speaker/SpeakerManager.hpp"

namespace {

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using tessaphone::testing::MlBundleWriter;
namespace fs = std::filesystem;

std::string shape(const std::vector<int64_t>& dimensions) {
    std::string text = "[";
    for (size_t i = 0; i < dimensions.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(dimensions[i]);
    return text + "]";
}

std::string fp32(const std::vector<int64_t>& dimensions) {
    return "tensor<fp32, " + shape(dimensions) + ">";
}

/// Writes MIL statements into one function body, with random weights in the bundle.
class ProgramBuilder {
public:
    explicit ProgramBuilder(const fs::path& bundle) : writer_(bundle), random_(7) {}

    /// A weight tensor of random values, scaled for a ReLU network.
    std::string weight(const std::vector<int64_t>& dimensions, int64_t fanIn) {
        int64_t count = 1;
        for (const auto size : dimensions)
            count *= size;
        parameters_ += count;
        std::uniform_real_distribution<float> uniform(-1, 1);
        const float scale = std::sqrt(6.0f / static_cast<float>(fanIn));
        std::vector<float> values(static_cast<size_t>(count));
        for (auto& value : values)
            value = uniform(random_) * scale;
        const std::string name = "w" + std::to_string(next_++);
        const std::string type = fp32(dimensions);
        body_ += "        " + type + " " + name + " = const()[name = string(\"" + name +
                 "\"), val = " + MlBundleWriter::blobValue(type, writer_.addFloat32(values)) + "];\n";
        return name;
    }

    /// [1, 589, 7]: +1000 on one class per stretch of 40 frames, cycling through the seven classes.
    std::string schedule() {
        std::vector<float> values(589 * 7, 0.0f);
        const int order[7] = {1, 4, 2, 5, 3, 6, 0};
        for (size_t f = 0; f < 589; ++f)
            values[f * 7 + static_cast<size_t>(order[(f / 40) % 7])] = 1000;
        const std::string type = fp32({1, 589, 7});
        body_ += "        " + type + " turns = const()[name = string(\"turns\"), val = " +
                 MlBundleWriter::blobValue(type, writer_.addFloat32(values)) + "];\n";
        return "turns";
    }

    std::string op(const std::vector<int64_t>& dimensions, const std::string& call, std::string name = {}) {
        if (name.empty()) name = "v" + std::to_string(next_++);
        body_ += "        " + fp32(dimensions) + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
        return name;
    }

    /// A convolution (1-D or 2-D by the rank of `kernel`) followed by a ReLU.
    std::string conv(const std::string& x, int64_t in, int64_t out, const std::vector<int64_t>& kernel,
                     const std::vector<int64_t>& strides, const std::vector<int64_t>& pad,
                     const std::vector<int64_t>& outputShape, bool relu = true) {
        std::vector<int64_t> weightShape = {out, in};
        int64_t fanIn = in;
        for (const auto k : kernel) {
            weightShape.push_back(k);
            fanIn *= k;
        }
        const auto w = weight(weightShape, fanIn);
        const auto rank = std::to_string(kernel.size());
        std::vector<int64_t> ones(kernel.size(), 1);
        const auto y = op(outputShape, "conv(dilations = tensor<int32, [" + rank + "]>(" + shape(ones) +
                                           "), groups = int32(1), pad = tensor<int32, [" +
                                           std::to_string(pad.size()) + "]>(" + shape(pad) +
                                           "), pad_type = string(\"custom\"), strides = tensor<int32, [" + rank +
                                           "]>(" + shape(strides) + "), weight = " + w + ", x = " + x + ")");
        return relu ? op(outputShape, "relu(x = " + y + ")") : y;
    }

    void write(const std::string& parameters, const std::string& results) {
        writer_.write("program(1.3)\n{\n    func main<ios17>(" + parameters + ") {\n" + body_ + "    } -> (" + results +
                      ");\n}\n");
        std::ofstream(writer_.root() / "coremldata.bin") << "stand-in";
    }

    int64_t parameters() const { return parameters_; }

private:
    MlBundleWriter writer_;
    std::mt19937 random_;
    std::string body_;
    int64_t next_ = 0;
    int64_t parameters_ = 0;
};

/// "audio" [1, 1, 160000] -> "segments" [1, 589, 7]: a strided front end of 80 filters, eight
/// convolutions of 256 channels over the 589 frames, and a 7-class head.
int64_t writeSegmentation(const fs::path& bundle) {
    ProgramBuilder p(bundle);
    auto x = p.conv("audio", 1, 80, {991}, {270}, {0, 0}, {1, 80, 589});
    x = p.conv(x, 80, 256, {3}, {1}, {1, 1}, {1, 256, 589});
    for (int i = 0; i < 7; ++i)
        x = p.conv(x, 256, 256, {3}, {1}, {1, 1}, {1, 256, 589});
    const auto scores = p.conv(x, 256, 7, {1}, {1}, {0, 0}, {1, 7, 589}, false);
    const auto byFrame = p.op({1, 589, 7}, "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = " + scores + ")");
    // Random weights alone tend to pick one class everywhere; a schedule of turns makes every chunk
    // hold three local speakers, each alone for part of it (three embedding calls per chunk, the
    // most the diarizer makes).
    const auto turns = p.schedule();
    p.op({1, 589, 7}, "add(x = " + byFrame + ", y = " + turns + ")", "segments");
    p.write(fp32({1, 1, 160000}) + " audio", "segments");
    return p.parameters();
}

/// "waveform" [3, 160000], "mask" [3, 589] -> "embedding" [3, 256]: 80-band features (a strided
/// front end, 10 ms hop), four strided 3x3 convolutions up to 256 channels, ten 3x3 convolutions of
/// 256 channels, mean over time, a 256-value projection scaled by the mask's activity.
int64_t writeEmbedding(const fs::path& bundle) {
    ProgramBuilder p(bundle);
    const auto rows = p.op({3, 1, 160000}, "reshape(shape = tensor<int32, [3]>([3, 1, 160000]), x = waveform)");
    const auto bands = p.conv(rows, 1, 80, {400}, {160}, {0, 240}, {3, 80, 1000});
    auto x = p.op({3, 1, 80, 1000}, "reshape(shape = tensor<int32, [4]>([3, 1, 80, 1000]), x = " + bands + ")");
    x = p.conv(x, 1, 32, {3, 3}, {2, 2}, {1, 1, 1, 1}, {3, 32, 40, 500});
    x = p.conv(x, 32, 64, {3, 3}, {2, 2}, {1, 1, 1, 1}, {3, 64, 20, 250});
    x = p.conv(x, 64, 128, {3, 3}, {2, 2}, {1, 1, 1, 1}, {3, 128, 10, 125});
    x = p.conv(x, 128, 256, {3, 3}, {2, 2}, {1, 1, 1, 1}, {3, 256, 5, 63});
    for (int i = 0; i < 10; ++i)
        x = p.conv(x, 256, 256, {3, 3}, {1, 1}, {1, 1, 1, 1}, {3, 256, 5, 63});
    const auto pooled =
        p.op({3, 256, 5}, "reduce_mean(axes = tensor<int32, [1]>([3]), keep_dims = bool(false), x = " + x + ")");
    const auto flat = p.op({3, 1280}, "reshape(shape = tensor<int32, [2]>([3, 1280]), x = " + pooled + ")");
    const auto projection = p.weight({256, 1280}, 1280);
    const auto raw = p.op({3, 256}, "linear(weight = " + projection + ", x = " + flat + ")");
    const auto activity =
        p.op({3, 1}, "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = mask)");
    const auto gate = p.op({3, 1}, "sigmoid(x = " + activity + ")");
    p.op({3, 256}, "mul(x = " + raw + ", y = " + gate + ")", "embedding");
    p.write(fp32({3, 160000}) + " waveform, " + fp32({3, 589}) + " mask", "embedding");
    return p.parameters();
}

struct DiarizationFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::optional<tessaphone::DiarizerModels> models;
    std::vector<float> tenMinutes;
    int64_t segmentationParameters = 0;
    int64_t embeddingParameters = 0;

    DiarizationFixture() {
        segmentationParameters = writeSegmentation(directory.path() / "segmentation.mlmodelc");
        embeddingParameters = writeEmbedding(directory.path() / "embedding.mlmodelc");
        models = tessaphone::DiarizerModels::load(directory.path() / "segmentation.mlmodelc",
                                                  directory.path() / "embedding.mlmodelc");
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0, 0.1f);
        tenMinutes.resize(600 * 16000);
        for (auto& sample : tenMinutes)
            sample = noise(random);
    }
};

DiarizationFixture& diarizationFixture() {
    static DiarizationFixture instance;
    return instance;
}

void BM_SegmentationDiarizerTenMinutes(benchmark::State& state) {
    auto& f = diarizationFixture();
    size_t segments = 0;
    for (auto _ : state) {
        tessaphone::DiarizerManager manager;
        manager.initialize(*f.models);
        const auto result = manager.performCompleteDiarization(f.tenMinutes);
        segments = result.segments.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["segmentation_parameters"] = static_cast<double>(f.segmentationParameters);
    state.counters["embedding_parameters"] = static_cast<double>(f.embeddingParameters);
}
BENCHMARK(BM_SegmentationDiarizerTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_AssignSpeakerAmongThousand(benchmark::State& state) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0, 1);
    auto randomVector = [&] {
        std::vector<float> vector(tessaphone::SpeakerManager::embeddingSize);
        for (auto& value : vector)
            value = normal(random);
        return vector;
    };
    tessaphone::SpeakerManager database(0.84f, 0.56f, 1.0f, 2.0f);
    std::vector<std::vector<float>> voices;
    for (int i = 0; i < 1000; ++i) {
        voices.push_back(randomVector());
        database.upsertSpeaker(std::to_string(i + 1), std::nullopt, voices.back(), 1.0f, {}, 1, std::nullopt,
                               std::nullopt, false);
    }
    // Each query is a known voice with a little noise: the closest speaker is found and refined.
    std::vector<std::vector<float>> queries;
    for (int i = 0; i < 64; ++i) {
        auto query = voices[static_cast<size_t>(i * 13 % 1000)];
        for (auto& value : query)
            value += 0.05f * normal(random);
        queries.push_back(std::move(query));
    }
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(database.assignSpeaker(queries[next], 2.0f));
        next = (next + 1) % queries.size();
    }
}
BENCHMARK(BM_AssignSpeakerAmongThousand)->Unit(benchmark::kMicrosecond);

const bool realtimeRegistered = tessaphone::bench::addRunFigure(
    "segmentation_diarizer_realtime_factor", "BM_SegmentationDiarizerTenMinutes/iterations:1/real_time", "x",
    [](const tessaphone::bench::Measurement& run) { return 600.0 / run.realSecondsPerIteration; });

const bool assignRegistered = tessaphone::bench::addRunFigure(
    "speaker_assign_us", "BM_AssignSpeakerAmongThousand", "us",
    [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1e6; });

}  // namespace
