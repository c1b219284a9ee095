/*
 * Advances the Sortformer streaming state by one chunk and shrinks the speaker cache when it
 * overflows. streamingUpdate validates lengths, slices the predictions into cache, FIFO, left,
 * core and right rows, and appends the core to the FIFO. It then pops the oldest FIFO frames into
 * the cache, passing them through updateSilenceProfile. When the cache exceeds spkcacheLen,
 * compressSpkcache scores every frame per speaker, disables weak ones, boosts recent and top
 * frames, and keeps the best capacity slots. Slots it cannot fill take the silence mean.
 */
#include "toolkit/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"

namespace tessaphone {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
constexpr float ln2 = 0.6931472f;

/// `p` clamped into [low, high]; a value that is not a number becomes `low`.
float clampedOrLow(float p, float low, float high) {
    // The negated comparison is also true for NaN, so NaN maps to low; clampedOrLow(NaN, 0.25, 1)
    // is 0.25.
    if (!(p >= low)) return low;
    return p > high ? high : p;
}

/// A score for ranking: not-a-number ranks below everything.
float rankable(float score) {
    return std::isnan(score) ? negativeInfinity : score;
}

/// Indices 0 ..< count ordered by value descending, ties by index ascending.
std::vector<int64_t> rankDescending(int64_t count, const auto& valueOf) {
    std::vector<int64_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps equal values in index order, so ties go to the lower index, and NaN sorts
    // as −∞, i.e. last.
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return rankable(valueOf(a)) > rankable(valueOf(b)); });
    return order;
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config) : config(std::move(config)) {
    scoreThreshold_ = this->config.predScoreThreshold;
    // Written as !(x > 0) so that NaN fails as well; zero would let the log() calls in the scoring
    // reach −∞.
    if (!(scoreThreshold_ > 0) || !std::isfinite(scoreThreshold_)) {
        logger.warning("predScoreThreshold " + std::to_string(this->config.predScoreThreshold) +
                       " is not a positive finite value; cache scoring uses 1e-6");
        scoreThreshold_ = 1e-6f;
    }
}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> x) {
    std::vector<float> result(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        result[i] = 1.0f / (1.0f + std::exp(-x[i]));
    return result;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds,
                                                              int64_t leftContext,
                                                              int64_t rightContext) const {
    const int64_t n = config.numSpeakers;
    const int64_t d = config.preEncoderDims;
    const int64_t s = state.spkcacheLength;
    const int64_t f = state.fifoLength;
    const auto predCount = static_cast<int64_t>(preds.size());

    // Every check first: a failed update changes nothing.
    if (f >= 1 && predCount < (s + f) * n) {
        throw SortformerError::insufficientPredsLength(
            "Not enough predictions for FIFO in streaming update: " + std::to_string((s + f) * n) + " > " +
            std::to_string(predCount));
    }
    const int64_t t = static_cast<int64_t>(chunk.size()) / d;
    const int64_t c = t - leftContext - rightContext;
    if (c < 0 || leftContext < 0 || rightContext < 0) {
        throw SortformerError::insufficientChunkLength(
            "Chunk of " + std::to_string(t) + " frames is shorter than its contexts (" +
            std::to_string(leftContext) + " + " + std::to_string(rightContext) + ")");
    }
    if ((leftContext + c) * d > static_cast<int64_t>(chunk.size())) {
        throw SortformerError::insufficientChunkLength(
            "Not enough chunk embeddings for streaming update: " + std::to_string((leftContext + c) * d) +
            " > " + std::to_string(chunk.size()));
    }
    // needCore ends at the last core row and needAll at the last right-context row; the two
    // messages tell which part was short.
    const int64_t needCore = (s + f + leftContext + c) * n;
    const int64_t needAll = needCore + rightContext * n;
    if (predCount < needAll) {
        if (predCount < needCore) {
            throw SortformerError::insufficientPredsLength(
                "Not enough predictions for chunk in streaming update: " + std::to_string(needCore) + " > " +
                std::to_string(predCount));
        }
        throw SortformerError::insufficientPredsLength(
            "Not enough predictions for tentative predictions in streaming update: " +
            std::to_string(needAll) + " > " + std::to_string(predCount));
    }

    // 1. Refresh the FIFO's predictions.
    if (f >= 1) state.fifoPreds = std::vector<float>(preds.begin() + s * n, preds.begin() + (s + f) * n);

    // 2-3. Cut the chunk and the predictions.
    const auto coreEmbs = chunk.subspan(static_cast<size_t>(leftContext * d), static_cast<size_t>(c * d));
    const int64_t coreStart = (s + f + leftContext) * n;
    StreamingUpdateResult result;
    result.numSpeakers = n;
    // Left-context rows are skipped: only the core rows are decided, and the right-context rows
    // are returned as provisional.
    result.confirmed.assign(preds.begin() + coreStart, preds.begin() + coreStart + c * n);
    result.tentative.assign(preds.begin() + coreStart + c * n, preds.begin() + needAll);

    // 4. Append the core to the FIFO.
    state.fifo.insert(state.fifo.end(), coreEmbs.begin(), coreEmbs.end());
    state.fifoLength = f + c;
    if (!state.fifoPreds) state.fifoPreds = std::vector<float>();
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());

    // 5. Room left in the FIFO.
    if (f + c <= config.fifoLen) return result;

    // 6-9. Pop the oldest frames into the cache.
    const int64_t popped = std::min(std::max(f + c - config.fifoLen, config.spkcacheUpdatePeriod), f + c);
    const std::vector<float> poppedEmbs(state.fifo.begin(), state.fifo.begin() + popped * d);
    // Cut to the rows fifoPreds actually holds, so the copy cannot run past its end.
    const std::vector<float> poppedPreds(
        state.fifoPreds->begin(),
        state.fifoPreds->begin() +
            std::min<int64_t>(popped * n, static_cast<int64_t>(state.fifoPreds->size())));
    updateSilenceProfile(state, poppedEmbs, poppedPreds, popped);
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popped * d);
    state.fifoPreds->erase(state.fifoPreds->begin(),
                           state.fifoPreds->begin() + static_cast<int64_t>(poppedPreds.size()));
    state.fifoLength -= popped;
    state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
    state.spkcacheLength = s + popped;
    // Until the first compression the cache's probabilities are not stored; they are taken from
    // the model's output when needed.
    if (state.spkcachePreds)
        state.spkcachePreds->insert(state.spkcachePreds->end(), poppedPreds.begin(), poppedPreds.end());

    // 10-12. Compress an overflowing cache.
    if (state.spkcacheLength <= config.spkcacheLen) return result;
    // The cache rows of preds plus the popped rows give one probability row for each of the s +
    // popped cache frames, in cache order.
    if (!state.spkcachePreds) {
        std::vector<float> cachePreds(preds.begin(), preds.begin() + s * n);
        cachePreds.insert(cachePreds.end(), poppedPreds.begin(), poppedPreds.end());
        state.spkcachePreds = std::move(cachePreds);
    }
    compressSpkcache(state);
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state,
                                                  std::span<const float> embs, std::span<const float> preds,
                                                  int64_t frameCount) const {
    const int64_t n = config.numSpeakers;
    const int64_t d = config.preEncoderDims;
    // A frame is silent when its probabilities sum below silenceThreshold; rows missing from preds
    // count as zero.
    for (int64_t frame = 0; frame < frameCount; ++frame) {
        float sum = 0;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t index = frame * n + k;
            if (index < static_cast<int64_t>(preds.size())) sum += preds[static_cast<size_t>(index)];
        }
        // A NaN sum fails the comparison, so such a frame is never treated as silent.
        if (!(sum < config.silenceThreshold)) continue;
        const auto count = static_cast<float>(state.silenceFrameCount);
        // After cleanup the mean is empty, so width is 0 and only the count grows.
        const int64_t width = std::min<int64_t>(d, static_cast<int64_t>(state.meanSilenceEmbedding.size()));
        for (int64_t j = 0; j < width; ++j) {
            const int64_t index = frame * d + j;
            if (index >= static_cast<int64_t>(embs.size())) break;
            float& mean = state.meanSilenceEmbedding[static_cast<size_t>(j)];
            // This is an incremental mean: with 2 earlier frames, a mean of 0.5 and a new value of
            // 2, it becomes (0.5·2 + 2) / 3 = 1.
            mean = (mean * count + embs[static_cast<size_t>(index)]) / (count + 1);
        }
        state.silenceFrameCount += 1;
    }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            int64_t frameCount) const {
    const int64_t n = config.numSpeakers;
    const float t = scoreThreshold_;
    const float upper = 1.0f - t;
    std::vector<float> scores(static_cast<size_t>(frameCount * n));
    for (int64_t frame = 0; frame < frameCount; ++frame) {
        const float* row = preds.data() + frame * n;
        float complementSum = 0;
        for (int64_t k = 0; k < n; ++k)
            complementSum += std::log1p(-clampedOrLow(row[k], 0.0f, upper));
        for (int64_t k = 0; k < n; ++k) {
            const float own = std::log(clampedOrLow(row[k], t, std::numeric_limits<float>::max()));
            const float complement = std::log1p(-clampedOrLow(row[k], 0.0f, upper));
            // The own complement cancels its term in complementSum, leaving log(max(p_k, t)) +
            // Σ_{j≠k} log(1 − p_j) + ln2. For example, with t 0.25 and p = (0.9, 0.1), speaker 0
            // scores ln 0.9 + ln 0.9 + ln 2 ≈ 0.48 and speaker 1 scores ln 0.25 + ln 0.25 + ln 2 ≈
            // −2.08.
            scores[static_cast<size_t>(frame * n + k)] = own - complement + complementSum + ln2;
        }
    }
    return scores;
}

