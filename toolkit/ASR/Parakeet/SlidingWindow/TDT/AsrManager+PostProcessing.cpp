/*
 * Turns decoded token ids into results: a clamped mean confidence, per-token timings in seconds,
 * vocabulary filtering of unknown pieces, and removal of tokens that repeat the previous window.
 * Token start frames are shifted back by an emission delay read from the environment on each
 * timing call. Deduplication first drops a shared boundary punctuation token. It then removes an
 * exact suffix-prefix overlap, or falls back to a bounded substring match and drops everything up
 * to its end.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {

namespace {

// A timestamp of -1 means the frame is unknown; the matcher treats it as matching any frame.
struct TimedToken {
    int64_t id = 0;
    int64_t timestamp = -1;
};

/// Delays beyond this many frames would overflow the frame arithmetic; such values count as unparsable.
constexpr int64_t maxEmissionDelayMagnitude = int64_t{1} << 40;

// Frames are attached only when their count equals the id count; otherwise every token gets -1 and
// matching falls back to ids alone.
std::vector<TimedToken> timed(const std::vector<int64_t>& ids,
                              const std::optional<std::vector<int64_t>>& frames) {
    std::vector<TimedToken> result;
    result.reserve(ids.size());
    const bool withFrames = frames && frames->size() == ids.size();
    for (size_t i = 0; i < ids.size(); ++i)
        result.push_back({ids[i], withFrames ? (*frames)[i] : -1});
    return result;
}

}  // namespace

// Defaults to 1 when unset or invalid; e.g. "+5" gives 5, "-3" gives -3, and "3x" or "" gives 1.
int64_t AsrManager::emissionDelayFrames() {
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!value) return 1;
    std::string_view text(value);
    // An optional sign, then decimal digits only.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 1;
    int64_t delay = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
    // from_chars reports an overflow as an error, which also falls back to 1.
    if (error != std::errc() || end != text.data() + text.size()) return 1;
    if (delay > maxEmissionDelayMagnitude) return 1;
    return negative ? -delay : delay;
}

float AsrManager::calculateConfidence(int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
    // An empty result gets the minimum confidence without looking at the per-token values.
    if (isEmpty) return ASRConstants::minConfidence;
    // A missing or mismatched confidence list gives a neutral 0.5; past this check tokenCount
    // equals a non-zero size, so the division is safe.
    if (tokenConfidences.empty() || static_cast<int64_t>(tokenConfidences.size()) != tokenCount) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0;
    for (float confidence : tokenConfidences)
        sum += confidence;
    // Mean clamped to [minConfidence, maxConfidence], e.g. 0.8 and 0.9 give 0.85.
    const float mean = std::fmin(sum / static_cast<float>(tokenCount), ASRConstants::maxConfidence);
    return std::max(mean, ASRConstants::minConfidence);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                        const std::vector<int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int64_t>& tokenDurations) const {
    // Any length mismatch among ids, timestamps and confidences yields no timings.
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size())
        return {};
    const bool hasDurations = !tokenDurations.empty();
    struct Record {
        int64_t id, frame;
        float confidence;
        int64_t duration;
    };
    // When durations are given, tokens beyond their count are dropped.
    const size_t count = hasDurations ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();
    std::vector<Record> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i)
        records.push_back({tokenIds[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    // The stable sort keeps emission order for tokens on the same frame.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.frame < b.frame; });

    const int64_t delay = emissionDelayFrames();
    const double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    const auto vocabulary = this->vocabulary();
    std::vector<TokenTiming> timings;
    timings.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        // Start is the delayed frame, floored at 0. With delay 1, frames 5 and 9 start at 4 and 8
        // frames. Without durations the first token ends at the next start, the last lasts one
        // frame, and every token spans at least one frame.
        const double start = static_cast<double>(std::max<int64_t>(0, record.frame - delay)) * frameSeconds;
        double end;
        if (hasDurations && record.duration > 0) {
            end = start + std::max(static_cast<double>(record.duration) * frameSeconds, frameSeconds);
        } else if (i + 1 < records.size()) {
            const double nextStart =
                static_cast<double>(std::max<int64_t>(0, records[i + 1].frame - delay)) * frameSeconds;
            end = std::max(nextStart, start + frameSeconds);
        } else {
            end = start + frameSeconds;
        }
        const auto piece = vocabulary.find(record.id);
        // Ids missing from the vocabulary are rendered as "token_<id>".
        const std::string text = piece != vocabulary.end() ? spacingWordMarkers(piece->second)
                                                           : "token_" + std::to_string(record.id);
        timings.push_back(TokenTiming{text, record.id, start, end, record.confidence});
    }
    return timings;
}

AsrManager::FilteredTokens AsrManager::droppingUnknownTokens(
    const std::vector<int64_t>& tokenIds, const std::vector<int64_t>& timestamps,
    const std::vector<float>& confidences, const std::vector<int64_t>& tokenDurations) const {
    std::set<int64_t> unknown;
    // Every vocabulary id whose piece is the unknown token is collected, so more than one id may
    // be removed.
    for (const auto& [id, piece] : vocabulary())
        if (piece == ASRConstants::sentencePieceUnknownToken) unknown.insert(id);
    const bool anyUnknown =
        std::any_of(tokenIds.begin(), tokenIds.end(), [&](int64_t id) { return unknown.contains(id); });
    // Inputs are returned as given when no unknown id is present.
    if (!anyUnknown) return {tokenIds, timestamps, confidences, tokenDurations};
    std::vector<size_t> kept;
    for (size_t i = 0; i < tokenIds.size(); ++i)
        if (!unknown.contains(tokenIds[i])) kept.push_back(i);
    auto pick = [&](const auto& values) {
        // Arrays whose length differs from the ids, e.g. empty durations, pass through unfiltered.
        if (values.size() != tokenIds.size()) return values;
        std::remove_cvref_t<decltype(values)> result;
        for (size_t i : kept)
            result.push_back(values[i]);
        return result;
    };
    return {pick(tokenIds), pick(timestamps), pick(confidences), pick(tokenDurations)};
}

AsrManager::DeduplicatedTokens AsrManager::removeDuplicateTokenSequence(
    const std::vector<int64_t>& previous, const std::vector<int64_t>& current, int64_t maxOverlap,
    const std::optional<std::vector<int64_t>>& previousTimestamps,
    const std::optional<std::vector<int64_t>>& currentTimestamps, int64_t frameTolerance,
    const std::optional<std::set<int64_t>>& punctuationTokens) const {
    // Nothing is removed when either side is empty.
    if (previous.empty() || current.empty()) return {current, 0};
    const auto timedPrevious = timed(previous, previousTimestamps);
    auto timedCurrent = timed(current, currentTimestamps);
    auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        if (a.timestamp < 0 || b.timestamp < 0) return true;
        return std::llabs(a.timestamp - b.timestamp) <= frameTolerance;
    };

    int64_t removed = 0;
    // A punctuation token that both ends previous and starts current is dropped first and counted
    // in removed.
    if (punctuationTokens && previous.back() == current.front() &&
        punctuationTokens->contains(current.front())) {
        timedCurrent.erase(timedCurrent.begin());
        removed = 1;
    }
    if (auto match =
            SequenceMatcher::findSuffixPrefixMatch(timedPrevious, timedCurrent, maxOverlap, matcher)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
        removed += match->length;
        timedCurrent.erase(timedCurrent.begin(), timedCurrent.begin() + match->length);
    } else {
        // The fallback search looks at no more than the last 15 previous tokens and is also
        // bounded by boundarySearchFrames.
        const int64_t maxSearchLength = std::min<int64_t>(static_cast<int64_t>(previous.size()), 15);
        const int64_t bound = config_.tdtConfig.boundarySearchFrames;
        if (auto substring = SequenceMatcher::findBoundedSubstringMatch(timedPrevious, timedCurrent,
                                                                        maxSearchLength, bound, matcher)) {
            logger_.debug("Found duplicate sequence length=" + std::to_string(substring->length) +
                          " at currStart=" + std::to_string(substring->rightStartIndex) +
                          " (boundarySearch=" + std::to_string(bound) + ")");
            // Everything up to the end of the match is dropped, e.g. a match of length 3 at index
            // 2 removes 5 tokens.
            const int64_t drop = substring->rightStartIndex + substring->length;
            removed += drop;
            timedCurrent.erase(timedCurrent.begin(), timedCurrent.begin() + drop);
        }
    }
    std::vector<int64_t> deduped;
    deduped.reserve(timedCurrent.size());
    for (const auto& token : timedCurrent)
        deduped.push_back(token.id);
    return {std::move(deduped), removed};
}

}  // namespace tessaphone
