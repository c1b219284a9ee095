/*
 * Turns audio, or log-probabilities computed earlier, into keyword detections.
 * spotKeywordsWithLogProbs chooses between the chunked and the single-pass model computation by
 * audio length. Both entry points then call detect, which runs the CTC word-spotting dynamic
 * programming once per vocabulary term with a threshold set per term. The log-probabilities go
 * back in the result, so a later spotKeywordsFromLogProbs call can reuse them without running the
 * models again. applyLogSoftmax is a static helper that normalises raw logits frame by frame.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>

#include "platform/text/Graphemes.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

namespace tessaphone {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int64_t blankId)
    : models(std::move(models)), blankId(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    // Audio longer than maxModelSamples (240000 samples, 15 s at 16 kHz) goes through overlapping
    // windows; audio at or below it takes one pass. For example, 240000 samples take one pass and
    // 240001 are chunked.
    CtcLogProbResult computed = static_cast<int64_t>(audioSamples.size()) > maxModelSamples
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples);
    // When the models yield no frames, the result is the default one: no detections, no matrix,
    // frame duration 0.
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    detect(computed.logProbs, computed.frameDuration, computed.totalFrames, customVocabulary, minScore,
           result.detections);
    // The matrix is moved only after detect has read it by reference; moving it earlier would hand
    // detect an empty matrix.
    result.logProbs = std::move(computed.logProbs);
    result.frameDuration = computed.frameDuration;
    result.totalFrames = computed.totalFrames;
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const std::vector<std::vector<float>>& logProbs, double frameDuration,
    const CustomVocabularyContext& customVocabulary, std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    // Here the frame total is just the row count, while the audio path uses the totalFrames
    // reported by the computation.
    const auto frames = static_cast<int64_t>(logProbs.size());
    detect(logProbs, frameDuration, frames, customVocabulary, minScore, result.detections);
    // The caller's matrix is copied into the result; the argument is left as it was.
    result.logProbs = logProbs;
    result.frameDuration = frameDuration;
    result.totalFrames = frames;
    return result;
}

void CtcKeywordSpotter::detect(const std::vector<std::vector<float>>& logProbs, double frameDuration,
                               int64_t totalFrames, const CustomVocabularyContext& customVocabulary,
                               std::optional<float> minScore,
                               std::vector<KeywordDetection>& detections) const {
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        // Terms shorter than minTermLength, as counted by characterCount, are skipped before any
        // tokens are looked at.
        if (platform::text::characterCount(term.text) < customVocabulary.minTermLength) continue;
        // CTC-specific ids win over the general tokenIds; a term with neither, or with an empty
        // list, produces no detections.
        const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) continue;
        float threshold = ContextBiasingConstants::defaultMinSpotterScore;
        // Without minScore, every term uses the default spotter score. With it, longer terms get a
        // lower bar: a term two tokens above the baseline count gets minScore minus twice the
        // per-token relaxation, while terms at or below the baseline keep minScore exactly.
        if (minScore) {
            const auto extra =
                std::max<int64_t>(0, static_cast<int64_t>(ids->size()) -
                                         ContextBiasingConstants::baselineTokenCountForThreshold);
            threshold =
                *minScore - static_cast<float>(extra) * ContextBiasingConstants::thresholdRelaxationPerToken;
        }
        // Each occurrence becomes one detection, and times are frame index times frame duration.
        // For example, startFrame 25 with 0.08 s frames gives a startTime of 2.0 s. Detections are
        // appended, so entries already in the vector stay.
        for (const auto& occurrence :
             CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *ids, threshold, true, blankId)) {
            detections.push_back({term, occurrence.score, totalFrames, occurrence.startFrame,
                                  occurrence.endFrame,
                                  frameDuration * static_cast<double>(occurrence.startFrame),
                                  frameDuration * static_cast<double>(occurrence.endFrame)});
        }
    }
}

// Each frame is normalised on its own, and an empty input gives an empty output. The blank column
// is lowered only when blankBias is nonzero and blankId indexes the row; a negative or too-large
// id leaves every row as log-softmax produced it.
std::vector<std::vector<float>> CtcKeywordSpotter::applyLogSoftmax(
    const std::vector<std::vector<float>>& rawLogits, int64_t blankId, float temperature, float blankBias) {
    std::vector<std::vector<float>> out;
    out.reserve(rawLogits.size());
    for (const auto& frame : rawLogits) {
        std::vector<float> row = logSoftmax(frame, temperature);
        if (blankBias != 0 && blankId >= 0 && blankId < static_cast<int64_t>(row.size()))
            row[static_cast<size_t>(blankId)] -= blankBias;
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace tessaphone
