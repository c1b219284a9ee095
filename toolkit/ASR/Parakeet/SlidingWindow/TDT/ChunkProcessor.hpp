#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "toolkit/ASR/Parakeet/ASRResult.hpp"
#include "toolkit/ASR/Parakeet/DecodedToken.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"
#include "toolkit/Shared/Language.hpp"

namespace tessaphone {

class AsrManager;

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
    /// Where one window starts.
    struct ChunkStartDecision {
        int64_t start = 0;             ///< first sample of the window
        bool useWarmupPrefix = false;  ///< the window may be given a warm-up prefix
        bool pauseCut = false;         ///< the start lies on a detected pause or silence

        bool operator==(const ChunkStartDecision&) const = default;
    };

    /// One window of the plan. The decoder sees the samples
    /// [start − max(warmupSamples, contextSamples), audioEnd).
    struct PlannedWindow {
        int64_t index = 0;  ///< position in the plan, from 0
        int64_t start = 0;  ///< first sample of the audio the window stands for
        /// Samples before `start` the decoder also sees and whose tokens are discarded.
        int64_t warmupSamples = 0;
        /// Samples before `start` given as spectrogram context; never with a warm-up.
        int64_t contextSamples = 0;
        int64_t chunkEnd = 0;      ///< end (exclusive) of the nominal span, at most the audio's length
        int64_t audioEnd = 0;      ///< end (exclusive) of the decoded audio, at most `chunkEnd`
        bool isLastChunk = false;  ///< the nominal span reaches the end of the audio

        bool operator==(const PlannedWindow&) const = default;
    };

    /// Window length, nominal stride, spectrogram context and warm-up prefix, in samples.
    struct ChunkLayout {
        int64_t chunkSamples = 0;
        int64_t strideSamples = 0;
        int64_t melContextSamples = 0;
        int64_t warmupPrefixSamples = 0;

        bool operator==(const ChunkLayout&) const = default;
    };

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

    /// Everything planned for one recording, in the order it is decided.
    struct WindowPlan {
        ChunkLayout layout;
        std::vector<ChunkStartDecision> starts;
        bool speechTrimming = false;   ///< the model's windows end where speech ends
        int64_t speechEndSamples = 0;  ///< the audio's length when speech trimming is off
        std::vector<PlannedWindow> windows;
        std::vector<WindowFrames> frames;  ///< one per window
    };

    // Planning windows over long audio. Operations that read audio pass on the
    // sample source's errors unchanged.

    /// The window layout for a model: 239,360 samples (14.96 s) less the
    /// spectrogram context when `melChunkContext` is on, a stride leaving
    /// `overlapSeconds` of overlap, and a warm-up prefix only for a v3-family
    /// model without spectrogram context.
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;

    /// Starts on a fixed grid: 0 and every positive multiple of the stride
    /// below the audio's length (0 even for empty audio; only 0 for a stride below 1).
    std::vector<ChunkStartDecision> regularChunkStarts(int64_t strideSamples) const;

