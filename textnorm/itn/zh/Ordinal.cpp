#include "textnorm/itn/zh/Ordinal.hpp"

namespace wordshaper::itn::zh::ordinal {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::ordinal
