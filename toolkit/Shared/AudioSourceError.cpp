/*
 * Builds processing-failed errors: the base Error gets the prefixed message, while detail() keeps
 * the text as given.
 */
#include "toolkit/Shared/AudioSourceError.hpp"

#include "platform/text/CaseMapping.hpp"

namespace tessaphone {

// The base is constructed first, so detail is read for the message before it is moved into
// detail_.
AudioSourceError::AudioSourceError(std::string detail)
    : Error("Processing failed: " + detail), detail_(std::move(detail)) {}

AudioSourceError AudioSourceError::processingFailed(std::string message) {
    return AudioSourceError(std::move(message));
}

AudioSourceError AudioSourceError::failedToAllocateBuffer(std::string_view bufferKind,
                                                          int64_t requestedFrames) {
    return processingFailed("Failed to allocate " + platform::text::lowercased(bufferKind) + " buffer (" +
                            std::to_string(requestedFrames) + " frames)");
}

}  // namespace tessaphone
