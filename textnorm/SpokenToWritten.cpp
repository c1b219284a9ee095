/*
 * Turns spoken-form text into written form, either for one whole expression or for a sentence
 * searched span by span. Expression-level calls trim the text and try fixed arrays of tagger
 * function pointers in order, and the first reading that is recognised wins. Hindi, Japanese and
 * Chinese instead run every rewriter of a pipeline over the text in turn. Sentence-level calls
 * give span_search a callback that tries the taggers on each candidate span and returns the
 * replacement with a score. The language code picks the branch, and only the English branch takes
 * the aviation and keep_second options.
 */
#include "textnorm/SpokenToWritten.hpp"

#include <array>
#include <span>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Unicode.hpp"

#include "textnorm/CustomRules.hpp"
#include "textnorm/SpanSearch.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/itn/Chains.hpp"

namespace wordshaper {

namespace {

// Span length in tokens used when a caller gives none, at both the English and the language-aware
// sentence entry points.
constexpr std::uint32_t kDefaultSpan = 16;

using Tagger = std::optional<std::string> (*)(std::string_view);

// Returns the first tagger's result in chain order, so an earlier tagger wins even when a later
// one would also match. An empty chain, or one where every tagger declines, gives nullopt.
std::optional<std::string> firstOf(std::span<const Tagger> chain, std::string_view text) {
    for (Tagger tagger : chain) {
        if (auto result = tagger(text)) return result;
    }
    return std::nullopt;
}

// The two cardinal readings differ only in the word-to-number function passed to
// parse_with_reading.
std::optional<std::string> standardCardinal(std::string_view text) {
    return itn::en::cardinal::parse_with_reading(text, itn::en::cardinal::words_to_number);
}

std::optional<std::string> aviationCardinal(std::string_view text) {
    return itn::en::cardinal::parse_with_reading(text,
                                                 itn::en::cardinal::words_to_number_aviation);
}

// Plain byte comparison, so "DE" or "de-DE" does not match "de".
bool isLang(std::string_view lang, std::string_view code) { return lang == code; }

}  // namespace

// Tries the whole trimmed text against twelve taggers, then the ordinal tagger, then the standard
// cardinal reading, and returns the first match. When nothing matches, the trimmed text comes back
// unchanged.
std::string normalize_inner(std::string_view text, bool keep_second) {
    const std::string_view t = trim(text);
    static constexpr std::array<Tagger, 12> kBeforeOrdinal = {
        custom_rules::parse,        itn::en::whitelist::parse, itn::en::punctuation::parse,
        itn::en::word::parse,       itn::en::time::parse,      itn::en::date::parse,
        itn::en::money::parse,      itn::en::measure::parse,   itn::en::decimal::parse,
        itn::en::telephone::parse,  itn::en::electronic::parse, itn::en::fraction::parse};
    if (auto result = firstOf(kBeforeOrdinal, t)) return std::move(*result);
    // With keep_second set, a text equal to "second" in any ASCII case skips only the ordinal
    // tagger and can still reach the cardinal reading.
    if (!(keep_second && equalsIgnoringAsciiCase(t, "second"))) {
        if (auto result = itn::en::ordinal::parse(t)) return std::move(*result);
    }
    if (auto result = standardCardinal(t)) return std::move(*result);
    return std::string(t);
}

std::string normalize(std::string_view text) { return normalize_inner(text, false); }

std::string normalize_with_options(std::string_view text, const NormalizeOptions& options) {
    // Without aviation this is exactly normalize_inner with keep_second.
    if (!options.aviation) return normalize_inner(text, options.keep_second);
    const std::string_view t = trim(text);
    static constexpr std::array<Tagger, 5> kAviation = {
        custom_rules::parse, itn::en::whitelist::parse, itn::en::punctuation::parse,
        itn::en::word::parse, aviationCardinal};
    // An aviation match wins. Otherwise the full English chain, with ordinals and the standard
    // cardinal, runs on the already trimmed text.
    if (auto result = firstOf(kAviation, t)) return std::move(*result);
    return normalize_inner(t, options.keep_second);
}

std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens,
                                     bool aviation, bool keep_second) {
    // Pairs a tagger with the score handed to span_search alongside its replacement.
    struct Row {
        Tagger tagger;
        std::uint8_t score;
    };
    static constexpr std::array<Row, 5> kFirst = {{{custom_rules::parse, 110},
                                                   {itn::en::whitelist::parse, 100},
                                                   {itn::en::punctuation::parse, 98},
                                                   {itn::en::money::parse, 95},
                                                   {itn::en::measure::parse, 90}}};
    static constexpr std::array<Row, 5> kSecond = {{{itn::en::date::parse, 88},
                                                    {itn::en::time::parse, 85},
                                                    {itn::en::electronic::parse, 82},
                                                    {itn::en::decimal::parse, 80},
                                                    {itn::en::fraction::parse, 78}}};
    // Order of trial for one span: kFirst by position, then (aviation only) the aviation cardinal
    // scored 89, then kSecond, then ordinals at 75, then the standard cardinal at 70. The first
    // match ends the trial.
    auto chain = [&](std::string_view span, std::size_t words) -> std::optional<SpanResult> {
        auto run = [&](std::span<const Row> rows) -> std::optional<SpanResult> {
            for (const Row& row : rows) {
                if (auto r = row.tagger(span)) return SpanResult{std::move(*r), row.score};
            }
            return std::nullopt;
        };
        if (auto r = run(kFirst)) return r;
        if (aviation) {
            if (auto r = aviationCardinal(span)) return SpanResult{std::move(*r), 89};
        }
        if (auto r = run(kSecond)) return r;
        // keep_second spares only a one-word span reading "second". words is the count span_search
        // passes in, so a longer span containing "second" is still tried as an ordinal.
        if (!(keep_second && words == 1 && equalsIgnoringAsciiCase(trim(span), "second"))) {
            if (auto r = itn::en::ordinal::parse(span)) return SpanResult{std::move(*r), 75};
        }
        // The standard cardinal is tried only on spans of at most four words and never in aviation
        // mode, where the aviation cardinal already ran at 89. For example, a five-word span of
        // number words gets no cardinal reading here.
        if (!aviation && words <= 4) {
            if (auto r = standardCardinal(span)) return SpanResult{std::move(*r), 70};
        }
        return std::nullopt;
    };
    // The false flag is where the written-to-spoken driver passes true.
    return span_search(text, max_span_tokens, false, chain);
}

