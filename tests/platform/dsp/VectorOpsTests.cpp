/*
 * Checks the element-wise, reduction, search and conversion routines against plain scalar
 * arithmetic. Inputs come from seeded random vectors or small hand-worked vectors. Lengths are
 * chosen around eight-element blocks, so both the blocked part and the tail of each routine run.
 * Other tests pin down behaviour on empty input, NaN, infinities and size mismatches. The
 * half-precision tests cover every 16-bit pattern and round-to-nearest-even edge cases.
 */
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dsp/VectorOps.hpp"

namespace platform::dsp {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
// Outputs are filled with NaN before each call, and NaN never compares equal, so any element a
// routine leaves unwritten fails its check.
const float nan = std::numeric_limits<float>::quiet_NaN();

// The default range [-2, 2] keeps std::exp and squares well inside float range.
std::vector<float> randomValues(size_t count, unsigned seed, float low = -2.0f, float high = 2.0f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(low, high);
    std::vector<float> values(count);
    for (auto& value : values)
        value = distribution(generator);
    return values;
}

// Lengths around the eight-lane blocks of the implementation, so every tail is visited.
const size_t lengths[] = {0, 1, 7, 8, 9, 33, 400};

// Each entry pairs a routine with a scalar lambda. Routines that take an extra constant are
// wrapped in lambdas that bind it, so every entry has the same call shape.
TEST(VectorOpsTest, ElementWiseOperationsMatchScalarArithmetic) {
    using Binary = std::function<void(std::span<const float>, std::span<const float>, std::span<float>)>;
    using Unary = std::function<void(std::span<const float>, std::span<float>)>;
    const std::vector<std::tuple<std::string, Binary, std::function<float(float, float)>>> binaries = {
        {"multiply", multiply, [](float a, float b) { return a * b; }},
        {"add", add, [](float a, float b) { return a + b; }},
        {"subtract", subtract, [](float a, float b) { return a - b; }},
    };
    const std::vector<std::tuple<std::string, Unary, std::function<float(float)>>> unaries = {
        {"scale", [](auto a, auto out) { scale(a, -1.5f, out); }, [](float a) { return a * -1.5f; }},
        {"addScalar", [](auto a, auto out) { addScalar(a, 0.25f, out); }, [](float a) { return a + 0.25f; }},
        {"square", square, [](float a) { return a * a; }},
        {"clip", [](auto a, auto out) { clip(a, -0.5f, 1.0f, out); },
         [](float a) { return a < -0.5f ? -0.5f : (a > 1.0f ? 1.0f : a); }},
        {"exponential", exponential, [](float a) { return std::exp(a); }},
        {"copy", copy, [](float a) { return a; }},
    };
    // The same two seeds are used at every length, so shorter inputs are prefixes of a single
    // sequence.
    for (size_t n : lengths) {
        const auto a = randomValues(n, 1);
        const auto b = randomValues(n, 2);
        for (const auto& [name, operation, reference] : binaries) {
            SCOPED_TRACE(name + " of " + std::to_string(n));
            std::vector<float> out(n, nan);
            operation(a, b, out);
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(out[i], reference(a[i], b[i])) << i;
            // In place, into the first input.
            auto inPlace = a;
            // Output aliasing the first input must be supported and must give the same result as
            // separate buffers.
            operation(inPlace, b, inPlace);
            EXPECT_EQ(inPlace, out);
        }
        for (const auto& [name, operation, reference] : unaries) {
            SCOPED_TRACE(name + " of " + std::to_string(n));
            std::vector<float> out(n, nan);
            operation(a, out);
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(out[i], reference(a[i])) << i;
            auto inPlace = a;
            // Unary routines are also run with input and output as the same buffer.
            operation(inPlace, inPlace);
            EXPECT_EQ(inPlace, out);
        }
    }
}

TEST(VectorOpsTest, LogarithmAndSpecialValues) {
    // The last value is 2^-24, the smallest positive half-precision subnormal. Its natural log is
    // -24 * ln 2, about -16.635532.
    const std::vector<float> a = {1.0f, std::exp(2.0f), 0.0f, -1.0f, inf, 0x1p-24f};
    std::vector<float> out(a.size());
    naturalLog(a, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
    // log(0) must give -inf and log(-1) must give NaN, not a clamped value.
    EXPECT_EQ(out[2], -inf);
    EXPECT_TRUE(std::isnan(out[3]));
    EXPECT_EQ(out[4], inf);
    EXPECT_FLOAT_EQ(out[5], -16.635532f);

    std::vector<float> clipped(3);
    // NaN passes through clip unchanged, while infinities are clamped to the bounds.
    clip(std::vector<float>{nan, -inf, inf}, 0.0f, 1.0f, clipped);
    EXPECT_TRUE(std::isnan(clipped[0]));
    EXPECT_EQ(clipped[1], 0.0f);
    EXPECT_EQ(clipped[2], 1.0f);
}

TEST(VectorOpsTest, SquaredMagnitudeIsThePowerOfEachBin) {
    // Nine bins fill one eight-element block plus a tail of one. {3, 4} gives 9 + 16 = 25, and
    // {0.5, 0.5} gives 0.25 + 0.25 = 0.5.
    const std::vector<std::complex<float>> bins = {{3, 4}, {0, 0}, {-1, 0}, {0, -2}, {0.5f, 0.5f},
                                                   {1, 1}, {2, 2}, {3, 3},  {4, 4}};
    std::vector<float> power(bins.size());
    squaredMagnitude(bins, power);
    EXPECT_EQ(power, (std::vector<float>{25, 0, 1, 4, 0.5f, 2, 8, 18, 32}));
}

TEST(VectorOpsTest, SizeMismatchThrowsAndWritesNothing) {
    // out starts as 7s, so any partial write before the throw would show in the final check.
    std::vector<float> a(4, 1.0f), b(5, 1.0f), out(4, 7.0f);
    EXPECT_THROW(multiply(a, b, out), std::invalid_argument);
    EXPECT_THROW(add(a, a, std::span<float>(out).first(3)), std::invalid_argument);
    EXPECT_THROW(scale(b, 2.0f, out), std::invalid_argument);
    EXPECT_THROW(dot(a, b), std::invalid_argument);
    std::vector<Float16> halves(3);
    // Three halves for four floats is a size mismatch in the conversion routines too.
    EXPECT_THROW(convertFloatToFloat16(a, halves), std::invalid_argument);
    // None of the throwing calls wrote to out.
    EXPECT_EQ(out, std::vector<float>(4, 7.0f));
}

TEST(VectorOpsTest, FillAndStridedCopy) {
    std::vector<float> out(5);
    fill(out, 2.5f);
    EXPECT_EQ(out, std::vector<float>(5, 2.5f));

    const std::vector<float> source = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> destination(6, -1.0f);
    // Source stride 3 reads elements 0, 3 and 6, and destination stride 2 writes them to slots 0,
    // 2 and 4.
    copyStrided(source.data(), 3, destination.data(), 2, 3);  // 0, 3, 6 to every other slot
    EXPECT_EQ(destination, (std::vector<float>{0, -1, 3, -1, 6, -1}));
    // Stride -1 from element 8 reads 8, 7, 6 and 5 into slots 0..3. Slot 4 keeps the 6 written by
    // the previous call, and slot 5 keeps -1.
    copyStrided(source.data() + 8, -1, destination.data(), 1, 4);  // backwards from the last element
    EXPECT_EQ(destination, (std::vector<float>{8, 7, 6, 5, 6, -1}));
}

TEST(VectorOpsTest, ReductionsOfKnownVectors) {
    // Worked sums for v: 3 - 4 + 1 + 0 + 2 - 2 + 5 - 5 + 4 = 4, and the squares 9 + 16 + 1 + 0 + 4
    // + 4 + 25 + 25 + 16 = 100. That gives mean 4/9 and rms sqrt(100/9).
    const std::vector<float> v = {3.0f, -4.0f, 1.0f, 0.0f, 2.0f, -2.0f, 5.0f, -5.0f, 4.0f};
    EXPECT_EQ(sum(v), 4.0f);
    EXPECT_FLOAT_EQ(mean(v), 4.0f / 9.0f);
    EXPECT_EQ(sumOfSquares(v), 100.0f);
    EXPECT_FLOAT_EQ(rms(v), std::sqrt(100.0f / 9.0f));
    EXPECT_EQ(maximum(v), 5.0f);
    EXPECT_EQ(minimum(v), -5.0f);
    EXPECT_EQ(maximumMagnitude(v), 5.0f);
    // rms divides by the count: (9 + 16) / 2 = 12.5.
    EXPECT_EQ(rms(std::vector<float>{3.0f, 4.0f}), std::sqrt(12.5f));

    const std::vector<float> w = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(dot(v, w), 3 - 8 + 3 + 0 + 10 - 12 + 35 - 40 + 36);
    // With stride 2, v is read at indices 0, 2, 4, 6 and 8, which hold 3, 1, 2, 5 and 4, and each
    // is paired with w[0..4].
    EXPECT_EQ(dotStrided(v.data(), 2, w.data(), 1, 5), 3 * 1 + 1 * 2 + 2 * 3 + 5 * 4 + 4 * 5);
    // A negative stride walks v backwards from v[8], giving 4, -5 and 5.
    EXPECT_EQ(dotStrided(v.data() + 8, -1, w.data(), 1, 3), 4 * 1 + -5 * 2 + 5 * 3);
}

// The references are accumulated in double, so the bounds of EXPECT_FLOAT_EQ also allow for a
// different summation order in the blocked code.
TEST(VectorOpsTest, ReductionsOfLongRandomVectorsMatchDoubleSums) {
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        const auto a = randomValues(n, 7);
        const auto b = randomValues(n, 8);
        double total = 0, squares = 0, products = 0;
        float largest = -inf, smallest = inf, magnitude = 0;
        for (size_t i = 0; i < n; ++i) {
            total += a[i];
            squares += static_cast<double>(a[i]) * a[i];
            products += static_cast<double>(a[i]) * b[i];
            largest = std::max(largest, a[i]);
            smallest = std::min(smallest, a[i]);
            magnitude = std::max(magnitude, std::fabs(a[i]));
        }
        EXPECT_FLOAT_EQ(sum(a), static_cast<float>(total));
        EXPECT_FLOAT_EQ(sumOfSquares(a), static_cast<float>(squares));
        // The bound grows with n because float rounding error in the dot product builds up with
        // length.
        EXPECT_NEAR(dot(a, b), products, 1e-5 * static_cast<double>(n) + 1e-7);
        EXPECT_EQ(maximum(a), largest);
        EXPECT_EQ(minimum(a), smallest);
        EXPECT_EQ(maximumMagnitude(a), magnitude);
        // mean and rms are checked only for n > 0 because the reference divides by n. The empty
        // case is tested separately.
        if (n > 0) {
            EXPECT_FLOAT_EQ(mean(a), static_cast<float>(total / static_cast<double>(n)));
            EXPECT_FLOAT_EQ(rms(a), static_cast<float>(std::sqrt(squares / static_cast<double>(n))));
        }
    }
}

// Empty input gives each reduction's identity. Sums are 0, maximum is -inf, minimum is +inf, and
// maximum magnitude is 0. The index search reports index 0.
TEST(VectorOpsTest, EmptyVectors) {
    const std::vector<float> empty;
    EXPECT_EQ(sum(empty), 0.0f);
    EXPECT_EQ(mean(empty), 0.0f);
    EXPECT_EQ(sumOfSquares(empty), 0.0f);
    EXPECT_EQ(rms(empty), 0.0f);
    EXPECT_EQ(dot(empty, empty), 0.0f);
    EXPECT_EQ(maximum(empty), -inf);
    EXPECT_EQ(minimum(empty), inf);
    EXPECT_EQ(maximumMagnitude(empty), 0.0f);
    EXPECT_EQ(maximumWithIndex(empty).value, -inf);
    EXPECT_EQ(maximumWithIndex(empty).index, 0);
    EXPECT_EQ(minimumWithIndex(empty).value, inf);
}

TEST(VectorOpsTest, SearchWithIndexTakesTheFirstOfEqualValuesAndSkipsNaN) {
    struct Case {
        std::vector<float> values;
        float maxValue;
        int64_t maxIndex;
        float minValue;
        int64_t minIndex;
    };
    const Case cases[] = {
        {{1, 5, 3, 5, -2, -2}, 5, 1, -2, 4},
        {{nan, 2, nan, 7}, 7, 3, 2, 1},
        {{-inf, -inf}, -inf, 0, -inf, 0},
        {{nan, -inf}, -inf, 1, -inf, 1},
        {{-3.4028235e38f}, -3.4028235e38f, 0, -3.4028235e38f, 0},
    };
    for (const auto& c : cases) {
        const auto largest = maximumWithIndex(c.values);
        const auto smallest = minimumWithIndex(c.values);
        EXPECT_EQ(largest.value, c.maxValue);
        EXPECT_EQ(largest.index, c.maxIndex);
        EXPECT_EQ(smallest.value, c.minValue);
        EXPECT_EQ(smallest.index, c.minIndex);
    }
    // NaNs sit in the first eight-element block and in the tail, so both the blocked code and the
    // tail code must skip them.
    EXPECT_EQ(maximum(std::vector<float>{nan, 1, nan, 2, 0, 0, 0, 0, 0, nan}), 2.0f);
    EXPECT_EQ(minimum(std::vector<float>{nan, 1, nan, 2, 0, 0, 0, 0, -1, nan}), -1.0f);
}

TEST(VectorOpsTest, Int16ConversionScales) {
    // With scale 1/32768, -32768 maps to exactly -1 and 16384 to 0.5, and 32767 stays just below
    // 1.
    const std::vector<int16_t> samples = {0, 1, -1, 16384, -32768, 32767, 100, -100, 5};
    std::vector<float> out(samples.size());
    convertInt16ToFloat(samples, 1.0f / 32768.0f, out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f / 32768, -1.0f / 32768, 0.5f, -1.0f, 32767.0f / 32768,
                                       100.0f / 32768, -100.0f / 32768, 5.0f / 32768}));
}

