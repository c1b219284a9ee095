#pragma once

// Every English spoken-to-written tagger and number reader on one input, for the fuzz target and
// for the test that runs the same calls over generated inputs. Nothing may crash, trip a
// sanitizer or hang, whatever the bytes (ill-formed UTF-8 included).

#include <string_view>

#include "textnorm/itn/en/Cardinal.hpp"
#include "textnorm/itn/en/Date.hpp"
#include "textnorm/itn/en/Decimal.hpp"
#include "textnorm/itn/en/Electronic.hpp"
#include "textnorm/itn/en/Fraction.hpp"
#include "textnorm/itn/en/Measure.hpp"
#include "textnorm/itn/en/Money.hpp"
#include "textnorm/itn/en/Ordinal.hpp"
#include "textnorm/itn/en/Punctuation.hpp"
#include "textnorm/itn/en/Telephone.hpp"
#include "textnorm/itn/en/Time.hpp"
#include "textnorm/itn/en/Whitelist.hpp"
#include "textnorm/itn/en/Word.hpp"
#include "textnorm/itn/es/Punctuation.hpp"

namespace wordshaper::itn::en::fuzzing {

/// Runs every English tagger and reader on `text`; returns how many gave a result.
inline int runAll(std::string_view text) {
    int results = 0;
    auto count = [&](const auto& r) { results += r.has_value() ? 1 : 0; };
    count(cardinal::words_to_number(text));
    count(cardinal::words_to_number_aviation(text));
    count(cardinal::parse(text));
    count(cardinal::parse_aviation(text));
    count(date::parse(text));
    count(date::parse_year_number(text));
    count(decimal::parse(text));
    count(decimal::parse_point_decimal(text));
    count(electronic::parse(text));
    results += electronic::parse_domain_part_with_case(text).empty() ? 0 : 1;
    count(fraction::parse(text));
    count(measure::parse(text));
    count(measure::parse_number_and_unit(text));
    count(money::parse(text));
    count(money::parse_money_number(text));
    count(ordinal::parse(text));
    count(punctuation::parse(text));
    count(telephone::parse(text));
    count(telephone::parse_phone_number(text));
    count(telephone::parse_digit_sequence_with_double(text));
    count(time::parse(text));
    count(whitelist::parse(text));
    count(word::parse(text));
    count(es::punctuation::parse(text));
    return results;
}

}  // namespace wordshaper::itn::en::fuzzing
