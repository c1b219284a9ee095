#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace tessaphone {

/// Custom terms indexed by the edit distance of their lower-cased text, so that every term within a
/// distance of a word is found without comparing the word with every term. Distances count characters
/// (grapheme clusters, canonically equivalent ones equal). Immutable once built; safe to search from
/// many threads. Building and searching use no recursion, so a long chain of equal keys is harmless.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int64_t distance = 0;
    };

    BKTree() = default;
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    /// Every term whose key lies within `maxDistance` of the lower-cased query, in no meaningful order.
    /// A negative distance finds nothing.
    std::vector<SearchResult> search(std::string_view query, int64_t maxDistance) const;

    bool isEmpty() const { return nodes_.empty(); }
    int64_t count() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int64_t, size_t> children;  ///< distance to this key -> node index
    };

    std::vector<Node> nodes_;  ///< nodes_[0] is the root when there is one
    int64_t termCount_ = 0;
};

}  // namespace tessaphone
