/*
 * Decodes long audio for v3-family models by trying chunk layouts on the first few windows and
 * keeping the best one. The first window is decoded once. Up to three further windows are then
 * decoded with layout A, with the second silence-aligned layout B (the only one given a warm-up
 * prefix) and with the regular-stride layout C. Token counts, mean confidences and C's agreement
 * with A pick one layout. The probes of that layout are kept, the rest of its windows are decoded
 * one by one on a single worker, and all windows are spliced, sorted by time and stripped of words
 * repeated at seams.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace tessaphone {

namespace {

constexpr int64_t frameSamples = 1280;
// 187 frames of 1280 samples.
constexpr int64_t windowSamples = 239360;
constexpr int64_t probeWindows = 3;
// Warm-up before a B window's start is capped at 7 frames.
constexpr int64_t maxWarmupSamples = 8960;

struct Geometry {
    bool empty = true;
    int64_t readStart = 0, readEnd = 0, decodeStartFrame = 0, endFrame = 0, lookBack = 0;
    bool isLast = false;
};

// Places a window that starts at sample s with look-back w. It reads from s minus the look-back up
// to the window end, or up to the speech end for the last window. A last window that is not the
// first gets its look-back widened, in whole frames and no further back than the start, so that it
// still holds nearly a full window of audio.
Geometry geometry(int64_t s, int64_t w, int64_t total, int64_t speechEnd) {
    const int64_t L = windowSamples;
    const int64_t es = std::min(speechEnd, total);
    const int64_t r = es - s;
    int64_t lb = w;
    // Example: total and speech end 600000, s 500000, w 0. Then r is 100000 and b is 108 frames,
    // or 138240 samples, so reading runs from 361760 to 600000, covering frames 282 to 468, and
    // the window is the last.
    if (s > 0 && r > 0 && s + std::max(L - w, frameSamples) >= total) {
        int64_t b = (L - r) / frameSamples * frameSamples;
        if (b > 0) {
            b = std::min(b, s / frameSamples * frameSamples);
            lb = std::max(b, w);
        }
    }
    // The window always reaches at least one frame past s.
    const int64_t W = s + std::max(L - lb, frameSamples);
    const int64_t R = W < total ? W : es;
    Geometry g;
    g.lookBack = lb;
    g.readStart = s - lb;
    g.readEnd = R;
    g.decodeStartFrame = (s - lb) / frameSamples;
    g.endFrame = R / frameSamples;
    g.isLast = W >= total;
    // Empty when s is past the end or the read would stop at or before s; decode then returns no
    // tokens.
    g.empty = s >= total || s >= R;
    return g;
}

}  // namespace

// Example: 100 A tokens, B/A of 0.8, and B confidence 0.92 against A's 0.90 chooses B. C needs 15%
// more tokens than A, three quarters of A's tokens matched, and a confidence within 0.03 of A's.
char ChunkProcessor::chooseLayout(const ProbeStatistics& p) {
    // With no A tokens no ratio is computed, so A is kept.
    if (p.countA == 0) return 'A';
    if (p.ratioCA >= 1.15f && p.agreementCA >= 0.75f && p.confidenceA - 0.03f <= p.confidenceC &&
        p.confidenceC <= p.confidenceA + 0.03f)
        return 'C';
    if (p.ratioBA < 0.6f) return 'A';
    if (p.ratioBA <= 0.9f) return p.confidenceB > p.confidenceA + 0.001f ? 'B' : 'A';
    return 'A';
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager& manager, const std::vector<AsrManager*>& workers, int64_t decoderLayers,
    int64_t maxModelSamples, std::chrono::steady_clock::time_point startTime,
    const ProgressHandler& progressHandler, std::optional<Language> language,
    const platform::concurrency::CancellationToken& cancellation) const {
    const AppLogger log("ChunkProcessor");
    const int64_t stride = strideSamples(windowSamples);
    const int64_t speechEnd = speechEndSamples();
    const auto layoutA = silenceAlignedChunkStarts(windowSamples, stride, false, false);
    const auto layoutB = silenceAlignedChunkStarts(windowSamples, stride, true, false);
    const auto layoutC = regularChunkStarts(stride);
    // Window count used for progress, taken from layout A and never below one.
    const auto N = std::max<int64_t>(1, static_cast<int64_t>(layoutA.size()));
    // Every decode below runs on this one worker, one after another.
    AsrManager& worker = workers.empty() ? manager : *workers.front();

    auto decode = [&](int64_t s, int64_t w) {
        const auto g = geometry(s, w, totalSamples, speechEnd);
        std::vector<DecodedToken> tokens;
        if (g.empty) return tokens;
        const int64_t n = g.readEnd - g.readStart;
        std::vector<float> samples(static_cast<size_t>(n));
        sampleSource->copySamples(samples, g.readStart, n);
        auto state = TdtDecoderState::make(decoderLayers);
        if (n < maxModelSamples) samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);
        AsrManager::WindowArguments arguments;
        arguments.originalLength = n;
        // Here every read sample counts as audio, rounded up: 238240 samples make 187 frames.
        arguments.actualAudioFrames = (n + frameSamples - 1) / frameSamples;
        arguments.isLastChunk = g.isLast;
        arguments.globalFrameOffset = g.decodeStartFrame;
        arguments.language = language;
        arguments.cancellation = cancellation;
        // A look-back holds back tokens before s's frame and restarts the time index at zero.
        if (g.lookBack > 0) {
            arguments.emitTokensAfterGlobalFrame = s / frameSamples;
            arguments.initialTimeIndexOverride = 0;
        }
        const auto result = worker.executeMLInferenceWithTimings(samples, state, arguments);
        const auto& h = result.hypothesis;
        if (h.ySequence.empty() || result.encoderSequenceLength == 0) return tokens;
        if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
            throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
        const bool withDurations = h.tokenDurations.size() == h.ySequence.size();
        for (size_t i = 0; i < h.ySequence.size(); ++i)
            tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i],
                              withDurations ? h.tokenDurations[i] : 0});
        return tokens;
    };
    auto warmupOf = [](const ChunkStartDecision& d, bool layoutIsB) {
        // Only B with a warm-up prefix gets warm-up, and it is capped by the start so reading
        // never goes before sample 0.
        return layoutIsB && d.useWarmupPrefix ? std::min(d.start, maxWarmupSamples) : int64_t{0};
    };
    auto reportProgress = [&](int64_t i) {
        if (progressHandler)
            progressHandler(std::min(static_cast<double>(i + 1) / static_cast<double>(N), 1.0));
    };

    std::vector<std::vector<DecodedToken>> results;
    // The first window is shared by all layouts and reads no look-back.
    results.push_back(decode(0, 0));
    reportProgress(0);

    // Probe only windows that exist after the first, and at most three of them.
    const int64_t P = std::min<int64_t>(N - 1, probeWindows);
    std::vector<std::vector<DecodedToken>> probeA, probeB, probeC;
    int64_t nA = 0, nB = 0, nC = 0;
    float sA = 0, sB = 0, sC = 0;
    auto accumulate = [](const std::vector<DecodedToken>& tokens, int64_t& count, float& sum) {
        count += static_cast<int64_t>(tokens.size());
        for (const auto& token : tokens)
            sum += token.confidence;
    };
    for (int64_t i = 1; i <= P; ++i) {
        cancellation.throwIfCancelled();
        const auto ai = static_cast<size_t>(i);
        auto a = decode(layoutA[ai].start, 0);
        // B and C reuse A's tokens when they would decode the same span or have no window at this
        // index.
        std::vector<DecodedToken> b = a, c = a;
        if (ai < layoutB.size()) {
            const auto& d = layoutB[ai];
            const int64_t w = warmupOf(d, true);
            if (!(d.start == layoutA[ai].start && w == 0)) b = decode(d.start, w);
        }
        if (ai < layoutC.size() && layoutC[ai].start != layoutA[ai].start) c = decode(layoutC[ai].start, 0);
        accumulate(a, nA, sA);
        accumulate(b, nB, sB);
        accumulate(c, nC, sC);
        probeA.push_back(std::move(a));
        probeB.push_back(std::move(b));
        probeC.push_back(std::move(c));
    }

    ProbeStatistics stats;
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    stats.countA = nA;
    stats.countB = nB;
    stats.countC = nC;
    stats.confidenceA = nA >= 1 ? sA / static_cast<float>(nA) : negativeInfinity;
    stats.confidenceB = nB >= 1 ? sB / static_cast<float>(nB) : negativeInfinity;
    stats.confidenceC = nC >= 1 ? sC / static_cast<float>(nC) : negativeInfinity;
    if (nA >= 1) {
        stats.ratioBA = static_cast<float>(nB) / static_cast<float>(nA);
        stats.ratioCA = static_cast<float>(nC) / static_cast<float>(nA);
        // Matching tolerance is half the overlap counted in 0.08-second frames: 2 seconds of
        // overlap is 25 frames, giving 12.
        const int64_t tolerance = static_cast<int64_t>(overlapSeconds / 0.08) / 2;
        int64_t agreeing = 0;
        for (size_t k = 0; k < probeA.size(); ++k) {
            for (const auto& token : probeA[k]) {
                const bool found =
                    std::any_of(probeC[k].begin(), probeC[k].end(), [&](const DecodedToken& other) {
                        return other.token == token.token &&
                               std::llabs(other.timestamp - token.timestamp) <= tolerance;
                    });
                if (found) ++agreeing;
            }
        }
        // The share of A's tokens that have a C token with the same id within tolerance; one C
        // token may match several A tokens.
        stats.agreementCA = static_cast<float>(agreeing) / static_cast<float>(nA);
    }
    const char chosen = chooseLayout(stats);
    using platform::text::swiftDescription;
    log.debug("[dual-decode probe] A=(n=" + std::to_string(nA) +
              ", conf=" + swiftDescription(stats.confidenceA) + ") B=(n=" + std::to_string(nB) +
              ", conf=" + swiftDescription(stats.confidenceB) + ") C=(n=" + std::to_string(nC) +
              ", conf=" + swiftDescription(stats.confidenceC) + ") B/A=" + swiftDescription(stats.ratioBA) +
              " C/A=" + swiftDescription(stats.ratioCA) + " C-agree=" + swiftDescription(stats.agreementCA) +
              " -> " + std::string(1, chosen));

    // results now holds the first window and the chosen layout's probes, in window order.
    const auto& chosenProbe = chosen == 'B' ? probeB : chosen == 'C' ? probeC : probeA;
    for (const auto& tokens : chosenProbe)
        results.push_back(tokens);
    const auto& decisions = chosen == 'B' ? layoutB : chosen == 'C' ? layoutC : layoutA;
    const bool isB = chosen == 'B';
    // At least P + 1, since probe results can be copies of A beyond the chosen layout's length.
    const int64_t windowCount = std::max(static_cast<int64_t>(decisions.size()), P + 1);

    auto chosenWindow = [&](int64_t i) -> std::optional<WindowFrames> {
        if (i >= static_cast<int64_t>(decisions.size())) return std::nullopt;
        const auto& d = decisions[static_cast<size_t>(i)];
        const auto g = geometry(d.start, i > 0 ? warmupOf(d, isB) : 0, totalSamples, speechEnd);
        return WindowFrames{g.decodeStartFrame, g.endFrame};
    };
    auto report = [&](int64_t i) {
        auto frames = chosenWindow(i);
        // A window that the chosen layout lacks reports A's geometry, clamped to A's last window.
        if (!frames) {
            const auto& d = layoutA[static_cast<size_t>(std::min(N - 1, i))];
            const auto g = geometry(d.start, 0, totalSamples, speechEnd);
            frames = WindowFrames{g.decodeStartFrame, g.endFrame};
        }
        std::vector<int64_t> ids;
        for (const auto& token : results[static_cast<size_t>(i)])
            ids.push_back(token.token);
        manager.reportWindow(i, windowCount, frames->decodeStart, frames->end, ids);
    };

    if (P >= 1) reportProgress(P);
    for (int64_t i = 0; i <= P; ++i)
        report(i);
    // The remaining windows follow in order. Progress counts against A's window total and is
    // clamped at 1 when the chosen layout has more windows.
    for (int64_t i = P + 1; i < static_cast<int64_t>(decisions.size()); ++i) {
        cancellation.throwIfCancelled();
        const auto& d = decisions[static_cast<size_t>(i)];
        results.push_back(decode(d.start, warmupOf(d, isB)));
        reportProgress(i);
        report(i);
    }

    auto byTime = [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; };
    std::vector<DecodedToken> merged = results.front();
    // Unlike process, ordering here comes from a stable time sort, and no seam gap repair runs.
    if (results.size() == 1) {
        std::stable_sort(merged.begin(), merged.end(), byTime);
    } else {
        const auto vocabulary = manager.vocabulary();
        const auto safe = spliceSafeTokenIds(vocabulary);
        const auto caseMap = caseVariantCanonicalIds(vocabulary);
        for (size_t i = 0; i + 1 < results.size(); ++i) {
            std::optional<SeamWindows> seam;
            const auto left = chosenWindow(static_cast<int64_t>(i));
            const auto right = chosenWindow(static_cast<int64_t>(i + 1));
            // Realignment also needs both windows to lie inside the chosen layout.
            if (manager.seamTimingRealignment() && left && right) seam = SeamWindows{*left, *right};
            merged = mergeChunks(std::move(merged), results[i + 1], safe, caseMap, seam);
        }
        std::stable_sort(merged.begin(), merged.end(), byTime);
        merged = collapseSeamWordDuplicates(merged, vocabulary);
    }

    // Timing is taken before resultOf, so it leaves out building the result.
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    ASRResult result = resultOf(manager, merged);
    result.processingTime = processingTime;
    return result;
}

}  // namespace tessaphone