// Builds every 16-bit pattern, so index and bits are the same value.
std::vector<Float16> allHalfValues() {
    std::vector<Float16> values(65536);
    for (uint32_t bits = 0; bits < 65536; ++bits)
        values[bits] = std::bit_cast<Float16>(static_cast<uint16_t>(bits));
    return values;
}

TEST(VectorOpsTest, EveryHalfValueWidensExactlyAndNarrowsBack) {
    const auto halves = allHalfValues();
    std::vector<float> widened(halves.size());
    convertFloat16ToFloat(halves, widened);
    std::vector<Float16> narrowed(halves.size());
    convertFloatToFloat16(widened, narrowed);
    for (uint32_t bits = 0; bits < 65536; ++bits) {
        const uint16_t back = std::bit_cast<uint16_t>(narrowed[bits]);
        // A half is NaN when its five exponent bits are all set and its mantissa is nonzero. For
        // these, only NaN-ness has to survive, not the exact payload.
        const bool isNaN = (bits & 0x7c00) == 0x7c00 && (bits & 0x03ff) != 0;
        if (isNaN) {
            EXPECT_TRUE(std::isnan(widened[bits])) << bits;
            EXPECT_EQ(back & 0x7c00, 0x7c00) << bits;
            EXPECT_NE(back & 0x03ff, 0) << bits;
            continue;
        }
        // The widening is exact: the scalar conversion gives the same float.
        ASSERT_EQ(std::bit_cast<uint32_t>(widened[bits]),
                  std::bit_cast<uint32_t>(static_cast<float>(halves[bits])))
            << bits;
        // Every non-NaN half must narrow back to its original bits after widening.
        ASSERT_EQ(back, bits);
    }
}

