#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Channel.hpp"
#include "toolkit/ASR/Parakeet/ASRResult.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAudioBuffer.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTokenStream.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/AudioSource.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

class AsrManager;
struct VocabularyBoostingSession;

/// A running transcription of one live audio source by the token-and-duration recognizer in
/// overlapping windows (see SlidingWindowAudioBuffer for the geometry). Each decoded window moves a
/// confirmed and a volatile text and yields one update on the update stream; `finish()` returns the
/// whole transcript.
///
/// Usage: construct, load models, optionally configure vocabulary boosting, take
/// `transcriptionUpdates()`, `startStreaming(source)`, feed buffers with `streamAudio`, then
/// `finish()` (or `cancel()`). The input stream exists once: after `finish()` or `cancel()` a new
/// stream of audio needs a new manager.
///
/// Concurrency: the recognition task is a thread of the manager. Fields are guarded by a state mutex
/// held only while they are touched; the work of one input buffer (its windows) and the operations
/// that change the transcript or the recognizer (`reset`, the loaders, `startStreaming`,
/// `configureVocabularyBoosting`) hold the operation mutex, so `reset()` waits for the buffer in
/// progress. `streamAudio` never waits; `cancel()` and the getters never wait for a window. The
/// destructor cancels the task and joins it.
class SlidingWindowAsrManager {
public:
    using Updates = platform::concurrency::Channel<SlidingWindowTranscriptionUpdate>;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config);
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    const SlidingWindowAsrConfig& config() const { return config_; }
    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    /// Windows decoded and windows that failed so far.
    int64_t processedChunks() const;
    int64_t failedWindowCount() const;

    /// Builds a rescoring session for the vocabulary and installs it; a failure is thrown and the
    /// earlier session stays.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    /// Downloads (version 3, int8 encoder) into `to` and loads the models, then as `loadModels(models)`.
    void loadModels(const std::optional<std::filesystem::path>& to, const ProgressHandler& progressHandler,
                    const DownloadContext& context = {});
    /// Creates the window recognizer around the loaded models (it stays installed even when its
    /// loading then fails).
    void loadModels(const AsrModels& models);
    /// Validates the configuration, prepares the decoder state and starts the recognition task.
    /// Throws invalidConfiguration, ASRError notInitialized without models, and
    /// streamAlreadyExists(source) while a recognition task of this manager runs.
    void startStreaming(AudioSource source);
    /// Hands one buffer to the input; never waits. Dropped once the input was finished.
    void streamAudio(std::shared_ptr<const platform::audio::PCMBuffer> buffer);
    /// A new update stream, which takes over the updates from any earlier one.
    Updates transcriptionUpdates();
    /// Ends the input, waits for the rest to be decoded and returns the transcript. Throws the last
    /// window's error when every window failed.
    std::string finish();
    /// Clears the texts, the tokens and the retained audio (waits for the buffer in progress).
    void reset();
    /// `cancel()`, then releases the recognizer.
    void cleanup();
    /// Ends the input, cancels the recognition task (without waiting) and finishes the update stream.
    void cancel();

    // The pure rules of the texts and the window decode.

    /// The non-empty ones of the two, joined by one space.
    static std::string appendingVolatile(const std::string& volatileText, const std::string& windowText);
    /// The window's last word as the final text shows it after the applied replacements.
    static std::optional<std::string> renderedLastWord(
        const std::string& rawText, const std::string& renderedText,
        const std::vector<VocabularyRescorer::RescoringResult>& replacements);
    /// Whether a window is confirmed: at least `minContextForConfirmation` seconds received and a
    /// confidence (as a 64-bit float) of at least `confirmationThreshold`.
    static bool shouldConfirm(const SlidingWindowAsrConfig& config, int64_t receivedSamples, float confidence);
    /// Window frame indices shifted to stream frames (windowStartSample / 1280 added).
    static std::vector<int64_t> applyGlobalFrameOffset(const std::vector<int64_t>& timestamps,
                                                       int64_t windowStartSample);

private:
    struct UpdateSlot;

    void runRecognition(std::stop_token token);
    void appendSamplesAndProcess(std::span<const float> samples, const platform::concurrency::CancellationToken& token);
    void flushRemaining(const platform::concurrency::CancellationToken& token);
    void processWindow(const SlidingWindowAudioBuffer::Window& window,
                       const platform::concurrency::CancellationToken& token);
    /// Moves the texts for a decoded window (state mutex held).
    void updateTranscriptionState(const ASRResult& result, bool shouldConfirm);
    void attemptErrorRecovery(const std::exception_ptr& error);
    void resetDecoderForRecovery();
    /// A fresh decoder state for the installed recognizer (state mutex held).
    TdtDecoderState freshDecoderState() const;
    void yieldUpdate(SlidingWindowTranscriptionUpdate update);

    AppLogger logger_{"SlidingWindowASR"};
    StreamingAudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    platform::concurrency::Channel<std::shared_ptr<const platform::audio::PCMBuffer>> input_;

    std::mutex operationMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<UpdateSlot> updates_;
    std::shared_ptr<AsrManager> asrManager_;
    /// Guards the task's handle (starting, joining); never held while the operation mutex is awaited.
    std::mutex taskMutex_;
    std::jthread recognizerTask_;
    std::stop_source taskStop_;
    bool taskRunning_ = false;
    std::exception_ptr taskError_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    SlidingWindowTokenStream accumulated_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    SlidingWindowAudioBuffer audio_;
    SlidingWindowTranscript transcript_;
    int64_t processedChunks_ = 0;
    int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;
};

}  // namespace tessaphone
