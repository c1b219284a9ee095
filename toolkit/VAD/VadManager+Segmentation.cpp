// Speech segmentation: per-chunk probabilities become padded speech segments, over-long speech split
// at the most suitable silence seen so far.

#include <algorithm>
#include <cmath>

#include "toolkit/VAD/VadManager.hpp"

namespace tessaphone {

namespace {

namespace arithmetic = VadSampleArithmetic;

/// A silence remembered as a possible split point.
struct CandidateSilence {
    // The sample where the silence began, its length up to the start of the speech chunk that
    // ended it, and the lowest probability seen during it (1 when none was recorded).
    int64_t start = 0;
    int64_t duration = 0;
    float minProbability = 1.0f;
};

/// The remembered silence to split at: the longest quiet one, else the longest (or the latest) of all.
/// Among equally long silences the earliest wins.
const CandidateSilence* chooseSilence(const std::vector<CandidateSilence>& silences,
                                      const VadSegmentationConfig& config) {
    // Both pointers move only on a strictly longer duration, so the earliest wins a tie. For
    // example, with two quiet silences of 8192 samples each, the first one is chosen.
    const CandidateSilence* longestQuiet = nullptr;
    const CandidateSilence* longest = nullptr;
    for (const auto& silence : silences) {
        if (silence.minProbability <= config.silenceThresholdForSplit &&
            (!longestQuiet || silence.duration > longestQuiet->duration))
            longestQuiet = &silence;
        if (!longest || silence.duration > longest->duration) longest = &silence;
    }
    // A quiet silence always wins over a longer one that is not quiet. Without one, an empty list
    // gives null; otherwise the result is the longest silence or, when
    // useMaxPossibleSilenceAtMaxSpeech is off, the most recent one.
    if (longestQuiet) return longestQuiet;
    if (silences.empty()) return nullptr;
    return config.useMaxPossibleSilenceAtMaxSpeech ? longest : &silences.back();
}

/// Widens each range by the padding (half the gap between close neighbours), then clamps into the
/// audio and drops empty ranges.
std::vector<std::pair<int64_t, int64_t>> pad(std::vector<std::pair<int64_t, int64_t>> ranges, int64_t padding,
                                             int64_t audioLength) {
    // Ranges arrive in ascending order from detectSpeechSampleRanges, so each range is only
    // weighed against the next one.
    if (ranges.empty()) return ranges;
    ranges.front().first = std::max<int64_t>(arithmetic::subtract(ranges.front().first, padding), 0);
    for (size_t i = 0; i + 1 < ranges.size(); ++i) {
        const int64_t gap = arithmetic::subtract(ranges[i + 1].first, ranges[i].second);
        // Close neighbours share their gap instead of overlapping. With padding 1600, a gap of
        // 2000 (less than 3200) widens each side by 1000, so the ranges meet in the middle; a gap
        // of 4000 widens each side by the full 1600.
        const int64_t widening = gap < arithmetic::add(padding, padding) ? gap / 2 : padding;
        ranges[i].second = std::min(arithmetic::add(ranges[i].second, widening), audioLength);
        ranges[i + 1].first = std::max<int64_t>(arithmetic::subtract(ranges[i + 1].first, widening), 0);
    }
    ranges.back().second = std::min(arithmetic::add(ranges.back().second, padding), audioLength);

    std::vector<std::pair<int64_t, int64_t>> result;
    for (auto [start, end] : ranges) {
        // End is kept at or after start, so this step can only shrink a range. A range left empty
        // by it is dropped.
        start = std::clamp<int64_t>(start, 0, std::max<int64_t>(audioLength, 0));
        end = std::clamp<int64_t>(end, start, std::max(audioLength, start));
        if (start < end) result.emplace_back(start, end);
    }
    return result;
}

}  // namespace

// Each probability stands for the chunk starting at index × chunkSize. A segment opens on a chunk
// at or above the threshold. It closes after enough silence below the negative threshold, or it is
// split once it runs too long.
std::vector<std::pair<int64_t, int64_t>> VadManager::detectSpeechSampleRanges(std::span<const float> probabilities,
                                                                               int64_t audioLengthSamples,
                                                                               float threshold,
                                                                               const VadSegmentationConfig& config) {
    if (probabilities.empty()) return {};
    const float negativeThreshold = config.effectiveNegativeThreshold(threshold);
    const int64_t minSpeech = arithmetic::samples(config.minSpeechDuration);
    const int64_t padding = arithmetic::samples(config.speechPadding);
    const int64_t minSilence = arithmetic::samples(config.minSilenceDuration);
    const int64_t minSplitSilence = arithmetic::samples(config.minSilenceAtMaxSpeech);
    std::optional<int64_t> maxSpeech;
    // Only a positive infinite maxSpeechDuration turns splitting off. Otherwise the limit leaves
    // room for one chunk and both paddings, clamped at 0. For example, 160000 samples with a
    // padding of 480 give 160000 − 4096 − 960 = 154944.
    if (!(std::isinf(config.maxSpeechDuration) && config.maxSpeechDuration > 0)) {
        const int64_t limit = arithmetic::subtract(
            arithmetic::subtract(arithmetic::samples(config.maxSpeechDuration), chunkSize),
            arithmetic::add(padding, padding));
        maxSpeech = std::max<int64_t>(limit, 0);
    }

    // The scan state: whether a segment is open and where it began, the pending silence inside it,
    // and the split candidates gathered since the segment (or the last split) began.
    bool triggered = false;
    int64_t segmentStart = 0;
    std::optional<int64_t> silenceStart;
    std::optional<float> silenceLowest;
    std::vector<CandidateSilence> silences;
    std::vector<std::pair<int64_t, int64_t>> ranges;

    const auto record = [&](int64_t start, int64_t end) {
        // Ranges shorter than minSpeech are dropped, and ends are cut at the audio length.
        if (start < end && arithmetic::subtract(end, start) >= minSpeech)
            ranges.emplace_back(start, std::min(end, audioLengthSamples));
    };
    const auto clearSilence = [&] {
        silenceStart.reset();
        silenceLowest.reset();
    };
    // A silent chunk of a segment: start or extend the pending silence; close the segment once the
    // silence is long enough.
    const auto accountSilence = [&](int64_t position, float probability) {
        if (!silenceStart) silenceStart = position;
        silenceLowest = silenceLowest ? std::min(*silenceLowest, probability) : probability;
        // For example, with minSilence 1600, silent chunks at 8192 and 12288 behave as follows.
        // The first starts the silence. The second lies 4096 past it, so the segment is recorded
        // as ending at 8192. With minSilence 0, a single silent chunk closes the segment.
        if (arithmetic::subtract(position, *silenceStart) >= minSilence) {
            record(segmentStart, *silenceStart);
            triggered = false;
            clearSilence();
            silences.clear();
        }
    };

    for (size_t i = 0; i < probabilities.size(); ++i) {
        const float p = probabilities[i];
        const int64_t current = static_cast<int64_t>(i) * chunkSize;
        // A speech chunk ends any pending silence. That silence becomes a split candidate only if
        // it is strictly longer than minSplitSilence.
        if (p >= threshold) {
            if (silenceStart && arithmetic::subtract(current, *silenceStart) > minSplitSilence) {
                silences.push_back({*silenceStart, current - *silenceStart, silenceLowest.value_or(1.0f)});
            }
            clearSilence();
            if (!triggered) {
                triggered = true;
                segmentStart = current;
                // The opening chunk skips the max-speech check, which starts with the next chunk.
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        // Once the segment is longer than maxSpeech, it is cut at the chosen silence's start or,
        // with no candidate, at the current chunk.
        if (maxSpeech && arithmetic::subtract(current, segmentStart) > *maxSpeech) {
            const CandidateSilence* chosen = chooseSilence(silences, config);
            const std::optional<CandidateSilence> split = chosen ? std::optional(*chosen) : std::nullopt;
            record(segmentStart, split ? split->start : current);
            silences.clear();
            clearSilence();
            // If the chosen silence ended before this chunk, a new segment starts where that
            // silence ended, and this chunk may begin a fresh silence. Otherwise the segment just
            // closes, and another speech chunk is needed to reopen it.
            if (split && arithmetic::add(split->start, split->duration) < current) {
                // Speech goes on after the chosen silence.
                segmentStart = split->start + split->duration;
                if (p < negativeThreshold) accountSilence(current, p);
            } else {
                triggered = false;
            }
            continue;
        }
        // A chunk between the negative threshold and the threshold neither extends nor cancels a
        // pending silence.
        if (p < negativeThreshold) accountSilence(current, p);
    }

    // A segment still open at the end runs to the audio length.
    if (triggered && segmentStart < audioLengthSamples) record(segmentStart, audioLengthSamples);
    return pad(std::move(ranges), padding, audioLengthSamples);
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples,
                                                  const VadSegmentationConfig& config) {
    // One lock spans inference and segmentation so no other call interleaves. The ...Locked
    // variants are used because mutex_ is not recursive, and calling the locking overload here
    // would deadlock.
    std::lock_guard lock(mutex_);
    const auto results = processAudioSamplesLocked(samples);
    return segmentSpeechLocked(results, static_cast<int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                                  const VadSegmentationConfig& config) {
    std::lock_guard lock(mutex_);
    return segmentSpeechLocked(results, totalSamples, config);
}

std::vector<VadSegment> VadManager::segmentSpeechLocked(const std::vector<VadResult>& results,
                                                        int64_t totalSamples,
                                                        const VadSegmentationConfig& config) const {
    // Empty results or a non-positive length give no segments, so this never reaches the scan with
    // nothing to scan.
    if (results.empty() || totalSamples <= 0) return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results)
        probabilities.push_back(result.probability);
    // The manager's defaultThreshold is handed to config.speechThreshold as the fallback.
    const float threshold = config.speechThreshold(config_.defaultThreshold);
    std::vector<VadSegment> segments;
    for (auto [start, end] : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        start = std::clamp<int64_t>(start, 0, totalSamples);
        end = std::clamp<int64_t>(end, start, totalSamples);
        // Samples become seconds at 16 kHz; for example, sample 8000 becomes 0.5 s.
        segments.push_back({static_cast<double>(start) / static_cast<double>(sampleRate),
                            static_cast<double>(end) / static_cast<double>(sampleRate)});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto segments = segmentSpeech(samples, config);
    const auto count = static_cast<int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    pieces.reserve(segments.size());
    for (const auto& segment : segments) {
        // Segment times are turned back into sample indices and clamped, so each slice stays
        // inside `samples` even if rounding pushes an end past it.
        const int64_t start = std::clamp<int64_t>(segment.startSample(sampleRate), 0, count);
        const int64_t end = std::clamp<int64_t>(segment.endSample(sampleRate), start, count);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

}  // namespace tessaphone
