// Products on a weight prepared for oneDNN against a straightforward reference: the exact path
// (fp32) to rounding, the integer path (int8 weights, activations quantised per row) to a small
// relative error, over shapes that take one block or several, one row, many or a long input,
// row-major or column-wise outputs, and every epilogue step. Compact weights expanded block by block at each
// call (fp16, int8 with per-row or per-tensor scales) give the products of their dequantised
// values, whatever their sizes against the layout's blocks.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/CompactBlockExpansion.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct+Internal.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace {

using platform::ml::program::DataType;
using platform::ml::program::multiplyChannelPlanes;
using platform::ml::program::PreparedProduct;
using platform::ml::program::ProductActivation;
using platform::ml::program::ProductEpilogue;
using platform::ml::program::QuantizedWeight;
using platform::ml::program::Shape;
using platform::ml::program::Tensor;
using platform::ml::program::testing::normalValues;
using platform::ml::program::testing::quantisedProductBound;
using platform::ml::program::testing::relativeL2;

struct Case {
    int64_t rows, outputs, depth;
    bool columnWise;  // results written as columns (y [outputs, rows]), as convolutions do
    ProductActivation activation;
    bool bias, residual;
};

/// Runs `product` on the case's operands and returns its result and the reference computed in
/// double from `weight` (row-major [outputs, depth]).
/// The activations by their textbook formulas, in double (the expected values must not come from
/// the code under test).
double activated(ProductActivation activation, double x) {
    switch (activation) {
        case ProductActivation::none:
            return x;
        case ProductActivation::relu:
            return std::max(x, 0.0);
        case ProductActivation::sigmoid:
            return 1.0 / (1.0 + std::exp(-x));
        case ProductActivation::silu:
            return x / (1.0 + std::exp(-x));
        case ProductActivation::geluExact:
            return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
        case ProductActivation::geluTanh:
            return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
        case ProductActivation::geluSigmoid:
            return x / (1.0 + std::exp(-1.702 * x));
        case ProductActivation::tanh:
            return std::tanh(x);
    }
    return x;
}

/// The epilogue a case asks for: its activation, and its bias and residual when it has them.
template <class Case>
ProductEpilogue epilogueOf(const Case& c, const std::vector<float>& bias,
                           const std::vector<float>& residual) {
    ProductEpilogue epilogue;
    epilogue.bias = c.bias ? bias.data() : nullptr;
    epilogue.activation = c.activation;
    epilogue.residual = c.residual ? residual.data() : nullptr;
    return epilogue;
}

/// x is read at a row stride of `xRowStride` (the depth when 0). With `residualInY` (row-major
/// results), y holds the residual before the call and is itself the epilogue's residual.
std::pair<std::vector<float>, std::vector<float>> run(const PreparedProduct& product,
                                                      const std::vector<float>& weight, const Case& c,
                                                      int64_t xRowStride = 0, bool residualInY = false) {
    if (xRowStride == 0) xRowStride = c.depth;
    const auto x = normalValues(static_cast<size_t>(c.rows * xRowStride), 1.0f, 5);
    const auto bias = normalValues(static_cast<size_t>(c.outputs), 0.5f, 6);
    const auto residual = normalValues(static_cast<size_t>(c.rows * c.outputs), 1.0f, 7);
    const int64_t rowStride = c.columnWise ? 1 : c.outputs, columnStride = c.columnWise ? c.rows : 1;
    std::vector<float> y(static_cast<size_t>(c.rows * c.outputs), std::numeric_limits<float>::quiet_NaN());
    if (residualInY) y = residual;
    std::vector<float> expected(y.size());
    for (int64_t m = 0; m < c.rows; ++m)
        for (int64_t j = 0; j < c.outputs; ++j) {
            double sum = c.bias ? bias[static_cast<size_t>(j)] : 0.0;
            for (int64_t i = 0; i < c.depth; ++i)
                sum += double(x[static_cast<size_t>(m * xRowStride + i)]) *
                       weight[static_cast<size_t>(j * c.depth + i)];
            const auto at = static_cast<size_t>(m * rowStride + j * columnStride);
            expected[at] =
                static_cast<float>(activated(c.activation, sum) + (c.residual ? residual[at] : 0.0));
        }
    ProductEpilogue epilogue = epilogueOf(c, bias, residual);
    if (residualInY && c.residual) epilogue.residual = y.data();
    product.multiply(x.data(), c.rows, xRowStride, y.data(), rowStride, columnStride, epilogue);
    return {y, expected};
}

const std::vector<Case> kCases = {
    {1, 64, 64, false, ProductActivation::none, false, false},        // one row (a decoder step)
    {3, 40, 33, false, ProductActivation::relu, true, false},         // odd sizes
    {70, 1000, 96, false, ProductActivation::silu, true, true},       // several blocks, every step
    {50, 300, 128, true, ProductActivation::geluExact, true, false},  // column-wise (convolution)
    {17, 129, 48, true, ProductActivation::sigmoid, false, true},
    {9, 96, 40, false, ProductActivation::geluTanh, true, false},
    {20, 130, 64, false, ProductActivation::tanh, true, true},
    {4, 72, 0, false, ProductActivation::sigmoid, true, false},  // no depth: the epilogue of 0
    // Many rows through one or two blocks: the rows are cut into parts (the last one shorter) when
    // there are threads to share them.
    {700, 64, 96, false, ProductActivation::silu, true, true},
    {700, 72, 96, true, ProductActivation::relu, true, true},
    // A long input through a small weight: parts of rows that stay in cache, each taken through every
    // block (the last block and the last part shorter), in rows and in columns.
    {33001, 136, 32, false, ProductActivation::silu, true, true},
    {33001, 136, 32, true, ProductActivation::none, true, false},
};

TEST(PreparedProduct, FloatWeightsGiveTheExactProduct) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.depth << " -> " << c.outputs);
        const auto weight = normalValues(static_cast<size_t>(c.outputs * c.depth), 0.1f, 3);
        const auto product = PreparedProduct::fromFloat(weight.data(), c.outputs, c.depth, c.depth, 1);
        EXPECT_FALSE(product->integer8());
        const auto [y, expected] = run(*product, weight, c);
        EXPECT_LT(relativeL2(y, expected), 1e-5);
    }
}

