// Text to the VantryTTS phoneme string: tokens, items, clauses and their punctuation.
#include <variant>

#include "platform/text/GeneralCategory.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsEnglishNormalizer.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsText.hpp"

namespace tessaphone {

namespace {

using Item = VantryTtsG2p::Item;
using RawToken = VantryTtsG2p::RawToken;

// Spoken in place of a "." that touches tokens on both sides, as in "example.com"; kExclamation
// does the same for a touching "!".
constexpr std::string_view kDot = "dˈɑːt";
constexpr std::string_view kExclamation = "ˈɛkskləmˌeɪʃən";
// UTF-8 bytes of U+2026, the single ellipsis character that mapPunctuations makes of "...". It
// closes a clause and is not copied to the output.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII digits are tested directly; other scalars count when their Unicode general category is Nd,
// so digits of other scripts start and extend number tokens.
bool isDecimalDigit(char32_t c) {
    if (c >= '0' && c <= '9') return true;
    return c >= 0x80 && platform::text::scalar::generalCategory(c) == platform::text::GeneralCategory::decimalNumber;
}

bool isDecimalStart(std::string_view text) {
    return !text.empty() && isDecimalDigit(platform::text::decodeScalar(text, 0).scalar);
}

// One entry of the item stream: an item, or a punctuation literal (item empty).
struct Entry {
    std::optional<Item> item;
    std::string punctuation;
    // Scalar positions taken from the raw token, whitespace included. One entry touches another
    // when one's end equals the other's start.
    int64_t start = 0;
    int64_t end = 0;
};

bool isClausePunct(std::string_view u) {
    return u == "," || u == "." || u == "!" || u == "?" || u == ";" || u == ":";
}

// Quotes and brackets are never emitted; inside a clause they mark a break before the next item.
bool isQuoteOrBracket(std::string_view u) {
    return u == "\"" || u == "'" || u == "(" || u == ")" || u == "[" || u == "]" || u == "«" || u == "»";
}

}  // namespace

// Splits text into tokens: a run of ASCII letters and apostrophes, a run of decimal digits, or any
// other single scalar. Whitespace separates tokens and is dropped but still counted by index. So
// start and end show adjacency: "don't1" gives "don't" at [0,5) and "1" at [5,6).
std::vector<RawToken> VantryTtsG2p::rawTokens(std::string_view text) {
    std::vector<RawToken> tokens;
    int64_t index = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto decoded = platform::text::decodeScalar(text, at);
        const char32_t c = decoded.scalar;
        if (platform::text::scalar::isWhitespace(c)) {
            at += decoded.length;
            ++index;
            continue;
        }
        RawToken token;
        token.start = index;
        const std::size_t from = at;
        at += decoded.length;
        ++index;
        if (isAsciiLetter(c)) {
            // Byte test: a non-ASCII byte is never an ASCII letter, so a letter run stops at the
            // first multi-byte scalar, and each step is one scalar. "café" gives "caf" and "é".
            while (at < text.size() && (isAsciiLetter(static_cast<unsigned char>(text[at])) || text[at] == '\'')) {
                ++at;
                ++index;
            }
        } else if (isDecimalDigit(c)) {
            while (at < text.size()) {
                decoded = platform::text::decodeScalar(text, at);
                if (!isDecimalDigit(decoded.scalar)) break;
                at += decoded.length;
                ++index;
            }
        }
        token.text = platform::text::repairUtf8(text.substr(from, at - from));
        token.end = index;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::string VantryTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(VantryTtsEnglishNormalizer::normalize(text));
}

// Builds entries from tokens, groups items into clauses ended by punctuation, phonemizes each
// clause, then tidies spaces.
std::string VantryTtsG2p::phonemizeNormalized(std::string_view text) const {
    const auto tokens = rawTokens(text);

    // Items and punctuation literals.
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < tokens.size();) {
        const RawToken& token = tokens[i];
        // Letter-initial tokens joined by "-" with no whitespace on either side become one
        // hyphenated item, extended greedily: "state-of-the-art" gives four parts. A spaced "-"
        // stays a punctuation entry, which is later dropped.
        if (VantryTtsText::beginsWithLetter(token.text) && i + 2 < tokens.size() && tokens[i + 1].text == "-" &&
            tokens[i + 1].start == token.end && tokens[i + 2].start == tokens[i + 1].end &&
            VantryTtsText::beginsWithLetter(tokens[i + 2].text)) {
            std::vector<std::string> parts{token.text, tokens[i + 2].text};
            std::size_t last = i + 2;
            while (last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end && tokens[last + 2].start == tokens[last + 1].end &&
                   VantryTtsText::beginsWithLetter(tokens[last + 2].text)) {
                parts.push_back(tokens[last + 2].text);
                last += 2;
            }
            entries.push_back({Item::hyph(std::move(parts)), {}, token.start, tokens[last].end});
            i = last + 1;
            continue;
        }
        // Items start with a letter or a decimal digit; every other token is punctuation.
        if (VantryTtsText::beginsWithLetter(token.text) || isDecimalStart(token.text)) {
            entries.push_back({Item::word(token.text), {}, token.start, token.end});
        } else {
            entries.push_back({std::nullopt, token.text, token.start, token.end});
        }
        ++i;
    }

