// The ja whitelist, in insertion order.
#include "textnorm/tn/ja/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::ja::whitelist {

const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    static const auto* table = new std::unordered_map<std::string_view, std::string_view>(
        buildTable<std::string_view>({
        {"Dr.", "dokutaa"},
        {"Dr", "dokutaa"},
        {"Mr.", "misutaa"},
        {"Mr", "misutaa"},
        {"Mrs.", "misizu"},
        {"Mrs", "misizu"},
        {"Ms.", "mizu"},
        {"Ms", "mizu"},
        {"Prof.", "kyouju"},
        {"St.", "seinto"},
        {"Jr.", "junia"},
        {"Sr.", "shinia"},
        {"etc.", "nado"},
        {"vs.", "tai"},
        {"vs", "tai"},
        {"No.", "bangou"},
        {"Inc.", "kabushiki gaisha"},
        {"Ltd.", "yuugen gaisha"},
        {"Co.", "gaisha"},
        }));
    return *table;
}

void build_whitelist() { (void)WHITELIST(); }

}  // namespace wordshaper::tn::ja::whitelist
