#pragma once

// The shared steps of the taggers' lookup tables (tn/<code>/Measure+Units.cpp, Whitelist+Table.cpp,
// tn/en/Address+Tables.cpp): building a table from its pairs in insertion order, and finding the
// candidate units of a span. Included only by those sources.

#include <algorithm>
#include <array>
#include <cstdint>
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

/// For each byte, the lengths below 64 of the table's keys that end with it (bit n: length n).
template <class Info>
std::array<std::uint64_t, 256> keyLengthsByLastByte(const std::unordered_map<std::string_view, Info>& table) {
    std::array<std::uint64_t, 256> lengths{};
    for (const auto& [key, info] : table)
        if (!key.empty() && key.size() < 64)
            lengths[static_cast<unsigned char>(key.back())] |= std::uint64_t{1} << key.size();
    return lengths;
}

/// The keys the text ends with, each standing alone (the text itself, or after a space, or after
/// a digit when the key is not a single letter), longest first. `longest` is the table's
/// `longestKey`: the text's suffixes up to it are looked up, at most one key per length.
/// `lengths` (keyLengthsByLastByte), when given, skips the lengths no key ending with the text's
/// last byte has.
template <class Info>
std::vector<std::pair<std::string_view, const Info*>> candidateUnits(
    const std::unordered_map<std::string_view, Info>& table, std::string_view text, std::size_t longest,
    const std::array<std::uint64_t, 256>* lengths = nullptr) {
    std::vector<std::pair<std::string_view, const Info*>> found;
    const std::uint64_t endingLengths =
        lengths != nullptr && !text.empty() ? (*lengths)[static_cast<unsigned char>(text.back())] : ~std::uint64_t{0};
    for (std::size_t length = std::min(longest, text.size()); length > 0; --length) {
        if (length < 64 && ((endingLengths >> length) & 1) == 0) continue;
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
    static const std::array<std::uint64_t, 256> lengths = keyLengthsByLastByte(Table());
    return candidateUnits(Table(), text, longest, &lengths);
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
