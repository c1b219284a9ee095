/*
 * Rewrites Hindi spoken times into clock notation in Devanagari digits in one pass over the words
 * through rewriteWords. At each word the step tries four forms in order: modifier forms (ढाई,
 * डेढ़, सवा, साढ़े, पौने and the like), then minutes with seconds, then a number run before an
 * hour word or "घंटा", then a bare hour and minute. When none matches it returns i, and the word
 * is copied unchanged. find_number_then_keyword reads a bounded number run ending in a keyword,
 * and format_time builds "h:mm" or "h:mm:ss". A unit or number-like word after a short form keeps
 * that form from firing.
 */
#include "textnorm/itn/hi/Time.hpp"

#include <array>
#include <span>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::time {

namespace {

// Words that keep the numbers before them from reading as a time.
constexpr std::array<std::string_view, 29> MEASURE_UNIT_WORDS = {
    "घन", "इंच", "फुट", "मीटर", "लीटर", "पिंट", "गैलन", "एकड़", "वर्ष", "वर्ग", "घंटे", "ग्राम", "महीने", "महीना", "दर्जन", "दशमलव", "किग्रा", "ऐंपीयर", "कैल्विन", "मीट्रिक", "किलोमीटर", "मिलीमीटर", "हेक्टेयर", "सेल्सियस", "माइक्रॉन", "मिलिग्राम", "डेसिग्राम", "वर्गसेंटीमीटर", "क्यूबिकमिलीमीटर"};

// Only these three count as clock-hour words; "घंटा" is tested separately wherever a duration is
// also accepted.
bool isHourWord(std::string_view w) noexcept { return w == "बजे" || w == "बजकर" || w == "बजके"; }

// Used for the run of form C/D and to reject form E when the word before it belongs to a number.
bool isNumberOrScale(std::string_view w) noexcept { return cardinal::is_hi_number_word(w); }

// "after" blocks the two-word modifier forms and form E when it is number-like or a unit word.
bool blocksShortForm(std::string_view w) noexcept { return isNumberLike(w) || is_measure_unit(w); }

}  // namespace

bool is_minute_word(std::string_view word) noexcept { return word == "मिनट"; }

bool is_second_word(std::string_view word) noexcept { return word == "सेकंड" || word == "सेकण्ड"; }

// A linear scan of the 29 entries; an exact byte match is needed.
bool is_measure_unit(std::string_view word) noexcept {
    for (const auto u : MEASURE_UNIT_WORDS)
        if (u == word) return true;
    return false;
}

// On failure it returns `start` itself, so callers can chain lookups: a missing minute run hands
// the same position straight to the seconds lookup.
std::pair<std::size_t, std::optional<std::int64_t>> find_number_then_keyword(
    const std::vector<std::string_view>& words, std::size_t start, bool (*is_keyword)(std::string_view)) {
    // The run is bounded like the cardinal rewriter's (15 words).
    const std::size_t end = runEnd(words, start, cardinal::MAX_NUMBER_WORDS, isNumberLike);
    // Fails when the run is empty, reaches the end of the text, or is not followed directly by the
    // keyword; the size check also keeps words[end] in range.
    if (end == start || end >= words.size() || !is_keyword(words[end])) return {start, std::nullopt};
    const auto value = cardinal::words_to_number(std::span(words).subspan(start, end - start));
    if (!value) return {start, std::nullopt};
    return {end + 1, value};
}

// Pads only 0 to 9, so 5 becomes "०५" and 12 stays "१२"; negative values get no padding.
std::string format_two_digit_devanagari(std::int64_t n) {
    std::string digits = cardinal::to_devanagari(n);
    if (n >= 0 && n < 10) digits.insert(0, cardinal::to_devanagari_digit(0));
    return digits;
}

