/*
 * Rewrites spoken Hindi fractions in one pass over the words, trying a fixed order of forms at
 * each word: half and quarter words, a number with "चौथाई" or "तिहाई", a mixed number with "सही",
 * a plain "बटा" fraction, then the modifier words. findMarker bounds how far a marker is searched
 * for, and try_parse_bata_fraction serves both the mixed and the plain form. A word that matches
 * none of these is handed back to rewriteWords by returning its own index.
 */
#include "textnorm/itn/hi/Fraction.hpp"

#include <span>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::fraction {

namespace {

constexpr std::string_view OVER_WORD = "बटा";
constexpr std::string_view AND_WORD = "सही";
constexpr std::size_t MAX_MARKER_LOOKAHEAD = 12;

bool isNumberOrScale(std::string_view w) noexcept { return cardinal::is_hi_number_word(w); }

// The position of `marker` within 12 words from `start`, every word before it number-like; none
// when the marker stands at `start` or another word comes first.
std::optional<std::size_t> findMarker(const Words& words, std::size_t start, std::string_view marker) {
    const std::size_t end = runEnd(words, start, MAX_MARKER_LOOKAHEAD, isNumberLike);
    // If end == start, no number word comes first; if end reaches start + 12, the run filled the
    // whole look-ahead and the marker lies beyond it.
    if (end == start || end >= words.size() || end >= start + MAX_MARKER_LOOKAHEAD) return std::nullopt;
    if (words[end] != marker) return std::nullopt;
    return end;
}

}  // namespace

bool is_non_fraction_context(std::string_view word) noexcept {
    return word == "बजे" || word == "बजकर" || word == "बजके" || word == "घंटा" || word == "घंटे";
}

bool has_scale_word(const std::vector<std::string_view>& words, std::size_t start) {
    // The run is looked at no farther than a number can reach (15 words).
    const std::size_t end = runEnd(words, start, cardinal::MAX_NUMBER_WORDS, isNumberLike);
    for (std::size_t k = start; k < end; ++k)
        if (cardinal::scale_value(words[k])) return true;
    return false;
}

std::optional<std::pair<std::string, std::size_t>> try_parse_bata_fraction(
    const std::vector<std::string_view>& words, std::size_t start) {
    const auto over = findMarker(words, start, OVER_WORD);
    if (!over) return std::nullopt;
    const auto numerator = cardinal::words_to_number(std::span(words).subspan(start, *over - start));
    // The denominator needs at least one word after "बटा"; for example, "तीन बटा चार" reads
    // numerator 3 and denominator 4, takes three words and gives "३/४".
    if (!numerator || *over + 1 >= words.size()) return std::nullopt;
    const std::size_t end = runEnd(words, *over + 1, cardinal::MAX_NUMBER_WORDS, isNumberLike);
    if (end == *over + 1) return std::nullopt;
    const auto denominator = cardinal::words_to_number(std::span(words).subspan(*over + 1, end - *over - 1));
    if (!denominator) return std::nullopt;
    return std::pair{cardinal::to_devanagari(*numerator) + "/" + cardinal::to_devanagari(*denominator),
                     end - start};
}

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        const std::size_t n = words.size();
        using cardinal::to_devanagari;
        const std::string_view w = words[i];
        const bool hasNext = i + 1 < n;
        const std::string_view next = hasNext ? words[i + 1] : std::string_view{};
        // 1. Half and quarter words.
        if (w == "आधा" || w == "पाव") {
            out.add(w == "आधा" ? "१/२" : "१/४");
            return i + 1;
        }
        // 2. A number and "चौथाई" or "तिहाई".
        if (hasNext && (next == "चौथाई" || next == "तिहाई")) {
            // Only the single word before the marker is read as the number, so "तीन चौथाई" gives
            // "३/४".
            if (const auto v = cardinal::word_to_value(w)) {
                out.add(to_devanagari(*v) + (next == "चौथाई" ? "/४" : "/३"));
                return i + 2;
            }
        }
        // 3. Mixed number: whole "सही" numerator "बटा" denominator.
        if (const auto sahi = findMarker(words, i, AND_WORD)) {
            const auto whole = cardinal::words_to_number(std::span(words).subspan(i, *sahi - i));
            const auto f = try_parse_bata_fraction(words, *sahi + 1);
            if (whole && f) {
                out.add(to_devanagari(*whole) + " " + f->first);
                // The span covers the whole part, "सही" and the fraction, so "दो सही एक बटा तीन"
                // gives "२ १/३".
                return *sahi + 1 + f->second;
            }
        }
        // 4. numerator "बटा" denominator.
        if (const auto f = try_parse_bata_fraction(words, i)) {
            out.add(f->first);
            return i + f->second;
        }
        // 5. Modifier forms.
        if (cardinal::is_modifier(w)) {
            if (w == "ढाई" || w == "डेढ़") {
                // "ढाई" or "डेढ़" before a number-like word or a clock word is left as spoken;
                // standing alone it becomes "२ १/२" or "१ १/२".
                if (hasNext && (isNumberLike(next) || is_non_fraction_context(next))) {
                    out.add(w);
                } else {
                    out.add(w == "ढाई" ? "२ १/२" : "१ १/२");
                }
                return i + 1;
            }
            // Any other modifier is left as spoken when the number run after it holds a scale word
            // (as scale_value tells) or when a clock or duration word follows.
            if (hasNext && (has_scale_word(words, i + 1) || is_non_fraction_context(next))) {
                out.add(w);
                return i + 1;
            }
            const bool quarterMore = w == "सवा";
            const bool halfMore = w == "साढ़े";
            const std::size_t end = runEnd(words, i + 1, cardinal::MAX_NUMBER_WORDS, isNumberOrScale);
            const auto x = end > i + 1
                               ? cardinal::words_to_number(std::span(words).subspan(i + 1, end - i - 1))
                               : std::nullopt;
            // Any modifier other than "सवा" and "साढ़े" lowers the number by one and adds three
            // quarters, so "पौने चार" gives "३ ३/४". INT64_MIN is refused on that path because
            // subtracting one from it would overflow.
            if (x && (quarterMore || halfMore || *x != INT64_MIN)) {
                const std::int64_t whole = quarterMore || halfMore ? *x : *x - 1;
                out.add(to_devanagari(whole) + (quarterMore ? " १/४" : halfMore ? " १/२" : " ३/४"));
                i = end;
            } else {
                // With no readable number after it, the modifier stands for its fraction alone, so
                // "सवा" gives "१/४".
                out.add(quarterMore ? "१/४" : halfMore ? "१/२" : "३/४");
                ++i;
            }
            return i;
        }
        return i;
    });
}

}  // namespace wordshaper::itn::hi::fraction
