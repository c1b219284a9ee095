#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// UTF-8 text and Unicode scalars, the base of platform/text.
///
/// Strings are UTF-8 `std::string`/`std::string_view` throughout the project. Text that is not
/// well-formed UTF-8 is read the way Swift's `String(decoding: bytes, as: UTF8.self)` reads it: each
/// maximal ill-formed subsequence (the longest prefix of a well-formed sequence, or a single bad
/// byte) becomes one U+FFFD REPLACEMENT CHARACTER. Every function of platform/text that turns text
/// into scalars or UTF-16 follows this one rule, so offsets computed by different functions agree.
///
/// Scalars are `char32_t`. A value that is not a Unicode scalar (a surrogate code point or a value
/// above U+10FFFF) is encoded as U+FFFD.
namespace platform::text {

/// The replacement character U+FFFD.
inline constexpr char32_t replacementCharacter = 0xFFFD;

/// One scalar read from UTF-8 text: its value (U+FFFD for an ill-formed subsequence), the number
/// of bytes it occupies (at least 1 unless the offset was at or past the end, then 0) and whether
/// those bytes were a well-formed sequence.
struct DecodedScalar {
    char32_t scalar = 0;
    std::size_t length = 0;
    bool wellFormed = true;
};

/// Reads the scalar that starts at byte `offset`; `{0, 0, true}` when offset >= text.size().
DecodedScalar decodeScalar(std::string_view text, std::size_t offset) noexcept;

/// Whether every byte is below 0x80.
bool isAscii(std::string_view text) noexcept;

/// Whether the text is well-formed UTF-8.
bool isValidUtf8(std::string_view text) noexcept;

/// The text with each maximal ill-formed subsequence replaced by U+FFFD (a copy of the input when
/// it is well formed).
std::string repairUtf8(std::string_view text);

/// The Unicode scalars of the text (Swift `unicodeScalars`), ill-formed input repaired.
std::u32string scalars(std::string_view text);

/// Number of Unicode scalars (Swift `unicodeScalars.count`), ill-formed input repaired.
std::size_t scalarCount(std::string_view text) noexcept;

/// Appends the UTF-8 encoding of one scalar.
void appendUtf8(std::string& out, char32_t scalar);

/// UTF-8 text of a sequence of scalars.
std::string fromScalars(std::u32string_view scalars);

/// UTF-8 text of one scalar.
std::string fromScalar(char32_t scalar);

/// UTF-16 form of the text (for ICU), ill-formed UTF-8 repaired.
std::u16string toUtf16(std::string_view text);

/// Number of UTF-16 code units of the text (Swift `utf16.count`), ill-formed input repaired.
std::size_t utf16Length(std::string_view text) noexcept;

/// UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD (as Swift decodes UTF-16).
std::string fromUtf16(std::u16string_view text);

/// Maps an offset in `toUtf16(text)` to the byte offset in `text` of the same position. An offset
/// inside a surrogate pair maps to the start of that scalar; an offset past the end maps to
/// text.size(). Linear in the offset; for many offsets into one text use Utf16OffsetMap.
std::size_t utf8OffsetFromUtf16(std::string_view text, std::size_t utf16Offset) noexcept;

/// Maps a byte offset in `text` to the offset of the same position in `toUtf16(text)`. A byte offset
/// inside a scalar's encoding maps to the start of that scalar; an offset past the end maps to the
/// UTF-16 length.
std::size_t utf16OffsetFromUtf8(std::string_view text, std::size_t utf8Offset) noexcept;

}  // namespace platform::text
