#include "textnorm/itn/zh/Money.hpp"

namespace wordshaper::itn::zh::money {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::money
