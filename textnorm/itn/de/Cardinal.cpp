/*
 * Reads spoken German cardinals into numbers. Compound words such as "einundzwanzig" are cut
 * greedily into morphemes from a longest-first list, and the word tables give each morpheme its
 * value. decompose_compound returns that cut as spaced text, while words_to_number folds it into a
 * 128-bit value. parse first screens the span cheaply: the opening word, every word readable as
 * number morphemes, and a structure word in multi-word spans. Only then does it hand the
 * lower-cased text to signedCardinalDigits with words_to_number as the reader.
 */
#include "textnorm/itn/de/Cardinal.hpp"

#include <array>
#include <unordered_map>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::de::cardinal {

namespace {

// All of the forms "ein", "eine", "einer" and "eins" map to 1, so inflected forms read as one.
const std::unordered_map<std::string_view, int>& ONES() {
    static const std::unordered_map<std::string_view, int> table = {
        {"null", 0},      {"eins", 1},      {"ein", 1},        {"eine", 1},      {"einer", 1},
        {"zwei", 2},      {"drei", 3},      {"vier", 4},       {"fünf", 5},      {"sechs", 6},
        {"sieben", 7},    {"acht", 8},      {"neun", 9},       {"zehn", 10},     {"elf", 11},
        {"zwölf", 12},    {"dreizehn", 13}, {"vierzehn", 14},  {"fünfzehn", 15}, {"sechzehn", 16},
        {"siebzehn", 17}, {"achtzehn", 18}, {"neunzehn", 19}};
    return table;
}

const std::unordered_map<std::string_view, int>& TENS() {
    static const std::unordered_map<std::string_view, int> table = {
        {"zwanzig", 20}, {"dreißig", 30}, {"dreissig", 30}, {"vierzig", 40}, {"fünfzig", 50},
        {"sechzig", 60}, {"siebzig", 70}, {"achtzig", 80},  {"neunzig", 90}};
    return table;
}

// Singular and plural scale forms share one value; hundert and tausend are handled apart from the
// larger scales in words_to_number.
const std::unordered_map<std::string_view, __int128>& SCALES() {
    static const std::unordered_map<std::string_view, __int128> table = {
        {"hundert", 100},           {"tausend", 1000},           {"million", pow10(6)},
        {"millionen", pow10(6)},    {"milliarde", pow10(9)},     {"milliarden", pow10(9)},
        {"billion", pow10(12)},     {"billionen", pow10(12)},    {"billiarde", pow10(15)},
        {"billiarden", pow10(15)},  {"trillion", pow10(18)},     {"trillionen", pow10(18)}};
    return table;
}

// Longer morphemes before the shorter ones they begin with.
constexpr std::array<std::string_view, 45> MORPHEMES = {
    "trillionen", "trillion", "billiarden", "billiarde", "billionen", "billion", "milliarden",
    "milliarde",  "millionen", "million",  "tausend",   "hundert",   "und",     "neunzehn",
    "achtzehn",   "siebzehn", "sechzehn",  "fünfzehn",  "vierzehn",  "dreizehn", "zwölf",
    "elf",        "neunzig",  "achtzig",   "siebzig",   "sechzig",   "fünfzig", "vierzig",
    "dreißig",    "dreissig", "zwanzig",   "sieben",    "einer",     "eine",    "eins",
    "ein",        "neun",     "acht",      "fünf",      "vier",      "drei",    "zwei",
    "sechs",      "zehn",     "null"};

// Single words that parse returns as lower-cased, trimmed text rather than as digits.
constexpr std::array<std::string_view, 13> PASSTHROUGH = {
    "null", "eins", "ein", "eine", "einer", "zwei", "drei", "vier", "fünf", "sechs", "sieben",
    "acht", "neun"};

// Only a whole-word match counts, so a compound like "dreihundert" is false here and goes on to
// splitWord.
bool isTableWord(std::string_view w) {
    return ONES().contains(w) || TENS().contains(w) || SCALES().contains(w) || w == "und" ||
           w == "minus";
}

// Appends the morphemes of `word` to `out` (space-separated); false, with `out` unchanged, when
// the word cannot be cut wholly into morphemes.
bool splitWord(std::string_view word, std::string& out) {
    // The mark lets a failed cut roll `out` back. It also skips the separator before the first
    // morpheme, since `out` has not grown past the mark yet.
    const std::size_t mark = out.size();
    std::string_view rest = word;
    while (!rest.empty()) {
        bool found = false;
        // The first match in list order wins and there is no backtracking. For example,
        // "einundzwanzig" cuts as ein, und, zwanzig, because "einer", "eine" and "eins" do not
        // match first, while "eins" stays whole instead of becoming "ein" plus an unreadable "s".
        for (const std::string_view m : MORPHEMES) {
            // Comparing the first byte before starts_with skips most entries cheaply.
            if (rest[0] == m[0] && rest.starts_with(m)) {
                if (out.size() > mark) out.push_back(' ');
                out.append(m);
                rest.remove_prefix(m.size());
                found = true;
                break;
            }
        }
        if (!found) {
            out.resize(mark);
            return false;
        }
    }
    return true;
}

}  // namespace

