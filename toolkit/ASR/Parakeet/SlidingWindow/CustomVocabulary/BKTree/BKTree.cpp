/*
 * Indexes custom terms by the Levenshtein distance between their lower-cased texts and finds every
 * term within a tolerance of a query. The constructor inserts each term by walking down from the
 * root along the child edge labelled with its distance to each node's key, and hangs a new node
 * where no such edge exists. Search walks the same edges with an explicit stack instead of
 * recursion.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include <algorithm>

#include "platform/text/CaseMapping.hpp"
#include "toolkit/Shared/StringUtils.hpp"

namespace tessaphone {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms)
    : termCount_(static_cast<int64_t>(terms.size())) {
    // Inserting in list order builds the same tree as grouping the rest of a list by its distance to the
    // list's first key and building every group below that key.
    nodes_.reserve(terms.size());
    for (const auto& term : terms) {
        if (nodes_.empty()) {
            nodes_.push_back(Node{term, term.textLowercased, {}});
            continue;
        }
        size_t current = 0;
        while (true) {
            const int64_t distance =
                StringUtils::levenshteinDistance(term.textLowercased, nodes_[current].normalizedText);
            const auto child = nodes_[current].children.find(distance);
            if (child != nodes_[current].children.end()) {
                current = child->second;
                continue;
            }
            // An equal key gives distance 0, so duplicate keys form a chain under edge 0.
            nodes_[current].children.emplace(distance, nodes_.size());
            nodes_.push_back(Node{term, term.textLowercased, {}});
            break;
        }
    }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (nodes_.empty() || maxDistance < 0) return results;
    const std::string lowered = platform::text::lowercased(query);
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
        const Node& node = nodes_[stack.back()];
        stack.pop_back();
        const int64_t distance = StringUtils::levenshteinDistance(lowered, node.normalizedText);
        if (distance <= maxDistance)
            results.push_back(SearchResult{node.term, node.normalizedText, distance});
        // By the triangle inequality, matches can only lie under children whose edge distance is
        // within maxDistance of this node's distance. For example, distance 3 with maxDistance 1
        // visits edges 2 through 4, and the lower bound never goes below 0.
        const int64_t low = std::max<int64_t>(distance - maxDistance, 0);
        const int64_t high = distance + maxDistance;
        for (auto it = node.children.lower_bound(low); it != node.children.end() && it->first <= high; ++it)
            stack.push_back(it->second);
    }
    return results;
}

}  // namespace tessaphone
