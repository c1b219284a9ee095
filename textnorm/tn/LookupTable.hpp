#pragma once

// The shared steps of the taggers' lookup tables (tn/<code>/Measure+Units.cpp, Whitelist+Table.cpp,
// tn/en/Address+Tables.cpp): building a table from its pairs in insertion order, and finding the
// candidate units of a span. Included only by those sources.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wordshaper::tn {

template <class Info>
std::unordered_map<std::string_view, Info> buildTable(
    std::initializer_list<std::pair<std::string_view, Info>> entries) {
    std::unordered_map<std::string_view, Info> table;
    for (const auto& [key, info] : entries) table.emplace(key, info);
    return table;
}

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Info>
std::vector<std::pair<std::string_view, const Info*>> candidateUnits(
    const std::unordered_map<std::string_view, Info>& table, std::string_view text) {
    std::vector<std::pair<std::string_view, const Info*>> found;
    for (const auto& [key, info] : table) {
        if (!text.ends_with(key)) continue;
        if (text.size() != key.size()) {
            const char before = text[text.size() - key.size() - 1];
            const bool letter = key.size() == 1 && isAsciiLetter(key[0]);
            const bool ok = before == ' ' || (!letter && before >= '0' && before <= '9');
            if (!ok) continue;
        }
        found.emplace_back(key, &info);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return found;
}

/// The characters 0-9, "," and "." of the text, in order.
inline std::string numberPart(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || c == ',' || c == '.') out.push_back(c);
    }
    return out;
}

}  // namespace wordshaper::tn
