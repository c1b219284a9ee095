#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Types.hpp"

namespace tessaphone {

/// The Supertonic3 engine's public entry: text in one of 31 languages and a voice style to mono
/// float samples at the configuration's rate (44.1 kHz by default). `initialize()` downloads what
/// is missing and loads the models; `synthesize` chunks the text, synthesizes the chunks one after
/// another and joins them with short silences. Voice styles come from
/// `Supertonic3ResourceDownloader::loadVoiceStyle` (or the caller builds one).
///
/// Operations are serialised, but the lock is not held while models load or run: a `cleanup()`
/// between two chunks of a request makes its next chunk fail with notInitialized.
class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples;
        /// The predicted chunk durations plus the silences between chunks, in seconds.
        float duration = 0;
    };

    /// `rng` replaces the system's random source of the latent noise (tests pass a seeded one).
    explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                                platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption(),
                                Supertonic3LatentSampler::UniformSource rng = {});

    /// A manager made with these values and initialized; an initialization error passes through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption());

    bool isAvailable() const;

    /// Ensures and loads the models and reads "unicode_indexer.json"; nothing when already ready.
    /// Throws the store's errors or Supertonic3Error unicodeIndexerLoadFailed; a failure leaves
    /// nothing behind, so a retry starts from the file check again.
    void initialize();

    /// Throws Supertonic3Error notInitialized, emptyText, unsupportedLanguage, inferenceFailed,
    /// invalidTensorShape. A non-finite `silenceDuration`, or one longer than the longest chunk
    /// (10,240 latent frames), is refused (inferenceFailed, stage "duration_predictor") before any
    /// model runs; zero or a negative one joins the chunks without a gap. So are a step count
    /// outside 1 ... 1000 and a speed that is not finite
    /// (`Supertonic3Synthesizer::checkSettings`). A chunk whose tagged text would not fit the text
    /// encoder's 128 tokens is cut further, between words and else between characters; a single
    /// character (grapheme cluster) that alone does not fit is refused with textTooLong.
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      int64_t totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration);

    /// Unloads the models and forgets store and synthesizer.
    void cleanup();

private:
    AppLogger logger_{"Supertonic3Manager"};
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
    Supertonic3VectorEstimator vectorEstimatorOption_;
    Supertonic3LatentSampler::UniformSource rng_;

    mutable std::mutex mutex_;
    /// Serialises whole initialisations, so two at once load once.
    std::mutex initializeMutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<Supertonic3Synthesizer> synthesizer_;
};

}  // namespace tessaphone
