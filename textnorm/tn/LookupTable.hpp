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

/// The length of the table's longest key.
template <class Info>
std::size_t longestKey(const std::unordered_map<std::string_view, Info>& table) {
    std::size_t longest = 0;
    for (const auto& [key, info] : table) longest = std::max(longest, key.size());
    return longest;
}

/// The keys the text ends with, each standing alone (the text itself, or after a space, or after
/// a digit when the key is not a single letter), longest first. `longest` is the table's
/// `longestKey`: the text's suffixes up to it are looked up, at most one key per length.
template <class Info>
std::vector<std::pair<std::string_view, const Info*>> candidateUnits(
    const std::unordered_map<std::string_view, Info>& table, std::string_view text, std::size_t longest) {
    std::vector<std::pair<std::string_view, const Info*>> found;
    for (std::size_t length = std::min(longest, text.size()); length > 0; --length) {
        const auto it = table.find(text.substr(text.size() - length));
        if (it == table.end()) continue;
        const std::string_view key = it->first;
        if (text.size() != key.size()) {
            const char before = text[text.size() - key.size() - 1];
            const bool letter = key.size() == 1 && isAsciiLetter(key[0]);
            const bool ok = before == ' ' || (!letter && before >= '0' && before <= '9');
            if (!ok) continue;
        }
        found.emplace_back(key, &it->second);
    }
    return found;
}

/// `candidateUnits` over the table `Table()` returns, its longest key measured once.
template <class Info, const std::unordered_map<std::string_view, Info>& (*Table)()>
std::vector<std::pair<std::string_view, const Info*>> tableCandidates(std::string_view text) {
    static const std::size_t longest = longestKey(Table());
    return candidateUnits(Table(), text, longest);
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
