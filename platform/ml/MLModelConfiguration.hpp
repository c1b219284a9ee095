#pragma once

#include <optional>
#include <string>

#include "platform/ml/MLComputeUnits.hpp"

/// How a model is loaded: the compute units (recorded; they choose only how int8 weights are
/// multiplied, see MLComputeUnits.hpp), the low-precision accumulation flag
/// (recorded only) and, for a bundle with several functions, the function to load (the bundle's
/// default function, normally "main", when absent). A value type: each MLModel keeps its own copy.
namespace platform::ml {

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    std::optional<std::string> functionName;

    bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace platform::ml
