#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::de::ordinal {

/// The German written-to-spoken tagger of the class ordinal: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The masculine nominative ordinal word of n ("nullter", "erster", "zwanzigster"); never fails.
std::string ordinal_word_ter(std::uint32_t n);

}  // namespace wordshaper::tn::de::ordinal
