#include "textnorm/itn/ja/Fraction.hpp"

namespace wordshaper::itn::ja::fraction {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::ja::fraction