    // Clauses.
    std::string output;
    std::vector<Item> clause;
    std::vector<bool> breaks;
    // Set by a quote or bracket inside a clause, so the next item gets a break before it.
    bool pending = false;
    // Phonemizes the collected clause as clause-initial, joins its non-empty pronunciations with
    // single spaces, and appends them to the output with no separator. It resets clause, breaks
    // and pending even when the clause is empty.
    const auto close = [&] {
        if (!clause.empty()) {
            std::string joined;
            for (const auto& pron : phonemizeClause(clause, true, breaks)) {
                if (pron.empty()) continue;
                if (!joined.empty()) joined += ' ';
                joined += pron;
            }
            output += joined;
        }
        clause.clear();
        breaks.clear();
        pending = false;
    };
    for (std::size_t e = 0; e < entries.size(); ++e) {
        Entry& entry = entries[e];
        if (entry.item) {
            clause.push_back(std::move(*entry.item));
            breaks.push_back(pending);
            pending = false;
            continue;
        }
        // Em and en dashes act as semicolons.
        const std::string_view u =
            entry.punctuation == "—" || entry.punctuation == "–" ? std::string_view(";") : entry.punctuation;
        // True only with no whitespace on either side; the first and last entries never touch.
        const bool touches = e > 0 && e + 1 < entries.size() && entries[e - 1].end == entry.start &&
                             entries[e + 1].start == entry.end;
        if (isClausePunct(u) || u == kEllipsis) {
            // A touching "." or "!" is spoken inside the clause, a touching "," is dropped and the
            // clause goes on, and a touching "?" ends the clause without being written.
            if (touches && u == ".") {
                clause.push_back(Item::literal(std::string(kDot)));
                breaks.push_back(false);
            } else if (touches && u == "!") {
                clause.push_back(Item::literal(std::string(kExclamation)));
                breaks.push_back(false);
            } else if (touches && u == ",") {
                // A thousands separator or a list without spaces: the clause goes on.
            } else if (touches && u == "?") {
                close();
            } else {
                // Any other clause punctuation ends the clause and is written after it. Only ",",
                // ";" and ":" get a following space, and an ellipsis writes nothing.
                close();
                if (u != kEllipsis) {
                    output += u;
                    if (u == "," || u == ";" || u == ":") output += ' ';
                }
            }
        } else if (isQuoteOrBracket(u)) {
            if (!clause.empty()) pending = true;
        }
    }
    close();

    // Collapses runs of spaces to one, then trims spaces and tabs at both ends.
    std::string collapsed;
    collapsed.reserve(output.size());
    for (char c : output) {
        if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
        collapsed.push_back(c);
    }
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t first = 0;
    std::size_t last = collapsed.size();
    while (first < last && isBlank(collapsed[first])) ++first;
    while (last > first && isBlank(collapsed[last - 1])) --last;
    return collapsed.substr(first, last - first);
}

}  // namespace tessaphone
