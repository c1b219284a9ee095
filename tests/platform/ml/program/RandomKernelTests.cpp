/*
 * Checks the random sampling operations by running each one as a single-operation program and
 * testing statistics of the draws rather than exact values. The statistics are the uniform range
 * and mean, the normal mean and deviation, Bernoulli values and frequency, and categorical
 * classes. Seeded programs must repeat their draws, an unseeded one must not, and bad arguments
 * must raise ProgramError.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// The shape input s = [100, 50] gives 5000 draws, and the [?, ?] output shape is only known once s
// is read at run time.
const std::vector<NamedInput> kShape = {{"s", i32({2}, {100, 50})}};

struct Moments {
    double mean = 0, deviation = 0, minimum = INFINITY, maximum = -INFINITY;
};

// The deviation is the population form (divided by n), and minimum and maximum start at plus and
// minus infinity so the first value sets both.
Moments momentsOf(const Tensor& tensor) {
    const auto values = tensor.toFloat32();
    Moments m;
    for (float v : values) {
        m.mean += v;
        m.minimum = std::min<double>(m.minimum, v);
        m.maximum = std::max<double>(m.maximum, v);
    }
    m.mean /= static_cast<double>(values.size());
    for (float v : values)
        m.deviation += (v - m.mean) * (v - m.mean);
    m.deviation = std::sqrt(m.deviation / static_cast<double>(values.size()));
    return m;
}

TEST(RandomKernelTest, DistributionsHaveTheirMoments) {
    // Seeded, so the statistics below are deterministic.
    const auto program = programFromText(
        singleOperation("ios15", kShape, "tensor<fp32, [?, ?]>",
                        "random_uniform(high = fp32(3), low = fp32(-1), seed = int32(7), shape = s)"));
    const Tensor first = runMain(*program, kShape).at(0);
    EXPECT_EQ(first.shape(), (Shape{100, 50}));
    const Moments uniform = momentsOf(first);
    EXPECT_GE(uniform.minimum, -1.0);
    EXPECT_LT(uniform.maximum, 3.0);
    // Uniform on [-1, 3) has a mean of 1.
    EXPECT_NEAR(uniform.mean, 1.0, 0.1);
    // The same seed gives the same values on every run.
    const Tensor second = runMain(*program, kShape).at(0);
    // Running the same seeded program a second time must reproduce the draws exactly.
    EXPECT_EQ(first.toFloat32(), second.toFloat32());

    const Moments normal =
        momentsOf(runOperation("ios15", kShape, "tensor<fp16, [?, ?]>",
                               "random_normal(mean = fp16(2), seed = int32(3), shape = s, stddev = "
                               "fp16(0.5))"));
    // The normal draws are fp16 with mean 2 and standard deviation 0.5.
    EXPECT_NEAR(normal.mean, 2.0, 0.05);
    EXPECT_NEAR(normal.deviation, 0.5, 0.05);

    const Tensor coins = runOperation("ios15", kShape, "tensor<fp32, [?, ?]>",
                                      "random_bernoulli(prob = fp32(0.25), seed = int32(1), shape = s)");
    for (float v : coins.toFloat32())
        ASSERT_TRUE(v == 0.0f || v == 1.0f);
    // For values that are only 0 or 1, the mean equals the observed frequency of 1, expected to be
    // about prob = 0.25.
    EXPECT_NEAR(momentsOf(coins).mean, 0.25, 0.03);

    // Unseeded draws differ between runs.
    const auto unseeded = programFromText(
        singleOperation("ios15", kShape, "tensor<fp32, [?, ?]>", "random_uniform(shape = s)"));
    EXPECT_NE(runMain(*unseeded, kShape).at(0).toFloat32(), runMain(*unseeded, kShape).at(0).toFloat32());
}

TEST(RandomKernelTest, CategoricalSamplesClasses) {
    // Row 0 can only give class 2; row 1 gives classes 0 and 1 about equally (logits 0, 0, -inf-ish).
    const Tensor probs = runOperation(
        "ios15", {{"x", f32({2, 3}, {0, 0, 1, 0.5f, 0.5f, 0})}}, "tensor<fp32, [2, 1000]>",
        "random_categorical(mode = string(\"probs\"), seed = int32(5), size = int32(1000), x = x)");
    // The probability rows are [0, 0, 1] and [0.5, 0.5, 0], and the output holds 1000 sampled
    // class indices per row.
    const auto samples = probs.toFloat32();
    int ones = 0;
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(samples[i], 2.0f);
        ASSERT_TRUE(samples[1000 + i] == 0.0f || samples[1000 + i] == 1.0f);
        ones += samples[1000 + i] == 1.0f ? 1 : 0;
    }
    // There are 1000 draws at 0.5, so about 500 ones are expected, within a margin of 60.
    EXPECT_NEAR(ones, 500, 60);
    // Without a mode the input is treated as logits; with -30 against 5, class 1 is expected for
    // all four samples.
    const Tensor logits = runOperation("ios15", {{"x", f16({1, 2}, {-30, 5})}}, "tensor<fp16, [1, 4]>",
                                       "random_categorical(seed = int32(5), size = int32(4), x = x)");
    expectValues(logits, {1, 1, 1, 1});
    // An all-zero probability row, a high of 0, and a negative dimension in the shape must each be
    // refused.
    EXPECT_THROW(runOperation("ios15", {{"x", f32({1, 2}, {0, 0})}}, "tensor<fp32, [1, 1]>",
                              "random_categorical(mode = string(\"probs\"), x = x)"),
                 ProgramError);
    EXPECT_THROW(
        runOperation("ios15", kShape, "tensor<fp32, [?, ?]>", "random_uniform(high = fp32(0), shape = s)"),
        ProgramError);
    EXPECT_THROW(
        runOperation("ios15", {{"s", i32({1}, {-3})}}, "tensor<fp32, [?]>", "random_normal(shape = s)"),
        ProgramError);
}

}  // namespace
}  // namespace platform::ml::program
