#include "textnorm/itn/zh/Whitelist.hpp"

namespace wordshaper::itn::zh::whitelist {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::whitelist
