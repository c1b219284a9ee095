// The en unit table, in insertion order.
#include "textnorm/tn/en/Measure.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::en::measure {

// Keys are exact strings in a map with the default equality, so "l" and "L" are both listed. Some
// keys hold a space ("sq ft"), a slash ("km/h") or UTF-8 symbols ("°C", "m³"). Each UnitInfo holds
// the singular and then the plural reading.
const std::unordered_map<std::string_view, UnitInfo>& UNITS() {
    // Built on the first call. The map sits behind a function-local pointer that nothing deletes,
    // so references into it stay valid even while other statics are destroyed at exit.
    static const auto* table = new std::unordered_map<std::string_view, UnitInfo>(buildTable<UnitInfo>({
        {"mm", UnitInfo{"millimeter", "millimeters"}},
        {"cm", UnitInfo{"centimeter", "centimeters"}},
        {"m", UnitInfo{"meter", "meters"}},
        {"km", UnitInfo{"kilometer", "kilometers"}},
        {"in", UnitInfo{"inch", "inches"}},
        {"ft", UnitInfo{"foot", "feet"}},
        {"yd", UnitInfo{"yard", "yards"}},
        {"mi", UnitInfo{"mile", "miles"}},
        {"mg", UnitInfo{"milligram", "milligrams"}},
        {"g", UnitInfo{"gram", "grams"}},
        {"kg", UnitInfo{"kilogram", "kilograms"}},
        {"lb", UnitInfo{"pound", "pounds"}},
        {"lbs", UnitInfo{"pound", "pounds"}},
        {"oz", UnitInfo{"ounce", "ounces"}},
        {"t", UnitInfo{"ton", "tons"}},
        {"ml", UnitInfo{"milliliter", "milliliters"}},
        {"l", UnitInfo{"liter", "liters"}},
        {"L", UnitInfo{"liter", "liters"}},
        {"gal", UnitInfo{"gallon", "gallons"}},
        {"km/h", UnitInfo{"kilometer per hour", "kilometers per hour"}},
        {"kmh", UnitInfo{"kilometer per hour", "kilometers per hour"}},
        {"mph", UnitInfo{"mile per hour", "miles per hour"}},
        {"m/s", UnitInfo{"meter per second", "meters per second"}},
        {"kph", UnitInfo{"kilometer per hour", "kilometers per hour"}},
        {"mbps", UnitInfo{"megabit per second", "megabits per second"}},
        {"gbps", UnitInfo{"gigabit per second", "gigabits per second"}},
        {"kbps", UnitInfo{"kilobit per second", "kilobits per second"}},
        {"s", UnitInfo{"second", "seconds"}},
        {"sec", UnitInfo{"second", "seconds"}},
        {"min", UnitInfo{"minute", "minutes"}},
        {"h", UnitInfo{"hour", "hours"}},
        {"hr", UnitInfo{"hour", "hours"}},
        {"hrs", UnitInfo{"hour", "hours"}},
        {"°C", UnitInfo{"degree Celsius", "degrees Celsius"}},
        {"°F", UnitInfo{"degree Fahrenheit", "degrees Fahrenheit"}},
        {"°K", UnitInfo{"kelvin", "kelvin"}},
        {"C", UnitInfo{"degree Celsius", "degrees Celsius"}},
        {"F", UnitInfo{"degree Fahrenheit", "degrees Fahrenheit"}},
        {"KB", UnitInfo{"kilobyte", "kilobytes"}},
        {"MB", UnitInfo{"megabyte", "megabytes"}},
        {"GB", UnitInfo{"gigabyte", "gigabytes"}},
        {"TB", UnitInfo{"terabyte", "terabytes"}},
        {"sq ft", UnitInfo{"square foot", "square feet"}},
        {"sq m", UnitInfo{"square meter", "square meters"}},
        {"sq km", UnitInfo{"square kilometer", "square kilometers"}},
        {"mm³", UnitInfo{"cubic millimeter", "cubic millimeters"}},
        {"cm³", UnitInfo{"cubic centimeter", "cubic centimeters"}},
        {"m³", UnitInfo{"cubic meter", "cubic meters"}},
        {"km³", UnitInfo{"cubic kilometer", "cubic kilometers"}},
        {"Hz", UnitInfo{"hertz", "hertz"}},
        {"kHz", UnitInfo{"kilohertz", "kilohertz"}},
        {"MHz", UnitInfo{"megahertz", "megahertz"}},
        {"GHz", UnitInfo{"gigahertz", "gigahertz"}},
        {"psi", UnitInfo{"p s i", "p s i"}},
        {"atm", UnitInfo{"atmosphere", "atmospheres"}},
        {"%", UnitInfo{"percent", "percent"}},
    }));
    // For some units both readings are equal, such as hertz, kelvin, "p s i" and percent, so the
    // number in front never changes the word.
    return *table;
}

// Delegates to tableCandidates over this table. The returned key views and UnitInfo pointers refer
// into the static map and therefore stay valid.
std::vector<std::pair<std::string_view, const UnitInfo*>> candidate_units(std::string_view text) {
    return tableCandidates<UnitInfo, UNITS>(text);
}

// True when both sides hold only ASCII digits; an empty side also passes, because all_of over an
// empty range is true. So "10" and "20" pass, while "10" and "2a" do not.
bool dimension_digits(std::string_view left, std::string_view right) {
    auto digits = [](std::string_view side) {
        return std::all_of(side.begin(), side.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(left) && digits(right);
}

}  // namespace wordshaper::tn::en::measure