TEST(PreparedProduct, TransposedWeightLayoutIsRead) {
    // A weight stored [depth, outputs] (a matmul's y without transpose_y).
    const Case c{5, 48, 36, false, ProductActivation::none, false, false};
    const auto weight = normalValues(static_cast<size_t>(c.outputs * c.depth), 0.1f, 4);
    std::vector<float> stored(weight.size());
    for (int64_t j = 0; j < c.outputs; ++j)
        for (int64_t i = 0; i < c.depth; ++i)
            stored[static_cast<size_t>(i * c.outputs + j)] = weight[static_cast<size_t>(j * c.depth + i)];
    const auto product = PreparedProduct::fromFloat(stored.data(), c.outputs, c.depth, 1, c.outputs);
    const auto [y, expected] = run(*product, weight, c);
    EXPECT_LT(relativeL2(y, expected), 1e-5);
}

// W · X over channel planes: y[j, p] = Σ_i w[j, i] · x[i, p], operands read and written as planes
// that may be wider than the positions multiplied (a view), every epilogue step per output row;
// positions in several blocks with a narrower last one, or in one.
TEST(PreparedProduct, ChannelPlanesAreMultipliedInPlace) {
    struct PlaneCase {
        int64_t outputs, depth, positions, xStride, yStride;
        ProductActivation activation;
        bool bias, residual;
    };
    const PlaneCase cases[] = {
        {64, 48, 1100, 1100, 1100, ProductActivation::relu, true, true},
        {33, 70, 300, 310, 305, ProductActivation::geluExact, true, false},
        {96, 32, 17, 17, 20, ProductActivation::none, false, true},
        {40, 0, 50, 50, 50, ProductActivation::sigmoid, true, false},  // no depth: the epilogue of 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.depth << " -> " << c.outputs << " over " << c.positions);
        const auto w = normalValues(static_cast<size_t>(c.outputs * c.depth), 0.1f, 11);
        const auto x = normalValues(static_cast<size_t>(std::max<int64_t>(c.depth, 1) * c.xStride), 1.0f, 12);
        const auto bias = normalValues(static_cast<size_t>(c.outputs), 0.5f, 13);
        const auto residual = normalValues(static_cast<size_t>(c.outputs * c.yStride), 1.0f, 14);
        const float untouched = -7.0f;
        std::vector<float> y(static_cast<size_t>(c.outputs * c.yStride), untouched), expected(y);
        for (int64_t j = 0; j < c.outputs; ++j)
            for (int64_t p = 0; p < c.positions; ++p) {
                double sum = c.bias ? bias[static_cast<size_t>(j)] : 0.0;
                for (int64_t i = 0; i < c.depth; ++i)
                    sum += double(w[static_cast<size_t>(j * c.depth + i)]) *
                           x[static_cast<size_t>(i * c.xStride + p)];
                const auto at = static_cast<size_t>(j * c.yStride + p);
                expected[at] =
                    static_cast<float>(activated(c.activation, sum) + (c.residual ? residual[at] : 0.0));
            }
        const ProductEpilogue epilogue = epilogueOf(c, bias, residual);
        multiplyChannelPlanes(w.data(), c.outputs, c.depth, x.data(), c.xStride, c.positions, y.data(),
                              c.yStride, epilogue);
        EXPECT_LT(relativeL2(y, expected), 1e-5);
        for (int64_t j = 0; j < c.outputs; ++j)
            for (int64_t p = c.positions; p < c.yStride; ++p)
                EXPECT_EQ(y[static_cast<size_t>(j * c.yStride + p)], untouched) << "beyond the positions";
    }
}

// Many rows through a weight no larger than x (a vocoder's frames through its layers) are cut by
// rows, each part multiplied by every output straight into y and its epilogue run there: row counts
// that are no multiple of the parts, the fewest rows beyond a decoder step's, widths at and just past
// the blocks' edges (a narrower last block), depths that are no multiple of the layout's, x read at a
// row stride wider than its depth, and a residual that is y itself (added in place). The test runs at
// one, three and eight threads too (tests/CMakeLists.txt), which cut the rows differently.
TEST(PreparedProduct, ManyRowsThroughASmallWeightGiveTheExactProduct) {
    struct RowsCase {
        Case shape;
        int64_t xRowStride;
        bool residualInY;
    };
    const RowsCase cases[] = {
        {{1803, 512, 512, false, ProductActivation::tanh, false, false}, 512, false},
        {{1800, 600, 512, false, ProductActivation::none, false, false}, 512, false},
        {{600, 600, 100, false, ProductActivation::silu, true, true}, 100, false},
        {{129, 65, 33, false, ProductActivation::relu, true, false}, 40, false},
        {{257, 128, 64, false, ProductActivation::geluExact, false, true}, 64, false},
        {{5, 4, 7, false, ProductActivation::sigmoid, true, true}, 7, false},
        {{1000, 192, 96, false, ProductActivation::tanh, true, true}, 96, true},
    };
    for (const auto& [c, xRowStride, residualInY] : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.depth << " -> " << c.outputs << " (x stride "
                                          << xRowStride << (residualInY ? ", residual in y" : "") << ")");
        const auto weight = normalValues(static_cast<size_t>(c.outputs * c.depth), 0.1f, 21);
        const auto product = PreparedProduct::fromFloat(weight.data(), c.outputs, c.depth, c.depth, 1);
        const auto [y, expected] = run(*product, weight, c, xRowStride, residualInY);
        EXPECT_LT(relativeL2(y, expected), 1e-5);
        double worst = 0;
        for (size_t i = 0; i < y.size(); ++i)
            worst = std::max(worst, std::isnan(y[i]) ? 1e9 : std::abs(double(y[i]) - expected[i]));
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(PreparedProduct, Int8WeightsMultiplyInIntegersCloseToTheExactProduct) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.rows << "x" << c.depth << " -> " << c.outputs);
        // int8 values with a scale per output row: the reference multiplies the dequantised weight.
        std::mt19937 random(9);
        std::uniform_int_distribution<int> value(-127, 127);
        std::vector<int8_t> data(static_cast<size_t>(c.outputs * c.depth));
        std::vector<float> scales(static_cast<size_t>(c.outputs)), weight(data.size());
        for (int64_t j = 0; j < c.outputs; ++j) {
            scales[static_cast<size_t>(j)] = 0.001f * static_cast<float>(1 + j % 7);
            for (int64_t i = 0; i < c.depth; ++i) {
                const auto at = static_cast<size_t>(j * c.depth + i);
                data[at] = static_cast<int8_t>(value(random));
                weight[at] = scales[static_cast<size_t>(j)] * data[at];
            }
        }
        const auto product = PreparedProduct::fromInt8(data.data(), c.outputs, c.depth, scales);
        // Without AVX2 the weight takes the exact arithmetic, which is closer still.
        EXPECT_EQ(product->integer8(), PreparedProduct::integerArithmeticAvailable());
        const auto [y, expected] = run(*product, weight, c);
        const double error = relativeL2(y, expected);
        EXPECT_LT(error, 1e-3);
    }
}

