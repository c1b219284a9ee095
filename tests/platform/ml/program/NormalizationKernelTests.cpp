/*
 * Checks softmax, layer_norm, instance_norm and batch_norm against reference loops computed in
 * double precision. referenceLayerNorm normalises groups of consecutive values and serves most
 * cases. When a case normalises a non-contiguous axis, the reference input is first reordered so
 * that axis is contiguous, normalised, then copied back. The chunking test repeats layer_norm,
 * instance_norm and softmax on row counts and sizes that split unevenly, comparing every row with
 * the reference.
 */
#include <cmath>
#include <gtest/gtest.h>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

TEST(NormalizationKernelTest, SoftmaxAlongAnyAxisIsStable) {
    // Softmax is unchanged when a constant is added to a row, so the second row must match the
    // first, the softmax of 1, 2, 3, even though exp(1000) overflows float. e1 = 1 / (1 + e + e²)
    // is the share of the smallest entry, and the others are e1·e and e1·e².
    const std::vector<float> x = {1, 2, 3, 1000, 1001, 1002};
    const float e1 = 1 / (1 + std::exp(1.0f) + std::exp(2.0f));
    const std::vector<float> row = {e1, e1 * std::exp(1.0f), e1 * std::exp(2.0f)};
    expectValues(runOperation("ios15", {{"x", f32({2, 3}, x)}}, "tensor<fp32, [2, 3]>",
                              "softmax(axis = int32(-1), x = x)"),
                 {row[0], row[1], row[2], row[0], row[1], row[2]});
    const std::vector<float> columns = {1, 0, 2, 2, 0, 2};  // [2, 3]
    // Along axis 0 the first column compares 1 with 2, which gives a = 1 / (1 + e) and b = 1 − a.
    // The other columns hold equal pairs, so each entry gets 0.5.
    const float a = 1 / (1 + std::exp(1.0f)), b = 1 - a;
    expectValues(runOperation("ios15", {{"x", f32({2, 3}, columns)}}, "tensor<fp32, [2, 3]>",
                              "softmax(axis = int32(0), x = x)"),
                 {a, 0.5f, 0.5f, b, 0.5f, 0.5f});
    expectValues(runOperation("ios15", {{"x", f16({2, 3}, columns)}}, "tensor<fp16, [2, 3]>",
                              "softmax(axis = int32(0), x = x)"),
                 roundedToHalf({a, 0.5f, 0.5f, b, 0.5f, 0.5f}), 1e-3f);
}

// Normalises `groups` runs of `size` consecutive values using a double mean and population
// variance, with epsilon added under the square root. When gamma is non-empty, position i of each
// group is scaled by gamma[i] and shifted by beta[i], so beta must be at least as long as gamma.
// groups · size must not exceed x.size().
std::vector<float> referenceLayerNorm(const std::vector<float>& x, int64_t groups, int64_t size,
                                      const std::vector<float>& gamma, const std::vector<float>& beta,
                                      float epsilon) {
    std::vector<float> out;
    for (int64_t g = 0; g < groups; ++g) {
        double mean = 0, variance = 0;
        for (int64_t i = 0; i < size; ++i)
            mean += x[static_cast<size_t>(g * size + i)];
        mean /= static_cast<double>(size);
        for (int64_t i = 0; i < size; ++i)
            variance += std::pow(x[static_cast<size_t>(g * size + i)] - mean, 2);
        variance /= static_cast<double>(size);
        for (int64_t i = 0; i < size; ++i) {
            const auto index = static_cast<size_t>(i);
            double value = (x[static_cast<size_t>(g * size + i)] - mean) / std::sqrt(variance + epsilon);
            if (!gamma.empty()) value = value * gamma[index] + beta[index];
            out.push_back(static_cast<float>(value));
        }
    }
    return out;
}

