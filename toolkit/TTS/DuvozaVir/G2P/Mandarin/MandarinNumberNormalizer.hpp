#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone {

/// Spells the dates, clock times, money, percentages, fractions, decimals and integers of a
/// Mandarin text in hanzi. Pure functions over text.
namespace MandarinNumberNormalizer {

/// Applies every rewrite rule in order, each to the whole output of the previous one. Never throws;
/// linear in the text, long digit runs included.
std::string normalize(std::string_view text);

/// One rule's pattern as the rule table writes it, and the equivalent form the pipeline runs (the
/// same matches and groups, linear on long digit runs; see the .cpp).
struct RulePattern {
    std::string_view written;
    std::string_view run;
};
/// The rules' patterns in pipeline order.
const std::vector<RulePattern>& rulePatterns();
/// An integer in hanzi (10 is 十 leading, 一十 in a lower group); 10^16 and above digit by digit.
std::string cardinal(int64_t n);
/// A decimal number written with "." in hanzi.
std::string decimal(std::string_view s);
/// Digit by digit; "-" is 负, "." is 点, anything else is dropped.
std::string digitString(std::string_view s);

}  // namespace MandarinNumberNormalizer

}  // namespace tessaphone
