#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// Foundation's `NSRegularExpression` over UTF-8 text: ICU regular expressions (ICU pattern
/// syntax, which is what Foundation uses; `std::regex` is not used in this project).
///
/// ICU matches on UTF-16; every position reported here is a byte offset into the UTF-8 text the
/// caller passed (converted with Utf16OffsetMap), so results can be used with `substr` directly.
/// Ill-formed UTF-8 in the text is matched as U+FFFD (see Unicode.hpp), with offsets still
/// pointing at the original bytes.
///
/// A compiled Regex is immutable and cheap to copy (the compiled pattern is shared); it can be
/// used from several threads at once. Each call builds its own ICU matcher.
///
/// Backtracking room: ICU keeps one backtrack entry per character for a repeated `\d`, `\s` or
/// `\w` written outside brackets (`\d+`, `\s*`), and its 8 MB backtrack stack runs out near a
/// million such characters. The same class written as a set (`[\d]+`, `[\s]*`; likewise
/// `[0-9]+`, `\p{L}+`) matches the same text and is looped without those entries, so patterns run
/// over unbounded text use the set form. A match ICU still gives up on throws
/// RegexMatchLimitError. Backtracking time is the pattern's own business: a repeated class followed
/// by something that may fail (`\d+%`) retries from every start inside a long run, which a
/// lookbehind such as `(?<![\d])` rules out when the retries cannot succeed.
namespace platform::text {

/// A match that ICU gave up on (its backtrack stack ran out, or a time limit passed), as opposed
/// to an invalid pattern or template (std::invalid_argument). Callers over untrusted text catch it
/// and leave the text they were matching as it is.
class RegexMatchLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Regex {
public:
    /// NSRegularExpression.Options, by the same names; each maps to one ICU flag.
    struct Options {
        bool caseInsensitive = false;             // UREGEX_CASE_INSENSITIVE
        bool allowCommentsAndWhitespace = false;  // UREGEX_COMMENTS
        bool ignoreMetacharacters = false;        // UREGEX_LITERAL (the pattern is literal text)
        bool dotMatchesLineSeparators = false;    // UREGEX_DOTALL
        bool anchorsMatchLines = false;           // UREGEX_MULTILINE (^ and $ at line ends)
        bool useUnixLineSeparators = false;       // UREGEX_UNIX_LINES
        bool useUnicodeWordBoundaries = false;    // UREGEX_UWORD
    };

    /// A span of the searched text in bytes (NSRange, in UTF-8 units).
    struct Range {
        std::size_t location = 0;
        std::size_t length = 0;
        std::size_t end() const { return location + length; }
        bool operator==(const Range&) const = default;
    };

    /// One match: the whole match and each capture group (index 0 is the whole match again, as in
    /// NSTextCheckingResult's `range(at: 0)`); a group that did not take part is nothing.
    struct Match {
        Range range;
        std::vector<std::optional<Range>> groups;

        /// The text of a group within the searched text; nothing when the group did not take part
        /// or does not exist.
        std::optional<std::string_view> group(std::string_view text, std::size_t index) const;
    };

    /// Compiles an ICU-syntax pattern; throws std::invalid_argument (naming the ICU error and
    /// the offending offset) when the pattern is invalid.
    explicit Regex(std::string_view pattern);
    Regex(std::string_view pattern, Options options);

    const std::string& pattern() const;
    const Options& options() const;
    int64_t numberOfCaptureGroups() const;

    // The match operations below throw RegexMatchLimitError when ICU gives up on a match.

    /// The first match in the text, or nothing.
    std::optional<Match> firstMatch(std::string_view text) const;
    /// Every non-overlapping match, in order (an empty match advances by one scalar).
    std::vector<Match> matches(std::string_view text) const;
    int64_t numberOfMatches(std::string_view text) const;
    /// Whether the regex matches anywhere in the text.
    bool isMatch(std::string_view text) const { return firstMatch(text).has_value(); }

    /// Replaces every match with the template (NSRegularExpression
    /// `stringByReplacingMatches(in:withTemplate:)`): "$0".."$n" insert capture groups, "${name}"
    /// a named group, and a backslash makes the next character literal ("\\$"). Throws
    /// std::invalid_argument for a reference to a group that does not exist.
    std::string replaceAll(std::string_view text, std::string_view replacementTemplate) const;

    /// The pattern that matches `text` literally (NSRegularExpression.escapedPattern(for:)).
    static std::string escapedPattern(std::string_view text);
    /// The template that inserts `text` literally (NSRegularExpression.escapedTemplate(for:)).
    static std::string escapedTemplate(std::string_view text);

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform::text
