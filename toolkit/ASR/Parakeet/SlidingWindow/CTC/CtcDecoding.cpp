#include "toolkit/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
namespace tessaphone {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr std::string_view wordMarker = "\xE2\x96\x81";

/// Larger totals first; NaN after every number.
bool ranksBefore(float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
}

std::string join(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces)
        word += piece;
    return word;
}

/// The prefixes of the search as nodes of one tree: a node is its parent's prefix plus one token, and
/// each prefix has exactly one node (children are found through a map keyed by parent and token), so a
/// prefix is compared, hashed and extended in constant time whatever its length. Nodes that no beam
/// reaches any more are dropped now and then (`collect`), so the tree stays about as large as the
/// beams' prefixes together.
class PrefixTree {
public:
    static constexpr uint32_t root = 0;
    static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();

    /// The root is the empty prefix; its token is −1.
    PrefixTree() { nodes_.push_back({none, -1}); }

    int64_t token(uint32_t node) const { return nodes_[node].token; }
    size_t size() const { return nodes_.size(); }

    /// The node of `node`'s prefix plus `token`, or `none` when that prefix has no node yet.
    uint32_t find(uint32_t node, int64_t token) const {
        const auto found = children_.find(Key{node, token});
        return found == children_.end() ? none : found->second;
    }
    /// The node of `node`'s prefix plus `token`, made when missing.
    uint32_t child(uint32_t node, int64_t token) {
        const auto [found, inserted] = children_.try_emplace(Key{node, token}, static_cast<uint32_t>(nodes_.size()));
        if (inserted) nodes_.push_back({node, token});
        return found->second;
    }

    /// The tokens from the root to `node`.
    std::vector<int64_t> prefix(uint32_t node) const {
        std::vector<int64_t> tokens;
        for (; node != root; node = nodes_[node].parent)
            tokens.push_back(nodes_[node].token);
        std::reverse(tokens.begin(), tokens.end());
        return tokens;
    }

    /// Keeps only the root and the nodes on the way to `live` (renumbered, order kept) and rewrites the
    /// entries of `live` to the new numbers.
    void collect(std::vector<uint32_t*> live) {
        std::vector<uint32_t> renumbered(nodes_.size(), none);
        renumbered[root] = root;
        for (const auto* node : live) {
            for (uint32_t at = *node; renumbered[at] == none; at = nodes_[at].parent)
                renumbered[at] = 0;  // marked; numbered below
        }
        std::vector<Node> kept;
        for (uint32_t at = 0; at < nodes_.size(); ++at) {
            if (renumbered[at] == none) continue;
            renumbered[at] = static_cast<uint32_t>(kept.size());
            const uint32_t parent = nodes_[at].parent;
            // A parent comes before its children, so it is numbered already.
            kept.push_back({parent == none ? none : renumbered[parent], nodes_[at].token});
        }
        nodes_ = std::move(kept);
        children_.clear();
        for (uint32_t at = 1; at < nodes_.size(); ++at)
            children_.emplace(Key{nodes_[at].parent, nodes_[at].token}, at);
        for (auto* node : live)
            *node = renumbered[*node];
    }

private:
    struct Node {
        uint32_t parent;
        int64_t token;
    };
    struct Key {
        uint32_t parent;
        int64_t token;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const noexcept {
            uint64_t hash = static_cast<uint64_t>(key.token) * 0x9E3779B97F4A7C15ull;
            hash ^= static_cast<uint64_t>(key.parent) + 0x632BE59BD9B4E019ull + (hash << 6) + (hash >> 2);
            return static_cast<size_t>(hash);
        }
    };

    std::vector<Node> nodes_;
    std::unordered_map<Key, uint32_t, KeyHash> children_;
};

/// One hypothesis of the search: a prefix node, or, for an extension made in this frame whose prefix
/// has no node yet, its parent node and last token (given a node only if it survives the cut).
struct Hypothesis {
    uint32_t node = PrefixTree::none;
    uint32_t parent = PrefixTree::none;
    int64_t token = -1;
    float pBlank = 0;
    float pNonBlank = 0;
    float lmScore = 0;
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
};

/// The hypotheses of one frame in the order they were made; those with a prefix node are found by it.
class NextBeams {
public:
    /// The hypothesis of an existing prefix node; `created` tells whether it was just made.
    Hypothesis& entry(uint32_t node, bool& created) {
        if (node >= slotFrame_.size()) {
            slotFrame_.resize(node + 1, 0);
            slot_.resize(node + 1, 0);
        }
        created = slotFrame_[node] != frame_;
        if (created) {
            slotFrame_[node] = frame_;
            slot_[node] = beams_.size();
            beams_.emplace_back();
            beams_.back().node = node;
        }
        return beams_[slot_[node]];
    }
    /// A hypothesis for a prefix that has no node: it is new in this frame, and nothing else reaches it.
    Hypothesis& fresh(uint32_t parent, int64_t token) {
        beams_.emplace_back();
        beams_.back().parent = parent;
        beams_.back().token = token;
        return beams_.back();
    }
    std::vector<Hypothesis>& beams() { return beams_; }
    void clear() {
        beams_.clear();
        ++frame_;
    }

private:
    std::vector<Hypothesis> beams_;
    std::vector<uint64_t> slotFrame_;
    std::vector<size_t> slot_;
    uint64_t frame_ = 1;
};

}  // namespace

