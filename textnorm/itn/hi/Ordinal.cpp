#include "textnorm/itn/hi/Ordinal.hpp"

namespace wordshaper::itn::hi::ordinal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::ordinal
