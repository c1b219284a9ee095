#include "textnorm/itn/hi/Measure.hpp"

namespace wordshaper::itn::hi::measure {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::measure
