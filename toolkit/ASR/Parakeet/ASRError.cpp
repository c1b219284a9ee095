/*
 * Builds `ASRError` values through one factory per kind. Each factory composes the user-facing
 * message passed to the `Error` base and sets what else it needs: an unprefixed detail, the
 * underlying exception, or the file involved.
 */
#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {

// The message goes to the `Error` base; detail, underlying exception and file are kept beside the
// kind.
ASRError::ASRError(Kind kind, std::string message, std::string detail, std::exception_ptr underlying,
                   std::filesystem::path file)
    : Error(std::move(message)),
      kind_(kind),
      detail_(std::move(detail)),
      underlying_(std::move(underlying)),
      file_(std::move(file)) {}

ASRError ASRError::processingFailed(std::string message) {
    // The detail keeps the caller's text without the prefix, so "x" gives message "ASR processing
    // failed: x" and detail "x".
    std::string text = "ASR processing failed: " + message;
    return ASRError(Kind::processingFailed, std::move(text), std::move(message));
}

ASRError ASRError::unsupportedPlatform(std::string message) {
    // No prefix is added; the same text becomes both the message and the detail.
    return ASRError(Kind::unsupportedPlatform, message, message);
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
    // The message embeds the described underlying exception, while the detail stays empty.
    std::string text = "Streaming audio conversion failed: " + describe(underlying);
    return ASRError(Kind::streamingConversionFailed, std::move(text), {}, std::move(underlying));
}

ASRError ASRError::fileAccessFailed(std::filesystem::path file, std::exception_ptr underlying) {
    // The path appears in the message and is also stored, along with the underlying exception.
    std::string message = "Failed to access audio file at " + file.string() + ": " + describe(underlying);
    return ASRError(Kind::fileAccessFailed, std::move(message), {}, std::move(underlying), std::move(file));
}

// Same pattern as `processingFailed`: a prefixed message and the raw text kept as the detail.
ASRError ASRError::encoderInstantiationFailed(std::string message) {
    std::string text = "Encoder ANE program failed to instantiate: " + message;
    return ASRError(Kind::encoderInstantiationFailed, std::move(text), std::move(message));
}

// This and the following factories carry fixed text with an empty detail and no underlying
// exception.
ASRError ASRError::notInitialized() {
    return ASRError(Kind::notInitialized, "AsrManager not initialized. Call initialize() first.");
}

ASRError ASRError::invalidAudioData() {
    return ASRError(Kind::invalidAudioData,
                    "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

ASRError ASRError::modelLoadFailed() {
    return ASRError(Kind::modelLoadFailed, "Failed to load Parakeet CoreML models.");
}

ASRError ASRError::modelCompilationFailed() {
    return ASRError(Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts.");
}

}  // namespace tessaphone
