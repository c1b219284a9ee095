#pragma once

#include <optional>
#include <string>
#include <cstdint>
#include <string_view>

namespace wordshaper::itn::fr::ordinal {

/// The French spoken-to-written tagger of the class ordinal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The cardinal words of an ordinal stem (the ordinal word without "ième": "cinqu" -> "cinq",
/// "dix-neuv" -> "dix neuf"); no value only for an empty stem.
std::optional<std::string> reconstruct_cardinal(std::string_view stem);

}  // namespace wordshaper::itn::fr::ordinal
