// The es unit table, in insertion order.
#include "textnorm/tn/es/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::es::measure {

const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"milimetro", "milimetros"}},
        {"cm", UnitInfo{"centimetro", "centimetros"}},
        {"m", UnitInfo{"metro", "metros"}},
        {"km", UnitInfo{"kilometro", "kilometros"}},
        {"in", UnitInfo{"pulgada", "pulgadas"}},
        {"ft", UnitInfo{"pie", "pies"}},
        {"mi", UnitInfo{"milla", "millas"}},
        {"mg", UnitInfo{"miligramo", "miligramos"}},
        {"g", UnitInfo{"gramo", "gramos"}},
        {"kg", UnitInfo{"kilogramo", "kilogramos"}},
        {"lb", UnitInfo{"libra", "libras"}},
        {"oz", UnitInfo{"onza", "onzas"}},
        {"t", UnitInfo{"tonelada", "toneladas"}},
        {"ml", UnitInfo{"mililitro", "mililitros"}},
        {"l", UnitInfo{"litro", "litros"}},
        {"L", UnitInfo{"litro", "litros"}},
        {"km/h", UnitInfo{"kilometro por hora", "kilometros por hora"}},
        {"mph", UnitInfo{"milla por hora", "millas por hora"}},
        {"m/s", UnitInfo{"metro por segundo", "metros por segundo"}},
        {"s", UnitInfo{"segundo", "segundos"}},
        {"sec", UnitInfo{"segundo", "segundos"}},
        {"min", UnitInfo{"minuto", "minutos"}},
        {"h", UnitInfo{"hora", "horas"}},
        {"hr", UnitInfo{"hora", "horas"}},
        {"°C", UnitInfo{"grado celsius", "grados celsius"}},
        {"°F", UnitInfo{"grado fahrenheit", "grados fahrenheit"}},
        {"KB", UnitInfo{"kilobyte", "kilobytes"}},
        {"MB", UnitInfo{"megabyte", "megabytes"}},
        {"GB", UnitInfo{"gigabyte", "gigabytes"}},
        {"TB", UnitInfo{"terabyte", "terabytes"}},
        {"%", UnitInfo{"por ciento", "por ciento"}},
        {"Hz", UnitInfo{"hercio", "hercios"}},
        {"kHz", UnitInfo{"kilohercio", "kilohercios"}},
        {"MHz", UnitInfo{"megahercio", "megahercios"}},
        {"GHz", UnitInfo{"gigahercio", "gigahercios"}},
    }));
    return *table;
}

}  // namespace wordshaper::tn::es::measure