TEST(VectorOpsTest, NarrowingRoundsToNearestEven) {
    struct Case {
        float value;
        uint16_t bits;
    };
    // Worked ties: 65520 lies halfway between 65504 and the next step, which is infinity, and
    // rounding to even picks infinity. 1 + 2^-11 lies halfway between 0x3c00 and 0x3c01, and the
    // even one is 0x3c00. 1 + 3 * 2^-11 lies between 0x3c01 and 0x3c02 and rounds to 0x3c02.
    // 0x1.8p-25 is 0.75 of the smallest subnormal, so it rounds up to 0x0001, and -1e-10
    // underflows to negative zero with its sign kept.
    const Case cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},  // largest half
        {65519.0f, 0x7bff},  // below the midpoint to infinity
        {65520.0f, 0x7c00},  // the midpoint rounds to even: infinity
        {1e9f, 0x7c00},
        {-inf, 0xfc00},
        {1.0f + 0x1p-11f, 0x3c00},      // halfway between 1 and the next half: even is 1
        {1.0f + 3 * 0x1p-11f, 0x3c02},  // halfway, rounds up to the even neighbour
        {0x1p-24f, 0x0001},             // smallest subnormal
        {0x1p-25f, 0x0000},             // half of it: ties to even zero
        {0x1.8p-25f, 0x0001},
        {0x1p-14f, 0x0400},  // smallest normal
        {-0.0f, 0x8000},
        {-1e-10f, 0x8000},
    };
    std::vector<float> values;
    for (const auto& c : cases)
        values.push_back(c.value);
    std::vector<Float16> narrowed(values.size());
    convertFloatToFloat16(values, narrowed);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(std::bit_cast<uint16_t>(narrowed[i]), cases[i].bits) << "value " << values[i];
    }
}

TEST(VectorOpsTest, ArrayNarrowingMatchesTheScalarCastAtEveryLength) {
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        // The range goes past 65504, so some values overflow to infinity. Every third value is
        // then scaled by 1e-7 into the subnormal range.
        auto values = randomValues(n, 9, -70000.0f, 70000.0f);
        for (size_t i = 0; i < n; i += 3)
            values[i] *= 1e-7f;  // subnormal range too
        std::vector<Float16> narrowed(n);
        convertFloatToFloat16(values, narrowed);
        for (size_t i = 0; i < n; ++i) {
            // The scalar Float16 cast is the reference, so the array routine must agree with it at
            // every length and tail.
            EXPECT_EQ(std::bit_cast<uint16_t>(narrowed[i]),
                      std::bit_cast<uint16_t>(static_cast<Float16>(values[i])))
                << values[i];
        }
    }
}

}  // namespace
}  // namespace platform::dsp
