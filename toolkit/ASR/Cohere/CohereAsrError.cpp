/*
 * Builds each Cohere pipeline error from its kind, a fixed prefix and the detail, and keeps the
 * detail apart from the full message.
 */
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"

namespace tessaphone {

// The base is constructed first, so the detail is copied into the message before it is moved into
// detail_; both end up holding the text.
CohereAsrError::CohereAsrError(Kind kind, std::string_view prefix, std::string detail)
    : Error(std::string(prefix) + detail), kind_(kind), detail_(std::move(detail)) {}

CohereAsrError CohereAsrError::modelNotFound(std::string detail) {
    return {Kind::modelNotFound, "Model not found: ", std::move(detail)};
}
CohereAsrError CohereAsrError::encodingFailed(std::string detail) {
    return {Kind::encodingFailed, "Encoding failed: ", std::move(detail)};
}
CohereAsrError CohereAsrError::decodingFailed(std::string detail) {
    return {Kind::decodingFailed, "Decoding failed: ", std::move(detail)};
}
CohereAsrError CohereAsrError::invalidInput(std::string detail) {
    return {Kind::invalidInput, "Invalid input: ", std::move(detail)};
}
CohereAsrError CohereAsrError::generationFailed(std::string detail) {
    return {Kind::generationFailed, "Generation failed: ", std::move(detail)};
}

}  // namespace tessaphone
