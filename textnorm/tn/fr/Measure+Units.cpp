// The fr unit table, in insertion order.
#include "textnorm/tn/fr/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::fr::measure {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"millimetre", "millimetres"}},
        {"cm", UnitInfo{"centimetre", "centimetres"}},
        {"m", UnitInfo{"metre", "metres"}},
        {"km", UnitInfo{"kilometre", "kilometres"}},
        {"in", UnitInfo{"pouce", "pouces"}},
        {"ft", UnitInfo{"pied", "pieds"}},
        {"mi", UnitInfo{"mile", "miles"}},
        {"mg", UnitInfo{"milligramme", "milligrammes"}},
        {"g", UnitInfo{"gramme", "grammes"}},
        {"kg", UnitInfo{"kilogramme", "kilogrammes"}},
        {"lb", UnitInfo{"livre", "livres"}},
        {"oz", UnitInfo{"once", "onces"}},
        {"t", UnitInfo{"tonne", "tonnes"}},
        {"ml", UnitInfo{"millilitre", "millilitres"}},
        {"l", UnitInfo{"litre", "litres"}},
        {"L", UnitInfo{"litre", "litres"}},
        {"km/h", UnitInfo{"kilometre par heure", "kilometres par heure"}},
        {"mph", UnitInfo{"mile par heure", "miles par heure"}},
        {"m/s", UnitInfo{"metre par seconde", "metres par seconde"}},
        {"s", UnitInfo{"seconde", "secondes"}},
        {"sec", UnitInfo{"seconde", "secondes"}},
        {"min", UnitInfo{"minute", "minutes"}},
        {"h", UnitInfo{"heure", "heures"}},
        {"hr", UnitInfo{"heure", "heures"}},
        {"°C", UnitInfo{"degre celsius", "degres celsius"}},
        {"°F", UnitInfo{"degre fahrenheit", "degres fahrenheit"}},
        {"KB", UnitInfo{"kilooctet", "kilooctets"}},
        {"MB", UnitInfo{"megaoctet", "megaoctets"}},
        {"GB", UnitInfo{"gigaoctet", "gigaoctets"}},
        {"TB", UnitInfo{"teraoctet", "teraoctets"}},
        {"%", UnitInfo{"pour cent", "pour cent"}},
        {"Hz", UnitInfo{"hertz", "hertz"}},
        {"kHz", UnitInfo{"kilohertz", "kilohertz"}},
        {"MHz", UnitInfo{"megahertz", "megahertz"}},
        {"GHz", UnitInfo{"gigahertz", "gigahertz"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::fr::measure
