#include "textnorm/itn/ja/Time.hpp"

namespace wordshaper::itn::ja::time {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::ja::time
