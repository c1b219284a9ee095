/*
 * Builds the four aligned-array failures, each pairing its kind with a fixed message passed to
 * Error. Equality compares kinds only, so two errors of the same kind are equal whatever their
 * messages.
 */
#include "toolkit/Shared/ANEMemoryError.hpp"

namespace tessaphone::ANEMemoryUtils {

ANEMemoryError ANEMemoryError::allocationFailed() {
    return {Kind::allocationFailed, "Failed to allocate ANE-aligned memory."};
}

ANEMemoryError ANEMemoryError::invalidShape() {
    return {Kind::invalidShape, "Invalid shape for ANE-aligned array."};
}

ANEMemoryError ANEMemoryError::unsupportedDataType() {
    return {Kind::unsupportedDataType, "Unsupported MLMultiArray data type for ANE memory operation."};
}

ANEMemoryError ANEMemoryError::invalidArrayBounds() {
    return {Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
}

}  // namespace tessaphone::ANEMemoryUtils
