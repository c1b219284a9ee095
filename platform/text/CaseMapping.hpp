#pragma once

#include <string>
#include <string_view>

/// Swift's `lowercased()` and `uppercased()`: ICU full case mapping with the root locale, on
/// UTF-8. Full mapping may change the length ("ß" upper-cases to "SS", "İ" lower-cases to "i̇",
/// i + U+0307) and is context-sensitive where Unicode says so (a Greek capital sigma at the end
/// of a word lower-cases to "ς"). No locale-specific tailoring (Turkish, Lithuanian) is applied.
/// ASCII text takes a fast path. Ill-formed UTF-8 is repaired first (see Unicode.hpp).
namespace platform::text {

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

/// Simple (one scalar to one scalar) case mappings of a scalar, as in UnicodeData.txt; the scalar
/// itself when it has none.
char32_t simpleLowercase(char32_t scalar);
char32_t simpleUppercase(char32_t scalar);

}  // namespace platform::text
