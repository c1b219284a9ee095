/*
 * Checks the elementwise operations of the program interpreter by running one operation at a time
 * through runOperation and comparing each output tensor with a reference computed in C++.
 * Table-driven cases cover binary arithmetic, comparisons, logic and select, unary maths and
 * activations, and casts. Float cases run at both fp32 and fp16 with wider tolerances for fp16.
 * Sweeps over float bit patterns hold the vectorised exponential, erf and tanh to fixed ulp
 * bounds. Integer cases pin down wrapping and division-by-zero results.
 */
#include <bit>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// One binary operation: its name in the program text and a float reference applied to each
// broadcast pair of elements.
struct BinaryCase {
    const char* operation;
    std::function<float(float, float)> reference;
};

// Each operation runs on x of shape [2, 3] and y of shape [3], so y repeats along the last axis.
// That is why the reference pairs xv[i] with yv[i % 3].
TEST(ElementwiseKernelTest, BinaryArithmeticBroadcastsInFp32AndFp16) {
    const std::vector<BinaryCase> cases = {
        {"add", [](float a, float b) { return a + b; }},
        {"sub", [](float a, float b) { return a - b; }},
        {"mul", [](float a, float b) { return a * b; }},
        {"real_div", [](float a, float b) { return a / b; }},
        {"floor_div", [](float a, float b) { return std::floor(a / b); }},
        {"mod", [](float a, float b) { return a - std::floor(a / b) * b; }},
        {"pow", [](float a, float b) { return std::pow(std::fabs(a), b); }},
        {"maximum", [](float a, float b) { return std::fmax(a, b); }},
        {"minimum", [](float a, float b) { return std::fmin(a, b); }},
    };
    // Six values for the [2, 3] x, with mixed signs so floor_div and mod see negative quotients.
    const std::vector<float> xs = {1.5f, -2.25f, 3.0f, -0.5f, 0.75f, 2.5f};
    const std::vector<float> ys = {0.5f, -1.5f, 2.0f};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.operation);
        std::vector<float> x = xs;
        // pow gets non-negative bases only, since a negative base with a non-integer exponent such
        // as 0.5 has no real result. The reference also takes fabs, so the two stay consistent.
        if (std::string(testCase.operation) == "pow")
            for (auto& v : x)
                v = std::fabs(v);
        // The fp16 pass builds expected values from inputs passed through roundedToHalf, and
        // passes the results through it again. It allows 1e-3 instead of 1e-6.
        for (const bool half : {false, true}) {
            const auto xv = half ? roundedToHalf(x) : x;
            const auto yv = half ? roundedToHalf(ys) : ys;
            std::vector<float> expected;
            for (size_t i = 0; i < xv.size(); ++i)
                expected.push_back(testCase.reference(xv[i], yv[i % 3]));
            const std::vector<NamedInput> inputs = {{"x", half ? f16({2, 3}, x) : f32({2, 3}, x)},
                                                    {"y", half ? f16({3}, ys) : f32({3}, ys)}};
            const Tensor out =
                runOperation("ios17", inputs, half ? "tensor<fp16, [2, 3]>" : "tensor<fp32, [2, 3]>",
                             std::string(testCase.operation) + "(x = x, y = y)");
            EXPECT_EQ(out.dataType(), half ? DataType::float16 : DataType::float32);
            // The output type must follow the input type, so fp16 inputs must not be widened to
            // fp32.
            expectValues(out, half ? roundedToHalf(expected) : expected, half ? 1e-3f : 1e-6f);
        }
    }
}

