/*
 * Converts between float and the compact encodings with integer bit arithmetic, one element at a
 * time. For fp16 there is also a bulk form that uses the processor's F16C instructions when a
 * one-time CPUID check finds them usable, and falls back to the scalar form otherwise. The vector
 * paths round to nearest even like the scalar ones. The sub-byte helpers read and write packed
 * streams bit by bit, least significant bit first.
 */
#include "platform/ml/program/NumericConversion.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace platform::ml::program {

float halfToFloat(uint16_t bits) noexcept {
    const uint32_t sign = static_cast<uint32_t>(bits & 0x8000u) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1fu;
    const uint32_t mantissa = bits & 0x3ffu;
    // Exponent 0 means zero or subnormal: mantissa × 2^-24 is exact in float, so mantissa 1 gives
    // 2^-24.
    if (exponent == 0) {
        if (mantissa == 0) return std::bit_cast<float>(sign);
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return std::bit_cast<float>(sign | std::bit_cast<uint32_t>(magnitude));
    }
    if (exponent == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    // Rebiasing adds 127 − 15 = 112: for 0x3c00, exponent 15 becomes 127, which reads as 1.0.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

uint16_t floatToHalf(float value) noexcept {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint32_t sign = bits & 0x80000000u;
    bits ^= sign;
    uint32_t result;
    // Magnitudes of 2^16 and above are past the half range: a NaN becomes the quiet NaN 0x7e00 and
    // anything else becomes infinity.
    if (bits >= (127u + 16u) << 23) {
        result = bits > 0x7f800000u ? 0x7e00u : 0x7c00u;
    } else if (bits < (113u << 23)) {
        // Below the smallest normal half: let the float adder round at 2^-24.
        const float magic = std::bit_cast<float>(126u << 23);
        // The float 0.5 has an ulp of 2^-24, so the sum rounds the value to a whole count of 2^-24
        // units, ties to even. Subtracting 0.5's bits leaves that count, and a count of 1024 lands
        // exactly on the smallest normal half.
        const float sum = std::bit_cast<float>(bits) + magic;
        result = std::bit_cast<uint32_t>(sum) - (126u << 23);
    } else {
        // Rounding to nearest even: adding 0xfff plus the kept low bit carries into bit 13 above
        // the halfway point, and at exactly halfway only when that bit is odd. The same addition
        // rebiases the exponent by −112, so 1.0 (0x3f800000) ends as 0x3c00.
        const uint32_t mantissaOdd = (bits >> 13) & 1u;
        bits += (static_cast<uint32_t>(15 - 127) << 23) + 0xfffu;
        bits += mantissaOdd;
        result = bits >> 13;
    }
    return static_cast<uint16_t>(result | (sign >> 16));
}

namespace {

// Requires CPUID leaf 1 to report OS-saved extended state, AVX and F16C, and then requires XCR0 to
// show the XMM and YMM state enabled.
bool detectF16c() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool osSavesYmm = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    const bool f16c = (ecx & (1u << 29)) != 0;
    if (!osSavesYmm || !avx || !f16c) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6u) == 0x6u;  // the OS saves the XMM and YMM registers
}

bool hasF16c() noexcept {
    // Detected once, on first use; initialization of a local static is thread-safe.
    static const bool supported = detectF16c();
    return supported;
}

__attribute__((target("avx,f16c"))) void halfToFloatF16c(const uint16_t* source, float* target,
                                                         size_t count) {
    size_t i = 0;
    // Eight elements per instruction; a remainder of fewer than eight goes through the scalar
    // form.
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(target + i, _mm256_cvtph_ps(half));
    }
    for (; i < count; ++i)
        target[i] = halfToFloat(source[i]);
}

__attribute__((target("avx,f16c"))) void floatToHalfF16c(const float* source, uint16_t* target,
                                                         size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 value = _mm256_loadu_ps(source + i);
        // Round to nearest, ties to even, which matches the scalar floatToHalf.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                         _mm256_cvtps_ph(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    for (; i < count; ++i)
        target[i] = floatToHalf(source[i]);
}

}  // namespace

