#pragma once

// The Japanese unit table (Measure+Units.cpp) and its measure tagger (tn/MeasureText.hpp).
#include "textnorm/tn/MeasureText.hpp"

namespace wordshaper::tn::ja::measure {

const UnitTable<UnitWord>& UNITS();
std::optional<std::string> parse(std::string_view text);

}  // namespace wordshaper::tn::ja::measure
