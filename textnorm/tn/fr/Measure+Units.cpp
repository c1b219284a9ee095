// The fr unit table, in insertion order.
#include "textnorm/tn/fr/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::fr::measure {

// Maps each written unit to its French singular and plural names; keys differ by case, so both "l"
// and "L" are listed, and "°C" and "°F" hold a non-ASCII degree sign while every name is plain
// ASCII.
const UnitTable<UnitNames>& UNITS() {
    // Built once on the first call, even with concurrent callers; the table is never freed, so the
    // returned reference stays valid to the end of the program.
    static const auto* table = new UnitTable<UnitNames>(buildTable<UnitNames>({
        {"mm", UnitNames{"millimetre", "millimetres"}},
        {"cm", UnitNames{"centimetre", "centimetres"}},
        {"m", UnitNames{"metre", "metres"}},
        {"km", UnitNames{"kilometre", "kilometres"}},
        {"in", UnitNames{"pouce", "pouces"}},
        {"ft", UnitNames{"pied", "pieds"}},
        {"mi", UnitNames{"mile", "miles"}},
        {"mg", UnitNames{"milligramme", "milligrammes"}},
        {"g", UnitNames{"gramme", "grammes"}},
        {"kg", UnitNames{"kilogramme", "kilogrammes"}},
        {"lb", UnitNames{"livre", "livres"}},
        {"oz", UnitNames{"once", "onces"}},
        {"t", UnitNames{"tonne", "tonnes"}},
        {"ml", UnitNames{"millilitre", "millilitres"}},
        {"l", UnitNames{"litre", "litres"}},
        {"L", UnitNames{"litre", "litres"}},
        {"km/h", UnitNames{"kilometre par heure", "kilometres par heure"}},
        {"mph", UnitNames{"mile par heure", "miles par heure"}},
        {"m/s", UnitNames{"metre par seconde", "metres par seconde"}},
        {"s", UnitNames{"seconde", "secondes"}},
        {"sec", UnitNames{"seconde", "secondes"}},
        {"min", UnitNames{"minute", "minutes"}},
        {"h", UnitNames{"heure", "heures"}},
        {"hr", UnitNames{"heure", "heures"}},
        {"°C", UnitNames{"degre celsius", "degres celsius"}},
        {"°F", UnitNames{"degre fahrenheit", "degres fahrenheit"}},
        {"KB", UnitNames{"kilooctet", "kilooctets"}},
        {"MB", UnitNames{"megaoctet", "megaoctets"}},
        {"GB", UnitNames{"gigaoctet", "gigaoctets"}},
        {"TB", UnitNames{"teraoctet", "teraoctets"}},
        {"%", UnitNames{"pour cent", "pour cent"}},
        {"Hz", UnitNames{"hertz", "hertz"}},
        {"kHz", UnitNames{"kilohertz", "kilohertz"}},
        {"MHz", UnitNames{"megahertz", "megahertz"}},
        {"GHz", UnitNames{"gigahertz", "gigahertz"}},
    }));
    // Compound names pluralize only their first word, as in "kilometres par heure", and "%" and
    // the hertz units use the same name in both forms.
    return *table;
}

}  // namespace wordshaper::tn::fr::measure
