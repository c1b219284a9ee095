// The dictation flow of the application state: start, stop, cancel and retry.

#include <chrono>
#include <cmath>

#include "app/Models/AppState.hpp"
#include "app/Services/Console.hpp"
#include "app/Services/GlobalHotkeyManager.hpp"
#include "app/Services/TranscriptionService.hpp"
#include "app/Services/VocabularyService.hpp"
#include "platform/log/SystemLogger.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/text/CharacterSet.hpp"

namespace vesk {

using platform::log::LogType;

namespace {

// A function-local static, so the logger is built on first use and then shared by the paste timing
// and the end-of-dictation timing below.
platform::log::SystemLogger& timingLog() {
    static platform::log::SystemLogger logger("com.quietfield.vesk", "timing");
    return logger;
}

}  // namespace

// `work` runs on `deps_.background` and its result is moved into a block on `deps_.mainQueue`.
// There, `then` gets the state and the result only if `self_` still exists and the pointer it
// holds is not null. Otherwise the result is simply dropped. The result type must therefore be
// movable.
template <class Work, class Then>
void AppState::inBackground(Work work, Then then) {
    std::weak_ptr<AppState*> weak = self_;
    auto main = deps_.mainQueue;
    deps_.background([weak, main, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        main([weak, then = std::move(then), result = std::move(result)]() mutable {
            if (auto self = weak.lock(); self && *self) then(**self, std::move(result));
        });
    });
}

// Falls back to the platform's monotonic nanoseconds when no `hostNow` is given.
uint64_t AppState::hostNow() const {
    return deps_.hostNow ? deps_.hostNow() : platform::sys::monotonicNanoseconds();
}

// The counter goes up on every call, even when the line equals the previous one, so a repeated
// sentence still counts as a new answer for the pill.
void AppState::answer(std::string line) {
    changing();
    pressAnswer_ = std::move(line);
    ++pressAnswerCount_;
}

// The wait for the server is checked before the progress, so a download that has had no answer yet
// never shows a percentage. Worked example: progress 0.29 gives 28.99999… after ×100; adding 1e-7
// and flooring gives "The speech model is still downloading (29 %)".
std::string AppState::modelNotReadyLine() const {
    TranscriptionService* service = deps_.service;
    if (service && service->isDownloading() && service->isAwaitingServer()) return awaitingServerSentence;
    if (service && service->isDownloading())
        return "The speech model is still downloading (" +
               // Whole percent, as the popover writes it (0.29 × 100 is a hair under 29 in binary).
               std::to_string(int64_t(std::floor(service->downloadProgress() * 100 + 1e-7))) + " %)";
    return loadingSentence;
}

// Runs only when the current message came from a press without a model and the model is now
// loaded. The flag is dropped even if `error_` is already gone; `willChange` fires only when there
// is a message to clear.
void AppState::clearMessageOfReadyModel() {
    if (!errorAwaitsModel_ || !isModelLoaded()) return;
    errorAwaitsModel_ = false;
    if (!error_) return;
    changing();
    error_.reset();
}

// False when the state keeps only the lasting data (no service).
bool AppState::isModelLoaded() const {
    return deps_.service && deps_.service->isModelLoaded();
}

// Dereferences the service without a check; the callers here reach it only after `isModelLoaded()`
// or a service check.
RecordingStore& AppState::recordings() {
    return deps_.service->store();
}

// Uses `modelQueue` when given, else `background`. The guard reads `isLoading()` at the moment of
// the call.
void AppState::loadSpeechModel(bool forceRefresh) {
    TranscriptionService* service = deps_.service;
    if (!service || service->isLoading()) return;
    auto& queue = deps_.modelQueue ? deps_.modelQueue : deps_.background;
    queue([service, forceRefresh] { service->initialize(forceRefresh); });
}

// Unlike `loadSpeechModel`, this also refuses while a reload it queued earlier has not yet ended.
void AppState::loadSpeechModelAgain() {
    TranscriptionService* service = deps_.service;
    // A load asked for but not yet begun has published nothing yet: one is enough.
    if (!service || service->isLoading() || reloadQueued_) return;
    // Set before queuing, so a second press before the queued block begins does not queue another
    // reload.
    reloadQueued_ = true;
    auto& queue = deps_.modelQueue ? deps_.modelQueue : deps_.background;
    std::weak_ptr<AppState*> weak = self_;
    queue([service, weak] {
        // Cleared together with the announcement of the outcome: once the failure shows, the next
        // request loads again (a block of its own, queued after that announcement, would leave a
        // moment in which the request is taken for the load that has just ended and dropped).
        service->initializeAgain([weak] {
            if (auto self = weak.lock(); self && *self) (*self)->reloadQueued_ = false;
        });
    });
}

// Each press without a loaded model sets both the lasting message and a new press answer.
// `errorAwaitsModel_` lets `clearMessageOfReadyModel` remove the message once the model arrives.
void AppState::startRecording(uint64_t pressedAt) {
    if (!isModelLoaded()) {
        TranscriptionService* service = deps_.service;
        // After a failed load nothing loads until this press asks for it: the answer says so.
        const bool reloads = service && service->initializationError() && !service->isLoading();
        if (reloads) {
            console::logLine(
                "[Vesk] The shortcut was pressed while no speech model is loaded after a failed "
                "load; loading it again");
            loadSpeechModelAgain();
        }
        const std::string line = reloads ? std::string(reloadingSentence) : modelNotReadyLine();
        changing();
        error_ = line;
        errorAwaitsModel_ = true;
        errorAwaitsSoundServer_ = false;
        answer(line);
        return;
    }
    // A press during a start, a recording or processing is ignored, with no answer.
    if (isRecording_ || isStartingRecording_ || isProcessing_) return;
    changing();
    error_.reset();
    errorAwaitsModel_ = false;
    errorAwaitsSoundServer_ = false;
    isStartingRecording_ = true;
    stopRequestedWhileStarting_ = false;
    cancelRequestedWhileStarting_ = false;
    targetApp_ = deps_.frontmostApplication();
    // Each start gets a new session number. The start cue compares it, so a cue scheduled for an
    // earlier recording stays silent during a later one.
    const uint64_t session = ++recordingSession_;
    deps_.applySelectedInputDevice();

    TranscriptionService* service = deps_.service;
    inBackground(
        [service, pressedAt]() -> std::optional<StartFailure> {
            try {
                service->startRecording(pressedAt);
                return std::nullopt;
            } catch (const TranscriptionError& error) {
                return StartFailure{
                    error.what(), error.headline(), error.kind() == TranscriptionError::Kind::modelsNotLoaded,
                    error.problem() == TranscriptionError::MicrophoneProblem::serverUnreachable};
            } catch (const std::exception& error) {
                return StartFailure{error.what(), error.what(), false};
            }
        },
        [pressedAt, session](AppState& self, std::optional<StartFailure> failure) {
            self.started(pressedAt, session, std::move(failure));
        });
}

// The requests made while starting are copied and then cleared first, so the next start begins
// without them. On a failure they are simply dropped.
void AppState::started(uint64_t pressedAt, uint64_t session, std::optional<StartFailure> failure) {
    const bool cancel = cancelRequestedWhileStarting_;
    const bool stop = stopRequestedWhileStarting_;
    const auto releasedAt = releasedWhileStarting_;
    stopRequestedWhileStarting_ = false;
    cancelRequestedWhileStarting_ = false;
    releasedWhileStarting_.reset();
    changing();
    if (failure) {
        console::logLine("[Vesk] Failed to start recording: " + failure->sentence);
        error_ = failure->sentence;
        errorAwaitsModel_ = failure->awaitsModel;
        errorAwaitsSoundServer_ = failure->awaitsSoundServer;
        isStartingRecording_ = false;
        isRecording_ = false;
        answer(failure->line);
        return;
    }
    // `isRecording_` is set before the pending cancel or stop runs, because both return at once
    // when not recording.
    isStartingRecording_ = false;
    recordingStartedAt_ = now_();
    isRecording_ = true;
    if (cancel) {
        cancelRecording();
        return;
    }
    if (stop) {
        // Stops with the release time that `stopRecording` remembered during the start, or the
        // current host time.
        stopRecording(releasedAt.value_or(hostNow()));
        return;
    }

    // The start cue sounds 60 ms after the key press, at once when starting took longer.
    const uint64_t now = hostNow();
    // Worked example: a press 20 ms before now gives 0.06 − 0.02 = 0.04 s. A press 100 ms before
    // gives max(0, −0.04) = 0, so the cue plays at once. A `pressedAt` not before now keeps the
    // full 0.06 s.
    double delay = 0.06;
    if (pressedAt < now) delay = std::max(0.0, 0.06 - deps_.hostSeconds(pressedAt, now));
    std::weak_ptr<AppState*> weak = self_;
    auto main = deps_.mainQueue;
    // Replaces any cue timer still pending from an earlier start.
    startCue_.cancel();
    // The timer fires on the clock, then hops to the main queue. There the cue plays only if this
    // same session is still recording.
    startCue_ = deps_.clock->schedule(
        deps_.clock->now() + std::chrono::nanoseconds(int64_t(delay * 1e9)), [weak, main, session] {
            main([weak, session] {
                auto self = weak.lock();
                if (!self || !*self) return;
                if ((*self)->isRecording_ && (*self)->recordingSession_ == session)
                    (*self)->deps_.playStartSound();
            });
        });
    // Noted only once recording really began. `finished` and `cancelRecording` forget it again.
    if (deps_.paste) deps_.paste->noteClipboardAtPress();
}

// A release during the start only records the wish and the release time; `started` performs the
// stop. With two releases, the later time wins.
void AppState::stopRecording(uint64_t releasedAt) {
    if (isStartingRecording_) {
        stopRequestedWhileStarting_ = true;
        releasedWhileStarting_ = releasedAt;
        return;
    }
    if (!isRecording_) return;
    changing();
    isRecording_ = false;
    isProcessing_ = true;
    // "Unknown" when there was no target app or its name is empty.
    const std::string appName = targetApp_ && !targetApp_->name.empty() ? targetApp_->name : "Unknown";
    const auto bundleID = targetApp_ ? targetApp_->bundleID : std::nullopt;

    TranscriptionService* service = deps_.service;
    inBackground([service, appName, releasedAt] { return service->stopRecording(appName, releasedAt); },
                 [releasedAt, appName, bundleID](AppState& self, TranscriptionOutcome outcome) {
                     self.finished(releasedAt, appName, bundleID, outcome);
                 });
}

// Whatever the outcome, the common end below clears processing and the clipboard note.
void AppState::finished(uint64_t releasedAt, const std::string& appName,
                        const std::optional<std::string>& bundleID, const TranscriptionOutcome& outcome) {
    switch (outcome.kind) {
        case TranscriptionOutcome::Kind::transcribed: {
            // Worked example: "hello" is pasted as "hello ", while the history gets "hello"
            // without the space. The history entry is added even when the text is blank.
            const std::string corrected =
                deps_.vocabulary ? deps_.vocabulary->applyReplacements(outcome.text) : outcome.text;
            // A text the replacements reduce to nothing is not pasted.
            const bool blank = platform::text::trimmingCharacters(
                                   corrected, platform::text::CharacterSet::whitespacesAndNewlines())
                                   .empty();
            if (!blank) {
                const auto pasteStarted = std::chrono::steady_clock::now();
                const std::string text = corrected.ends_with(' ') ? corrected : corrected + " ";
                if (deps_.paste) deps_.paste->pasteToActiveApp(text);
                timingLog().log(
                    LogType::notice,
                    "Pasted in " +
                        std::to_string(int64_t(
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - pasteStarted)
                                .count() *
                            1000)) +
                        " ms");
            }
            addToHistory(corrected, appName, bundleID);
            break;
        }
        // A failed dictation leaves a lasting message that no model or sound-server event clears,
        // and answers the press with the same text.
        case TranscriptionOutcome::Kind::failed:
            changing();
            error_ = outcome.text;
            errorAwaitsModel_ = false;
            errorAwaitsSoundServer_ = false;
            answer(outcome.text);
            break;
        case TranscriptionOutcome::Kind::dropped:
            break;
    }
    // `done` is 0 when the release time is not before now, which keeps the subtraction in
    // `hostSeconds` from running backwards.
    changing();
    isProcessing_ = false;
    if (deps_.paste) deps_.paste->forgetClipboardAtPress();
    const uint64_t now = hostNow();
    const double done = releasedAt < now ? deps_.hostSeconds(releasedAt, now) : 0.0;
    timingLog().log(LogType::notice, "Done " + std::to_string(int64_t(done * 1000)) + " ms after release");
}