std::string normalize_sentence(std::string_view text) {
    return normalize_sentence_inner(text, kDefaultSpan, false, false);
}

std::string normalize_sentence_with_options(std::string_view text,
                                            const NormalizeOptions& options) {
    // An absent max_span_tokens becomes 16.
    return normalize_sentence_inner(text, options.max_span_tokens.value_or(kDefaultSpan),
                                    options.aviation, options.keep_second);
}

// Goes through the language-aware driver with the default span, so unknown codes end at the
// English sentence level without aviation or keep_second.
std::string normalize_sentence_lang(std::string_view text, std::string_view lang) {
    return normalize_sentence_with_max_span_lang(text, lang, kDefaultSpan);
}

// German chain: custom rules first, ordinals before cardinals, and telephone last. The first
// non-empty result wins.
std::optional<std::string> try_de_taggers(std::string_view text) {
    static constexpr std::array<Tagger, 13> kChain = {
        custom_rules::parse,        itn::de::whitelist::parse, itn::de::punctuation::parse,
        itn::de::time::parse,       itn::de::date::parse,      itn::de::money::parse,
        itn::de::measure::parse,    itn::de::electronic::parse, itn::de::ordinal::parse,
        itn::de::fraction::parse,   itn::de::decimal::parse,   itn::de::cardinal::parse,
        itn::de::telephone::parse};
    return firstOf(kChain, text);
}

std::optional<std::string> try_es_taggers(std::string_view text) {
    static constexpr std::array<Tagger, 13> kChain = {
        custom_rules::parse,        itn::es::whitelist::parse, itn::es::punctuation::parse,
        itn::es::time::parse,       itn::es::date::parse,      itn::es::money::parse,
        itn::es::measure::parse,    itn::es::electronic::parse, itn::es::ordinal::parse,
        itn::es::fraction::parse,   itn::es::decimal::parse,   itn::es::cardinal::parse,
        itn::es::telephone::parse};
    return firstOf(kChain, text);
}

