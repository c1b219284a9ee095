#include "textnorm/itn/hi/Time.hpp"

namespace wordshaper::itn::hi::time {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::time
