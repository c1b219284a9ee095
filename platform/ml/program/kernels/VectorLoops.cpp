#include "platform/ml/program/kernels/VectorLoops.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "platform/ml/program/kernels/RegisterTranspose.hpp"

namespace platform::ml::program {

namespace {

/// F16C from CPUID leaf 1 (clang's __builtin_cpu_supports does not know "f16c").
bool hasF16C() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

VectorLevel detectVectorLevel() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !hasF16C())
        return VectorLevel::baseline;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return VectorLevel::avx512;
    return VectorLevel::avx2;
    return VectorLevel::baseline;
}

/// The detected level, lowered to what TESSAPHONE_VECTOR_LEVEL names ("avx2", "baseline") when it
/// is set: a machine with AVX-512 can then run and test the narrower paths. It never raises it.
VectorLevel levelAllowedBy(const char* setting, VectorLevel detected) {
    if (setting == nullptr) return detected;
    VectorLevel asked = detected;
    if (std::strcmp(setting, "avx2") == 0) asked = VectorLevel::avx2;
    if (std::strcmp(setting, "baseline") == 0) asked = VectorLevel::baseline;
    return static_cast<int>(asked) < static_cast<int>(detected) ? asked : detected;
}

}  // namespace

VectorLevel vectorLevel() {
    static const VectorLevel level =
        levelAllowedBy(std::getenv("TESSAPHONE_VECTOR_LEVEL"), detectVectorLevel());
    return level;
}

namespace {

/// One 8×8 block: target row c = source column c.
__attribute__((target("avx2"))) void transposeBlock8(const float* source, int64_t sourceStride, float* target,
                                                     int64_t targetStride) {
    __m256 r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_ps(source + i * sourceStride);
    transposeRegisters8(r);
    for (int i = 0; i < 8; ++i)
        _mm256_storeu_ps(target + i * targetStride, r[i]);
}

void transposeScalar(const float* source, int64_t rows, int64_t columns, int64_t sourceStride, float* target,
                     int64_t targetStride) {
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c)
            target[c * targetStride + r] = source[r * sourceStride + c];
}

}  // namespace

void transposeFloats(const float* source, int64_t rows, int64_t columns, int64_t sourceStride, float* target,
                     int64_t targetStride) {
    // Tiles of 32×32 keep both sides' lines in the first-level cache while they are filled.
    constexpr int64_t kTile = 32;
    static const bool blocks = vectorLevel() != VectorLevel::baseline;
    // Rows a multiple of 1 KiB apart share a few sets of the first-level cache, so a tile's 32 rows
    // on that side would evict each other between the blocks that fill them: the inner loop then
    // keeps eight of the target's rows while it walks the source (the source's, as it is, otherwise).
    constexpr int64_t kCollidingFloats = 256;
    const bool targetRowsCollide = targetStride % kCollidingFloats == 0 && sourceStride % kCollidingFloats != 0;
    for (int64_t r0 = 0; r0 < rows; r0 += kTile) {
        const int64_t r1 = std::min(rows, r0 + kTile);
        for (int64_t c0 = 0; c0 < columns; c0 += kTile) {
            const int64_t c1 = std::min(columns, c0 + kTile);
            if (!blocks) {
                transposeScalar(source + r0 * sourceStride + c0, r1 - r0, c1 - c0, sourceStride,
                                target + c0 * targetStride + r0, targetStride);
                continue;
            }
            const int64_t rEnd = r0 + (r1 - r0) / 8 * 8, cEnd = c0 + (c1 - c0) / 8 * 8;
            if (targetRowsCollide) {
                for (int64_t c = c0; c < cEnd; c += 8)
                    for (int64_t r = r0; r < rEnd; r += 8)
                        transposeBlock8(source + r * sourceStride + c, sourceStride,
                                        target + c * targetStride + r, targetStride);
            } else {
                for (int64_t r = r0; r < rEnd; r += 8)
                    for (int64_t c = c0; c < cEnd; c += 8)
                        transposeBlock8(source + r * sourceStride + c, sourceStride,
                                        target + c * targetStride + r, targetStride);
            }
            // The edges that do not fill a block.
            transposeScalar(source + r0 * sourceStride + cEnd, rEnd - r0, c1 - cEnd, sourceStride,
                            target + cEnd * targetStride + r0, targetStride);
            transposeScalar(source + rEnd * sourceStride + c0, r1 - rEnd, c1 - c0, sourceStride,
                            target + c0 * targetStride + rEnd, targetStride);
        }
    }
}

}  // namespace platform::ml::program
