/*
 * Reads spoken English digit strings and writes them as telephone numbers, dotted digit groups,
 * "ssn" numbers or letter-and-number codes. parse refuses most spans with cheap checks on the
 * typed text, lowers the rest and refuses any span with a comma or " point ". It then tries the
 * forms in a fixed order: " dot " groups, then "ssn", then mixed codes on the typed span, then
 * parse_phone_number. Number words are read through cardinal::words_to_number by read and
 * readPair, and digit words through cardinal::single_digit_char. parse_phone_number hands its
 * digits to format, which groups them by how many there are.
 */
#include "textnorm/itn/en/Telephone.hpp"

#include <array>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::telephone {

namespace {

using Words = std::vector<std::string_view>;

// These tables hold lower-case words and are compared exactly, so callers pass lowered words.
constexpr std::array<std::string_view, 10> kTeens = {
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
    "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> kTens = {"twenty", "thirty", "forty", "fifty",
                                                   "sixty",  "seventy", "eighty", "ninety"};
// Letter runs that mixed writes in capitals; any other run keeps the lower case it was gathered
// in.
constexpr std::array<std::string_view, 8> kAbbreviations = {"rx",  "rtx", "gtx", "amd",
                                                            "cpu", "gpu", "usb", "hdmi"};
// A span holding any of these words is refused by parse before phone reading, since they only make
// sense as parts of a larger number.
constexpr std::array<std::string_view, 10> kScales = {
    "hundred", "thousand", "million", "billion", "trillion", "quadrillion", "quintillion",
    "sextillion", "lakh", "crore"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    for (const auto w : list)
        if (w == word) return true;
    return false;
}

// parse needs at least one word of this kind in the span before it tries parse_phone_number.
bool isPhoneWord(std::string_view w) {
    return word_to_digit(w) || w == "double" || w == "triple" || is_teen_word(w) ||
           is_tens_word(w);
}

std::optional<__int128> read(std::string_view text) { return cardinal::words_to_number(text); }

// Reads two words as one cardinal phrase, so a tens word can be joined with the word after it;
// none when the cardinal reader refuses the pair.
std::optional<__int128> readPair(std::string_view a, std::string_view b) {
    std::string joined(a);
    joined.push_back(' ');
    joined.append(b);
    return read(joined);
}

// Whether some word is one ASCII letter (true as well for any non-ASCII text, which lower-casing
// could turn into one).
bool hasSingleLetterWord(std::string_view text) {
    // Scans bytes, so it needs no decoding and no lowered copy of the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Any byte of a multi-byte character answers yes at once, so parse's cheap gate never
        // refuses text that only the full lowering could judge.
        if (b >= 0x80) return true;
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        if (!letter) continue;
        // A word boundary is the text's start or end, a space, or an ASCII control space from tab
        // to carriage return.
        const bool before = i == 0 || text[i - 1] == ' ' || (text[i - 1] >= 0x09 && text[i - 1] <= 0x0D);
        const bool after = i + 1 == text.size() || text[i + 1] == ' ' ||
                           (text[i + 1] >= 0x09 && text[i + 1] <= 0x0D);
        if (before && after) return true;
    }
    return false;
}

// Only lower-case letters count, since mixed tests lowered words; "o" is excluded, so it is never
// gathered into a code as a letter.
bool isSingleLetter(std::string_view w) {
    return w.size() == 1 && w[0] >= 'a' && w[0] <= 'z' && w != "o";
}

// After "double" at `i`: the next word (a digit word, or any number word read whole) written
// twice, `i` moved onto it; false when it is neither.
bool appendDoubled(const Words& words, std::size_t& i, std::string& digits) {
    // Callers call this only when a word follows `i`. "double five" gives "55", and "double
    // twelve" reads 12 and gives "1212". `i` is left on the consumed word, so the caller's loop
    // increment steps past it.
    if (const auto d = word_to_digit(words[i + 1])) {
        digits.append(2, *d);
        ++i;
        return true;
    }
    if (const auto v = read(words[i + 1])) {
        digits += writeDigits(*v) + writeDigits(*v);
        ++i;
        return true;
    }
    return false;
}

