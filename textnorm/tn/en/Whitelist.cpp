#include "textnorm/tn/en/Whitelist.hpp"

#include "textnorm/Text.hpp"

namespace wordshaper::tn::en::whitelist {

std::optional<std::string> parse(std::string_view text) {
    if (auto spoken = parse_whitelist(text, WHITELIST())) return spoken;
    return merge_initials(trim(text));
}

}  // namespace wordshaper::tn::en::whitelist
