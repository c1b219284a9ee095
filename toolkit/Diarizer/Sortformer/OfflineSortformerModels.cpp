/*
 * Loads the offline Sortformer model from a path or from the model hub, and runs it on one window
 * of log-mel features. Construction allocates one mel input array of [1, 128, 3072] and one length
 * array. Every runOffline call overwrites these and passes them to the model, so calls on one
 * instance share those buffers; the diarizer makes its calls under its mutex. runOffline
 * transposes the time-major slice into band-major rows, zero-pads the rest of the window and
 * returns the float32 speaker_preds values.
 */
#include "toolkit/Diarizer/Sortformer/OfflineSortformerModels.hpp"

#include <algorithm>
#include <chrono>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/sys/HostTime.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerModels.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/MLModel+Package.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// A function-local static, so the logger is created on first use.
const AppLogger& logger() {
    static const AppLogger log("OfflineSortformerModels");
    return log;
}

using platform::sys::secondsSince;

}  // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<platform::ml::MLModel> main,
                                                 double compilationDuration)
    : mainModel(std::move(main)),
      compilationDuration(compilationDuration),
      config(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Sized for a full window; shorter windows are padded inside runOffline.
    melArray_ = memoryOptimizer_->createAlignedArray({1, config.melFeatures, config.windowMelFrames()},
                                                     MLMultiArrayDataType::float32);
    melLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const fs::path& modelPath,
                                                      platform::ml::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    // A compiled .mlmodelc loads directly. Any other path goes through loadCompilingPackage with
    // the prefix "sortformer-offline-".
    auto model = modelPath.extension() == ".mlmodelc"
                     ? platform::ml::MLModel::load(modelPath, configuration)
                     : loadCompilingPackage(modelPath, configuration, "sortformer-offline-");
    // The elapsed time covers compilation as well as loading, and it is stored as
    // compilationDuration.
    const double elapsed = secondsSince(start);
    logger().info("Loaded offline Sortformer model in " + SortformerModelSupport::seconds(elapsed) + "s " +
                  "(computeUnits=" + std::to_string(platform::ml::rawValue(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, std::optional<fs::path> cacheDirectory,
    platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler,
    const DownloadContext& context) {
    const auto start = std::chrono::steady_clock::now();
    // Without a cache directory, the toolkit's default models folder is used.
    const fs::path directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + bundle + "...");
    auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, directory, computeUnits, bundle,
                                       DownloadConfig{}, progressHandler, context);
    const auto found = models.find(bundle);
    // A missing entry and a null model for the bundle name both raise modelLoadFailed.
    if (found == models.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double elapsed = secondsSince(start);
    logger().info("Offline Sortformer model loaded from HuggingFace in " +
                  SortformerModelSupport::seconds(elapsed) + "s");
    return OfflineSortformerModels(config, found->second, elapsed);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       int64_t validMelFrames) const {
    const int64_t wm = config.windowMelFrames();
    const int64_t f = config.melFeatures;
    // Valid frames, clamped between 0 and both the window length and the number of whole frames
    // the slice holds. Example: a 1000 × 128 slice with validMelFrames 3072 gives 1000.
    const int64_t n =
        std::clamp<int64_t>(validMelFrames, 0, std::min(wm, static_cast<int64_t>(melTimeMajor.size()) / f));
    auto* mel = static_cast<float*>(melArray_->dataPointer());
    // The slice is time-major (frame t, band b at t · 128 + b), while the model input is
    // band-major, with each band a row of wm values.
    for (int64_t band = 0; band < f; ++band) {
        float* row = mel + band * wm;
        for (int64_t t = 0; t < n; ++t)
            row[t] = melTimeMajor[static_cast<size_t>(t * f + band)];
        // The tail must be zeroed because the array is reused; otherwise a short last window would
        // carry values from the previous call.
        std::fill(row + n, row + wm, 0.0f);
    }
    // The model receives the valid frame count as mel_length alongside the padded mel.
    SortformerModelSupport::writeLength(*melLengthArray_, n);
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"mel", melArray_},
                                                             {"mel_length", melLengthArray_}});
    const auto result = mainModel->prediction(input);
    const auto value = result->featureValue("speaker_preds");
    // A missing output, a non-array output and non-float32 data all raise the same inferenceFailed
    // error.
    if (!value || value->type() != platform::ml::MLFeatureType::multiArray || !value->multiArrayValue() ||
        value->multiArrayValue()->dataType() != MLMultiArrayDataType::float32)
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    return SortformerModelSupport::floatValues(*value->multiArrayValue());
}

}  // namespace tessaphone
