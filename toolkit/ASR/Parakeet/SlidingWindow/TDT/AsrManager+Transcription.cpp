/*
 * Turns audio into recognized tokens, either for a single call or for one chunk of a stream.
 * transcribeWithState replaces non-finite samples and hands audio longer than one model window to
 * the long-audio chunk processor. Shorter audio is padded to a single window, decoded, and turned
 * into text, timings and confidence. transcribeChunk decodes one streaming chunk against the
 * tokens already emitted. When the earlier tokens carry frames, it restarts the decoder near the
 * earlier output's last word, trims the seam with reconcileFinalWindowSeam, then removes repeated
 * tokens with removeDuplicateTokenSequence. Earlier frames are global and hypothesis frames are
 * chunk-relative, so G is added to copies before any comparison.
 */
#include <algorithm>
#include <chrono>

#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"

namespace tessaphone {

namespace {

// Also true for an empty string, because find_first_not_of then returns npos; the result feeds the
// isEmpty flag of calculateConfidence.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

ASRResult AsrManager::runLongAudio(const ChunkProcessor& processor,
                                   std::chrono::steady_clock::time_point start,
                                   std::optional<Language> language,
                                   const platform::concurrency::CancellationToken& cancellation) {
    // The processor drives the windows itself; its progress fractions are forwarded to this
    // manager's emitter.
    return processor.process(
        *this, start, [this](double progress) { progressEmitter_.report(progress); }, language, cancellation);
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& given, TdtDecoderState& decoderState,
                                          std::optional<Language> language,
                                          const platform::concurrency::CancellationToken& cancellation) {
    if (!isAvailable()) throw ASRError::notInitialized();
    std::vector<float> cleaned;
    // FiniteAudio::finite returns either the input or the filled `cleaned` vector, and comparing
    // buffer addresses tells which, so clean input is read in place.
    const bool replaced = FiniteAudio::finite(given, cleaned, logger_).data() != given.data();
    const std::vector<float>& samples = replaced ? cleaned : given;
    const auto n = static_cast<int64_t>(samples.size());
    // The length check runs on the cleaned samples before the timer starts, so rejected input adds
    // nothing to processing time.
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const auto start = std::chrono::steady_clock::now();
    // Audio longer than one model window goes to the chunk processor with 2 s of overlap;
    // decoderState is not used on this path.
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
    // Shorter audio is zero-padded to the fixed model input length, and originalLength tells the
    // models where real audio ends.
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
    // Unknown tokens are dropped first, so text, timings and confidence are all built from the
    // same token list.
    auto tokens = droppingUnknownTokens(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
    ASRResult result;
    result.text = convertTokensToText(tokens.tokenIds);
    result.tokenTimings =
        createTokenTimings(tokens.tokenIds, tokens.timestamps, tokens.confidences, tokens.tokenDurations);
    result.confidence = calculateConfidence(static_cast<int64_t>(tokens.tokenIds.size()),
                                            isBlank(result.text), tokens.confidences);
    // Duration comes from the cleaned sample count, not the padded window: 40,000 samples at
    // 16,000 Hz give 2.5 s.
    result.duration = static_cast<double>(n) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    return result;
}

AsrManager::ChunkResult AsrManager::transcribeChunk(
    const std::vector<float>& samples, TdtDecoderState& decoderState,
    const std::vector<int64_t>& previousTokens,
    const std::optional<std::vector<int64_t>>& previousTokenTimestamps, int64_t globalFrameOffset,
    bool isLastChunk, std::optional<Language> language,
    const platform::concurrency::CancellationToken& cancellation) {
    constexpr int64_t restartBackoffFrames = 5, maxOverlap = 12, frameTolerance = 10, jitterFrames = 5;
    const auto& P = previousTokens;
    const int64_t G = globalFrameOffset;
    // Alignment is allowed only for the first chunk of a stream, when there are no earlier tokens.
    auto aligned = frameAlignedAudio(samples, P.empty());
    FiniteAudio::reportZeroed(FiniteAudio::zeroNonFinite(aligned.samples), logger_);
    // Short chunks are zero-padded to the model input length; std::max keeps longer chunks whole
    // instead of truncating them.
    aligned.samples.resize(
        std::max(aligned.samples.size(), static_cast<size_t>(ASRConstants::maxModelSamples)), 0.0f);

    const auto vocabulary = this->vocabulary();
    // Maps ids to pieces one for one, with an empty piece for an unknown id, so piece indices stay
    // aligned with token and timestamp indices.
    auto piecesOf = [&](const std::vector<int64_t>& ids) {
        std::vector<std::string> pieces;
        pieces.reserve(ids.size());
        for (int64_t id : ids) {
            const auto found = vocabulary.find(id);
            pieces.push_back(found != vocabulary.end() ? found->second : std::string());
        }
        return pieces;
    };

    WindowArguments arguments;
    arguments.originalLength = aligned.frameAlignedLength;
    arguments.isLastChunk = isLastChunk;
    arguments.language = language;
    arguments.cancellation = cancellation;
    // A restart needs both earlier tokens and their frames; otherwise the caller's decoderState is
    // carried on as it is.
    const bool restart = !P.empty() && previousTokenTimestamps.has_value();
    std::optional<int64_t> k;
    if (restart) {
        const auto& PT = *previousTokenTimestamps;
        // The anchor defaults to the latest earlier frame. When every earlier token has a frame,
        // the anchor moves to the start of the last word, so that word is decoded again here.
        int64_t anchor = PT.empty() ? 0 : *std::max_element(PT.begin(), PT.end());
        if (PT.size() == P.size()) {
            k = trailingWordStartIndex(piecesOf(P));
            if (k) anchor = PT[static_cast<size_t>(*k)];
        }
        // Converts the anchor to chunk frames and backs off 5: anchor 130 with G 100 gives 25,
        // while anchor 102 gives -3, clamped to 0.
        arguments.emitTokensAfterGlobalFrame = std::max<int64_t>(0, anchor - G - restartBackoffFrames);
        arguments.initialTimeIndexOverride = 0;
        // The caller's decoder state is replaced with a fresh one, because decoding restarts at
        // time index 0 of this chunk.
        decoderState = TdtDecoderState::make(decoderLayerCount());
    }
    auto window = executeMLInferenceWithTimings(aligned.samples, decoderState, arguments);
    auto& h = window.hypothesis;

    std::vector<int64_t> previousSide = P;
    std::optional<std::vector<int64_t>> previousSideFrames = previousTokenTimestamps;
    int64_t droppedPrevious = 0;
    // Seam reconciliation runs only when a trailing word start was found.
    if (restart && k) {
        const auto& PT = *previousTokenTimestamps;
        std::vector<int64_t> currentFrames, suppressedFrames;
        for (int64_t frame : h.timestamps)
            currentFrames.push_back(frame + G);
        for (int64_t frame : h.suppressedTimestamps)
            suppressedFrames.push_back(frame + G);
        const auto drops = reconcileFinalWindowSeam(
            P, PT, *k, h.ySequence, currentFrames, piecesOf(h.ySequence), piecesOf(P),
            piecesOf(h.suppressedTokens), suppressedFrames, jitterFrames, frameTolerance);
        const auto dc = static_cast<size_t>(drops.droppedCurrent);
        if (dc > 0) {
            // Leading tokens and their frames are dropped together; confidences are clamped to
            // their own size.
            h.ySequence.erase(h.ySequence.begin(), h.ySequence.begin() + static_cast<std::ptrdiff_t>(dc));
            h.timestamps.erase(h.timestamps.begin(), h.timestamps.begin() + static_cast<std::ptrdiff_t>(dc));
            h.tokenConfidences.erase(h.tokenConfidences.begin(),
                                     h.tokenConfidences.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                      dc, h.tokenConfidences.size())));
        }
        if (drops.droppedPrevious > 0 || dc > 0)
            logger_.debug("Window seam: dropped " + std::to_string(drops.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(dc) + " leading current token(s)");
        // The earlier tokens from the trailing word on were decoded again here, so overlap removal
        // compares only against the tokens before it.
        previousSide.assign(P.begin(), P.begin() + *k);
        previousSideFrames = std::vector<int64_t>(PT.begin(), PT.begin() + *k);
        droppedPrevious = drops.droppedPrevious;
    }

    if (!previousSide.empty() && !h.ySequence.empty()) {
        std::optional<std::vector<int64_t>> currentFrames;
        // Current frames are made global only when earlier frames exist, so frames are compared on
        // one scale or not at all.
        if (previousSideFrames) {
            currentFrames.emplace();
            for (int64_t frame : h.timestamps)
                currentFrames->push_back(frame + G);
        }
        const auto deduplicated =
            removeDuplicateTokenSequence(previousSide, h.ySequence, maxOverlap, previousSideFrames,
                                         currentFrames, frameTolerance, punctuationTokenIds());
        if (deduplicated.removedCount >= 1) {
            const auto removed = static_cast<size_t>(deduplicated.removedCount);
            h.ySequence = deduplicated.deduped;
            // The same number of leading timestamps and confidences is removed, each clamped to
            // its vector's size.
            h.timestamps.erase(
                h.timestamps.begin(),
                h.timestamps.begin() + static_cast<std::ptrdiff_t>(std::min(removed, h.timestamps.size())));
            h.tokenConfidences.erase(h.tokenConfidences.begin(),
                                     h.tokenConfidences.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                      removed, h.tokenConfidences.size())));
        }
    }
    // Timestamps stay relative to this chunk, because G was added only to copies; token durations
    // are not returned.
    return {std::move(h.ySequence), std::move(h.timestamps), std::move(h.tokenConfidences),
            window.encoderSequenceLength, droppedPrevious};
}

}  // namespace tessaphone
