/*
 * Reads JSON integers as int64_t, returning nothing rather than throwing when a value is missing,
 * not an integer, or too large.
 */
#include "toolkit/Shared/JSONIntegers.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace tessaphone {

std::optional<int64_t> jsonInteger(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // nlohmann's integer test also admits unsigned values, so one above the int64 maximum, such as
    // 9223372036854775808, is refused before the signed read.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return value.get<int64_t>();
}

std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : jsonInteger(*found);
}

std::optional<std::vector<int64_t>> integerArrayMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    std::vector<int64_t> values;
    for (const auto& element : *found) {
        const auto value = jsonInteger(element);
        // One bad element discards the whole array; an empty array gives an empty vector, not
        // nothing.
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

}  // namespace tessaphone
