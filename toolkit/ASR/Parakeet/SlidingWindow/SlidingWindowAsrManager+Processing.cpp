// The windows of a sliding-window stream: cutting, decoding, merging at seams, confirming, updates,
// and recovery from failed windows.

#include <chrono>
#include <cstdio>

#include "platform/text/CharacterSet.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace tessaphone {

using platform::concurrency::CancellationToken;

namespace {

// The number of audio samples in one encoder frame. Window starts and token timestamps move
// between samples and frames by dividing by this number, so sample 32,000 is frame 25.
constexpr int64_t samplesPerFrame = 1280;

// Uses a fixed 64-byte buffer; snprintf cuts longer output at 63 characters plus the terminator.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool isCancellation(const std::exception_ptr& error) {
    return platform::concurrency::isCancellationError(error);
}

}  // namespace

// Appends the samples under the lock, then cuts and decodes full windows one after another. The
// lock is released while a window decodes. The buffer advances past a window even when its decode
// failed or returned early, so a failing window is never tried again.
void SlidingWindowAsrManager::appendSamplesAndProcess(std::span<const float> samples,
                                                      const CancellationToken& token) {
    {
        std::lock_guard lock(mutex_);
        audio_.append(samples);
    }
    while (true) {
        std::optional<SlidingWindowAudioBuffer::Window> window;
        {
            std::lock_guard lock(mutex_);
            window = audio_.nextRegularWindow();
        }
        if (!window) return;
        processWindow(*window, token);
        std::lock_guard lock(mutex_);
        audio_.advance(*window);
    }
}

// Runs the same loop with flush windows, at the end of the stream, to cover audio that no longer
// fills a regular window.
void SlidingWindowAsrManager::flushRemaining(const CancellationToken& token) {
    while (true) {
        std::optional<SlidingWindowAudioBuffer::Window> window;
        {
            std::lock_guard lock(mutex_);
            window = audio_.nextFlushWindow();
        }
        if (!window) return;
        processWindow(*window, token);
        std::lock_guard lock(mutex_);
        audio_.advance(*window);
    }
}

std::vector<int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(const std::vector<int64_t>& timestamps,
                                                                     int64_t windowStartSample) {
    // Uses integer division: a window starting at sample 64,000 shifts timestamps by 50 frames,
    // while a start at 1,000 gives 0 and returns the input unchanged.
    const int64_t offset = windowStartSample / samplesPerFrame;
    if (timestamps.empty() || offset == 0) return timestamps;
    std::vector<int64_t> shifted;
    shifted.reserve(timestamps.size());
    for (const auto frame : timestamps)
        shifted.push_back(frame + offset);
    return shifted;
}

// Both rules must hold. Example: with a 10 s minimum and a 0.85 threshold, 160,000 received
// samples (10.0 s) with confidence 0.9 confirm, but 159,999 samples do not, whatever the
// confidence.
bool SlidingWindowAsrManager::shouldConfirm(const SlidingWindowAsrConfig& config, int64_t receivedSamples,
                                            float confidence) {
    const double received = static_cast<double>(receivedSamples) / 16000.0;
    return config.minContextForConfirmation <= received &&
           config.confirmationThreshold <= static_cast<double>(confidence);
}

