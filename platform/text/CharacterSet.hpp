#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Foundation's `CharacterSet`: a set of Unicode scalars, with Foundation's predefined sets and
/// the string operations that take one (`trimmingCharacters(in:)`, `components(separatedBy:)`).
///
/// The predefined sets follow Foundation's definitions by General_Category:
///   - whitespaces: Zs and U+0009 TAB, plus U+200B ZERO WIDTH SPACE, which Foundation still
///     counts as whitespace (it was Zs in older Unicode);
///   - newlines: U+000A..U+000D, U+0085, U+2028, U+2029;
///   - whitespacesAndNewlines: the union of the two;
///   - letters: L* and M*; lowercaseLetters: Ll; uppercaseLetters: Lu and Lt;
///     nonBaseCharacters: M*; decimalDigits: Nd; alphanumerics: L*, M* and N*;
///   - punctuationCharacters: P*; symbols: S*; controlCharacters: Cc and Cf.
/// A set is an immutable value (sorted scalar ranges plus an ASCII bitmap for the common case),
/// cheap to test and safe to share between threads. Swift's `union(_:)` is `unionWith` here
/// (`union` is a C++ keyword).
namespace platform::text {

class CharacterSet {
public:
    /// The empty set.
    CharacterSet() = default;

    /// The scalars of the text (Swift `CharacterSet(charactersIn: "abc")`).
    static CharacterSet charactersIn(std::string_view text);
    /// The scalars first...last inclusive (Swift `CharacterSet(charactersIn: "a"..."z")`).
    static CharacterSet range(char32_t first, char32_t last);

    static const CharacterSet& whitespaces();
    static const CharacterSet& newlines();
    static const CharacterSet& whitespacesAndNewlines();
    static const CharacterSet& letters();
    static const CharacterSet& lowercaseLetters();
    static const CharacterSet& uppercaseLetters();
    static const CharacterSet& nonBaseCharacters();
    static const CharacterSet& decimalDigits();
    static const CharacterSet& alphanumerics();
    static const CharacterSet& punctuationCharacters();
    static const CharacterSet& symbols();
    static const CharacterSet& controlCharacters();

    bool contains(char32_t scalar) const {
        if (scalar < 128) return ascii_.test(scalar);
        return containsNonAscii(scalar);
    }

    CharacterSet unionWith(const CharacterSet& other) const;
    CharacterSet intersection(const CharacterSet& other) const;
    CharacterSet subtracting(const CharacterSet& other) const;
    CharacterSet inverted() const;

    bool operator==(const CharacterSet& other) const { return ranges_ == other.ranges_; }

private:
    using Ranges = std::vector<std::pair<char32_t, char32_t>>;  // sorted, disjoint, inclusive
    explicit CharacterSet(Ranges ranges);
    bool containsNonAscii(char32_t scalar) const;

    Ranges ranges_;
    std::bitset<128> ascii_;
};

/// The text without the scalars of `set` at its start and end (Swift
/// `trimmingCharacters(in:)`, which works scalar by scalar).
std::string trimmingCharacters(std::string_view text, const CharacterSet& set);

/// The pieces of text between scalars of `set` (Swift `components(separatedBy:)` with a
/// CharacterSet): adjacent separators give empty pieces; empty text gives one empty piece.
std::vector<std::string> components(std::string_view text, const CharacterSet& separators);

}  // namespace platform::text