TEST(PreparedProduct, IntegerPathKeepsZeroRowsAndNonFiniteValues) {
    const int64_t outputs = 64, depth = 64;
    std::vector<int8_t> data(static_cast<size_t>(outputs * depth), 3);
    const auto product =
        PreparedProduct::fromInt8(data.data(), outputs, depth, std::vector<float>(outputs, 0.5f));
    std::vector<float> x(static_cast<size_t>(3 * depth), 1.0f);
    std::fill(x.begin(), x.begin() + depth, 0.0f);                                   // row 0: zeros
    x[static_cast<size_t>(2 * depth + 5)] = std::numeric_limits<float>::infinity();  // row 2: not finite
    std::vector<float> y(static_cast<size_t>(3 * outputs));
    product->multiply(x.data(), 3, depth, y.data(), outputs, 1);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_FLOAT_EQ(y[static_cast<size_t>(outputs)], 1.5f * depth);
    // A product that meets infinity is not a finite number; the integer path must not hide it.
    EXPECT_FALSE(std::isfinite(y[static_cast<size_t>(2 * outputs)]));
}

// Activations at the ends of their range times weights at the ends of int8 (−128 and 127, side by
// side) give each product its largest pair sums: the integer sums must stay exact there, at every
// vector level (without VNNI pairs of products are added in int16 first, which 7-bit activations
// never saturate and 8-bit ones would). Rows of 0 and 1, or −1 and 0, quantise to the ends of the
// steps, off only by the rounding of the row's scale in fp32, so each result is the exact one to a few
// fp32 roundings (2⁻²⁴ each) of its terms: within 8·2⁻²⁴ of Σ|x·w|. For a weight held in place and one
// reordered at load, through the few-row kernels and the matrix product, in one pass and in two, at
// depths with and without a tail beyond the kernels' vectors.
TEST(PreparedProduct, IntegerSumsStayExactAtTheEndsOfBothRanges) {
    using platform::ml::program::ActivationQuantization;
    if (!PreparedProduct::integerArithmeticAvailable()) GTEST_SKIP() << "no integer arithmetic here";
    const int64_t outputs = 70;
    for (const int64_t depth : {int64_t{256}, int64_t{77}}) {
        // Rows all −128, all 127, the two alternating, then random values.
        std::mt19937 random(23);
        std::uniform_int_distribution<int> value(-128, 127);
        Tensor data = Tensor::allocate(DataType::int8, Shape{outputs, depth});
        std::vector<float> scales;
        for (int64_t j = 0; j < outputs; ++j) {
            scales.push_back(0.001f * static_cast<float>(1 + j % 5));
            for (int64_t i = 0; i < depth; ++i) {
                const int v = j == 0   ? -128
                              : j == 1 ? 127
                              : j == 2 ? (i % 2 == 0 ? -128 : 127)
                                       : value(random);
                data.mutableData<int8_t>()[j * depth + i] = static_cast<int8_t>(v);
            }
        }
        const std::vector<int8_t> bytes(data.data<int8_t>(), data.data<int8_t>() + outputs * depth);
        const auto compact = std::make_shared<const QuantizedWeight>(
            std::move(data), Shape{outputs, 1}, scales, std::vector<float>{}, DataType::float32);
        const std::shared_ptr<const PreparedProduct> products[] = {
            PreparedProduct::fromCompact(compact, true),
            PreparedProduct::fromInt8(bytes.data(), outputs, depth, scales)};
        for (const int64_t rows : {int64_t{1}, int64_t{3}, int64_t{9}}) {
            // Even rows of 0 and 1 (mostly 1), odd rows of −1 and 0 (mostly −1).
            std::vector<float> x(static_cast<size_t>(rows * depth));
            for (int64_t m = 0; m < rows; ++m)
                for (int64_t i = 0; i < depth; ++i)
                    x[static_cast<size_t>(m * depth + i)] = (i + m) % 5 == 0 ? 0.0f
                                                            : m % 2 == 0     ? 1.0f
                                                                             : -1.0f;
            // The integer sum, exact, times the weight row's scale; and the sum of the terms' magnitudes.
            std::vector<double> expected(static_cast<size_t>(rows * outputs)), magnitude(expected.size());
            for (int64_t m = 0; m < rows; ++m)
                for (int64_t j = 0; j < outputs; ++j) {
                    int64_t sum = 0, absolute = 0;
                    for (int64_t i = 0; i < depth; ++i) {
                        const auto term = static_cast<int64_t>(x[static_cast<size_t>(m * depth + i)]) *
                                          bytes[static_cast<size_t>(j * depth + i)];
                        sum += term;
                        absolute += std::abs(term);
                    }
                    const auto at = static_cast<size_t>(m * outputs + j);
                    expected[at] = static_cast<double>(sum) * scales[static_cast<size_t>(j)];
                    magnitude[at] = static_cast<double>(absolute) * scales[static_cast<size_t>(j)];
                }
            for (size_t p = 0; p < 2; ++p)
                for (const bool refined : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << (p == 0 ? "in place, " : "reordered, ") << rows
                                                      << "x" << depth << (refined ? ", refined" : ""));
                    ActivationQuantization how;
                    how.refined = refined;
                    std::vector<float> y(expected.size());
                    products[p]->multiply(x.data(), rows, depth, y.data(), outputs, 1, {}, how);
                    ASSERT_TRUE(products[p]->integer8());
                    for (size_t k = 0; k < y.size(); ++k)
                        ASSERT_NEAR(y[k], expected[k], std::ldexp(8.0, -24) * magnitude[k]) << "result " << k;
                }
        }
    }
}

