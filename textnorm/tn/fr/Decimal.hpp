#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::fr::decimal {

/// The French written-to-spoken tagger of the class decimal: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

}  // namespace wordshaper::tn::fr::decimal
