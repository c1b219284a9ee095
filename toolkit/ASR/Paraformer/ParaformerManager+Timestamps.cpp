// Timed segments: fire positions of the weights, refined by the audio's energy envelope.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "toolkit/ASR/Paraformer/ParaformerConfig.hpp"
#include "toolkit/ASR/Paraformer/ParaformerManager.hpp"

namespace tessaphone {

namespace {

// Prefix marking a word start in a piece; it is removed from the segment text.
constexpr std::string_view wordMarker = "\xE2\x96\x81";
// A piece ending in this suffix continues into the next piece.
constexpr std::string_view continuation = "@@";
// Seconds per fine step in the repeated weight sequence.
constexpr double frameStep = 0.02;
constexpr double envelopeHop = 0.01;

struct TimedToken {
    std::string text;
    double start = 0;
    double end = 0;
};

std::string withoutLeadingMarker(std::string text) {
    if (text.starts_with(wordMarker)) text.erase(0, wordMarker.size());
    return text;
}

/// The envelope frame of a time: truncated toward zero.
int64_t envelopeFrame(double seconds) { return static_cast<int64_t>(seconds / envelopeHop); }

}  // namespace

// Fires at each index where the running sum reaches threshold, then subtracts a full 1.0, so a
// threshold just under 1 leaves a small negative remainder. Example: 0.5, 0.6, 0.5 fire once, at
// index 1.
std::vector<int64_t> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<int64_t> fires;
    float sum = 0;
    for (size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<int64_t>(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

// Root-mean-square of each whole hop of samples. A trailing partial hop is dropped, and audio of
// at most one hop gives an empty envelope. At 16000 Hz and 0.01 s, a hop is 160 samples.
std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, int64_t sampleRate, double hopSec) {
    const auto hop = static_cast<int64_t>(static_cast<double>(sampleRate) * hopSec);
    const auto count = static_cast<int64_t>(audio.size());
    std::vector<float> envelope;
    if (hop <= 0 || count <= hop) return envelope;
    for (int64_t start = 0; start + hop <= count; start += hop) {
        double energy = 0;
        for (int64_t i = start; i < start + hop; ++i)
            energy += static_cast<double>(audio[static_cast<size_t>(i)]) * audio[static_cast<size_t>(i)];
        envelope.push_back(static_cast<float>(std::sqrt(energy / static_cast<double>(hop))));
    }
    return envelope;
}

// Centered moving average over window/2 values on each side, using fewer values at the edges.
// Inputs no longer than window are returned unchanged.
std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int64_t window) {
    const auto count = static_cast<int64_t>(values.size());
    if (count <= window) return values;
    const int64_t half = window / 2;
    std::vector<float> result(values.size());
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = std::max<int64_t>(0, i - half), to = std::min(count - 1, i + half);
        float sum = 0;
        for (int64_t j = from; j <= to; ++j)
            sum += values[static_cast<size_t>(j)];
        result[static_cast<size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return result;
}

float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest-lower rank with no interpolation: five values with q = 0.5 give the third smallest.
    const float position = q * static_cast<float>(values.size() - 1);
    const auto index = std::clamp<int64_t>(static_cast<int64_t>(position), 0, static_cast<int64_t>(values.size()) - 1);
    return values[static_cast<size_t>(index)];
}

std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const platform::ml::MLMultiArray& logits,
                                                                        int64_t tokenCount,
                                                                        const std::vector<float>& alphas,
                                                                        std::span<const float> audio) const {
    std::vector<std::string> pieces;
    for (const auto id : tokenIds(logits, tokenCount)) {
        // Ids up to eosId (blank, sos, eos) carry no text; unknown ids and empty pieces are
        // dropped too.
        if (id <= ParaformerConfig::eosId) continue;
        const auto found = models_.vocabulary.find(id);
        if (found != models_.vocabulary.end() && !found->second.empty()) pieces.push_back(found->second);
    }
    if (pieces.empty()) return {};

    std::vector<float> fine;
    // Each weight is repeated three times, not divided, so the total triples. The tail weight
    // closes the sequence, and a fire index times 0.02 s gives its time.
    fine.reserve(alphas.size() * 3 + 1);
    for (const auto alpha : alphas)
        fine.insert(fine.end(), 3, alpha);
    fine.push_back(ParaformerConfig::cifTailThreshold);
    constexpr float fireThreshold = 0.9999f;
    auto fires = cifWoHiddenFireIndices(fine, fireThreshold);
    const auto tokens = static_cast<int64_t>(pieces.size());
    // Each token should start at a fire, with one more fire closing the last token. Otherwise the
    // weights are scaled to total tokens + 1 and the fires recounted; for example, 5 tokens with
    // total weight 4.5 scale by 6/4.5.
    if (static_cast<int64_t>(fires.size()) != tokens + 1) {
        float total = 0;
        for (const auto value : fine)
            total += value;
        const float scale = static_cast<float>(tokens + 1) / std::max(total, 0.000001f);
        for (auto& value : fine)
            value *= scale;
        fires = cifWoHiddenFireIndices(fine, fireThreshold);
    }
    // With fewer than two fires no span can be timed.
    if (fires.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const auto position : fires)
        fireTimes.push_back(static_cast<double>(position) * frameStep);

    const auto envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, envelopeHop), 3);
    // The speech threshold is 2.5 times the 10th-percentile level of the smoothed envelope, never
    // below 0.0001.
    const float threshold = envelope.empty() ? 0.0001f : std::max(2.5f * percentile(envelope, 0.1f), 0.0001f);
    // Token k spans from fire k; tokens beyond the spans get no segment.
    const int64_t spans = std::min(static_cast<int64_t>(fires.size()) - 1, tokens);
    float spanLimit = 0.6f;
    if (spans >= 2) {
        std::vector<float> gaps;
        for (int64_t k = 0; k + 1 < spans; ++k)
            gaps.push_back(static_cast<float>(fireTimes[static_cast<size_t>(k + 1)] - fireTimes[static_cast<size_t>(k)]));
        // Twice the median gap between consecutive fires bounds the last token; it is 0.6 s when
        // there is no gap to measure.
        spanLimit = 2 * percentile(gaps, 0.5f);
    }
    const double duration = static_cast<double>(audio.size()) / static_cast<double>(ParaformerConfig::sampleRate);
    const auto envelopeCount = static_cast<int64_t>(envelope.size());

    std::vector<TimedToken> timed;
    double previousEnd = 0;
    for (int64_t k = 0; k < spans; ++k) {
        const double fire = fireTimes[static_cast<size_t>(k)];
        double natural = 0;
        if (k < spans - 1) {
            natural = fireTimes[static_cast<size_t>(k + 1)] - fire;
        } else {
            // The last token runs toward the end of the audio, for at most spanLimit or 0.4 s,
            // whichever is larger.
            natural = std::min(duration - fire, spanLimit > 0.4f ? static_cast<double>(spanLimit) : 0.4);
        }
        bool found = false;
        double start = 0, end = 0;
        // The search for this token's energy run goes from the previous token's end to 1.5 natural
        // lengths plus 0.15 s past the fire, within the audio.
        const double searchEnd = std::min(1.5 * natural + fire + 0.15, duration);
        if (!envelope.empty() && previousEnd < searchEnd) {
            const int64_t first = std::max<int64_t>(0, envelopeFrame(previousEnd));
            const int64_t last = std::min(std::max(envelopeFrame(searchEnd), first), envelopeCount - 1);
            if (first < envelopeCount) {
                // j + runEnd is twice a run's midpoint frame, so comparing it with twice the
                // fire's frame ranks runs by midpoint distance without dividing.
                const int64_t target = 2 * envelopeFrame(fire);
                int64_t bestDistance = 0;
                for (int64_t j = first; j <= last; ++j) {
                    if (!(envelope[static_cast<size_t>(j)] > threshold)) continue;
                    int64_t runEnd = j;
                    while (runEnd + 1 <= last && envelope[static_cast<size_t>(runEnd + 1)] > threshold)
                        ++runEnd;
                    // Only runs of at least three frames (30 ms) count; the nearest run wins, and
                    // the earlier one keeps a tie.
                    if (runEnd - j + 1 >= 3) {
                        const int64_t distance = std::llabs(j + runEnd - target);
                        if (!found || distance < bestDistance) {
                            found = true;
                            bestDistance = distance;
                            start = static_cast<double>(j) * envelopeHop;
                            end = static_cast<double>(runEnd) * envelopeHop;
                        }
                    }
                    // The search resumes after the run, so each run is weighed once.
                    j = runEnd;
                }
            }
        }
        // With no run found, the token starts where the previous one ended and lasts its natural
        // length, at least 0.1 s, within the audio.
        if (!found) {
            start = previousEnd;
            end = natural > 0.1 ? std::min(previousEnd + natural, duration) : std::min(previousEnd + 0.1, duration);
        }
        timed.push_back({pieces[static_cast<size_t>(k)], start, end});
        // Chaining the ends keeps each search from starting before the previous token ended.
        previousEnd = end;
    }

    std::vector<TimestampedSegment> segments;
    for (size_t i = 0; i < timed.size(); ++i) {
        std::string text = timed[i].text;
        const double start = timed[i].start;
        double end = timed[i].end;
        // A piece ending in the continuation suffix absorbs the next piece (with its marker
        // stripped) and takes that piece's end time; on the last piece the suffix is simply
        // removed.
        while (text.ends_with(continuation)) {
            text.erase(text.size() - continuation.size());
            if (i + 1 >= timed.size()) break;
            ++i;
            text += withoutLeadingMarker(timed[i].text);
            end = timed[i].end;
        }
        text = withoutLeadingMarker(std::move(text));
        // Segments left empty are skipped, and each start is kept non-negative.
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    }
    return segments;
}

}  // namespace tessaphone