TEST(NormalizationKernelTest, LayerNormOverTrailingAndInnerAxes) {
    const auto x = ramp(24, 0.7f);  // [2, 3, 4]
    const std::vector<float> gamma = {1, 2, 0.5f, -1}, beta = {0, 0.5f, -0.5f, 1};
    // The 24 values are used as [2, 3, 4]. Axes [-1] gives 6 groups of 4 with per-position gamma
    // and beta, and axes [1, 2] below gives 2 groups of 12 with no scaling.
    expectValues(
        runOperation(
            "ios15", {{"x", f32({2, 3, 4}, x)}}, "tensor<fp32, [2, 3, 4]>",
            "layer_norm(axes = tensor<int32, [1]>([-1]), beta = tensor<fp32, [4]>([0, 0.5, -0.5, 1]), "
            "epsilon = fp32(0.001), gamma = tensor<fp32, [4]>([1, 2, 0.5, -1]), x = x)"),
        referenceLayerNorm(x, 6, 4, gamma, beta, 0.001f), 1e-5f);
    expectValues(runOperation("ios15", {{"x", f32({2, 3, 4}, x)}}, "tensor<fp32, [2, 3, 4]>",
                              "layer_norm(axes = tensor<int32, [2]>([1, 2]), x = x)"),
                 referenceLayerNorm(x, 2, 12, {}, {}, 1e-5f), 1e-5f);
    // With no axes the result matches normalising all 24 values as one group. The fp16 reference
    // rounds both its input and its output to half.
    expectValues(
        runOperation("ios15", {{"x", f16({2, 3, 4}, x)}}, "tensor<fp16, [2, 3, 4]>", "layer_norm(x = x)"),
        roundedToHalf(referenceLayerNorm(roundedToHalf(x), 1, 24, {}, {}, 1e-5f)), 2e-3f);
    // Normalising the middle axis: each (a, c) column over b.
    std::vector<float> transposed(24), expected(24);
    // Reorders x to [a][c][b] so each column over b becomes three consecutive values, normalises
    // those 8 groups of 3, then copies them back to [a][b][c] order.
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 4; ++c)
                transposed[static_cast<size_t>((a * 4 + c) * 3 + b)] =
                    x[static_cast<size_t>((a * 3 + b) * 4 + c)];
    const auto columns = referenceLayerNorm(transposed, 8, 3, {}, {}, 1e-5f);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 4; ++c)
                expected[static_cast<size_t>((a * 3 + b) * 4 + c)] =
                    columns[static_cast<size_t>((a * 4 + c) * 3 + b)];
    expectValues(runOperation("ios15", {{"x", f32({2, 3, 4}, x)}}, "tensor<fp32, [2, 3, 4]>",
                              "layer_norm(axes = tensor<int32, [1]>([1]), x = x)"),
                 expected, 1e-5f);
}

TEST(NormalizationKernelTest, ManyRowsAreNormalisedInChunksOfRows) {
    // Enough rows that they are spread over the pool's threads in chunks, at sizes that divide
    // neither into the other: every row (the last chunk's shorter run included) as the reference.
    struct Case {
        int64_t rows, size;
    };
    for (const Case& c : std::vector<Case>{{243, 97}, {1001, 33}, {7, 3001}, {130, 513}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.size));
        std::vector<float> x(static_cast<size_t>(c.rows * c.size));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>((i * 37) % 101) * 0.05f - 2.0f + static_cast<float>(i / 997) * 0.01f;
        const Shape shape{1, c.rows, c.size};
        const std::string type =
            "tensor<fp32, [1, " + std::to_string(c.rows) + ", " + std::to_string(c.size) + "]>";
        expectValues(runOperation("ios15", {{"x", f32(shape, x)}}, type,
                                  "layer_norm(axes = tensor<int32, [1]>([-1]), x = x)"),
                     referenceLayerNorm(x, c.rows, c.size, {}, {}, 1e-5f), 1e-4f);
        // The same rows as channels of an instance norm, and as the rows of a softmax.
        expectValues(runOperation("ios15", {{"x", f32(shape, x)}}, type, "instance_norm(x = x)"),
                     referenceLayerNorm(x, c.rows, c.size, {}, {}, 1e-5f), 1e-4f);
        // The softmax reference skips the max shift, because these inputs stay small enough for
        // exp in double.
        std::vector<float> softmax;
        for (int64_t r = 0; r < c.rows; ++r) {
            double sum = 0;
            for (int64_t i = 0; i < c.size; ++i)
                sum += std::exp(static_cast<double>(x[static_cast<size_t>(r * c.size + i)]));
            for (int64_t i = 0; i < c.size; ++i)
                softmax.push_back(static_cast<float>(
                    std::exp(static_cast<double>(x[static_cast<size_t>(r * c.size + i)])) / sum));
        }
        expectValues(runOperation("ios15", {{"x", f32(shape, x)}}, type, "softmax(axis = int32(-1), x = x)"),
                     softmax, 1e-6f);
    }
}

TEST(NormalizationKernelTest, BatchAndInstanceNormPerChannel) {
    const auto x = ramp(12, 1.0f);  // [1, 2, 6]
    std::vector<float> expected;
    const float mean[] = {0.5f, -1}, variance[] = {4, 0.25f}, gamma[] = {2, 1}, beta[] = {0, 3};
    // batch_norm uses the given per-channel mean and variance, not statistics of the data, with
    // 1e-5 under the square root. Channel c covers the six consecutive values starting at c · 6.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6; ++i)
            expected.push_back(gamma[c] * (x[static_cast<size_t>(c * 6 + i)] - mean[c]) /
                                   std::sqrt(variance[c] + 1e-5f) +
                               beta[c]);
    expectValues(
        runOperation("ios15", {{"x", f32({1, 2, 6}, x)}}, "tensor<fp32, [1, 2, 6]>",
                     "batch_norm(beta = tensor<fp32, [2]>([0, 3]), gamma = tensor<fp32, [2]>([2, 1]), "
                     "mean = tensor<fp32, [2]>([0.5, -1]), variance = tensor<fp32, [2]>([4, 0.25]), x = x)"),
        expected);
    // instance_norm computes each channel's own mean and variance, so it matches the reference
    // over 2 groups of 6.
    expectValues(
        runOperation("ios15", {{"x", f32({1, 2, 6}, x)}}, "tensor<fp32, [1, 2, 6]>", "instance_norm(x = x)"),
        referenceLayerNorm(x, 2, 6, {}, {}, 1e-5f), 1e-5f);
}

}  // namespace
}  // namespace platform::ml::program
