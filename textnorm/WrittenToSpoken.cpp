/*
 * Turns written text into spoken form through per-language arrays of tagger pointers paired with
 * scores. The expression level trims the text and returns the first match in array order, or the
 * trimmed text. The sentence level gives span_search a callback that returns the first match for a
 * span together with that row's score. A macro stamps out one ten-tagger chain per non-English
 * language, all sharing one order and set of scores, while English has separate expression and
 * span chains.
 */
#include "textnorm/WrittenToSpoken.hpp"

#include <array>
#include <span>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Chains.hpp"

namespace wordshaper {

namespace {

constexpr std::uint32_t kDefaultSpan = 16;

using Tagger = std::optional<std::string> (*)(std::string_view);

// The score travels with the tagger, so a span result carries the value of whichever row matched
// first.
struct Row {
    Tagger tagger;
    std::uint8_t score;
};

// Array order decides, not score: the first matching row is returned even where a later row
// carries a higher score, as money (95) stands after roman (94) in the English span chain.
std::optional<SpanResult> firstOf(std::span<const Row> chain, std::string_view text) {
    for (const Row& row : chain) {
        if (auto result = row.tagger(text)) return SpanResult{std::move(*result), row.score};
    }
    return std::nullopt;
}

// Trims before trying the chain. An unmatched text comes back trimmed, and a matched row's score
// is dropped.
std::string expression(std::span<const Row> chain, std::string_view text) {
    const std::string_view t = trim(text);
    if (auto result = firstOf(chain, t)) return std::move(result->replacement);
    return std::string(t);
}

template <class L>
constexpr std::array<Row, 10> languageChain() {
    return {{{L::whitelist, 100},
             {L::money, 95},
             {L::measure, 90},
             {L::date, 88},
             {L::time, 85},
             {L::electronic, 82},
             {L::telephone, 78},
             {L::ordinal, 75},
             {L::decimal, 73},
             {L::cardinal, 70}}};
}

// Defines code_chain holding the ten tn::code taggers and k_code built from it, so each language
// listed below needs all ten tagger namespaces.
#define WORDSHAPER_TN_LANGUAGE(code)                                                    \
    struct code##_chain {                                                               \
        static constexpr Tagger whitelist = tn::code::whitelist::parse;                 \
        static constexpr Tagger money = tn::code::money::parse;                         \
        static constexpr Tagger measure = tn::code::measure::parse;                     \
        static constexpr Tagger date = tn::code::date::parse;                           \
        static constexpr Tagger time = tn::code::time::parse;                           \
        static constexpr Tagger electronic = tn::code::electronic::parse;               \
        static constexpr Tagger telephone = tn::code::telephone::parse;                 \
        static constexpr Tagger ordinal = tn::code::ordinal::parse;                     \
        static constexpr Tagger decimal = tn::code::decimal::parse;                     \
        static constexpr Tagger cardinal = tn::code::cardinal::parse;                   \
    };                                                                                  \
    constexpr std::array<Row, 10> k_##code = languageChain<code##_chain>();

WORDSHAPER_TN_LANGUAGE(de)
WORDSHAPER_TN_LANGUAGE(es)
WORDSHAPER_TN_LANGUAGE(fr)
WORDSHAPER_TN_LANGUAGE(hi)
WORDSHAPER_TN_LANGUAGE(ja)
WORDSHAPER_TN_LANGUAGE(zh)
#undef WORDSHAPER_TN_LANGUAGE

constexpr std::array<Row, 14> kEnglishExpression = {{
    {tn::en::whitelist::parse, 0}, {tn::en::math::parse, 0},     {tn::en::roman::parse, 0},
    {tn::en::money::parse, 0},     {tn::en::measure::parse, 0},  {tn::en::date::parse, 0},
    {tn::en::time::parse, 0},      {tn::en::fraction::parse, 0}, {tn::en::electronic::parse, 0},
    {tn::en::range::parse, 0},     {tn::en::telephone::parse, 0}, {tn::en::ordinal::parse, 0},
    {tn::en::decimal::parse, 0},   {tn::en::cardinal::parse, 0}}};

// Adds address, serial and word taggers that the expression chain lacks. The word tagger, at 60,
// is tried last.
constexpr std::array<Row, 17> kEnglishSpan = {{{tn::en::whitelist::parse, 100},
                                               {tn::en::math::parse, 96},
                                               {tn::en::roman::parse, 94},
                                               {tn::en::money::parse, 95},
                                               {tn::en::measure::parse, 90},
                                               {tn::en::address::parse, 89},
                                               {tn::en::date::parse, 88},
                                               {tn::en::time::parse, 85},
                                               {tn::en::fraction::parse, 81},
                                               {tn::en::electronic::parse, 82},
                                               {tn::en::range::parse, 79},
                                               {tn::en::telephone::parse, 78},
                                               {tn::en::ordinal::parse, 75},
                                               {tn::en::decimal::parse, 73},
                                               {tn::en::cardinal::parse, 70},
                                               {tn::en::serial::parse, 65},
                                               {tn::en::word::parse, 60}}};

// The per-language chain of an exactly two-byte code other than "en"; empty otherwise.
std::span<const Row> languageChainFor(std::string_view lang) {
    if (lang == "de") return k_de;
    if (lang == "es") return k_es;
    if (lang == "fr") return k_fr;
    if (lang == "hi") return k_hi;
    if (lang == "ja") return k_ja;
    if (lang == "zh") return k_zh;
    return {};
}

}  // namespace

