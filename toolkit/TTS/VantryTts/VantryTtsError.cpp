/*
 * Builds each VantryTTS error kind with its full message and the structured fields callers read
 * back. The one-text kinds share withDetail, which joins a fixed prefix and the text into the
 * message and keeps the bare text as the detail. corruptedModel and inferenceFailed fill detail
 * and underlying separately, degenerateDuration keeps its two counts, and notInitialized carries
 * only its message, leaving the other fields empty or zero.
 */
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

#include <utility>

namespace tessaphone {

VantryTtsError::VantryTtsError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

VantryTtsError VantryTtsError::withDetail(Kind kind, const char* prefix, std::string text) {
    // The message is built before the text is moved into detail_; the other order would put a
    // moved-from text into the message.
    VantryTtsError error(kind, prefix + text);
    error.detail_ = std::move(text);
    return error;
}


VantryTtsError VantryTtsError::downloadFailed(std::string text) {
    return withDetail(Kind::downloadFailed, "VantryTTS model download failed: ", std::move(text));
}

VantryTtsError VantryTtsError::modelFileNotFound(std::string text) {
    return withDetail(Kind::modelFileNotFound, "VantryTTS model file not found: ", std::move(text));
}

VantryTtsError VantryTtsError::corruptedModel(std::string name, std::string underlying) {
    // The message is built from name and underlying first, for the same reason: both are moved
    // into the fields afterwards.
    VantryTtsError error(Kind::corruptedModel, "VantryTTS model " + name + " failed to load: " + underlying);
    error.detail_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

VantryTtsError VantryTtsError::tokenizerFailed(std::string text) {
    return withDetail(Kind::tokenizerFailed, "VantryTTS tokenizer failure: ", std::move(text));
}

VantryTtsError VantryTtsError::invalidPromptAudio(std::string text) {
    return withDetail(Kind::invalidPromptAudio, "VantryTTS prompt audio invalid: ", std::move(text));
}

VantryTtsError VantryTtsError::inputTooLong(std::string text) {
    return withDetail(Kind::inputTooLong, "VantryTTS input exceeds the fixed CoreML shape bucket: ", std::move(text));
}

VantryTtsError VantryTtsError::degenerateDuration(int64_t featuresLength, int64_t tokensCount) {
    // With features length 40 and 50 tokens the message reads "features length 40 < token count 50
    // yields < 1 frame per token ..."; the raw counts are kept as well, and detail and underlying
    // stay empty.
    VantryTtsError error(Kind::degenerateDuration,
                         "VantryTTS duration estimate is degenerate: features length " +
                             std::to_string(featuresLength) + " < token count " + std::to_string(tokensCount) +
                             " yields < 1 frame per token, which would collapse every frame onto the pad slot "
                             "(prompt too short or too many tokens)");
    error.featuresLength_ = featuresLength;
    error.tokensCount_ = tokensCount;
    return error;
}

VantryTtsError VantryTtsError::inferenceFailed(std::string stage, std::string underlying) {
    VantryTtsError error(Kind::inferenceFailed, "VantryTTS inference failed at " + stage + ": " + underlying);
    error.detail_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

// Only the kind and message are set: detail and underlying stay empty and both counts stay zero.
VantryTtsError VantryTtsError::notInitialized() {
    return VantryTtsError(Kind::notInitialized, "VantryTTS is not initialized. Call initialize() first.");
}

}  // namespace tessaphone
