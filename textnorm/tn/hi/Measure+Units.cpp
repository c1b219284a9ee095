// The hi unit table, in insertion order.
#include "textnorm/tn/hi/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::hi::measure {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"millimetre", "millimetre"}},
        {"cm", UnitInfo{"centimetre", "centimetre"}},
        {"m", UnitInfo{"metre", "metre"}},
        {"km", UnitInfo{"kilometre", "kilometre"}},
        {"in", UnitInfo{"inch", "inch"}},
        {"ft", UnitInfo{"feet", "feet"}},
        {"mi", UnitInfo{"mile", "mile"}},
        {"mg", UnitInfo{"milligram", "milligram"}},
        {"g", UnitInfo{"gram", "gram"}},
        {"kg", UnitInfo{"kilogram", "kilogram"}},
        {"lb", UnitInfo{"pound", "pound"}},
        {"oz", UnitInfo{"aunce", "aunce"}},
        {"t", UnitInfo{"tan", "tan"}},
        {"ml", UnitInfo{"millilitre", "millilitre"}},
        {"l", UnitInfo{"litre", "litre"}},
        {"L", UnitInfo{"litre", "litre"}},
        {"km/h", UnitInfo{"kilometre prati ghanta", "kilometre prati ghanta"}},
        {"mph", UnitInfo{"mile prati ghanta", "mile prati ghanta"}},
        {"m/s", UnitInfo{"metre prati second", "metre prati second"}},
        {"s", UnitInfo{"second", "second"}},
        {"sec", UnitInfo{"second", "second"}},
        {"min", UnitInfo{"minat", "minat"}},
        {"h", UnitInfo{"ghanta", "ghante"}},
        {"hr", UnitInfo{"ghanta", "ghante"}},
        {"°C", UnitInfo{"digri selsiyas", "digri selsiyas"}},
        {"°F", UnitInfo{"digri farenheit", "digri farenheit"}},
        {"KB", UnitInfo{"kilobyte", "kilobyte"}},
        {"MB", UnitInfo{"megabyte", "megabyte"}},
        {"GB", UnitInfo{"gigabyte", "gigabyte"}},
        {"TB", UnitInfo{"terabyte", "terabyte"}},
        {"%", UnitInfo{"pratishat", "pratishat"}},
        {"Hz", UnitInfo{"hertz", "hertz"}},
        {"kHz", UnitInfo{"kilohertz", "kilohertz"}},
        {"MHz", UnitInfo{"megahertz", "megahertz"}},
        {"GHz", UnitInfo{"gigahertz", "gigahertz"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::hi::measure
