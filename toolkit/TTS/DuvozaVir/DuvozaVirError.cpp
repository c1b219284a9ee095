/*
 * Builds each DuvozaVirError case through a factory that composes the message once and stores that
 * case's payload in members for callers to inspect. The private constructor sets only the kind and
 * the message. Each factory then fills its own members, so members a case does not touch keep
 * their defaults. `named` serves the cases whose only payload is one string.
 */
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"

#include <utility>

namespace tessaphone {

DuvozaVirError::DuvozaVirError(Kind kind, std::string message) : Error(std::move(message)), kind_(kind) {}

DuvozaVirError DuvozaVirError::named(Kind kind, const char* prefix, std::string name, const char* suffix) {
    // The message is built from `name` before the next line moves it into `name_`. Reversing the
    // two steps would put an empty string into the message.
    DuvozaVirError error(kind, prefix + name + suffix);
    error.name_ = std::move(name);
    return error;
}

DuvozaVirError DuvozaVirError::modelNotLoaded(std::string name) {
    return named(Kind::modelNotLoaded, "DuvozaVir model '", std::move(name),
                 "' not loaded. Call initialize() first.");
}

DuvozaVirError DuvozaVirError::downloadFailed(std::string detail) {
    // With the suffix left at its empty default, the message ends with the detail itself.
    return named(Kind::downloadFailed, "DuvozaVir download failed: ", std::move(detail));
}

DuvozaVirError DuvozaVirError::vocabMissing(std::filesystem::path url) {
    // `url.string()` is read into the message before `url` is moved into `url_`.
    DuvozaVirError error(Kind::vocabMissing, "DuvozaVir vocab.json not found at " + url.string() + ".");
    error.url_ = std::move(url);
    return error;
}

DuvozaVirError DuvozaVirError::vocabParseFailed(std::filesystem::path url, std::string detail) {
    DuvozaVirError error(Kind::vocabParseFailed,
                         "DuvozaVir vocab.json at " + url.string() + " is malformed: " + detail);
    error.url_ = std::move(url);
    error.detail_ = std::move(detail);
    return error;
}

DuvozaVirError DuvozaVirError::voicePackMissing(std::filesystem::path url) {
    DuvozaVirError error(Kind::voicePackMissing, "DuvozaVir voice pack not found at " + url.string() + ".");
    error.url_ = std::move(url);
    return error;
}

DuvozaVirError DuvozaVirError::voiceNotFound(std::string voice, DuvozaVirVariant variant,
                                             std::vector<std::string> available) {
    // Joins the names with ", ". An empty list leaves nothing after "Available: ".
    std::string list;
    for (std::size_t i = 0; i < available.size(); ++i) {
        if (i > 0) list += ", ";
        list += available[i];
    }
    DuvozaVirError error(Kind::voiceNotFound, "DuvozaVir voice '" + voice + "' is not available for the " +
                                                  std::string(rawValue(variant)) +
                                                  " variant. Available: " + list);
    error.name_ = std::move(voice);
    error.variant_ = variant;
    error.available_ = std::move(available);
    return error;
}

DuvozaVirError DuvozaVirError::invalidVoicePack(std::string detail) {
    return named(Kind::invalidVoicePack, "DuvozaVir voice pack is invalid: ", std::move(detail));
}

DuvozaVirError DuvozaVirError::phonemeSequenceTooLong(int64_t count) {
    DuvozaVirError error(Kind::phonemeSequenceTooLong,
                         "DuvozaVir phoneme sequence has " + std::to_string(count) + " characters (max 510).");
    error.count_ = count;
    return error;
}

DuvozaVirError DuvozaVirError::inputProcessingFailed(std::string detail) {
    return named(Kind::inputProcessingFailed, "DuvozaVir input processing failed: ", std::move(detail));
}

DuvozaVirError DuvozaVirError::acousticFramesExceedCap(int64_t have, int64_t cap) {
    DuvozaVirError error(Kind::acousticFramesExceedCap, "DuvozaVir PostAlbert produced T_a=" +
                                                            std::to_string(have) + " frames > MAX_FRAMES=" +
                                                            std::to_string(cap) + ". Chunk the input.");
    // `count_` is shared with phonemeSequenceTooLong. `cap_` is set only by this case.
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

DuvozaVirError DuvozaVirError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    DuvozaVirError error(Kind::predictionFailed,
                         "DuvozaVir stage '" + stage + "' failed: " + describe(underlying));
    error.name_ = std::move(stage);
    // The exception_ptr is kept beside the composed text, so a caller can still rethrow or inspect
    // the original error with std::rethrow_exception.
    error.underlying_ = std::move(underlying);
    return error;
}

DuvozaVirError DuvozaVirError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
    DuvozaVirError error(Kind::unexpectedOutputShape, "DuvozaVir stage '" + stage +
                                                          "' returned unexpected shape (expected " + expected +
                                                          ", got " + got + ").");
    error.name_ = std::move(stage);
    // `detail_` carries the expected shape here, while `got_` is used only by this case.
    error.detail_ = std::move(expected);
    error.got_ = std::move(got);
    return error;
}

DuvozaVirError DuvozaVirError::nonFiniteModelOutput(std::string stage, std::string output) {
    DuvozaVirError error(Kind::nonFiniteModelOutput,
                         "DuvozaVir stage '" + stage + "' returned non-finite values in '" + output +
                             "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, "
                             "see the Tessaphone issue tracker: \"DuvozaVir stages return non-finite values on iOS 27 betas\").");
    error.name_ = std::move(stage);
    // `detail_` holds the name of the output that held the non-finite values.
    error.detail_ = std::move(output);
    return error;
}

DuvozaVirError DuvozaVirError::audioConversionFailed(std::string detail) {
    return named(Kind::audioConversionFailed, "DuvozaVir audio conversion failed: ", std::move(detail));
}

}  // namespace tessaphone
