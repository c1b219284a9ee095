#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// One compiled LS-EEND model with the metadata it carries (its creator-defined "config" entry).
/// Runs one stateful step at a time on a filled `LSEENDInput`; steps are serialised by the
/// model's lock. The recurrent state lives in the input, so one model can serve several inputs.
class LSEENDModel {
public:
    /// Loads the bundle and its metadata. Throws the platform's load error, the JSON reader's error,
    /// or LSEENDError initializationFailed ("No `config` found in model metadata", or metadata
    /// with unusable sizes, see `LSEENDMetadata::validate`).
    /// Loads the bundle and reads its metadata ("config"), refusing sizes its features do not take.
    LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);

    const LSEENDMetadata& metadata() const { return metadata_; }
    const std::shared_ptr<platform::ml::MLModel>& model() const { return model_; }

    /// One step: the prediction writes the probabilities and the new state into the input's
    /// arrays; returns the probabilities of the valid rows (after the warm-up rows), frame-major,
    /// `maxSpeakers` per row. Throws the prediction's error, or LSEENDError inferenceFailed when the
    /// output's innermost stride is not 1.
    std::vector<float> predict(LSEENDInput& input);

    /// Finds the bundle of (variant, step) under `cacheDirectory` (or the default models folder),
    /// downloads that one bundle from the hub when it is missing (reporting to `progressHandler`),
    /// and loads it. Throws the download's errors, or LSEENDError initializationFailed when the
    /// bundle is still missing afterwards.
    static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
        ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

private:
    /// Refuses (LSEENDError initializationFailed) metadata whose sizes give an input, state or
    /// output array a shape the model does not declare for it.
    void requireModelTakesMetadata() const;

    LSEENDMetadata metadata_;
    std::shared_ptr<platform::ml::MLModel> model_;
    std::mutex lock_;
};

}  // namespace tessaphone
