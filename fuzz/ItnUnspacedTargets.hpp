#pragma once

// Every Hindi, Japanese and Chinese spoken-to-written rewriter and number reader on one input, for
// the fuzz target and for the test that runs the same calls over generated inputs. Nothing may
// crash, trip a sanitizer or hang, whatever the bytes (ill-formed UTF-8 included).

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/hi/Address.hpp"
#include "textnorm/itn/hi/Cardinal.hpp"
#include "textnorm/itn/hi/Date.hpp"
#include "textnorm/itn/hi/Decimal.hpp"
#include "textnorm/itn/hi/Fraction.hpp"
#include "textnorm/itn/hi/Measure.hpp"
#include "textnorm/itn/hi/Money.hpp"
#include "textnorm/itn/hi/Ordinal.hpp"
#include "textnorm/itn/hi/Telephone.hpp"
#include "textnorm/itn/hi/Time.hpp"
#include "textnorm/itn/hi/Whitelist.hpp"
#include "textnorm/itn/hi/Word.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"
#include "textnorm/itn/ja/Date.hpp"
#include "textnorm/itn/ja/Decimal.hpp"
#include "textnorm/itn/ja/Fraction.hpp"
#include "textnorm/itn/ja/Ordinal.hpp"
#include "textnorm/itn/ja/Time.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"
#include "textnorm/itn/zh/Date.hpp"
#include "textnorm/itn/zh/Decimal.hpp"
#include "textnorm/itn/zh/Fraction.hpp"
#include "textnorm/itn/zh/Money.hpp"
#include "textnorm/itn/zh/Ordinal.hpp"
#include "textnorm/itn/zh/Time.hpp"
#include "textnorm/itn/zh/Whitelist.hpp"
#include "textnorm/itn/zh/Word.hpp"

namespace wordshaper::itn::unspaced::fuzzing {

/// Runs every rewriter and reader on `text`; returns how many changed it or gave a value.
inline int runAll(std::string_view text) {
    int results = 0;
    auto rewrite = [&](std::string (*f)(std::string_view)) { results += f(text) != text ? 1 : 0; };
    auto count = [&](const auto& r) { results += r.has_value() ? 1 : 0; };
    for (auto* f : {hi::whitelist::process, hi::money::process, hi::date::process, hi::time::process,
                    hi::measure::process, hi::fraction::process, hi::ordinal::process, hi::decimal::process,
                    hi::cardinal::process, hi::telephone::process, hi::address::process, hi::word::process,
                    ja::fraction::process, ja::decimal::process, ja::date::process, ja::time::process,
                    ja::ordinal::process, ja::cardinal::replace_kanji_numbers, zh::whitelist::process,
                    zh::money::process, zh::fraction::process, zh::time::process, zh::decimal::process,
                    zh::date::process, zh::ordinal::process, zh::cardinal::replace_zh_numbers,
                    zh::word::process})
        rewrite(f);
    // The Hindi readers see at most 20 words from the rewriters; so do they here.
    std::vector<std::string_view> words = splitWords(text);
    if (words.size() > 20) words.resize(20);
    count(hi::cardinal::words_to_number(words));
    count(hi::cardinal::parse_compound_number(words));
    count(hi::date::find_number_span(words, 0));
    count(hi::money::try_parse_paise(words, 0));
    count(hi::measure::try_parse_measure(words, 0));
    count(hi::fraction::try_parse_bata_fraction(words, 0));
    count(hi::telephone::try_concat_devanagari_digits(words, 0));
    count(hi::time::find_number_then_keyword(words, 0, hi::time::is_minute_word).second);
    count(ja::cardinal::kanji_to_number(text));
    count(ja::decimal::parse_decimal_at(text));
    count(zh::cardinal::zh_to_number(text));
    count(zh::cardinal::format_zh_cardinal(text));
    count(zh::cardinal::format_zh_ordinal(text));
    count(zh::cardinal::format_zh_money(text));
    count(zh::decimal::parse_decimal_at(text));
    results += ja::date::process_suffix(text, "年") != text ? 1 : 0;
    results += zh::date::process_suffix(text, "月") != text ? 1 : 0;
    return results;
}

}  // namespace wordshaper::itn::unspaced::fuzzing
