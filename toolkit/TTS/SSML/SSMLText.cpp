#include "toolkit/TTS/SSML/SSMLText.hpp"

#include <charconv>

#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"

namespace tessaphone::SSMLText {

bool isSpaceOrTab(char32_t scalar) {
    if (scalar == U'\t' || scalar == U' ') return true;
    if (scalar < 0x80) return false;
    return platform::text::scalar::generalCategory(scalar) == platform::text::GeneralCategory::spaceSeparator;
}

std::string_view trimSpacesAndTabs(std::string_view text) { return trimScalars(text, &isSpaceOrTab); }

std::optional<int64_t> readInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign attached so that the most negative value reads too.
    const std::string_view signedDigits = negative ? text.substr(text.size() - digits.size() - 1) : digits;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    const char first = character.front();
    if (first >= '0' && first <= '9') return true;
    if (static_cast<unsigned char>(first) < 0x80) return false;
    return platform::text::scalar::numericType(platform::text::decodeScalar(character, 0).scalar).has_value();
}

}  // namespace tessaphone::SSMLText
