#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::fr::electronic {

/// The French spoken-to-written tagger of the class electronic: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// One spoken part of an address in written form ("jean point dupont" -> "jean.dupont"; digit
/// words, "point", "tiret", "sous-tiret", "underscore" and "tiret du bas"); possibly empty.
std::string convert_email_part(std::string_view text);

}  // namespace wordshaper::itn::fr::electronic
