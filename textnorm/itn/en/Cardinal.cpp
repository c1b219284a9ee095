#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::cardinal {

// Not written yet: no reading accepts anything, so the drivers pass the text through.
std::optional<std::string> parse_with_reading(std::string_view, Reading) { return std::nullopt; }
std::optional<__int128> words_to_number(std::string_view) { return std::nullopt; }
std::optional<__int128> words_to_number_aviation(std::string_view) { return std::nullopt; }

}  // namespace wordshaper::itn::en::cardinal
