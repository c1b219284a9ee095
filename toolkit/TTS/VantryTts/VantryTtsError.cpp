#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

#include <utility>

namespace tessaphone {

VantryTtsError::VantryTtsError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}


VantryTtsError VantryTtsError::downloadFailed(std::string text) {
    VantryTtsError error(Kind::downloadFailed, "VantryTTS model download failed: " + text);
    error.detail_ = std::move(text);
    return error;
}

VantryTtsError VantryTtsError::modelFileNotFound(std::string text) {
    VantryTtsError error(Kind::modelFileNotFound, "VantryTTS model file not found: " + text);
    error.detail_ = std::move(text);
    return error;
}

VantryTtsError VantryTtsError::corruptedModel(std::string name, std::string underlying) {
    VantryTtsError error(Kind::corruptedModel, "VantryTTS model " + name + " failed to load: " + underlying);
    error.detail_ = std::move(name);
    error.underlying_ = std::move(underlying);
    return error;
}

VantryTtsError VantryTtsError::tokenizerFailed(std::string text) {
    VantryTtsError error(Kind::tokenizerFailed, "VantryTTS tokenizer failure: " + text);
    error.detail_ = std::move(text);
    return error;
}

VantryTtsError VantryTtsError::invalidPromptAudio(std::string text) {
    VantryTtsError error(Kind::invalidPromptAudio, "VantryTTS prompt audio invalid: " + text);
    error.detail_ = std::move(text);
    return error;
}

VantryTtsError VantryTtsError::inputTooLong(std::string text) {
    VantryTtsError error(Kind::inputTooLong, "VantryTTS input exceeds the fixed CoreML shape bucket: " + text);
    error.detail_ = std::move(text);
    return error;
}

VantryTtsError VantryTtsError::degenerateDuration(int64_t featuresLength, int64_t tokensCount) {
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

VantryTtsError VantryTtsError::notInitialized() {
    return VantryTtsError(Kind::notInitialized, "VantryTTS is not initialized. Call initialize() first.");
}

}  // namespace tessaphone
