#include "textnorm/itn/hi/Telephone.hpp"

namespace wordshaper::itn::hi::telephone {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::telephone
