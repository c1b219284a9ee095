#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "textnorm/tn/MeasureText.hpp"

namespace wordshaper::tn::hi::measure {

/// The Hindi written-to-spoken tagger of the class measure: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

using UnitInfo = tn::UnitNames;

/// The Hindi unit table (keys compared byte for byte), built once on first use from any
/// thread and read-only afterwards. Its iteration order means nothing.
const std::unordered_map<std::string_view, UnitInfo>& UNITS();

/// The units that can end the trimmed span `text`: its ending, preceded by a space (a key of one
/// ASCII letter) or by a space or an ASCII digit (any other key), or the whole text; longest key
/// first.
std::vector<std::pair<std::string_view, const UnitInfo*>> candidate_units(std::string_view text);

/// The number part of a measure (tn/MeasureText.hpp).
using tn::number_part;

}  // namespace wordshaper::tn::hi::measure
