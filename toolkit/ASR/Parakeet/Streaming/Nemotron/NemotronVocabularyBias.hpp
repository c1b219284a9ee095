#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace tessaphone {

/// Steers greedy transducer decoding toward custom vocabulary terms, one token at a time.
///
/// Built from the terms and the model's vocabulary pieces. Every usable surface of a term (its text
/// and aliases with at least 3 non-whitespace characters, or 2 when any scalar is CJK) becomes an
/// entry: its piece form (lower-cased, NFC, whitespace removed and a word marker "▁" before every
/// word, unless the form starts with a CJK scalar, which switches markers off) with the term's boost
/// (its weight when that is at most 6, else `defaultBoost`; a boost of 0 or below drops the term).
///
/// The decoder tells it every emitted token (`observe`); it keeps the last `tailCap` scalars of the
/// emitted pieces (normalised). Before each decoding step, `candidates()` proposes token ids with a
/// boost to add to their logits: the tokens whose pieces begin some entry (a word start needs two
/// real characters: "▁k" is never proposed, "▁ku" is), at every step; and the tokens whose pieces
/// continue an entry whose beginning is the end of the emitted text, across token and word
/// boundaries. An id reached by several entries keeps the largest boost. Pieces in angle brackets
/// (the blank, language tags, other special tokens) are never proposed and observing them changes
/// nothing.
///
/// The candidate list is cached until the tail changes; the fresh-start candidates are computed
/// once. `candidates()` lists the ids in increasing order.
///
/// Not thread-safe: owned by one recognizer and used from its operations only.
class NemotronVocabularyBias {
public:
    struct Candidate {
        int64_t tokenId = 0;
        /// Added to the token's logit.
        float boost = 0;

        bool operator==(const Candidate&) const = default;
    };

    /// None when no term has a usable surface. `pieces` maps token id to vocabulary piece.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::unordered_map<int64_t, std::string>& pieces,
                                                        float defaultBoost);

    /// Notes an emitted token; ids without a piece (outside the vocabulary, the blank, tags) are
    /// ignored, the cache included.
    void observe(int64_t tokenId);
    /// The candidates for the next decoding step.
    const std::vector<Candidate>& candidates();
    /// Forgets the emitted text; entries and tables stay.
    void resetMatchState();

    /// The emitted-text tail and cached candidates, to put back after a step that failed.
    struct MatchState {
        std::u32string tail;
        std::optional<std::vector<Candidate>> cached;
    };
    MatchState matchState() const { return {tail_, cached_}; }
    void restoreMatchState(MatchState state) {
        tail_ = std::move(state.tail);
        cached_ = std::move(state.cached);
    }

    /// The length in scalars of the longest piece form: the most the tail holds.
    size_t tailCap() const { return tailCap_; }
    /// The normalised pieces of the latest emitted tokens, at most `tailCap` scalars.
    const std::u32string& tail() const { return tail_; }

    /// The usable surfaces of a term (text first, then aliases, as written); none when its boost is
    /// not above 0.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    /// The piece form of a surface: "New York" → "▁new▁york"; kanji and katakana stay unmarked.
    static std::u32string pieceForm(std::string_view surface);

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    struct TrieNode {
        std::unordered_map<char32_t, size_t> children;
        std::vector<size_t> entryIndices;
    };
    using Boosts = std::unordered_map<int64_t, float>;

    NemotronVocabularyBias() = default;
    /// Adds the ids of every piece that is a prefix of the entry's form from `offset` on.
    void accumulate(const Entry& entry, size_t offset, Boosts& into) const;

    std::vector<Entry> entries_;
    /// Node 0 is the root.
    std::vector<TrieNode> trie_;
    Boosts freshStartCandidates_;
    std::unordered_map<std::u32string, std::vector<int64_t>> idsByPiece_;
    std::unordered_map<int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace tessaphone
