#pragma once

// Every German and French spoken-to-written tagger and number reader on one input, for the fuzz
// target and for the test that runs the same calls over generated inputs. Nothing may crash, trip
// a sanitizer or hang, whatever the bytes (ill-formed UTF-8 included).

#include <string_view>

#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/de/Date.hpp"
#include "textnorm/itn/de/Decimal.hpp"
#include "textnorm/itn/de/Electronic.hpp"
#include "textnorm/itn/de/Fraction.hpp"
#include "textnorm/itn/de/Measure.hpp"
#include "textnorm/itn/de/Money.hpp"
#include "textnorm/itn/de/Ordinal.hpp"
#include "textnorm/itn/de/Punctuation.hpp"
#include "textnorm/itn/de/Telephone.hpp"
#include "textnorm/itn/de/Time.hpp"
#include "textnorm/itn/de/Whitelist.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"
#include "textnorm/itn/fr/Date.hpp"
#include "textnorm/itn/fr/Decimal.hpp"
#include "textnorm/itn/fr/Electronic.hpp"
#include "textnorm/itn/fr/Fraction.hpp"
#include "textnorm/itn/fr/Measure.hpp"
#include "textnorm/itn/fr/Money.hpp"
#include "textnorm/itn/fr/Ordinal.hpp"
#include "textnorm/itn/fr/Punctuation.hpp"
#include "textnorm/itn/fr/Telephone.hpp"
#include "textnorm/itn/fr/Time.hpp"
#include "textnorm/itn/fr/Whitelist.hpp"
#include "textnorm/itn/fr/Word.hpp"

namespace wordshaper::itn::defr::fuzzing {

/// Runs every German and French tagger and reader on `text`; returns how many gave a result.
inline int runAll(std::string_view text) {
    int results = 0;
    auto count = [&](const auto& r) { results += r.has_value() ? 1 : 0; };
    count(de::cardinal::words_to_number(text));
    results += de::cardinal::decompose_compound(text).empty() ? 0 : 1;
    count(de::cardinal::parse(text));
    count(de::date::parse(text));
    count(de::date::parse_ordinal_day(text));
    count(de::date::parse_year(text));
    count(de::decimal::parse(text));
    count(de::electronic::parse(text));
    count(de::fraction::parse(text));
    count(de::fraction::parse_simple_fraction(text));
    count(de::measure::parse(text));
    count(de::measure::parse_number_value(text));
    count(de::money::parse(text));
    count(de::money::parse_simple_money(text));
    count(de::money::parse_cents_only(text));
    count(de::ordinal::parse(text));
    count(de::punctuation::parse(text));
    count(de::telephone::parse(text));
    count(de::time::parse(text));
    count(de::time::parse_time_number(text));
    count(de::time::extract_timezone(text).second);
    count(de::whitelist::parse(text));
    count(fr::cardinal::words_to_number(text));
    count(fr::cardinal::parse(text));
    count(fr::date::parse(text));
    count(fr::decimal::parse(text));
    count(fr::decimal::parse_virgule_decimal(text));
    count(fr::decimal::parse_integer_part(text));
    count(fr::electronic::parse(text));
    count(fr::fraction::parse(text));
    count(fr::measure::parse(text));
    count(fr::measure::parse_number_value(text));
    count(fr::money::parse(text));
    count(fr::money::parse_money_number(text));
    count(fr::ordinal::parse(text));
    count(fr::ordinal::reconstruct_cardinal(text));
    count(fr::punctuation::parse(text));
    count(fr::telephone::parse(text));
    count(fr::time::parse(text));
    count(fr::whitelist::parse(text));
    count(fr::word::parse(text));
    return results;
}

}  // namespace wordshaper::itn::defr::fuzzing
