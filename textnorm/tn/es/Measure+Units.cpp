// The es unit table, in insertion order.
#include "textnorm/tn/es/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::es::measure {

// The heap table is built on the first call and never deleted. Each symbol maps to a singular and
// a plural name. "l" and "L" are separate keys, "%" uses the same words for both counts, and "°C"
// and "°F" are multi-byte UTF-8 keys.
const UnitTable<UnitNames>& UNITS() {
    static const auto* table = new UnitTable<UnitNames>(buildTable<UnitNames>({
        {"mm", UnitNames{"milimetro", "milimetros"}},
        {"cm", UnitNames{"centimetro", "centimetros"}},
        {"m", UnitNames{"metro", "metros"}},
        {"km", UnitNames{"kilometro", "kilometros"}},
        {"in", UnitNames{"pulgada", "pulgadas"}},
        {"ft", UnitNames{"pie", "pies"}},
        {"mi", UnitNames{"milla", "millas"}},
        {"mg", UnitNames{"miligramo", "miligramos"}},
        {"g", UnitNames{"gramo", "gramos"}},
        {"kg", UnitNames{"kilogramo", "kilogramos"}},
        {"lb", UnitNames{"libra", "libras"}},
        {"oz", UnitNames{"onza", "onzas"}},
        {"t", UnitNames{"tonelada", "toneladas"}},
        {"ml", UnitNames{"mililitro", "mililitros"}},
        {"l", UnitNames{"litro", "litros"}},
        {"L", UnitNames{"litro", "litros"}},
        {"km/h", UnitNames{"kilometro por hora", "kilometros por hora"}},
        {"mph", UnitNames{"milla por hora", "millas por hora"}},
        {"m/s", UnitNames{"metro por segundo", "metros por segundo"}},
        {"s", UnitNames{"segundo", "segundos"}},
        {"sec", UnitNames{"segundo", "segundos"}},
        {"min", UnitNames{"minuto", "minutos"}},
        {"h", UnitNames{"hora", "horas"}},
        {"hr", UnitNames{"hora", "horas"}},
        {"°C", UnitNames{"grado celsius", "grados celsius"}},
        {"°F", UnitNames{"grado fahrenheit", "grados fahrenheit"}},
        {"KB", UnitNames{"kilobyte", "kilobytes"}},
        {"MB", UnitNames{"megabyte", "megabytes"}},
        {"GB", UnitNames{"gigabyte", "gigabytes"}},
        {"TB", UnitNames{"terabyte", "terabytes"}},
        {"%", UnitNames{"por ciento", "por ciento"}},
        {"Hz", UnitNames{"hercio", "hercios"}},
        {"kHz", UnitNames{"kilohercio", "kilohercios"}},
        {"MHz", UnitNames{"megahercio", "megahercios"}},
        {"GHz", UnitNames{"gigahercio", "gigahercios"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::es::measure
