/*
 * Finds gaps between timestamps in a token stream that still hold speech-like audio, decodes those
 * stretches again and splices any recovered tokens back in. repairSeamGaps picks the gaps by
 * measuring loudness with speechLikeSeconds against a given threshold; adaptiveSpeechRmsThreshold
 * derives such a threshold from the whole audio. For each gap it builds a probe of up to two audio
 * placements. The probes run in parallel on the AsrManager workers through recoverSeamGap, which
 * keeps only tokens strictly inside the gap and trims echoes of the neighbouring words. Recovered
 * tokens are merged in by timestamp, and the scan repeats for a bounded number of passes.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "platform/concurrency/TaskGroup.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace tessaphone {

namespace {

// Samples per encoder frame. With the 16000 samples per second used below, one frame is 0.08 s,
// the factor used throughout this file.
constexpr int64_t frameSamples = 1280;
constexpr double minimumSpeechSeconds = 0.5;
// At most 32 probes over all passes, and at most 3 passes, which bounds the number of extra
// decodes.
constexpr int64_t maxProbes = 32;
constexpr int64_t maxPasses = 3;
// Samples left free below the window size when sizing a probe.
constexpr int64_t probeMarginSamples = 160;
// A recovered token within 6 frames of a neighbour that has the same id or the same lowercased
// piece is treated as an echo of it.
constexpr int64_t neighborRepeatFrames = 6;

// Audio to decode, beginning at sample start. isLastChunk is set when the nominal window reaches
// the end of the audio.
struct Placement {
    int64_t start = 0;
    std::vector<float> audio;
    bool isLastChunk = false;
};

// One gap in frames, the nearest word tokens before and after it (used to trim echoes), and the
// placements, which are tried in order.
struct SeamGapProbe {
    int64_t gapStartFrame = 0;
    int64_t gapEndFrame = 0;
    DecodedToken leadNeighbor;
    DecodedToken tailNeighbor;
    std::vector<Placement> placements;
};

// Divides by frameSamples rather than the span's size, so this is the RMS only for full-length
// frames.
float frameRms(std::span<const float> frame) {
    float sum = 0;
    for (float sample : frame)
        sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(frameSamples));
}

/// Only punctuation and symbol scalars (and at least one scalar).
bool isPunctuationOrSymbols(const std::string& piece) {
    using platform::text::CharacterSet;
    const auto scalars = platform::text::scalars(piece);
    if (scalars.empty()) return false;
    return std::all_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return CharacterSet::punctuationCharacters().contains(scalar) ||
               CharacterSet::symbols().contains(scalar);
    });
}

/// A real word token: its piece is missing, empty, or holds something besides punctuation and symbols.
bool isWordToken(int64_t id, const ChunkProcessor::Vocabulary& vocabulary) {
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() || !isPunctuationOrSymbols(found->second);
}

bool repeats(const DecodedToken& token, const DecodedToken& neighbor,
             const ChunkProcessor::Vocabulary& vocabulary) {
    // Tokens more than 6 frames apart never count as repeats, whatever their text.
    if (std::llabs(token.timestamp - neighbor.timestamp) > neighborRepeatFrames) return false;
    if (token.token == neighbor.token) return true;
    const auto a = vocabulary.find(token.token), b = vocabulary.find(neighbor.token);
    return a != vocabulary.end() && b != vocabulary.end() &&
           platform::text::lowercased(a->second) == platform::text::lowercased(b->second);
}

std::vector<DecodedToken> recoverSeamGap(const SeamGapProbe& probe, AsrManager& manager,
                                         int64_t decoderLayers, int64_t maxModelSamples,
                                         const std::optional<ChunkProcessor::SpliceSafeIds>& spliceSafe,
                                         const ChunkProcessor::Vocabulary& vocabulary,
                                         std::optional<Language> language,
                                         const platform::concurrency::CancellationToken& cancellation) {
    // Tries the placements in order and returns the tokens of the first one that leaves any after
    // filtering; each decode starts from a fresh decoder state.
    for (const auto& placement : probe.placements) {
        auto state = TdtDecoderState::make(decoderLayers);
        if (placement.audio.empty()) continue;
        std::vector<float> samples = placement.audio;
        const auto count = static_cast<int64_t>(samples.size());
        // Audio shorter than the model input is zero-padded, while originalLength and
        // actualAudioFrames keep the real length; for example, 239360 samples give 187 frames.
        if (count < maxModelSamples) samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);
        AsrManager::WindowArguments arguments;
        arguments.originalLength = count;
        arguments.actualAudioFrames = (count + frameSamples - 1) / frameSamples;
        arguments.isLastChunk = placement.isLastChunk;
        arguments.globalFrameOffset = placement.start / frameSamples;
        arguments.language = language;
        arguments.cancellation = cancellation;
        const auto result = manager.executeMLInferenceWithTimings(samples, state, arguments);
        const auto& h = result.hypothesis;
        // A hypothesis whose timestamps or confidences do not line up with its tokens is skipped.
        // Missing durations alone only set the durations to 0.
        if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
            continue;
        const bool withDurations = h.tokenDurations.size() == h.ySequence.size();
        std::vector<DecodedToken> tokens;
        for (size_t i = 0; i < h.ySequence.size(); ++i) {
            const DecodedToken token{h.ySequence[i], h.timestamps[i], h.tokenConfidences[i],
                                     withDurations ? h.tokenDurations[i] : 0};
            // Keeps only tokens strictly after the gap start and before the gap's last frame: a
            // gap from frame 100 to frame 110 keeps timestamps 101 to 108.
            if (probe.gapStartFrame < token.timestamp && token.timestamp < probe.gapEndFrame - 1)
                tokens.push_back(token);
        }
        auto front = tokens.begin();
        // Begins at the first word start, then moves past any echo of the word before the gap;
        // trailing echoes of the word after the gap are cut from the back.
        if (spliceSafe)
            front = std::find_if(front, tokens.end(),
                                 [&](const DecodedToken& t) { return spliceSafe->contains(t.token); });
        while (front != tokens.end() && repeats(*front, probe.leadNeighbor, vocabulary))
            ++front;
        auto back = tokens.end();
        while (back != front && repeats(*(back - 1), probe.tailNeighbor, vocabulary))
            --back;
        if (spliceSafe) {
            // Then skips ahead to a word-initial token that is not punctuation alone, so the
            // splice never opens with a word fragment or a mark.
            while (front != back) {
                const auto found = vocabulary.find(front->token);
                const bool member = spliceSafe->contains(front->token);
                const bool punctuationOnly =
                    found != vocabulary.end() && isPunctuationOrSymbols(found->second);
                if (member && !punctuationOnly) break;
                ++front;
            }
        }
        if (front != back) return {front, back};
    }
    return {};
}

}  // namespace

// Takes the RMS of every full frame of the whole audio, ignoring frames of exact zeros, and
// returns 30% of the 75th percentile clamped to [0.0005, 0.008]. It returns 0.008 when no frame
// has any energy. Example: 10 values use index 7, and a value of 0.02 there gives 0.006.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> values;
    std::vector<float> frame(frameSamples);
    for (int64_t offset = 0; offset + frameSamples <= totalSamples; offset += frameSamples) {
        sampleSource->copySamples(frame, offset, frameSamples);
        float sum = 0;
        for (float sample : frame)
            sum += sample * sample;
        if (sum > 0) values.push_back(std::sqrt(sum / static_cast<float>(frameSamples)));
    }
    if (values.empty()) return 0.008f;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    const float percentile = values[std::min(n - 1, static_cast<size_t>(static_cast<double>(n) * 0.75))];
    return std::min(std::max(0.3f * percentile, 0.0005f), 0.008f);
}

double ChunkProcessor::speechLikeSeconds(int64_t from, int64_t to, float threshold) const {
    std::vector<float> frame(frameSamples);
    int64_t count = 0;
    // Counts the full frames in [from, to) that are louder than the threshold; a trailing partial
    // frame is not counted.
    for (int64_t offset = from; offset + frameSamples <= to; offset += frameSamples) {
        sampleSource->copySamples(frame, offset, frameSamples);
        if (frameRms(frame) > threshold) ++count;
    }
    return static_cast<double>(count) * 0.08;
}

std::vector<DecodedToken> ChunkProcessor::repairSeamGaps(
    const std::vector<DecodedToken>& tokens, const std::vector<AsrManager*>& workers, int64_t decoderLayers,
    int64_t maxModelSamples, const std::vector<double>& ladderSeconds, double minGapSeconds,
    float speechRmsThreshold, const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
    const Vocabulary& vocabulary, std::optional<Language> language,
    const platform::concurrency::CancellationToken& cancellation) const {
    // A gap must span at least max(2, minGapSeconds / 0.08) frames; for example, 0.5 s gives 6.
    const int64_t minGapFrames = std::max<int64_t>(2, static_cast<int64_t>(minGapSeconds / 0.08));
    int64_t window = maxModelSamples;
    if (!ladderSeconds.empty())
        window = std::min(window, static_cast<int64_t>(ladderSeconds.front() * 16000.0));
    // Probe length is the window less the margin, floored to whole frames and at least one frame;
    // for example, 240000 samples give 187 frames, or 239360 samples.
    const int64_t probeWindow =
        std::max(frameSamples, (window - probeMarginSamples) / frameSamples * frameSamples);

    std::vector<DecodedToken> current = tokens;
    std::set<int64_t> probedStarts;
    int64_t probeCount = 0;
    for (int64_t pass = 0; pass < maxPasses; ++pass) {
        std::vector<SeamGapProbe> probes;
        for (size_t i = 0; i + 1 < current.size() && probeCount < maxProbes; ++i) {
            // A gap runs from the end of one token, taking its duration as at least 1 frame, to
            // the next token's start.
            const int64_t gapStart = current[i].timestamp + std::max<int64_t>(current[i].duration, 1);
            const int64_t gapEnd = current[i + 1].timestamp;
            // probedStarts keeps later passes from probing the same gap start again.
            if (gapEnd - gapStart < minGapFrames || probedStarts.contains(gapStart)) continue;
            const int64_t startSample = gapStart * frameSamples;
            const int64_t endSample = std::min(gapEnd * frameSamples, totalSamples);
            if (startSample >= endSample) continue;
            // Gaps with less than 0.5 s of frames above the threshold are treated as silence.
            if (speechLikeSeconds(startSample, endSample, speechRmsThreshold) < minimumSpeechSeconds)
                continue;
            probedStarts.insert(gapStart);

            SeamGapProbe probe{gapStart, gapEnd, current[0], current.back(), {}};
            // Makes two placements, one starting at the gap and one centred on it. Each is clamped
            // inside the audio and floored to a frame boundary; it is shorter than probeWindow
            // only when the whole audio is.
            for (int64_t candidate : {startSample, (startSample + endSample) / 2 - probeWindow / 2}) {
                int64_t start = std::max<int64_t>(0, std::min(candidate, totalSamples - probeWindow));
                start = start / frameSamples * frameSamples;
                const int64_t nominalEnd = start + probeWindow;
                const int64_t end = std::min(nominalEnd, totalSamples);
                if (end <= start) continue;
                Placement placement{start, std::vector<float>(static_cast<size_t>(end - start)),
                                    nominalEnd >= totalSamples};
                sampleSource->copySamples(placement.audio, start, end - start);
                probe.placements.push_back(std::move(placement));
            }
            // Finds the nearest word token before the gap, scanning down to index 1; current[0]
            // stays the default.
            for (size_t k = i; k >= 1; --k) {
                if (isWordToken(current[k].token, vocabulary)) {
                    probe.leadNeighbor = current[k];
                    break;
                }
            }
            // Finds the nearest word token after the gap, stopping before the last token, which
            // stays the default.
            for (size_t k = i + 1; k + 1 < current.size(); ++k) {
                if (isWordToken(current[k].token, vocabulary)) {
                    probe.tailNeighbor = current[k];
                    break;
                }
            }
            probes.push_back(std::move(probe));
            ++probeCount;
        }
        if (probes.empty()) return current;

        std::vector<std::vector<DecodedToken>> results(probes.size());
        {
            struct ProbeResult {
                size_t probe;
                size_t worker;
                std::vector<DecodedToken> tokens;
            };
            // Each worker runs at most one probe at a time: a task is added only after a free
            // worker index is taken, and collect gives that index back when its result arrives.
            platform::concurrency::TaskGroup<ProbeResult> group(workers.size(), cancellation);
            std::deque<size_t> free;
            for (size_t w = 0; w < workers.size(); ++w)
                free.push_back(w);
            size_t inFlight = 0;
            auto collect = [&] {
                auto result = group.next();
                if (!result) return;
                // Results are stored by probe index, so the order in which probes finish does not
                // change the output.
                results[result->probe] = std::move(result->tokens);
                free.push_back(result->worker);
                --inFlight;
            };
            for (size_t p = 0; p < probes.size(); ++p) {
                if (free.empty()) collect();
                const size_t worker = free.front();
                free.pop_front();
                ++inFlight;
                group.add([&, p, worker](platform::concurrency::CancellationToken token) {
                    return ProbeResult{
                        p, worker,
                        recoverSeamGap(probes[p], *workers[worker], decoderLayers, maxModelSamples,
                                       spliceSafeTokenIds, vocabulary, language, token)};
                });
            }
            while (inFlight > 0)
                collect();
        }

        std::vector<DecodedToken> recovered;
        for (size_t p = 0; p < probes.size(); ++p) {
            if (results[p].empty()) continue;
            char range[64];
            std::snprintf(range, sizeof range, "%.2fs\xE2\x80\x93%.2fs",
                          static_cast<double>(probes[p].gapStartFrame) * 0.08,
                          static_cast<double>(probes[p].gapEndFrame) * 0.08);
            logger.info("Seam-gap repair: recovered " + std::to_string(results[p].size()) + " tokens in " +
                        range + " gap");
            recovered.insert(recovered.end(), results[p].begin(), results[p].end());
        }
        if (recovered.empty()) return current;
        // Recovered tokens are placed after the existing ones, and the stable sort keeps existing
        // tokens first at equal timestamps; the next pass scans this updated stream.
        current.insert(current.end(), recovered.begin(), recovered.end());
        std::stable_sort(current.begin(), current.end(), [](const DecodedToken& a, const DecodedToken& b) {
            return a.timestamp < b.timestamp;
        });
    }
    return current;
}

}  // namespace tessaphone
