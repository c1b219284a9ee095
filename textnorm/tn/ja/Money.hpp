#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/tn/MoneyText.hpp"

namespace wordshaper::tn::ja::money {

/// The Japanese written-to-spoken tagger of the class money: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The currency records of this language's money tagger.
using CurrencyInfo = wordshaper::tn::CurrencyInfo;

/// An amount text of amount characters in a known currency, spoken; none when it does not read.
std::optional<std::string> parse_amount(std::string_view text, const CurrencyInfo& currency);
/// The words of an amount of whole units and hundredths in the currency; never fails.
std::string format_currency(std::int64_t major, std::int64_t minor, const CurrencyInfo& currency);

}  // namespace wordshaper::tn::ja::money
