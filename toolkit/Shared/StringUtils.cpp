#include "toolkit/Shared/StringUtils.hpp"

#include <string>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"

namespace tessaphone::StringUtils {

namespace {

/// The characters of a text in their composed form, so that equal elements
/// are exactly the canonically equivalent characters.
std::vector<std::string> composedCharacters(std::string_view text) {
    std::vector<std::string> characters;
    for (std::string_view character : platform::text::characters(text)) {
        characters.push_back(platform::text::nfc(character));
    }
    return characters;
}

}  // namespace

int64_t levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(composedCharacters(a), composedCharacters(b));
}

}  // namespace tessaphone::StringUtils
