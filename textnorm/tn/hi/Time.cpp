#include "textnorm/tn/hi/Time.hpp"

namespace wordshaper::tn::hi::time {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::hi::time
