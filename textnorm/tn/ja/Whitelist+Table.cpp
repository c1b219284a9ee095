// The ja whitelist, in insertion order.
#include "textnorm/tn/ja/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::ja::whitelist {

// Returns the Japanese abbreviation table that the whitelist tagger looks its replacements up in.
const Whitelist& WHITELIST() {
    // Built on the first call only and never deleted, so the reference stays valid until exit.
    // Dotted and bare spellings are separate keys, e.g. "vs." and "vs" both give "tai".
    static const auto* table = new Whitelist(buildTable<std::string_view>({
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

}  // namespace wordshaper::tn::ja::whitelist
