#pragma once

#include "toolkit/Shared/Error.hpp"

namespace tessaphone::ANEMemoryUtils {

/// The failures of the aligned-array helpers (ANEMemoryUtils, ANEMemoryOptimizer, MLArrayCache).
class ANEMemoryError : public Error {
public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };

    /// "Failed to allocate ANE-aligned memory."
    static ANEMemoryError allocationFailed();
    /// "Invalid shape for ANE-aligned array."
    static ANEMemoryError invalidShape();
    /// "Unsupported MLMultiArray data type for ANE memory operation."
    static ANEMemoryError unsupportedDataType();
    /// "Array bounds exceeded for zero-copy view."
    static ANEMemoryError invalidArrayBounds();

    Kind kind() const { return kind_; }
    bool operator==(const ANEMemoryError& other) const { return kind_ == other.kind_; }

private:
    ANEMemoryError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    Kind kind_;
};

}  // namespace tessaphone::ANEMemoryUtils