    /// Starts moved from the stride grid to the quietest frame edge near it
    /// (or, with `preferLatePause`, to the last clear pause of a window's final
    /// five seconds), keeping neighbouring windows at least 0.48 s apart.
    /// Only 0 for a stride below 1.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                              bool canUseWarmupPrefix,
                                                              bool preferLatePause) const;

    /// The sum of squared samples of every 1,280-sample frame (the last may be
    /// shorter); empty for empty audio. Reads the audio once, block by block.
    std::vector<float> frameEnergySums() const;

    /// The middle of the latest run of at least three quiet frame edges in the
    /// last five seconds of the window starting at `previousStart`, if any.
    std::optional<int64_t> latestPauseCut(int64_t previousStart, int64_t chunkSamples,
                                          const std::vector<float>& frameEnergySums) const;

    /// The end of the last 1,280-sample step (aligned to the end) whose RMS
    /// reaches 0.0005; the audio's length when none does.
    int64_t speechEndSamples() const;

    /// The windows for the given starts. With `speechTrimming` the last window
    /// ends at `speechEndSamples` and takes as much earlier audio as fits as a
    /// warm-up; with `preferLatePause` a window followed by a pause cut ends there.
    std::vector<PlannedWindow> planWindows(const std::vector<ChunkStartDecision>& starts,
                                           const ChunkLayout& layout, int64_t speechEndSamples,
                                           bool speechTrimming, bool preferLatePause) const;

    /// The frames each window's decoding covers: from the start of its warm-up
    /// when it has one, else from its start; to the end of its decoded audio.
    static std::vector<WindowFrames> windowFrames(const std::vector<PlannedWindow>& windows);

    /// The whole plan for a model: layout; silence-aligned starts for a
    /// v3-family model without spectrogram context (or whenever there is a
    /// warm-up prefix), else regular starts; speech trimming for the Japanese
    /// model and the v3 family; then windows and frames. `hasEncoderLadder`
    /// makes the silence-aligned starts prefer late pauses.
    WindowPlan plan(bool melChunkContext, std::optional<AsrModelVersion> modelVersion,
                    bool hasEncoderLadder) const;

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

    // Transcribing long audio (ChunkProcessor+Driver.cpp).

    /// Called with the fraction of the audio handed out so far, in [0, 1].
    using ProgressHandler = std::function<void(double)>;

    /// Transcribes the whole audio on a pool of `manager` and its worker clones: plans the windows,
    /// decodes up to pool-size windows at once (each on a fresh decoder state), joins the streams in
    /// plan order and builds the result with the manager's post-processing. The first failing window
    /// cancels the others, which are awaited before its error leaves the call unchanged; cancelling
    /// `cancellation` reaches every worker between windows and inside their decodes.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language,
                      const platform::concurrency::CancellationToken& cancellation = {}) const;

    // Seam-gap repair (ChunkProcessor+SeamGapRepair.cpp).

    /// 0.3 × the 75th-percentile RMS of the non-silent 1,280-sample frames, clamped to
    /// [0.0005, 0.008]; 0.008 for digital silence.
    float adaptiveSpeechRmsThreshold() const;
    /// Seconds (0.08 per whole frame) of [from, to) whose frame RMS is above `threshold`.
    double speechLikeSeconds(int64_t from, int64_t to, float threshold) const;
    /// Re-decodes, on the pool, gaps between consecutive tokens that are long and hold speech,
    /// and splices in the new tokens found inside them; at most three passes and 32 probes.
    std::vector<DecodedToken> repairSeamGaps(
        const std::vector<DecodedToken>& tokens, const std::vector<AsrManager*>& workers,
        int64_t decoderLayers, int64_t maxModelSamples, const std::vector<double>& ladderSeconds,
        double minGapSeconds, float speechRmsThreshold,
        const std::optional<SpliceSafeIds>& spliceSafeTokenIds, const Vocabulary& vocabulary,
        std::optional<Language> language,
        const platform::concurrency::CancellationToken& cancellation = {}) const;

    // Dual-decode arbitration (ChunkProcessor+DualDecode.cpp).

    /// Token statistics of the probe windows under the three layouts: A (silence-aligned), B
    /// (silence-aligned with warm-up prefixes) and C (regular grid).
    struct ProbeStatistics {
        int64_t countA = 0, countB = 0, countC = 0;
        float confidenceA = 0, confidenceB = 0, confidenceC = 0;  ///< means; -inf without tokens
        float ratioBA = 1, ratioCA = 1, agreementCA = 1;
    };
    /// 'A', 'B' or 'C': the layout the whole recording is decoded with.
    static char chooseLayout(const ProbeStatistics& statistics);
    /// Decodes the first windows under three layouts, settles on one and decodes the rest of the
    /// recording with it, one window after another on the first worker.
    ASRResult processWithDualDecodeArbitration(
        AsrManager& manager, const std::vector<AsrManager*>& workers, int64_t decoderLayers,
        int64_t maxModelSamples, std::chrono::steady_clock::time_point startTime,
        const ProgressHandler& progressHandler, std::optional<Language> language,
        const platform::concurrency::CancellationToken& cancellation) const;

private:
    /// The result of the recording's merged tokens: those the vocabulary knows, their text, timings
    /// and confidence, and the recording's duration. The processing time is left to the caller.
    ASRResult resultOf(AsrManager& manager, const std::vector<DecodedToken>& tokens) const;
    int64_t strideSamples(int64_t forChunkSamples) const;
    bool shouldUseWarmupPrefix(int64_t at) const;
    float boundaryEnergyScore(int64_t centeredAt, int64_t halfWindowSamples) const;
    /// Mean square of the samples [begin, end); 0 for an empty range.
    float meanSquare(int64_t begin, int64_t end) const;
    /// Reads [offset, offset + destination.size()) of the audio; what the source
    /// does not hold reads as 0.
    void read(std::span<float> destination, int64_t offset) const;
};

}  // namespace tessaphone
