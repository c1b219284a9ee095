/*
 * Scores a hypothesis diarization against a reference as a frame-based diarization error rate.
 * `compute` validates the step and the collar, indexes the speakers by label, and turns each side
 * into per-speaker activity rows over a shared frame grid. It counts the frames each hypothesis
 * and reference pair share, and picks the one-to-one mapping with the largest total overlap
 * through `HungarianAssignment`. Each scored frame, meaning one outside the reference collars,
 * then adds to miss, false alarm and confusion, and the frame counts are turned into seconds with
 * the step.
 */
#include "toolkit/Diarizer/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"
#include "toolkit/Diarizer/HungarianAssignment.hpp"

namespace tessaphone::DiarizationDER {

namespace {

// Segments with an infinite or NaN bound are skipped everywhere: in the activity rows, in the
// collars and in the grid length.
bool hasFiniteBounds(const DERSpeakerSegment& segment) {
    return std::isfinite(segment.start) && std::isfinite(segment.end);
}

/// Distinct labels in order of first appearance, and each segment's speaker index.
struct Speakers {
    std::vector<std::string> labels;
    std::vector<size_t> segmentSpeaker;

    // A repeated label reuses its first index, so all of a speaker's segments land in one row.
    explicit Speakers(std::span<const DERSpeakerSegment> segments) {
        std::unordered_map<std::string, size_t> indices;
        segmentSpeaker.reserve(segments.size());
        for (const auto& segment : segments) {
            const auto [entry, added] = indices.emplace(segment.speaker, labels.size());
            if (added) labels.push_back(segment.speaker);
            segmentSpeaker.push_back(entry->second);
        }
    }
};

/// Per speaker, one byte per frame: whether the speaker is active (speaker-major rows of N frames).
std::vector<uint8_t> activity(std::span<const DERSpeakerSegment> segments, const Speakers& speakers, int64_t frames,
                              double frameStep) {
    std::vector<uint8_t> active(speakers.labels.size() * static_cast<size_t>(frames), 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        if (!hasFiniteBounds(segment) || !(segment.start < segment.end)) continue;
        // `ceil(x / step - 0.5)` rounds to the nearest frame, with halves going down. With a step
        // of 0.01, a start of 0.123 gives frame 12 and an end of 0.456 gives 46, so frames 12 to
        // 45 are active.
        const int64_t first = std::clamp<int64_t>(
            diarizer_frames::toFrameIndex(std::ceil(segment.start / frameStep - 0.5), "A segment start frame"), 0,
            frames);
        const int64_t last = std::clamp<int64_t>(
            diarizer_frames::toFrameIndex(std::ceil(segment.end / frameStep - 0.5), "A segment end frame"), 0,
            frames);
        // A segment too short to span a frame boundary after rounding adds nothing.
        if (first >= last) continue;
        uint8_t* row = active.data() + speakers.segmentSpeaker[i] * static_cast<size_t>(frames);
        // Setting bytes to 1 means overlapping segments of the same speaker merge instead of being
        // counted twice.
        std::fill(row + first, row + last, uint8_t{1});
    }
    return active;
}

/// One byte per frame: whether it is scored (not within half the collar of a reference boundary).
std::vector<uint8_t> scoredFrames(std::span<const DERSpeakerSegment> ref, int64_t frames, double frameStep,
                                  double collar) {
    std::vector<uint8_t> scored(static_cast<size_t>(frames), 1);
    // A collar of zero leaves every frame scored.
    if (collar <= 0) return scored;
    const double half = collar / 2;
    for (const auto& segment : ref) {
        if (!hasFiniteBounds(segment) || !(segment.start < segment.end)) continue;
        for (double boundary : {segment.start, segment.end}) {
            // Only reference boundaries are collared. With a step of 0.1, a collar of 0.5 and a
            // boundary at 1.0, the first frame is floor(7.5) = 7 and the end is ceil(12.5) = 13,
            // so frames 7 to 12 are dropped.
            const int64_t first = std::clamp<int64_t>(
                diarizer_frames::toFrameIndex(std::floor((boundary - half) / frameStep), "A collar start frame"), 0,
                frames);
            const int64_t last = std::clamp<int64_t>(
                diarizer_frames::toFrameIndex(std::ceil((boundary + half) / frameStep), "A collar end frame"), 0,
                frames);
            if (first < last) std::fill(scored.begin() + first, scored.begin() + last, uint8_t{0});
        }
    }
    return scored;
}

}  // namespace

DERResult compute(std::span<const DERSpeakerSegment> ref, std::span<const DERSpeakerSegment> hyp, double frameStep,
                  double collar) {
    if (!std::isfinite(frameStep) || frameStep <= 0) {
        throw std::invalid_argument("The frame step must be a finite number of seconds above 0");
    }
    if (!std::isfinite(collar) || collar < 0) {
        throw std::invalid_argument("The collar must be a finite number of seconds, 0 or more");
    }

    const Speakers refSpeakers(ref);
    const Speakers hypSpeakers(hyp);
    const size_t refCount = refSpeakers.labels.size();
    const size_t hypCount = hypSpeakers.labels.size();

    // `maxEnd` starts at 0, so negative ends do not shrink the grid. With a latest end of 3 s and
    // a step of 0.5, the grid has 6 + 1 = 7 frames.
    double maxEnd = 0;
    for (auto segments : {ref, hyp}) {
        for (const auto& segment : segments) {
            if (hasFiniteBounds(segment)) maxEnd = std::max(maxEnd, segment.end);
        }
    }
    const int64_t frames = diarizer_frames::add(
        diarizer_frames::toFrameIndex(std::ceil(maxEnd / frameStep), "The frame count"), 1);
    // With no speakers on either side, the result is the default one, with every value at 0 and an
    // empty mapping.
    if (frames < 1 || refCount + hypCount == 0) return {};

    const auto refActive = activity(ref, refSpeakers, frames, frameStep);
    const auto hypActive = activity(hyp, hypSpeakers, frames, frameStep);
    const auto frameCount = static_cast<size_t>(frames);
    const auto refRow = [&](size_t r) { return refActive.data() + r * frameCount; };
    const auto hypRow = [&](size_t h) { return hypActive.data() + h * frameCount; };

    // Frames shared by each hypothesis and reference speaker.
    std::vector<int64_t> overlap(hypCount * refCount, 0);
    for (size_t h = 0; h < hypCount; ++h) {
        for (size_t r = 0; r < refCount; ++r) {
            const uint8_t* a = hypRow(h);
            const uint8_t* b = refRow(r);
            int64_t shared = 0;
            // Activity bytes are 0 or 1, so the AND counts the frames where both speakers are
            // active.
            for (size_t f = 0; f < frameCount; ++f)
                shared += a[f] & b[f];
            overlap[h * refCount + r] = shared;
        }
    }

    // The mapping of largest total overlap: costs are the largest overlap minus each overlap.
    const size_t n = std::max(hypCount, refCount);
    const int64_t largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    // The matrix is padded to square with `largest`, which is the cost of zero overlap. Minimising
    // `largest - overlap` maximises the total overlap. For example, overlaps of h0: [5, 2] and h1:
    // [1, 4] give costs of [[0, 3], [4, 1]], which maps h0 to r0 and h1 to r1, for an overlap of
    // 9.
    std::vector<int64_t> costs(n * n, largest);
    for (size_t h = 0; h < hypCount; ++h) {
        for (size_t r = 0; r < refCount; ++r)
            costs[h * n + r] = largest - overlap[h * refCount + r];
    }
    const auto assignment = HungarianAssignment::solve(costs, static_cast<int64_t>(n));

    DERResult result;
    std::vector<int64_t> mappedRef(hypCount, -1);
    for (size_t h = 0; h < hypCount; ++h) {
        const int64_t r = assignment[h];
        // A hypothesis speaker is mapped only to a real reference column with positive overlap.
        // Padding columns and zero-overlap pairs leave it at -1, so its speech counts as confusion
        // or false alarm.
        if (r >= 0 && static_cast<size_t>(r) < refCount && overlap[h * refCount + static_cast<size_t>(r)] > 0) {
            mappedRef[h] = r;
            result.mapping[hypSpeakers.labels[h]] = refSpeakers.labels[static_cast<size_t>(r)];
        }
    }

    const auto scored = scoredFrames(ref, frames, frameStep, collar);
    int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
    for (size_t f = 0; f < frameCount; ++f) {
        if (!scored[f]) continue;
        int64_t refActiveCount = 0, hypActiveCount = 0, correct = 0;
        for (size_t r = 0; r < refCount; ++r)
            refActiveCount += refRow(r)[f];
        for (size_t h = 0; h < hypCount; ++h) {
            if (!hypRow(h)[f]) continue;
            ++hypActiveCount;
            if (mappedRef[h] >= 0 && refRow(static_cast<size_t>(mappedRef[h]))[f]) ++correct;
        }
        // Suppose 2 reference speakers are active and 1 hypothesis speaker is active and mapped to
        // one of them: that frame adds 1 to miss, 0 to false alarm and 0 to confusion. The total
        // counts each active reference speaker, so overlapped speech counts once per speaker.
        miss += std::max<int64_t>(refActiveCount - hypActiveCount, 0);
        falseAlarm += std::max<int64_t>(hypActiveCount - refActiveCount, 0);
        confusion += std::min(refActiveCount, hypActiveCount) - correct;
        total += refActiveCount;
    }

    result.miss = static_cast<double>(miss) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(total) * frameStep;
    // When there is no scored reference speech, the rate is 0 rather than the result of dividing
    // by zero.
    result.der = total > 0 ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech : 0;
    return result;
}

}  // namespace tessaphone::DiarizationDER