// A cancel during the start only sets the flag; `started` cancels once the recording is running.
// Nothing reaches the history.
void AppState::cancelRecording() {
    if (isStartingRecording_) {
        cancelRequestedWhileStarting_ = true;
        return;
    }
    if (!isRecording_) return;
    changing();
    isRecording_ = false;
    if (deps_.paste) deps_.paste->forgetClipboardAtPress();
    TranscriptionService* service = deps_.service;
    inBackground(
        [service] {
            service->cancelRecording();
            // Returns a dummy value because `inBackground` always hands a result to the main
            // thread.
            return 0;
        },
        [](AppState&, int) {
            console::logLine("[Vesk] Recording cancelled (shortcut was part of a key combo)");
        });
}

// The listener's held state is cleared before the stop, which uses the current host time as the
// release.
void AppState::forceStopRecording() {
    hotkeys_.clearHeld();
    stopRecording(hostNow());
}

// False when the setting was never stored.
bool AppState::keepMicOpen() const {
    return defaults_.boolValue(keepMicOpenKey).value_or(false);
}

// The setting is stored even without a service. Closing the microphone is always applied; opening
// it waits for microphone access.
void AppState::setKeepMicOpen(bool keepOpen) {
    changing();
    defaults_.setBool(keepMicOpenKey, keepOpen);
    if (!deps_.service) return;
    deps_.service->wantsMicOpen = keepOpen;
    // Without access the microphone opens at the next dictation's start, once access is granted there.
    if (keepOpen && !deps_.service->isMicrophoneAuthorized()) return;
    deps_.service->setRecorderKeepOpen(keepOpen);
}