std::vector<float> SortformerStateUpdater::disableLowScores(std::span<const float> preds,
                                                            std::vector<float> scores, int64_t frameCount,
                                                            int64_t minPosScores) const {
    const int64_t n = config.numSpeakers;
    std::vector<int64_t> positives(static_cast<size_t>(n), 0);
    // A positive is a frame where the speaker is active (p > 0.5) and its score is positive, i.e.
    // the speaker clearly dominates that frame.
    for (int64_t frame = 0; frame < frameCount; ++frame) {
        for (int64_t k = 0; k < n; ++k) {
            const auto index = static_cast<size_t>(frame * n + k);
            if (preds[index] > 0.5f && scores[index] > 0) ++positives[static_cast<size_t>(k)];
        }
    }
    for (int64_t frame = 0; frame < frameCount; ++frame) {
        for (int64_t k = 0; k < n; ++k) {
            const auto index = static_cast<size_t>(frame * n + k);
            if (!(preds[index] > 0.5f)) {
                scores[index] = negativeInfinity;
            } else if (!(scores[index] > 0) && positives[static_cast<size_t>(k)] >= minPosScores) {
                scores[index] = negativeInfinity;
            }
        }
    }
    return scores;
}

std::vector<float> SortformerStateUpdater::boostTopKScores(std::vector<float> scores, int64_t frameCount,
                                                           int64_t k, float scaleFactor) const {
    const int64_t n = config.numSpeakers;
    const float boost = scaleFactor * ln2;
    for (int64_t speaker = 0; speaker < n; ++speaker) {
        const auto valueOf = [&](int64_t frame) { return scores[static_cast<size_t>(frame * n + speaker)]; };
        const auto order = rankDescending(frameCount, valueOf);
        int64_t chosen = 0;
        for (const int64_t frame : order) {
            if (chosen >= k) break;
            const float value = rankable(valueOf(frame));
            // Disabled frames sort last, so the first −∞ ends this speaker's boosting.
            if (value == negativeInfinity) break;
            scores[static_cast<size_t>(frame * n + speaker)] += boost;
            ++chosen;
        }
    }
    return scores;
}

