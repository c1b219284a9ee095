#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

/// The StyleTTS2 models: makes sure the files are on disk (StyleTTS2ResourceDownloader), loads the
/// eight default models, and loads the BERT and sampler models of a token bucket on first need.
/// Operations run one at a time. Compute units are stored and used for the load configurations as the
/// engine's table gives them (everything runs on the CPU here); with cpuOnly every model is cpuOnly.
///
/// Models loaded before a failed `loadIfNeeded()` stay; a later call loads only the missing ones, and
/// the store counts as loaded only when all eight are present. Nothing is deleted or retried here.
class StyleTTS2ModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    explicit StyleTTS2ModelStore(std::optional<std::filesystem::path> directory = std::nullopt,
                                 platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

    /// Fetches missing default files and loads the eight default models (no-op when all are loaded).
    /// Throws the downloader's errors, modelFileNotFound(<file>) and corruptedModel(<file>, <why>).
    void loadIfNeeded();

    Model textEncoder() const;
    Model bert() const;
    Model refEncoder() const;
    Model fusedDiffusionSampler() const;
    Model durationPredictor() const;
    Model fusedF0nHarSource() const;
    Model decoderPre() const;
    Model decoderUpsample() const;

    /// The BERT (sampler) model for `tokenCount` tokens: the default model up to 57 tokens, else the
    /// model of the smallest bucket that holds them, fetched and loaded on first need.
    Model bertModel(int64_t forTokenCount);
    Model samplerModel(int64_t forTokenCount);

    /// The smallest bucket of at least `tokenCount` tokens; noBucketAvailable above the largest.
    int64_t resolveBucket(int64_t tokenCount) const;

    /// The models folder set by the first `loadIfNeeded()`; notInitialized before.
    std::filesystem::path repoDir() const;

    /// Drops every model; the folder, directory and compute units stay.
    void unload();

    /// Whether all eight default models are loaded.
    bool isLoaded() const;

    platform::ml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    enum Slot { textEncoderSlot, bertSlot, refEncoderSlot, samplerSlot, durationSlot, f0Slot, decoderPreSlot,
                decoderUpsampleSlot, slotCount };

    Model defaultModel(Slot slot) const;
    Model bucketModel(int64_t tokenCount, bool sampler);
    Model loadModel(const std::filesystem::path& folder, const std::string& file,
                    platform::ml::MLComputeUnits units) const;
    platform::ml::MLComputeUnits unitsFor(platform::ml::MLComputeUnits wanted) const;

    mutable std::mutex lock_;
    AppLogger logger_{"StyleTTS2ModelStore"};
    Model models_[slotCount];
    std::map<int64_t, Model> bucketBertModels_;
    std::map<int64_t, Model> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
};

}  // namespace tessaphone
