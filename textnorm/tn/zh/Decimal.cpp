#include "textnorm/tn/zh/Decimal.hpp"

namespace wordshaper::tn::zh::decimal {

// Not written yet: recognises nothing, so the drivers pass the text through.
std::optional<std::string> parse(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::tn::zh::decimal
