/*
 * Implements the shared text rules on top of the platform text helpers, answering tab, space and
 * ASCII digits from the byte itself before any Unicode property lookup.
 */
#include "toolkit/TTS/SSML/SSMLText.hpp"

#include "platform/text/IntegerText.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"

namespace tessaphone::SSMLText {

bool isSpaceOrTab(char32_t scalar) {
    if (scalar == U'\t' || scalar == U' ') return true;
    // U+0020 is the only ASCII space separator, so any other scalar below 0x80 is rejected without
    // a category lookup.
    if (scalar < 0x80) return false;
    return platform::text::scalar::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
}

std::string_view trimSpacesAndTabs(std::string_view text) { return trimScalars(text, &isSpaceOrTab); }

std::optional<int64_t> readInteger(std::string_view text) { return platform::text::parseInteger(text); }

bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    const char first = character.front();
    if (first >= '0' && first <= '9') return true;
    // Only a non-ASCII first byte reaches the decode and the numeric-type lookup.
    if (static_cast<unsigned char>(first) < 0x80) return false;
    return platform::text::scalar::numericType(platform::text::decodeScalar(character, 0).scalar).has_value();
}

}  // namespace tessaphone::SSMLText
