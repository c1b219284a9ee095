// The en whitelist, in insertion order.
#include "textnorm/tn/en/Whitelist.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::en::whitelist {

// The heap table is built on the first call, and later calls return that same object. It is never
// deleted, so it stays usable during static destruction. Dotted and undotted spellings such as
// "Dr." and "Dr" are separate keys.
const Whitelist& WHITELIST() {
    static const auto* table = new Whitelist(buildTable<std::string_view>({
        {"Dr.", "doctor"},
        {"Dr", "doctor"},
        {"Mrs.", "misses"},
        {"Mrs", "misses"},
        {"Mr.", "mister"},
        {"Mr", "mister"},
        {"Ms.", "miss"},
        {"Ms", "miss"},
        {"St.", "saint"},
        {"St", "saint"},
        {"Prof.", "professor"},
        {"Jr.", "junior"},
        {"Sr.", "senior"},
        {"Gen.", "general"},
        {"Gov.", "governor"},
        {"Sgt.", "sergeant"},
        {"Capt.", "captain"},
        {"Lt.", "lieutenant"},
        {"Rev.", "reverend"},
        {"e.g.", "for example"},
        {"i.e.", "that is"},
        {"etc.", "et cetera"},
        {"vs.", "versus"},
        {"vs", "versus"},
        {"ft.", "feet"},
        {"in.", "inches"},
        {"oz.", "ounces"},
        {"lb.", "pounds"},
        {"lbs.", "pounds"},
        {"Ave.", "avenue"},
        {"Blvd.", "boulevard"},
        {"Dept.", "department"},
        {"Inc.", "incorporated"},
        {"Corp.", "corporation"},
        {"Ltd.", "limited"},
        {"Co.", "company"},
        {"No.", "number"},
        {"approx.", "approximately"},
        {"tv", "TV"},
        {"ssn", "SSN"},
        {"401(k)", "four oh one k"},
        }));
    return *table;
}

// Every '.' or ' ' closes a piece. Pieces left empty by ". " or a trailing dot are skipped and not
// counted. "U.S.A." gives "USA". "A." has only one piece and is refused, and "Dr." fails on its
// two-letter piece.
std::optional<std::string> merge_initials(std::string_view text) {
    if (text.find('.') == std::string_view::npos) return std::nullopt;
    std::string joined;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // The loop runs to i == size so that the last piece, which has no closing dot, is still
    // handled.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ' ') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        ++pieces;
        if (piece.size() != 1 || piece[0] < 'A' || piece[0] > 'Z') return std::nullopt;
        joined.push_back(piece[0]);
    }
    if (pieces < 2) return std::nullopt;
    return joined;
}

}  // namespace wordshaper::tn::en::whitelist
