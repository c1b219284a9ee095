/*
 * Runs one streaming recognition session. Callers push PCM buffers through streamAudio, and a
 * background thread started by startStreaming converts them, cuts windows and decodes them. Each
 * window's result goes to the current updates stream while the confirmed and volatile texts grow.
 * `mutex_` guards the state the getters read, `operationMutex_` keeps configuration, model
 * loading, reset and window processing from overlapping, and `taskMutex_` guards the thread
 * handle. Models must be loaded before startStreaming. finish closes the input, waits for the
 * thread and returns the transcript, or rethrows a task error or the last window error when every
 * window failed.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "platform/text/Graphemes.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

namespace tessaphone {

using platform::concurrency::CancellationError;
using platform::text::swiftDescription;

/// The update stream in use. Its termination handlers hold it weakly and clear it only when it still
/// holds their own stream, so dropping an older stream never silences a newer one.
struct SlidingWindowAsrManager::UpdateSlot {
    std::mutex mutex;
    std::optional<Updates> current;
    // Raised by each transcriptionUpdates call; a termination handler clears `current` only while
    // its captured generation still matches.
    uint64_t generation = 0;
};

namespace {

/// The window buffer of a configuration; one that `validate` refuses gets a placeholder, since no
/// window is ever cut before the configuration was validated.
SlidingWindowAudioBuffer bufferFor(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
        return SlidingWindowAudioBuffer(config.chunkSamples(), config.leftContextSamples(),
                                        config.rightContextSamples());
    } catch (const SlidingWindowAsrError&) {
        // The placeholder: a chunk of one sample with no context.
        return SlidingWindowAudioBuffer(1, 0, 0);
    }
}

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : config_(std::move(config)), updates_(std::make_shared<UpdateSlot>()), audio_(bufferFor(config_)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" +
                 swiftDescription(config_.chunkSeconds) + "s left=" + swiftDescription(config_.leftContextSeconds) +
                 "s right=" + swiftDescription(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // Stopped before the input ends, so the task does not decode what is left.
    std::lock_guard task(taskMutex_);
    recognizerTask_.request_stop();
    input_.finish();
    // Joined while holding taskMutex_, so startStreaming cannot replace the thread during
    // destruction.
    if (recognizerTask_.joinable()) recognizerTask_.join();
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return transcript_.volatileText;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return transcript_.confirmed;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
    // Holding operationMutex_ keeps the session from changing during the append and decode steps,
    // which run under the same mutex.
    std::lock_guard operation(operationMutex_);
    auto session = std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, std::move(config));
    const auto terms = vocabulary.terms.size();
    {
        std::lock_guard lock(mutex_);
        vocabularyBoosting_ = std::move(session);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         const ProgressHandler& progressHandler, const DownloadContext& context) {
    logger_.info("Loading ASR models...");
    // Both the download and the load are fixed to model version v3 with int8 encoder precision.
    const auto folder = AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                            progressHandler, context);
    const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                        ParakeetEncoderPrecision::int8, std::nullopt, progressHandler, context);
    loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    std::lock_guard operation(operationMutex_);
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    // Built from this configuration's sample rate and decoding settings.
    auto recognizer = std::make_shared<AsrManager>(config_.asrConfig(), std::nullopt);
    {
        std::lock_guard lock(mutex_);
        asrManager_ = recognizer;
    }
    recognizer->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

TdtDecoderState SlidingWindowAsrManager::freshDecoderState() const {
    const auto version = asrManager_ ? asrManager_->modelVersion() : std::nullopt;
    // The state is sized by model version: tdtCtc110m gets 1, and any other version or no
    // recognizer gets 2. The function reads asrManager_, so every caller holds mutex_.
    return TdtDecoderState::make(version == AsrModelVersion::tdtCtc110m ? 1 : 2);
}

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    std::lock_guard operation(operationMutex_);
    // Throws before any state changes, so an invalid configuration leaves the earlier session
    // untouched.
    config_.validate();
    {
        std::lock_guard lock(mutex_);
        if (!asrManager_) throw ASRError::notInitialized();
        // A second task would be a second reader of the one input.
        if (taskRunning_) throw SlidingWindowAsrError::streamAlreadyExists(source);
    }
    logger_.info("Starting sliding-window ASR engine for source: " + std::string(caseName(source)) + "...");
    {
        // Resets the state of one stream. transcript_, processedChunks_ and the audio buffer are
        // kept; only reset() clears them.
        std::lock_guard lock(mutex_);
        audioSource_ = source;
        audioConverter_.reset();
        decoderState_ = freshDecoderState();
        accumulated_.clear();
        lastWindowRenderedLastWord_.reset();
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        // Set before the thread starts, so a second startStreaming is refused while this one is
        // still launching.
        taskRunning_ = true;
        taskError_ = nullptr;
    }
    std::lock_guard task(taskMutex_);
    // The earlier task (if any) has ended; join it before its handle is replaced.
    if (recognizerTask_.joinable()) recognizerTask_.join();
    // The jthread's stop token becomes the task's cancellation token.
    recognizerTask_ = std::jthread([this](std::stop_token token) { runRecognition(std::move(token)); });
    {
        std::lock_guard lock(mutex_);
        // Kept so that cancel can request a stop without taking taskMutex_.
        taskStop_ = recognizerTask_.get_stop_source();
    }
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::runRecognition(std::stop_token stopToken) {
    const platform::concurrency::CancellationToken token(stopToken);
    try {
        logger_.info("Recognition task started, waiting for audio...");
        while (true) {
            std::optional<std::shared_ptr<const platform::audio::PCMBuffer>> buffer;
            try {
                // Waits for a buffer; nullopt means the input was finished.
                buffer = input_.next(token);
            } catch (const CancellationError&) {
                break;
            }
            if (!buffer) break;
            std::vector<float> samples;
            try {
                // A buffer that fails to convert is logged, recovery runs, and the loop goes on
                // with the next buffer.
                samples = audioConverter_.convert(**buffer);
            } catch (const CancellationError&) {
                // Cancellation ends the task at once and skips the final flush.
                std::lock_guard lock(mutex_);
                taskRunning_ = false;
                return;
            } catch (...) {
                if (token.isCancelled()) {
                    std::lock_guard lock(mutex_);
                    taskRunning_ = false;
                    return;
                }
                const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(std::current_exception());
                logger_.error("Audio buffer processing error: " + error.errorDescription());
                attemptErrorRecovery(std::make_exception_ptr(error));
                continue;
            }
            // Held for the whole append and decode, so reset and configuration changes wait for
            // the window to finish.
            std::lock_guard operation(operationMutex_);
            appendSamplesAndProcess(samples, token);
        }
        {
            std::lock_guard operation(operationMutex_);
            // The end of the stream: what the resampler held back, then the last window.
            const auto held = audioConverter_.finish();
            if (!held.empty()) appendSamplesAndProcess(held, token);
            // flushRemaining decodes the audio that no regular window covered.
            flushRemaining(token);
        }
        logger_.info("Recognition task completed");
    } catch (...) {
        std::lock_guard lock(mutex_);
        taskError_ = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    taskRunning_ = false;
}

void SlidingWindowAsrManager::streamAudio(std::shared_ptr<const platform::audio::PCMBuffer> buffer) {
    if (buffer) (void)input_.yield(std::move(buffer));
}

// Each call replaces the current stream, so updates reach only the newest one. The handler holds
// the slot weakly, so a stream that outlives the manager does not keep the slot alive.
SlidingWindowAsrManager::Updates SlidingWindowAsrManager::transcriptionUpdates() {
    Updates stream;
    uint64_t generation;
    {
        std::lock_guard lock(updates_->mutex);
        generation = ++updates_->generation;
        updates_->current = stream;
    }
    std::weak_ptr<UpdateSlot> slot = updates_;
    stream.onTermination([slot, generation](platform::concurrency::Termination) {
        if (const auto owner = slot.lock()) {
            std::lock_guard lock(owner->mutex);
            if (owner->generation == generation) owner->current.reset();
        }
    });
    return stream;
}

void SlidingWindowAsrManager::yieldUpdate(SlidingWindowTranscriptionUpdate update) {
    std::optional<Updates> stream;
    {
        std::lock_guard lock(updates_->mutex);
        stream = updates_->current;
    }
    // Yields outside the slot lock, on a copy of the stream handle.
    if (stream) (void)stream->yield(std::move(update));
}

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    input_.finish();
    {
        std::lock_guard task(taskMutex_);
        if (recognizerTask_.joinable()) recognizerTask_.join();
    }
    std::exception_ptr taskError;
    {
        std::lock_guard lock(mutex_);
        taskError = taskError_;
    }
    // A task error takes precedence over window failures.
    if (taskError) {
        logger_.error("Recognition task failed: " + describe(taskError));
        std::rethrow_exception(taskError);
    }

    std::unique_lock lock(mutex_);
    // Example: if three windows all failed and none was processed, the last failure is thrown
    // instead of an empty string. A single success among failures returns the transcript with a
    // warning.
    if (processedChunks_ == 0 && lastWindowError_) {
        const auto error = *lastWindowError_;
        const auto failed = failedWindowCount_;
        lock.unlock();
        logger_.error("All " + std::to_string(failed) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw error;
    }
    const auto failed = failedWindowCount_;
    std::string transcript;
    // Without vocabulary boosting the accumulated tokens are decoded as a whole. With boosting the
    // joined window texts are used instead, since only they hold the rescored words.
    if (!vocabularyBoosting_ && !accumulated_.tokens.empty() && asrManager_) {
        transcript = asrManager_->convertTokensToText(accumulated_.tokens);
    } else {
        transcript = transcript_.joined();
    }
    lock.unlock();
    if (failed > 0)
        logger_.warning(std::to_string(failed) + " window(s) failed during streaming; transcript may be missing segments");
    logger_.info("Final transcription: " + std::to_string(platform::text::characterCount(transcript)) +
                 " characters");
    return transcript;
}

// Clears what the last session produced but keeps the loaded recognizer, the vocabulary session
// and the source.
void SlidingWindowAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    AudioSource source;
    {
        std::lock_guard lock(mutex_);
        transcript_ = {};
        processedChunks_ = 0;
        failedWindowCount_ = 0;
        lastWindowError_.reset();
        audio_.clear();
        audioConverter_.reset();
        // Without a recognizer the decoder state is left as it was.
        if (asrManager_) decoderState_ = freshDecoderState();
        accumulated_.clear();
        lastWindowRenderedLastWord_.reset();
        source = audioSource_;
    }
    logger_.info("SlidingWindowAsrManager reset for source: " + std::string(caseName(source)));
}

// Closes the input and requests a stop but does not join the thread; finish or the destructor does
// that.
void SlidingWindowAsrManager::cancel() {
    input_.finish();
    {
        std::lock_guard lock(mutex_);
        taskStop_.request_stop();
    }
    std::optional<Updates> stream;
    {
        std::lock_guard lock(updates_->mutex);
        stream = updates_->current;
    }
    // Finished outside the lock: its termination handler takes it.
    if (stream) stream->finish();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> recognizer;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock, so the recognizer's cleanup runs without holding mutex_.
        recognizer = std::move(asrManager_);
        asrManager_.reset();
    }
    if (recognizer) recognizer->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

}  // namespace tessaphone
