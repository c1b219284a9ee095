#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/Services/CapturedAudio.hpp"
#include "app/Services/RecordingStore.hpp"
#include "app/Services/SpeechEngine.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "platform/log/SystemLogger.hpp"

namespace vesk {

class AudioRecorder;

/// What a finished dictation yields: text to paste, a sentence for the user,
/// or nothing to do.
struct TranscriptionOutcome {
    enum class Kind { transcribed, failed, dropped };
    Kind kind = Kind::dropped;
    /// The text (transcribed) or the sentence (failed).
    std::string text;

    static TranscriptionOutcome transcribed(std::string text) { return {Kind::transcribed, std::move(text)}; }
    static TranscriptionOutcome failed(std::string sentence) { return {Kind::failed, std::move(sentence)}; }
    static TranscriptionOutcome dropped() { return {Kind::dropped, {}}; }
    bool operator==(const TranscriptionOutcome&) const = default;
};

/// What the service needs of the audio recorder.
class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;
    virtual void setKeepOpen(bool keepOpen) = 0;
    virtual void start(const std::filesystem::path& fileURL, uint64_t pressedAt) = 0;
    virtual std::vector<float> audioAtRelease(uint64_t releasedAt) = 0;
    virtual std::optional<CapturedAudio> stop() = 0;
    virtual bool isKeptOpen() const = 0;
    virtual bool isBluetoothInput() const = 0;
    /// Called once when a recording reaches its length limit.
    virtual void setRecordingLimitHandler(std::function<void()> handler) = 0;
};

/// The application's recorder behind that interface.
class AudioRecorderAdapter final : public DictationRecorder {
public:
    explicit AudioRecorderAdapter(AudioRecorder& recorder) : recorder_(recorder) {}
    void setKeepOpen(bool keepOpen) override;
    void start(const std::filesystem::path& fileURL, uint64_t pressedAt) override;
    std::vector<float> audioAtRelease(uint64_t releasedAt) override;
    std::optional<CapturedAudio> stop() override;
    bool isKeptOpen() const override;
    bool isBluetoothInput() const override;
    void setRecordingLimitHandler(std::function<void()> handler) override;

private:
    AudioRecorder& recorder_;
};

/// Turns one press-and-hold of the shortcut into text or a sentence saying
/// what went wrong, and loads the speech model.
///
/// Its operations block their caller until they end; the application calls
/// them off the main thread. The published properties (the model's loading
/// state) are only written through `mainQueue`, each change announced there
/// by `willChange`.
class TranscriptionService {
public:
    struct Dependencies {
        RecordingStore* store = nullptr;
        SpeechEngine* engine = nullptr;
        DictationRecorder* recorder = nullptr;
        /// Whether the microphone may be used.
        std::function<bool()> microphoneAuthorized = [] { return true; };
        /// What a start refused for want of the microphone throws (the cause when known).
        std::function<TranscriptionError()> microphoneDenied = [] {
            return TranscriptionError::microphonePermissionDenied();
        };
        /// Seconds between two host times (ticks).
        std::function<double(uint64_t from, uint64_t to)> hostSeconds = [](uint64_t from, uint64_t to) {
            return double(to - from) / 1e9;
        };
        /// The current host time.
        std::function<uint64_t()> hostNow;
        std::function<void()> playStopSound = [] {};
        /// Runs a block on the main thread.
        std::function<void(std::function<void()>)> mainQueue = [](std::function<void()> block) { block(); };
        /// Reads a saved recording as 16 kHz mono samples.
        std::function<std::vector<float>(const std::filesystem::path&)> readRecording;
    };

    static constexpr double minimumDictation = 0.3;
    static constexpr const char* silenceSentence =
        "The microphone sent only silence. Check the input in Vesk's mic menu.";
    static constexpr const char* quietSentence =
        "The microphone picked up almost no sound. Check the input in Vesk's mic menu.";
    static constexpr const char* noWordsSentence =
        "No words recognized. The recording was saved so you can retry it.";
    static constexpr const char* noWordsReason = "No words were recognized";
    static constexpr const char* failedSentence =
        "Transcription failed. The recording was saved so you can retry it.";
    /// What a failed load shows: the reason, then "Retry to download a fresh
    /// copy." when the model was complete on disk (it is fetched afresh), else
    /// "Retry the download." (the download resumes).
    /// A full disk asks for space first ("The disk is full. Free some space, then retry the
    /// download.").
    static std::string loadFailedSentence(const std::string& reason, bool hadCompleteModel);

