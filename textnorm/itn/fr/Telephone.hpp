#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::fr::telephone {

/// The French spoken-to-written tagger of the class telephone: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The digit 0..9 of a single-digit word ("zéro", "un", "une", "deux" ... "neuf"), else none.
std::optional<int> parse_single_digit(std::string_view word);

}  // namespace wordshaper::itn::fr::telephone
