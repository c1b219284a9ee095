// The interpreter picks its vector paths from what the processor has; TESSAPHONE_VECTOR_LEVEL
// lowers that choice, so that a machine with AVX-512 also runs and tests the AVX2 paths (the
// loops, the activation quantisation, oneDNN held to AVX2 and so the integer path's fallback).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/ml/program/kernels/VectorLoops.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using platform::ml::program::VectorLevel;
using platform::ml::program::vectorLevel;

VectorLevel detected() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return VectorLevel::baseline;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return VectorLevel::avx512;
    return VectorLevel::avx2;
}

TEST(VectorLevel, IsTheProcessorsUnlessTheEnvironmentLowersIt) {
    const char* setting = std::getenv("TESSAPHONE_VECTOR_LEVEL");
    if (setting != nullptr && std::strcmp(setting, "avx2") == 0 && detected() != VectorLevel::baseline)
        EXPECT_EQ(vectorLevel(), VectorLevel::avx2);
    else if (setting != nullptr && std::strcmp(setting, "baseline") == 0)
        EXPECT_EQ(vectorLevel(), VectorLevel::baseline);
    else
        EXPECT_EQ(vectorLevel(), detected());
}

/// The kernel suites whose paths depend on the level, run again in a child process held to AVX2.
TEST(VectorLevel, Avx2PathsPassTheKernelTestsOnAWiderProcessor) {
    if (std::getenv("TESSAPHONE_VECTOR_LEVEL") != nullptr) GTEST_SKIP() << "already a child held to a level";
    if (vectorLevel() != VectorLevel::avx512) GTEST_SKIP() << "this processor runs the AVX2 paths anyway";
    tessaphone::testing::TemporaryDirectory folder;
    tessaphone::testing::ChildProcess::Options options;
    options.arguments = {
        std::filesystem::read_symlink("/proc/self/exe").string(),
        "--gtest_filter=VectorLevel.*:CompactWeightKernelTest.*:ConformerProgram.*:"
        "ConvolutionKernelTest.*:ElementwiseKernelTest.*:NormalizationKernelTest.*:PreparedProduct.*:"
        "QuantizedLinearKernelTest.*"};
    options.environment = {{"TESSAPHONE_VECTOR_LEVEL", "avx2"}};
    options.outputFile = folder / "child.log";
    tessaphone::testing::ChildProcess child(options);
    const auto status = child.waitForExit(std::chrono::minutes(2));
    EXPECT_EQ(status, 0) << child.output();
}

}  // namespace
