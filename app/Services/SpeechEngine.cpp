/*
 * Owns the speech recognizer and runs every transcription on one serial job queue. load() swaps in
 * a new recognizer: the old one is cleaned up on the queue, and a forced refresh can fall back to
 * the previous model folder. install() warms a recognizer up before publishing it under the mutex.
 * transcribe() pads the audio, runs it on the queue against whichever recognizer is current when
 * the job starts, and trims the text. wakeIfIdle() queues a silent transcription after an idle
 * spell.
 */
#include "app/Services/SpeechEngine.hpp"

#include <future>
#include <set>

#include "app/Services/Console.hpp"
#include "app/Services/TranscriptionError.hpp"
#include "platform/text/CharacterSet.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Adapts UnifiedAsrManager to the SpeechRecognizer interface, using the English model family with
// the int8 encoder.
class UnifiedSpeechRecognizer final : public SpeechRecognizer {
public:
    UnifiedSpeechRecognizer()
        : manager_(std::nullopt,
                   tessaphone::UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                                             tessaphone::UnifiedModelFamily::parakeetEnglish()),
                   tessaphone::UnifiedEncoderPrecision::int8) {}

    void loadModels(const tessaphone::ProgressHandler& progress) override {
        manager_.loadModels(std::nullopt, std::nullopt, progress);
    }
    std::string transcribe(std::span<const float> samples) override { return manager_.transcribe(samples); }
    void cleanup() override { manager_.cleanup(); }

private:
    tessaphone::UnifiedAsrManager manager_;
};

// The entries a complete model folder must hold; the encoder file is the int8 variant that the
// recognizer loads.
std::vector<std::string> requiredEntries() {
    const auto family = tessaphone::UnifiedModelFamily::parakeetEnglish();
    return {family.offlineEncoderFile(tessaphone::UnifiedEncoderPrecision::int8), family.decoderFile(),
            family.jointDecisionFile(), "vocab.json"};
}

}  // namespace

std::unique_ptr<SpeechRecognizer> makeUnifiedSpeechRecognizer() {
    return std::make_unique<UnifiedSpeechRecognizer>();
}

fs::path SpeechEngine::modelDirectory() {
    return tessaphone::MLModelConfigurationUtils::defaultModelsDirectory(tessaphone::Repo::parakeetUnified);
}

// The later initialisers read options_, so it must stay declared before them. An empty
// modelDirectory option selects the toolkit's default folder.
SpeechEngine::SpeechEngine(Options options)
    : options_(std::move(options)),
      folder_(options_.modelDirectory.empty() ? modelDirectory() : options_.modelDirectory),
      lastUsed_(options_.clock->now()),
      jobs_("com.quietfield.vesk.speech", *options_.clock) {}

SpeechEngine::SpeechEngine() : SpeechEngine(Options{}) {}

// Draining the queue lets queued jobs, which capture `this`, finish before the members they use
// are destroyed.
SpeechEngine::~SpeechEngine() {
    jobs_.sync([] {});
}

// Only checks that each entry exists, without following links; contents are not examined.
bool SpeechEngine::modelsAreCached() const {
    for (const auto& name : requiredEntries()) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(folder_ / name, error))) return false;
    }
    return true;
}

