#include "textnorm/itn/hi/Decimal.hpp"

namespace wordshaper::itn::hi::decimal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::decimal
