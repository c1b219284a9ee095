/*
 * Splits text into words along the cheapest path through a lattice built on byte offsets. At each
 * scalar that some path reaches, candidates come from the system lexicon's prefix matches.
 * Unknown-word templates are added when there is no match or when the character's category asks
 * for them. Each candidate becomes a node linked to its cheapest predecessor among the nodes
 * ending where it starts. White space adds no node and carries the paths across. At the end, the
 * cheapest node reaching the last byte is traced back to the start node, and known words take
 * their readings from system-lexicon features.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTokenizer.hpp"

#include <array>
#include <set>

#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

struct Scalar {
    size_t offset = 0;
    size_t length = 0;
    char32_t value = 0;
};

struct Candidate {
    int64_t byteLength = 0;
    int64_t leftID = 0;
    int64_t rightID = 0;
    int64_t cost = 0;
    int64_t featureOffset = 0;
    bool isUnknown = false;
};

// A lattice node spanning bytes [start, end). cost is the total path cost through this node, and
// previous is the index of its best predecessor. Node 0 is the start node, with cost 0 and right
// context 0.
struct Node {
    size_t start = 0;
    size_t end = 0;
    int64_t cost = 0;
    int64_t rightID = 0;
    int64_t featureOffset = -1;
    bool isUnknown = false;
    int64_t charType = 0;
    int64_t previous = -1;
};

// Width of the category mask scanned for runs; default categories at or above it form no group.
constexpr size_t kCategoryBits = 32;

}  // namespace

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    const auto& dictionary = *dictionary_;

    std::vector<Scalar> scalars;
    for (size_t at = 0; at < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, at);
        scalars.push_back({at, decoded.length, decoded.scalar});
        at += decoded.length;
    }
    const size_t count = scalars.size();
    std::vector<JapaneseMecabDictionary::CharInfo> infos(count);
    for (size_t i = 0; i < count; ++i) infos[i] = dictionary.charInfo(scalars[i].value);

    // Where the run of each scalar's own category ends (the first later scalar outside it), found
    // once from right to left for every category bit, so grouping costs no rescan per scalar.
    std::vector<size_t> groupEnd(count, 0);
    {
        std::array<size_t, kCategoryBits> firstOutside;
        firstOutside.fill(count);
        // After step i, firstOutside[k] is the smallest index at or after i that lacks bit k, or
        // count if none does. For masks 1, 1, 0 in category 0, index 0 gets groupEnd 2.
        for (size_t i = count; i-- > 0;) {
            for (size_t k = 0; k < kCategoryBits; ++k) {
                if (((infos[i].categoryMask >> k) & 1) == 0) firstOutside[k] = i;
            }
            const auto category = static_cast<size_t>(infos[i].defaultCategory);
            groupEnd[i] = category < kCategoryBits ? firstOutside[category] : i;
        }
    }
    // Maps index count to the end of the text, so a span can end there.
    const auto byteOffset = [&](size_t index) { return index < count ? scalars[index].offset : text.size(); };

    std::vector<Node> nodes = {Node{}};
    // endTable[b] lists the nodes ending at byte b; byte 0 starts with only the start node.
    std::vector<std::vector<int64_t>> endTable(text.size() + 1);
    endTable[0].push_back(0);
    std::vector<Candidate> candidates;

    for (size_t i = 0; i < count; ++i) {
        const size_t p = scalars[i].offset;
        const size_t n = scalars[i].length;
        // A scalar that no path reaches cannot start a node.
        if (endTable[p].empty()) continue;
        if (platform::text::scalar::isWhitespace(scalars[i].value)) {
            // Paths cross white space at no cost; the list at p is never read again, so it moves.
            auto& target = endTable[p + n];
            if (target.empty()) {
                target.swap(endTable[p]);
            } else {
                target.insert(target.end(), endTable[p].begin(), endTable[p].end());
            }
            continue;
        }
        candidates.clear();
        for (const auto& entry : dictionary.system().entries(text, p)) {
            candidates.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
        }
        const auto& info = infos[i];
        // Unknown-word candidates are added when the lexicon has no match here, or alongside the
        // matches when the invoke bit is set.
        if (candidates.empty() || info.invoke) {
            const auto category = static_cast<size_t>(info.defaultCategory);
            const int64_t mask = category < kCategoryBits ? (int64_t{1} << category) : 0;
            const auto belongs = [&](size_t index) { return (infos[index].categoryMask & mask) != 0; };
            std::set<int64_t> lengths;
            // With grouping, one candidate covers the whole run of the default category, provided
            // this scalar belongs to it.
            if (info.group && mask != 0) {
                const size_t end = belongs(i) ? groupEnd[i] : i;
                if (end > i) lengths.insert(static_cast<int64_t>(byteOffset(end) - p));
            }
            // Then one candidate for each prefix of up to info.length scalars, stopping at the
            // first scalar outside the category. The set drops a length the group already gave, so
            // a run of five 3-byte katakana with length 2 yields lengths 3, 6 and 15.
            for (int64_t k = 1; k <= info.length; ++k) {
                const size_t last = i + static_cast<size_t>(k) - 1;
                if (last >= count || !belongs(last)) break;
                lengths.insert(static_cast<int64_t>(byteOffset(last + 1) - p));
            }
            // If nothing fits, the single scalar still becomes a word.
            if (lengths.empty()) lengths.insert(static_cast<int64_t>(n));
            const auto& names = dictionary.categoryNames();
            // Templates are the unk.dic entries keyed by the category name; an index past the name
            // list looks up "DEFAULT".
            const std::string name = category < names.size() ? names[category] : "DEFAULT";
            const auto entries = dictionary.unknown().entries(name);
            for (const int64_t length : lengths) {
                for (const auto& entry : entries) {
                    candidates.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
                }
            }
        }
        for (const auto& candidate : candidates) {
            const auto& predecessors = endTable[p];
            int64_t best = -1;
            int64_t bestCost = 0;
            for (const int64_t index : predecessors) {
                const Node& node = nodes[static_cast<size_t>(index)];
                // Predecessor's path cost, plus this word's cost, plus the connection from the
                // predecessor's right context to this word's left context. The first of equal
                // costs wins.
                const int64_t cost = node.cost + candidate.cost + dictionary.connectionCost(node.rightID, candidate.leftID);
                if (best < 0 || cost < bestCost) {
                    best = index;
                    bestCost = cost;
                }
            }
            const size_t end = p + static_cast<size_t>(candidate.byteLength);
            // A span that would run past the text gets no node.
            if (end > text.size()) continue;
            nodes.push_back(Node{p, end, bestCost, candidate.rightID, candidate.featureOffset, candidate.isUnknown,
                                 info.defaultCategory, best});
            endTable[end].push_back(static_cast<int64_t>(nodes.size() - 1));
        }
    }

    int64_t last = -1;
    int64_t lastCost = 0;
    // The sentence end is connected as left context 0. The start node itself is skipped, so text
    // made only of white space yields no words.
    for (const int64_t index : endTable[text.size()]) {
        if (index == 0) continue;
        const Node& node = nodes[static_cast<size_t>(index)];
        const int64_t cost = node.cost + dictionary.connectionCost(node.rightID, 0);
        if (last < 0 || cost < lastCost) {
            last = index;
            lastCost = cost;
        }
    }
    if (last < 0) return {};
    std::vector<int64_t> path;
    // Follows previous back to the start node; the loop below reverses the path into text order.
    for (int64_t index = last; index > 0; index = nodes[static_cast<size_t>(index)].previous) path.push_back(index);
    std::vector<Word> words;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node& node = nodes[static_cast<size_t>(*it)];
        Word word;
        word.surface = platform::text::repairUtf8(text.substr(node.start, node.end - node.start));
        // Unknown words get no reading, so pron and kana stay empty.
        if (!node.isUnknown) {
            const auto feature = dictionary.system().feature(node.featureOffset);
            word.pron = feature.pron;
            word.kana = feature.kana;
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace tessaphone
