#include "textnorm/itn/zh/Decimal.hpp"

namespace wordshaper::itn::zh::decimal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::decimal
