// Benchmarks of compact quantised weights: a linear layer of encoder size whose int8
// weight is dequantised per tile against the fp32 sgemm on the same shapes, and the
// resident memory of a loaded program with a large int8 weight against the size of
// its weight file (the weight should stay int8 in memory, not be expanded to fp32).

#include <cblas.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/sys/HostInfo.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;

std::vector<float> floats(size_t count, float scale) {
    std::vector<float> values(count);
    uint32_t state = 4321;
    for (auto& value : values) {
        state = state * 1664525u + 1013904223u;
        value = scale * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return values;
}

std::vector<std::byte> int8Bytes(size_t count) {
    std::vector<std::byte> values(count);
    uint32_t state = 99;
    for (auto& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<std::byte>(state >> 24);
    }
    return values;
}

/// A bundle in a temporary folder whose program uses one int8 weight [rows, columns]
/// with a per-row fp32 scale, through `linear`.
class QuantizedBundle {
public:
    QuantizedBundle(int64_t rows, int64_t columns, int64_t frames) {
        std::string pattern = (fs::temp_directory_path() / "bench-ml-quant-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        fs::create_directories(root_ / "weights");
        std::vector<std::byte> file(64, std::byte{0});
        const uint64_t dataRecord = add(file, 4, int8Bytes(static_cast<size_t>(rows * columns)));
        const auto scale = floats(static_cast<size_t>(rows), 0.002f);
        std::vector<std::byte> scaleBytes(scale.size() * 4);
        std::memcpy(scaleBytes.data(), scale.data(), scaleBytes.size());
        const uint64_t scaleRecord = add(file, 2, scaleBytes);
        file[0] = std::byte{2};
        file[4] = std::byte{2};
        std::ofstream(root_ / "weights" / "weight.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        weightBytes_ = file.size();
        const std::string r = std::to_string(rows), c = std::to_string(columns), f = std::to_string(frames);
        auto blob = [](const std::string& type, uint64_t offset) {
            return type + "(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
                   std::to_string(offset) + ")))";
        };
        std::ofstream(root_ / "model.mil")
            << "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [" + f + ", " + c + "]> x) {\n" +
                   "        tensor<fp32, [" + r + ", " + c +
                   "]> w = constexpr_affine_dequantize()[axis = int32(0), name = string(\"w\"), "
                   "quantized_data = " +
                   blob("tensor<int8, [" + r + ", " + c + "]>", dataRecord) +
                   ", scale = " + blob("tensor<fp32, [" + r + "]>", scaleRecord) +
                   ", zero_point = int8(0)];\n"
                   "        tensor<fp32, [" +
                   f + ", " + r +
                   "]> y = linear(weight = w, x = x)[name = string(\"l\")];\n    } -> (y);\n}\n";
    }
    ~QuantizedBundle() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }
    size_t weightFileBytes() const { return weightBytes_; }

private:
    static uint64_t add(std::vector<std::byte>& file, uint32_t typeCode, const std::vector<std::byte>& data) {
        while (file.size() % 64 != 0)
            file.push_back(std::byte{0});
        const uint64_t record = file.size();
        std::vector<std::byte> header(64, std::byte{0});
        auto put = [&](size_t at, uint64_t value, int size) {
            for (int i = 0; i < size; ++i)
                header[at + static_cast<size_t>(i)] = static_cast<std::byte>((value >> (8 * i)) & 0xff);
        };
        put(0, 0xDEADBEEFu, 4);
        put(4, typeCode, 4);
        put(8, data.size(), 8);
        put(16, record + 64, 8);
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), data.begin(), data.end());
        return record;
    }

    fs::path root_;
    size_t weightBytes_ = 0;
};

constexpr int kFrames = 188, kIn = 1024, kOut = 4096;

void BM_QuantizedLinearSgemm(benchmark::State& state) {
    const auto x = floats(kFrames * kIn, 1.0f), w = floats(static_cast<size_t>(kOut) * kIn, 0.05f);
    std::vector<float> y(static_cast<size_t>(kFrames) * kOut);
    for (auto _ : state) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, kFrames, kOut, kIn, 1.0f, x.data(), kIn,
                    w.data(), kIn, 0.0f, y.data(), kOut);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(BM_QuantizedLinearSgemm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinearInt8Program(benchmark::State& state) {
    QuantizedBundle bundle(kOut, kIn, kFrames);
    const auto program = LoadedProgram::load(bundle.root());
    const std::vector<Tensor> inputs = {Tensor::fromFloat32({kFrames, kIn}, floats(kFrames * kIn, 1.0f))};
    const auto& plan = program->function("main");
    for (auto _ : state) {
        auto outputs = plan.run(inputs);
        benchmark::DoNotOptimize(outputs.front().rawData());
    }
}
BENCHMARK(BM_LinearInt8Program)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Resident memory added by loading and running a program with an int8 weight of 64 MiB,
/// relative to its weight file (1 means the weight stays as compact as the file).
void BM_Int8WeightsResidentMemory(benchmark::State& state) {
    constexpr int64_t rows = 16384, columns = 4096;
    const platform::sys::HostInfo host;
    QuantizedBundle bundle(rows, columns, 1);
    double ratio = 0;
    for (auto _ : state) {
        const auto before = host.currentResidentMemoryBytes();
        {
            const auto program = LoadedProgram::load(bundle.root());
            const std::vector<Tensor> inputs = {Tensor::fromFloat32({1, columns}, floats(columns, 1.0f))};
            auto outputs = program->function("main").run(inputs);
            benchmark::DoNotOptimize(outputs.front().rawData());
            const auto after = host.currentResidentMemoryBytes();
            if (before && after)
                ratio = (static_cast<double>(*after) - static_cast<double>(*before)) /
                        static_cast<double>(bundle.weightFileBytes());
        }
    }
    state.counters["rss_vs_file"] = ratio;
}
BENCHMARK(BM_Int8WeightsResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

const bool registered = [] {
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto a = tessaphone::bench::find(m, "BM_LinearInt8Program/real_time");
        const auto b = tessaphone::bench::find(m, "BM_QuantizedLinearSgemm/real_time");
        if (!a || !b) return std::nullopt;
        return Figure{"linear_int8_vs_sgemm_ratio", a->realSecondsPerIteration / b->realSecondsPerIteration,
                      "x"};
    });
    tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
        const auto rss = tessaphone::bench::find(m, "BM_Int8WeightsResidentMemory/iterations:1");
        if (!rss || !rss->counters.contains("rss_vs_file")) return std::nullopt;
        return Figure{"int8_weights_rss_vs_file_ratio", rss->counters.at("rss_vs_file"), "x"};
    });
    return true;
}();

}  // namespace
