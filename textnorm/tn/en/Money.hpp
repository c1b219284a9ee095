#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en::money {

/// The English written-to-spoken tagger of the class money: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The spoken count of whole currency units ("one thousand and five").
std::string amount_words(std::int64_t n);

}  // namespace wordshaper::tn::en::money