// Same rule as `setKeepMicOpen`, but it reads the stored setting and announces no change.
void AppState::prepareMicrophone() {
    deps_.applySelectedInputDevice();
    if (!deps_.service) return;
    const bool keepOpen = keepMicOpen();
    deps_.service->wantsMicOpen = keepOpen;
    if (!keepOpen || deps_.service->isMicrophoneAuthorized()) deps_.service->setRecorderKeepOpen(keepOpen);
}

// A single retry with nothing to run afterwards.
void AppState::retry(const FailedRecording& recording) {
    retryOne(recording, [] {});
}

// When the model is not loaded or this recording is already being retried, `done` runs at once, so
// a `retryNext` chain moves on. The ID stays in the store's retrying set until the result comes
// back, whatever that result is.
void AppState::retryOne(const FailedRecording& recording, std::function<void()> done) {
    if (!isModelLoaded() || recordings().retryingIDs().count(recording.id)) {
        done();
        return;
    }
    auto ids = recordings().retryingIDs();
    ids.insert(recording.id);
    recordings().setRetryingIDs(ids);

    struct Result {
        std::optional<std::string> text;
        std::optional<std::string> failure;
    };
    TranscriptionService* service = deps_.service;
    inBackground(
        [service, recording] {
            Result result;
            try {
                result.text = service->retry(recording);
            } catch (const std::exception& error) {
                result.failure = error.what();
            }
            return result;
        },
        [recording, done = std::move(done)](AppState& self, Result result) {
            auto& store = self.recordings();
            if (result.failure) {
                store.setReason("Retry failed: " + *result.failure, recording);
            } else if (!result.text) {
                store.setReason(stillNoWordsReason, recording);
            } else {
                const std::string corrected = self.deps_.vocabulary
                                                  ? self.deps_.vocabulary->applyReplacements(*result.text)
                                                  : *result.text;
                self.addToHistory(corrected, recording.appName, std::nullopt);
                if (!corrected.empty() && self.deps_.paste) self.deps_.paste->copyTextToClipboard(corrected);
                store.remove(recording);
            }
            auto ids = store.retryingIDs();
            ids.erase(recording.id);
            store.setRetryingIDs(ids);
            done();
        });
}

// Retries a snapshot of the failed list taken now; recordings that fail later are not included.
void AppState::retryAllFailed() {
    if (!deps_.service) return;
    retryNext(recordings().failed());
}

// One retry at a time: the next starts only from the previous one's `done`. Worked example: [a, b,
// c] retries a with [b, c] left, then b with [c], then c. The chain stops if the state is gone.
void AppState::retryNext(std::vector<FailedRecording> queue) {
    if (queue.empty()) return;
    const FailedRecording first = queue.front();
    queue.erase(queue.begin());
    std::weak_ptr<AppState*> weak = self_;
    retryOne(first, [weak, queue = std::move(queue)] {
        if (auto self = weak.lock(); self && *self) (*self)->retryNext(queue);
    });
}

}  // namespace vesk