struct CompactCase {
    enum class Form { int8PerRow, int8PerTensor, float16 } form;
    DataType outputType;  // the weight's type: fp16 rounds dequantised int8 values
    bool transposed;      // the weight stored [depth, outputs] (a matmul's y without transpose_y)
    Case product;
};

/// A compact weight of the case's form with random values, stored [outputs, depth] (or transposed).
std::shared_ptr<const QuantizedWeight> compactWeight(const CompactCase& c) {
    const int64_t outputs = c.product.outputs, depth = c.product.depth;
    const Shape shape = c.transposed ? Shape{depth, outputs} : Shape{outputs, depth};
    const auto count = static_cast<size_t>(outputs * depth);
    if (c.form == CompactCase::Form::float16) {
        Tensor data = Tensor::allocate(DataType::float16, shape);
        const auto values = normalValues(count, 0.1f, 21);
        platform::ml::program::floatToHalf(values.data(), data.mutableData<uint16_t>(), count);
        return std::make_shared<const QuantizedWeight>(std::move(data));
    }
    Tensor data = Tensor::allocate(DataType::int8, shape);
    std::mt19937 random(22);
    std::uniform_int_distribution<int> value(-127, 127);
    for (size_t i = 0; i < count; ++i)
        data.mutableData<int8_t>()[i] = static_cast<int8_t>(value(random));
    std::vector<float> scales;
    Shape scaleShape{1, 1};
    if (c.form == CompactCase::Form::int8PerRow) {
        for (int64_t j = 0; j < outputs; ++j)
            scales.push_back(0.0007f * static_cast<float>(1 + j % 11));
        scaleShape = {outputs, 1};
    } else {
        scales.push_back(0.0013f);
    }
    return std::make_shared<const QuantizedWeight>(std::move(data), scaleShape, std::move(scales),
                                                   std::vector<float>{}, c.outputType);
}

TEST(PreparedProduct, CompactWeightsExpandedPerCallGiveTheProductOfTheirValues) {
    using Form = CompactCase::Form;
    using A = ProductActivation;
    const DataType f32 = DataType::float32, f16 = DataType::float16;
    // Products of more than 4 rows expand the blocks; of up to 4 they read the compact values directly.
    const std::vector<CompactCase> cases = {
        // Sizes off the layout's blocks (16 deep, 64 wide) and the expansion's tiles.
        {Form::int8PerRow, f32, false, {5, 200, 77, false, A::silu, true, true}},
        {Form::int8PerRow, f32, false, {1, 70, 33, false, A::none, false, false}},
        {Form::int8PerTensor, f16, false, {6, 70, 40, true, A::relu, true, false}},
        {Form::int8PerTensor, f16, false, {2, 70, 40, false, A::none, true, false}},
        // Deep rows: blocks narrower than a thread's share, several per product, the last partial.
        {Form::int8PerRow, f32, false, {9, 300, 4100, false, A::none, true, false}},
        {Form::int8PerRow, f32, false, {3, 300, 4100, false, A::none, true, false}},
        // Many rows through two blocks: parts of the rows expand the same blocks.
        {Form::int8PerRow, f32, false, {600, 72, 128, true, A::silu, true, true}},
        // fp16 weights are kept compact from a size on.
        {Form::float16, f16, false, {7, 1037, 1013, false, A::geluTanh, false, true}},
        {Form::float16, f16, false, {4, 1037, 1013, false, A::none, true, false}},
        {Form::float16, f16, true, {4, 1037, 1013, true, A::sigmoid, true, false}},
        {Form::float16, f16, true, {6, 1037, 1013, false, A::none, false, true}},
    };
    for (const CompactCase& c : cases) {
        const Case& p = c.product;
        SCOPED_TRACE(::testing::Message()
                     << "form " << static_cast<int>(c.form) << ", " << p.rows << "x" << p.depth << " -> "
                     << p.outputs << (c.transposed ? " transposed" : ""));
        const auto weight = compactWeight(c);
        const auto product = PreparedProduct::fromCompact(weight, false, c.transposed);
        EXPECT_TRUE(product->expandsCompact());
        EXPECT_FALSE(product->integer8());
        // Beside the compact data, at most the scales.
        EXPECT_LE(product->bytes(), static_cast<size_t>(p.outputs) * sizeof(float));

        // The reference multiplies the dequantised values (int8 through fp16 when that is their type).
        std::vector<float> stored(static_cast<size_t>(p.outputs * p.depth)), values(stored.size());
        weight->dequantizeRows(0, weight->rows(), stored.data());
        for (int64_t j = 0; j < p.outputs; ++j)
            for (int64_t i = 0; i < p.depth; ++i)
                values[static_cast<size_t>(j * p.depth + i)] =
                    stored[static_cast<size_t>(c.transposed ? i * p.outputs + j : j * p.depth + i)];
        const auto [y, expected] = run(*product, values, p);
        EXPECT_LT(relativeL2(y, expected), 1e-5);

        // Widened once at load, the same weight gives the same results.
        PreparedProduct::setExpandingCompact(false);
        const auto widened = PreparedProduct::fromCompact(weight, false, c.transposed);
        PreparedProduct::setExpandingCompact(true);
        EXPECT_FALSE(widened->expandsCompact());
        EXPECT_LT(relativeL2(y, run(*widened, values, p).first), 1e-6);
    }
}

