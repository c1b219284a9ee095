/*
 * Supplies the engine's accepted language codes and the subset that is chunked at the shorter CJK
 * length.
 */
#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace tessaphone::Supertonic3Constants {

const std::vector<std::string>& availableLanguages() {
    // A function-local static is built once, on the first call, and that start-up is thread-safe;
    // every caller gets a reference to the same vector.
    static const std::vector<std::string> codes = {
        "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
        "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
    return codes;
}

const std::set<std::string>& cjkLanguages() {
    static const std::set<std::string> codes = {"ko", "ja"};
    return codes;
}

}  // namespace tessaphone::Supertonic3Constants
