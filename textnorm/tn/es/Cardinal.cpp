#include "textnorm/tn/es/Cardinal.hpp"

namespace wordshaper::tn::es::cardinal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::es::cardinal