// A compact int8 weight with one scale per row, in the integer arithmetic, is held where it lies
// (nothing prepared beside it at load) and gives the product of its values to the integer path's
// error, whatever its size against the product's blocks; the weight stays unchanged. Products of
// more than a few rows multiply a copy reordered for the matmul, made by the first of them, and
// give the same results after it, for many rows and for a few; products of a few rows alone never
// make it.
TEST(PreparedProduct, CompactInt8WeightsMultiplyInIntegersWhereTheyLie) {
    using A = ProductActivation;
    const std::vector<Case> cases = {
        {70, 1300, 96, false, A::silu, true, true},  // blocks of columns, the last partial
        {3, 40, 33, false, A::relu, true, false},    // depth not a multiple of four
        {50, 300, 130, true, A::geluExact, true, false},
        {300, 200, 72, true, A::relu, true, true},   // into planes, with the residual, in runs of rows
        {1, 64, 64, false, A::none, false, false},   // one row (a decoder step)
        {5, 72, 0, false, A::sigmoid, true, false},  // no depth: the epilogue of 0
    };
    for (const Case& p : cases) {
        SCOPED_TRACE(::testing::Message() << p.rows << "x" << p.depth << " -> " << p.outputs);
        const CompactCase c{CompactCase::Form::int8PerRow, DataType::float32, false, p};
        const auto weight = compactWeight(c);
        const std::vector<int8_t> before(weight->data().data<int8_t>(),
                                         weight->data().data<int8_t>() + p.outputs * p.depth);
        const auto product = PreparedProduct::fromCompact(weight, true);
        EXPECT_EQ(product->integer8(), PreparedProduct::integerArithmeticAvailable());
        if (product->integer8()) {
            EXPECT_LE(product->bytes(), static_cast<size_t>(p.outputs) * 8);
        }
        std::vector<float> values(static_cast<size_t>(p.outputs * p.depth));
        weight->dequantizeRows(0, weight->rows(), values.data());
        // The first call sums the weight's rows (and reorders it for many rows).
        std::vector<float> first;
        for (int call = 0; call < 2; ++call) {
            const auto [y, expected] = run(*product, values, p);
            EXPECT_LT(relativeL2(y, expected), 1e-3);
            if (call == 0)
                first = y;
            else
                EXPECT_EQ(y, first);
        }
        if (product->integer8()) {
            const bool reordered = p.rows > platform::ml::program::kCompactDirectRows && p.depth > 0;
            if (reordered)
                EXPECT_GE(product->bytes(), static_cast<size_t>(p.outputs * p.depth));
            else
                EXPECT_LE(product->bytes(), static_cast<size_t>(p.outputs) * 8);
            // A step of one row after the reordering reads the weight's own rows.
            const Case step{1, p.outputs, p.depth, false, p.activation, p.bias, false};
            const auto [y, expected] = run(*product, values, step);
            EXPECT_LT(relativeL2(y, expected), 1e-3);
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), weight->data().data<int8_t>()));
    }
}

/// The integer-path product of a random int8 weight with per-row scales, `outputs` × `depth`, and
/// the weight's dequantised values.
std::pair<std::shared_ptr<const PreparedProduct>, std::vector<float>> integerProduct(int64_t outputs,
                                                                                     int64_t depth) {
    const CompactCase c{CompactCase::Form::int8PerRow,
                        DataType::float32,
                        false,
                        {1, outputs, depth, false, ProductActivation::none, false, false}};
    const auto weight = compactWeight(c);
    std::vector<float> values(static_cast<size_t>(outputs * depth));
    weight->dequantizeRows(0, weight->rows(), values.data());
    return {PreparedProduct::fromCompact(weight, true), values};
}

// Products that share the quantisation of their activations give, bit for bit, what each gives
// quantising them itself, refined or not, a few rows (a decoder step) or many: on every prediction,
// with new values in the same place each time, and with three shares interleaved, more than a thread
// keeps at once (a product whose share's bytes are gone quantises again).
TEST(PreparedProduct, SharedQuantisationGivesTheResultsOfQuantisingPerProduct) {
    using platform::ml::program::ActivationQuantization;
    using platform::ml::program::QuantizationShare;
    const int64_t depth = 300, widths[] = {200, 1100, 64};
    std::vector<std::shared_ptr<const PreparedProduct>> products;
    for (const int64_t width : widths)
        products.push_back(integerProduct(width, depth).first);
    if (!products[0]->integer8()) GTEST_SKIP() << "no integer arithmetic on this processor";
    for (const int64_t rows : {int64_t{37}, int64_t{3}}) {
        for (const bool refined : {true, false}) {
            SCOPED_TRACE(::testing::Message() << rows << " rows, refined " << refined);
            constexpr int kShares = 3;
            std::vector<std::shared_ptr<const QuantizationShare>> shares;
            std::vector<std::vector<float>> places(kShares,
                                                   std::vector<float>(static_cast<size_t>(rows * depth)));
            for (int share = 0; share < kShares; ++share)
                shares.push_back(std::make_shared<const QuantizationShare>());
            for (uint32_t prediction = 0; prediction < 3; ++prediction) {
                for (int share = 0; share < kShares; ++share) {
                    const auto values =
                        normalValues(places[0].size(), 1.0f + share, 40 + prediction * 7 + share);
                    std::copy(values.begin(), values.end(), places[static_cast<size_t>(share)].begin());
                }
                // Product p of every share, then product p + 1 of every share.
                for (size_t p = 0; p < products.size(); ++p) {
                    for (int share = 0; share < kShares; ++share) {
                        const float* x = places[static_cast<size_t>(share)].data();
                        ActivationQuantization alone;
                        alone.refined = refined;
                        ActivationQuantization shared = alone;
                        shared.share = shares[static_cast<size_t>(share)];
                        shared.first = p == 0;
                        const int64_t width = widths[p];
                        std::vector<float> taken(static_cast<size_t>(rows * width)), own(taken.size());
                        products[p]->multiply(x, rows, depth, taken.data(), width, 1, {}, shared);
                        products[p]->multiply(x, rows, depth, own.data(), width, 1, {}, alone);
                        EXPECT_EQ(taken, own) << "product " << p << " of share " << share;
                    }
                }
            }
        }
    }
}