// Also asks the model cache whether any required file is incomplete; any exception from that check
// counts as incomplete.
bool SpeechEngine::hasCompleteModel() const {
    if (!modelsAreCached()) return false;
    const auto entries = requiredEntries();
    try {
        return tessaphone::ModelCache::incompleteFiles(folder_,
                                                       std::set<std::string>(entries.begin(), entries.end()))
            .empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Returns a copy of the shared pointer, so the caller keeps the recognizer alive even if a reload
// replaces it.
std::shared_ptr<SpeechRecognizer> SpeechEngine::current() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

bool SpeechEngine::isLoaded() const {
    return current() != nullptr;
}

// Unpublishes the current recognizer first, so transcribe() rejects new calls while the load runs.
// With forceRefresh, the existing folder is renamed to "<folder>.previous". The rename and the
// removal of any older copy throw on failure, leaving the engine with no recognizer.
void SpeechEngine::load(bool forceRefresh, const tessaphone::ProgressHandler& progress) {
    std::shared_ptr<SpeechRecognizer> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(manager_);
        manager_.reset();
    }
    // The old recognizer is cleaned up between jobs, never under a running one.
    if (old) jobs_.sync([&] { old->cleanup(); });
    old.reset();

    fs::path aside;
    if (forceRefresh && fs::exists(fs::symlink_status(folder_))) {
        // Set aside rather than deleted, so that a failed download leaves the
        // working model in place.
        aside = folder_;
        aside += ".previous";
        fs::remove_all(aside);
        fs::rename(folder_, aside);
    }
    // Puts the set-aside folder back, discarding whatever the failed download left behind.
    auto restore = [&] {
        if (aside.empty()) return;
        std::error_code error;
        fs::remove_all(folder_, error);
        fs::rename(aside, folder_, error);
        if (error) console::logLine("[Vesk] Could not restore the previous speech model: " + error.message());
    };

    std::shared_ptr<SpeechRecognizer> fresh;
    try {
        fresh = options_.makeRecognizer();
        fresh->loadModels(progress);
    } catch (...) {
        // Without a set-aside folder there is nothing to fall back to; the original exception
        // propagates and the engine stays unloaded.
        if (aside.empty()) throw;
        const auto failure = std::current_exception();
        restore();
        // The previous model is back: load it again, so that dictation goes on
        // without a restart. The refresh's failure is still what the caller hears.
        try {
            auto previous = options_.makeRecognizer();
            previous->loadModels([](const tessaphone::DownloadProgress&) {});
            install(std::move(previous));
        } catch (const std::exception& error) {
            console::logLine(std::string("[Vesk] The previous speech model did not load again: ") +
                             error.what());
        }
        std::rethrow_exception(failure);
    }
    // The refresh succeeded, so the previous model is no longer needed.
    if (!aside.empty()) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    install(std::move(fresh));
}

// One transcription of warmUpSamples zeros runs before the recognizer is published, and its errors
// are ignored.
void SpeechEngine::install(std::shared_ptr<SpeechRecognizer> recognizer) {
    try {
        const std::vector<float> silence(warmUpSamples, 0.0f);
        recognizer->transcribe(silence);
    } catch (...) {
    }
    std::lock_guard lock(mutex_);
    manager_ = std::move(recognizer);
}

// Recordings of 48000 samples or more (3 s at 16 kHz) get 6400 zeros appended. Shorter ones get
// 8000 zeros on each side. For example, 16000 samples become 32000, and 48000 become 54400.
std::vector<float> SpeechEngine::padded(const std::vector<float>& samples) {
    std::vector<float> result;
    if (samples.size() >= 48000) {
        result.reserve(samples.size() + 6400);
        result = samples;
        result.resize(samples.size() + 6400, 0.0f);
    } else {
        result.assign(8000, 0.0f);
        result.insert(result.end(), samples.begin(), samples.end());
        result.resize(result.size() + 8000, 0.0f);
    }
    return result;
}

// Runs the job synchronously on the job queue and rethrows any exception on the caller's thread.
// lastUsed_ is updated even when the job fails.
std::string SpeechEngine::serialized(const std::function<std::string()>& job) {
    std::string text;
    std::exception_ptr error;
    jobs_.sync([&] {
        try {
            text = job();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        lastUsed_ = options_.clock->now();
    });
    if (error) std::rethrow_exception(error);
    return text;
}

std::string SpeechEngine::transcribe(const std::vector<float>& samples) {
    // Fails before padding when nothing is loaded; the check inside the job covers a reload that
    // starts in between.
    if (!current()) throw TranscriptionError::modelsNotLoaded();
    const auto input = padded(samples);
    const auto text = serialized([&] {
        // The recognizer present when the job starts: a reload queued in
        // between has cleaned the earlier one up.
        auto recognizer = current();
        if (!recognizer) throw TranscriptionError::modelsNotLoaded();
        return recognizer->transcribe(input);
    });
    return platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());
}

// Acts only when a recognizer is loaded and more than idleThreshold seconds have passed since last
// use. lastUsed_ is stamped before queueing, so repeated calls within the threshold do not queue
// more warm-ups.
void SpeechEngine::wakeIfIdle() {
    {
        std::lock_guard lock(mutex_);
        if (!manager_) return;
        const auto now = options_.clock->now();
        if (std::chrono::duration<double>(now - lastUsed_).count() <= idleThreshold) return;
        lastUsed_ = now;
    }
    jobs_.async([this] {
        try {
            if (auto recognizer = current()) recognizer->transcribe(std::vector<float>(warmUpSamples, 0.0f));
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        lastUsed_ = options_.clock->now();
    });
}

}  // namespace vesk