void halfToFloat(const uint16_t* source, float* target, size_t count) noexcept {
    if (hasF16c()) {
        halfToFloatF16c(source, target, count);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        target[i] = halfToFloat(source[i]);
}

void floatToHalf(const float* source, uint16_t* target, size_t count) noexcept {
    if (hasF16c()) {
        floatToHalfF16c(source, target, count);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        target[i] = floatToHalf(source[i]);
}

float bfloat16ToFloat(uint16_t bits) noexcept {
    return std::bit_cast<float>(static_cast<uint32_t>(bits) << 16);
}

uint16_t floatToBfloat16(float value) noexcept {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    // A NaN keeps its upper half with bit 0x40 set, so a NaN whose payload lies only in the low
    // half does not truncate to infinity.
    if ((bits & 0x7fffffffu) > 0x7f800000u) return static_cast<uint16_t>((bits >> 16) | 0x40u);
    // Ties to even: 0x3f808000 (kept bit 0) rounds down to 0x3f80, while 0x3f818000 (kept bit 1)
    // rounds up to 0x3f82.
    const uint32_t rounded = bits + 0x7fffu + ((bits >> 16) & 1u);
    return static_cast<uint16_t>(rounded >> 16);
}

float float8E4M3ToFloat(uint8_t bits) noexcept {
    const bool negative = (bits & 0x80u) != 0;
    const int exponent = (bits >> 3) & 0xf;
    const int mantissa = bits & 0x7;
    float magnitude;
    if (exponent == 15 && mantissa == 7) {
        magnitude = std::nanf("");
    } else if (exponent == 0) {
        // Subnormals are mantissa/8 × 2^-6 = mantissa × 2^-9. Exponent 15 with any other mantissa
        // is an ordinary value: 0x7e gives 1.75 × 2^8 = 448.
        magnitude = std::ldexp(static_cast<float>(mantissa), -9);
    } else {
        magnitude = std::ldexp(1.0f + static_cast<float>(mantissa) / 8.0f, exponent - 7);
    }
    return negative ? -magnitude : magnitude;
}

float float8E5M2ToFloat(uint8_t bits) noexcept {
    return halfToFloat(static_cast<uint16_t>(bits << 8));
}

int32_t unpackSubByte(const uint8_t* data, DataType type, uint64_t index) noexcept {
    const auto bits = static_cast<uint64_t>(bitWidth(type));
    // Element i starts at bit i × width: with 4-bit elements, element 3 starts at bit 12, which is
    // byte 1, offset 4. An element that crosses a byte boundary takes its upper bits from the next
    // byte. For int4, 0xF reads as −1.
    const uint64_t bit = index * bits;
    const uint64_t byte = bit >> 3;
    const unsigned offset = static_cast<unsigned>(bit & 7);
    uint32_t value = static_cast<uint32_t>(data[byte]) >> offset;
    if (offset + bits > 8) value |= static_cast<uint32_t>(data[byte + 1]) << (8 - offset);
    value &= (1u << bits) - 1u;
    if (type == DataType::int4 && (value & 0x8u) != 0) return static_cast<int32_t>(value) - 16;
    return static_cast<int32_t>(value);
}

void packSubByte(uint8_t* data, DataType type, uint64_t index, uint32_t value) noexcept {
    const auto bits = static_cast<uint64_t>(bitWidth(type));
    // Bits are ORed into place, so the target bits must start at zero. Masking first reduces a
    // negative int4 passed as 0xFFFFFFFF to 0xF.
    value &= (1u << bits) - 1u;
    const uint64_t bit = index * bits;
    const uint64_t byte = bit >> 3;
    const unsigned offset = static_cast<unsigned>(bit & 7);
    data[byte] = static_cast<uint8_t>(data[byte] | ((value << offset) & 0xffu));
    if (offset + bits > 8) data[byte + 1] = static_cast<uint8_t>(data[byte + 1] | (value >> (8 - offset)));
}

}  // namespace platform::ml::program