// The digits of the words of one " dot " group; none when a word is no number word.
std::optional<std::string> readGroup(std::string_view part) {
    // An empty group, as in a span that begins with " dot ", makes the whole dotted form fail.
    const Words words = splitWords(part);
    if (words.empty()) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const bool hasNext = i + 1 < words.size();
        if (w == "double" && hasNext && appendDoubled(words, i, digits)) continue;
        if (const auto d = word_to_digit(w)) {
            digits.push_back(*d);
            continue;
        }
        // A non-digit word is tried together with the next word before it is tried alone. "twenty
        // one" then gives "21"; read word by word it would give "20" then "1", which is "201".
        if (hasNext) {
            if (const auto v = readPair(w, words[i + 1])) {
                digits += writeDigits(*v);
                ++i;
                continue;
            }
        }
        if (const auto v = read(w)) {
            digits += writeDigits(*v);
            continue;
        }
        return std::nullopt;  // not a number: this is no digit group
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

// Precondition: at least 3 digits unless `afterPlus`, because the last case takes substrings from
// offset 3 and onward; parse_phone_number refuses shorter sequences without "plus".
std::string format(const std::string& d, bool afterPlus) {
    const std::size_t n = d.size();
    if (n <= 2 && afterPlus) return d;
    if (n == 3) return d;
    // From 4 to 9 digits: the first three, a dash, the rest ("5551234" is "555-1234").
    if (n >= 4 && n <= 9) return d.substr(0, 3) + "-" + d.substr(3);
    // Ten digits are grouped 3-3-4, and eleven are the same after a leading single digit and a
    // space.
    if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    // Twelve or more: 3, 4, the middle, then the last 4, all spaced. For "123456789012" that is
    // "123 4567 8 9012".
    return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
}

// Letters and numbers mixed ("r t x three zero eight zero" is "RTX 3080").
std::optional<std::string> mixed(std::string_view span) {
    const Words typed = splitWords(span);
    // A code needs at least two words, at least one spelled letter and at least one number word.
    if (typed.size() < 2) return std::nullopt;
    std::vector<std::string> lower;
    lower.reserve(typed.size());
    bool anyLetter = false, anyNumber = false, compact = true;
    for (const auto w : typed) {
        lower.push_back(platform::text::lowercased(w));
        const std::string& l = lower.back();
        const bool number = word_to_digit(l) || is_tens_word(l) || is_teen_word(l);
        anyLetter = anyLetter || isSingleLetter(l);
        anyNumber = anyNumber || number;
        // `compact` stays true only if every word is a letter or number word. After the loop the
        // first word must also be a digit word, and then letters are written with no spaces around
        // them, so "two x four" gives "2x4".
        compact = compact && (isSingleLetter(l) || number);
    }
    if (!anyLetter || !anyNumber) return std::nullopt;
    compact = compact && word_to_digit(lower[0]).has_value();

    std::string out, pending;
    bool afterNumber = false;
    // Letters wait in `pending` until the next non-letter word, which decides whether they belong
    // to a code.
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const std::string& w = lower[i];
        if (isSingleLetter(w)) {
            pending += w;
            continue;
        }
        // What this word is: a number (alone or with the next word) or an ordinary word.
        std::optional<std::string> number;
        std::size_t used = 1;
        if (i + 1 < typed.size()) {
            const std::string& n = lower[i + 1];
            // Two tens words are a year-like pair: "thirty eighty" is 30 / 10 * 1000 + 80 = 3080.
            if (is_tens_word(w) && is_tens_word(n)) {
                const auto a = read(w), b = read(n);
                if (a && b) number = writeDigits(*a / 10 * 1000 + *b), used = 2;
            } else if (is_teen_word(w) && is_tens_word(n)) {
                const auto a = read(w), b = read(n);
                if (a && b) number = writeDigits(*a * 100 + *b), used = 2;
            } else if (is_tens_word(w)) {
                const auto c = readPair(w, n);
                const auto alone = read(w);
                if (c && *c > (alone ? *alone : 0)) number = writeDigits(*c), used = 2;
            }
        }
        if (!number) {
            if (const auto d = word_to_digit(w)) {
                number = std::string(1, *d);
            } else if (const auto v = read(w); v && *v >= 10 && *v <= 99) {
                number = writeDigits(*v);
            }
        }
        if (!pending.empty()) {
            // A spelled letter before an ordinary word is a word of the sentence ("a dog"), not
            // part of a code.
            if (!number) return std::nullopt;
            // Letters get spaces around them unless the code is compact or they follow a number.
            // "r t x thirty eighty" gives "RTX " and then "3080", so the result is "RTX 3080". A
            // lone "x" takes no space after it.
            const bool separated = !compact && !afterNumber;
            if (separated && !out.empty() && out.back() != ' ') out.push_back(' ');
            out += should_uppercase_abbrev(pending) ? platform::text::uppercased(pending) : pending;
            if (separated && pending != "x") out.push_back(' ');
            pending.clear();
        }
        if (number) {
            out += *number;
            afterNumber = true;
            i += used - 1;
        } else {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            // Ordinary words are copied as typed, not lowered.
            out.append(typed[i]);
            afterNumber = false;
        }
    }
    // Letters left at the end are appended directly to what came before, with no space.
    if (!pending.empty())
        out += should_uppercase_abbrev(pending) ? platform::text::uppercased(pending) : pending;
    // When the rewrite equals the typed span, nothing was converted, so the result is none.
    if (out.empty() || out == span) return std::nullopt;
    return out;
}

}  // namespace

