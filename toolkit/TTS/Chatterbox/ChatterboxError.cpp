/*
 * Builds each ChatterboxError case through a named factory. Each factory composes the message
 * returned by what() and keeps the case's text or numbers for callers. The constructor is private,
 * so these factories are the only way to create one.
 */
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

#include <cstdio>

#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace tessaphone {

ChatterboxError::ChatterboxError(Kind kind, std::string message, std::string payload, int64_t tokens, int64_t max)
    : Error(std::move(message)), kind_(kind), payload_(std::move(payload)), tokens_(tokens), max_(max) {}

ChatterboxError ChatterboxError::downloadFailed(std::string text) {
    // The raw text is kept twice: inside the prefixed message and alone as the payload.
    return {Kind::downloadFailed, "Chatterbox download failed: " + text, text};
}

ChatterboxError ChatterboxError::modelNotFound(std::string text) {
    return {Kind::modelNotFound, "Chatterbox model not found: " + text, text};
}

ChatterboxError ChatterboxError::malformedAsset(std::string text) {
    return {Kind::malformedAsset, "Chatterbox asset is malformed: " + text, text};
}

ChatterboxError ChatterboxError::unsupportedLanguage(std::string code) {
    std::string list;
    // supportedLanguages is a std::set, so the list comes out alphabetical: "ar, da, de, ...".
    for (const auto& supported : ChatterboxConstants::supportedLanguages()) {
        if (!list.empty()) list += ", ";
        list += supported;
    }
    return {Kind::unsupportedLanguage,
            "Chatterbox language '" + code + "' is not supported by the Tarvic frontend yet " +
                "(needs language-specific text preprocessing). Supported: " + list,
            code};
}

ChatterboxError ChatterboxError::textTooLong(int64_t tokens, int64_t max) {
    // The budget cases leave payload empty and carry their counts in tokens and max instead.
    return {Kind::textTooLong,
            "Text tokenizes to " + std::to_string(tokens) + " BPE tokens but the usable budget is " +
                std::to_string(max) + " (the prefill window minus the voice's conditioning); split the text",
            {}, tokens, max};
}

ChatterboxError ChatterboxError::generationTooLong(int64_t tokens, int64_t max) {
    char seconds[64];
    // 25 speech tokens per second follows from 24000 / 480 = 50 mel frames per second at two
    // frames per token; a budget of 450 prints "18.0".
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(max) / 25.0);
    return {Kind::generationTooLong,
            "Generated " + std::to_string(tokens) + " speech tokens but the usable budget is " + std::to_string(max) +
                " \u2248 " + seconds + " s of audio " + "(the flow bucket minus the voice's prompt tokens); split the text " +
                "or load ChatterboxNanoOutputCapacity.extended (Nano only)",
            {}, tokens, max};
}

ChatterboxError ChatterboxError::processingFailed(std::string text) {
    return {Kind::processingFailed, "Chatterbox synthesis failed: " + text, text};
}

}  // namespace tessaphone
