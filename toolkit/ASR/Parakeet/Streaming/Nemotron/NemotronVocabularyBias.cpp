/*
 * Builds and runs the vocabulary bias used by greedy decoding. `make` turns every usable term
 * surface into an entry holding a piece form and a boost. It indexes the model's non-special
 * pieces by id and by normalised text, and builds a scalar trie over all entry forms in which
 * every node lists the entries passing through it. It also precomputes the boosts for pieces that
 * can start an entry. At decode time, `observe` appends each emitted piece to a bounded tail and
 * drops the cached list. `candidates` matches every suffix of the tail against the trie and, for
 * each entry the suffix begins, adds the pieces that could come next, merged with the fresh-start
 * boosts.
 */
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include <algorithm>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

// The scalar that vocabulary pieces use to mark a word start; pieceForm writes it before each word
// so entry forms compare directly with pieces.
constexpr char32_t wordMarker = U'\u2581';
/// Weights above this are on the scale of the rescoring machinery, not logit bonuses.
constexpr float maximumTermBoost = 6.0f;

// Covers hiragana and katakana, CJK Extension A, the CJK Unified Ideographs, Hangul syllables and
// CJK compatibility ideographs. Korean surfaces therefore also get the two-character minimum and
// no word markers.
bool isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

float termBoost(const CustomVocabularyTerm& term, float defaultBoost) {
    // A missing weight, one above the cap and one that is not a number all take the default.
    if (term.weight && *term.weight <= maximumTermBoost) return *term.weight;
    return defaultBoost;
}

// Uses the same lower-casing and NFC as pieceForm, so a piece's own "▁" lines up with an entry's
// markers when the two are compared.
std::u32string normalizedPiece(std::string_view piece) {
    return platform::text::scalars(platform::text::nfc(platform::text::lowercased(piece)));
}

// For example "<blk>" or "<unk>"; such pieces are left out of both lookup tables.
bool isSpecial(std::string_view piece) {
    return piece.starts_with('<') && piece.ends_with('>');
}

}  // namespace

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    // Written as "not above 0" so that a NaN boost, which compares false with everything, is also
    // dropped.
    if (!(termBoost(term, defaultBoost) > 0)) return {};
    std::vector<std::string> surfaces = {term.text};
    if (term.aliases) surfaces.insert(surfaces.end(), term.aliases->begin(), term.aliases->end());
    std::vector<std::string> usable;
    for (auto& surface : surfaces) {
        int64_t visible = 0;
        // Counts user-perceived characters, not scalars: "New York" has 7 visible characters and
        // is kept, "AI" has 2 and is dropped, and "東京" has 2 but contains CJK, so it is kept.
        for (const auto character : platform::text::characters(surface)) {
            if (!platform::text::isWhitespace(character)) ++visible;
        }
        const auto scalars = platform::text::scalars(surface);
        const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCJK);
        if (visible >= 3 || (cjk && visible >= 2)) usable.push_back(std::move(surface));
    }
    return usable;
}

