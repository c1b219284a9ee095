#pragma once

#include <cstdint>
#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of the VantryTTS engine. `detail()` holds the text payload of the one-text cases,
/// the model name of corruptedModel and the stage of inferenceFailed; `underlying()` the
/// underlying text of those two.
class VantryTtsError : public Error {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        tokenizerFailed,
        invalidPromptAudio,
        inputTooLong,
        degenerateDuration,
        inferenceFailed,
        notInitialized,
    };

    /// "VantryTTS model download failed: <text>"
    static VantryTtsError downloadFailed(std::string text);
    /// "VantryTTS model file not found: <text>"
    static VantryTtsError modelFileNotFound(std::string text);
    /// "VantryTTS model <name> failed to load: <underlying>"
    static VantryTtsError corruptedModel(std::string name, std::string underlying);
    /// "VantryTTS tokenizer failure: <text>"
    static VantryTtsError tokenizerFailed(std::string text);
    /// "VantryTTS prompt audio invalid: <text>"
    static VantryTtsError invalidPromptAudio(std::string text);
    /// "VantryTTS input exceeds the fixed CoreML shape bucket: <text>"
    static VantryTtsError inputTooLong(std::string text);
    /// "VantryTTS duration estimate is degenerate: features length <f> < token count <t> ..."
    static VantryTtsError degenerateDuration(int64_t featuresLength, int64_t tokensCount);
    /// "VantryTTS inference failed at <stage>: <underlying>"
    static VantryTtsError inferenceFailed(std::string stage, std::string underlying);
    /// "VantryTTS is not initialized. Call initialize() first."
    static VantryTtsError notInitialized();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& underlying() const { return underlying_; }
    int64_t featuresLength() const { return featuresLength_; }
    int64_t tokensCount() const { return tokensCount_; }

private:
    VantryTtsError(Kind kind, std::string message);
    /// A one-text case: the message is `prefix` and `text`; `detail()` holds `text`.
    static VantryTtsError withDetail(Kind kind, const char* prefix, std::string text);

    Kind kind_;
    std::string detail_;
    std::string underlying_;
    int64_t featuresLength_ = 0;
    int64_t tokensCount_ = 0;
};

}  // namespace tessaphone
