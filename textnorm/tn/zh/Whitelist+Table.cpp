// The zh whitelist, in insertion order.
#include "textnorm/tn/zh/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::zh::whitelist {

const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    static const auto* table = new std::unordered_map<std::string_view, std::string_view>(
        buildTable<std::string_view>({
        {"Dr.", "boshi"},
        {"Dr", "boshi"},
        {"Mr.", "xiansheng"},
        {"Mr", "xiansheng"},
        {"Mrs.", "taitai"},
        {"Mrs", "taitai"},
        {"Ms.", "nvshi"},
        {"Ms", "nvshi"},
        {"Prof.", "jiaoshou"},
        {"St.", "sheng"},
        {"Jr.", "xiao"},
        {"Sr.", "lao"},
        {"etc.", "deng deng"},
        {"vs.", "dui"},
        {"vs", "dui"},
        {"No.", "hao"},
        {"Inc.", "gongsi"},
        {"Ltd.", "youxian gongsi"},
        {"Co.", "gongsi"},
        }));
    return *table;
}

void build_whitelist() { (void)WHITELIST(); }

}  // namespace wordshaper::tn::zh::whitelist
