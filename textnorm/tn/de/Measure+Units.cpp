// The de unit table, in insertion order.
#include "textnorm/tn/de/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::de::measure {

// Maps each written unit symbol to its singular and plural spoken names: "mi" maps to "meile" and
// "meilen". Names that do not change in the plural are given twice, and "l" and "L" are separate
// keys.
const UnitTable<UnitNames>& UNITS() {
    // A function-local static is set up once, even when several threads make the first call at the
    // same time. The table is allocated and never deleted, so it outlives every caller.
    static const auto* table = new UnitTable<UnitNames>(buildTable<UnitNames>({
        {"mm", UnitNames{"millimeter", "millimeter"}},
        {"cm", UnitNames{"zentimeter", "zentimeter"}},
        {"m", UnitNames{"meter", "meter"}},
        {"km", UnitNames{"kilometer", "kilometer"}},
        {"in", UnitNames{"zoll", "zoll"}},
        {"ft", UnitNames{"fuss", "fuss"}},
        {"mi", UnitNames{"meile", "meilen"}},
        {"mg", UnitNames{"milligramm", "milligramm"}},
        {"g", UnitNames{"gramm", "gramm"}},
        {"kg", UnitNames{"kilogramm", "kilogramm"}},
        {"lb", UnitNames{"pfund", "pfund"}},
        {"oz", UnitNames{"unze", "unzen"}},
        {"t", UnitNames{"tonne", "tonnen"}},
        {"ml", UnitNames{"milliliter", "milliliter"}},
        {"l", UnitNames{"liter", "liter"}},
        {"L", UnitNames{"liter", "liter"}},
        {"km/h", UnitNames{"kilometer pro stunde", "kilometer pro stunde"}},
        {"mph", UnitNames{"meile pro stunde", "meilen pro stunde"}},
        {"m/s", UnitNames{"meter pro sekunde", "meter pro sekunde"}},
        {"s", UnitNames{"sekunde", "sekunden"}},
        {"sec", UnitNames{"sekunde", "sekunden"}},
        {"min", UnitNames{"minute", "minuten"}},
        {"h", UnitNames{"stunde", "stunden"}},
        {"hr", UnitNames{"stunde", "stunden"}},
        {"°C", UnitNames{"grad celsius", "grad celsius"}},
        {"°F", UnitNames{"grad fahrenheit", "grad fahrenheit"}},
        {"KB", UnitNames{"kilobyte", "kilobyte"}},
        {"MB", UnitNames{"megabyte", "megabyte"}},
        {"GB", UnitNames{"gigabyte", "gigabyte"}},
        {"TB", UnitNames{"terabyte", "terabyte"}},
        {"%", UnitNames{"prozent", "prozent"}},
        {"Hz", UnitNames{"hertz", "hertz"}},
        {"kHz", UnitNames{"kilohertz", "kilohertz"}},
        {"MHz", UnitNames{"megahertz", "megahertz"}},
        {"GHz", UnitNames{"gigahertz", "gigahertz"}},
    }));
    // Every caller reads this one table through a const reference, and the code never changes it
    // after building.
    return *table;
}

}  // namespace wordshaper::tn::de::measure