void SlidingWindowAsrManager::processWindow(const SlidingWindowAudioBuffer::Window& window,
                                            const CancellationToken& token) {
    // The elapsed time counts the copying, the decode and the seam merge, but not the rescoring
    // that follows.
    const auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<AsrManager> recognizer;
    std::optional<TdtDecoderState> state;
    std::vector<int64_t> previousTokens, previousTimestamps;
    std::vector<float> samples;
    {
        std::lock_guard lock(mutex_);
        if (!decoderState_) {
            logger_.error("Decoder state not initialized");
            return;
        }
        // With no recognizer loaded the window is skipped quietly; a missing decoder state is
        // logged instead.
        if (!asrManager_) return;
        recognizer = asrManager_;
        // The decode works on a copy; the window's state replaces ours only when it succeeds.
        state = TdtDecoderState::from(*decoderState_);
        previousTokens = accumulated_.tokens;
        previousTimestamps = accumulated_.timestamps;
        samples = audio_.samples(window);
    }
    // A window cancelled before decoding returns with no update, and the caller still advances
    // past it.
    if (token.isCancelled()) return;

    AsrManager::ChunkResult chunk;
    try {
        // window.start / samplesPerFrame gives the decode the window's global frame offset.
        chunk = recognizer->transcribeChunk(samples, *state, previousTokens, previousTimestamps,
                                            window.start / samplesPerFrame, window.isLastChunk,
                                            config_.language, token);
    } catch (...) {
        const auto error = std::current_exception();
        // A cancellation is not counted as a failure and leaves the decoder state as it was.
        if (isCancellation(error) || token.isCancelled()) return;
        const auto failure = SlidingWindowAsrError::modelProcessingFailed(error);
        int64_t failures;
        {
            std::lock_guard lock(mutex_);
            failures = ++failedWindowCount_;
            lastWindowError_ = failure;
        }
        logger_.error("Model processing error (window failure #" + std::to_string(failures) +
                      "): " + failure.errorDescription());
        // The error is wrapped as a SlidingWindowAsrError so that recovery takes the
        // modelProcessingFailed case, which resets the decoder state.
        attemptErrorRecovery(std::make_exception_ptr(failure));
        return;
    }

    {
        std::lock_guard lock(mutex_);
        // The commit point: the copied state is stored back only after a successful decode.
        decoderState_ = std::move(*state);
        // Seam merge: the tokens this window decoded again leave the accumulated stream.
        const auto redecoded = accumulated_.takeBack(chunk.droppedPreviousTokens);
        if (!redecoded.empty()) {
            const auto text = recognizer->convertTokensToText(redecoded);
            if (!text.empty()) transcript_.removeRedecoded(text, lastWindowRenderedLastWord_);
        }
    }

    // Timestamps are made global to the stream before filtering and accumulating.
    const auto shifted = applyGlobalFrameOffset(chunk.timestamps, window.start);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // Unknown tokens are dropped only for the text, the timings and the confidence. The
    // accumulated stream and the update's tokenIds keep the raw chunk.tokens.
    const auto kept = recognizer->droppingUnknownTokens(chunk.tokens, shifted, chunk.confidences, {});
    ASRResult result;
    result.text = recognizer->convertTokensToText(kept.tokenIds);
    result.tokenTimings = recognizer->createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, {});
    const bool isEmpty = platform::text::trimmingCharacters(result.text,
                                                            platform::text::CharacterSet::whitespacesAndNewlines())
                             .empty();
    // isEmpty comes from the text with whitespace trimmed, so a window made only of spaces counts
    // as empty for the confidence.
    result.confidence = recognizer->calculateConfidence(static_cast<int64_t>(kept.tokenIds.size()), isEmpty,
                                                        kept.confidences);
    // The length of the window's audio, with its context included.
    result.duration = static_cast<double>(samples.size()) / static_cast<double>(recognizer->config().sampleRate);
    result.processingTime = elapsed;

    bool confirmed;
    std::shared_ptr<const VocabularyBoostingSession> boosting;
    {
        std::lock_guard lock(mutex_);
        accumulated_.append(chunk.tokens, shifted);
        ++processedChunks_;
        logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text + "', time: " +
                      formatted("%.3f", elapsed) + "s)");
        // Decided on all the audio received so far, not on the length of this window.
        confirmed = shouldConfirm(config_, audio_.received(), result.confidence);
        // The session is captured under the lock, so the whole window uses one session.
        boosting = vocabularyBoosting_;
    }

    std::string finalText = result.text;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    std::vector<std::string> appliedTerms, detectedTerms;
    // Without boosting, or when rescore returns nothing, the raw text is kept and both term lists
    // stay empty.
    if (boosting) {
        if (const auto output = boosting->rescore(result.text, result.tokenTimings.value_or(std::vector<TokenTiming>{}),
                                                  samples)) {
            finalText = output->text;
            for (const auto& replacement : output->replacements) {
                // Only accepted replacements are reported, and those with a replacement word add
                // it to the applied terms.
                if (!replacement.shouldReplace) continue;
                applied.push_back(replacement);
                if (replacement.replacementWord) appliedTerms.push_back(*replacement.replacementWord);
            }
            detectedTerms = output->detectedTerms;
        }
    }
    auto windowResult = result.withRescoring(
        finalText, detectedTerms, appliedTerms.empty() ? std::nullopt : std::optional(appliedTerms),
        applied.empty() ? std::nullopt : std::optional(applied));

    {
        std::lock_guard lock(mutex_);
        updateTranscriptionState(windowResult, confirmed);
        // Stored for the next window's seam merge through removeRedecoded.
        lastWindowRenderedLastWord_ = renderedLastWord(result.text, finalText, applied);
    }

    SlidingWindowTranscriptionUpdate update;
    update.text = finalText;
    update.isConfirmed = confirmed;
    update.confidence = result.confidence;
    update.timestamp = std::chrono::system_clock::now();
    update.tokenIds = chunk.tokens;
    update.tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{});
    update.ctcDetectedTerms = windowResult.ctcDetectedTerms;
    update.ctcAppliedTerms = windowResult.ctcAppliedTerms;
    update.ctcReplacements = windowResult.ctcReplacements;
    // Goes to the current updates stream, if one is set; otherwise the update is dropped.
    yieldUpdate(std::move(update));
}

// Dispatches on the error kind. Only a model failure, or an error that is not a
// SlidingWindowAsrError, resets the decoder; the other kinds are only logged.
void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr& error) {
    logger_.warning("Attempting error recovery for: " + describe(error));
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& failure) {
        using Kind = SlidingWindowAsrError::Kind;
        switch (failure.kind()) {
            case Kind::streamAlreadyExists:
                logger_.error("Stream already exists - cannot recover automatically");
                return;
            case Kind::audioBufferProcessingFailed:
                logger_.info("Recovering from audio buffer error");
                return;
            case Kind::audioConversionFailed:
                logger_.info("Recovering from audio conversion error");
                return;
            case Kind::modelProcessingFailed:
                logger_.info("Recovering from model processing error - resetting decoder state");
                resetDecoderForRecovery();
                return;
            case Kind::invalidConfiguration:
                logger_.error("Configuration error cannot be recovered automatically");
                return;
            case Kind::modelsNotLoaded:
                logger_.error("Models not loaded - cannot recover automatically");
                return;
            case Kind::bufferOverflow:
                logger_.info("Buffer overflow handled automatically");
                return;
        }
    } catch (...) {
        // An error of any other type is handled like a model failure.
        resetDecoderForRecovery();
    }
}

// Returns without resetting when no recognizer is loaded.
void SlidingWindowAsrManager::resetDecoderForRecovery() {
    {
        std::lock_guard lock(mutex_);
        if (!asrManager_) return;
        decoderState_ = freshDecoderState();
    }
    logger_.info("Successfully reset decoder state during error recovery");
}

}  // namespace tessaphone
