// The interpreter picks its vector paths from what the processor has; TESSAPHONE_VECTOR_LEVEL
// lowers that choice, so that a machine with AVX-512 also runs and tests the AVX2 paths (the
// loops, the activation quantisation, oneDNN held to AVX2 and so the integer path's fallback).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ml/program/kernels/VectorLoops.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/VectorLevelChild.hpp"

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

using tessaphone::testing::childPasses;
using tessaphone::testing::expectChildPassesAtLevel;

// A child that fails, or outlives its bound, is a failure that passes on the child's output without
// anything CTest would read as a skip, even when the child skipped tests.
TEST(KernelTestChild, AFailingChildIsAFailureWhateverItSkipped) {
    struct Case {
        std::string name, script;
        std::chrono::milliseconds bound;
        std::string reported;  // in the failure's message
    };
    const Case cases[] = {
        {"fails after skipping",
         "echo '[  SKIPPED ] VectorLevel.Skipped (0 ms)'; echo '[  FAILED  ] ElementwiseKernelTest.Sum'; "
         "exit 1",
         std::chrono::minutes(1), "[  FAILED  ] ElementwiseKernelTest.Sum"},
        {"outlives its bound", "echo '[  SKIPPED ] VectorLevel.Skipped (0 ms)'; exec sleep 60",
         std::chrono::milliseconds(300), "did not end within"},
    };
    const std::regex skipPattern(R"(\[  SKIPPED \])");  // CTest's, from gtest_discover_tests
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tessaphone::testing::ChildProcess::Options options;
        options.arguments = {"/bin/sh", "-c", c.script};
        const ::testing::AssertionResult result = childPasses(options, c.bound);
        EXPECT_FALSE(result);
        // The message is not printed: holding the marker, it would make this test's failure a skip too.
        const std::string message = result.message();
        EXPECT_FALSE(std::regex_search(message, skipPattern)) << "the failure holds the skip marker";
        EXPECT_NE(message.find(c.reported), std::string::npos)
            << "the failure does not hold the child's output";
    }
    tessaphone::testing::ChildProcess::Options passing;
    passing.arguments = {"/bin/sh", "-c", "echo '[  SKIPPED ] VectorLevel.Skipped (0 ms)'"};
    EXPECT_TRUE(childPasses(passing, std::chrono::minutes(1)));
}

/// The kernel suites whose paths depend on the level, run again in a child process held to AVX2.
TEST(VectorLevel, Avx2PathsPassTheKernelTestsOnAWiderProcessor) {
    if (const char* why = tessaphone::testing::whyNoChildAtAvx2()) GTEST_SKIP() << why;
    expectChildPassesAtLevel(
        "avx2",
        "VectorLevel.IsTheProcessorsUnlessTheEnvironmentLowersIt:AttentionKernelTest.*:CompactBlockExpansion.*:"
        "CompactWeightKernelTest.*:"
        "ConformerProgram.*"
        ":"
        "ConvolutionKernelTest.*:ElementwiseKernelTest.*:NormalizationKernelTest.*:PreparedProduct.*:"
        "ProductSumFusion.*:ProductsTogether.*:QuantizedLinearKernelTest.*:StoredCacheAttention.*");
}

/// The fused sums without fused multiply-adds (each product rounded apart), and products run
/// together on the paths without vectors, in a child held to the baseline level.
TEST(VectorLevel, BaselinePathsPassTheFusedSumTests) {
    if (std::getenv("TESSAPHONE_VECTOR_LEVEL") != nullptr) GTEST_SKIP() << "already a child held to a level";
    if (vectorLevel() == VectorLevel::baseline)
        GTEST_SKIP() << "this processor runs the baseline paths anyway";
    expectChildPassesAtLevel("baseline",
                             "VectorLevel.IsTheProcessorsUnlessTheEnvironmentLowersIt:ProductSumFusion.*:"
                             "PreparedProduct.ProductsRunTogether*:ProductsTogether.*");
}

}  // namespace
