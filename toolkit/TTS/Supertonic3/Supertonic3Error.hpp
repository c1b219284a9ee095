#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The Supertonic3 engine's only error. `what()` is the case's fixed English text; the payload of
/// the case is kept in the members named after it (unused members stay empty).
class Supertonic3Error : public Error {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    /// "Supertonic3 model file not found: <file name>"
    static Supertonic3Error modelFileNotFound(std::string fileName);
    /// "Supertonic3 model appears corrupted: <file name> (<underlying>)"
    static Supertonic3Error corruptedModel(std::string fileName, std::string underlying);
    /// "Supertonic3 download failed: <message>"
    static Supertonic3Error downloadFailed(std::string message);
    /// "Supertonic3 unsupported language '<language>'. Available: en, ko, ..., na"
    static Supertonic3Error unsupportedLanguage(std::string language);
    /// "Supertonic3 voice style load failed at <path>: <underlying>"
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    /// "Supertonic3 voice style <component> shape mismatch: expected [..], got [..]"
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<int64_t> expected,
                                                    std::vector<int64_t> got);
    /// "Supertonic3 unicode_indexer.json load failed: <message>"
    static Supertonic3Error unicodeIndexerLoadFailed(std::string message);
    /// "Supertonic3 tts.json load failed: <message>"
    static Supertonic3Error configLoadFailed(std::string message);
    /// "Supertonic3 input chunk has <charCount> chars; max chunk length is <maxLength>."
    static Supertonic3Error textTooLong(int64_t charCount, int64_t maxLength);
    /// "Supertonic3 <stage> inference failed: <underlying>"
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    /// "Supertonic3 <stage> tensor shape mismatch: expected <expected>, got <got>"
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    /// "Supertonic3 manager has not been initialized. Call initialize() first."
    static Supertonic3Error notInitialized();
    /// "Supertonic3 received empty text after normalization."
    static Supertonic3Error emptyText();

    Kind kind() const { return kind_; }
    /// File name, message, language, path, component or stage, as the case has.
    const std::string& subject() const { return subject_; }
    const std::string& underlying() const { return underlying_; }

    /// "[1, 50, 256]".
    static std::string listText(const std::vector<int64_t>& values);

private:
    Supertonic3Error(Kind kind, std::string description, std::string subject = {}, std::string underlying = {});

    Kind kind_;
    std::string subject_;
    std::string underlying_;
};

}  // namespace tessaphone
