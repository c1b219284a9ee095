#pragma once

// Every Spanish spoken-to-written tagger and number reader on one input, for the fuzz target and
// for the test that runs the same calls over generated inputs. Nothing may crash, trip a
// sanitizer or hang, whatever the bytes (ill-formed UTF-8 included).

#include <string_view>

#include "textnorm/itn/es/Cardinal.hpp"
#include "textnorm/itn/es/Date.hpp"
#include "textnorm/itn/es/Decimal.hpp"
#include "textnorm/itn/es/Electronic.hpp"
#include "textnorm/itn/es/Fraction.hpp"
#include "textnorm/itn/es/Measure.hpp"
#include "textnorm/itn/es/Money.hpp"
#include "textnorm/itn/es/Ordinal.hpp"
#include "textnorm/itn/es/Punctuation.hpp"
#include "textnorm/itn/es/Telephone.hpp"
#include "textnorm/itn/es/Time.hpp"
#include "textnorm/itn/es/Whitelist.hpp"

namespace wordshaper::itn::es::fuzzing {

/// Runs every Spanish tagger and reader on `text`; returns how many gave a result.
inline int runAll(std::string_view text) {
    int results = 0;
    auto count = [&](const auto& r) { results += r.has_value() ? 1 : 0; };
    count(cardinal::words_to_number(text));
    count(cardinal::parse(text));
    count(date::parse(text));
    count(date::parse_day(text));
    count(decimal::parse(text));
    count(decimal::parse_decimal_part(text));
    count(electronic::parse(text));
    count(fraction::parse(text));
    count(fraction::parse_simple_fraction(text));
    count(measure::parse(text));
    count(money::parse(text));
    count(money::parse_con_amount(text));
    count(money::parse_simple(text));
    count(money::parse_cents_only(text));
    count(money::parse_subunit_only(text));
    count(ordinal::parse(text));
    count(punctuation::parse(text));
    count(telephone::parse(text));
    count(time::parse(text));
    count(time::parse_hour_word(text));
    count(time::parse_minutes_before(text));
    count(whitelist::parse(text));
    return results;
}

}  // namespace wordshaper::itn::es::fuzzing
