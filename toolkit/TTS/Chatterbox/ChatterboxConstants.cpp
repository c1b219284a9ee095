/*
 * Builds each language set once, on first call, and returns the same set every time. std::set
 * keeps the codes sorted, which is the order unsupportedLanguage lists them in.
 */
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace tessaphone::ChatterboxConstants {

const std::set<std::string>& supportedLanguages() {
    static const std::set<std::string> codes = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

const std::set<std::string>& unsupportedLanguages() {
    static const std::set<std::string> codes = {"zh", "ja", "he", "ko", "ru"};
    return codes;
}

}  // namespace tessaphone::ChatterboxConstants
