/*
 * Splits UTF-8 text into user-perceived characters and tests their letter and case properties,
 * using the decoding, category and case-mapping helpers of the platform text layer.
 * characterLength is the core: characters, lastCharacter and dropLastCharacter all step through
 * the text with it.
 */
#include "toolkit/TTS/VantryTts/G2p/VantryTtsText.hpp"

#include "platform/text/CaseMapping.hpp"
#include "platform/text/GeneralCategory.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone::VantryTtsText {

namespace {

// Scalars below U+0300 never extend a character, which skips the category lookup for ASCII and
// Latin-1. The zero-width joiner and the variation selectors U+FE00 to U+FE0F extend even though
// they are not marks.
bool extendsCharacter(char32_t scalar) {
    if (scalar < 0x300) return false;
    if (scalar == 0x200D || (scalar >= 0xFE00 && scalar <= 0xFE0F)) return true;
    return platform::text::isMarkCategory(platform::text::scalar::generalCategory(scalar));
}

}  // namespace

// Takes the first scalar unconditionally, then absorbs each following extending scalar; offset
// must lie inside the text. For a base letter followed by two combining marks, the result is the
// byte length of all three.
std::size_t characterLength(std::string_view text, std::size_t offset) {
    auto decoded = platform::text::decodeScalar(text, offset);
    std::size_t at = offset + decoded.length;
    while (at < text.size()) {
        decoded = platform::text::decodeScalar(text, at);
        if (!extendsCharacter(decoded.scalar)) break;
        at += decoded.length;
    }
    return at - offset;
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = characterLength(text, at);
        result.push_back(text.substr(at, length));
        at += length;
    }
    return result;
}

std::string_view lastCharacter(std::string_view text) {
    if (text.empty()) return {};
    // An ASCII last byte is a whole character on its own, since nothing below U+0300 extends. Only
    // non-ASCII endings pay for splitting the entire text.
    if (static_cast<unsigned char>(text.back()) < 0x80) {
        return text.substr(text.size() - 1);
    }
    const auto all = characters(text);
    return all.back();
}

std::string_view dropLastCharacter(std::string_view text) {
    return text.substr(0, text.size() - lastCharacter(text).size());
}

bool isLetter(std::string_view character) {
    if (character.empty()) return false;
    return platform::text::scalar::isAlphabetic(platform::text::decodeScalar(character, 0).scalar);
}

bool isUpper(std::string_view character) {
    if (character.empty()) return false;
    const auto first = platform::text::decodeScalar(character, 0);
    if (first.length == character.size() && platform::text::scalar::isUppercase(first.scalar)) return true;
    // For a character of several scalars the case-mapping test decides. A caseless character such
    // as a digit is unchanged by both mappings, so it is neither upper nor lower.
    return platform::text::uppercased(character) == character && platform::text::lowercased(character) != character;
}

bool isLower(std::string_view character) {
    if (character.empty()) return false;
    const auto first = platform::text::decodeScalar(character, 0);
    if (first.length == character.size() && platform::text::scalar::isLowercase(first.scalar)) return true;
    return platform::text::lowercased(character) == character && platform::text::uppercased(character) != character;
}

bool beginsWithLetter(std::string_view text) {
    if (text.empty()) return false;
    const auto category = platform::text::scalar::generalCategory(platform::text::decodeScalar(text, 0).scalar);
    // Unlike isLetter, this uses general categories, so text that starts with a combining mark
    // also counts.
    return platform::text::isLetterCategory(category) || platform::text::isMarkCategory(category);
}

std::string lower(std::string_view text) { return platform::text::lowercased(text); }

std::string upper(std::string_view text) { return platform::text::uppercased(text); }

std::string apostrophes(std::string_view text) {
    constexpr std::string_view rightQuote = "\xE2\x80\x99";
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    // Works byte by byte: other multi-byte sequences are copied unchanged, and the result is never
    // longer than the input.
    while (at < text.size()) {
        if (text.compare(at, rightQuote.size(), rightQuote) == 0) {
            result.push_back('\'');
            at += rightQuote.size();
        } else {
            result.push_back(text[at++]);
        }
    }
    return result;
}

}  // namespace tessaphone::VantryTtsText