// Integer division truncates for real_div and floors for floor_div. mod takes the divisor's sign:
// 7 mod -2 gives 7 - (-4)(-2) = -1. A zero divisor gives 0, and INT32_MIN by -1 wraps instead of
// trapping.
TEST(ElementwiseKernelTest, IntegerArithmeticFloorsTowardMinusInfinityAndNeverTraps) {
    const std::vector<NamedInput> inputs = {{"x", i32({6}, {7, -7, 7, -7, 5, INT32_MIN})},
                                            {"y", i32({6}, {2, 2, -2, -2, 0, -1})}};
    auto run = [&](const char* operation) {
        return runOperation("ios17", inputs, "tensor<int32, [6]>", std::string(operation) + "(x = x, y = y)");
    };
    // -7 / 2 truncates to -3 here, while floor_div gives -4.
    expectIntegers(run("real_div"), {3, -3, -3, 3, 0, INT32_MIN});
    expectIntegers(run("floor_div"), {3, -4, -4, 3, 0, INT32_MIN});
    expectIntegers(run("mod"), {1, 1, -1, -1, 0, 0});
    // INT32_MIN + (-1) wraps to INT32_MAX.
    expectIntegers(run("add"), {9, -5, 5, -9, 5, INT32_MAX});
    expectIntegers(run("mul"), {14, -14, -14, 14, 0, INT32_MIN});
    // Negative exponents give 0 in integers (7^-2 is 0), x^0 is 1, and INT32_MIN^-1 is 0.
    expectIntegers(run("pow"), {49, 49, 0, 0, 1, 0});
}

// NumPy broadcasting: shapes [2, 1, 3] and [4, 1] align from the right to give [2, 4, 3]. Element
// (a, b, c) is x[a * 3 + c] + y[b]; for a = 1, b = 2, c = 0 that is x[3] + y[2].
TEST(ElementwiseKernelTest, BroadcastsLikeNumpy) {
    std::vector<float> x = ramp(6), y = ramp(4, 1.0f);
    const Tensor out = runOperation("ios15", {{"x", f32({2, 1, 3}, x)}, {"y", f32({4, 1}, y)}},
                                    "tensor<fp32, [2, 4, 3]>", "add(x = x, y = y)");
    std::vector<float> expected;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 3; ++c)
                expected.push_back(x[static_cast<size_t>(a * 3 + c)] + y[static_cast<size_t>(b)]);
    expectValues(out, expected);

    // Two rank-0 inputs give a rank-0 result: 2 * 3 = 6.
    const Tensor scalar =
        runOperation("ios15", {{"x", f32({}, {2})}, {"y", f32({}, {3})}}, "fp32", "mul(x = x, y = y)");
    EXPECT_EQ(scalar.rank(), 0);
    expectValues(scalar, {6});
    // A zero-length leading axis broadcast against [3] gives an empty [0, 3] result rather than an
    // error.
    const Tensor empty = runOperation("ios15", {{"x", f32({0, 3}, {})}, {"y", f32({3}, {1, 2, 3})}},
                                      "tensor<fp32, [0, 3]>", "sub(x = x, y = y)");
    EXPECT_EQ(empty.elementCount(), 0);
    // Trailing sizes 3 and 2 differ and neither is 1, so the shapes cannot broadcast and the run
    // must throw ProgramError.
    EXPECT_THROW(runOperation("ios15", {{"x", f32({2, 3}, ramp(6))}, {"y", f32({2}, {1, 2})}},
                              "tensor<fp32, [2, 3]>", "add(x = x, y = y)"),
                 ProgramError);
}

