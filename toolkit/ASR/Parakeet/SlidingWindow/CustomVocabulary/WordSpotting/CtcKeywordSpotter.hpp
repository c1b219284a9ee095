#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Finds custom terms in 16 kHz mono audio with the CTC model set: one pass of the models per call (15 s
/// windows overlapping by 2 s for longer audio) gives per-frame log-probabilities, on which the keyword
/// dynamic programming runs once per term. Immutable; safe to share between threads. Detections are
/// grouped by term in vocabulary order and ordered by start frame within a term; nothing is removed
/// across terms.
struct CtcKeywordSpotter {
    /// One occurrence of one term. Frames count CTC output frames from 0 (start inclusive, end exclusive);
    /// times are frame duration x frame.
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;
        int64_t totalFrames = 0;
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        double startTime = 0;
        double endTime = 0;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        std::vector<std::vector<float>> logProbs;
        double frameDuration = 0;
        int64_t totalFrames = 0;
    };

    /// Frames x vocabulary natural-log probabilities of some audio.
    struct CtcLogProbResult {
        std::vector<std::vector<float>> logProbs;
        double frameDuration = 0;
        int64_t totalFrames = 0;
        int64_t audioSamplesUsed = 0;
    };

    AppLogger logger{"CtcKeywordSpotter"};
    CtcModels models;
    int64_t blankId = ContextBiasingConstants::defaultBlankId;
    int64_t sampleRate = 16000;
    int64_t maxModelSamples = 240000;
    int64_t chunkOverlapSamples = 32000;
    float temperature = ContextBiasingConstants::ctcTemperature;
    float blankBias = ContextBiasingConstants::blankBias;

    CtcKeywordSpotter(CtcModels models, int64_t blankId);

    /// Runs the models on the samples and spots every term. Model and input errors pass through.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    /// Spots every term in log-probabilities computed before. Never fails.
    SpotKeywordsResult spotKeywordsFromLogProbs(const std::vector<std::vector<float>>& logProbs,
                                                double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;

    /// Log-softmax of each frame (after dividing by a temperature other than 1), then `blankBias`
    /// subtracted from the blank column when it is not 0.
    static std::vector<std::vector<float>> applyLogSoftmax(const std::vector<std::vector<float>>& rawLogits,
                                                           int64_t blankId, float temperature,
                                                           float blankBias);

    // Log-probability computation (CtcKeywordSpotter+LogProbs.cpp).

    /// At most the first `maxModelSamples` samples in one pass of the models.
    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    /// Audio of any length in overlapping windows, merged into one matrix.
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    /// The mel model's "audio" input, zero-padded, and the number of samples copied into it.
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, int64_t> prepareAudioArray(
        std::span<const float> audioSamples) const;
    static std::shared_ptr<platform::ml::MLFeatureProvider> makeAudioFeatureProvider(
        std::shared_ptr<platform::ml::MLMultiArray> array, int64_t length);
    static std::shared_ptr<platform::ml::MLFeatureProvider> makeEncoderInput(
        std::shared_ptr<platform::ml::MLMultiArray> melFeatures, std::optional<int64_t> melLength);
    std::vector<std::vector<float>> makeLogProbs(const platform::ml::MLMultiArray& output, float temperature,
                                                 float blankBias) const;
    std::vector<std::vector<float>> trimLogProbs(std::vector<std::vector<float>> logProbs,
                                                 int64_t audioSampleCount) const;
    static std::vector<float> logSoftmax(std::span<const float> row, float temperature);

private:
    void detect(const std::vector<std::vector<float>>& logProbs, double frameDuration, int64_t totalFrames,
                const CustomVocabularyContext& customVocabulary, std::optional<float> minScore,
                std::vector<KeywordDetection>& detections) const;
};

}  // namespace tessaphone
