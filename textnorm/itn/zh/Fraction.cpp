#include "textnorm/itn/zh/Fraction.hpp"

namespace wordshaper::itn::zh::fraction {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::fraction
