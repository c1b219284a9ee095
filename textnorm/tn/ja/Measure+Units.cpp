// The ja unit table, in insertion order.
#include "textnorm/tn/ja/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::ja::measure {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"mirimeetoru"}},
        {"cm", UnitInfo{"senchimeetoru"}},
        {"m", UnitInfo{"meetoru"}},
        {"km", UnitInfo{"kiromeetoru"}},
        {"in", UnitInfo{"inchi"}},
        {"ft", UnitInfo{"fiito"}},
        {"mi", UnitInfo{"mairu"}},
        {"mg", UnitInfo{"miriguramu"}},
        {"g", UnitInfo{"guramu"}},
        {"kg", UnitInfo{"kiroguramu"}},
        {"lb", UnitInfo{"pondo"}},
        {"oz", UnitInfo{"onsu"}},
        {"t", UnitInfo{"ton"}},
        {"ml", UnitInfo{"miririttoru"}},
        {"l", UnitInfo{"rittoru"}},
        {"L", UnitInfo{"rittoru"}},
        {"km/h", UnitInfo{"kiromeetoru mai ji"}},
        {"mph", UnitInfo{"mairu mai ji"}},
        {"m/s", UnitInfo{"meetoru mai byou"}},
        {"s", UnitInfo{"byou"}},
        {"sec", UnitInfo{"byou"}},
        {"min", UnitInfo{"fun"}},
        {"h", UnitInfo{"jikan"}},
        {"hr", UnitInfo{"jikan"}},
        {"°C", UnitInfo{"do"}},
        {"°F", UnitInfo{"do"}},
        {"KB", UnitInfo{"kirobaito"}},
        {"MB", UnitInfo{"megabaito"}},
        {"GB", UnitInfo{"gigabaito"}},
        {"TB", UnitInfo{"terabaito"}},
        {"%", UnitInfo{"paasento"}},
        {"Hz", UnitInfo{"herutsu"}},
        {"kHz", UnitInfo{"kiroherutsu"}},
        {"MHz", UnitInfo{"megaherutsu"}},
        {"GHz", UnitInfo{"gigaherutsu"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::ja::measure
