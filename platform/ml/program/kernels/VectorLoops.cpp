#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

VectorLevel detectVectorLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
        return VectorLevel::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
        return VectorLevel::avx2;
    return VectorLevel::baseline;
}

}  // namespace

VectorLevel vectorLevel() {
    static const VectorLevel level = detectVectorLevel();
    return level;
}

}  // namespace platform::ml::program
