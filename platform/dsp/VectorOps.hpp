#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "platform/Float16.hpp"

/// Vector operations on 32-bit floats: the stand-in for the platform's vector
/// library (and its vectorised math functions) as the toolkit uses it.
///
/// Element-wise operations take their inputs and an output of the same size;
/// a size mismatch throws `std::invalid_argument` (nothing is written). The
/// output may be the very same memory as an input (in place), but must not
/// overlap an input partially. Nothing allocates; the loops are written for
/// the compiler's vectoriser.
///
/// Reductions: `sum`, `mean`, `sumOfSquares` and `rms` accumulate in double
/// precision; `dot` accumulates in single precision over eight interleaved
/// partial sums (its rounding can differ slightly from a left-to-right sum).
/// Of an empty vector, `sum`, `mean`, `sumOfSquares`, `rms`, `dot` and
/// `maximumMagnitude` are 0, `maximum` is -infinity and `minimum` +infinity.
/// Searches for the largest or smallest value skip NaNs.
namespace platform::dsp {

// Element-wise arithmetic.

/// out[i] = a[i] * b[i]
void multiply(std::span<const float> a, std::span<const float> b, std::span<float> out);
/// out[i] = a[i] + b[i]
void add(std::span<const float> a, std::span<const float> b, std::span<float> out);
/// out[i] = a[i] - b[i] (first minus second, unlike vDSP's argument order)
void subtract(std::span<const float> a, std::span<const float> b, std::span<float> out);
/// out[i] = a[i] * scalar
void scale(std::span<const float> a, float scalar, std::span<float> out);
/// out[i] = a[i] + scalar
void addScalar(std::span<const float> a, float scalar, std::span<float> out);
/// out[i] = a[i] * a[i]
void square(std::span<const float> a, std::span<float> out);
/// out[i] = a[i] limited to [low, high] (NaN stays NaN)
void clip(std::span<const float> a, float low, float high, std::span<float> out);
/// out[i] = ln(a[i]), with the C library's logf (ln 0 = -inf, ln of a negative value = NaN)
void naturalLog(std::span<const float> a, std::span<float> out);
/// out[i] = e^a[i], with the C library's expf
void exponential(std::span<const float> a, std::span<float> out);
/// out[i] = re(a[i])^2 + im(a[i])^2: the power spectrum of DFT bins
void squaredMagnitude(std::span<const std::complex<float>> a, std::span<float> out);

// Filling and copying.

void fill(std::span<float> out, float value);
void copy(std::span<const float> source, std::span<float> destination);
/// destination[i * destinationStride] = source[i * sourceStride] for i < count; strides are in elements and
/// may be negative (the pointers then address the first element copied, not the lowest address).
void copyStrided(const float* source, int64_t sourceStride, float* destination, int64_t destinationStride,
                 int64_t count);

// Conversions.

/// out[i] = float(in[i]) * scale (for example scale 1/32768 for 16-bit PCM)
void convertInt16ToFloat(std::span<const int16_t> in, float scale, std::span<float> out);
/// Exact widening of half-precision values (NaNs stay NaN, signs of zeros and infinities are kept).
void convertFloat16ToFloat(std::span<const Float16> in, std::span<float> out);
/// Narrowing with round to nearest even; values beyond the half range become infinities, tiny values
/// become subnormals or signed zeros.
void convertFloatToFloat16(std::span<const float> in, std::span<Float16> out);

// Reductions.

float sum(std::span<const float> a);
float mean(std::span<const float> a);
float sumOfSquares(std::span<const float> a);
/// Root mean square: sqrt(sumOfSquares / count).
float rms(std::span<const float> a);
/// Sum of a[i] * b[i]; the sizes must be equal.
float dot(std::span<const float> a, std::span<const float> b);
/// Sum of a[i * strideA] * b[i * strideB] for i < count (strides in elements, may be negative).
float dotStrided(const float* a, int64_t strideA, const float* b, int64_t strideB, int64_t count);
float maximum(std::span<const float> a);
float minimum(std::span<const float> a);
/// The largest |a[i]|.
float maximumMagnitude(std::span<const float> a);

/// A value and its position.
struct ValueIndex {
    float value;
    int64_t index;
};

/// The largest value and the lowest index holding it. Empty (or all NaN): {-infinity, 0}.
ValueIndex maximumWithIndex(std::span<const float> a);
/// The smallest value and the lowest index holding it. Empty (or all NaN): {+infinity, 0}.
ValueIndex minimumWithIndex(std::span<const float> a);

}  // namespace platform::dsp
