/*
 * Compiles a pattern with ICU once and keeps it in a Compiled object. Each search converts the
 * text to UTF-16, runs an ICU matcher over it and maps the matched UTF-16 positions back to UTF-8
 * byte offsets. Every Range a caller sees is therefore a byte range into the caller's own text.
 * Failures surface as exceptions: invalid_argument for a bad pattern or replacement template,
 * RegexMatchLimitError when ICU gives up, and runtime_error for other ICU errors.
 */
#include "platform/text/Regex.hpp"

#include <stdexcept>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/text/IcuSupport.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/Utf16OffsetMap.hpp"

namespace platform::text {

// Created with make_shared and kept in compiled_, so copies of a Regex share one compiled pattern.
struct Regex::Compiled {
    std::string pattern;
    Options options;
    std::unique_ptr<icu::RegexPattern> icuPattern;
};

namespace {

// Each option adds one ICU flag; default Options give 0, ICU's defaults.
uint32_t icuFlags(const Regex::Options& options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options.ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options.dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options.anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options.useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options.useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

// Throws RegexMatchLimitError when ICU gave up on a match, for the statuses that mean that.
void checkMatchLimit(UErrorCode status, const char* what) {
    // Only stack overflow and timeout get the dedicated error here; every other failure is left to
    // checkIcu.
    if (status == U_REGEX_STACK_OVERFLOW || status == U_REGEX_TIME_OUT) {
        throw RegexMatchLimitError(std::string(what) + ": " + u_errorName(status));
    }
}

// The UTF-16 form of one searched text, the positions map back to it, and a matcher over it.
class Search {
public:
    // Member order matters: utf16_ is built first, icuText_ is a read-only alias of its buffer,
    // and matcher_ reads icuText_. Because matcher_ is declared last, it is destroyed first,
    // before the buffers it reads.
    Search(const icu::RegexPattern& pattern, std::string_view text)
        : utf16_(toUtf16(text)),
          icuText_(false, utf16_.data(), static_cast<int32_t>(utf16_.size())),
          offsets_(text) {
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(pattern.matcher(icuText_, status));
        detail::checkIcu(status, "RegexPattern::matcher");
    }

    bool find() {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        // This runs before checkIcu so that these two statuses surface as RegexMatchLimitError
        // rather than a plain runtime_error.
        checkMatchLimit(status, "RegexMatcher::find");
        detail::checkIcu(status, "RegexMatcher::find");
        return found;
    }

    Regex::Match currentMatch() const {
        Regex::Match match;
        const int32_t groupCount = matcher_->groupCount();
        match.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t group = 0; group <= groupCount; ++group) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t start = matcher_->start(group, status);
            // start and end share one status: if start fails, ICU's end does nothing, and the
            // single check below covers both calls.
            const int32_t end = matcher_->end(group, status);
            detail::checkIcu(status, "RegexMatcher::start");
            // A group that took no part in the match reports -1 and becomes an empty entry, so the
            // indexes still line up. In "(a)|(b)" matching "b", group 1 is empty and group 2 has a
            // range.
            if (start < 0) {
                match.groups.emplace_back();
                continue;
            }
            // The UTF-16 index is mapped back to a byte offset: in "é1", a match on "1" is at
            // UTF-16 index 1 but at byte 2.
            const std::size_t location = offsets_.utf8Offset(static_cast<std::size_t>(start));
            match.groups.push_back(
                Regex::Range{location, offsets_.utf8Offset(static_cast<std::size_t>(end)) - location});
        }
        // Group 0 is the whole match and is always set after a successful find.
        match.range = *match.groups[0];
        return match;
    }

