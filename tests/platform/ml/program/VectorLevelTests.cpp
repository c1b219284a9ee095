// The interpreter picks its vector paths from what the processor has; TESSAPHONE_VECTOR_LEVEL
// lowers that choice, so that a machine with AVX-512 also runs and tests the AVX2 paths (the
// loops, the activation quantisation, oneDNN held to AVX2 and so the integer path's fallback).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

// A transpose puts every value in its place and touches nothing between the target's rows, whatever
// the sizes against its tiles and blocks of eight and whichever side's rows are a multiple of 1 KiB
// apart (the side the inner loop keeps).
TEST(VectorLoops, TransposeFloatsPlacesEveryValueWhateverTheStrides) {
    struct Case {
        int64_t rows, columns, sourceStride, targetStride;
    };
    const Case cases[] = {
        {188, 1024, 1024, 188},  // source rows 4 KiB apart (a product's results into planes)
        {188, 1024, 1024, 200},  // the same into planes with room between them
        {1024, 188, 188, 1024},  // target rows 4 KiB apart (planes into a product's rows)
        {77, 45, 45, 256},       // target rows 1 KiB apart, sizes off every block
        {40, 70, 512, 512},      // both sides 2 KiB apart
        {9, 3, 5, 17},           // smaller than one block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.columns << " strides " << c.sourceStride
                                          << ", " << c.targetStride);
        std::vector<float> source(static_cast<size_t>(c.rows * c.sourceStride));
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<float>(i);
        const float untouched = -1.0f;
        std::vector<float> target(static_cast<size_t>(c.columns * c.targetStride), untouched);
        platform::ml::program::transposeFloats(source.data(), c.rows, c.columns, c.sourceStride,
                                               target.data(), c.targetStride);
        int64_t misplaced = 0;
        for (int64_t column = 0; column < c.columns; ++column)
            for (int64_t row = 0; row < c.targetStride; ++row) {
                const float expected =
                    row < c.rows ? source[static_cast<size_t>(row * c.sourceStride + column)] : untouched;
                misplaced += target[static_cast<size_t>(column * c.targetStride + row)] != expected;
            }
        EXPECT_EQ(misplaced, 0);
    }
}

/// Runs this test executable again in a child process held to `level`, on the tests `filter` names,
/// and expects them to pass.
void expectChildPasses(const std::string& level, const std::string& filter) {
    tessaphone::testing::TemporaryDirectory folder;
    tessaphone::testing::ChildProcess::Options options;
    options.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=" + filter};
    options.environment = {{"TESSAPHONE_VECTOR_LEVEL", level}};
    options.outputFile = folder / "child.log";
    tessaphone::testing::ChildProcess child(options);
    const auto status = child.waitForExit(std::chrono::minutes(2));
    EXPECT_EQ(status, 0) << child.output();
}

/// The kernel suites whose paths depend on the level, run again in a child process held to AVX2.
TEST(VectorLevel, Avx2PathsPassTheKernelTestsOnAWiderProcessor) {
    if (std::getenv("TESSAPHONE_VECTOR_LEVEL") != nullptr) GTEST_SKIP() << "already a child held to a level";
    if (vectorLevel() != VectorLevel::avx512) GTEST_SKIP() << "this processor runs the AVX2 paths anyway";
    expectChildPasses(
        "avx2",
        "VectorLevel.*:CompactWeightKernelTest.*:ConformerProgram.*:"
        "ConvolutionKernelTest.*:ElementwiseKernelTest.*:NormalizationKernelTest.*:PreparedProduct.*:"
        "ProductSumFusion.*:ProductsTogether.*:QuantizedLinearKernelTest.*");
}

/// The fused sums without fused multiply-adds (each product rounded apart), and products run
/// together on the paths without vectors, in a child held to the baseline level.
TEST(VectorLevel, BaselinePathsPassTheFusedSumTests) {
    if (std::getenv("TESSAPHONE_VECTOR_LEVEL") != nullptr) GTEST_SKIP() << "already a child held to a level";
    if (vectorLevel() == VectorLevel::baseline)
        GTEST_SKIP() << "this processor runs the baseline paths anyway";
    expectChildPasses(
        "baseline",
        "VectorLevel.*:ProductSumFusion.*:PreparedProduct.ProductsRunTogether*:ProductsTogether.*");
}

}  // namespace
