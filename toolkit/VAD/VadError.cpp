/*
 * Builds the three VadError kinds with fixed messages; only modelProcessingFailed keeps a detail,
 * which it both appends to the message and stores.
 */
#include "toolkit/VAD/VadError.hpp"

namespace tessaphone {

VadError VadError::modelProcessingFailed(std::string detail) {
    return {Kind::modelProcessingFailed, "Model processing failed: " + detail, detail};
}

VadError VadError::notInitialized() {
    return {Kind::notInitialized, "VAD system not initialized"};
}

VadError VadError::modelLoadingFailed() {
    return {Kind::modelLoadingFailed, "Failed to load VAD model"};
}

}  // namespace tessaphone
