/*
 * Converts between UTF-8, UTF-16 and scalars on top of one decoder, decodeScalar. It reads the
 * scalar at a byte offset and reports its value, byte length and whether it was well formed.
 * Ill-formed bytes decode as U+FFFD with a length of at least one, so every loop here advances.
 * Encoding goes through appendUtf8, which turns surrogates and values above 0x10FFFF into U+FFFD.
 * The offset converters count UTF-16 units per decoded scalar exactly as toUtf16 lays them out, so
 * the offsets they give agree with that output.
 */
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace platform::text {

namespace {

bool isScalar(char32_t value) {
    return value < 0xD800 || (value > 0xDFFF && value <= 0x10FFFF);
}

// Scalars at or above 0x10000 take a surrogate pair in UTF-16.
std::size_t utf16Units(char32_t scalar) {
    return scalar >= 0x10000 ? 2 : 1;
}

}  // namespace

DecodedScalar decodeScalar(std::string_view text, std::size_t offset) noexcept {
    if (offset >= text.size()) return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const unsigned char lead = bytes[offset];
    if (lead < 0x80) return {lead, 1, true};

    // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the range
    // allowed for the second byte; later bytes are always 80..BF.
    std::size_t needed = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    char32_t value = 0;
    // Leads C0, C1, F5 to FF and stray continuation bytes 80 to BF all reach the else branch below
    // as one U+FFFD byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        // These limits rule out overlong three-byte forms (E0) and surrogates (ED); the F0 and F4
        // limits below rule out overlong four-byte forms and values past 0x10FFFF.
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        return {replacementCharacter, 1, false};
    }

    std::size_t length = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        const std::size_t at = offset + length;
        // The length counts only the bytes accepted so far, so an offending byte is read again as
        // the next lead: "E2 41" gives U+FFFD of length 1, then "A".
        if (at >= size) return {replacementCharacter, length, false};
        const unsigned char low = i == 0 ? secondLow : 0x80;
        const unsigned char high = i == 0 ? secondHigh : 0xBF;
        const unsigned char byte = bytes[at];
        if (byte < low || byte > high) return {replacementCharacter, length, false};
        value = (value << 6) | (byte & 0x3F);
        ++length;
    }
    return {value, length, true};
}

bool isAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t offset = 0;
    while (offset < text.size()) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const auto decoded = decodeScalar(text, offset);
        if (!decoded.wellFormed) return false;
        offset += decoded.length;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    // Valid text is copied unchanged. Otherwise each ill-formed run becomes one three-byte U+FFFD,
    // so the result may be longer than the input.
    if (isValidUtf8(text)) return std::string(text);
    std::string result;
    result.reserve(text.size() + 8);
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeScalar(text, offset);
        if (!decoded.wellFormed) {
            appendUtf8(result, replacementCharacter);
        } else {
            result.append(text.substr(offset, decoded.length));
        }
        offset += decoded.length;
    }
    return result;
}

std::u32string scalars(std::string_view text) {
    std::u32string result;
    // Each scalar takes at least one byte, so the byte count is an upper bound on the scalar
    // count.
    result.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decodeScalar(text, offset);
        result.push_back(decoded.scalar);
        offset += decoded.length;
    }
    return result;
}

std::size_t scalarCount(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count)
        offset += decodeScalar(text, offset).length;
    return count;
}

void appendUtf8(std::string& out, char32_t scalar) {
    if (!isScalar(scalar)) scalar = replacementCharacter;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // U+00E9 encodes as 0xC0|3 = C3, then 0x80|0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string fromScalars(std::u32string_view scalars) {
    std::string result;
    result.reserve(scalars.size());
    for (char32_t scalar : scalars)
        appendUtf8(result, scalar);
    return result;
}

std::string fromScalar(char32_t scalar) {
    std::string result;
    appendUtf8(result, scalar);
    return result;
}

std::u16string toUtf16(std::string_view text) {
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decodeScalar(text, offset);
        // U+1F600 gives v = 0xF600, so the high unit is D800+0x3D = D83D and the low unit is
        // DC00+0x200 = DE00.
        if (decoded.scalar >= 0x10000) {
            const char32_t v = decoded.scalar - 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(decoded.scalar));
        }
        offset += decoded.length;
    }
    return result;
}

std::size_t utf16Length(std::string_view text) noexcept {
    std::size_t units = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = decodeScalar(text, offset);
        units += utf16Units(decoded.scalar);
        offset += decoded.length;
    }
    return units;
}

std::string fromUtf16(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        char32_t scalar = unit;
        // A valid pair takes two units; an unpaired high or low surrogate becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            scalar = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            scalar = replacementCharacter;
        }
        appendUtf8(result, scalar);
    }
    return result;
}

std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) noexcept {
    std::size_t units = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeScalar(text, offset);
        units += utf16Units(decoded.scalar);
        // Returns the byte start of the scalar that holds the given unit. In "a😀b", unit offset 2
        // (between the pair's halves) maps to byte 1 and unit offset 3 maps to byte 5; offsets
        // past the end give text.size().
        if (units > utf16Offset) return offset;
        offset += decoded.length;
    }
    return text.size();
}

std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t utf8Offset) noexcept {
    std::size_t units = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = decodeScalar(text, offset);
        // A byte offset inside a multi-byte scalar rounds down to that scalar's start: byte 3 of
        // "a😀b" gives 1 unit.
        if (offset + decoded.length > utf8Offset) return units;
        units += utf16Units(decoded.scalar);
        offset += decoded.length;
    }
    return units;
}

}  // namespace platform::text
