#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone {

/// Edit distances.
namespace StringUtils {

/// Levenshtein distance between two sequences of comparable elements.
template <class T>
int64_t levenshteinDistance(std::span<const T> a, std::span<const T> b) {
    if (a.empty()) return static_cast<int64_t>(b.size());
    if (b.empty()) return static_cast<int64_t>(a.size());
    // Two rows of the (|a| + 1) x (|b| + 1) table are enough.
    std::vector<int64_t> previous(b.size() + 1);
    std::vector<int64_t> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<int64_t>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<int64_t>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            const int64_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

template <class T>
int64_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    return levenshteinDistance(std::span<const T>(a), std::span<const T>(b));
}

/// Levenshtein distance between two texts, counted in characters (extended
/// grapheme clusters, compared by canonical equivalence), so "é" written as
/// one scalar equals "e" followed by a combining accent.
int64_t levenshteinDistance(std::string_view a, std::string_view b);

/// The words of a text split at single spaces, without empty pieces (other white space is kept).
std::vector<std::string> splitOnSpaces(std::string_view text);

}  // namespace StringUtils

}  // namespace tessaphone
