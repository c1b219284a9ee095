#include "textnorm/tn/en/Whitelist.hpp"

#include <algorithm>

#include "textnorm/Text.hpp"

namespace wordshaper::tn::en::whitelist {

namespace {

// The length of the table's longest key: a longer text is no key and is not hashed whole.
std::size_t longestKey() {
    std::size_t longest = 0;
    for (const auto& [key, spoken] : WHITELIST())
        longest = std::max(longest, key.size());
    return longest;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    static const std::size_t longest = longestKey();
    const std::string_view t = trim(text);
    if (t.size() <= longest) {
        if (auto spoken = parse_whitelist(t, WHITELIST())) return spoken;
    }
    return merge_initials(t);
}

}  // namespace wordshaper::tn::en::whitelist
