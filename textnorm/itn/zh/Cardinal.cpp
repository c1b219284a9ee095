#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::cardinal {

// Not written yet: rewrites nothing.
std::string replace_zh_numbers(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::cardinal
