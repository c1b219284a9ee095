#include "textnorm/itn/hi/Address.hpp"

namespace wordshaper::itn::hi::address {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::address
