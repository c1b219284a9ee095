// The ja unit table, in insertion order.
#include "textnorm/tn/ja/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::ja::measure {

// Returns the Japanese unit table from which the measure tagger draws its candidate units.
const UnitTable<UnitWord>& UNITS() {
    // Built on the first call only and never deleted, so the reference stays valid until exit.
    // Both temperature keys share "do", and the speed units join distance and time with "mai".
    // Several keys share one reading, as with "s" and "sec" or "h" and "hr".
    static const auto* table = new UnitTable<UnitWord>(buildTable<UnitWord>({
        {"mm", UnitWord{"mirimeetoru"}},
        {"cm", UnitWord{"senchimeetoru"}},
        {"m", UnitWord{"meetoru"}},
        {"km", UnitWord{"kiromeetoru"}},
        {"in", UnitWord{"inchi"}},
        {"ft", UnitWord{"fiito"}},
        {"mi", UnitWord{"mairu"}},
        {"mg", UnitWord{"miriguramu"}},
        {"g", UnitWord{"guramu"}},
        {"kg", UnitWord{"kiroguramu"}},
        {"lb", UnitWord{"pondo"}},
        {"oz", UnitWord{"onsu"}},
        {"t", UnitWord{"ton"}},
        {"ml", UnitWord{"miririttoru"}},
        {"l", UnitWord{"rittoru"}},
        {"L", UnitWord{"rittoru"}},
        {"km/h", UnitWord{"kiromeetoru mai ji"}},
        {"mph", UnitWord{"mairu mai ji"}},
        {"m/s", UnitWord{"meetoru mai byou"}},
        {"s", UnitWord{"byou"}},
        {"sec", UnitWord{"byou"}},
        {"min", UnitWord{"fun"}},
        {"h", UnitWord{"jikan"}},
        {"hr", UnitWord{"jikan"}},
        {"°C", UnitWord{"do"}},
        {"°F", UnitWord{"do"}},
        {"KB", UnitWord{"kirobaito"}},
        {"MB", UnitWord{"megabaito"}},
        {"GB", UnitWord{"gigabaito"}},
        {"TB", UnitWord{"terabaito"}},
        {"%", UnitWord{"paasento"}},
        {"Hz", UnitWord{"herutsu"}},
        {"kHz", UnitWord{"kiroherutsu"}},
        {"MHz", UnitWord{"megaherutsu"}},
        {"GHz", UnitWord{"gigaherutsu"}},
    }));
    // The same table object is returned on every call, so callers may hold the reference.
    return *table;
}

}  // namespace wordshaper::tn::ja::measure
