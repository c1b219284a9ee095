// The English address tables, in insertion order.
#include "textnorm/tn/en/Address.hpp"

#include "textnorm/tn/LookupTable.hpp"

namespace wordshaper::tn::en::address {

namespace {
using Table = std::unordered_map<std::string_view, std::string_view>;
// Allocates each table on the heap; callers keep it in a function-local static pointer and never
// delete it, so their returned references stay valid.
const Table* build(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    return new Table(buildTable<std::string_view>(pairs));
}
}  // namespace

// The keys are lower-case street types. The address tagger lower-cases each word before looking it
// up here, so "St" and "ST" both reach "Street".
const std::unordered_map<std::string_view, std::string_view>& SUFFIX() {
    static const auto* table = build({
        {"st", "Street"},
        {"ave", "Avenue"},
        {"blvd", "Boulevard"},
        {"rd", "Road"},
        {"dr", "Drive"},
        {"ln", "Lane"},
        {"ct", "Court"},
        {"pl", "Place"},
        {"ter", "Terrace"},
        {"cir", "Circle"},
        {"way", "Way"},
        {"pkwy", "Parkway"},
        {"hwy", "Highway"},
        {"expy", "Expressway"},
        {"sq", "Square"},
        {"trl", "Trail"},
    });
    return *table;
}

// The keys are upper-case compass abbreviations. The tagger looks them up without changing case
// and only in the word right after the house number, so "ne" does not match there.
const std::unordered_map<std::string_view, std::string_view>& DIRECTIONAL() {
    static const auto* table = build({
        {"N", "North"},
        {"S", "South"},
        {"E", "East"},
        {"W", "West"},
        {"NE", "Northeast"},
        {"NW", "Northwest"},
        {"SE", "Southeast"},
        {"SW", "Southwest"},
    });
    return *table;
}

// The keys are two-letter state codes, looked up as written and only in the words after the comma
// that follows the street type. "NE" in that position gives "Nebraska", but right after the house
// number it gives "Northeast".
const std::unordered_map<std::string_view, std::string_view>& STATE() {
    static const auto* table = build({
        {"AL", "Alabama"},
        {"AK", "Alaska"},
        {"AZ", "Arizona"},
        {"AR", "Arkansas"},
        {"CA", "California"},
        {"CO", "Colorado"},
        {"CT", "Connecticut"},
        {"DE", "Delaware"},
        {"FL", "Florida"},
        {"GA", "Georgia"},
        {"HI", "Hawaii"},
        {"ID", "Idaho"},
        {"IL", "Illinois"},
        {"IN", "Indiana"},
        {"IA", "Iowa"},
        {"KS", "Kansas"},
        {"KY", "Kentucky"},
        {"LA", "Louisiana"},
        {"ME", "Maine"},
        {"MD", "Maryland"},
        {"MA", "Massachusetts"},
        {"MI", "Michigan"},
        {"MN", "Minnesota"},
        {"MS", "Mississippi"},
        {"MO", "Missouri"},
        {"MT", "Montana"},
        {"NE", "Nebraska"},
        {"NV", "Nevada"},
        {"NH", "New Hampshire"},
        {"NJ", "New Jersey"},
        {"NM", "New Mexico"},
        {"NY", "New York"},
        {"NC", "North Carolina"},
        {"ND", "North Dakota"},
        {"OH", "Ohio"},
        {"OK", "Oklahoma"},
        {"OR", "Oregon"},
        {"PA", "Pennsylvania"},
        {"RI", "Rhode Island"},
        {"SC", "South Carolina"},
        {"SD", "South Dakota"},
        {"TN", "Tennessee"},
        {"TX", "Texas"},
        {"UT", "Utah"},
        {"VT", "Vermont"},
        {"VA", "Virginia"},
        {"WA", "Washington"},
        {"WV", "West Virginia"},
        {"WI", "Wisconsin"},
        {"WY", "Wyoming"},
    });
    return *table;
}

}  // namespace wordshaper::tn::en::address
