#pragma once

#include <compare>
#include <string>
#include <string_view>

/// Unicode normalisation forms and Swift's string equality.
///
/// Swift compares Strings and Characters by canonical equivalence: "é" (U+00E9) equals "e" + U+0301.
/// `canonicallyEqual` is that comparison (equal NFC forms); `canonicalCompare` is Swift's `<`
/// (the NFC forms compared scalar by scalar, which for UTF-8 is byte order).
///
/// Backed by ICU's Normalizer2 working on UTF-8 directly. ASCII text and text that a quick check
/// finds already normalised are returned without building a new form, so calling these in loops
/// over mostly plain text is cheap. Ill-formed UTF-8 is repaired first (see Unicode.hpp).
namespace platform::text {

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfkd(std::string_view text);

/// Whether the text is already in NFC (false for ill-formed UTF-8).
bool isNfc(std::string_view text);

/// Swift `==` on String or Character: the NFC forms are equal.
bool canonicallyEqual(std::string_view a, std::string_view b);

/// Swift's String ordering: the NFC forms compared by scalar values.
std::strong_ordering canonicalCompare(std::string_view a, std::string_view b);

}  // namespace platform::text
