#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "toolkit/ASR/Parakeet/TokenDeduplication/SequenceMatch.hpp"

namespace tessaphone {

/// Finds where two token sequences agree, under an equality the caller gives
/// (`matcher`), so callers can compare ids within a time tolerance or case
/// variants without the search knowing about either. The matcher is always
/// called with the left (previous) element first; it must have no side
/// effects and may be called several times for the same pair. Nothing fails:
/// no agreement is an ordinary result.
namespace SequenceMatcher {

/// The longest run (at least 2 elements, at most `maxOverlap`) with which
/// `previous` ends and `current` begins.
template <class T, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(std::span<const T> previous, std::span<const T> current,
                                                   int64_t maxOverlap, Matcher&& matcher) {
    const auto p = static_cast<int64_t>(previous.size());
    const auto c = static_cast<int64_t>(current.size());
    const int64_t a = std::min(maxOverlap, p);
    if (a < 2 || c < 2) return std::nullopt;
    for (int64_t length = std::min(a, c); length >= 2; --length) {
        int64_t k = 0;
        while (k < length && matcher(previous[p - length + k], current[k]))
            ++k;
        if (k == length) return SequenceMatch{p - length, 0, length};
    }
    return std::nullopt;
}

/// The longest run (at least 2 elements) of the last `maxSearchLength`
/// elements of `previous` that reappears in `current` starting at one of its
/// first `boundarySearchFrames` positions (a count of positions, not of
/// encoder frames). Ties go to the smallest left start, then the smallest
/// right start. A `maxSearchLength` below 2 or a `boundarySearchFrames` below
/// 1 finds nothing.
template <class T, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(std::span<const T> previous,
                                                       std::span<const T> current, int64_t maxSearchLength,
                                                       int64_t boundarySearchFrames, Matcher&& matcher) {
    const auto p = static_cast<int64_t>(previous.size());
    const auto c = static_cast<int64_t>(current.size());
    if (p < 2 || c < 2) return std::nullopt;
    const int64_t s = std::max<int64_t>(0, p - maxSearchLength);
    for (int64_t length = std::min(c, maxSearchLength); length >= 2; --length) {
        const int64_t rightStarts = std::min(c - length + 1, boundarySearchFrames);
        for (int64_t i = s; i <= p - length; ++i) {
            for (int64_t j = 0; j < rightStarts; ++j) {
                int64_t k = 0;
                while (k < length && matcher(previous[i + k], current[j + k]))
                    ++k;
                if (k == length) return SequenceMatch{i, j, length};
            }
        }
    }
    return std::nullopt;
}

/// A longest order-preserving pairing of `left` and `right` elements, as
/// matches of length 1 in ascending order of both indices. Of several equally
/// long pairings, the walk back through the table prefers to step back along
/// `right`, keeping later `left` elements. Empty when either side is empty.
/// Costs |left| × |right| matcher calls and a table of that size.
template <class T, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(std::span<const T> left, std::span<const T> right,
                                                        Matcher&& matcher) {
    const size_t n = left.size();
    const size_t m = right.size();
    std::vector<SequenceMatch> matches;
    if (n == 0 || m == 0) return matches;
    const size_t width = m + 1;
    std::vector<int64_t> table((n + 1) * width, 0);
    auto at = [&](size_t i, size_t j) -> int64_t& { return table[i * width + j]; };
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 1; j <= m; ++j) {
            at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1
                                                          : std::max(at(i - 1, j), at(i, j - 1));
        }
    }
    size_t i = n;
    size_t j = m;
    while (i > 0 && j > 0) {
        if (matcher(left[i - 1], right[j - 1])) {
            matches.push_back({static_cast<int64_t>(i - 1), static_cast<int64_t>(j - 1), 1});
            --i;
            --j;
        } else if (at(i - 1, j) > at(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

// The same over vectors, whose element type a span parameter cannot deduce.

template <class T, class Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous,
                                                   const std::vector<T>& current, int64_t maxOverlap,
                                                   Matcher&& matcher) {
    return findSuffixPrefixMatch(std::span<const T>(previous), std::span<const T>(current), maxOverlap,
                                 std::forward<Matcher>(matcher));
}

template <class T, class Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous,
                                                       const std::vector<T>& current, int64_t maxSearchLength,
                                                       int64_t boundarySearchFrames, Matcher&& matcher) {
    return findBoundedSubstringMatch(std::span<const T>(previous), std::span<const T>(current),
                                     maxSearchLength, boundarySearchFrames, std::forward<Matcher>(matcher));
}

template <class T, class Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left,
                                                        const std::vector<T>& right, Matcher&& matcher) {
    return findLongestCommonSubsequence(std::span<const T>(left), std::span<const T>(right),
                                        std::forward<Matcher>(matcher));
}

}  // namespace SequenceMatcher

}  // namespace tessaphone