    icu::RegexMatcher& matcher() { return *matcher_; }

private:
    std::u16string utf16_;
    icu::UnicodeString icuText_;  // read-only alias of utf16_
    Utf16OffsetMap offsets_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

}  // namespace

std::optional<std::string_view> Regex::Match::group(std::string_view text, std::size_t index) const {
    // Ranges are byte offsets into the searched text, so the caller must pass that same text.
    if (index >= groups.size() || !groups[index]) return std::nullopt;
    return text.substr(groups[index]->location, groups[index]->length);
}

Regex::Regex(std::string_view pattern) : Regex(pattern, Options{}) {}

// compiled_ is assigned only after compilation succeeds. A bad pattern throws with ICU's error
// name and the parse offset, and no Regex is built.
Regex::Regex(std::string_view pattern, Options options) {
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = std::string(pattern);
    compiled->options = options;
    const std::u16string utf16 = toUtf16(pattern);
    const icu::UnicodeString icuPattern(false, utf16.data(), static_cast<int32_t>(utf16.size()));
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    compiled->icuPattern.reset(icu::RegexPattern::compile(icuPattern, icuFlags(options), parseError, status));
    if (U_FAILURE(status)) {
        throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) + "\": " +
                                    u_errorName(status) + " at offset " + std::to_string(parseError.offset));
    }
    compiled_ = std::move(compiled);
}

const std::string& Regex::pattern() const {
    return compiled_->pattern;
}
const Regex::Options& Regex::options() const {
    return compiled_->options;
}

int64_t Regex::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    // A matcher without input is created only to read the pattern's group count.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->icuPattern->matcher(status));
    detail::checkIcu(status, "RegexPattern::matcher");
    return matcher->groupCount();
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    Search search(*compiled_->icuPattern, text);
    if (!search.find()) return std::nullopt;
    return search.currentMatch();
}

std::vector<Regex::Match> Regex::matches(std::string_view text) const {
    Search search(*compiled_->icuPattern, text);
    std::vector<Match> result;
    while (search.find())
        result.push_back(search.currentMatch());
    return result;
}

int64_t Regex::numberOfMatches(std::string_view text) const {
    Search search(*compiled_->icuPattern, text);
    int64_t count = 0;
    while (search.find())
        ++count;
    return count;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacementTemplate) const {
    Search search(*compiled_->icuPattern, text);
    const std::u16string replacement16 = toUtf16(replacementTemplate);
    const icu::UnicodeString replacement(false, replacement16.data(),
                                         static_cast<int32_t>(replacement16.size()));
    // ICU's own replaceAll ends quietly at a match it gives up on, keeping the rest of the text
    // unreplaced, so its loop is written out here with the search's checked find.
    icu::UnicodeString replaced;
    while (search.find()) {
        UErrorCode status = U_ZERO_ERROR;
        // Copies the text between the previous match and this one, then the expanded template. A
        // template that refers to a group the pattern lacks fails here and throws.
        search.matcher().appendReplacement(replaced, replacement, status);
        if (U_FAILURE(status)) {
            throw std::invalid_argument("invalid replacement template \"" + std::string(replacementTemplate) +
                                        "\": " + u_errorName(status));
        }
    }
    // Adds the text after the last match; when nothing matched, this is the whole text.
    search.matcher().appendTail(replaced);
    return fromUtf16(std::u16string_view(replaced.getBuffer(), static_cast<std::size_t>(replaced.length())));
}

// Works byte by byte. UTF-8 bytes of non-ASCII scalars are never in the special set, so they pass
// through unchanged. Space, tab, newlines and '#' are escaped because, under
// allowCommentsAndWhitespace, they would otherwise be ignored or start a comment. For example,
// "a.b" becomes "a\.b".
std::string Regex::escapedPattern(std::string_view text) {
    static constexpr std::string_view special = "\\^$.|?*+()[]{}-/#&~ \t\n\r";
    std::string result;
    result.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

// In a replacement template only backslash and '$' have meaning, so "$5" becomes "\$5" and is
// inserted literally.
std::string Regex::escapedTemplate(std::string_view text) {
    std::string result;
    result.reserve(text.size() * 2);
    for (char c : text) {
        if (c == '\\' || c == '$') result += '\\';
        result += c;
    }
    return result;
}

}  // namespace platform::text
