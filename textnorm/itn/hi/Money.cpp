#include "textnorm/itn/hi/Money.hpp"

namespace wordshaper::itn::hi::money {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::money
