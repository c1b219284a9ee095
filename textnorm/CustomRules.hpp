#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The process-wide custom rules of the spoken-to-written direction: a spoken form (stored
/// lower-cased, untrimmed) and the written form that replaces a whole span equal to it
/// (case-insensitive, after trimming the span). Insertion order; keys unique. Every change is
/// all-or-nothing: a failure (out of memory) leaves the list as it was.
namespace wordshaper {

/// Adds a rule, or replaces the written form of the rule with the same key in place.
void add_rule(std::string_view spoken, std::string_view written);
/// Removes every rule whose key is the lower-cased spoken form; true when one was removed.
bool remove_rule(std::string_view spoken);
void clear_rules();
std::uint64_t rule_count();

namespace custom_rules {
/// The written form of the first rule whose key equals the lower-cased, trimmed span text.
std::optional<std::string> parse(std::string_view text);
}  // namespace custom_rules

}  // namespace wordshaper