float logAddExp(float a, float b) {
    if (a == negativeInfinity) return b;
    if (b == negativeInfinity) return a;
    const float m = std::max(a, b);
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

float CtcBeam::totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }

std::optional<int64_t> CtcBeam::lastToken() const {
    if (prefix.empty()) return std::nullopt;
    return prefix.back();
}

std::string decodeCtcTokenIds(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary) {
    std::string joined;
    for (const auto id : tokenIds) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end()) joined += found->second;
    }
    const std::string text = spacingWordMarkers(joined);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                            int64_t blankId) {
    std::vector<int64_t> ids;
    int64_t previous = -1;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        int64_t best = 0;
        for (size_t v = 1; v < frame.size(); ++v) {
            if (frame[v] > frame[static_cast<size_t>(best)]) best = static_cast<int64_t>(v);
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::optional<std::vector<std::vector<float>>> ctcFrames(const platform::ml::MLMultiArray& logProbs) {
    using platform::ml::MLMultiArrayDataType;
    const auto& shape = logProbs.shape();
    const auto& strides = logProbs.strides();
    if (shape.size() < 3 || strides.size() != shape.size()) return std::nullopt;
    const auto type = logProbs.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16) return std::nullopt;
    for (const auto size : shape) {
        if (size <= 0) return std::vector<std::vector<float>>{};
    }
    const int64_t frames = shape[1], width = shape[2];
    std::vector<std::vector<float>> result(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(width)));
    for (int64_t t = 0; t < frames; ++t) {
        for (int64_t v = 0; v < width; ++v)
            result[static_cast<size_t>(t)][static_cast<size_t>(v)] =
                static_cast<float>(logProbs.valueAt(t * strides[1] + v * strides[2]));
    }
    return result;
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                            int64_t blankId) {
    const auto frames = ctcFrames(logProbs);
    if (!frames) return {};
    std::vector<int64_t> ids;
    int64_t previous = -1;
    for (const auto& frame : *frames) {
        float bestValue = negativeInfinity;
        int64_t best = 0;
        for (size_t v = 0; v < frame.size(); ++v) {
            if (frame[v] > bestValue) {
                bestValue = frame[v];
                best = static_cast<int64_t>(v);
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::vector<CtcBeam> ctcPrefixBeams(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                                    const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                                    int64_t blankId, int64_t tokenCandidates) {
    if (logProbs.empty() || logProbs.front().empty()) return {};
    const auto width = static_cast<int64_t>(logProbs.front().size());
    const auto keep = static_cast<size_t>(std::max<int64_t>(beamWidth, 0));
    const auto candidateCount = static_cast<size_t>(std::max<int64_t>(tokenCandidates, 0));

    PrefixTree tree;
    std::vector<Hypothesis> beams(1);
    beams.front().node = PrefixTree::root;
    beams.front().pNonBlank = negativeInfinity;
    NextBeams next;
    std::vector<int64_t> order(static_cast<size_t>(width));
    std::vector<int64_t> candidates;
    std::vector<float> padded(static_cast<size_t>(width));
    // The tree is pruned when it has grown to twice what the beams reached at the last pruning.
    size_t pruneAt = 256;

    for (const auto& values : logProbs) {
        // Values a short frame lacks are impossible; a whole frame is read where it lies.
        const float* frame = values.data();
        if (values.size() < padded.size()) {
            std::fill(padded.begin(), padded.end(), negativeInfinity);
            std::copy(values.begin(), values.end(), padded.begin());
            frame = padded.data();
        }
        const float blank = blankId >= 0 && blankId < width ? frame[static_cast<size_t>(blankId)] : negativeInfinity;

        // The best ids of the frame other than the blank, larger values first and equal values by
        // ascending id.
        candidates.clear();
        if (candidateCount > 0) {
            order.clear();
            for (int64_t v = 0; v < width; ++v) {
                if (v != blankId) order.push_back(v);
            }
            const auto take = std::min(candidateCount, order.size());
            std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(),
                              [&](int64_t a, int64_t b) {
                                  const float x = frame[static_cast<size_t>(a)], y = frame[static_cast<size_t>(b)];
                                  if (ranksBefore(x, y)) return true;
                                  if (ranksBefore(y, x)) return false;
                                  return a < b;
                              });
            candidates.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take));
        }

        next.clear();
        for (const auto& beam : beams) {
            const float acoustic = beam.totalAcoustic();
            // −1 for the empty prefix, which no candidate equals.
            const int64_t lastToken = tree.token(beam.node);
            bool created;
            {
                auto& entry = next.entry(beam.node, created);
                if (created) {
                    entry.pBlank = negativeInfinity;
                    entry.pNonBlank = negativeInfinity;
                    entry.lmScore = beam.lmScore;
                    entry.wordPieces = beam.wordPieces;
                    entry.prevWord = beam.prevWord;
                }
                entry.pBlank = logAddExp(entry.pBlank, blank + acoustic);
            }
            // The word this beam completes when a candidate starts the next one, with its score: the
            // same for every candidate, so worked out once, when first needed.
            std::optional<std::string> completedWord;
            float completedDelta = 0;
            const auto startExtension = [&](Hypothesis& entry, int64_t c) {
                entry.pBlank = negativeInfinity;
                entry.pNonBlank = negativeInfinity;
                float delta = 0;
                entry.prevWord = beam.prevWord;
                if (!lm) {
                    entry.wordPieces = beam.wordPieces;
                } else {
                    const auto found = vocabulary.find(c);
                    const std::string piece = found == vocabulary.end() ? std::string() : found->second;
                    if (piece.starts_with(wordMarker)) {
                        if (!completedWord) {
                            completedWord = join(beam.wordPieces);
                            if (!completedWord->empty())
                                completedDelta = wordBonus + lmWeight * lm->score(*completedWord, beam.prevWord);
                        }
                        if (!completedWord->empty()) {
                            delta = completedDelta;
                            entry.prevWord = *completedWord;
                        }
                        entry.wordPieces.clear();
                        if (piece.size() > wordMarker.size()) entry.wordPieces.push_back(piece.substr(wordMarker.size()));
                    } else {
                        entry.wordPieces = beam.wordPieces;
                        entry.wordPieces.push_back(piece);
                    }
                }
                entry.lmScore = beam.lmScore + delta;
            };
            for (const auto c : candidates) {
                const float p = frame[static_cast<size_t>(c)];
                const auto extend = [&](float contribution) {
                    const uint32_t known = tree.find(beam.node, c);
                    Hypothesis* entry = nullptr;
                    if (known != PrefixTree::none) {
                        entry = &next.entry(known, created);
                    } else {
                        entry = &next.fresh(beam.node, c);
                        created = true;
                    }
                    if (created) startExtension(*entry, c);
                    entry->pNonBlank = logAddExp(entry->pNonBlank, contribution);
                };
                if (lastToken == c) {
                    auto& same = next.entry(beam.node, created);
                    same.pNonBlank = logAddExp(same.pNonBlank, beam.pNonBlank + p);
                    extend(beam.pBlank + p);
                } else {
                    extend(acoustic + p);
                }
            }
        }
        auto& survivors = next.beams();
        std::stable_sort(survivors.begin(), survivors.end(),
                         [](const Hypothesis& a, const Hypothesis& b) { return ranksBefore(a.total(), b.total()); });
        if (survivors.size() > keep) survivors.resize(keep);
        for (auto& survivor : survivors) {
            if (survivor.node == PrefixTree::none) survivor.node = tree.child(survivor.parent, survivor.token);
        }
        beams.swap(survivors);
        if (tree.size() >= pruneAt) {
            std::vector<uint32_t*> live;
            for (auto& beam : beams)
                live.push_back(&beam.node);
            tree.collect(std::move(live));
            pruneAt = std::max(pruneAt, 2 * tree.size());
        }
    }

    std::vector<CtcBeam> result;
    result.reserve(beams.size());
    for (auto& beam : beams) {
        CtcBeam out;
        out.prefix = tree.prefix(beam.node);
        out.pBlank = beam.pBlank;
        out.pNonBlank = beam.pNonBlank;
        out.lmScore = beam.lmScore;
        out.wordPieces = std::move(beam.wordPieces);
        out.prevWord = std::move(beam.prevWord);
        if (lm) {
            const std::string word = join(out.wordPieces);
            if (!word.empty()) out.lmScore += wordBonus + lmWeight * lm->score(word, out.prevWord);
        }
        result.push_back(std::move(out));
    }
    return result;
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates) {
    const auto beams =
        ctcPrefixBeams(logProbs, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
    const CtcBeam* best = nullptr;
    for (const auto& beam : beams) {
        if (!best || ranksBefore(beam.total(), best->total())) best = &beam;
    }
    return best ? decodeCtcTokenIds(best->prefix, vocabulary) : std::string();
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const TokenVocabulary& vocabulary,
                          const ARPALanguageModel* lm, int64_t beamWidth, float lmWeight, float wordBonus,
                          int64_t blankId, int64_t tokenCandidates) {
    const auto frames = ctcFrames(logProbs);
    if (!frames) return {};
    return ctcBeamSearch(*frames, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace tessaphone
