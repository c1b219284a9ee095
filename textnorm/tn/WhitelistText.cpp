/*
 * Looks up the trimmed text in a language's whitelist and copies the spoken form it maps to.
 */
#include "textnorm/tn/WhitelistText.hpp"

#include "textnorm/Text.hpp"

namespace wordshaper::tn {

std::optional<std::string> parse_whitelist(std::string_view text, const Whitelist& table) {
    if (const auto hit = table.find(trim(text)); hit != table.end()) return std::string(hit->second);
    return std::nullopt;
}

}  // namespace wordshaper::tn
