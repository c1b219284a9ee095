#include "textnorm/itn/hi/Fraction.hpp"

namespace wordshaper::itn::hi::fraction {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::fraction
