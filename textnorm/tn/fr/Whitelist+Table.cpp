// The fr whitelist, in insertion order.
#include "textnorm/tn/fr/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::fr::whitelist {

// Maps French abbreviations to spoken words; "M" and "M." both become "monsieur", and both "No"
// and "no" are listed. Keys may hold non-ASCII text, as in "c.-à-d.", while the spoken words stay
// unaccented.
const Whitelist& WHITELIST() {
    // Built once on the first call, even with concurrent callers, and never freed.
    static const auto* table = new Whitelist(buildTable<std::string_view>({
        {"M.", "monsieur"},
        {"M", "monsieur"},
        {"Mme", "madame"},
        {"Mme.", "madame"},
        {"Mlle", "mademoiselle"},
        {"Mlle.", "mademoiselle"},
        {"Dr", "docteur"},
        {"Dr.", "docteur"},
        {"Prof.", "professeur"},
        {"St", "saint"},
        {"St.", "saint"},
        {"Jr.", "junior"},
        {"Sr.", "senior"},
        {"c.-à-d.", "c'est-a-dire"},
        {"c-à-d", "c'est-a-dire"},
        {"etc.", "et cetera"},
        {"p.ex.", "par exemple"},
        {"Av.", "avenue"},
        {"Bd.", "boulevard"},
        {"Cie", "compagnie"},
        {"Ste", "societe"},
        {"No", "numero"},
        {"no", "numero"},
        }));
    return *table;
}

}  // namespace wordshaper::tn::fr::whitelist