TEST(ElementwiseKernelTest, ComparisonsLogicAndSelect) {
    // The scalar y = 2 broadcasts over all four x values. The NaN in x makes every comparison
    // false except not_equal.
    const std::vector<NamedInput> numbers = {{"x", f32({4}, {1, 2, 3, NAN})}, {"y", f32({}, {2})}};
    const std::vector<std::pair<const char*, std::vector<int64_t>>> comparisons = {
        {"equal", {0, 1, 0, 0}},      {"not_equal", {1, 0, 1, 1}}, {"less", {1, 0, 0, 0}},
        {"less_equal", {1, 1, 0, 0}}, {"greater", {0, 0, 1, 0}},   {"greater_equal", {0, 1, 1, 0}},
    };
    // Boolean results are read back as 0 and 1 through expectIntegers.
    for (const auto& [operation, expected] : comparisons) {
        SCOPED_TRACE(operation);
        const Tensor out =
            runOperation("ios15", numbers, "tensor<bool, [4]>", std::string(operation) + "(x = x, y = y)");
        EXPECT_EQ(out.dataType(), DataType::boolean);
        expectIntegers(out, expected);
    }
    const std::vector<NamedInput> flags = {{"x", booleans({4}, {0, 0, 1, 1})},
                                           {"y", booleans({4}, {0, 1, 0, 1})}};
    expectIntegers(runOperation("ios15", flags, "tensor<bool, [4]>", "logical_and(x = x, y = y)"),
                   {0, 0, 0, 1});
    expectIntegers(runOperation("ios15", flags, "tensor<bool, [4]>", "logical_or(x = x, y = y)"),
                   {0, 1, 1, 1});
    expectIntegers(runOperation("ios15", flags, "tensor<bool, [4]>", "logical_xor(x = x, y = y)"),
                   {0, 1, 1, 0});
    // logical_not takes only x, so it gets just the first input.
    expectIntegers(runOperation("ios15", {flags[0]}, "tensor<bool, [4]>", "logical_not(x = x)"),
                   {1, 1, 0, 0});

    // cond [2, 1], a [1, 3] and the scalar b broadcast together to [2, 3]. Row 0 has cond 1 and
    // takes a, and row 1 takes b = -1 throughout.
    const Tensor selected = runOperation(
        "ios15", {{"c", booleans({2, 1}, {1, 0})}, {"a", i32({1, 3}, {1, 2, 3})}, {"b", i32({}, {-1})}},
        "tensor<int32, [2, 3]>", "select(a = a, b = b, cond = c)");
    expectIntegers(selected, {1, 2, 3, -1, -1, -1});
}

// One unary case: the whole call text, including any attributes, the six input values, and a float
// reference.
struct UnaryCase {
    const char* call;
    std::vector<float> input;
    std::function<float(float)> reference;
};