std::pair<std::vector<int64_t>, std::vector<bool>> SortformerStateUpdater::getTopKIndices(
    std::span<const float> scores, int64_t frameCount, int64_t k) const {
    const int64_t n = config.numSpeakers;
    const int64_t m = frameCount;
    // Flat indices are speaker-major (speaker × m + frame) while scores are frame-major. Ranking
    // over flat indices makes ties favour the lower speaker, then the earlier frame.
    const auto valueOf = [&](int64_t flat) {
        const int64_t speaker = flat / m;
        const int64_t frame = flat % m;
        return scores[static_cast<size_t>(frame * n + speaker)];
    };
    const auto order = rankDescending(m * n, valueOf);
    const int64_t chosenCount = std::min(m * n, k);
    // Slots left at maxIndex, because there are fewer pairs than k or their scores are −∞, become
    // disabled below.
    std::vector<int64_t> slots(static_cast<size_t>(std::max<int64_t>(k, 0)), config.maxIndex);
    for (int64_t i = 0; i < chosenCount; ++i) {
        const int64_t flat = order[static_cast<size_t>(i)];
        if (rankable(valueOf(flat)) != negativeInfinity) slots[static_cast<size_t>(i)] = flat;
    }
    // Sorting by flat index orders the kept slots by speaker, then by frame, so the new cache is
    // grouped per speaker.
    std::sort(slots.begin(), slots.end());
    std::vector<int64_t> frames(slots.size(), 0);
    std::vector<bool> disabled(slots.size(), false);
    // The last spkcacheSilFramesPerSpk frames are the virtual silence ones; a slot that lands
    // there is disabled and later filled with the silence mean.
    const int64_t firstVirtual = m - config.spkcacheSilFramesPerSpk;
    for (size_t j = 0; j < slots.size(); ++j) {
        if (slots[j] == config.maxIndex) {
            disabled[j] = true;
            continue;
        }
        const int64_t frame = slots[j] % m;
        if (frame >= firstVirtual) {
            disabled[j] = true;
        } else {
            frames[j] = frame;
        }
    }
    return {std::move(frames), std::move(disabled)};
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds) return;
    const int64_t n = config.numSpeakers;
    const int64_t d = config.preEncoderDims;
    const int64_t capacity = config.spkcacheLen;
    const int64_t frames = state.spkcacheLength;
    const int64_t silence = config.spkcacheSilFramesPerSpk;
    // These are the cache rows per speaker after its silence rows are reserved. For example,
    // capacity 8 with 2 speakers and 1 silence row gives 3, and a strongBoostRate of 0.5 then
    // gives strong = 1 after truncation.
    const int64_t perSpeaker = capacity / n - silence;
    const auto strong = static_cast<int64_t>(config.strongBoostRate * static_cast<float>(perSpeaker));
    const auto weak = static_cast<int64_t>(config.weakBoostRate * static_cast<float>(perSpeaker));
    const auto quota = static_cast<int64_t>(config.minPosScoresRate * static_cast<float>(perSpeaker));

    const auto& cachePreds = *state.spkcachePreds;
    auto scores = getLogPredScores(cachePreds, frames);
    scores = disableLowScores(cachePreds, std::move(scores), frames, quota);
    // Frames at index capacity and beyond are the newest ones, and scoresBoostLatest favours them;
    // a −∞ score stays −∞.
    for (int64_t frame = capacity; frame < frames; ++frame) {
        for (int64_t k = 0; k < n; ++k)
            scores[static_cast<size_t>(frame * n + k)] += config.scoresBoostLatest;
    }
    if (frames > 0 && n > 0) {
        if (strong > 0) scores = boostTopKScores(std::move(scores), frames, std::min(strong, frames), 2);
        // The weak boost runs on the already boosted scores, so a frame picked by both boosts
        // gains 3·ln2.
        if (weak > 0) scores = boostTopKScores(std::move(scores), frames, std::min(weak, frames), 1);
    }
    // The virtual silence frames score +∞, so each speaker's silence rows always rank above its
    // real frames.
    scores.insert(scores.end(), static_cast<size_t>(silence * n), std::numeric_limits<float>::infinity());
    const auto [indices, disabled] = getTopKIndices(scores, frames + silence, capacity);

    std::vector<float> cache(static_cast<size_t>(capacity * d));
    std::vector<float> predsOut(static_cast<size_t>(capacity * n), 0.0f);
    // A frame chosen for two speakers is copied twice. Disabled rows get the silence mean and zero
    // probabilities.
    for (int64_t j = 0; j < capacity; ++j) {
        float* row = cache.data() + j * d;
        if (disabled[static_cast<size_t>(j)]) {
            std::copy_n(state.meanSilenceEmbedding.begin(),
                        std::min<int64_t>(d, static_cast<int64_t>(state.meanSilenceEmbedding.size())), row);
            continue;
        }
        const int64_t source = indices[static_cast<size_t>(j)];
        std::copy_n(state.spkcache.begin() + source * d, d, row);
        std::copy_n(cachePreds.begin() + source * n, n, predsOut.begin() + j * n);
    }
    state.spkcache = std::move(cache);
    state.spkcachePreds = std::move(predsOut);
    // The cache now holds exactly capacity rows with stored probabilities, so later overflows
    // append to spkcachePreds directly.
    state.spkcacheLength = capacity;
}

}  // namespace tessaphone
