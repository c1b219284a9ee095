#include "platform/text/CaseMapping.hpp"

#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "platform/text/IcuSupport.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {

namespace {

enum class Direction { lower, upper };

/// Lower-cases well-formed UTF-8 a scalar at a time with the simple mapping, which is what full
/// lower-casing in the root locale gives for every scalar but two: U+0130 (two scalars) and the
/// capital sigma (its lower case depends on the letters around it). Gives false, with `out`
/// partly written, for those two or an ill-formed byte; ICU then maps the whole text.
bool lowerScalarByScalar(std::string_view text, std::string& out) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            std::size_t end = i + 1;
            while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
            const std::size_t at = out.size();
            out.append(text.substr(i, end - i));
            for (std::size_t k = at; k < out.size(); ++k)
                if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] - 'A' + 'a');
            i = end;
            continue;
        }
        const DecodedScalar decoded = decodeScalar(text, i);
        if (!decoded.wellFormed || decoded.scalar == 0x130 || decoded.scalar == 0x3A3) return false;
        const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(decoded.scalar)));
        if (lower == decoded.scalar) out.append(text.substr(i, decoded.length));
        else appendUtf8(out, lower);
        i += decoded.length;
    }
    return true;
}

std::string mapCase(std::string_view text, Direction direction) {
    if (isAscii(text)) {
        std::string result(text);
        for (char& c : result) {
            if (direction == Direction::lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (direction == Direction::upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return result;
    }
    if (direction == Direction::lower) {
        std::string result;
        if (lowerScalarByScalar(text, result)) return result;
    }
    const bool wellFormed = isValidUtf8(text);
    const std::string repaired = wellFormed ? std::string() : repairUtf8(text);
    const std::string_view input = wellFormed ? text : std::string_view(repaired);

    std::string result;
    result.reserve(input.size() + input.size() / 8);
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale (nullptr would be the process's default locale).
    if (direction == Direction::lower) {
        icu::CaseMap::utf8ToLower("", 0, detail::stringPiece(input), sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToUpper("", 0, detail::stringPiece(input), sink, nullptr, status);
    }
    detail::checkIcu(status, "CaseMap");
    return result;
}

}  // namespace

std::string lowercased(std::string_view text) {
    return mapCase(text, Direction::lower);
}
std::string uppercased(std::string_view text) {
    return mapCase(text, Direction::upper);
}

char32_t simpleLowercase(char32_t scalar) {
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(scalar)));
}
char32_t simpleUppercase(char32_t scalar) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(scalar)));
}

}  // namespace platform::text
