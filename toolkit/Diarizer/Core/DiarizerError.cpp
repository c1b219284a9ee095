/*
 * Builds each DiarizerError case with its fixed description. processingFailed alone takes a caller
 * message, which it both prefixes for what() and keeps bare as the detail.
 */
#include "toolkit/Diarizer/Core/DiarizerError.hpp"

namespace tessaphone {

// Every factory except processingFailed omits `detail`, leaving it empty.
DiarizerError::DiarizerError(Kind kind, std::string message, std::string detail)
    : Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}

DiarizerError DiarizerError::processingFailed(std::string message) {
    // For example, processingFailed("bad shape") gives what() "Processing failed: bad shape" and
    // detail "bad shape".
    return DiarizerError(Kind::processingFailed, "Processing failed: " + message, message);
}
DiarizerError DiarizerError::notInitialized() {
    return DiarizerError(Kind::notInitialized, "Diarization system not initialized. Call initialize() first.");
}
DiarizerError DiarizerError::modelDownloadFailed() {
    return DiarizerError(Kind::modelDownloadFailed, "Failed to download required models.");
}
DiarizerError DiarizerError::modelCompilationFailed() {
    return DiarizerError(Kind::modelCompilationFailed, "Failed to compile CoreML models.");
}
DiarizerError DiarizerError::embeddingExtractionFailed() {
    return DiarizerError(Kind::embeddingExtractionFailed, "Failed to extract speaker embedding from audio.");
}
DiarizerError DiarizerError::invalidAudioData() {
    return DiarizerError(Kind::invalidAudioData, "Invalid audio data provided.");
}
DiarizerError DiarizerError::memoryAllocationFailed() {
    return DiarizerError(Kind::memoryAllocationFailed, "Failed to allocate ANE-aligned memory.");
}
DiarizerError DiarizerError::invalidArrayBounds() {
    return DiarizerError(Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view.");
}

}  // namespace tessaphone
