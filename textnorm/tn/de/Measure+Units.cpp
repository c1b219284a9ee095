// The de unit table, in insertion order.
#include "textnorm/tn/de/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::de::measure {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"millimeter", "millimeter"}},
        {"cm", UnitInfo{"zentimeter", "zentimeter"}},
        {"m", UnitInfo{"meter", "meter"}},
        {"km", UnitInfo{"kilometer", "kilometer"}},
        {"in", UnitInfo{"zoll", "zoll"}},
        {"ft", UnitInfo{"fuss", "fuss"}},
        {"mi", UnitInfo{"meile", "meilen"}},
        {"mg", UnitInfo{"milligramm", "milligramm"}},
        {"g", UnitInfo{"gramm", "gramm"}},
        {"kg", UnitInfo{"kilogramm", "kilogramm"}},
        {"lb", UnitInfo{"pfund", "pfund"}},
        {"oz", UnitInfo{"unze", "unzen"}},
        {"t", UnitInfo{"tonne", "tonnen"}},
        {"ml", UnitInfo{"milliliter", "milliliter"}},
        {"l", UnitInfo{"liter", "liter"}},
        {"L", UnitInfo{"liter", "liter"}},
        {"km/h", UnitInfo{"kilometer pro stunde", "kilometer pro stunde"}},
        {"mph", UnitInfo{"meile pro stunde", "meilen pro stunde"}},
        {"m/s", UnitInfo{"meter pro sekunde", "meter pro sekunde"}},
        {"s", UnitInfo{"sekunde", "sekunden"}},
        {"sec", UnitInfo{"sekunde", "sekunden"}},
        {"min", UnitInfo{"minute", "minuten"}},
        {"h", UnitInfo{"stunde", "stunden"}},
        {"hr", UnitInfo{"stunde", "stunden"}},
        {"°C", UnitInfo{"grad celsius", "grad celsius"}},
        {"°F", UnitInfo{"grad fahrenheit", "grad fahrenheit"}},
        {"KB", UnitInfo{"kilobyte", "kilobyte"}},
        {"MB", UnitInfo{"megabyte", "megabyte"}},
        {"GB", UnitInfo{"gigabyte", "gigabyte"}},
        {"TB", UnitInfo{"terabyte", "terabyte"}},
        {"%", UnitInfo{"prozent", "prozent"}},
        {"Hz", UnitInfo{"hertz", "hertz"}},
        {"kHz", UnitInfo{"kilohertz", "kilohertz"}},
        {"MHz", UnitInfo{"megahertz", "megahertz"}},
        {"GHz", UnitInfo{"gigahertz", "gigahertz"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::de::measure
