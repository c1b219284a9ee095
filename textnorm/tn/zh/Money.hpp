#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::zh::money {

/// The Chinese written-to-spoken tagger of the class money: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

}  // namespace wordshaper::tn::zh::money