TEST(ElementwiseKernelTest, UnaryOperationsAndActivationsMatchTheirFormulas) {
    // Inputs are picked per domain: mixed signs in general, positive values for sqrt, log, rsqrt
    // and inverse, and values inside (-1, 1) for tan, asin, acos and atanh.
    const std::vector<float> mixed = {-2.5f, -0.75f, 0.0f, 0.5f, 1.25f, 7.0f};
    const std::vector<float> positive = {0.125f, 0.5f, 1.0f, 2.0f, 3.5f, 9.0f};
    const std::vector<float> unit = {-0.9f, -0.5f, 0.0f, 0.25f, 0.5f, 0.75f};
    // Shared by the sigmoid, silu and sigmoid-approximated gelu references.
    auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    // Where an attribute is left out, the reference shows the default in use. For example, plain
    // inverse adds 1e-4 to v, while epsilon = 0 gives 1 / v exactly.
    const std::vector<UnaryCase> cases = {
        {"abs(x = x)", mixed, [](float v) { return std::fabs(v); }},
        {"sign(x = x)", mixed, [](float v) { return v > 0   ? 1.0f
                                                    : v < 0 ? -1.0f
                                                            : 0.0f; }},
        {"square(x = x)", mixed, [](float v) { return v * v; }},
        {"exp2(x = x)", mixed, [](float v) { return std::exp2(v); }},
        {"exp(x = x)", mixed, [](float v) { return std::exp(v); }},
        {"erf(x = x)", mixed, [](float v) { return std::erf(v); }},
        {"sqrt(x = x)", positive, [](float v) { return std::sqrt(v); }},
        {"floor(x = x)", mixed, [](float v) { return std::floor(v); }},
        {"ceil(x = x)", mixed, [](float v) { return std::ceil(v); }},
        {"round(x = x)", {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.6f}, [](float v) { return std::nearbyint(v); }},
        {"sin(x = x)", mixed, [](float v) { return std::sin(v); }},
        {"cos(x = x)", mixed, [](float v) { return std::cos(v); }},
        {"tan(x = x)", unit, [](float v) { return std::tan(v); }},
        {"asin(x = x)", unit, [](float v) { return std::asin(v); }},
        {"acos(x = x)", unit, [](float v) { return std::acos(v); }},
        {"atan(x = x)", mixed, [](float v) { return std::atan(v); }},
        {"sinh(x = x)", mixed, [](float v) { return std::sinh(v); }},
        {"cosh(x = x)", mixed, [](float v) { return std::cosh(v); }},
        {"atanh(x = x)", unit, [](float v) { return std::atanh(v); }},
        {"log(x = x)", positive, [](float v) { return std::log(v); }},
        {"log(epsilon = fp32(1), x = x)", positive, [](float v) { return std::log(v + 1); }},
        {"rsqrt(x = x)", positive, [](float v) { return 1 / std::sqrt(v); }},
        {"inverse(x = x)", positive, [](float v) { return 1 / (v + 1e-4f); }},
        {"inverse(epsilon = fp32(0), x = x)", positive, [](float v) { return 1 / v; }},
        {"clip(alpha = fp32(-1), beta = fp32(1), x = x)", mixed,
         [](float v) { return std::clamp(v, -1.0f, 1.0f); }},
        {"threshold(alpha = fp32(0.5), x = x)", mixed, [](float v) { return std::fmax(v, 0.5f); }},
        {"relu(x = x)", mixed, [](float v) { return std::fmax(v, 0.0f); }},
        {"relu6(x = x)", mixed, [](float v) { return std::clamp(v, 0.0f, 6.0f); }},
        {"sigmoid(x = x)", mixed, sigmoid},
        {"tanh(x = x)", mixed, [](float v) { return std::tanh(v); }},
        {"silu(x = x)", mixed, [&](float v) { return v * sigmoid(v); }},
        {"gelu(x = x)", mixed, [](float v) { return 0.5f * v * (1 + std::erf(v / std::sqrt(2.0f))); }},
        {"gelu(mode = string(\"TANH_APPROXIMATION\"), x = x)", mixed,
         [](float v) {
             return 0.5f * v * (1 + std::tanh(std::sqrt(2 / 3.14159265f) * (v + 0.044715f * v * v * v)));
         }},
        {"gelu(mode = string(\"SIGMOID_APPROXIMATION\"), x = x)", mixed,
         [&](float v) { return v * sigmoid(1.702f * v); }},
        {"softplus(x = x)", mixed, [](float v) { return std::log(1 + std::exp(v)); }},
        {"softsign(x = x)", mixed, [](float v) { return v / (1 + std::fabs(v)); }},
        {"elu(alpha = fp32(0.5), x = x)", mixed,
         [](float v) { return v > 0 ? v : 0.5f * (std::exp(v) - 1); }},
        {"leaky_relu(alpha = fp32(0.1), x = x)", mixed, [](float v) { return v >= 0 ? v : 0.1f * v; }},
        {"thresholded_relu(alpha = fp32(0.5), x = x)", mixed, [](float v) { return v >= 0.5f ? v : 0.0f; }},
        {"clamped_relu(alpha = fp32(0.5), beta = fp32(1), x = x)", mixed,
         [](float v) { return v >= 0 ? std::fmin(1.0f, v) : std::fmin(1.0f, 0.5f * v); }},
        {"linear_activation(alpha = fp32(2), beta = fp32(-1), x = x)", mixed,
         [](float v) { return 2 * v - 1; }},
        {"scaled_tanh(alpha = fp32(2), beta = fp32(0.5), x = x)", mixed,
         [](float v) { return 2 * std::tanh(0.5f * v); }},
        {"sigmoid_hard(alpha = fp32(0.2), beta = fp32(0.5), x = x)", mixed,
         [](float v) { return std::clamp(0.2f * v + 0.5f, 0.0f, 1.0f); }},
    };
    // Both precisions feed the same input to the operation. The fp16 expectation is computed from
    // the rounded input and rounded again, so only the kernel's own error counts against the 1e-3
    // tolerance.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.call);
        for (const bool half : {false, true}) {
            const auto input = half ? roundedToHalf(testCase.input) : testCase.input;
            std::vector<float> expected;
            for (float v : input)
                expected.push_back(testCase.reference(v));
            const Tensor out = runOperation(
                "ios17", {{"x", half ? f16({2, 3}, testCase.input) : f32({2, 3}, testCase.input)}},
                half ? "tensor<fp16, [2, 3]>" : "tensor<fp32, [2, 3]>", testCase.call);
            expectValues(out, half ? roundedToHalf(expected) : expected, half ? 1e-3f : 2e-6f);
        }
    }
}