// Differs from the German and Spanish chains by a word tagger after punctuation and by trying
// fractions before ordinals.
std::optional<std::string> try_fr_taggers(std::string_view text) {
    static constexpr std::array<Tagger, 14> kChain = {
        custom_rules::parse,        itn::fr::whitelist::parse,  itn::fr::punctuation::parse,
        itn::fr::word::parse,       itn::fr::time::parse,       itn::fr::date::parse,
        itn::fr::money::parse,      itn::fr::measure::parse,    itn::fr::electronic::parse,
        itn::fr::fraction::parse,   itn::fr::ordinal::parse,    itn::fr::decimal::parse,
        itn::fr::cardinal::parse,   itn::fr::telephone::parse};
    return firstOf(kChain, text);
}

namespace {

// Returns the chain function for de, es or fr, or null for any other code, which callers read as
// not one of these three languages.
Tagger spacedChain(std::string_view lang) {
    if (isLang(lang, "de")) return try_de_taggers;
    if (isLang(lang, "es")) return try_es_taggers;
    if (isLang(lang, "fr")) return try_fr_taggers;
    return nullptr;
}

// Negates through unsigned arithmetic so even the most negative value gets its magnitude without
// signed overflow. Digits are prepended one at a time, and the do-while yields "0" for zero.
// Example: -120 gives magnitude 120, built as "0", "20", "120", so the result is "-120".
std::string int128Text(__int128 value) {
    const bool negative = value < 0;
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
                 : static_cast<unsigned __int128>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

// A French expression of exactly two words whose first word is a number of at least 10.
std::optional<std::string> frenchNumberAndWord(std::string_view t) {
    if (countWords(t) != 2) return std::nullopt;
    // Finds the byte offset of the first well-formed White_Space scalar. A malformed byte is
    // stepped over as part of the first word.
    std::size_t end = 0;
    while (end < t.size()) {
        const auto decoded = platform::text::decodeScalar(t, end);
        if (decoded.wellFormed && isWhiteSpace(decoded.scalar)) break;
        end += decoded.length;
    }
    const std::string first = platform::text::lowercased(t.substr(0, end));
    const auto value = itn::fr::cardinal::words_to_number(first);
    // Rejects a first word that does not parse and values below 10. A first word parsed as 25
    // followed by "x" returns "25 x", with spaces around the second word trimmed.
    if (!value || *value < 10) return std::nullopt;
    return int128Text(*value) + " " + std::string(trim(t.substr(end)));
}

std::string decomposeNukta(std::string_view text) {
    // U+0958..U+095F (E0 A5 98..9F) -> base consonant + U+093C (E0 A4 BC).
    static constexpr std::array<std::string_view, 8> kBase = {
        "\xE0\xA4\x95", "\xE0\xA4\x96", "\xE0\xA4\x97", "\xE0\xA4\x9C",
        "\xE0\xA4\xA1", "\xE0\xA4\xA2", "\xE0\xA4\xAB", "\xE0\xA4\xAF"};
    std::string out;
    // Each replaced three-byte sequence grows to six bytes. The reserve covers a few of them, and
    // more only cost a reallocation.
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Matches only lead byte E0, second byte A5 and a third byte in 98..9F, so the third byte
        // minus 0x98 is 0..7 and always indexes kBase.
        if (i + 2 < text.size() && text[i] == '\xE0' && text[i + 1] == '\xA5' &&
            static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x9F) {
            out.append(kBase[static_cast<unsigned char>(text[i + 2]) - 0x98]);
            out.append("\xE0\xA4\xBC");
            // Together with the loop increment this skips the whole three-byte sequence.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

using Rewriter = std::string (*)(std::string_view);

// Each step gets the previous step's output, so array order is rewriting order. An empty array
// returns the text unchanged.
std::string pipeline(std::span<const Rewriter> steps, std::string text) {
    for (Rewriter step : steps) text = step(text);
    return text;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> strip_trailing_punctuation(
    std::string_view text) {
    const std::string_view t = trim(text);
    static constexpr std::array<std::string_view, 7> kMarks = {"!", "?", ".", ",", ";", ":",
                                                               "\xE2\x80\xA6"};
    // Marks are tried in array order, and a mark whose removal leaves only White_Space is passed
    // over. For example, "ok ?" gives ("ok", "?"), "!" alone gives nullopt, and "..." gives ("..",
    // ".").
    for (std::string_view mark : kMarks) {
        if (!t.ends_with(mark)) continue;
        const std::string_view core = trim(t.substr(0, t.size() - mark.size()));
        if (!core.empty()) return std::pair{std::string(core), std::string(mark)};
    }
    return std::nullopt;
}

std::string normalize_lang_ja(std::string_view text) {
    static constexpr std::array<Rewriter, 6> kSteps = {
        itn::ja::fraction::process, itn::ja::decimal::process, itn::ja::date::process,
        itn::ja::time::process,     itn::ja::ordinal::process,
        itn::ja::cardinal::replace_kanji_numbers};
    return pipeline(kSteps, std::string(text));
}

std::string normalize_lang_zh(std::string_view text) {
    static constexpr std::array<Rewriter, 8> kSteps = {
        itn::zh::whitelist::process, itn::zh::money::process,   itn::zh::fraction::process,
        itn::zh::time::process,      itn::zh::decimal::process, itn::zh::date::process,
        itn::zh::ordinal::process,   itn::zh::cardinal::replace_zh_numbers};
    return pipeline(kSteps, std::string(text));
}

std::string normalize_with_lang(std::string_view text, std::string_view lang) {
    const std::string_view t = trim(text);
    // For de, es and fr, the whole text is tried first. Next comes the text without one trailing
    // mark, with the mark re-attached after a space, so result R for "core?" becomes "R ?". French
    // then tries the number-plus-word rule, and otherwise the trimmed text is returned.
    if (const Tagger chain = spacedChain(lang)) {
        if (auto result = chain(t)) return std::move(*result);
        if (auto split = strip_trailing_punctuation(t)) {
            if (auto result = chain(split->first)) return *result + " " + split->second;
        }
        if (isLang(lang, "fr")) {
            if (auto result = frenchNumberAndWord(t)) return std::move(*result);
        }
        return std::string(t);
    }
    if (isLang(lang, "hi")) {
        static constexpr std::array<Rewriter, 11> kSteps = {
            itn::hi::whitelist::process, itn::hi::money::process,    itn::hi::date::process,
            itn::hi::time::process,      itn::hi::measure::process,  itn::hi::fraction::process,
            itn::hi::ordinal::process,   itn::hi::decimal::process,  itn::hi::cardinal::process,
            itn::hi::telephone::process, itn::hi::address::process};
        // The Hindi rewriters receive the nukta-decomposed spelling, never the precomposed one.
        return pipeline(kSteps, decomposeNukta(t));
    }
    if (isLang(lang, "ja")) return normalize_lang_ja(t);
    if (isLang(lang, "zh")) return normalize_lang_zh(t);
    // Any other code, including "en" and the empty string, takes the English expression chain with
    // keep_second off.
    return normalize_inner(t, false);
}

std::string normalize_sentence_with_max_span_lang(std::string_view text, std::string_view lang,
                                                  std::uint32_t max_span_tokens) {
    // These three languages have no span chain: the whole text is rewritten at once and
    // max_span_tokens is ignored.
    if (isLang(lang, "hi") || isLang(lang, "ja") || isLang(lang, "zh")) {
        return normalize_with_lang(text, lang);
    }
    if (const Tagger chain = spacedChain(lang)) {
        // Every match from these chains carries the same score 0, unlike the graded English
        // scores.
        auto spans = [chain](std::string_view span, std::size_t) -> std::optional<SpanResult> {
            if (auto r = chain(span)) return SpanResult{std::move(*r), 0};
            return std::nullopt;
        };
        return span_search(text, max_span_tokens, false, spans);
    }
    // Unknown codes fall back to the English sentence level, without aviation or keep_second.
    return normalize_sentence_inner(text, max_span_tokens, false, false);
}

}  // namespace wordshaper