// The four public helpers test single lowered words against the tables above or the cardinal digit
// reader.
std::optional<char> word_to_digit(std::string_view word) { return cardinal::single_digit_char(word); }
bool is_teen_word(std::string_view word) { return contains(kTeens, word); }
bool is_tens_word(std::string_view word) { return contains(kTens, word); }
bool should_uppercase_abbrev(std::string_view letters) { return contains(kAbbreviations, letters); }

std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
    // Per word, in this order: "double" with what follows it, "triple" with a digit word, a digit
    // word, then a number word, which may be joined with the next word.
    const Words words = splitWords(text);
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const bool hasNext = i + 1 < words.size();
        if (w == "double" && hasNext && appendDoubled(words, i, digits)) continue;
        if (w == "triple" && hasNext) {
            if (const auto d = word_to_digit(words[i + 1])) {
                digits.append(3, *d);
                ++i;
                continue;
            }
        }
        if (const auto d = word_to_digit(w)) {
            digits.push_back(*d);
            continue;
        }
        if (const auto v = read(w)) {
            if (hasNext) {
                // The pair is used only when it reads differently from the word alone. "twenty
                // one" gives "21"; a pair that reads the same as its first word leaves the next
                // word for the next pass.
                if (const auto pair = readPair(w, words[i + 1]); pair && *pair != *v) {
                    digits += writeDigits(*pair);
                    ++i;
                    continue;
                }
            }
            digits += writeDigits(*v);
            continue;
        }
        // "double" or "triple" that applied to nothing is dropped; any other word means the
        // text is not a spoken digit sequence.
        if (w == "double" || w == "triple") continue;
        return std::nullopt;
    }
    // Text that yields no digit, such as only dropped "double" words, is none.
    if (digits.empty()) return std::nullopt;
    return digits;
}