// The sweep starts at -120 and steps by 0.37, which gives several hundred values in one row. The
// extra points sit on both sides of about ±88, where expf overflows or loses precision.
TEST(ElementwiseKernelTest, ExponentialActivationsOverTheWholeRange) {
    // sigmoid, silu, softmax and gelu use their own vectorised exponential: far tails, values around
    // the range limits of expf, NaN and (for sigmoid) infinities, in a row long enough for the
    // vector loop and its remainder.
    std::vector<float> x;
    for (float v = -120.0f; v <= 120.0f; v += 0.37f)
        x.push_back(v);
    for (float v : {-88.5f, -87.4f, -87.2f, 88.6f, 88.8f, 1e-8f, -1e-8f, 0.0f})
        x.push_back(v);
    const auto n = static_cast<int64_t>(x.size());
    const std::string type = "tensor<fp32, [1, " + std::to_string(n) + "]>";
    // References are computed in double and cast to float once, so the 2e-6 tolerance measures the
    // kernel's float error alone.
    auto sigmoid = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    std::vector<float> expectedSigmoid, expectedSilu, expectedSoftmax;
    double maximum = -INFINITY, sum = 0;
    for (float v : x) {
        expectedSigmoid.push_back(static_cast<float>(sigmoid(v)));
        expectedSilu.push_back(static_cast<float>(v * sigmoid(v)));
        // The maximum is subtracted before exponentiating, as a stable softmax does, so exp never
        // overflows in the reference.
        maximum = std::max<double>(maximum, v / 8.0);
    }
    for (float v : x)
        sum += std::exp(v / 8.0 - maximum);
    for (float v : x)
        expectedSoftmax.push_back(static_cast<float>(std::exp(v / 8.0 - maximum) / sum));
    const std::vector<NamedInput> inputs = {{"x", f32({1, n}, x)}};
    expectValues(runOperation("ios17", inputs, type, "sigmoid(x = x)"), expectedSigmoid, 2e-6f);
    expectValues(runOperation("ios17", inputs, type, "silu(x = x)"), expectedSilu, 2e-6f);
    // Dividing by 8, a power of two, is exact in float. The kernel input and the double reference
    // therefore see the same values.
    auto scaled = x;
    for (auto& v : scaled)
        v /= 8.0f;
    expectValues(
        runOperation("ios17", {{"x", f32({1, n}, scaled)}}, type, "softmax(axis = int32(-1), x = x)"),
        expectedSoftmax, 2e-6f);

    // The exact gelu runs on its own vectorised erf: dense near zero (where erf is steep), out to
    // and past where erf rounds to ±1, against the double formula.
    std::vector<float> geluX;
    // A step of 0.013 packs many points into the steep region near zero. The extras probe signed
    // zeros, tiny values and magnitudes far past saturation.
    for (float v = -12.0f; v <= 12.0f; v += 0.013f)
        geluX.push_back(v);
    for (float v : {1e-8f, -1e-8f, 1e-30f, 0.0f, -0.0f, 30.0f, -30.0f, 1e6f, -1e6f})
        geluX.push_back(v);
    std::vector<float> expectedGelu;
    for (float v : geluX)
        expectedGelu.push_back(static_cast<float>(0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)))));
    const auto geluCount = static_cast<int64_t>(geluX.size());
    expectValues(runOperation("ios17", {{"x", f32({1, geluCount}, geluX)}},
                              "tensor<fp32, [1, " + std::to_string(geluCount) + "]>", "gelu(x = x)"),
                 expectedGelu, 2e-6f);

    // NaN must come through as NaN, infinities must saturate to 1 and 0, and 0 must give exactly
    // 0.5.
    const std::vector<float> special = {NAN, INFINITY, -INFINITY, NAN, 3.0f, -3.0f, NAN, 0.0f};
    expectValues(
        runOperation("ios17", {{"x", f32({8}, special)}}, "tensor<fp32, [8]>", "sigmoid(x = x)"),
        {NAN, 1.0f, 0.0f, NAN, static_cast<float>(sigmoid(3)), static_cast<float>(sigmoid(-3)), NAN, 0.5f});
    // relu: NaN gives 0 (as fmax(NaN, 0) does).
    const auto relu =
        runOperation("ios17", {{"x", f32({8}, special)}}, "tensor<fp32, [8]>", "relu(x = x)").toFloat32();
    EXPECT_EQ(relu, (std::vector<float>{0.0f, INFINITY, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(ElementwiseKernelTest, ErfAndExactGeluAreAsAccurateAsTheLibraryErf) {
    // erf and the exact gelu run on a vectorised erf: a dense sweep of float bit patterns from the
    // subnormals to where erf is 1, both signs, against erf in double. erf within 2 ulp everywhere;
    // gelu, whose 1 + erf cancels for negative x, no further from the exact value than the
    // formula on the library's erff is, give or take 2 ulp of its erf (scaled by x / 2) and 2 ulp
    // of the result.
    std::vector<float> x;
    // The loop starts at bit pattern 1, the smallest subnormal, and takes an odd stride of 4099 so
    // the samples vary in mantissa as well as exponent. Each sample is also tested with its sign
    // flipped.
    for (uint32_t bits = 1; bits < 0x41100000u; bits += 4099) {
        const float v = std::bit_cast<float>(bits);
        x.push_back(v);
        x.push_back(-v);
    }
    // The extra points include signed zeros, values chosen near points where erf's behaviour
    // changes, and huge magnitudes that must give exactly ±1.
    for (float v : {0.0f, -0.0f, 0.9277f, 0.92775f, 3.9f, 4.0f, 1e30f, -1e30f})
        x.push_back(v);
    const auto n = static_cast<int64_t>(x.size());
    const std::string type = "tensor<fp32, [1, " + std::to_string(n) + "]>";
    const std::vector<NamedInput> inputs = {{"x", f32({1, n}, x)}};
    const auto erf = runOperation("ios17", inputs, type, "erf(x = x)").toFloat32();
    const auto gelu = runOperation("ios17", inputs, type, "gelu(x = x)").toFloat32();
    // An ulp here is the gap from |value|, rounded to float, to the next float above it. Near 1.0
    // that is 2^-23.
    auto ulp = [](double value) {
        const float magnitude = std::fabs(static_cast<float>(value));
        return static_cast<double>(std::nextafter(magnitude, INFINITY) - magnitude);
    };
    double worstErf = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        const double exactErf = std::erf(v);
        // The worst ratio in ulp is tracked for reporting. ASSERT_LE stops at the first failing
        // input, so one regression does not flood the log.
        worstErf = std::max(worstErf, std::fabs(erf[i] - exactErf) / ulp(exactErf));
        ASSERT_LE(std::fabs(erf[i] - exactErf), 2 * ulp(exactErf)) << "erf(" << x[i] << ")";
        const double exactGelu = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
        // This is what gelu gives on float erf. The kernel's gelu need only be no worse than it,
        // plus the allowance, because 1 + erf cancels badly for negative x.
        const float library = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
        // |v| times one ulp of erf equals 2 ulp scaled by |v| / 2, the factor gelu applies to erf.
        // 2 ulp of the result are added on top.
        const double allowance = std::fabs(v) * ulp(std::erf(v / std::sqrt(2.0))) + 2 * ulp(exactGelu);
        ASSERT_LE(std::fabs(gelu[i] - exactGelu), std::fabs(library - exactGelu) + allowance)
            << "gelu(" << x[i] << ")";
    }
    // The worst erf error in ulp is written as a test property, where it can be read without a
    // failure.
    RecordProperty("worst_erf_ulp", std::to_string(worstErf));
    const auto special = runOperation("ios17", {{"x", f32({4}, {NAN, INFINITY, -INFINITY, 0.0f})}},
                                      "tensor<fp32, [4]>", "erf(x = x)")
                             .toFloat32();
    // NaN must stay NaN, the infinities must give exactly ±1, and erf(0) must be exactly 0.
    EXPECT_TRUE(std::isnan(special[0]));
    EXPECT_EQ(special[1], 1.0f);
    EXPECT_EQ(special[2], -1.0f);
    EXPECT_EQ(special[3], 0.0f);
}

TEST(ElementwiseKernelTest, TanhIsWithinThreeUlpEverywhere) {
    // tanh, scaled_tanh and the tanh form of gelu run on a vectorised tanh: a dense sweep of float bit
    // patterns from the subnormals to beyond where tanh is 1, both signs, against tanh in double,
    // across the switch between its two branches.
    std::vector<float> x;
    // The same bit-pattern sweep as for erf, with a higher upper bound so the sweep goes past
    // where tanh reaches 1.
    for (uint32_t bits = 1; bits < 0x41300000u; bits += 4099) {
        const float v = std::bit_cast<float>(bits);
        x.push_back(v);
        x.push_back(-v);
    }
    // The extras sit just below and at 0.625, and around 9 to 10, so both sides of the kernel's
    // branch switch and the approach to saturation are covered.
    for (float v : {0.0f, 0.6249999f, 0.625f, 9.0f, 9.02f, 10.0f, 1e30f, -1e30f})
        x.push_back(v);
    const auto n = static_cast<int64_t>(x.size());
    const std::string type = "tensor<fp32, [1, " + std::to_string(n) + "]>";
    const std::vector<NamedInput> inputs = {{"x", f32({1, n}, x)}};
    const auto tanh = runOperation("ios15", inputs, type, "tanh(x = x)").toFloat32();
    const auto scaled =
        runOperation("ios15", inputs, type, "scaled_tanh(alpha = fp32(2), beta = fp32(0.5), x = x)").toFloat32();
    auto ulp = [](double value) {
        const float magnitude = std::fabs(static_cast<float>(value));
        return static_cast<double>(std::nextafter(magnitude, INFINITY) - magnitude);
    };
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double exact = std::tanh(static_cast<double>(x[i]));
        worst = std::max(worst, std::fabs(tanh[i] - exact) / ulp(exact));
        ASSERT_LE(std::fabs(tanh[i] - exact), 3 * ulp(exact)) << "tanh(" << x[i] << ")";
        const double exactScaled = 2 * std::tanh(0.5 * static_cast<double>(x[i]));
        ASSERT_LE(std::fabs(scaled[i] - exactScaled), 3 * ulp(exactScaled)) << "scaled_tanh(" << x[i] << ")";
    }
    RecordProperty("worst_tanh_ulp", std::to_string(worst));
    const auto special = runOperation("ios15", {{"x", f32({5}, {NAN, INFINITY, -INFINITY, 0.0f, -0.0f})}},
                                      "tensor<fp32, [5]>", "tanh(x = x)")
                             .toFloat32();
    EXPECT_TRUE(std::isnan(special[0]));
    EXPECT_EQ(special[1], 1.0f);
    EXPECT_EQ(special[2], -1.0f);
    EXPECT_EQ(special[3], 0.0f);
    // tanh(-0.0) must keep the sign of zero, which an equality check against 0.0f would not show.
    EXPECT_TRUE(std::signbit(special[4]));
}

TEST(ElementwiseKernelTest, PerChannelActivations) {
    // Shape [1, 2, 4]: values 0 to 3 form channel 0 and values 4 to 7 form channel 1.
    const std::vector<float> x = {-1, 2, -3, 4, -5, 6, -7, 8};  // [1, 2, 4]
    // alpha has one entry per channel on axis 1: -1 * 0.5 = -0.5 in channel 0 and -5 * 0.25 =
    // -1.25 in channel 1. Positive values pass through.
    const Tensor prelu = runOperation("ios15", {{"x", f32({1, 2, 4}, x)}}, "tensor<fp32, [1, 2, 4]>",
                                      "prelu(alpha = tensor<fp32, [2]>([0.5, 0.25]), x = x)");
    expectValues(prelu, {-0.5f, 2, -1.5f, 4, -1.25f, 6, -1.75f, 8});
    const Tensor parametric = runOperation(
        "ios15", {{"x", f32({1, 2, 4}, x)}}, "tensor<fp32, [1, 2, 4]>",
        "softplus_parametric(alpha = tensor<fp32, [2]>([1, 2]), beta = tensor<fp32, [2]>([1, 0.5]), x = x)");
    std::vector<float> expected;
    for (size_t i = 0; i < x.size(); ++i) {
        // Elements 0 to 3 belong to channel 0 and take alpha 1 and beta 1. Elements 4 to 7 take
        // alpha 2 and beta 0.5.
        const float alpha = i < 4 ? 1.0f : 2.0f, beta = i < 4 ? 1.0f : 0.5f;
        expected.push_back(alpha * std::log(1 + std::exp(beta * x[i])));
    }
    expectValues(parametric, expected);
}

TEST(ElementwiseKernelTest, IntegerUnaryOperations) {
    // INT32_MIN checks the wrapping results of abs and square.
    const std::vector<NamedInput> inputs = {{"x", i32({4}, {-3, 0, 2, INT32_MIN})}};
    // abs(INT32_MIN) has no int32 result, so it wraps and stays INT32_MIN.
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [4]>", "abs(x = x)"), {3, 0, 2, INT32_MIN});
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [4]>", "sign(x = x)"), {-1, 0, 1, -1});
    // INT32_MIN squared is 2^62, and its low 32 bits are 0.
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [4]>", "square(x = x)"), {9, 0, 4, 0});
    // threshold acts as max(x, alpha): values below 1 become 1.
    expectIntegers(runOperation("ios15", inputs, "tensor<int32, [4]>", "threshold(alpha = int32(1), x = x)"),
                   {1, 1, 2, 1});
}

// One cast: the input tensor, the target dtype string, the result type text, and the expected
// elements as doubles. Each expected value is exact in its target type, so it can be compared for
// equality.
struct CastCase {
    Tensor input;
    const char* dtype;
    const char* resultType;
    std::vector<double> expected;
};

TEST(ElementwiseKernelTest, CastTruncatesClampsAndRounds) {
    const float inf = std::numeric_limits<float>::infinity();
    // Float to integer truncates toward zero, NaN gives 0, and out-of-range values clamp. To bool,
    // any nonzero value, including -0.5 and NaN, gives 1.
    const std::vector<CastCase> cases = {
        {f32({4}, {-1.2f, -3.6f, 4.5f, 6.7f}), "int32", "tensor<int32, [4]>", {-1, -3, 4, 6}},
        {f32({4}, {NAN, 3e9f, -3e9f, -0.5f}), "int32", "tensor<int32, [4]>", {0, INT32_MAX, INT32_MIN, 0}},
        {f32({4}, {0, -0.5f, 2, NAN}), "bool", "tensor<bool, [4]>", {0, 1, 1, 1}},
        {booleans({2}, {1, 0}), "fp32", "tensor<fp32, [2]>", {1, 0}},
        {i32({3}, {-7, 70000, 2049}), "fp16", "tensor<fp16, [3]>", {-7, inf, 2048}},
        {f32({3}, {1.0f / 3, 65519, -1e6f}),
         "fp16",
         "tensor<fp16, [3]>",
         {halfToFloat(floatToHalf(1.0f / 3)), 65504, -inf}},
        {f16({2}, {0.5f, -2}), "fp32", "tensor<fp32, [2]>", {0.5, -2}},
        {f32({3}, {-200, 100.7f, 300}), "int8", "tensor<int8, [3]>", {-128, 100, 127}},
        {f32({3}, {-5, 100.7f, 300}), "uint8", "tensor<uint8, [3]>", {0, 100, 255}},
        {i32({2}, {-1, 70000}), "int16", "tensor<int16, [2]>", {-1, 32767}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.dtype);
        const Tensor out =
            runOperation("ios17", {{"x", testCase.input}}, testCase.resultType,
                         std::string("cast(dtype = string(\"") + testCase.dtype + "\"), x = x)");
        ASSERT_EQ(out.elementCount(), static_cast<int64_t>(testCase.expected.size()));
        for (size_t i = 0; i < testCase.expected.size(); ++i)
            EXPECT_EQ(out.elementAsDouble(static_cast<int64_t>(i)), testCase.expected[i]) << "at " << i;
    }
    // A dtype name the cast does not know must throw ProgramError instead of producing a tensor.
    EXPECT_THROW(runOperation("ios17", {{"x", f32({1}, {1})}}, "tensor<int32, [1]>",
                              "cast(dtype = string(\"int7\"), x = x)"),
                 ProgramError);
}

}  // namespace
}  // namespace platform::ml::program
