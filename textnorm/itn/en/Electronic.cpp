/*
 * Reads spoken email addresses, URLs and bare domains into written form. parse first refuses spans
 * that neither open with a spoken scheme or "w w w" nor may hold " dot ". It then lowers the span
 * once and keeps a map back to the typed text, so words cut from the typed text keep their case.
 * An " at " followed later by " dot " makes an email: the user part goes through readUser and the
 * domain through parse_domain_part_with_case. Otherwise a scheme or www prefix, or a bare " dot "
 * whose reading writes a period, is written as a domain.
 */
#include "textnorm/itn/en/Electronic.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::electronic {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SCHEMES = {{
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
}};

// "w w w." and "w w w . " cover speech that already holds a typed period.
constexpr std::array<std::string_view, 3> WWW = {"w w w dot ", "w w w. ", "w w w . "};

// A stop word of two or more letters ends a domain, so trailing speech such as "is down" is kept
// as words.
constexpr std::array<std::string_view, 39> STOP_WORDS = {
    "or",   "an",   "is",   "in",   "on",   "at",    "to",    "of",     "by",    "as",
    "it",   "be",   "do",   "and",  "the",  "for",   "but",   "not",    "are",   "was",
    "has",  "had",  "did",  "may",  "can",  "with",  "from",  "this",   "that",  "were",
    "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

bool isStopWord(std::string_view w) {
    for (const auto s : STOP_WORDS)
        if (s == w) return true;
    return false;
}

std::optional<std::string_view> domainSymbol(std::string_view w) {
    if (w == "dot") return ".";
    if (w == "dash" || w == "hyphen") return "-";
    if (w == "slash") return "/";
    if (w == "colon") return ":";
    return std::nullopt;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool allLetters(std::string_view w) {
    if (w.empty()) return false;
    for (const char c : w)
        if (!isLetter(c)) return false;
    return true;
}

// Writes the user part of an email. Spelled letters and digit words join with no space, dash,
// hyphen and underscore become "-" and "_", and "dot" becomes ".". So "john dot smith" gives
// john.smith and "j o h n one" gives john1.
std::string readUser(std::string_view text) {
    std::string out;
    bool spacePending = false;
    const auto words = splitWords(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const std::string lw = platform::text::lowercased(w);
        if (lw == "dot") {
            // A leading "dot" is kept as the typed word followed by a space rather than turned
            // into a period.
            if (i == 0) {
                out.append(w).push_back(' ');
            } else {
                out.push_back('.');
            }
            continue;
        }
        if (lw == "dash" || lw == "hyphen" || lw == "underscore") {
            out.push_back(lw == "underscore" ? '_' : '-');
            spacePending = false;
            continue;
        }
        if (spacePending) out.push_back(' ');
        if (const auto d = cardinal::single_digit_char(lw)) {
            out.push_back(*d);
            spacePending = false;
        } else if (w.size() == 1) {
            out.append(w);
            spacePending = false;
        } else {
            out.append(w);
            // A typed word that already holds a period makes the next word start after a space.
            spacePending = w.find('.') != std::string_view::npos;
        }
    }
    return out;
}

}  // namespace

// Writes a spoken domain word by word in typed case. At the first stop word, or at any word it
// cannot place, it appends the rest of the words after a space: "example dot com is down" gives
// "example.com is down".
std::string parse_domain_part_with_case(std::string_view text) {
    const auto words = splitWords(text);
    std::string out;
    auto endWith = [&](std::size_t from) {
        if (!out.empty()) out.push_back(' ');
        out += joinWords(words, from);
        return out;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const std::string lw = platform::text::lowercased(w);
        // The stop-word test runs before the symbol test, so a domain ends at "at" or "is" even in
        // the middle of the words.
        if (w.size() >= 2 && isStopWord(lw)) return endWith(i);
        if (const auto symbol = domainSymbol(lw)) {
            out.append(*symbol);
            continue;
        }
        std::optional<char> c;
        if (w.size() == 1 && (isLetter(w[0]) || (w[0] >= '0' && w[0] <= '9'))) c = w[0];
        else c = cardinal::single_digit_char(lw);
        if (c) {
            // A single letter followed by a letter-only word of two or more characters that is not
            // a symbol word is merged with that word. The letter is lower-cased and the word keeps
            // its typed case, so "g mail dot com" gives gmail.com.
            if (isLetter(*c) && i + 1 < words.size()) {
                const std::string_view next = words[i + 1];
                const std::string ln = platform::text::lowercased(next);
                if (next.size() >= 2 && allLetters(next) && !domainSymbol(ln) && ln != "hyphen") {
                    out.push_back(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c);
                    out.append(next);
                    ++i;
                    continue;
                }
            }
            out.push_back(*c);
            continue;
        }
        if (w.size() >= 2 && allLetters(w)) {
            out.append(w);
            continue;
        }
        // A word mixing letters with digits or other characters cannot be placed, so the domain
        // ends there.
        return endWith(i);
    }
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    // An address holds " dot " or begins with a spoken scheme or "w w w": refuse other spans
    // before allocating.
    static const WordGate schemeOrWww{[](const FirstWord& first) {
        return !first.known || first.lowered == "h" || first.lowered == "http" || first.lowered == "https" ||
               first.lowered == "w" || first.lowered == "w.";
    }};
    static const MarkerSet dot{" dot "};
    if (!schemeOrWww.first(text) && !dot.mayAppearIn(text)) return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string_view l = span.lowered;
    const std::string_view t = span.typed;
    // Positions are found in the lowered text and the typed text is cut through the map, so a
    // character whose lower case has another length ("İ", "ẞ", the Kelvin sign) keeps the cut.
    if (const std::size_t at = l.find(" at "); at != std::string_view::npos) {
        if (l.find(" dot ", at + 4) != std::string_view::npos) {
            const std::string_view user = span.typedSlice(0, at);
            const std::string_view domain = span.typedSlice(at + 4, l.size());
            return readUser(user) + "@" + parse_domain_part_with_case(domain);
        }
    }
    for (const auto& [spoken, written] : SCHEMES)
        if (l.starts_with(spoken))
            return std::string(written) +
                   parse_domain_part_with_case(span.typedSlice(spoken.size(), l.size()));
    for (const auto prefix : WWW)
        if (l.starts_with(prefix))
            return "www." + parse_domain_part_with_case(span.typedSlice(prefix.size(), l.size()));
    // A bare domain counts only when its reading wrote a period, e.g. "example dot com" gives
    // example.com; otherwise there is no result.
    if (l.find(" dot ") != std::string_view::npos) {
        std::string d = parse_domain_part_with_case(t);
        if (d.find('.') != std::string::npos) return d;
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::en::electronic
