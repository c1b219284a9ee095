/*
 * Transposes an 8×8 float block held in eight __m256 values in three shuffle stages; the function
 * is always inlined and compiled for AVX2, so callers must reach it only on CPUs with AVX2.
 */
#pragma once

#include <immintrin.h>

namespace platform::ml::program {

/// Transposes 8 vectors of 8 floats in place: lane j of r[i] becomes lane i of r[j].
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void transposeRegisters8(__m256 r[8]) {
    __m256 t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
        // The last stage exchanges 128-bit halves: 0x20 joins the low halves of r[i] and r[i+4],
        // and 0x31 joins their high halves.
        t[i] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x20);
        t[i + 4] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x31);
    }
    for (int i = 0; i < 8; ++i)
        r[i] = t[i];
}

}  // namespace platform::ml::program
