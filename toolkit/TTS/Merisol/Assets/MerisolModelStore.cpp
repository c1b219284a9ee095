/*
 * Finds or downloads one Merisol size's model folder and keeps the models loaded from it.
 * `ensureModels` picks the folder under the given directory or the TTS cache root and returns it
 * once the presence check passes, otherwise it downloads the size's repository. A store must run
 * `loadIfNeeded` before anything else: it loads the encoder and records the folder, and
 * `synthesizer` then loads each frame bucket's model from that folder once and caches it. `lock_`
 * guards every member, and `unload` drops the models but keeps `repoDirectory_`.
 */
#include "toolkit/TTS/Merisol/Assets/MerisolModelStore.hpp"

#include "platform/ml/MLModel.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/TTS/Shared/ModelFileLoading.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace MerisolResourceDownloader {

fs::path ensureModels(MerisolVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler) {
    static const AppLogger logger("MerisolResourceDownloader");
    const fs::path root = directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
    const Repo repo = MerisolVariants::repo(variant);
    const fs::path folder = root / folderName(repo);
    const std::string name(MerisolVariants::rawValue(variant));
    // Both the presence check and the explicit download below use this lambda, so they fetch the
    // same repository into the same root with the caller's progress handler.
    const auto fetch = [&] {
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    };
    // If this check succeeds, the folder is returned without the explicit download that follows.
    if (ModelPresence::completeAfterRefresh(folder, ModelNames::Merisol::requiredModels(), fetch, ModelPresence::Completeness::existence)) {
        logger.info("Merisol " + name + " models found in cache at " + folder.string());
        return folder;
    }
    logger.info("Downloading Merisol " + name + " CoreML models from HuggingFace\u2026");
    // Any exception, including ones not derived from std::exception, is turned into
    // `downloadFailed` with the described text, so callers only have to catch `MerisolError`.
    try {
        fetch();
    } catch (...) {
        throw MerisolError::downloadFailed(describe(std::current_exception()));
    }
    return folder;
}

}  // namespace MerisolResourceDownloader

MerisolModelStore::MerisolModelStore(MerisolVariant variant, std::optional<fs::path> directory,
                                     platform::ml::MLComputeUnits computeUnits)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

void MerisolModelStore::loadIfNeeded() {
    std::lock_guard guard(lock_);
    // The lock is held through the whole load, so a second caller waits and then finds the encoder
    // already set instead of loading it again.
    if (encoderModel_) return;
    const fs::path folder = MerisolResourceDownloader::ensureModels(variant_, directory_);
    encoderModel_ = load(folder, std::string(ModelNames::Merisol::encoderFile));
    // `repoDirectory_` is set only after the encoder loaded, and `synthesizer` uses it to decide
    // whether the store was initialised.
    repoDirectory_ = folder;
    logger_.info("Merisol " + std::string(MerisolVariants::rawValue(variant_)) + " encoder loaded from " +
                 folder.string());
}

MerisolModelStore::Model MerisolModelStore::encoder() const {
    std::lock_guard guard(lock_);
    if (!encoderModel_) throw MerisolError::notInitialized();
    return encoderModel_;
}

// `frameBuckets` is ascending, so the first bucket that is at least `frames` is the smallest that
// fits. For example, 600 gives 640, 2048 gives 2048, any value up to 256 (zero and negatives
// included) gives 256, and 2049 throws.
int64_t MerisolModelStore::bucket(int64_t frames) {
    for (const int64_t bucket : MerisolConstants::frameBuckets)
        if (bucket >= frames) return bucket;
    throw MerisolError::durationOverflow(frames, MerisolConstants::maxFrames);
}

std::pair<MerisolModelStore::Model, int64_t> MerisolModelStore::synthesizer(int64_t frames) {
    // The bucket is chosen before locking, so an overflow throws without taking the lock.
    const int64_t chosen = bucket(frames);
    std::lock_guard guard(lock_);
    if (const auto found = bucketModels_.find(chosen); found != bucketModels_.end()) return {found->second, chosen};
    if (!repoDirectory_) throw MerisolError::notInitialized();
    auto model = load(*repoDirectory_, ModelNames::Merisol::synthesizerFile(chosen));
    // The model is cached only after `load` returns, so a failed load is tried again on the next
    // call for that bucket.
    bucketModels_[chosen] = model;
    logger_.info("Merisol " + std::string(MerisolVariants::rawValue(variant_)) + " synthesizer bucket f" +
                 std::to_string(chosen) + " loaded");
    return {model, chosen};
}

void MerisolModelStore::unload() {
    std::lock_guard guard(lock_);
    encoderModel_.reset();
    bucketModels_.clear();
}

// The encoder and every bucket model are loaded with the compute units given at construction.
MerisolModelStore::Model MerisolModelStore::load(const fs::path& repoDir, const std::string& fileName) const {
    return loadModelFile<MerisolError>(repoDir, fileName, computeUnits_);
}

}  // namespace tessaphone