std::optional<std::string> parse_phone_number(std::string_view text) {
    std::string prefix;
    std::string sequence(text);
    // Callers pass lowered, trimmed text, so only the lower-case "plus " is recognised.
    const bool plus = text.starts_with("plus ");
    if (plus) {
        const Words words = splitWords(text.substr(5));
        std::optional<std::string> code;
        std::size_t used = 0;
        // A tens word and the next word read as one code from 10 to 999: "plus forty four" gives
        // "+44" and uses two words.
        if (words.size() >= 2 && is_tens_word(words[0])) {
            if (const auto v = readPair(words[0], words[1]); v && *v >= 10 && *v <= 999)
                code = writeDigits(*v), used = 2;
        }
        if (!code && !words.empty()) {
            // Otherwise one or two leading digit words form the code; "plus four four" gives "+44"
            // too. A second digit word is always taken into the code, not left for the number.
            if (const auto d = word_to_digit(words[0])) {
                code = std::string(1, *d);
                used = 1;
                if (words.size() >= 2) {
                    if (const auto d2 = word_to_digit(words[1])) code->push_back(*d2), used = 2;
                }
            } else if (is_tens_word(words[0])) {
                // A tens word whose pair did not read is a code of its own reading, from 10 to 99.
                if (const auto v = read(words[0]); v && *v >= 10 && *v <= 99)
                    code = writeDigits(*v), used = 1;
            }
        }
        if (code) {
            prefix = "+" + *code;
            // What follows the code is read alone. With a code but nothing after it, the digit
            // reading finds no digits and the result is none.
            sequence = joinWords(words, used);
        } else {
            // No code: the leading "plus" is not a digit word; read what follows it.
            sequence = joinWords(words);
        }
    }
    const auto digits = parse_digit_sequence_with_double(sequence);
    if (!digits) return std::nullopt;
    // Without "plus", fewer than 3 digits is none, which keeps format's length precondition.
    if (!plus && digits->size() < 3) return std::nullopt;
    const std::string formatted = format(*digits, plus);
    // A code and the number are separated by one space, as in "+44 555-1234".
    return prefix.empty() ? formatted : prefix + " " + formatted;
}

std::optional<std::string> parse(std::string_view span) {
    // A plain number begins with a number word, "plus", "double" or "triple"; the other forms
    // need "ssn", " dot " or a spelled letter. Refuse other spans before allocating.
    static const WordGate opens{
        [](const FirstWord& w) { return cardinal::number_start_or(w, {"plus", "double", "triple"}); }};
    static const MarkerSet ssnOrDot{"ssn", " dot "};
    // Refused only when the first word cannot open a number, neither "ssn" nor " dot " may appear,
    // and no word is a single letter.
    if (!opens.first(span) &&
        !ssnOrDot.mayAppearIn(span) && !hasSingleLetterWord(span))
        return std::nullopt;
    const LoweredSpan lowered = lowerSpan(span);
    const std::string_view t = lowered.lowered;
    // A comma or " point " anywhere makes the span no telephone form, before any form is tried.
    if (t.find(',') != std::string_view::npos || t.find(" point ") != std::string_view::npos)
        return std::nullopt;
    if (t.find(" dot ") != std::string_view::npos) {
        std::string out;
        std::size_t start = 0;
        for (;;) {
            const std::size_t at = t.find(" dot ", start);
            const auto group = readGroup(t.substr(start, at == std::string_view::npos ? t.npos : at - start));
            if (!group) return std::nullopt;
            if (!out.empty()) out.push_back('.');
            out += *group;
            if (at == std::string_view::npos) break;
            // Five is the length of " dot ", so the next group starts just after the separator.
            start = at + 5;
        }
        return out;
    }
    // The form reads the text after the first "ssn", skips an "is " there, and needs exactly nine
    // digits, written 3-2-4.
    if (const std::size_t p = t.find("ssn"); p != std::string_view::npos) {
        std::string_view rest = trim(t.substr(p + 3));
        if (rest.starts_with("is ")) rest.remove_prefix(3);
        const auto digits = parse_digit_sequence_with_double(rest);
        if (!digits || digits->size() != 9) return std::nullopt;
        const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
        // The keyword is taken from the typed text, so "SSN" keeps its case; the words before it
        // come from the lowered text. "my ssn is one two three four five six seven eight nine"
        // gives "my ssn is 123-45-6789".
        const std::string keyword(lowered.typedSlice(p, p + 3));
        if (p == 0) return keyword + " is " + number;
        return std::string(trim(t.substr(0, p))) + " " + keyword + " is " + number;
    }
    // mixed is given the typed span, not the lowered one, so the ordinary words it keeps retain
    // their case.
    if (auto m = mixed(span)) return m;
    const Words words = splitWords(t);
    bool anyPhoneWord = false;
    for (const auto w : words) {
        // Any scale word refuses the span, and without a single phone word there is nothing to
        // read as a number.
        if (contains(kScales, w)) return std::nullopt;
        anyPhoneWord = anyPhoneWord || isPhoneWord(w);
    }
    if (!anyPhoneWord) return std::nullopt;
    return parse_phone_number(t);
}

}  // namespace wordshaper::itn::en::telephone
