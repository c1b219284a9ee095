#pragma once

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace tessaphone::bench {

/// A compiled bundle in a temporary folder: blobs appended to its one weight file, then the program
/// text.
class ProgramBundle {
public:
    const std::filesystem::path& root() const { return folder_.path(); }
    std::uintmax_t weightFileBytes() const {
        return std::filesystem::file_size(folder_.path() / "weights" / "weight.bin");
    }

    /// Adds fp32 values (stored as fp16 when `half`) and returns the BLOBFILE literal for `type`.
    std::string addWeight(const std::vector<float>& values, bool half, const std::string& type) {
        const uint64_t offset = half ? writer_.addFloat16(values) : writer_.addFloat32(values);
        return testing::MlBundleWriter::blobValue(type, offset);
    }
    /// Appends a blob (MlBundleWriter's type codes) and returns the literal naming it.
    std::string addBlob(const std::string& type, uint32_t typeCode, const std::vector<std::byte>& data) {
        return testing::MlBundleWriter::blobValue(type, writer_.addBlob(typeCode, data));
    }

    void write(const std::string& program) { writer_.write(program); }
    std::shared_ptr<const platform::ml::program::LoadedProgram> load(const std::string& program) {
        write(program);
        return platform::ml::program::LoadedProgram::load(folder_.path());
    }

private:
    testing::TemporaryDirectory folder_;
    testing::MlBundleWriter writer_{folder_.path()};
};

/// Times one plan run per iteration on the same inputs.
inline void runPlan(benchmark::State& state, const platform::ml::program::FunctionPlan& plan,
                    const std::vector<platform::ml::program::Tensor>& inputs) {
    for (auto _ : state) {
        auto outputs = plan.run(inputs);
        benchmark::DoNotOptimize(outputs.front().rawData());
    }
}

/// Times the sgemm of a linear layer: an input [rows, in] by a weight [out, in], transposed.
inline void runLinearProduct(benchmark::State& state, const std::vector<float>& x,
                             const std::vector<float>& w, int rows, int in, int out) {
    std::vector<float> y(static_cast<size_t>(rows) * out);
    for (auto _ : state) {
        platform::ml::program::multiplyMatrices(false, true, rows, out, in, 1.0f, x.data(), in, w.data(), in,
                                                0.0f, y.data(), out);
        benchmark::DoNotOptimize(y.data());
    }
}

}  // namespace tessaphone::bench
