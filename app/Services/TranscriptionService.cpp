/*
 * Turns one press-and-hold into a TranscriptionOutcome and loads the speech model, publishing the
 * load state. Every state change goes through publish, which runs on mainQueue and reaches the
 * service only through self_. The destructor nulls that shared slot, so blocks still queued do
 * nothing. startRecording checks permission and the model, then starts the recorder. stopRecording
 * may start an early transcription of the audio at release. finishRecording then stops the
 * recorder, filters out short, silent or quiet captures, and picks the early or the
 * whole-recording text. Recordings that yield no text are kept and marked failed in the store on
 * the main thread.
 */
#include "app/Services/TranscriptionService.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/Services/AudioRecorder.hpp"
#include "app/Services/Console.hpp"
#include "app/Services/ModelLoadFailure.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/sys/Uuid.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace vesk {

using platform::log::LogType;

// The adapter forwards each call unchanged to the wrapped AudioRecorder.
void AudioRecorderAdapter::setKeepOpen(bool keepOpen) {
    recorder_.setKeepOpen(keepOpen);
}
void AudioRecorderAdapter::start(const std::filesystem::path& fileURL, uint64_t pressedAt) {
    recorder_.start(fileURL, pressedAt);
}
std::vector<float> AudioRecorderAdapter::audioAtRelease(uint64_t releasedAt) {
    return recorder_.audioAtRelease(releasedAt);
}
std::optional<CapturedAudio> AudioRecorderAdapter::stop() {
    return recorder_.stop();
}
bool AudioRecorderAdapter::isKeptOpen() const {
    return recorder_.isKeptOpen();
}
bool AudioRecorderAdapter::isBluetoothInput() const {
    return recorder_.isBluetoothInput();
}
void AudioRecorderAdapter::setRecordingLimitHandler(std::function<void()> handler) {
    recorder_.setRecordingLimitHandler(std::move(handler));
}

namespace {

// Formats one double through a printf pattern into a 64-byte buffer; snprintf truncates anything
// longer.
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// Largest absolute sample, or 0 for an empty vector; for example {0.1, -0.3} gives 0.3.
float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    return peak;
}

}  // namespace

