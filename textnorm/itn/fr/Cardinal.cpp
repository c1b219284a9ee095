/*
 * Reads French number words, hyphens allowed, into values and writes whole spoken cardinals as
 * digits. is_number_word checks each part between hyphens against the ones, tens and scale tables,
 * "et" and "vingt(s)". words_to_number turns hyphens into spaces, drops a joining " et ", and adds
 * the words from left to right into a current group and a running total. parse refuses a span
 * whose first word cannot open a number or that holds other words. It also refuses lone digit
 * words and unstructured word lists, and leaves the sign and the digits to signedCardinalDigits.
 */
#include "textnorm/itn/fr/Cardinal.hpp"

#include <array>
#include <unordered_map>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::fr::cardinal {

namespace {

const std::unordered_map<std::string_view, int>& ONES() {
    static const std::unordered_map<std::string_view, int> table = {
        {"zero", 0},  {"un", 1},     {"une", 1},    {"deux", 2},      {"trois", 3},   {"quatre", 4},
        {"cinq", 5},  {"six", 6},    {"sept", 7},   {"huit", 8},      {"neuf", 9},    {"dix", 10},
        {"onze", 11}, {"douze", 12}, {"treize", 13}, {"quatorze", 14}, {"quinze", 15}, {"seize", 16}};
    return table;
}

const std::unordered_map<std::string_view, int>& TENS() {
    static const std::unordered_map<std::string_view, int> table = {
        {"trente", 30},   {"quarante", 40}, {"cinquante", 50}, {"soixante", 60},
        {"septante", 70}, {"huitante", 80}, {"octante", 80},   {"nonante", 90}};
    return table;
}

// "billion" is 10^12 and "trillion" 10^18 here.
const std::unordered_map<std::string_view, __int128>& SCALES() {
    static const std::unordered_map<std::string_view, __int128> table = {
        {"cent", 100},             {"cents", 100},             {"mille", 1000},
        {"million", pow10(6)},     {"millions", pow10(6)},     {"milliard", pow10(9)},
        {"milliards", pow10(9)},   {"billion", pow10(12)},     {"billions", pow10(12)},
        {"billiard", pow10(15)},   {"billiards", pow10(15)},   {"trillion", pow10(18)},
        {"trillions", pow10(18)}};
    return table;
}

}  // namespace

bool is_number_word(std::string_view word) {
    for (;;) {
        const std::size_t hyphen = word.find('-');
        const std::string_view part = word.substr(0, hyphen);
        // An empty part passes, so "dix-" and "-" count as number words.
        if (!part.empty() && part != "et" && part != "vingt" && part != "vingts" && !ONES().contains(part) &&
            !TENS().contains(part) && !SCALES().contains(part))
            return false;
        if (hyphen == std::string_view::npos) return true;
        word.remove_prefix(hyphen + 1);
    }
}

std::optional<__int128> words_to_number(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '-') c = ' ';
    // " et " between words joins them (left to right, not overlapping).
    std::string joined;
    joined.reserve(spaced.size());
    for (std::size_t i = 0; i < spaced.size();) {
        // "vingt et un" becomes "vingt un". An "et" at the start or end of the text, or a second
        // one sharing a space with the first, stays a word and makes the reading fail.
        if (spaced.compare(i, 4, " et ") == 0) {
            joined.push_back(' ');
            i += 4;
        } else {
            joined.push_back(spaced[i++]);
        }
    }
    const std::vector<std::string_view> words = splitWords(joined);
    if (words.empty()) return std::nullopt;
    // current is the group being built, and last is the value of the latest ones or tens word.
    // Scales reset last, and it is what "vingt" multiplies.
    __int128 total = 0, current = 0, last = 0;
    for (const std::string_view w : words) {
        if (const auto scale = lookup(SCALES(), w)) {
            // "cent" multiplies the current group, so "deux cents" takes 2 to 200. Larger scales
            // go to addScaledGroup with the total and the group, and the group starts again at 0.
            if (*scale == 100) {
                if (!timesHundred(current)) return std::nullopt;
            } else {
                if (!addScaledGroup(total, current, *scale)) return std::nullopt;
                current = 0;
            }
            last = 0;
            continue;
        }
        if (const auto v = lookupEither(ONES(), TENS(), w)) {
            if (!addInPlace(current, *v)) return std::nullopt;
            last = *v;
            continue;
        }
        if (w == "vingt" || w == "vingts") {
            // "quatre vingt": the word before multiplies twenty.
            const __int128 add = (last >= 2 && last <= 4) ? 19 * last : 20;
            if (!addInPlace(current, add)) return std::nullopt;
            // last becomes 80, so a following "vingt" is not multiplied again.
            last = (last >= 2 && last <= 4) ? last * 20 : 20;
            continue;
        }
        return std::nullopt;
    }
    // A total of 0 is refused, so "zero" has no value here; parse returns it itself.
    if (!addInPlace(total, current) || total == 0) return std::nullopt;
    return total;
}

std::optional<std::string> parse(std::string_view text) {
    // A cardinal begins with "moins" or a number word (the part before a first hyphen).
    static const WordGate opens{[](const FirstWord& first) {
        if (!first.known || first.lowered.empty()) return true;  // empty: too long to tell
        const std::string_view head = first.lowered.substr(0, first.lowered.find('-'));
        return head == "moins" || head == "vingt" || head == "vingts" || ONES().contains(head) ||
               TENS().contains(head) || SCALES().contains(head);
    }};
    if (!opens.first(text)) return std::nullopt;
    // Every word is read by the general reading, but "moins": refuse a span with any other word
    // before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        return !word.known || word.lowered.empty() || word.lowered == "moins" || is_number_word(word.lowered);
    }};
    if (!vocabulary.every(text)) return std::nullopt;
    std::string t(trim(platform::text::lowercased(text)));
    static constexpr std::array<std::string_view, 10> DIGITS = {
        "un", "une", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
    // A lone digit word gives no result.
    for (const std::string_view d : DIGITS)
        if (t == d) return std::nullopt;
    if (t == "zero") return t;
    // Text with more than one word must hold a structure word: "deux cents" passes and "deux
    // trois" is refused. The exception is "moins" followed by one word, as in "moins cinq".
    if (t.find(' ') != std::string::npos) {
        // "cents", "millions", "milliard(s)" hold "cent" or "mil" and need no entry of their own.
        static constexpr std::array<std::string_view, 6> STRUCTURE = {
            "cent", "mil", "billion", "billiard", "trillion", " et "};
        bool structured = false;
        for (const std::string_view s : STRUCTURE)
            structured = structured || t.find(s) != std::string::npos;
        if (!structured) {
            const bool signedWord = t.size() >= 6 && t.starts_with("moins ") &&
                                    t.find(' ', 6) == std::string::npos;
            if (!signedWord) return std::nullopt;
        }
    }
    return signedCardinalDigits(t, "moins ", {}, words_to_number);
}

}  // namespace wordshaper::itn::fr::cardinal
