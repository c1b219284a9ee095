/*
 * Builds each StyleTTS2 error case through the one private constructor: a fixed English
 * description, the case's kind, an optional payload and, for the token cases, a token count. Cases
 * without a payload leave it empty and the count at 0.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace tessaphone {

StyleTTS2Error::StyleTTS2Error(Kind kind, std::string description, std::string payload, int64_t tokenCount)
    : Error(std::move(description)), kind_(kind), payload_(std::move(payload)), tokenCount_(tokenCount) {}

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string name) {
    // The name appears in the description and is kept again as the payload, for callers that match
    // on it.
    return {Kind::modelFileNotFound, "StyleTTS2 model file not found: " + name, name};
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string name, std::string underlying) {
    // Only the name is kept as the payload; the underlying reason appears in the description
    // alone.
    return {Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + name + " (" + underlying + ")", name};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string text) {
    return {Kind::downloadFailed, "StyleTTS2 download failed: " + text, text};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string text) {
    return {Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + text, text};
}

StyleTTS2Error StyleTTS2Error::textTooLong(int64_t tokenCount, int64_t maxLength) {
    // maxLength appears only in the description; the payload stays empty and tokenCount carries
    // the count.
    return {Kind::textTooLong,
            "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                std::to_string(maxLength) + ".",
            {}, tokenCount};
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(int64_t tokenCount) {
    // The limit in the message is the largest bucket, 256 with the current bucket sizes.
    return {Kind::noBucketAvailable,
            "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) + " tokens (max bucket = " +
                std::to_string(StyleTTS2Constants::maxBucketTokens) + ").",
            {}, tokenCount};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string text) {
    return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + text, text};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, std::string underlying) {
    // The stage is the payload; the underlying reason appears only in the description.
    return {Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying, stage};
}

StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    return {Kind::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got, stage};
}

StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace tessaphone
