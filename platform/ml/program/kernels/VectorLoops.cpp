#include "platform/ml/program/kernels/VectorLoops.hpp"

#include <cpuid.h>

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

}  // namespace

VectorLevel vectorLevel() {
    static const VectorLevel level = detectVectorLevel();
    return level;
}

}  // namespace platform::ml::program
