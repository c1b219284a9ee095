/*
 * Converts spoken English clock times into "hh:mm" text, with a period such as "a.m." and a time
 * zone after it when they were spoken. parse first runs cheap checks on the typed span: the first
 * word, the last word, the word count and the vocabulary. Then it lowers the text, cuts a trailing
 * zone and then a trailing period, and tries the forms in order: "quarter/half past", "o'clock",
 * "quarter to" or minutes "to" an hour, a lone hour, and an hour word with minutes. Every result
 * is built by format_time from integers read through cardinal::words_to_number.
 */
#include "textnorm/itn/en/Time.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::time {

namespace {

// The general reading narrowed to 64 bits; none when it does not read or does not fit.
std::optional<std::int64_t> read(std::string_view text) {
    // Values that do not fit in 64 bits are none, like words that do not read at all.
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

// A word's index plus one is its hour, so only "one" to "twelve" can open the hour-and-minutes
// form.
constexpr std::array<std::string_view, 12> HOURS = {"one", "two",   "three", "four",
                                                    "five", "six",  "seven", "eight",
                                                    "nine", "ten",  "eleven", "twelve"};

std::optional<std::int64_t> hourWord(std::string_view w) {
    for (std::size_t i = 0; i < HOURS.size(); ++i)
        if (HOURS[i] == w) return static_cast<std::int64_t>(i + 1);
    return std::nullopt;
}

// Used to tell a period typed in capitals, which has no lower-case ASCII letter, from one typed in
// lower case.
bool hasLowerAscii(std::string_view text) {
    for (const char c : text)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

// Strips every repeat of the prefix, not just one; dropTrailing does the same at the end.
std::string_view dropLeading(std::string_view s, std::string_view prefix) {
    while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
    return s;
}

std::string_view dropTrailing(std::string_view s, std::string_view suffix) {
    while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
    return s;
}

// The hour before "to": 1 to 24, the one before it on the clock (12 before one).
std::optional<std::int64_t> hourBefore(std::optional<std::int64_t> h) {
    if (!h || *h < 1 || *h > 24) return std::nullopt;
    return *h == 1 ? 12 : *h - 1;
}

// Hours from 0 to 24 are accepted by the "past" and "o'clock" forms.
bool validHour(const std::optional<std::int64_t>& h) { return h && *h >= 0 && *h <= 24; }

// Whether the text has four or more words split at ASCII White_Space (never more than it has
// split at all White_Space).
bool atLeastFourWords(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    for (const char c : text) {
        const bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
        // A word is counted at its first non-space character, and the scan stops as soon as the
        // fourth word starts.
        if (!space && !inWord && ++words == 4) return true;
        inWord = !space;
    }
    return false;
}

}  // namespace

std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                        std::string_view zone) {
    // Two 64-bit values need at most 20 characters each; with the colon and the terminator that is
    // 42 bytes, so 48 is enough. %02lld pads hours and minutes below 10 to two digits.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(hour),
                  static_cast<long long>(minute));
    std::string out(buffer);
    if (!period.empty()) out.append(" ").append(period);
    if (!zone.empty()) out.append(" ").append(zone);
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    // A time begins with its hour, "quarter" or "half", except the minutes-to form with words
    // before it: refuse other spans before allocating.
    {
        // A first word that WordGate cannot classify passes, so the gate only refuses spans it can
        // judge.
        static const WordGate hour{[](const FirstWord& first) {
            const std::string_view f = first.lowered;
            return !first.known || hourWord(f).has_value() || f == "quarter" || f == "half";
        }};
        static const WordGate periodOrZone{[](const FirstWord& last) {
            const std::string_view l = last.lowered;
            return !last.known || l == "m" || l == "am" || l == "pm" || l == "morning" || l == "afternoon" ||
                   l == "evening" || l == "o'clock" || l == "oclock" || l == "t" || l.ends_with("gmt") ||
                   l.ends_with("est") || l.ends_with("pst") || l.ends_with("cst") || l.ends_with("mst");
        }};
        static const MarkerSet to{" to "};
        const bool opens = hour.first(text);
        const bool closes = periodOrZone.last(text);
        // A span is refused only when it neither opens with an hour word, "quarter" or "half", nor
        // closes with a period, zone or "o'clock", nor may contain " to ".
        if (!opens && !closes && !to.mayAppearIn(text)) return std::nullopt;
        // Without a period or zone at the end and without "to", "past" or "o'clock", the time is
        // its hour and at most two more words.
        static const MarkerSet longForms{" to ", "past", "clock"};
        // Four or more words are refused only when no period or zone closes the span and none of
        // the longer phrasings may appear.
        if (!closes && !longForms.mayAppearIn(text) && atLeastFourWords(text)) return std::nullopt;
        // Without " to " every form is made of number words, "quarter", "half", "past",
        // "o'clock", the periods and the zones (spaced, or joined to the word before): refuse a
        // span with any other word before reading it.
        static const WordGate vocabulary{[](const FirstWord& word) {
            // The single letters let spaced periods and zones through ("a m", "g m t"), and "in"
            // and "the" allow the "in the morning" periods.
            static constexpr std::array<std::string_view, 20> kWords = {
                "quarter", "half", "past", "o'clock", "oclock", "a",         "m",        "am",     "p", "pm",
                "in",      "the",  "morning", "afternoon", "evening", "g", "e", "s", "t", "c"};
            const std::string_view w = word.lowered;
            return !word.known || cardinal::is_number_start_word(w) ||
                   std::find(kWords.begin(), kWords.end(), w) != kWords.end() || w.ends_with("gmt") ||
                   w.ends_with("est") || w.ends_with("pst") || w.ends_with("cst") || w.ends_with("mst");
        }};
        // The vocabulary gate does not apply when " to " may appear, because the minutes-to form
        // can keep other words before it.
        if (!vocabulary.every(text) && !to.mayAppearIn(text)) return std::nullopt;
    }
    const LoweredSpan span = lowerSpan(text);
    std::string_view s = span.lowered;

