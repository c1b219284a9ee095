#include "textnorm/tn/en/Whitelist.hpp"

#include "textnorm/Text.hpp"

namespace wordshaper::tn::en::whitelist {

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    const auto& table = WHITELIST();
    if (const auto hit = table.find(t); hit != table.end()) return std::string(hit->second);
    return merge_initials(t);
}

}  // namespace wordshaper::tn::en::whitelist
