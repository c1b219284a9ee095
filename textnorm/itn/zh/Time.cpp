#include "textnorm/itn/zh/Time.hpp"

namespace wordshaper::itn::zh::time {

// Not written yet: rewrites nothing.
std::string process(std::string_view text) { return std::string(text); }

}  // namespace wordshaper::itn::zh::time