// One quantisation pass (8-bit activations, 7 without VNNI) leaves a product within the bound its
// steps give (about 1 %, 2 % with 7 bits) and is really taken; the refined form (two passes) stays
// within its bound, smaller by the steps again.
TEST(PreparedProduct, OneQuantisationPassStaysWithinItsBound) {
    using platform::ml::program::ActivationQuantization;
    const int64_t rows = 64, outputs = 300, depth = 1024;
    const auto [product, weight] = integerProduct(outputs, depth);
    if (!product->integer8()) GTEST_SKIP() << "no integer arithmetic on this processor";
    const auto x = normalValues(static_cast<size_t>(rows * depth), 1.0f, 9);
    std::vector<float> expected(static_cast<size_t>(rows * outputs));
    for (int64_t m = 0; m < rows; ++m)
        for (int64_t j = 0; j < outputs; ++j) {
            double sum = 0;
            for (int64_t i = 0; i < depth; ++i)
                sum += double(x[static_cast<size_t>(m * depth + i)]) *
                       weight[static_cast<size_t>(j * depth + i)];
            expected[static_cast<size_t>(m * outputs + j)] = static_cast<float>(sum);
        }
    std::vector<float> single(expected.size()), refined(expected.size());
    ActivationQuantization once;
    once.refined = false;
    product->multiply(x.data(), rows, depth, single.data(), outputs, 1, {}, once);
    product->multiply(x.data(), rows, depth, refined.data(), outputs, 1);
    const double singleError = relativeL2(single, expected), refinedError = relativeL2(refined, expected);
    const int steps = PreparedProduct::activationSteps();
    const double singleBound = quantisedProductBound(x, depth, steps, 1);
    EXPECT_LT(singleError, singleBound);
    EXPECT_GT(singleError, singleBound / 4);
    EXPECT_LT(refinedError, quantisedProductBound(x, depth, steps, 2));
}

namespace fewrows {

using platform::ml::program::parallelFor;

enum class Form { fp32, fp32Transposed, fp16, fp16Small, fp16Transposed, int8, int8AsHalf, int8Integer };

struct FewRowCase {
    Form form;
    int64_t outputs, depth;
};

/// The case's weight as a prepared product, and its values row-major [outputs, depth] as the
/// product must use them (dequantised from the compact form).
std::pair<std::shared_ptr<const PreparedProduct>, std::vector<float>> prepare(const FewRowCase& c) {
    const int64_t outputs = c.outputs, depth = c.depth;
    const auto count = static_cast<size_t>(outputs * depth);
    if (c.form == Form::fp32 || c.form == Form::fp32Transposed) {
        const auto values = normalValues(count, 0.1f, 31);
        if (c.form == Form::fp32)
            return {PreparedProduct::fromFloat(values.data(), outputs, depth, depth, 1), values};
        std::vector<float> stored(count);  // [depth, outputs]
        for (int64_t j = 0; j < outputs; ++j)
            for (int64_t i = 0; i < depth; ++i)
                stored[static_cast<size_t>(i * outputs + j)] = values[static_cast<size_t>(j * depth + i)];
        return {PreparedProduct::fromFloat(stored.data(), outputs, depth, 1, outputs), values};
    }
    const bool transposed = c.form == Form::fp16Transposed;
    const CompactCase::Form form = c.form == Form::fp16 || c.form == Form::fp16Small || transposed
                                       ? CompactCase::Form::float16
                                       : CompactCase::Form::int8PerRow;
    const DataType type =
        c.form == Form::int8 || c.form == Form::int8Integer ? DataType::float32 : DataType::float16;
    const auto weight = compactWeight(
        {form, type, transposed, {1, outputs, depth, false, ProductActivation::none, false, false}});
    std::vector<float> stored(count), values(count);
    weight->dequantizeRows(0, weight->rows(), stored.data());
    for (int64_t j = 0; j < outputs; ++j)
        for (int64_t i = 0; i < depth; ++i)
            values[static_cast<size_t>(j * depth + i)] =
                stored[static_cast<size_t>(transposed ? i * outputs + j : j * depth + i)];
    return {PreparedProduct::fromCompact(weight, c.form == Form::int8Integer, transposed), values};
}

// Products of one to four rows (a decoder step, a few guided rows) by every form of prepared weight,
// against the product of the weight's values in double: sizes off every block and slice (columns
// not a multiple of 16 or 64, depths not a multiple of 16 or 64, several blocks of columns), results
// in rows or in columns with the epilogue, on all the threads and on one. The integer path is held to
// its quantisation's error.
TEST(PreparedProduct, FewRowsGiveTheProductOfTheWeightsValuesInEveryForm) {
    const std::vector<FewRowCase> cases = {
        {Form::fp32, 1037, 77},        {Form::fp32, 200, 1013},
        {Form::fp32, 70, 33},          {Form::fp32Transposed, 300, 130},
        {Form::fp16, 1037, 1013},      {Form::fp16Small, 200, 77},
        {Form::fp16Small, 70, 300},    {Form::fp16Transposed, 1037, 1013},
        {Form::int8, 300, 4100},       {Form::int8, 70, 33},
        {Form::int8AsHalf, 130, 200},  {Form::int8Integer, 1037, 77},
        {Form::int8Integer, 70, 4100}, {Form::int8Integer, 200, 33},
        {Form::fp16, 70, 2600},        {Form::int8, 101, 2600},
        {Form::int8AsHalf, 37, 1500},
    };
    for (const FewRowCase& c : cases) {
        const auto [product, values] = prepare(c);
        if (c.form == Form::fp16Small) {
            EXPECT_FALSE(product->expandsCompact());  // widened for many rows, read compact for a few
        }
        const bool integer = product->integer8();
        for (int64_t rows = 1; rows <= 4; ++rows)
            for (const bool alone : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "form " << static_cast<int>(c.form) << ", " << rows << "x" << c.depth
                             << " -> " << c.outputs << (alone ? " on one thread" : ""));
                const Case p{rows,      c.outputs, c.depth, rows % 2 == 0, ProductActivation::silu,
                             rows != 3, rows > 2};
                std::pair<std::vector<float>, std::vector<float>> result;
                if (alone)
                    // A loop inside a loop's body runs on its thread alone.
                    parallelFor(1, 1, [&](int64_t, int64_t) { result = run(*product, values, p); });
                else
                    result = run(*product, values, p);
                EXPECT_LT(relativeL2(result.first, result.second), integer ? 1e-3 : 1e-5);
            }
    }
}

