#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/concurrency/Clock.hpp"
#include "platform/concurrency/SerialQueue.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace vesk {

/// What the engine needs of a recognizer; the unified recognizer in the app,
/// a fake in tests.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    /// Downloads missing model files into the model folder and loads them.
    virtual void loadModels(const tessaphone::ProgressHandler& progress) = 0;
    /// 16 kHz mono samples to text.
    virtual std::string transcribe(std::span<const float> samples) = 0;
    virtual void cleanup() = 0;
};

/// The unified English recognizer with the application's configuration
/// (8-bit encoder), loading from the default model folder.
std::unique_ptr<SpeechRecognizer> makeUnifiedSpeechRecognizer();

/// The single owner of the speech recognizer: loads it (downloading when
/// needed), runs transcriptions strictly one after another in call order, pads
/// the audio with silence and keeps the recognizer warm.
///
/// Every operation may be called from any thread; `transcribe` and `load`
/// block their caller until they have ended.
class SpeechEngine {
public:
    struct Options {
        /// The model folder; `modelDirectory()` when empty.
        std::filesystem::path modelDirectory;
        std::function<std::unique_ptr<SpeechRecognizer>()> makeRecognizer = makeUnifiedSpeechRecognizer;
        platform::concurrency::Clock* clock = &platform::concurrency::Clock::system();
    };

    static constexpr double idleThreshold = 180.0;
    static constexpr size_t warmUpSamples = 16000;

    /// Application Support + "Tessaphone/Models" + the unified repository's folder.
    static std::filesystem::path modelDirectory();

    SpeechEngine();
    explicit SpeechEngine(Options options);
    ~SpeechEngine();

    /// Whether the model folder holds the 8-bit encoder, the decoder, the
    /// joint decision network and the vocabulary.
    bool modelsAreCached() const;
    /// Whether those entries are whole: the compiled bundles laid out and
    /// holding no partial download (what an interrupted download leaves is
    /// resumed, not replaced).
    bool hasCompleteModel() const;

    /// Replaces any loaded recognizer by a freshly loaded one. With
    /// `forceRefresh` the model folder is set aside first and downloaded anew;
    /// when the new download or load fails, it is put back and loaded again
    /// (`isLoaded()` then says whether that worked), and the failure is thrown.
    void load(bool forceRefresh, const tessaphone::ProgressHandler& progress);
    bool isLoaded() const;

    /// The trimmed text of padded samples. Throws TranscriptionError
    /// modelsNotLoaded without a recognizer, and the recognizer's errors.
    std::string transcribe(const std::vector<float>& samples);

    /// Queues one warm-up when a recognizer is loaded and more than 180 s have
    /// passed since the last job; returns at once.
    void wakeIfIdle();

    /// Silence before and after: 0.4 s after only from 3 s on, 0.5 s on both
    /// sides below.
    static std::vector<float> padded(const std::vector<float>& samples);

private:
    std::string serialized(const std::function<std::string()>& job);
    /// Warms a loaded recognizer up once and makes it the current one.
    void install(std::shared_ptr<SpeechRecognizer> recognizer);
    std::shared_ptr<SpeechRecognizer> current() const;

    Options options_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::shared_ptr<SpeechRecognizer> manager_;
    platform::concurrency::Clock::TimePoint lastUsed_;
    platform::concurrency::SerialQueue jobs_;
};

}  // namespace vesk
