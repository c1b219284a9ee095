#include "textnorm/itn/hi/Whitelist.hpp"

namespace wordshaper::itn::hi::whitelist {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::whitelist
