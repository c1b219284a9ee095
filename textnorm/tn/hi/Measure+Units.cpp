// The hi unit table, in insertion order.
#include "textnorm/tn/hi/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::hi::measure {

// Maps each written unit to Hindi singular and plural names; nearly all names are the same in both
// forms, and only "h" and "hr" switch from "ghanta" to "ghante". Compound speeds join unit names
// with "prati", as in "kilometre prati ghanta". Keys differ by case, so "l" and "L" are both
// listed, and "°C" and "°F" begin with a non-ASCII degree sign.
const UnitTable<UnitNames>& UNITS() {
    // Built once on the first call, even with concurrent callers; the heap table is never deleted,
    // so the returned reference stays valid through program exit.
    static const auto* table = new UnitTable<UnitNames>(buildTable<UnitNames>({
        {"mm", UnitNames{"millimetre", "millimetre"}},
        {"cm", UnitNames{"centimetre", "centimetre"}},
        {"m", UnitNames{"metre", "metre"}},
        {"km", UnitNames{"kilometre", "kilometre"}},
        {"in", UnitNames{"inch", "inch"}},
        {"ft", UnitNames{"feet", "feet"}},
        {"mi", UnitNames{"mile", "mile"}},
        {"mg", UnitNames{"milligram", "milligram"}},
        {"g", UnitNames{"gram", "gram"}},
        {"kg", UnitNames{"kilogram", "kilogram"}},
        {"lb", UnitNames{"pound", "pound"}},
        {"oz", UnitNames{"aunce", "aunce"}},
        {"t", UnitNames{"tan", "tan"}},
        {"ml", UnitNames{"millilitre", "millilitre"}},
        {"l", UnitNames{"litre", "litre"}},
        {"L", UnitNames{"litre", "litre"}},
        {"km/h", UnitNames{"kilometre prati ghanta", "kilometre prati ghanta"}},
        {"mph", UnitNames{"mile prati ghanta", "mile prati ghanta"}},
        {"m/s", UnitNames{"metre prati second", "metre prati second"}},
        {"s", UnitNames{"second", "second"}},
        {"sec", UnitNames{"second", "second"}},
        {"min", UnitNames{"minat", "minat"}},
        {"h", UnitNames{"ghanta", "ghante"}},
        {"hr", UnitNames{"ghanta", "ghante"}},
        {"°C", UnitNames{"digri selsiyas", "digri selsiyas"}},
        {"°F", UnitNames{"digri farenheit", "digri farenheit"}},
        {"KB", UnitNames{"kilobyte", "kilobyte"}},
        {"MB", UnitNames{"megabyte", "megabyte"}},
        {"GB", UnitNames{"gigabyte", "gigabyte"}},
        {"TB", UnitNames{"terabyte", "terabyte"}},
        {"%", UnitNames{"pratishat", "pratishat"}},
        {"Hz", UnitNames{"hertz", "hertz"}},
        {"kHz", UnitNames{"kilohertz", "kilohertz"}},
        {"MHz", UnitNames{"megahertz", "megahertz"}},
        {"GHz", UnitNames{"gigahertz", "gigahertz"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::hi::measure
