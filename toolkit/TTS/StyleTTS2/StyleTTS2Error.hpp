#pragma once

#include <cstdint>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The StyleTTS2 engine's error. `what()` is the case's description.
class StyleTTS2Error : public Error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    /// "StyleTTS2 model file not found: <name>"
    static StyleTTS2Error modelFileNotFound(std::string name);
    /// "StyleTTS2 model appears corrupted: <name> (<underlying>)"
    static StyleTTS2Error corruptedModel(std::string name, std::string underlying);
    /// "StyleTTS2 download failed: <text>"
    static StyleTTS2Error downloadFailed(std::string text);
    /// "StyleTTS2 reference audio could not be loaded: <text>"
    static StyleTTS2Error unsupportedReferenceAudio(std::string text);
    /// "Text produced <tokenCount> tokens; StyleTTS2 max bucket holds <maxLength>."
    static StyleTTS2Error textTooLong(int64_t tokenCount, int64_t maxLength);
    /// "No StyleTTS2 token-axis bucket fits <tokenCount> tokens (max bucket = <largest bucket>)."
    static StyleTTS2Error noBucketAvailable(int64_t tokenCount);
    /// "StyleTTS2 phonemization failed: <text>"
    static StyleTTS2Error phonemizationFailed(std::string text);
    /// "StyleTTS2 <stage> inference failed: <underlying>"
    static StyleTTS2Error inferenceFailed(std::string stage, std::string underlying);
    /// "StyleTTS2 <stage> tensor shape mismatch: expected <expected>, got <got>"
    static StyleTTS2Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    /// "StyleTTS2 manager has not been initialized. Call initialize() first."
    static StyleTTS2Error notInitialized();

    Kind kind() const noexcept { return kind_; }
    /// The file name, text or stage of the case (empty for the cases without one).
    const std::string& payload() const noexcept { return payload_; }
    /// The token count of textTooLong and noBucketAvailable.
    int64_t tokenCount() const noexcept { return tokenCount_; }

private:
    StyleTTS2Error(Kind kind, std::string description, std::string payload = {}, int64_t tokenCount = 0);

    Kind kind_;
    std::string payload_;
    int64_t tokenCount_;
};

}  // namespace tessaphone
