#include "textnorm/tn/hi/Telephone.hpp"

namespace wordshaper::tn::hi::telephone {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::hi::telephone