std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const auto normalized = platform::text::nfc(platform::text::lowercased(surface));
    const auto first = platform::text::decodeScalar(normalized, 0);
    // Only the first scalar decides. "東京 tower" becomes "東京tower" with no markers at all, while
    // "New 東京" becomes "▁new▁東京". An empty surface leaves markers on but produces an empty form.
    const bool markers = first.length == 0 || !isCJK(first.scalar);
    std::u32string form;
    bool armed = markers;
    for (const auto character : platform::text::characters(normalized)) {
        if (platform::text::isWhitespace(character)) {
            // Several whitespace characters in a row still produce a single marker, because arming
            // is a flag and not a count.
            armed = markers;
            continue;
        }
        if (armed) form += wordMarker;
        armed = false;
        form += platform::text::scalars(character);
    }
    return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(
    const std::vector<CustomVocabularyTerm>& terms, const std::unordered_map<int64_t, std::string>& pieces,
    float defaultBoost) {
    // Uses new because the constructor is private; std::make_unique could not reach it.
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const auto& term : terms) {
        const float boost = termBoost(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            bias->entries_.push_back({pieceForm(surface), boost});
            // tailCap_ is the longest form in scalars; no suffix longer than that can begin an
            // entry, so the tail never needs to keep more.
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    // Returns before building any tables, so callers treat "no bias" as a null pointer.
    if (bias->entries_.empty()) return nullptr;

    for (const auto& [id, piece] : pieces) {
        if (isSpecial(piece)) continue;
        auto normalized = normalizedPiece(piece);
        // Different pieces can normalise to the same text (for example case variants), so one
        // normalised text maps to a list of ids.
        bias->idsByPiece_[normalized].push_back(id);
        bias->pieceById_[id] = std::move(normalized);
    }
    for (auto& [piece, ids] : bias->idsByPiece_)
        std::sort(ids.begin(), ids.end());

    // Nodes are referred to by index, not by reference, because emplace_back can reallocate trie_.
    bias->trie_.emplace_back();
    for (size_t k = 0; k < bias->entries_.size(); ++k) {
        size_t node = 0;
        for (const char32_t scalar : bias->entries_[k].pieceForm) {
            const auto found = bias->trie_[node].children.find(scalar);
            if (found == bias->trie_[node].children.end()) {
                bias->trie_.emplace_back();
                bias->trie_[node].children.emplace(scalar, bias->trie_.size() - 1);
                node = bias->trie_.size() - 1;
            } else {
                node = found->second;
            }
            // Each node on the path records entry k, so the node reached by a string lists every
            // entry whose form begins with that string. Two entries with the same form are both
            // listed.
            bias->trie_[node].entryIndices.push_back(k);
        }
    }
    for (const auto& entry : bias->entries_)
        bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, size_t offset, Boosts& into) const {
    const auto& form = entry.pieceForm;
    const bool wordStart = offset == 0 && !form.empty() && form.front() == wordMarker;
    std::u32string prefix;
    size_t real = 0;
    for (size_t i = offset; i < form.size(); ++i) {
        prefix += form[i];
        if (form[i] != wordMarker) ++real;
        // A piece that is just the marker would fit every word, so it is never proposed.
        if (prefix.size() == 1 && prefix.front() == wordMarker) continue;
        // For "▁kubernetes" from the start, "▁k" has one real scalar and is skipped, while "▁ku"
        // is looked up. In the middle of a form, "▁y" after "▁new" in "▁new▁york" is allowed.
        if (wordStart && real < 2) continue;
        const auto found = idsByPiece_.find(prefix);
        if (found == idsByPiece_.end()) continue;
        for (const auto id : found->second) {
            // When an id is reached again, it keeps the larger of its boosts.
            auto [at, inserted] = into.emplace(id, entry.boost);
            if (!inserted && at->second < entry.boost) at->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    // Drops scalars from the front, so the tail always holds the most recent tailCap_ scalars.
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    // The cache is dropped only when a piece was actually appended; ignored ids keep it.
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    Boosts boosts = freshStartCandidates_;
    const size_t n = tail_.size();
    // Tries each suffix tail_[i, n) of length at most tailCap_. With the tail "…▁new" and the
    // entry "▁new▁york", the suffix "▁new" (length 4) reaches a node listing that entry, and
    // accumulate from offset 4 proposes "▁y", "▁yo" and so on. A suffix equal to a whole form adds
    // nothing. An empty tail leaves only the fresh-start boosts.
    for (size_t i = n - std::min(tailCap_, n); i < n; ++i) {
        size_t node = 0;
        bool matched = true;
        for (size_t j = i; j < n && matched; ++j) {
            const auto found = trie_[node].children.find(tail_[j]);
            if (found == trie_[node].children.end())
                matched = false;
            else
                node = found->second;
        }
        if (!matched) continue;
        for (const auto k : trie_[node].entryIndices)
            accumulate(entries_[k], n - i, boosts);
    }
    std::vector<Candidate> list;
    list.reserve(boosts.size());
    for (const auto& [id, boost] : boosts)
        list.push_back({id, boost});
    // Sorting by id gives a fixed order regardless of the hash maps' iteration order.
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
    cached_ = std::move(list);
    return *cached_;
}

// The fresh-start boosts and the trie depend only on the entries, so they survive a reset.
void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

}  // namespace tessaphone
