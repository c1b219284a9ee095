#pragma once

#include <cstdint>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of both Chatterbox engines (multilingual and Nano). `what()` is the case's message.
class ChatterboxError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelNotFound,
        malformedAsset,
        unsupportedLanguage,
        textTooLong,
        generationTooLong,
        processingFailed,
    };

    /// "Chatterbox download failed: <text>"
    static ChatterboxError downloadFailed(std::string text);
    /// "Chatterbox model not found: <text>"
    static ChatterboxError modelNotFound(std::string text);
    /// "Chatterbox asset is malformed: <text>"
    static ChatterboxError malformedAsset(std::string text);
    /// "Chatterbox language '<code>' is not supported ... Supported: <sorted codes>"
    static ChatterboxError unsupportedLanguage(std::string code);
    /// "Text tokenizes to <tokens> BPE tokens but the usable budget is <max> (...); split the text"
    static ChatterboxError textTooLong(int64_t tokens, int64_t max);
    /// "Generated <tokens> speech tokens but the usable budget is <max> ≈ <max/25> s of audio (...)"
    static ChatterboxError generationTooLong(int64_t tokens, int64_t max);
    /// "Chatterbox synthesis failed: <text>"
    static ChatterboxError processingFailed(std::string text);

    Kind kind() const noexcept { return kind_; }
    /// The text or language code of the case (empty for the two budget cases).
    const std::string& payload() const noexcept { return payload_; }
    int64_t tokens() const noexcept { return tokens_; }
    int64_t max() const noexcept { return max_; }

private:
    ChatterboxError(Kind kind, std::string message, std::string payload, int64_t tokens = 0, int64_t max = 0);

    Kind kind_;
    std::string payload_;
    int64_t tokens_;
    int64_t max_;
};

}  // namespace tessaphone
