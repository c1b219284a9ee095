/*
 * Plans the overlapping decode windows for one long recording. plan takes the window length and
 * stride from chunkLayout and strideSamples, and gets window starts either on a fixed grid or
 * moved onto quiet frame edges by silenceAlignedChunkStarts. It then finds where speech ends,
 * builds windows from the starts with planWindows and converts them to global encoder frames with
 * windowFrames, each step using the previous one's output. Every audio access goes through read,
 * and meanSquare and frameEnergySums turn samples into the energies the pause searches compare.
 * All methods are const or static and keep nothing between calls.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {

namespace {

constexpr int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
/// Samples one window may take (15 s), less one mel hop.
constexpr int64_t windowBudget = ASRConstants::maxModelSamples - ASRConstants::melHopSize;
/// A searched start keeps the next window overlapping the current one by at least this much (0.48 s).
constexpr int64_t minimumWindowOverlap = 7680;
/// The pause search looks at the last five seconds of a window.
constexpr int64_t pauseSearchSamples = 80000;
/// Frames read per block when summing frame energies.
constexpr int64_t energyBlockFrames = 256;

// Truncates toward zero to a whole number of frames, e.g. 3,000 gives 2,560 and -100 gives 0.
int64_t alignedDown(int64_t samples) {
    return samples / frameSamples * frameSamples;
}

/// Ascending, with not-a-number last, so the sort has a strict weak order.
bool ascending(float a, float b) {
    // Two NaNs both return false and so count as equivalent, which the strict weak order allows.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace

void ChunkProcessor::read(std::span<float> destination, int64_t offset) const {
    // Zeroing before the copy is what makes samples the source does not write read as silence; the
    // empty check follows, so an empty read needs no source.
    std::fill(destination.begin(), destination.end(), 0.0f);
    if (destination.empty()) return;
    if (!sampleSource) throw ASRError::processingFailed("Window planning needs the audio's sample source");
    sampleSource->copySamples(destination, offset, static_cast<int64_t>(destination.size()));
}

// Accumulates in double so long ranges lose little precision, e.g. samples 0.5 and -0.5 give 0.25.
float ChunkProcessor::meanSquare(int64_t begin, int64_t end) const {
    if (end <= begin) return 0;
    std::vector<float> samples(static_cast<size_t>(end - begin));
    read(samples, begin);
    double sum = 0;
    for (float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return static_cast<float>(sum / static_cast<double>(end - begin));
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    ChunkLayout layout;
    layout.melContextSamples = melChunkContext ? melContextSamples : 0;
    // The max keeps a window at least one frame long even when the context exceeds the budget.
    // With a 239,360-sample budget and 1,280 samples of context, a window is 238,080 samples.
    layout.chunkSamples = alignedDown(std::max(windowBudget - layout.melContextSamples, frameSamples));
    layout.strideSamples = strideSamples(layout.chunkSamples);
    const bool warmup = !melChunkContext && modelVersion && isV3Family(*modelVersion);
    layout.warmupPrefixSamples = warmup ? noMelWarmupPrefixFrames * frameSamples : 0;
    return layout;
}

int64_t ChunkProcessor::strideSamples(int64_t forChunkSamples) const {
    // A negative or non-finite overlap counts as none.
    const double wanted = overlapSeconds * static_cast<double>(ASRConstants::sampleRate);
    // Overlap is capped at half the window, so the stride never falls below half of it.
    const int64_t half = forChunkSamples / 2;
    int64_t overlap = 0;
    if (std::isfinite(wanted) && wanted > 0) {
        // The wanted value is compared with half as a double before any cast, so a huge overlap
        // never reaches the integer conversion. Example: 2 s at 16 kHz is 32,000, which leaves a
        // 238,080-sample window a 206,080-sample stride.
        overlap = wanted >= static_cast<double>(half) ? half : std::min(half, static_cast<int64_t>(wanted));
    }
    overlap = alignedDown(overlap);
    return alignedDown(std::max(forChunkSamples - overlap, frameSamples));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(
    int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts = {{0, false, false}};
    if (strideSamples < 1) return starts;
    // Example: 500,000 samples with a 206,080-sample stride give starts 0, 206,080 and 412,160.
    for (int64_t start = strideSamples; start < totalSamples; start += strideSamples) {
        starts.push_back({start, false, false});
    }
    return starts;
}

std::vector<float> ChunkProcessor::frameEnergySums() const {
    std::vector<float> sums;
    if (totalSamples <= 0) return sums;
    // Ceiling division, so a trailing partial frame gets its own sum.
    const int64_t frames = (totalSamples + frameSamples - 1) / frameSamples;
    sums.reserve(static_cast<size_t>(frames));
    std::vector<float> block;
    // Blocks of 256 frames bound the buffer, and because each block starts on a frame boundary no
    // frame straddles two blocks.
    for (int64_t offset = 0; offset < totalSamples; offset += energyBlockFrames * frameSamples) {
        const int64_t count = std::min(energyBlockFrames * frameSamples, totalSamples - offset);
        block.resize(static_cast<size_t>(count));
        read(block, offset);
        for (int64_t frameStart = 0; frameStart < count; frameStart += frameSamples) {
            const int64_t frameEnd = std::min(frameStart + frameSamples, count);
            double sum = 0;
            for (int64_t i = frameStart; i < frameEnd; ++i) {
                sum += static_cast<double>(block[static_cast<size_t>(i)]) * block[static_cast<size_t>(i)];
            }
            sums.push_back(static_cast<float>(sum));
        }
    }
    return sums;
}

std::optional<int64_t> ChunkProcessor::latestPauseCut(int64_t previousStart, int64_t chunkSamples,
                                                      const std::vector<float>& frameEnergySums) const {
    const int64_t end = previousStart + chunkSamples;
    // The cut must leave at least one whole frame after it inside both the window and the audio.
    const int64_t limit = std::min(totalSamples, end) - frameSamples;
    // The search covers the window's last 80,000 samples but never starts within one frame of the
    // previous start.
    const int64_t from = std::max(previousStart + frameSamples, end - pauseSearchSamples);
    if (from >= limit) return std::nullopt;

    struct Candidate {
        int64_t start;
        float energy;
    };
    std::vector<Candidate> candidates;
    const auto sumCount = static_cast<int64_t>(frameEnergySums.size());
    // Each candidate is the frame edge k × 1,280, scored as the mean square of the two frames
    // around it: the sums of frames k-1 and k over 2,560 samples.
    for (int64_t k = std::max<int64_t>((previousStart + frameSamples) / frameSamples, 1);
         k * frameSamples <= limit && k < sumCount; ++k) {
        const float energy =
            (frameEnergySums[static_cast<size_t>(k - 1)] + frameEnergySums[static_cast<size_t>(k)]) /
            static_cast<float>(2 * frameSamples);
        candidates.push_back({k * frameSamples, energy});
    }
    // The peak is taken over every edge after the previous start, before trimming to the search
    // range, so quietness is judged against the whole window so far.
    float peak = -std::numeric_limits<float>::infinity();
    for (const Candidate& candidate : candidates) {
        if (candidate.energy > peak) peak = candidate.energy;
    }
    // A silent window, or one whose peak is NaN, has no pause to measure against.
    if (candidates.empty() || !(peak > 0)) return std::nullopt;

    std::erase_if(candidates, [from](const Candidate& candidate) { return candidate.start < from; });
    // A qualifying run needs three edges, so two or fewer cannot hold one.
    if (candidates.size() <= 2) return std::nullopt;

    // level is an RMS amplitude: 18% of the peak's RMS, at least 0.004; squaring it compares
    // against mean squares. Example: a peak of 0.01 has RMS 0.1, giving level 0.018 and threshold
    // 0.000324.
    const float level = std::max(0.18f * std::sqrt(peak), 0.004f);
    const float threshold = level * level;
    auto quiet = [&](int64_t i) { return candidates[static_cast<size_t>(i)].energy <= threshold; };
    // The remaining candidates are consecutive edges, so index runs are time runs. Scanning from
    // the latest edge, each quiet run is extended back to its earliest edge j, and the first run
    // of three or more returns its middle. Example: quiet indices 10 to 13 return index 11; a
    // shorter run is skipped past.
    for (auto i = static_cast<int64_t>(candidates.size()) - 1; i >= 0;) {
        if (!quiet(i)) {
            --i;
            continue;
        }
        int64_t j = i;
        while (j > 0 && quiet(j - 1))
            --j;
        if (i - j + 1 >= 3) return candidates[static_cast<size_t>((i + j) / 2)].start;
        i = j - 1;
    }
    return std::nullopt;
}

bool ChunkProcessor::shouldUseWarmupPrefix(int64_t at) const {
    constexpr int64_t step = 320;
    constexpr int64_t silenceSamples = 3200;
    constexpr float silentRms = 0.003f;
    int64_t readSamples = 0;
    for (int64_t position = std::max<int64_t>(at, 0);;) {
        if (position >= totalSamples) return true;
        const int64_t count = std::min(step, totalSamples - position);
        if (std::sqrt(meanSquare(position, position + count)) >= silentRms) return true;
        position += count;
        readSamples += count;
        if (readSamples >= silenceSamples) return false;
    }
}

float ChunkProcessor::boundaryEnergyScore(int64_t centeredAt, int64_t halfWindowSamples) const {
    // The window is clipped to the audio, so edges near either end average over fewer samples.
    return meanSquare(std::max<int64_t>(centeredAt - halfWindowSamples, 0),
                      std::min(centeredAt + halfWindowSamples, totalSamples));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    int64_t chunkSamples, int64_t strideSamples, bool canUseWarmupPrefix, bool preferLatePause) const {
    std::vector<ChunkStartDecision> starts = {{0, false, false}};
    // The frame sums are read once and reused by every late-pause search.
    const std::vector<float> sums = preferLatePause ? frameEnergySums() : std::vector<float>();
    // Audio no longer than one stride needs only the start at 0.
    if (totalSamples <= strideSamples || strideSamples < 1) return starts;

    const int64_t lastFrame = (totalSamples - 1) / frameSamples;
    int64_t previous = 0;
    int64_t nominal = strideSamples;

    // The quietest frame edge of frames lo...hi that lies after the previous
    // start and within the limit, with the median energy of all examined edges.
    struct Search {
        std::vector<float> energies;
        int64_t bestPosition;
        // Starting at the float maximum lets the first examined edge always become the best.
        float bestEnergy = std::numeric_limits<float>::max();

        float median() const {
            std::vector<float> sorted = energies;
            std::sort(sorted.begin(), sorted.end(), ascending);
            // Takes the upper middle for an even count and needs at least one energy; both callers
            // check for that first.
            return sorted[sorted.size() / 2];
        }
        /// Whether the best edge is at most `fraction` of the median (or silent
        /// when the median is).
        bool accepts(float fraction) const {
            const float middle = median();
            return (middle > 0 && bestEnergy <= fraction * middle) || (middle <= 0 && bestEnergy <= 0);
        }
    };
    // Only edges after the previous start and up to the limit are scored, and only they feed the
    // median; the energy spans the frame before and after the edge, clipped at the end of the
    // audio.
    auto search = [&](int64_t lo, int64_t hi, int64_t limit, int64_t fallback) {
        Search result{{}, fallback};
        for (int64_t k = lo; k <= hi; ++k) {
            const int64_t position = k * frameSamples;
            if (!(previous < position && position <= limit)) continue;
            const float energy =
                meanSquare(position - frameSamples, std::min(position + frameSamples, totalSamples));
            result.energies.push_back(energy);
            if (energy < result.bestEnergy) {
                result.bestEnergy = energy;
                result.bestPosition = position;
            }
        }
        return result;
    };

    // Each pass appends one start. On the grid path nominal advances by the stride whatever start
    // was picked; after a late pause it restarts one stride past the cut.
    while (true) {
        std::optional<int64_t> cut;
        if (preferLatePause) cut = latestPauseCut(previous, chunkSamples, sums);
        if (cut) {
            starts.push_back({*cut, false, true});
            previous = *cut;
            nominal = *cut + strideSamples;
        } else {
            // The limit keeps the next window overlapping the current one by at least
            // minimumWindowOverlap.
            const int64_t limit = previous + chunkSamples - minimumWindowOverlap;
            const int64_t nominalFrame = nominal / frameSamples;
            // The fallback is the nominal grid edge, kept at least one frame past the previous
            // start and no later than the limit. Example: previous 0, window 238,080, stride
            // 206,080 give limit 230,400 and fallback 206,080.
            const int64_t fallback =
                std::min(limit, std::max(nominalFrame * frameSamples, previous + frameSamples));
            int64_t start = fallback;
            bool useWarmupPrefix = false;
            bool pauseCut = false;

            // The wide search spans 50 frames each side. Below 65,280 samples the nominal frame is
            // at most 50, so the low end would not be positive, and the search starts at frame 1
            // instead.
            const int64_t wideLow = nominal < 65280 ? 1 : nominalFrame - 50;
            const Search wide = search(wideLow, std::min(nominalFrame + 50, lastFrame), limit, fallback);
            // A wide edge is taken only at 5% of the median or less; failing that, a 6-frame
            // search around the nominal edge accepts 35%.
            if (!wide.energies.empty() && wide.accepts(0.05f)) {
                start = wide.bestPosition;
                pauseCut = true;
                if (canUseWarmupPrefix) {
                    useWarmupPrefix = shouldUseWarmupPrefix(start);
                    const float median = wide.median();
                    const int64_t nextLimit = start + chunkSamples - minimumWindowOverlap;
                    // An early silence whose windows would both begin and end in speech is given up.
                    if (median > 0 && useWarmupPrefix && start < fallback && nextLimit < totalSamples &&
                        boundaryEnergyScore(fallback, frameSamples) > 0.8f * median &&
                        boundaryEnergyScore(nextLimit, frameSamples) > 0.8f * median) {
                        start = fallback;
                        useWarmupPrefix = false;
                        pauseCut = false;
                    }
                }
            } else {
                const Search narrow = search(std::max<int64_t>(1, nominalFrame - 6),
                                             std::min(nominalFrame + 6, lastFrame), limit, fallback);
                if (!narrow.energies.empty() && narrow.accepts(0.35f)) start = narrow.bestPosition;
            }

            // Keeps the starts strictly increasing when no edge after the previous start was
            // chosen; a start forced this way is not counted as a pause.
            if (start <= previous) {
                start = std::min(totalSamples, previous + strideSamples);
                pauseCut = false;
            }
            starts.push_back({start, useWarmupPrefix, pauseCut});
            previous = start;
            nominal += strideSamples;
        }
        if (nominal >= totalSamples) return starts;
    }
}

int64_t ChunkProcessor::speechEndSamples() const {
    constexpr float speechRms = 0.0005f;
    if (totalSamples <= 0) return totalSamples;
    for (int64_t end = totalSamples;; end -= frameSamples) {
        // Steps are aligned to the end of the audio, so the first may be shorter. Example: for
        // 10,000 samples it checks [8,720, 10,000), then [7,440, 8,720), down to [0, 1,040), and
        // then returns the full length.
        if (std::sqrt(meanSquare(std::max<int64_t>(end - frameSamples, 0), end)) >= speechRms) return end;
        if (end <= frameSamples) return totalSamples;
    }
}

std::vector<ChunkProcessor::PlannedWindow> ChunkProcessor::planWindows(
    const std::vector<ChunkStartDecision>& starts, const ChunkLayout& layout, int64_t speechEndSamples,
    bool speechTrimming, bool preferLatePause) const {
    std::vector<PlannedWindow> windows;
    const int64_t chunk = layout.chunkSamples;
    const int64_t speechEnd = std::min(speechEndSamples, totalSamples);
    int64_t start = 0;
    bool useWarmup = false;
    // Without starts, planning begins at 0 and continues on the stride grid; empty audio gives no
    // windows.
    if (starts.empty()) {
        if (totalSamples < 1) return windows;
    } else {
        start = starts[0].start;
        if (start >= totalSamples) return windows;
        useWarmup = starts[0].useWarmupPrefix;
    }

    for (size_t i = 0;; ++i) {
        // Windows after the first may take a warm-up, but never more audio than lies before their
        // start.
        int64_t warmup = i > 0 && useWarmup ? std::min(start, layout.warmupPrefixSamples) : 0;
        if (speechTrimming) {
            // The last window takes as much earlier audio as still fits in front of its remaining speech.
            const int64_t firstSpan = std::max(chunk - warmup, frameSamples);
            const int64_t remaining = speechEnd - start;
            if (start + firstSpan >= totalSamples && start > 0 && remaining > 0) {
                // room is the window length left after the remaining speech, in whole frames; the
                // warm-up grows to fill it, bounded by the audio before the start.
                const int64_t room = alignedDown(chunk - remaining);
                if (room > 0) warmup = std::max(warmup, std::min(alignedDown(start), room));
            }
        }
        const int64_t span = std::max(chunk - warmup, frameSamples);
        const int64_t rawEnd = start + span;
        const int64_t chunkEnd = std::min(rawEnd, totalSamples);
        if (chunkEnd <= start) break;
        int64_t audioEnd =
            speechTrimming && rawEnd >= totalSamples ? std::min(chunkEnd, speechEndSamples) : chunkEnd;
        if (preferLatePause && rawEnd < totalSamples && i + 1 < starts.size() && starts[i + 1].pauseCut) {
            // The window stops at the next pause cut, leaving the audio after the pause to the
            // next window.
            audioEnd = std::min(audioEnd, starts[i + 1].start);
        }
        if (audioEnd <= start) break;
        // Spectrogram context goes to later windows only when they have no warm-up.
        const int64_t context = i > 0 && warmup == 0 ? layout.melContextSamples : 0;
        windows.push_back(
            {static_cast<int64_t>(i), start, warmup, context, chunkEnd, audioEnd, rawEnd >= totalSamples});
        if (rawEnd >= totalSamples) break;

        if (i + 1 < starts.size()) {
            start = starts[i + 1].start;
            useWarmup = starts[i + 1].useWarmupPrefix;
        } else {
            // Past the given starts the windows continue on the stride grid without warm-up.
            if (layout.strideSamples < 1) break;
            start += layout.strideSamples;
            useWarmup = false;
        }
        if (start >= totalSamples) break;
    }
    return windows;
}

std::vector<ChunkProcessor::WindowFrames> ChunkProcessor::windowFrames(
    const std::vector<PlannedWindow>& windows) {
    std::vector<WindowFrames> frames;
    frames.reserve(windows.size());
    for (const PlannedWindow& window : windows) {
        // Decoding reaches back only when there is a warm-up, by the larger of warm-up and
        // context; context alone does not move the decode start. Example: start 206,080 with a
        // 64,000-sample warm-up begins at frame 111.
        const int64_t decodeStart = window.warmupSamples > 0
                                        ? window.start - std::max(window.contextSamples, window.warmupSamples)
                                        : window.start;
        frames.push_back({decodeStart / frameSamples, window.audioEnd / frameSamples});
    }
    return frames;
}

ChunkProcessor::WindowPlan ChunkProcessor::plan(bool melChunkContext,
                                                std::optional<AsrModelVersion> modelVersion,
                                                bool hasEncoderLadder) const {
    WindowPlan plan;
    plan.layout = chunkLayout(melChunkContext, modelVersion);
    const bool v3Family = modelVersion && isV3Family(*modelVersion);
    // The second condition adds nothing beyond the first, because chunkLayout gives a warm-up
    // prefix only in that same case.
    const bool silenceAligned = (!melChunkContext && v3Family) || plan.layout.warmupPrefixSamples > 0;
    plan.starts = silenceAligned
                      ? silenceAlignedChunkStarts(plan.layout.chunkSamples, plan.layout.strideSamples,
                                                  plan.layout.warmupPrefixSamples > 0, hasEncoderLadder)
                      : regularChunkStarts(plan.layout.strideSamples);
    // Comparing an empty optional with tdtJa is false, so a missing model version gets no speech
    // trimming.
    plan.speechTrimming = v3Family || modelVersion == AsrModelVersion::tdtJa;
    plan.speechEndSamples = plan.speechTrimming ? speechEndSamples() : totalSamples;
    plan.windows =
        planWindows(plan.starts, plan.layout, plan.speechEndSamples, plan.speechTrimming, hasEncoderLadder);
    plan.frames = windowFrames(plan.windows);
    return plan;
}

}  // namespace tessaphone
