/*
 * Checks the linear and matmul kernels by running one operation at a time through runOperation and
 * comparing the result with values computed in plain loops. The linear test sweeps over several
 * leading shapes (including zero rows), with and without a bias, in fp32 and fp16. The matmul
 * reference follows numpy's rules for promoting vectors, transposing and broadcasting batches. It
 * returns both the expected values and the output shape, and that shape becomes the declared
 * result type of the operation under test. The last test checks which opset versions accept mixed
 * fp16/fp32 operands and that mismatched inner dimensions are refused.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Builds literal text as "type([v0, v1, ...])" using std::to_string, which prints six decimals.
// For example, {0.5, -1} becomes "[0.500000, -1.000000]".
std::string literal(const std::string& type, const std::vector<float>& values) {
    std::string text = type + "([";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

TEST(LinearAlgebraKernelTest, LinearOverAnyLeadingShape) {
    const std::vector<float> weight = ramp(12, 0.25f);  // [4, 3]
    const std::vector<float> bias = {0.5f, -1, 2, 0};
    for (const Shape& shape : {Shape{3}, Shape{2, 3}, Shape{2, 2, 3}, Shape{0, 3}}) {
        for (const bool withBias : {false, true}) {
            for (const bool half : {false, true}) {
                SCOPED_TRACE(shapeText(shape) + (withBias ? " bias" : "") + (half ? " fp16" : ""));
                // Every dimension except the last holds rows of 3 inputs. {2, 2, 3} gives 12 / 3 =
                // 4 rows. {0, 3} gives 0 rows, so expected stays empty and the test checks an
                // empty output.
                const int64_t rows = elementCount(shape).value() / 3;
                const auto x = ramp(rows * 3, 0.5f);
                // In the fp16 case the reference works on half-rounded inputs and weights, so it
                // sums what the kernel actually receives. Only the final sums are rounded again
                // and compared with the looser 2e-3 tolerance.
                const auto xv = half ? roundedToHalf(x) : x;
                const auto wv = half ? roundedToHalf(weight) : weight;
                std::vector<float> expected;
                for (int64_t r = 0; r < rows; ++r)
                    for (size_t o = 0; o < 4; ++o) {
                        float sum = withBias ? bias[o] : 0.0f;
                        for (size_t i = 0; i < 3; ++i)
                            sum += xv[static_cast<size_t>(r) * 3 + i] * wv[o * 3 + i];
                        expected.push_back(sum);
                    }
                const std::string dtype = half ? "fp16" : "fp32";
                Shape outShape = shape;
                // Leading dimensions are kept and the last one becomes the 4 output features. [2,
                // 2, 3] becomes [2, 2, 4].
                outShape.back() = 4;
                const std::string call =
                    "linear(" +
                    (withBias ? "bias = " + literal("tensor<" + dtype + ", [4]>", bias) + ", " : "") +
                    "weight = " + literal("tensor<" + dtype + ", [4, 3]>", weight) + ", x = x)";
                const Tensor out = runOperation(
                    "ios15", {{"x", half ? f16(shape, x) : f32(shape, x)}},
                    toString(Type::tensor(half ? DataType::float16 : DataType::float32, outShape)), call);
                expectValues(out, half ? roundedToHalf(expected) : expected, half ? 2e-3f : 1e-5f);
            }
        }
    }
}

/// numpy.matmul with optional transposes of the last two dimensions.
std::vector<float> referenceMatmul(const std::vector<float>& x, Shape xs, const std::vector<float>& y,
                                   Shape ys, bool tx, bool ty, Shape& outShape) {
    // Row-major offset that reads index 0 in any dimension of size 1. This is how a broadcast
    // operand such as [1, 2, 3] is reused for every batch entry of its partner.
    auto at = [](const std::vector<float>& data, const Shape& shape, const std::vector<int64_t>& index) {
        int64_t offset = 0;
        for (size_t d = 0; d < shape.size(); ++d)
            offset = offset * shape[d] + (shape[d] == 1 ? 0 : index[d]);
        return data[static_cast<size_t>(offset)];
    };
    // As in numpy, a rank-1 x becomes a single row and a rank-1 y becomes a single column. The
    // added dimension is dropped again from outShape. {3} x {3} gives m = n = 1 and an output
    // shape of [].
    const bool xVector = xs.size() == 1, yVector = ys.size() == 1;
    if (xVector) xs.insert(xs.begin(), 1);
    if (yVector) ys.push_back(1);
    const size_t rank = std::max(xs.size(), ys.size());
    // The shorter shape is padded with leading 1s to the common rank. {4, 3, 5} next to {2, 1, 2,
    // 3} becomes {1, 4, 3, 5}.
    while (xs.size() < rank)
        xs.insert(xs.begin(), 1);
    while (ys.size() < rank)
        ys.insert(ys.begin(), 1);
    // Transposing only swaps which of the last two dimensions gives m and which gives k. The k of
    // y is taken to equal the k of x and is not checked here.
    const int64_t m = tx ? xs[rank - 1] : xs[rank - 2], k = tx ? xs[rank - 2] : xs[rank - 1];
    const int64_t n = ty ? ys[rank - 2] : ys[rank - 1];
    Shape batch;
    for (size_t d = 0; d + 2 < rank; ++d)
        batch.push_back(std::max(xs[d], ys[d]));
    std::vector<float> out;
    const int64_t batches = elementCount(batch).value();
    for (int64_t b = 0; b < batches; ++b) {
        std::vector<int64_t> index(rank, 0);
        int64_t rest = b;
        // Splits the flat batch number into one index per dimension, last dimension fastest. With
        // batch {2, 3}, b = 4 gives {1, 1}.
        for (size_t d = batch.size(); d-- > 0;) {
            index[d] = rest % batch[d];
            rest /= batch[d];
        }
        auto xi = index, yi = index;
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) {
                float sum = 0;
                for (int64_t p = 0; p < k; ++p) {
                    // A transpose just swaps the roles of the summed index p and the row or column
                    // index when reading each operand.
                    xi[rank - 2] = tx ? p : i;
                    xi[rank - 1] = tx ? i : p;
                    yi[rank - 2] = ty ? j : p;
                    yi[rank - 1] = ty ? p : j;
                    sum += at(x, xs, xi) * at(y, ys, yi);
                }
                out.push_back(sum);
            }
    }
    outShape = batch;
    if (!xVector) outShape.push_back(m);
    if (!yVector) outShape.push_back(n);
    return out;
}

struct MatmulCase {
    Shape x;
    Shape y;
    bool transposeX;
    bool transposeY;
    float tolerance = 1e-5f;
};

// {2, 0} x {0, 3} has k = 0, so every sum stays 0 and the expected result is a 2x3 tensor of
// zeros. The large cases, whose sums run over 64 to 200 products, allow 1e-4.
TEST(LinearAlgebraKernelTest, MatmulFollowsNumpyWithTransposesAndBatchBroadcast) {
    const std::vector<MatmulCase> cases = {
        {{2, 3}, {3, 4}, false, false},
        {{3}, {3, 4}, false, false},
        {{2, 3}, {3}, false, false},
        {{3}, {3}, false, false},
        {{2, 1, 2, 3}, {4, 3, 5}, false, false},
        {{3, 2}, {3, 4}, true, false},
        {{2, 3}, {4, 3}, false, true},
        {{2, 3, 2}, {2, 4, 3}, true, true},
        {{5, 2, 3}, {3, 4}, false, false},
        {{1, 2, 3}, {5, 3, 4}, false, false},
        {{2, 0}, {0, 3}, false, false},
        // Batches large enough to run in parallel (entries and blocks of rows), as attention heads.
        {{2, 3, 100, 130}, {2, 3, 110, 130}, false, true, 1e-4f},
        {{3, 130, 101}, {2, 1, 130, 90}, true, false, 1e-4f},
        {{5, 2, 64}, {5, 64, 300}, false, false, 1e-4f},
        {{2, 200, 128}, {2, 128, 200}, false, false, 1e-4f},
        {{2, 128, 200}, {1, 200, 128}, true, true, 1e-4f},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(shapeText(testCase.x) + " x " + shapeText(testCase.y));
        const auto x = ramp(elementCount(testCase.x).value(), 0.3f);
        const auto y = ramp(elementCount(testCase.y).value(), 0.2f);
        Shape outShape;
        const auto expected =
            referenceMatmul(x, testCase.x, y, testCase.y, testCase.transposeX, testCase.transposeY, outShape);
        const std::string call = std::string("matmul(transpose_x = bool(") +
                                 (testCase.transposeX ? "true" : "false") + "), transpose_y = bool(" +
                                 (testCase.transposeY ? "true" : "false") + "), x = x, y = y)";
        const Tensor out = runOperation("ios15", {{"x", f32(testCase.x, x)}, {"y", f32(testCase.y, y)}},
                                        toString(Type::tensor(DataType::float32, outShape)), call);
        EXPECT_EQ(out.shape(), outShape);
        expectValues(out, expected, testCase.tolerance);
    }
}

TEST(LinearAlgebraKernelTest, MatmulMixesTypesFromIos17WhenOneSideIsConstant) {
    // From ios17, a constant fp32 y may be combined with an fp16 x, and the result keeps fp16. [1,
    // 2] times [[1, 0], [0.5, 2]] = [1 + 1, 0 + 4] = [2, 4].
    const Tensor out = runOperation("ios17", {{"x", f16({1, 2}, {1, 2})}}, "tensor<fp16, [1, 2]>",
                                    "matmul(x = x, y = tensor<fp32, [2, 2]>([[1, 0], [0.5, 2]]))");
    EXPECT_EQ(out.dataType(), DataType::float16);
    expectValues(out, {2, 4});
    // Under ios16 the same mixed-type call is refused.
    EXPECT_THROW(runOperation("ios16", {{"x", f16({1, 2}, {1, 2})}}, "tensor<fp16, [1, 2]>",
                              "matmul(x = x, y = tensor<fp32, [2, 2]>([[1, 0], [0.5, 2]]))"),
                 ProgramError);
    // Without transposes, [2, 3] x [2, 3] pairs an inner dimension of 3 with 2, so the operation
    // must fail.
    EXPECT_THROW(runOperation("ios15", {{"x", f32({2, 3}, ramp(6))}, {"y", f32({2, 3}, ramp(6))}},
                              "tensor<fp32, [2, 3]>", "matmul(x = x, y = y)"),
                 ProgramError);
}

}  // namespace
}  // namespace platform::ml::program
