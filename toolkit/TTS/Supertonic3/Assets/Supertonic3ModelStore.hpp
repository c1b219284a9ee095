#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Types.hpp"

namespace tessaphone {

/// Loads and holds the four Supertonic3 models of one repository folder, reads "tts.json", and
/// loads the fixed-length vector-estimator models lazily, one per latent-length bucket. Operations
/// run one at a time (one lock); predictions are run by the callers, outside the store.
///
/// Compute units: the text encoder, duration predictor and vocoder use the store's; the flexible
/// quantized estimator cpuOnly or else cpuAndGPU; the half-precision one the store's; the buckets
/// cpuOnly or else cpuAndNeuralEngine. Everything runs on the CPU interpreter whatever the choice.
class Supertonic3ModelStore {
public:
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator);

    /// Ensures the files (downloading what is missing) and loads every model the option needs up
    /// front; returns at once when they are all loaded. Throws Supertonic3Error downloadFailed,
    /// modelFileNotFound, corruptedModel; a cache-root failure passes through.
    void loadIfNeeded();

    /// The current configuration (the defaults until a valid "tts.json" is read).
    Supertonic3Config config() const;

    /// The loaded models; Supertonic3Error notInitialized when absent.
    std::shared_ptr<platform::ml::MLModel> textEncoder() const;
    std::shared_ptr<platform::ml::MLModel> durationPredictor() const;
    std::shared_ptr<platform::ml::MLModel> vocoder() const;

    struct Estimator {
        std::shared_ptr<platform::ml::MLModel> model;
        /// The latent length the model is fed (the bucket, or the length itself).
        int64_t padded = 0;
    };
    /// The estimator for a latent of `latentLength` frames: the flexible model, or the smallest bucket
    /// that holds it (loaded on first use). Above 512 frames with buckets: inferenceFailed
    /// ("vector_estimator"). Throws notInitialized before loading.
    Estimator vectorEstimator(int64_t latentLength);

    std::filesystem::path repoDir() const;
    /// repoDir() / "unicode_indexer.json".
    std::filesystem::path unicodeIndexerURL() const;

    /// Drops every loaded model; the folder and the configuration stay.
    void unload();

    const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }

private:
    std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                                     platform::ml::MLComputeUnits units) const;
    bool loaded() const;

    AppLogger logger_{"Supertonic3ModelStore"};
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
    Supertonic3VectorEstimator veOption_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::ml::MLModel> textEncoderModel_;
    std::shared_ptr<platform::ml::MLModel> durationPredictorModel_;
    std::shared_ptr<platform::ml::MLModel> vocoderModel_;
    std::shared_ptr<platform::ml::MLModel> vectorEstimatorModel_;
    std::map<int64_t, std::shared_ptr<platform::ml::MLModel>> bucketModels_;
    Supertonic3Config config_;
};

}  // namespace tessaphone