// English expression level: fourteen taggers, whitelist first and cardinal last, all scored 0
// because only the replacement is used.
std::string tn_normalize(std::string_view text) { return expression(kEnglishExpression, text); }

std::string tn_normalize_lang_hi(std::string_view text) { return expression(k_hi, text); }
std::string tn_normalize_lang_ja(std::string_view text) { return expression(k_ja, text); }

// hi and ja go to their own entry points, which run the same k_hi and k_ja chains. Other listed
// codes use their chain, and any unlisted code, including "en" and "", falls back to English.
std::string tn_normalize_lang(std::string_view text, std::string_view lang) {
    if (lang == "hi") return tn_normalize_lang_hi(text);
    if (lang == "ja") return tn_normalize_lang_ja(text);
    const std::span<const Row> chain = languageChainFor(lang);
    if (!chain.empty()) return expression(chain, text);
    return tn_normalize(text);
}

std::optional<SpanResult> tn_parse_span(std::string_view text) {
    // An empty span returns nullopt before any tagger is called.
    if (text.empty()) return std::nullopt;
    return firstOf(kEnglishSpan, text);
}

std::string tn_normalize_sentence_with_max_span(std::string_view text,
                                                std::uint32_t max_span_tokens) {
    // Ignores the word count that span_search passes in.
    auto chain = [](std::string_view span, std::size_t) { return tn_parse_span(span); };
    return span_search(text, max_span_tokens, true, chain);
}

std::string tn_normalize_sentence(std::string_view text) {
    return tn_normalize_sentence_with_max_span(text, kDefaultSpan);
}

std::string tn_normalize_sentence_with_max_span_lang(std::string_view text, std::string_view lang,
                                                     std::uint32_t max_span_tokens) {
    // Empty and "en" codes, and below any code without a chain, use the English span chain.
    if (lang.empty() || lang == "en") {
        return tn_normalize_sentence_with_max_span(text, max_span_tokens);
    }
    const std::span<const Row> chain = languageChainFor(lang);
    if (chain.empty()) return tn_normalize_sentence_with_max_span(text, max_span_tokens);
    // The captured span views a static array, so it stays valid for the whole span_search call.
    auto spans = [chain](std::string_view span, std::size_t) { return firstOf(chain, span); };
    return span_search(text, max_span_tokens, true, spans);
}

// Uses the default span of 16 tokens.
std::string tn_normalize_sentence_lang(std::string_view text, std::string_view lang) {
    return tn_normalize_sentence_with_max_span_lang(text, lang, kDefaultSpan);
}

}  // namespace wordshaper
