// The hi whitelist, in insertion order.
#include "textnorm/tn/hi/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::hi::whitelist {

// Returns the Hindi abbreviation table that the whitelist tagger looks its replacements up in.
const Whitelist& WHITELIST() {
    // Built on the first call only and never deleted, so the returned reference stays valid until
    // exit. Dotted and bare spellings are listed as separate keys, e.g. "Dr." and "Dr" both give
    // "daaktor".
    static const auto* table = new Whitelist(buildTable<std::string_view>({
        {"Dr.", "daaktor"},
        {"Dr", "daaktor"},
        {"Mr.", "shri"},
        {"Mr", "shri"},
        {"Mrs.", "shreemati"},
        {"Mrs", "shreemati"},
        {"Ms.", "sushri"},
        {"Ms", "sushri"},
        {"Shri", "shri"},
        {"Smt.", "shreemati"},
        {"Prof.", "pradhyaapak"},
        {"St.", "sant"},
        {"Jr.", "kanishth"},
        {"Sr.", "varishth"},
        {"etc.", "ityaadi"},
        {"vs.", "banam"},
        {"vs", "banam"},
        {"No.", "sankhya"},
        {"Km", "kilometre"},
        {"Rs.", "rupaye"},
        {"Rs", "rupaye"},
        }));
    return *table;
}

}  // namespace wordshaper::tn::hi::whitelist