    // Time zone, spaced or not, copied from the typed text without its spaces.
    std::string zone;
    // The spaced form is tested first. The zone is copied from the typed text without its spaces,
    // so "G M T" becomes "GMT" and keeps the case it was typed in.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kZones = {{
        {"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"}, {"c s t", "cst"}, {"m s t", "mst"}}};
    for (const auto& [spaced, plain] : kZones) {
        std::size_t length = 0;
        if (s.size() >= 5 && s.ends_with(spaced)) length = spaced.size();
        else if (s.size() >= 3 && s.ends_with(plain)) length = plain.size();
        if (length == 0) continue;
        const std::size_t at = s.size() - length;
        for (const char c : span.typedSlice(at, s.size()))
            if (c != ' ') zone.push_back(c);
        s = trim(s.substr(0, at));
        break;
    }

    // Period.
    std::string period;
    // Only the first four rows, the letter forms, take case from the typed text; the "in the ..."
    // phrases always give lower case.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPeriods = {{
        {" a m", "a.m."}, {" am", "a.m."}, {" p m", "p.m."}, {" pm", "p.m."},
        {" in the morning", "a.m."}, {" in the afternoon", "p.m."}, {" in the evening", "p.m."}}};
    for (std::size_t i = 0; i < kPeriods.size(); ++i) {
        const auto& [phrase, written] = kPeriods[i];
        if (!s.ends_with(phrase)) continue;
        const std::size_t at = s.size() - phrase.size();
        period = written;
        // "seven PM" has no lower-case letter in " PM", so its period is "P.M." and the result is
        // "07:00 P.M.".
        if (i < 4 && !hasLowerAscii(span.typedSlice(at, s.size())))
            period = i < 2 ? "A.M." : "P.M.";
        s = trim(s.substr(0, at));
        break;
    }
    // A period or zone lets forms through that would otherwise be refused: a lone hour, a leading
    // phrase before "to", and hours of 10 or more with minutes above 9.
    const bool marked = !period.empty() || !zone.empty();

    // The size test equals the prefix length, so the hour text may be empty; then it does not read
    // and the later forms are tried. "half past seven" gives "07:30".
    if (s.size() >= 13 && s.starts_with("quarter past ")) {
        const auto h = read(dropLeading(s, "quarter past "));
        if (validHour(h)) return format_time(*h, 15, period, zone);
    } else if (s.size() >= 10 && s.starts_with("half past ")) {
        const auto h = read(dropLeading(s, "half past "));
        if (validHour(h)) return format_time(*h, 30, period, zone);
    }
    // Unlike the other forms, an "o'clock" time whose hour does not read from 0 to 24 is refused
    // outright. "seven o'clock" gives "07:00".
    if (s.size() > 7 && (s.ends_with(" o'clock") || s.ends_with(" oclock"))) {
        const auto h = read(dropTrailing(dropTrailing(s, " o'clock"), " oclock"));
        if (!validHour(h)) return std::nullopt;
        return format_time(*h, 0, period, zone);
    }
    // "quarter to one" gives 12:45. A "quarter to" span whose hour does not read skips the general
    // " to " branch and falls through to the forms below.
    if (s.size() > 10 && s.starts_with("quarter to ")) {
        if (const auto h = hourBefore(read(dropLeading(s, "quarter to "))))
            return format_time(*h, 45, period, zone);
    } else if (const std::size_t to = s.find(" to ");
               to != std::string_view::npos && s.find(" to ", to + 1) == std::string_view::npos) {
        std::string_view minutes = s.substr(0, to);
        for (const std::string_view suffix : {" min", " mins", " minute", " minutes"})
            minutes = dropTrailing(minutes, suffix);
        const auto hour = read(s.substr(to + 4));
        if (hour) {
            const auto before = hourBefore(hour);
            if (const auto m = read(minutes)) {
                // Minutes that read must be 1 to 59, and the hour must count back. "ten minutes to
                // six" gives 60 - 10 = 50 past 5, which is "05:50".
                if (!before || *m < 1 || *m > 59) return std::nullopt;
                return format_time(*before, 60 - *m, period, zone);
            }
            const auto words = splitWords(minutes);
            // When the whole minute text does not read but a period or zone was found, only its
            // last word is the minutes and the words before it are kept. "leave at ten to six pm"
            // gives "leave at 05:50 p.m.".
            if (marked && words.size() >= 2 && before) {
                const auto last = read(words.back());
                if (last && *last >= 1 && *last <= 59) {
                    // The leading words as typed: the typed slice of the lowered words.
                    const std::size_t wordsEnd =
                        static_cast<std::size_t>(words[words.size() - 2].data() - s.data()) +
                        words[words.size() - 2].size();
                    // `wordsEnd` is an offset into `s`, and `s` may start later in the lowered
                    // text after trimming, so `base` moves both ends into lowered offsets that
                    // typedSlice maps back to the typed words.
                    const std::size_t base = static_cast<std::size_t>(s.data() - span.lowered.data());
                    const auto typedLead = splitWords(span.typedSlice(base, base + wordsEnd));
                    return joinWords(typedLead) + " " +
                           format_time(*before, 60 - *last, period, zone);
                }
            }
        }
    }

    const auto words = splitWords(s);
    // A lone hour needs a period or zone, and an hour from 1 to 24: "five pm" gives "05:00 p.m.".
    if (words.size() == 1) {
        if (!marked) return std::nullopt;
        const auto h = read(words[0]);
        if (!h || *h < 1 || *h > 24) return std::nullopt;
        return format_time(*h, 0, period, zone);
    }
    if (words.size() < 2) return std::nullopt;
    const auto h = hourWord(words[0]);
    if (!h) return std::nullopt;
    std::optional<std::int64_t> m;
    if (words.size() == 2) {
        const auto v = read(words[1]);
        // Two words: the minutes read from 0 to 59 ("seven fifteen" is "07:15").
        if (v && *v >= 0 && *v < 60) m = v;
    } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
        // "o" or "oh" before a minute from 0 to 9: "seven oh five" is "07:05".
        const auto v = read(words[2]);
        if (v && *v >= 0 && *v < 10) m = v;
    } else if (words.size() == 3 &&
               (words[1] == "twenty" || words[1] == "thirty" || words[1] == "forty" ||
                words[1] == "fifty")) {
        // A tens word from twenty to fifty and a digit word other than zero are read together:
        // "seven forty five" is "07:45".
        const auto d = cardinal::single_digit_char(words[2]);
        if (d && *d != '0') {
            const auto v = read(joinWords(words, 1));
            if (v && *v <= 59) m = v;
        }
    }
    if (!m) return std::nullopt;
    // An unmarked hour of 10 or more with two-digit minutes is refused ("eleven fifteen" gives
    // none), while "eleven oh five" and "eleven fifteen pm" are read.
    if (*h >= 10 && !marked && *m > 9) return std::nullopt;
    return format_time(*h, *m, period, zone);
}

}  // namespace wordshaper::itn::en::time
