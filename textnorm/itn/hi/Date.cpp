#include "textnorm/itn/hi/Date.hpp"

namespace wordshaper::itn::hi::date {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::hi::date