// store, engine and recorder are dereferenced here, so they must be set and must outlive the
// service. self_ holds a pointer to this, so callbacks can tell through a weak_ptr whether the
// service still exists.
TranscriptionService::TranscriptionService(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      store_(*deps_.store),
      engine_(*deps_.engine),
      recorder_(*deps_.recorder),
      self_(std::make_shared<TranscriptionService*>(this)) {
    // Unset hooks get defaults: monotonic nanoseconds, which match hostSeconds' default of
    // dividing ticks by 1e9, and reading a file through AudioConverter's resampling.
    if (!deps_.hostNow) deps_.hostNow = [] { return platform::sys::monotonicNanoseconds(); };
    if (!deps_.readRecording)
        deps_.readRecording = [](const std::filesystem::path& file) {
            return tessaphone::AudioConverter().resampleAudioFile(file);
        };
    std::weak_ptr<TranscriptionService*> weak = self_;
    auto mainQueue = deps_.mainQueue;
    // The limit handler hops to the main queue and checks the weak pointer only there, because the
    // service may be destroyed before the block runs.
    recorder_.setRecordingLimitHandler([weak, mainQueue] {
        mainQueue([weak] {
            auto self = weak.lock();
            if (self && *self && (*self)->onRecordingLimit) (*self)->onRecordingLimit();
        });
    });
}

// Clears the handler first, then nulls the shared slot, so blocks already queued find *self null
// and skip their work.
TranscriptionService::~TranscriptionService() {
    recorder_.setRecordingLimitHandler({});
    *self_ = nullptr;
}

// Only a real change calls willChange, and it does so before the write. Equal values are ignored,
// so republishing the same state stays silent.
void TranscriptionService::set(auto& field, auto value) {
    if (field == value) return;
    if (willChange) willChange();
    field = std::move(value);
}

// Rounds down, so 0.4567 gives 0.45 and 0.999 gives 0.99; only an exact 1.0 shows as complete.
double TranscriptionService::roundedProgress(double fraction) {
    return std::floor(fraction * 100) / 100;
}

// The change runs only if the service still exists when mainQueue runs it. The default mainQueue
// runs it at once, on the caller's thread.
void TranscriptionService::publish(std::function<void(TranscriptionService&)> change) {
    std::weak_ptr<TranscriptionService*> weak = self_;
    deps_.mainQueue([weak, change = std::move(change)] {
        if (auto self = weak.lock(); self && *self) change(**self);
    });
}

void TranscriptionService::initialize(bool forceRefresh, std::function<void()> ended) {
    // exchange lets only one load run at a time. A second caller returns at once, but its ended
    // still runs on the main queue.
    if (loadRunning_.exchange(true)) {
        if (ended) publish([ended = std::move(ended)](TranscriptionService&) { ended(); });
        return;
    }
    console::logLine(std::string("[Vesk] Loading speech model (forceRefresh=") +
                     (forceRefresh ? "YES" : "NO") + ")");
    // A forced refresh always downloads; otherwise a download is expected only when cached files
    // are missing. The server wait is shown until the first progress report says otherwise.
    const bool downloading = forceRefresh ? true : !engine_.modelsAreCached();
    // Resets all published state before loading, so the errors and progress of an earlier load
    // disappear.
    publish([downloading](TranscriptionService& self) {
        self.set(self.isLoading_, true);
        self.set(self.refreshFailed_, false);
        self.set(self.refreshFailure_, std::optional<std::string>());
        self.set(self.downloadTotalBytes_, int64_t(0));
        self.set(self.initializationError_, std::optional<std::string>());
        self.set(self.isModelLoaded_, false);
        self.set(self.downloadProgress_, 0.0);
        self.set(self.isDownloading_, downloading);
        self.set(self.isAwaitingServer_, downloading);
    });

    const auto started = std::chrono::steady_clock::now();
    std::weak_ptr<TranscriptionService*> weak = self_;
    auto mainQueue = deps_.mainQueue;
    bool loaded = false;
    bool restored = false;
    std::string failure;
    try {
        // load blocks this thread. Progress is copied by value into a main-queue block, which
        // checks the weak pointer before writing.
        engine_.load(forceRefresh, [weak, mainQueue](const tessaphone::DownloadProgress& progress) {
            const double rounded = roundedProgress(progress.fractionCompleted);
            const int64_t totalBytes = progress.phase.totalBytes;
            // The listing phase lasts until the server's first answer.
            const bool awaitingServer = progress.phase.kind == tessaphone::DownloadPhase::Kind::listing;
            mainQueue([weak, rounded, totalBytes, awaitingServer] {
                auto self = weak.lock();
                if (!self || !*self) return;
                (*self)->set((*self)->downloadProgress_, rounded);
                // A zero total, as reported before the listing arrives, keeps the last known size.
                if (totalBytes > 0) (*self)->set((*self)->downloadTotalBytes_, totalBytes);
                (*self)->set((*self)->isAwaitingServer_, awaitingServer);
            });
        });
        loaded = true;
        logger_.log(
            LogType::notice,
            "Speech model ready in " +
                format("%.1f",
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()) +
                " s");
    } catch (const std::exception& error) {
        // A failed fresh download puts the previous model back in service.
        loaded = engine_.isLoaded();
        // restored means load threw, yet the engine still has a recognizer. The outcome then
        // counts as loaded and is also reported as a failed refresh.
        restored = loaded;
        console::logLine(loaded
                             ? std::string("[Vesk] Downloading the speech model again failed, the previous "
                                           "model is back in use: ") +
                                   error.what()
                             : std::string("[Vesk] Speech model failed to load: ") + error.what());
        // A failed refresh says why as a failed first download does; the previous model is at work,
        // so the retry is a new download.
        failure = loadFailedSentence(modelLoadFailureReason(std::current_exception()),
                                     !restored && engine_.hasCompleteModel());
    }
    // A single main-queue block announces the outcome and then calls ended, so ended sees the
    // final state.
    publish([loaded, failure, restored, ended = std::move(ended)](TranscriptionService& self) {
        if (loaded)
            self.set(self.isModelLoaded_, true);
        else
            self.set(self.initializationError_, std::optional<std::string>(failure));
        self.set(self.refreshFailed_, restored);
        // refreshFailure is set only alongside refreshFailed. A plain failed load reports through
        // initializationError instead.
        self.set(self.refreshFailure_, restored ? std::optional<std::string>(failure) : std::nullopt);
        self.set(self.isDownloading_, false);
        self.set(self.isAwaitingServer_, false);
        self.set(self.isLoading_, false);
        if (ended) ended();
    });
    // Cleared on this thread once the outcome is queued; an initialize called after this point
    // starts a new load.
    loadRunning_ = false;
}

void TranscriptionService::initializeAgain(std::function<void()> ended) {
    // Forces a refresh only when a complete model is on disk, meaning the complete files failed to
    // load; otherwise the partial download resumes.
    initialize(engine_.hasCompleteModel(), std::move(ended));
}

std::string TranscriptionService::loadFailedSentence(const std::string& reason, bool hadCompleteModel) {
    // Only a complete model that failed to load is fetched afresh; anything
    // less resumes the download.
    if (reason == diskFullReason) return reason + " Free some space, then retry the download.";
    // With reason R, a complete model gives "R Retry to download a fresh copy." and anything less
    // gives "R Retry the download."
    return reason + (hadCompleteModel ? " Retry to download a fresh copy." : " Retry the download.");
}

void TranscriptionService::startRecording(uint64_t pressedAt) {
    // Permission is checked before the model, so a denied microphone is reported first. Both
    // checks throw before anything is recorded.
    if (!deps_.microphoneAuthorized()) throw deps_.microphoneDenied();
    if (!isModelLoaded_) throw TranscriptionError::modelsNotLoaded();
    // Keeps the microphone open past this dictation when asked; it is never set back to false
    // here.
    if (wantsMicOpen) recorder_.setKeepOpen(true);
    pressedAt_ = pressedAt;
    // Each recording gets a fresh UUID file name, with the store's extension, in the store's
    // folder.
    const auto fileURL =
        store_.folderURL() / (platform::sys::makeUuidString() + RecordingStore::recordingExtension);
    recorder_.start(fileURL, pressedAt);
    const auto now = deps_.hostNow();
    // A press time at or after now gives a delay of 0 instead of an unsigned tick difference that
    // wraps.
    const double delay = now > pressedAt ? deps_.hostSeconds(pressedAt, now) : 0.0;
    logger_.log(LogType::notice,
                "Recording " + std::to_string(int64_t(delay * 1000)) + " ms after the press");
    // Queues a warm-up only when the engine has been idle for more than 180 s, and returns without
    // waiting for it.
    engine_.wakeIfIdle();
}

// Two attempts in all. The first error is logged and swallowed; the second propagates to the
// caller.
std::string TranscriptionService::transcribeWithRetry(const std::vector<float>& samples) {
    try {
        return engine_.transcribe(samples);
    } catch (const std::exception& error) {
        logger_.log(LogType::error, std::string("Transcription error, retrying once: ") + error.what());
    }
    return engine_.transcribe(samples);
}

TranscriptionOutcome TranscriptionService::stopRecording(const std::string& appName, uint64_t releasedAt) {
    // Decided before the recorder stops: the stop sound plays when the microphone is kept open or
    // the input is not Bluetooth.
    const bool playStop = recorder_.isKeptOpen() || !recorder_.isBluetoothInput();
    // held is 0 when no press was recorded or the release is not after it, and finishRecording
    // then drops the dictation.
    const double held =
        (pressedAt_ != 0 && pressedAt_ < releasedAt) ? deps_.hostSeconds(pressedAt_, releasedAt) : 0.0;
    auto atRelease = recorder_.audioAtRelease(releasedAt);
    std::optional<std::future<std::string>> early;
    // Starts early only for a hold of at least 0.3 s and at least 4800 samples (0.3 s at 16 kHz).
    // The transcription runs on its own thread while the recorder stops.
    if (held >= minimumDictation && atRelease.size() >= 4800)
        early = std::async(std::launch::async,
                           [this, samples = std::move(atRelease)] { return transcribeWithRetry(samples); });
    // early is passed by reference so finishRecording can consume it with get(). After a get() it
    // is no longer valid, so the wait that follows skips it.
    auto outcome = finishRecording(appName, early, held, playStop);
    // No transcription of a finished dictation is left running.
    if (early && early->valid()) early->wait();
    return outcome;
}

TranscriptionOutcome TranscriptionService::finishRecording(const std::string& appName,
                                                           std::optional<std::future<std::string>>& early,
                                                           double held, bool playStopSound) {
    // stop yields nothing when no recording was running, and that ends the dictation silently.
    auto captured = recorder_.stop();
    if (!captured) return TranscriptionOutcome::dropped();
    if (playStopSound) deps_.playStopSound();
    const float peak = peakOf(captured->samples);
    // Samples are at 16 kHz, so 8000 samples give 0.5 s.
    const double duration = double(captured->samples.size()) / 16000.0;
    logger_.log(LogType::notice, "Captured " + format("%.2f", duration) + " s, peak " + format("%.4f", peak));

    // A hold or a capture under 0.3 s is dropped and its file deleted; a 0.25 s hold drops even 2
    // s of audio.
    if (held < minimumDictation || duration < minimumDictation) {
        store_.discard(captured->fileURL);
        return TranscriptionOutcome::dropped();
    }
    // A peak under 0.0005 counts as silence. The file is deleted, and the sentence asks the user
    // to check the input.
    if (peak < 0.0005f) {
        store_.discard(captured->fileURL);
        return TranscriptionOutcome::failed(silenceSentence);
    }

    const auto ended = std::chrono::steady_clock::now();
    std::string text;
    std::string label;
    try {
        // The early text covers only the audio up to release, so it is used only when nothing was
        // spoken after release. Otherwise the early job is waited out and the whole capture is
        // transcribed.
        if (early && !captured->spokeAfterRelease) {
            label = "started at release";
            text = early->get();
        } else {
            if (early) early->wait();
            label = "whole recording";
            text = transcribeWithRetry(captured->samples);
        }
    } catch (const std::exception& error) {
        keepFailed(*captured, appName, error.what());
        return TranscriptionOutcome::failed(failedSentence);
    }
    logger_.log(
        LogType::notice,
        "Text ready " +
            std::to_string(int64_t(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count() * 1000)) +
            " ms after recording ended (" + label + ")");

    // Text ends the dictation, and the file is no longer needed.
    if (!text.empty()) {
        store_.discard(captured->fileURL);
        return TranscriptionOutcome::transcribed(text);
    }
    // With empty text, a capture under 1.5 s is dropped quietly and a peak under 0.02 reports a
    // quiet microphone. Only longer, audible recordings are kept for a retry.
    if (duration < 1.5) {
        store_.discard(captured->fileURL);
        return TranscriptionOutcome::dropped();
    }
    if (peak < 0.02f) {
        store_.discard(captured->fileURL);
        return TranscriptionOutcome::failed(quietSentence);
    }
    keepFailed(*captured, appName, noWordsReason);
    return TranscriptionOutcome::failed(noWordsSentence);
}

// duration is worked out from the sample count here, because only the file, the duration, the app
// name and the reason are carried into the main-queue block.
void TranscriptionService::keepFailed(const CapturedAudio& audio, const std::string& appName,
                                      const std::string& reason) {
    // The failed list is published: it changes on the main thread. Should the service be gone by
    // then, the kept file is found again by the store's recovery at the next start.
    publish([file = audio.fileURL, duration = double(audio.samples.size()) / 16000.0, appName, reason](
                TranscriptionService& self) { self.store_.markFailed(file, duration, appName, reason); });
}

// Ends a recording with no outcome and deletes whatever file the recorder wrote.
void TranscriptionService::cancelRecording() {
    if (auto captured = recorder_.stop()) store_.discard(captured->fileURL);
}

std::optional<std::string> TranscriptionService::retry(const FailedRecording& recording) {
    // The name is checked before it is joined to the folder, so only names the store accepts as
    // recordings are read.
    if (!RecordingStore::isRecordingFileName(recording.fileName))
        throw std::invalid_argument("Not a recording file name: " + recording.fileName);
    auto samples = deps_.readRecording(store_.folderURL() / recording.fileName);
    auto text = transcribeWithRetry(samples);
    // Empty text becomes nullopt, while read and transcription errors propagate to the caller.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace vesk
