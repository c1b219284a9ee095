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
    // Equal texts are 0 apart; this skips the character split, which costs far more than the comparison.
    if (a == b) return 0;
    return levenshteinDistance(composedCharacters(a), composedCharacters(b));
}

std::vector<std::string> splitOnSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace tessaphone::StringUtils