// The hours are never padded, so 9 hours and 5 minutes give "९:०५".
std::string format_time(std::int64_t hours, std::int64_t minutes, std::optional<std::int64_t> seconds) {
    std::string out = cardinal::to_devanagari(hours);
    out.push_back(':');
    out += format_two_digit_devanagari(minutes);
    if (seconds) {
        out.push_back(':');
        out += format_two_digit_devanagari(*seconds);
    }
    return out;
}

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        const std::size_t n = words.size();
        using cardinal::to_devanagari;
        using cardinal::word_to_value;
        const std::string_view w = words[i];
        // Past the end, next and after are empty views, so every word comparison on them fails.
        const std::string_view next = i + 1 < n ? words[i + 1] : std::string_view{};
        const bool hasAfter = i + 2 < n;
        const std::string_view after = hasAfter ? words[i + 2] : std::string_view{};
        // A. Modifier forms.
        if (cardinal::is_modifier(w)) {
            // h is -1 when there is no next word or it has no single-word value, and -1 fails
            // every range check below.
            const std::int64_t h = i + 1 < n ? word_to_value(next).value_or(-1) : -1;
            if (w == "ढाई" || w == "डेढ़") {
                // ढाई and डेढ़ give a fixed time and need an hour word or "घंटा" right after; with
                // anything else they fall through to the later forms.
                if (i + 1 < n && (isHourWord(next) || next == "घंटा")) {
                    out.add(w == "ढाई" ? "२:३०" : "१:३०");
                    return i + 2;
                }
            } else if (w == "सवा" || w == "साढ़े") {
                // सवा and साढ़े need an hour of 1 to 24. With an hour word as the third word,
                // three words are consumed. Only साढ़े also has a two-word form, and it applies
                // when no third word exists or that word is neither number-like nor a unit.
                if (h >= 1 && h <= 24) {
                    const std::string_view tail = w == "सवा" ? ":१५" : ":३०";
                    if (hasAfter && isHourWord(after)) {
                        out.add(to_devanagari(h) + std::string(tail));
                        return i + 3;
                    }
                    if (w == "साढ़े" && (!hasAfter || !blocksShortForm(after))) {
                        out.add(to_devanagari(h) + std::string(tail));
                        return i + 2;
                    }
                }
            } else {  // पौने, पौना, पौन
                // Quarter-to forms subtract one from the hour, so h must be at least 2. For h = 5
                // the output is 4 in Devanagari digits followed by ":४५".
                if (h >= 2 && h <= 24) {
                    if (hasAfter && (isHourWord(after) || after == "घंटा")) {
                        out.add(to_devanagari(h - 1) + ":४५");
                        return i + 3;
                    }
                    if (!hasAfter || !blocksShortForm(after)) {
                        out.add(to_devanagari(h - 1) + ":४५");
                        return i + 2;
                    }
                }
            }
        }
        // B. Minutes and seconds.
        if (isNumberLike(w)) {
            // Form B fires only when both minutes and seconds are present; it writes "००" for the
            // hours. Minutes alone fall through to the later forms.
            const auto [afterMinutes, minutes] = find_number_then_keyword(words, i, is_minute_word);
            if (minutes) {
                const auto [afterSeconds, seconds] =
                    find_number_then_keyword(words, afterMinutes, is_second_word);
                if (seconds) {
                    out.add("००:" + format_two_digit_devanagari(*minutes) + ":" +
                            format_two_digit_devanagari(*seconds));
                    return afterSeconds;
                }
            }
        }
        // C and D. A clock time with an hour word, a duration with "घंटा".
        if (isNumberOrScale(w)) {
            // The run may mix number and scale words, up to 15 of them, and must end at an hour
            // word or "घंटा". "घंटा" alone, with no minutes or seconds after it, is left to be
            // copied.
            const std::size_t end = runEnd(words, i, cardinal::MAX_NUMBER_WORDS, isNumberOrScale);
            if (end < n && (isHourWord(words[end]) || words[end] == "घंटा")) {
                const auto hour = cardinal::words_to_number(std::span(words).subspan(i, end - i));
                if (hour) {
                    const auto [afterMinutes, minutes] =
                        find_number_then_keyword(words, end + 1, is_minute_word);
                    const auto [afterSeconds, seconds] =
                        find_number_then_keyword(words, afterMinutes, is_second_word);
                    if (isHourWord(words[end]) || minutes || seconds) {
                        out.add(format_time(*hour, minutes.value_or(0), seconds));
                        // Without seconds, afterMinutes is end + 1 when no minutes were found, so
                        // the hour word is always consumed. Seconds without minutes give minutes
                        // 0.
                        return seconds ? afterSeconds : afterMinutes;
                    }
                }
            }
        }
        // E. Bare hour and minute.
        if (i + 1 < n) {
            const auto h = word_to_value(w);
            const auto m = word_to_value(next);
            if (h && *h >= 1 && *h <= 24 && m && *m >= 10 && *m <= 59 &&
                !(hasAfter && blocksShortForm(after)) && !isAllDevanagariDigits(out.last()) &&
                !(i > 0 && isNumberOrScale(words[i - 1]))) {
                out.add(to_devanagari(*h) + ":" + format_two_digit_devanagari(*m));
                return i + 2;
            }
        }
        // Returning i makes rewriteWords copy this word as it is.
        return i;
    });
}

}  // namespace wordshaper::itn::hi::time
