#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toolkit/ASR/Parakeet/DecodedToken.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"

namespace tessaphone {

/// Long audio as a series of overlapping windows: where the windows lie, and
/// how the token streams decoded from them are joined into one.
///
/// A plain value built for one recording. Its operations read only its fields
/// and its sample source, keep no state, never log and never suspend. Units are
/// samples at 16 kHz; one encoder frame is 1,280 samples (0.08 s) and frame k
/// begins at sample k × 1,280. Integer arithmetic is 64-bit and divisions
/// truncate toward zero.
///
/// The merge operations need only `overlapSeconds`; a caller that only merges
/// (the unified recognizer) may leave the sample source empty.
struct ChunkProcessor {
    /// The global encoder frames (sample index / 1,280) where a window's
    /// decoding begins and where its decoded audio ends.
    struct WindowFrames {
        int64_t decodeStart = 0;
        int64_t end = 0;

        bool operator==(const WindowFrames&) const = default;
    };

    /// The windows on both sides of one join: `left` produced the end of the
    /// left stream, `right` the right stream.
    struct SeamWindows {
        WindowFrames left;
        WindowFrames right;
    };

    /// Vocabulary pieces by token id.
    using Vocabulary = std::unordered_map<int64_t, std::string>;
    /// Ids before which a stream may be cut without splitting a word.
    using SpliceSafeIds = std::unordered_set<int64_t>;
    /// Token id to the canonical id of its letter-case variants.
    using CaseVariantIds = std::unordered_map<int64_t, int64_t>;

    /// The audio; read only by window planning.
    std::shared_ptr<const AudioSampleSource> sampleSource = nullptr;
    /// Length of the audio in samples.
    int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    /// Wanted overlap of neighbouring windows, seconds. Also sets the merge's
    /// matching tolerance (half of it) and its seam-duplicate window.
    double overlapSeconds = 2.0;
    /// Samples before a window given to the encoder as spectrogram context.
    int64_t melContextSamples = 1280;
    /// Length of the warm-up prefix, in frames, when spectrogram context is off.
    int64_t noMelWarmupPrefixFrames = 0;

    // Joining window token streams.

    /// The ids of pieces that start a word ("▁" or a blank first) or consist
    /// only of punctuation and symbols: a cut just before one never splits a
    /// word. Nothing for an empty vocabulary.
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);

    /// Maps every id whose piece has another id's piece as a letter-case variant
    /// (equal after full lowercasing) to one canonical id of the group: an id
    /// whose piece is already all lowercase, else the group's smallest id.
    /// Nothing when the vocabulary is empty or has no such group.
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);

    /// Joins an earlier stream (`left`, usually everything joined so far) and the
    /// next window's stream (`right`) so that what both windows heard appears
    /// once and no word is split at the seam. Tokens within `overlapSeconds`
    /// of the seam are paired by id (or case variant) and start times closer
    /// than `overlapSeconds` / 2: by the longest run of pairs when it is long
    /// enough, else by the longest common subsequence, else the streams are
    /// cut at the midpoint of their overlap (moved to word starts when the
    /// splice-safe ids are given). With `seam`, paired tokens take the right
    /// window's timing unless the left one lies deeper inside its window.
    /// Taking `left` by value lets a caller folding many windows move the
    /// stream in and have it extended in place.
    std::vector<DecodedToken> mergeChunks(std::vector<DecodedToken> left,
                                          const std::vector<DecodedToken>& right,
                                          const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                          const std::optional<CaseVariantIds>& caseVariantIds,
                                          const std::optional<SeamWindows>& seam) const;

    /// Removes a word left twice at a seam in two letter cases ("the The"):
    /// neighbouring words whose cores differ only in case, start at most
    /// `overlapSeconds` apart, the later beginning with a letter and the
    /// earlier ending no sentence. Of the two, the copy with capitals goes (the
    /// later when both carry capitals). Exact repeats stay; tokens are never altered.
    std::vector<DecodedToken> collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                         const Vocabulary& vocabulary) const;

    /// Raises every timestamp lower than the one before it to that one.
    static std::vector<DecodedToken> enforceMonotonicTimestamps(std::vector<DecodedToken> tokens);
};

}  // namespace tessaphone
