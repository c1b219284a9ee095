#include <algorithm>
#include <chrono>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"

namespace tessaphone {

namespace {

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

ASRResult AsrManager::runLongAudio(const ChunkProcessor& processor,
                                   std::chrono::steady_clock::time_point start,
                                   std::optional<Language> language,
                                   const platform::concurrency::CancellationToken& cancellation) {
    return processor.process(
        *this, start, [this](double progress) { progressEmitter_.report(progress); }, language, cancellation);
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language,
                                          const platform::concurrency::CancellationToken& cancellation) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto n = static_cast<int64_t>(samples.size());
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto start = std::chrono::steady_clock::now();
    if (n > ASRConstants::maxModelSamples) {
        ChunkProcessor processor;
        processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples);
        processor.totalSamples = n;
        processor.overlapSeconds = 2.0;
        processor.melContextSamples = ASRConstants::samplesPerEncoderFrame;
        processor.noMelWarmupPrefixFrames = 0;
        return runLongAudio(processor, start, language, cancellation);
    }

    auto aligned = frameAlignedAudio(samples, true);
    aligned.samples.resize(static_cast<size_t>(ASRConstants::maxModelSamples), 0.0f);
    WindowArguments arguments;
    arguments.originalLength = aligned.frameAlignedLength;
    arguments.isLastChunk = true;
    arguments.language = language;
    arguments.cancellation = cancellation;
    auto window = executeMLInferenceWithTimings(aligned.samples, decoderState, arguments);
    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto& h = window.hypothesis;
    auto tokens = droppingUnknownTokens(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
    ASRResult result;
    result.text = convertTokensToText(tokens.tokenIds);
    result.tokenTimings =
        createTokenTimings(tokens.tokenIds, tokens.timestamps, tokens.confidences, tokens.tokenDurations);
    result.confidence = calculateConfidence(static_cast<int64_t>(tokens.tokenIds.size()),
                                            isBlank(result.text), tokens.confidences);
    result.duration = static_cast<double>(n) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    return result;
}

}  // namespace tessaphone
