#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::de::date {

/// The German spoken-to-written tagger of the class date: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// A spoken ordinal day ("dritter", "einunddreißigsten") to its number, else none.
std::optional<__int128> parse_ordinal_day(std::string_view text);

/// A spoken year: one number from 1000 to 9999, or a century 10..99 and a number 1..99
/// ("neunzehn achtzig", "neunzehnachtzig"); else none.
std::optional<__int128> parse_year(std::string_view text);

/// The cardinal word read for an ordinal stem ("drit" -> "drei", "er" -> "eins"); other stems
/// unchanged. Shared with the ordinal tagger.
std::string_view cardinal_stem(std::string_view stem);

}  // namespace wordshaper::itn::de::date
