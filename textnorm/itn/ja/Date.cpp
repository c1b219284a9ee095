#include "textnorm/itn/ja/Date.hpp"

namespace wordshaper::itn::ja::date {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::ja::date
