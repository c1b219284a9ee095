/*
 * Builds each diarization error from a fixed prefix and the caller's text. The base `Error` gets
 * prefix plus detail as its message, and the detail alone is kept for `detail()`. Every named
 * factory passes its own `Kind` and prefix to the single private constructor.
 */
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace tessaphone {

// The base class is initialised before the members, so `prefix + detail` is read before `detail`
// is moved into `detail_`.
OfflineDiarizationError::OfflineDiarizationError(Kind kind, const char* prefix, std::string detail)
    : Error(prefix + detail), kind_(kind), detail_(std::move(detail)) {}

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(std::string text) {
    return {Kind::modelNotLoaded, "Model not loaded: ", std::move(text)};
}
OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(std::string text) {
    return {Kind::invalidConfiguration, "Invalid configuration: ", std::move(text)};
}
OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(std::string text) {
    return {Kind::invalidBatchSize, "Invalid batch size: ", std::move(text)};
}
OfflineDiarizationError OfflineDiarizationError::processingFailed(std::string text) {
    return {Kind::processingFailed, "Processing failed: ", std::move(text)};
}
OfflineDiarizationError OfflineDiarizationError::exportFailed(std::string text) {
    return {Kind::exportFailed, "Failed to export data: ", std::move(text)};
}
OfflineDiarizationError OfflineDiarizationError::invalidSpan(std::string text) {
    return {Kind::invalidSpan, "Invalid span: ", std::move(text)};
}
// Here the prefix is the whole message and the detail is empty, so `what()` is just the phrase.
OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
    return {Kind::noSpeechDetected, "No speech detected in audio", {}};
}

}  // namespace tessaphone