// The integer path's products of a few rows sum the same integers as its matrix product: each row's
// results are those it gets among more rows than the few-row path takes.
TEST(PreparedProduct, FewRowsInIntegersEqualTheMatrixProductsRows) {
    const auto [product, values] = prepare({Form::int8Integer, 1037, 300});
    if (!product->integer8()) GTEST_SKIP() << "no integer arithmetic on this processor";
    const int64_t many = 9, depth = 300, outputs = 1037;
    const auto x = normalValues(static_cast<size_t>(many * depth), 1.0f, 41);
    std::vector<float> all(static_cast<size_t>(many * outputs));
    product->multiply(x.data(), many, depth, all.data(), outputs, 1);
    for (int64_t rows = 1; rows <= 4; ++rows) {
        std::vector<float> few(static_cast<size_t>(rows * outputs));
        product->multiply(x.data(), rows, depth, few.data(), outputs, 1);
        EXPECT_TRUE(std::equal(few.begin(), few.end(), all.begin())) << rows << " rows";
    }
}

// Each row of a product of a few rows is, bit for bit, the product of that row alone: every
// (row, output) sums its depth in the same order whatever the rows, the outputs taken together and
// the spans the depth is cut into to keep long rows of x in cache. Depths long enough to be cut for
// two to four rows and not for one, ending inside a span and a cache line; widths across blocks of
// outputs and leaving single outputs. (With AVX2 and AVX-512, where a few rows read compact weights.)
TEST(PreparedProduct, FewRowsGiveEachRowsOwnProductBitForBit) {
    using platform::ml::program::VectorLevel;
    using platform::ml::program::vectorLevel;
    if (vectorLevel() == VectorLevel::baseline)
        GTEST_SKIP() << "without vectors a widened weight's rows go through the matrix product";
    const std::vector<FewRowCase> cases = {
        {Form::fp16, 70, 3000}, {Form::fp16, 131, 1100},      {Form::int8, 70, 3000},
        {Form::int8, 37, 2100}, {Form::int8AsHalf, 70, 3000},
    };
    for (const FewRowCase& c : cases) {
        const auto [product, values] = prepare(c);
        const auto x = normalValues(static_cast<size_t>(4 * c.depth), 1.0f, 43);
        std::vector<float> alone(static_cast<size_t>(4 * c.outputs));
        for (int64_t m = 0; m < 4; ++m)
            product->multiply(x.data() + m * c.depth, 1, c.depth, alone.data() + m * c.outputs, c.outputs, 1);
        for (int64_t rows = 2; rows <= 4; ++rows) {
            std::vector<float> few(static_cast<size_t>(rows * c.outputs));
            product->multiply(x.data(), rows, c.depth, few.data(), c.outputs, 1);
            EXPECT_TRUE(std::equal(few.begin(), few.end(), alone.begin()))
                << "form " << static_cast<int>(c.form) << ", " << rows << "x" << c.depth << " -> "
                << c.outputs;
        }
    }
}

