#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The speech-synthesis engines' general error. Each case carries one string (`payload()`).
class TTSError : public Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    /// "Download failed: <s>".
    static TTSError downloadFailed(std::string s);
    /// "Model <s> is corrupted".
    static TTSError corruptedModel(std::string s);
    /// "Model <s> not found".
    static TTSError modelNotFound(std::string s);
    /// "Processing failed: <s>".
    static TTSError processingFailed(std::string s);

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }

private:
    TTSError(Kind kind, std::string message, std::string payload);

    Kind kind_;
    std::string payload_;
};

}  // namespace tessaphone