// For example, "dreihundert-zwei" becomes "drei hundert zwei". Words already in the tables and
// words that cannot be cut are copied unchanged, so the result may mix morphemes with other words.
std::string decompose_compound(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '-') c = ' ';
    std::string out;
    out.reserve(spaced.size() + 16);
    for (const std::string_view word : splitWords(spaced)) {
        // The space is written before splitWord runs, so splitWord's own mark sits after it and no
        // second space goes before the first morpheme.
        if (!out.empty()) out.push_back(' ');
        if (isTableWord(word) || !splitWord(word, out)) out.append(word);
    }
    return out;
}

std::string decompose_compound_public(std::string_view text) { return decompose_compound(text); }

bool all_words_may_be_number(std::string_view text) {
    // In a span search each word's answer is kept for the search.
    static const WordTest numberWord{[](std::string_view word) {
        // Lower-casing stops at White_Space, so a word lowers alone as it does in the text.
        const std::string lowered = platform::text::lowercased(word);
        // One buffer is reused for every hyphen part; only whether the cut succeeds matters here.
        std::string scratch;
        for (std::string_view rest = lowered; !rest.empty();) {
            const std::size_t hyphen = rest.find('-');
            const std::string_view part = rest.substr(0, hyphen);
            scratch.clear();
            // Empty parts, as from a doubled or edge hyphen, are let through.
            if (!part.empty() && !isTableWord(part) && !splitWord(part, scratch)) return false;
            rest = hyphen == std::string_view::npos ? std::string_view{} : rest.substr(hyphen + 1);
        }
        return true;
    }};
    return numberWord.every(text);
}