// Products run together give bit for bit what each gives alone: two and three products of each
// form, of different widths, the second with the epilogue (bias, activation, residual), one to four
// rows, on all the threads and on one. Each member reads an x of its own (so the bytes an integer
// product quantises must be kept apart until the shared loop runs) or all read one x (the integer
// products then share one quantisation). The first member makes a second product after its first,
// which runs alone. Where the few-row path runs, a member's product waits for the others: the
// second member finds the first one's result not yet written.
TEST(PreparedProduct, ProductsRunTogetherGiveWhatEachGivesAlone) {
    using platform::ml::program::ActivationQuantization;
    using platform::ml::program::QuantizationShare;
    using platform::ml::program::VectorLevel;
    using platform::ml::program::vectorLevel;
    struct Group {
        Form form;
        std::vector<int64_t> widths;
        int64_t depth;
    };
    const std::vector<Group> groups = {
        {Form::fp16, {1037, 200}, 1013},           {Form::fp16Small, {200, 70, 130}, 77},
        {Form::fp16Transposed, {300, 130}, 200},   {Form::int8, {300, 70, 1100}, 300},
        {Form::int8Integer, {1037, 200, 64}, 300}, {Form::fp32, {1037, 70, 200}, 77},
    };
    for (const Group& g : groups) {
        std::vector<std::shared_ptr<const PreparedProduct>> products;
        for (const int64_t width : g.widths)
            products.push_back(prepare({g.form, width, g.depth}).first);
        const size_t count = products.size();
        // Compact values are read by the few-row path with AVX2 too (and without vectors where the weight
        // is expanded at each call), integer rows wherever the integer path runs, fp32 layouts with
        // AVX-512 only.
        const auto form = products[0]->weightForm();
        const bool compact =
            form == PreparedProduct::WeightForm::float16 || form == PreparedProduct::WeightForm::int8;
        const bool fewRowPath =
            vectorLevel() == VectorLevel::avx512 || form == PreparedProduct::WeightForm::integer8 ||
            (compact && (vectorLevel() == VectorLevel::avx2 || products[0]->expandsCompact()));
        for (int64_t rows = 1; rows <= 4; ++rows)
            for (const bool oneX : {false, true})
                for (const bool alone : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "form " << static_cast<int>(g.form) << ", " << count << " products of "
                                 << rows << " rows" << (oneX ? ", one x" : "")
                                 << (alone ? ", one thread" : ""));
                    const int64_t depth = g.depth;
                    std::vector<std::vector<float>> xs, biases, residuals;
                    for (size_t k = 0; k < count; ++k) {
                        const auto seed = static_cast<uint32_t>(oneX ? 50 : 50 + k);
                        xs.push_back(normalValues(static_cast<size_t>(rows * depth), 1.0f, seed));
                        biases.push_back(normalValues(static_cast<size_t>(g.widths[k]), 0.5f, 60));
                        residuals.push_back(normalValues(static_cast<size_t>(rows * g.widths[k]), 1.0f, 61));
                    }
                    const auto share = std::make_shared<const QuantizationShare>();
                    auto epilogue = [&](size_t k) {
                        ProductEpilogue e;
                        if (k == 1) e = {biases[k].data(), ProductActivation::silu, residuals[k].data()};
                        return e;
                    };
                    auto activations = [&](size_t k) {
                        ActivationQuantization how;
                        how.refined = rows % 2 == 1;
                        if (oneX) {
                            how.share = share;
                            how.first = k == 0;
                        }
                        return how;
                    };
                    auto results = [&] {
                        std::vector<std::vector<float>> y;
                        for (size_t k = 0; k <= count; ++k) {
                            const int64_t width = g.widths[k < count ? k : 0];
                            y.emplace_back(static_cast<size_t>(rows * width),
                                           std::numeric_limits<float>::quiet_NaN());
                        }
                        return y;
                    };
                    // Member k's products into y[k] (and the first member's second product into y[count]).
                    auto member = [&](std::vector<std::vector<float>>& y, size_t k) {
                        const int64_t width = g.widths[k];
                        products[k]->multiply(xs[k].data(), rows, depth, y[k].data(), width, 1, epilogue(k),
                                              activations(k));
                        if (k == 0)
                            products[0]->multiply(xs[0].data(), rows, depth, y[count].data(), width, 1, {},
                                                  activations(1));
                    };
                    auto y = results(), expected = results();
                    bool waited = false;
                    auto together = [&] {
                        for (size_t k = 0; k < count; ++k)
                            member(expected, k);
                        PreparedProduct::multiplyTogether(count, [&](size_t k) {
                            if (k == 1) waited = std::isnan(y[0][0]);
                            member(y, k);
                        });
                    };
                    if (alone)
                        // A loop inside a loop's body runs on its thread alone.
                        parallelFor(1, 1, [&](int64_t, int64_t) { together(); });
                    else
                        together();
                    for (size_t k = 0; k <= count; ++k)
                        EXPECT_EQ(y[k], expected[k]) << "product " << k;
                    EXPECT_EQ(waited, fewRowPath);
                }
    }
}

}  // namespace fewrows

}  // namespace

namespace sharing {

using platform::ml::program::prepared::rowParts;
using platform::ml::program::prepared::wholeRowParts;

TEST(PreparedProduct, ManyRowProductsGiveEveryThreadSeveralJobsOfEvenCount) {
    // Jobs of a product of many rows (each part of rows by each block of columns, or each part
    // through every block): about four for each thread, a multiple of the threads where a few parts
    // fewer or more make it so, parts a multiple of 16 rows and each worth a chunk of its own.
    struct Case {
        const char* name;
        int64_t rows, outputs, blocks, width, depth, threads;
        int64_t length;
        bool throughEveryBlock;
        int64_t jobs;
    };
    for (const Case& c : std::vector<Case>{
             {"16 blocks on 8 threads: two parts", 1000, 2048, 16, 128, 512, 8, 512, false, 32},
             {"8 blocks on 8 threads: four parts", 1000, 512, 8, 64, 2048, 8, 256, false, 32},
             {"6 blocks on 8 threads: 24 jobs rather than 36", 1000, 384, 6, 64, 1024, 8, 256, false, 24},
             {"as many blocks as jobs wanted: rows whole", 1000, 4096, 32, 128, 512, 8, 1000, false, 32},
             {"one thread: rows whole", 1000, 2048, 16, 128, 512, 1, 1000, false, 16},
             {"a product too small to cut", 64, 128, 2, 64, 64, 8, 64, false, 2},
             {"a long input through a small weight", 100000, 64, 1, 64, 64, 8, 1024, true, 98},
         }) {
        SCOPED_TRACE(c.name);
        const auto parts = rowParts(c.rows, c.outputs, c.blocks, c.width, c.depth, false, c.threads);
        EXPECT_EQ(parts.length, c.length);
        EXPECT_EQ(parts.throughEveryBlock, c.throughEveryBlock);
        const int64_t count = (c.rows + parts.length - 1) / parts.length;
        EXPECT_EQ(parts.throughEveryBlock ? count : count * c.blocks, c.jobs);
    }
}

TEST(PreparedProduct, WholeRowProductsGiveEveryThreadSeveralParts) {
    // Parts of a product by whole rows: four for each thread where each is still worth a chunk (4
    // MFLOP), more where a part's rows of x and y would not stay in cache (512 KiB), one on one thread.
    struct Case {
        const char* name;
        int64_t rows, outputs, depth, threads, parts;
    };
    for (const Case& c : std::vector<Case>{
             {"1000 rows of 512 on 8 threads", 1000, 512, 512, 8, 32},
             {"1000 rows of 256 on 3 threads", 1000, 256, 256, 3, 12},
             {"few rows: parts still worth a chunk", 40, 512, 512, 8, 5},
             {"a long input: parts that stay in cache", 100000, 256, 256, 8, 391},
             {"one thread", 1000, 512, 512, 1, 1},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wholeRowParts(c.rows, c.outputs, c.depth, c.threads), c.parts);
    }
}

}  // namespace sharing
