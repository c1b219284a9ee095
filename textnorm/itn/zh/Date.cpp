#include "textnorm/itn/zh/Date.hpp"

namespace wordshaper::itn::zh::date {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::date