    explicit TranscriptionService(Dependencies dependencies);
    ~TranscriptionService();
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    std::function<void()> willChange;

    bool isModelLoaded() const { return isModelLoaded_; }
    bool isDownloading() const { return isDownloading_; }
    double downloadProgress() const { return downloadProgress_; }
    const std::optional<std::string>& initializationError() const { return initializationError_; }
    bool isLoading() const { return isLoading_; }
    /// The last forced refresh failed and the previous model was loaded
    /// again (cleared when the next load begins).
    bool refreshFailed() const { return refreshFailed_; }
    /// Why that refresh failed, in the words of a failed load ("The model server can't be found.
    /// Retry the download."); nothing when it did not (cleared with `refreshFailed`).
    const std::optional<std::string>& refreshFailure() const { return refreshFailure_; }
    /// The bytes of the model files being downloaded, once the listing has given them (0 until then).
    int64_t downloadTotalBytes() const { return downloadTotalBytes_; }
    /// The download has not yet had its first answer from the model server (it waits for the
    /// listing of the model's files): nothing has arrived, so there is no progress to show.
    bool isAwaitingServer() const { return isAwaitingServer_; }

    bool wantsMicOpen = false;
    bool isMicrophoneAuthorized() const { return deps_.microphoneAuthorized(); }
    /// The sentence of a start refused for want of the microphone, naming the cause.
    std::string microphoneDeniedSentence() const { return deps_.microphoneDenied().what(); }
    /// Opens the microphone now and keeps it open between dictations, or closes it.
    void setRecorderKeepOpen(bool keepOpen) { recorder_.setKeepOpen(keepOpen); }
    /// Called on the main thread when the recording reaches its length
    /// limit; the dictation then ends as if the shortcut had been released.
    std::function<void()> onRecordingLimit;
    RecordingStore& store() { return store_; }

    /// Loads the model. `ended`, when given, runs on the main queue in the
    /// same block that announces the outcome (or, when a load is already
    /// running and this call does nothing, in a block of its own).
    void initialize(bool forceRefresh, std::function<void()> ended = {});
    /// Loads again after a failed load: an incomplete download resumes (its
    /// complete files stay, the partial one continues with a range request);
    /// only a complete model that failed to load is set aside and fetched afresh.
    void initializeAgain(std::function<void()> ended = {});
    /// Whether the model folder holds a complete model.
    bool hasCompleteModel() const { return engine_.hasCompleteModel(); }
    void startRecording(uint64_t pressedAt);
    TranscriptionOutcome stopRecording(const std::string& appName, uint64_t releasedAt);
    void cancelRecording();
    /// The text of a saved recording, or nothing when it is empty; throws on failure.
    std::optional<std::string> retry(const FailedRecording& recording);

    /// The fraction rounded down to hundredths.
    static double roundedProgress(double fraction);

private:
    std::string transcribeWithRetry(const std::vector<float>& samples);
    TranscriptionOutcome finishRecording(const std::string& appName,
                                         std::optional<std::future<std::string>>& early, double held,
                                         bool playStopSound);
    void set(auto& field, auto value);
    /// Records a kept recording in the store's failed list, on the main thread.
    void keepFailed(const CapturedAudio& audio, const std::string& appName, const std::string& reason);
    /// Applies a change of the published properties on the main thread.
    void publish(std::function<void(TranscriptionService&)> change);

    Dependencies deps_;
    RecordingStore& store_;
    SpeechEngine& engine_;
    DictationRecorder& recorder_;
    // Read by the dictation's thread as well.
    std::atomic<bool> isModelLoaded_ = false;
    bool isDownloading_ = false;
    double downloadProgress_ = 0;
    std::optional<std::string> initializationError_;
    bool isLoading_ = false;
    bool refreshFailed_ = false;
    std::optional<std::string> refreshFailure_;
    int64_t downloadTotalBytes_ = 0;
    bool isAwaitingServer_ = false;
    std::atomic<bool> loadRunning_ = false;
    uint64_t pressedAt_ = 0;
    platform::log::SystemLogger logger_{"com.quietfield.vesk", "timing"};
    std::shared_ptr<TranscriptionService*> self_;
};

}  // namespace vesk
