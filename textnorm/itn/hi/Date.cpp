/*
 * Rewrites Hindi dates in a text with Devanagari digits, through rewriteWords, whose callback gets
 * word i and returns where the walk goes on. It handles a year after "सन" or "वर्ष", a month with
 * a day and an optional year, a number before a month, a "से" range with an optional "तक", and a
 * number with an era suffix. find_number_span reads each number and find_era_suffix the suffix
 * after it.
 */
#include "textnorm/itn/hi/Date.hpp"

#include <array>
#include <span>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::date {

namespace {

// Both spellings of February are listed, giving 13 entries for 12 months.
constexpr std::array<std::string_view, 13> MONTHS = {
    "जनवरी", "फरवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून",
    "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};

}  // namespace

bool is_month(std::string_view word) noexcept {
    for (const auto m : MONTHS)
        if (m == word) return true;
    return false;
}

std::optional<std::pair<std::size_t, std::int64_t>> find_number_span(const std::vector<std::string_view>& words,
                                                                     std::size_t start) {
    if (start >= words.size() || !isNumberLike(words[start])) return std::nullopt;
    // At most the cardinal rewriter's 15 words: a longer run is no number there either.
    const std::size_t end = runEnd(words, start, cardinal::MAX_NUMBER_WORDS, isNumberLike);
    // The whole run must read as one number; no shorter prefix is tried, so a run that fails as a
    // whole gives none.
    const auto value = cardinal::words_to_number(std::span(words).subspan(start, end - start));
    if (!value) return std::nullopt;
    return std::pair{end, *value};
}

std::pair<std::size_t, std::optional<std::string_view>> find_era_suffix(const std::vector<std::string_view>& words,
                                                                        std::size_t index) {
    if (index < words.size()) {
        // "ईसा पूर्व" is two words, and both are taken.
        if (words[index] == "ईसा" && index + 1 < words.size() && words[index + 1] == "पूर्व")
            return {index + 2, "ई.पू."};
        if (words[index] == "ईसवी" || words[index] == "ईस्वी") return {index + 1, "ई."};
    }
    // Without a suffix the index comes back unchanged.
    return {index, std::nullopt};
}

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        const std::size_t n = words.size();
        using cardinal::to_devanagari;
        // D(b) and its era suffix; returns where the walk goes on.
        auto yearPart = [&](std::string& item, std::size_t q, std::int64_t b) {
            // Example: 1947 followed by "ईस्वी" appends "१९४७ ई." and returns the index after the
            // suffix.
            const auto [r, suffix] = find_era_suffix(words, q);
            item += to_devanagari(b);
            if (suffix) {
                item.push_back(' ');
                item.append(*suffix);
            }
            return r;
        };
        const std::string_view w = words[i];
        // 1. Year word.
        if ((w == "सन" || w == "वर्ष") && i + 1 < n) {
            if (const auto span = find_number_span(words, i + 1)) {
                // The keyword and the year are added as separate pieces: "सन उन्नीस सौ सैंतालीस"
                // gives "सन" and "१९४७".
                out.add(w);
                out.add(to_devanagari(span->second));
                return span->first;
            }
        }
        if (is_month(w)) {
            // 2. Month, "की", day.
            if (i + 2 < n && words[i + 1] == "की") {
                if (const auto span = find_number_span(words, i + 2)) {
                    // "की" is not written: "मार्च की पाँच" gives "मार्च" and "५".
                    out.add(w);
                    out.add(to_devanagari(span->second));
                    return span->first;
                }
            }
            // 3. Month first.
            if (i + 1 == n) {
                out.add(w);
                return i + 1;
            }
            // The day and an optional year form one piece, such as "मई ५, १९९९".
            if (const auto day = find_number_span(words, i + 1)) {
                std::string item(w);
                item.push_back(' ');
                item += to_devanagari(day->second);
                if (const auto year = find_number_span(words, day->first)) {
                    item.push_back(',');
                    item.push_back(' ');
                    i = yearPart(item, year->first, year->second);
                } else {
                    i = day->first;
                }
                out.add(item);
                return i;
            }
            // Reached when the words after the month fail as one run. In "मई पाँच उन्नीस सौ",
            // "पाँच उन्नीस सौ" reads as none, so one day word from 1 to 31 is read alone and the
            // rest as the year, giving "मई ५, १९००". Here i + 1 < n holds, because i + 1 == n
            // returned above.
            const auto d = cardinal::word_to_value(words[i + 1]);
            if (d && *d >= 1 && *d <= 31 && i + 2 < n) {
                if (const auto year = find_number_span(words, i + 2)) {
                    std::string item(w);
                    item.push_back(' ');
                    item += to_devanagari(*d);
                    item += ", ";
                    i = yearPart(item, year->first, year->second);
                    out.add(item);
                    return i;
                }
            }
            out.add(w);
            return i + 1;
        }
        // 4. Number first.
        if (isNumberLike(w)) {
            if (const auto span = find_number_span(words, i)) {
                const auto [p, a] = *span;
                // When the number runs to the end of the text, only its first word is copied and
                // the walk moves on by one word.
                if (p == n) {
                    out.add(w);
                    return i + 1;
                }
                // Number before month: "पाँच मई" gives "५ मई", with ", " and the year added when a
                // number follows.
                if (is_month(words[p])) {
                    std::string item = to_devanagari(a);
                    item.push_back(' ');
                    item.append(words[p]);
                    if (const auto year = find_number_span(words, p + 1)) {
                        item += ", ";
                        i = yearPart(item, year->first, year->second);
                    } else {
                        i = p + 1;
                    }
                    out.add(item);
                    return i;
                }
                // A range: "पाँच से दस तक" gives "५-१० तक"; an era suffix after the second number
                // is written after it.
                if (words[p] == "से") {
                    if (const auto to = find_number_span(words, p + 1)) {
                        std::string item = to_devanagari(a);
                        item.push_back('-');
                        std::size_t r = yearPart(item, to->first, to->second);
                        if (r < n && words[r] == "तक") {
                            item += " तक";
                            ++r;
                        }
                        out.add(item);
                        return r;
                    }
                }
                // With no month, range or suffix after the number, nothing is written and i is
                // returned below.
                const auto [next, suffix] = find_era_suffix(words, p);
                if (suffix) {
                    std::string item = to_devanagari(a);
                    item.push_back(' ');
                    item.append(*suffix);
                    out.add(item);
                    return next;
                }
            }
        }
        // Returning i takes no words at this position.
        return i;
    });
}

}  // namespace wordshaper::itn::hi::date
