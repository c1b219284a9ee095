/*
 * Keeps header fields as an ordered list of name/value pairs and answers every lookup by a linear
 * scan, comparing names with ASCII-only case folding. Reads join all matching values in list
 * order. `set` removes every match and then appends, so a replaced field moves to the end of the
 * order.
 */
#include "platform/net/HTTPHeaders.hpp"

#include <algorithm>

namespace platform::net {

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    // Only A–Z are folded, so any other byte, including non-ASCII, must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// For example, the fields "Accept: a" and "accept: b" read as "a, b". With no match the optional
// stays empty, while a single field with an empty value reads as an empty string.
std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    std::optional<std::string> result;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!namesEqual(fieldName, name)) continue;
        if (result) {
            *result += ", " + fieldValue;
        } else {
            result = fieldValue;
        }
    }
    return result;
}

bool HTTPHeaders::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& field) { return namesEqual(field.first, name); });
}

void HTTPHeaders::set(std::string_view name, std::string_view value) {
    remove(name);
    add(name, value);
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return namesEqual(field.first, name); });
}

}  // namespace platform::net
