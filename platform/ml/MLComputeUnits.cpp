/*
 * Converts MLComputeUnits to its raw integer and its case name. It also supplies the fromRawValue
 * and allCases specialisations, and both of those read one table that holds the four cases.
 */
#include "platform/ml/MLComputeUnits.hpp"

#include <array>

namespace platform::ml {

namespace {
// Every case, listed in raw-value order 0 to 3. fromRawValue searches this table and allCases
// returns a view of it, so a new enumerator must be added here as well as to the switch below.
constexpr std::array<MLComputeUnits, 4> computeUnitCases = {MLComputeUnits::cpuOnly,
                                                            MLComputeUnits::cpuAndGPU, MLComputeUnits::all,
                                                            MLComputeUnits::cpuAndNeuralEngine};
}

int64_t rawValue(MLComputeUnits computeUnits) {
    return static_cast<int64_t>(computeUnits);
}

std::string_view caseName(MLComputeUnits computeUnits) {
    switch (computeUnits) {
        case MLComputeUnits::cpuOnly:
            return "cpuOnly";
        case MLComputeUnits::cpuAndGPU:
            return "cpuAndGPU";
        case MLComputeUnits::all:
            return "all";
        case MLComputeUnits::cpuAndNeuralEngine:
            return "cpuAndNeuralEngine";
    }
    // Reached only for a value outside the enumerators, such as an MLComputeUnits cast from raw 7.
    // Such a value is named "all".
    return "all";
}

}  // namespace platform::ml

namespace platform {

template <>
std::optional<ml::MLComputeUnits> fromRawValue<ml::MLComputeUnits>(int64_t raw) {
    return caseWithUnderlyingValue<ml::MLComputeUnits>(ml::computeUnitCases, raw);
}

template <>
std::span<const ml::MLComputeUnits> allCases<ml::MLComputeUnits>() {
    return ml::computeUnitCases;
}

}  // namespace platform
