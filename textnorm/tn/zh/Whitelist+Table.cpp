// The zh whitelist, in insertion order.
#include "textnorm/tn/zh/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::zh::whitelist {

// The table is built once on the first call and never deleted, so the reference stays valid for
// the program's life. Dr, Mr, Mrs, Ms and vs match with or without the dot; every other key
// matches only with it.
const Whitelist& WHITELIST() {
    static const auto* table = new Whitelist(buildTable<std::string_view>({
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

}  // namespace wordshaper::tn::zh::whitelist
