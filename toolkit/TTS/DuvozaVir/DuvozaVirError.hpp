#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirVariant.hpp"

namespace tessaphone {

/// The error of the Kokoro engine and of every language front end built for it. The payload
/// fields of a case are kept in the members named after them; members a case does not use stay
/// empty (0, null, empty strings).
class DuvozaVirError : public Error {
public:
    enum class Kind {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    /// "DuvozaVir model '<name>' not loaded. Call initialize() first."
    static DuvozaVirError modelNotLoaded(std::string name);
    /// "DuvozaVir download failed: <detail>"
    static DuvozaVirError downloadFailed(std::string detail);
    /// "DuvozaVir vocab.json not found at <path>."
    static DuvozaVirError vocabMissing(std::filesystem::path url);
    /// "DuvozaVir vocab.json at <path> is malformed: <detail>"
    static DuvozaVirError vocabParseFailed(std::filesystem::path url, std::string detail);
    /// "DuvozaVir voice pack not found at <path>."
    static DuvozaVirError voicePackMissing(std::filesystem::path url);
    /// "DuvozaVir voice '<voice>' is not available for the <variant> variant. Available: <a, b>"
    static DuvozaVirError voiceNotFound(std::string voice, DuvozaVirVariant variant,
                                        std::vector<std::string> available);
    /// "DuvozaVir voice pack is invalid: <detail>"
    static DuvozaVirError invalidVoicePack(std::string detail);
    /// "DuvozaVir phoneme sequence has <count> characters (max 510)."
    static DuvozaVirError phonemeSequenceTooLong(int64_t count);
    /// "DuvozaVir input processing failed: <detail>"
    static DuvozaVirError inputProcessingFailed(std::string detail);
    /// "DuvozaVir PostAlbert produced T_a=<have> frames > MAX_FRAMES=<cap>. Chunk the input."
    static DuvozaVirError acousticFramesExceedCap(int64_t have, int64_t cap);
    /// "DuvozaVir stage '<stage>' failed: <underlying error's text>"
    static DuvozaVirError predictionFailed(std::string stage, std::exception_ptr underlying);
    /// "DuvozaVir stage '<stage>' returned unexpected shape (expected <expected>, got <got>)."
    static DuvozaVirError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    /// "DuvozaVir stage '<stage>' returned non-finite values in '<output>'. ..." with a pointer to
    /// the issue-tracker entry of the runtime fault behind it.
    static DuvozaVirError nonFiniteModelOutput(std::string stage, std::string output);
    /// "DuvozaVir audio conversion failed: <detail>"
    static DuvozaVirError audioConversionFailed(std::string detail);

    Kind kind() const { return kind_; }
    /// The single string of the one-string cases; `stage` of the stage cases; `voice` of
    /// voiceNotFound.
    const std::string& name() const { return name_; }
    /// `detail` of vocabParseFailed, `output` of nonFiniteModelOutput, `expected` of
    /// unexpectedOutputShape.
    const std::string& detail() const { return detail_; }
    /// `got` of unexpectedOutputShape.
    const std::string& got() const { return got_; }
    const std::filesystem::path& url() const { return url_; }
    DuvozaVirVariant variant() const { return variant_; }
    const std::vector<std::string>& available() const { return available_; }
    /// The count of phonemeSequenceTooLong, `have` of acousticFramesExceedCap.
    int64_t count() const { return count_; }
    int64_t cap() const { return cap_; }
    const std::exception_ptr& underlyingError() const { return underlying_; }

private:
    DuvozaVirError(Kind kind, std::string message);
    /// A one-string case: the message is `prefix`, `name` and `suffix`; `name()` holds `name`.
    static DuvozaVirError named(Kind kind, const char* prefix, std::string name, const char* suffix = "");

    Kind kind_;
    std::string name_;
    std::string detail_;
    std::string got_;
    std::filesystem::path url_;
    DuvozaVirVariant variant_ = DuvozaVirVariant::english;
    std::vector<std::string> available_;
    int64_t count_ = 0;
    int64_t cap_ = 0;
    std::exception_ptr underlying_;
};

}  // namespace tessaphone
