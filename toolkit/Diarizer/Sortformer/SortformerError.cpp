/*
 * Builds the Sortformer failure cases. Each named constructor tags a Kind and prefixes its message
 * with a fixed phrase that becomes what(). It keeps the bare message as detail(), so callers can
 * read the payload without the prefix. The two cases without a payload leave detail() empty.
 */
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"

namespace tessaphone {

// The full, prefixed text goes to the Error base. The detail is stored separately, so kind(),
// what() and detail() can each be read alone.
SortformerError::SortformerError(Kind kind, std::string message, std::string detail)
    : Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}

SortformerError SortformerError::modelLoadFailed(std::string message) {
    // `message` is used twice and never moved. The concatenation copies it, and the third argument
    // copies it again, so the detail keeps the caller's exact text whatever order the arguments
    // are evaluated in.
    return SortformerError(Kind::modelLoadFailed, "Failed to load Sortformer model: " + message, message);
}
SortformerError SortformerError::preprocessorFailed(std::string message) {
    return SortformerError(Kind::preprocessorFailed, "Preprocessor failed: " + message, message);
}
SortformerError SortformerError::inferenceFailed(std::string message) {
    return SortformerError(Kind::inferenceFailed, "Inference failed: " + message, message);
}
SortformerError SortformerError::invalidState(std::string message) {
    return SortformerError(Kind::invalidState, "Invalid state: " + message, message);
}
SortformerError SortformerError::configurationError(std::string message) {
    return SortformerError(Kind::configurationError, "Configuration error: " + message, message);
}
SortformerError SortformerError::insufficientChunkLength(std::string message) {
    return SortformerError(Kind::insufficientChunkLength, "Insufficient chunk length: " + message, message);
}
SortformerError SortformerError::insufficientPredsLength(std::string message) {
    return SortformerError(Kind::insufficientPredsLength, "Insufficient preds length: " + message, message);
}
// There is no payload here, so the detail takes its empty default and detail() returns an empty
// string.
SortformerError SortformerError::notInitialized() {
    return SortformerError(Kind::notInitialized,
                           "Sortformer diarizer not initialized. Call initialize() first.");
}
SortformerError SortformerError::invalidAudioData() {
    return SortformerError(Kind::invalidAudioData, "Invalid audio data provided.");
}

}  // namespace tessaphone
