#pragma once

#include <string>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The error of the Cohere pipeline: a fixed prefix per case followed by the detail text.
class CohereAsrError : public Error {
public:
    enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

    /// "Model not found: " + detail.
    static CohereAsrError modelNotFound(std::string detail);
    /// "Encoding failed: " + detail.
    static CohereAsrError encodingFailed(std::string detail);
    /// "Decoding failed: " + detail.
    static CohereAsrError decodingFailed(std::string detail);
    /// "Invalid input: " + detail.
    static CohereAsrError invalidInput(std::string detail);
    /// "Generation failed: " + detail (for callers; the pipeline never raises it).
    static CohereAsrError generationFailed(std::string detail);

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& errorDescription() const { return message(); }

private:
    CohereAsrError(Kind kind, std::string_view prefix, std::string detail);

    Kind kind_;
    std::string detail_;
};

}  // namespace tessaphone
