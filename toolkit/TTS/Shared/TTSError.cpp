/*
 * Builds the speech engines' general errors: each factory wraps its argument in a readable
 * message, keeps the bare argument as the payload and tags the error with the case's kind.
 */
#include "toolkit/TTS/Shared/TTSError.hpp"

#include <utility>

namespace tessaphone {

TTSError::TTSError(Kind kind, std::string message, std::string payload)
    : Error(std::move(message)), kind_(kind), payload_(std::move(payload)) {}

TTSError TTSError::downloadFailed(std::string s) {
    // The message is built from s before s is moved into the payload; with the order swapped, the
    // message would be built from a moved-from string.
    std::string message = "Download failed: " + s;
    return TTSError(Kind::downloadFailed, std::move(message), std::move(s));
}

TTSError TTSError::corruptedModel(std::string s) {
    std::string message = "Model " + s + " is corrupted";
    return TTSError(Kind::corruptedModel, std::move(message), std::move(s));
}

TTSError TTSError::modelNotFound(std::string s) {
    std::string message = "Model " + s + " not found";
    return TTSError(Kind::modelNotFound, std::move(message), std::move(s));
}

TTSError TTSError::processingFailed(std::string s) {
    std::string message = "Processing failed: " + s;
    return TTSError(Kind::processingFailed, std::move(message), std::move(s));
}

}  // namespace tessaphone
