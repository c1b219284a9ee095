/*
 * Builds each Supertonic3Error case. A static factory composes the case's fixed English text and
 * picks what goes into `subject` and `underlying`. Everything then passes through the private
 * constructor, which hands the text to the `Error` base. `listText` formats tensor shapes for the
 * shape-mismatch message. `unsupportedLanguage` builds its list of codes from
 * `Supertonic3Constants` each time it is called.
 */
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

#include <utility>

#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace tessaphone {

// The description becomes the base's `what()` text. `subject` and `underlying` default to empty
// strings for cases that carry no payload.
Supertonic3Error::Supertonic3Error(Kind kind, std::string description, std::string subject, std::string underlying)
    : Error(std::move(description)), kind_(kind), subject_(std::move(subject)), underlying_(std::move(underlying)) {}

// Joins the values with ", " inside brackets. For example, {1, 50, 256} gives "[1, 50, 256]", and
// an empty vector gives "[]".
std::string Supertonic3Error::listText(const std::vector<int64_t>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string fileName) {
    // Elements of a braced list are evaluated left to right, so `fileName` is read into the
    // message before it is moved into `subject`. The same holds in the other factories that move
    // an argument after using it.
    return {Kind::modelFileNotFound, "Supertonic3 model file not found: " + fileName, std::move(fileName)};
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string fileName, std::string underlying) {
    std::string text = "Supertonic3 model appears corrupted: " + fileName + " (" + underlying + ")";
    return {Kind::corruptedModel, std::move(text), std::move(fileName), std::move(underlying)};
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string message) {
    return {Kind::downloadFailed, "Supertonic3 download failed: " + message, std::move(message)};
}

// The codes are joined in `availableLanguages()` order, "en, ko, …, na", and the rejected code is
// kept as the subject.
Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string language) {
    std::string codes;
    for (const auto& code : Supertonic3Constants::availableLanguages()) {
        if (!codes.empty()) codes += ", ";
        codes += code;
    }
    std::string text = "Supertonic3 unsupported language '" + language + "'. Available: " + codes;
    return {Kind::unsupportedLanguage, std::move(text), std::move(language)};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    std::string text = "Supertonic3 voice style load failed at " + path + ": " + underlying;
    return {Kind::voiceStyleLoadFailed, std::move(text), std::move(path), std::move(underlying)};
}

// `expected` and `got` appear only in the message text. The subject is the component, and
// `underlying` stays empty.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<int64_t> expected,
                                                           std::vector<int64_t> got) {
    std::string text = "Supertonic3 voice style " + component + " shape mismatch: expected " + listText(expected) +
                       ", got " + listText(got);
    return {Kind::voiceStyleShapeMismatch, std::move(text), std::move(component)};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string message) {
    return {Kind::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + message,
            std::move(message)};
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string message) {
    return {Kind::configLoadFailed, "Supertonic3 tts.json load failed: " + message, std::move(message)};
}

// Carries no subject: both counts live only in the text.
Supertonic3Error Supertonic3Error::textTooLong(int64_t charCount, int64_t maxLength) {
    return {Kind::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}

// The stage is the subject, so callers can tell which model or setting failed without parsing
// `what()`.
Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    std::string text = "Supertonic3 " + stage + " inference failed: " + underlying;
    return {Kind::inferenceFailed, std::move(text), std::move(stage), std::move(underlying)};
}

// Only the stage is kept as the subject; the two shape strings appear only in the message.
Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    std::string text = "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got;
    return {Kind::invalidTensorShape, std::move(text), std::move(stage)};
}

// Carries no payload, as does `emptyText`.
Supertonic3Error Supertonic3Error::notInitialized() {
    return {Kind::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
    return {Kind::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace tessaphone
