#pragma once

// The German unit table (Measure+Units.cpp) and its measure tagger (tn/MeasureText.hpp).
#include "textnorm/tn/MeasureText.hpp"

namespace wordshaper::tn::de::measure {

const UnitTable<UnitNames>& UNITS();
std::optional<std::string> parse(std::string_view text);

}  // namespace wordshaper::tn::de::measure