std::optional<__int128> words_to_number(std::string_view text) {
    // Compounds are cut word by word, and the first word that is no number word ends the reading,
    // so long spans that are not numbers are refused early. An "und" between two words joins
    // them; one at either end, or two in a row, makes the text unreadable.
    std::string spaced;
    // The copy is made only when a hyphen is present. `spaced` lives to the end of the function,
    // so word views taken from it stay valid.
    if (text.find('-') != std::string_view::npos) {
        spaced.assign(text);
        for (char& c : spaced)
            if (c == '-') c = ' ';
        text = spaced;
    }
    std::vector<std::string_view> words;
    std::string scratch;
    bool lastWasUnd = false;
    for (const std::string_view word : splitWords(text)) {
        const auto push = [&](std::string_view w) {
            if (w == "und") {
                if (words.empty() || lastWasUnd) return false;
                lastWasUnd = true;
                return true;
            }
            lastWasUnd = false;
            words.push_back(w);
            return true;
        };
        // A table word goes in as it stands; "minus" anywhere makes the text unreadable here.
        if (isTableWord(word)) {
            if (word == "minus" || !push(word)) return std::nullopt;
            continue;
        }
        scratch.clear();
        if (!splitWord(word, scratch)) return std::nullopt;
        for (std::string_view rest = scratch; !rest.empty();) {
            const std::size_t space = rest.find(' ');
            const std::string_view part = rest.substr(0, space);
            // Morphemes are table constants; find the constant so the view outlives `scratch`.
            std::string_view stable;
            // Every piece splitWord wrote is a list entry, so a match is always found.
            for (const std::string_view m : MORPHEMES)
                if (m == part) stable = m;
            if (!push(stable)) return std::nullopt;
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
    }
    if (lastWasUnd || words.empty()) return std::nullopt;
    // A lone word must be a ones or tens value other than zero, so "null" or "hundert" alone gives
    // no number.
    if (words.size() == 1) {
        const auto v = lookupEither(ONES(), TENS(), words[0]);
        if (!v || *v == 0) return std::nullopt;
        return *v;
    }
    // current holds the group being read, thousands the part gathered by tausend, and total the
    // part gathered by the larger scales.
    __int128 total = 0, thousands = 0, current = 0;
    for (const std::string_view w : words) {
        if (const auto scale = lookup(SCALES(), w)) {
            // hundert acts on the group being read in place, while tausend moves that group into
            // thousands and clears it.
            if (*scale == 100) {
                if (!timesHundred(current)) return std::nullopt;
            } else if (*scale == 1000) {
                if (!addScaledGroup(thousands, current, 1000)) return std::nullopt;
                current = 0;
            } else {
                // The group below a million is the thousands and the group being read.
                if (!addInPlace(current, thousands) || !addScaledGroup(total, current, *scale)) return std::nullopt;
                current = 0;
                thousands = 0;
            }
            continue;
        }
        const auto v = lookupEither(ONES(), TENS(), w);
        if (!v || !addInPlace(current, *v)) return std::nullopt;
    }
    // A zero total is refused, so a multi-word span of zeros yields no number; a false result from
    // any helper also refuses the text.
    if (!addInPlace(total, thousands) || !addInPlace(total, current) || total == 0) return std::nullopt;
    return total;
}

std::optional<std::string> parse(std::string_view text) {
    // A cardinal begins with "minus" or a number word, possibly a compound.
    static const WordGate opens{[](const FirstWord& first) {
        // Unknown or empty first words and "minus" pass the gate, leaving the decision to the full
        // word test.
        if (!first.known || first.lowered.empty() || first.lowered == "minus") return true;
        // A prefix match is enough, since the first word may be a compound.
        for (const std::string_view m : MORPHEMES)
            if (first.lowered.starts_with(m)) return true;
        return false;
    }};
    if (!opens.first(text)) return std::nullopt;
    // Every form is read by words_to_number (or is one of its words).
    if (!all_words_may_be_number(text)) return std::nullopt;
    std::string t(trim(platform::text::lowercased(text)));
    if (t.empty()) return std::nullopt;
    // A bare single digit word comes back as its word, so "drei" stays "drei" rather than becoming
    // a digit.
    for (const std::string_view w : PASSTHROUGH)
        if (t == w) return t;
    // A multi-word span needs some sign of number structure. "zwei drei" has none and is refused,
    // while "zwei und drei" passes on "und".
    if (t.find(' ') != std::string::npos) {
        static constexpr std::array<std::string_view, 14> STRUCTURE = {
            "hundert",   "tausend",   "million",    "millionen", "milliarde", "milliarden",
            "billion",   "billionen", "billiarde",  "billiarden", "trillion", "trillionen",
            "und",       "minus"};
        static constexpr std::array<std::string_view, 8> INSIDE = {
            "hundert", "tausend", "million", "milliard", "billion", "billiard", "trillion", "und"};
        bool accepted = false;
        for (const std::string_view w : splitWords(t)) {
            for (const std::string_view s : STRUCTURE) accepted = accepted || w == s;
            // Long words are searched for scale stems; for example, "einhundert" (10 bytes)
            // contains "hundert". size counts bytes, so each umlaut counts twice.
            if (w.size() >= 10)
                for (const std::string_view s : INSIDE)
                    accepted = accepted || w.find(s) != std::string_view::npos;
            if (accepted) break;
        }
        if (!accepted) return std::nullopt;
    }
    // The lowered text goes on with "minus " as the sign prefix and words_to_number as the reader.
    return signedCardinalDigits(t, "minus ", {}, words_to_number);
}

}  // namespace wordshaper::itn::de::cardinal
