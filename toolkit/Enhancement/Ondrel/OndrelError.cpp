/*
 * Builds each OndrelError kind with its user-facing message, filling only the fields that kind
 * reports: detail for the two failure kinds, the two counts for lengthMismatch.
 */
#include "toolkit/Enhancement/Ondrel/OndrelError.hpp"

namespace tessaphone {

OndrelError OndrelError::modelLoadingFailed(std::string detail) {
    OndrelError error(Kind::modelLoadingFailed, "Failed to load Ondrel model: " + detail);
    // The message was already built from `detail`, so moving it afterwards leaves the message
    // complete.
    error.detail_ = std::move(detail);
    return error;
}

OndrelError OndrelError::lengthMismatch(int64_t mic, int64_t reference) {
    OndrelError error(Kind::lengthMismatch, "Ondrel mic (" + std::to_string(mic) + ") and reference (" +
                                                std::to_string(reference) + ") sample counts differ");
    // e.g. 4096 and 4000 give "Ondrel mic (4096) and reference (4000) sample counts differ".
    error.mic_ = mic;
    error.reference_ = reference;
    return error;
}

OndrelError OndrelError::modelProcessingFailed(std::string detail) {
    OndrelError error(Kind::modelProcessingFailed, "Ondrel processing failed: " + detail);
    error.detail_ = std::move(detail);
    return error;
}

OndrelError OndrelError::notInitialized() {
    return {Kind::notInitialized, "Ondrel not initialized"};
}

}  // namespace tessaphone
