#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sys/RawValue.hpp"

/// Where a model is asked to run, with the platform's raw values. Accepted, stored, logged and compared
/// as given; everything runs on the CPU here. The one effect they have is on int8 weights
/// (program/Int8Arithmetic.hpp): `all` and `cpuAndNeuralEngine`, which accept the Neural Engine's
/// reduced precision, multiply them in int8 with activations quantised on the fly; `cpuOnly` and
/// `cpuAndGPU` keep the exact products of the dequantised weights.
namespace platform::ml {

enum class MLComputeUnits : int64_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

int64_t rawValue(MLComputeUnits computeUnits);

/// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
std::string_view caseName(MLComputeUnits computeUnits);

}  // namespace platform::ml

namespace platform {
template <>
std::optional<ml::MLComputeUnits> fromRawValue<ml::MLComputeUnits>(int64_t raw);
template <>
std::span<const ml::MLComputeUnits> allCases<ml::MLComputeUnits>();
}  // namespace platform
