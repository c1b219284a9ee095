#include "textnorm/itn/hi/Cardinal.hpp"

namespace wordshaper::itn::hi::cardinal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::cardinal
