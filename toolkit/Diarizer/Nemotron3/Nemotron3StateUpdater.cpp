/*
 * Advances a streaming diarizer's memory after each chunk. update slices the chunk's own rows out
 * of the packed model outputs, pushes the chunk's core frames through the FIFO, and moves the
 * frames that leave the FIFO into the speaker cache. When those moves would push the cache past
 * spkcacheLen rows, compressSpkcache rebuilds it from per-speaker scores: logPredScores rates each
 * frame, disableLowScores drops weak ones, boostTopKScores favours each speaker's best frames, and
 * topKIndices picks the rows to keep. All matrices are flat row-major frames × width vectors, and
 * update never resizes the state's arrays; unused rows are zeroed.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>

namespace tessaphone {

namespace {

// −∞ marks a frame/speaker score as excluded, and later steps test for exactly this value.
constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// ln 2 is added once in every score and in multiples by the top-k boosts.
constexpr float ln2 = 0.6931472f;

/// Rows [first, first + count) of a matrix `width` wide, appended to `out`; rows the source does not
/// hold read as zeros.
void appendRows(std::vector<float>& out, std::span<const float> source, int64_t first, int64_t count, int64_t width) {
    if (count <= 0) return;
    // Example: a source of 3 rows of width 2 (6 floats), first 2, count 3: begin 4, wanted 6,
    // available 2, so row 2 is copied and rows 3 and 4 stay zero. A negative first gives all-zero
    // rows.
    const auto begin = static_cast<size_t>(std::max<int64_t>(first, 0) * width);
    const auto wanted = static_cast<size_t>(count * width);
    const size_t start = out.size();
    // Zero-filling first means whatever the copy does not cover reads as zero.
    out.resize(start + wanted, 0.0f);
    if (first < 0 || begin >= source.size()) return;
    const size_t available = std::min(wanted, source.size() - begin);
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(begin), available, out.begin() + static_cast<std::ptrdiff_t>(start));
}

std::vector<float> rows(std::span<const float> source, int64_t first, int64_t count, int64_t width) {
    std::vector<float> out;
    appendRows(out, source, first, count, width);
    return out;
}

/// Stores `values` at the front of `target` and zeroes the rest (the array keeps its size).
void storePrefix(std::vector<float>& target, std::span<const float> values) {
    const size_t n = std::min(values.size(), target.size());
    std::copy_n(values.begin(), n, target.begin());
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), 0.0f);
}

}  // namespace

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, int64_t chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int64_t lc,
                                                   int64_t rc) const {
    const int64_t s = config.numSpeakers;
    const int64_t d = config.preEncoderDims;
    const int64_t u = config.upsampleFactor;
    const int64_t c = config.chunkEncFrames();
    const int64_t lcap = config.spkcacheLen;
    const int64_t lf = config.fifoLen;
    // Clamping keeps the row arithmetic below inside the capacities even when the state holds a
    // length out of range.
    const int64_t m = std::clamp<int64_t>(state.spkcacheLength, 0, lcap);
    const int64_t b = std::clamp<int64_t>(state.fifoLength, 0, lf);
    lc = std::max<int64_t>(lc, 0);
    // k is the chunk's core frame count: audio frames after the left context, at most c − lc − rc
    // core slots. Example: c 12, lc 1, rc 2 and chunkEncLength 10 give min(9, 9) = 9. A short
    // final chunk with chunkEncLength 5 gives 4, and chunkEncLength ≤ lc gives 0.
    const int64_t k = std::max<int64_t>(0, std::min(std::max<int64_t>(chunkEncLength - lc, 0), c - lc - rc));

    // Packed rows are [0, m) cache, then [m, m + b) FIFO, then the chunk with its lc left-context
    // rows first, so the core starts at m + b + lc.
    const auto cachePreds = rows(predictions, 0, m, s);
    auto extendedPreds = rows(predictions, m, b, s);
    appendRows(extendedPreds, predictions, m + b + lc, k, s);

    Nemotron3ChunkResult result;
    // There are u high-res rows per packed row, so the core's start and count scale by u.
    result.probabilities = rows(highResPredictions, u * (m + b + lc), u * k, s);
    result.frameCount = u * k;
    result.numSpeakers = s;

    // Embeddings follow the same order: the stored FIFO rows, then the chunk's core rows with the
    // left context skipped. l is the FIFO length before any rows leave.
    auto extendedEmbs = rows(state.fifo, 0, b, d);
    appendRows(extendedEmbs, chunkEmbeddings, lc, k, d);
    const int64_t l = b + k;

    // moved counts the oldest rows that leave the FIFO for the cache. An empty core flushes the
    // whole FIFO. An overflow pops at least spkcacheUpdatePeriod rows, more if the overflow is
    // larger, and never more than l. Example: lf 188, period 144, b 180, k 10 give l 190 and moved
    // max(144, 2) = 144, leaving 46.
    int64_t moved = 0;
    if (k == 0)
        moved = b;
    else if (l > lf)
        moved = std::min(std::max(config.spkcacheUpdatePeriod, l - lf), l);

    const auto split = [](const std::vector<float>& all, int64_t at) {
        const auto middle = all.begin() + static_cast<std::ptrdiff_t>(at);
        return std::pair{std::vector<float>(all.begin(), middle), std::vector<float>(middle, all.end())};
    };
    auto [poppedEmbs, keptEmbs] = split(extendedEmbs, moved * d);
    auto [poppedPreds, keptPreds] = split(extendedPreds, moved * s);
    storePrefix(state.fifo, keptEmbs);
    storePrefix(state.fifoPreds, keptPreds);
    state.fifoLength = l - moved;

    // w is the cache length once the popped rows are appended.
    const int64_t w = m + moved;
    if (w > lcap) {
        auto embs = rows(state.spkcache, 0, m, d);
        embs.insert(embs.end(), poppedEmbs.begin(), poppedEmbs.end());
        // Until the first compression, the cache's probabilities come from this chunk's model
        // output rows. After that, the ones stored by the last compression are used.
        auto preds = state.spkcacheCompressed ? rows(state.spkcachePreds, 0, m, s) : cachePreds;
        preds.insert(preds.end(), poppedPreds.begin(), poppedPreds.end());
        auto [cache, cachePredsOut] = compressSpkcache(embs, preds, w);
        storePrefix(state.spkcache, cache);
        storePrefix(state.spkcachePreds, cachePredsOut);
        state.spkcacheLength = lcap;
        state.spkcacheCompressed = true;
    } else if (moved >= 1) {
        // There is room, so the popped rows go in place after row m. Because w ≤ spkcacheLen, they
        // stay within the first spkcacheLen rows.
        std::copy(poppedEmbs.begin(), poppedEmbs.end(), state.spkcache.begin() + static_cast<std::ptrdiff_t>(m * d));
        std::copy(poppedPreds.begin(), poppedPreds.end(),
                  state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(m * s));
        state.spkcacheLength = w;
    }
    return result;
}

std::pair<std::vector<float>, std::vector<float>> Nemotron3StateUpdater::compressSpkcache(std::span<const float> embs,
                                                                                          std::span<const float> preds,
                                                                                          int64_t n) const {
    const int64_t s = config.numSpeakers;
    const int64_t d = config.preEncoderDims;
    const int64_t lcap = config.spkcacheLen;
    const int64_t silence = std::max<int64_t>(config.spkcacheSilFramesPerSpk, 0);
    // quota is each speaker's share of the cache minus its silence slots, with integer division
    // first. For example, spkcacheLen 188, 4 speakers and 3 silence frames give 47 − 3 = 44. The
    // boost and minimum counts are truncated fractions of it.
    const float quota = static_cast<float>(lcap / s - config.spkcacheSilFramesPerSpk);
    const auto strong = static_cast<int64_t>(config.strongBoostRate * quota);
    const auto weak = static_cast<int64_t>(config.weakBoostRate * quota);
    const auto minimum = static_cast<int64_t>(config.minPosScoresRate * quota);

    auto scores = logPredScores(preds, n);
    disableLowScores(preds, scores, n, minimum);
    // Frames at index ≥ spkcacheLen can only be the later rows popped from the FIFO, so this boost
    // favours the newest audio.
    if (config.scoresBoostLatest > 0) {
        for (int64_t f = lcap; f < n; ++f)
            for (int64_t j = 0; j < s; ++j) {
                float& score = scores[static_cast<size_t>(f * s + j)];
                if (score != negativeInfinity) score += config.scoresBoostLatest;
            }
    }
    // Each speaker's top strong frames gain 2·ln2. Then its top weak frames, ranked after that
    // gain, gain ln2.
    boostTopKScores(scores, n, strong, 2);
    boostTopKScores(scores, n, weak, 1);
    // Appends phantom silence frames scored +∞ for every speaker, so they rank above every real
    // frame. topKIndices turns them into disabled slots.
    scores.resize(static_cast<size_t>((n + silence) * s), std::numeric_limits<float>::infinity());
    const auto [indices, disabled] = topKIndices(scores, n + silence, lcap);

    std::vector<float> cache(static_cast<size_t>(lcap * d), 0.0f);
    std::vector<float> cachePreds(static_cast<size_t>(lcap * s), 0.0f);
    for (int64_t i = 0; i < lcap; ++i) {
        float* embOut = cache.data() + i * d;
        // A disabled slot gets the learned silence embedding (cut to dims) and zero probabilities.
        if (disabled[static_cast<size_t>(i)]) {
            std::copy_n(silenceEmbedding.begin(), std::min<size_t>(silenceEmbedding.size(), static_cast<size_t>(d)), embOut);
            continue;
        }
        const int64_t f = indices[static_cast<size_t>(i)];
        std::copy_n(embs.begin() + f * d, d, embOut);
        std::copy_n(preds.begin() + f * s, s, cachePreds.begin() + i * s);
    }
    return {std::move(cache), std::move(cachePreds)};
}

std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> preds, int64_t n) const {
    const int64_t s = config.numSpeakers;
    const float t = config.predScoreThreshold;
    const auto clip = [t](float v) { return std::clamp(v, t, FLT_MAX); };
    std::vector<float> scores(static_cast<size_t>(n * s));
    for (int64_t f = 0; f < n; ++f) {
        const float* p = preds.data() + f * s;
        float silence = 0;
        for (int64_t j = 0; j < s; ++j)
            silence += std::log(clip(1 - p[j]));
        for (int64_t j = 0; j < s; ++j)
            scores[static_cast<size_t>(f * s + j)] = std::log(clip(p[j])) - std::log(clip(1 - p[j])) + silence + ln2;
    }
    return scores;
}

void Nemotron3StateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t n,
                                             int64_t minPosScores) const {
    const int64_t s = config.numSpeakers;
    // The first pass counts, per speaker, the frames that are active (p > 0.5) and score positive.
    std::vector<int64_t> positives(static_cast<size_t>(s), 0);
    for (int64_t f = 0; f < n; ++f)
        for (int64_t j = 0; j < s; ++j) {
            const auto at = static_cast<size_t>(f * s + j);
            if (preds[at] > 0.5f && scores[at] > 0) ++positives[static_cast<size_t>(j)];
        }
    for (int64_t f = 0; f < n; ++f)
        for (int64_t j = 0; j < s; ++j) {
            const auto at = static_cast<size_t>(f * s + j);
            // Inactive frames (p ≤ 0.5, or NaN) are dropped. Active frames with a non-positive
            // score are dropped only for speakers that already have minPosScores positive frames,
            // so a rarely heard speaker keeps its weak frames.
            if (!(preds[at] > 0.5f))
                scores[at] = negativeInfinity;
            else if (scores[at] <= 0 && positives[static_cast<size_t>(j)] >= minPosScores)
                scores[at] = negativeInfinity;
        }
}

void Nemotron3StateUpdater::boostTopKScores(std::vector<float>& scores, int64_t n, int64_t k, float scaleFactor) const {
    if (k <= 0 || n == 0) return;
    const int64_t s = config.numSpeakers;
    std::vector<int64_t> frames;
    for (int64_t j = 0; j < s; ++j) {
        frames.clear();
        for (int64_t f = 0; f < n; ++f)
            if (scores[static_cast<size_t>(f * s + j)] != negativeInfinity) frames.push_back(f);
        // Only non-excluded frames compete. The stable sort ranks by descending score and keeps
        // the earlier frame first on ties.
        std::stable_sort(frames.begin(), frames.end(), [&](int64_t a, int64_t b) {
            return scores[static_cast<size_t>(a * s + j)] > scores[static_cast<size_t>(b * s + j)];
        });
        const auto take = std::min<size_t>(static_cast<size_t>(k), frames.size());
        for (size_t i = 0; i < take; ++i)
            scores[static_cast<size_t>(frames[i] * s + j)] += scaleFactor * ln2;
    }
}

std::pair<std::vector<int64_t>, std::vector<bool>> Nemotron3StateUpdater::topKIndices(std::span<const float> scores,
                                                                                       int64_t n, int64_t k) const {
    const int64_t s = config.numSpeakers;
    // The sentinel must exceed every flat index.
    const int64_t sentinel = std::max(config.maxIndex, n * s);
    std::vector<int64_t> flat(static_cast<size_t>(n * s));
    std::iota(flat.begin(), flat.end(), 0);
    // Flat index j is speaker-major: speaker j / n, frame j % n. Ties in the sort go to the
    // smaller flat index, so the lower speaker wins first and then the earlier frame.
    const auto scoreOf = [&](int64_t j) { return scores[static_cast<size_t>((j % n) * s + j / n)]; };
    const auto taken = static_cast<size_t>(std::min(n * s, k));
    std::partial_sort(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(taken), flat.end(),
                      [&](int64_t a, int64_t b) {
                          const float sa = scoreOf(a);
                          const float sb = scoreOf(b);
                          return sa > sb || (sa == sb && a < b);
                      });
    // Unfilled slots and picks scored −∞ hold the sentinel. Sorting then groups the kept rows by
    // speaker in time order, with each speaker's phantom silence frames after its real ones and
    // the sentinels last.
    std::vector<int64_t> list(static_cast<size_t>(k), sentinel);
    for (size_t i = 0; i < taken; ++i) {
        if (scoreOf(flat[i]) != negativeInfinity) list[i] = flat[i];
    }
    std::sort(list.begin(), list.end());
    std::vector<int64_t> indices(static_cast<size_t>(k), 0);
    std::vector<bool> disabled(static_cast<size_t>(k), true);
    const int64_t silence = config.spkcacheSilFramesPerSpk;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == sentinel) continue;
        const int64_t f = list[i] % n;
        // Frames at or past n − silence are the phantom silence frames added by compressSpkcache,
        // so they stay disabled like the sentinel slots.
        if (f >= n - silence) continue;
        indices[i] = f;
        disabled[i] = false;
    }
    return {std::move(indices), std::move(disabled)};
}

}  // namespace tessaphone
