/*
 * Finds or downloads the Tolvane repository folder for one version and variant, loads its models,
 * and hands them to synthesis. loadIfNeeded drives the work: it checks the compute units, has
 * ensureModels find or fetch the folder, then loads the text model, the acoustic model and the
 * vocabulary. models(), vocabulary() and unload() read or clear those three under the same mutex,
 * so a load never interleaves with a read.
 */
#include "toolkit/TTS/Tolvane/Assets/TolvaneModelStore.hpp"

#include "platform/ml/MLModel.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/TTS/Shared/ModelFileLoading.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace tessaphone {

TolvaneModelStore::TolvaneModelStore(TolvaneVersion version, TolvaneVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : version_(version), variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits) {}

fs::path TolvaneModelStore::repositoryFolder() const {
    const fs::path root = directory_ ? *directory_ : TtsCacheDirectory::defaultCacheRoot();
    return root / folderName(TolvaneVariants::repo(variant_, version_));
}

void TolvaneModelStore::loadIfNeeded() {
    std::lock_guard guard(lock_);
    // All three must be present to skip. A store left partly filled by an earlier failure loads
    // everything again.
    if (textModel_ && acousticModel_ && vocab_) return;
    // Only cpuOnly and cpuAndNeuralEngine pass. The check runs before ensureModels, so a refused
    // setting never starts a download.
    if (computeUnits_ != MLComputeUnits::cpuOnly && computeUnits_ != MLComputeUnits::cpuAndNeuralEngine) {
        const std::string name = computeUnits_ == MLComputeUnits::cpuAndGPU ? "cpuAndGPU"
                                 : computeUnits_ == MLComputeUnits::all     ? "all"
                                                                            : "unknown";
        throw TolvaneError::unsupportedComputeUnits(name);
    }
    const fs::path folder = ensureModels();
    textModel_ = loadModel(folder, std::string(ModelNames::Tolvane::textFile));
    acousticModel_ = loadModel(folder, std::string(ModelNames::Tolvane::acousticFile));
    // Any vocabulary failure, of whatever type, becomes modelFileNotFound prefixed "vocab.json: ".
    // Both models are already stored by then.
    try {
        vocab_ = DuvozaVirVocab::load(folder / ModelNames::Tolvane::vocabFile);
    } catch (...) {
        throw TolvaneError::modelFileNotFound("vocab.json: " + describe(std::current_exception()));
    }
    logger_.info("Tolvane " + std::string(TolvaneVersions::rawValue(version_)) + " " +
                 std::string(TolvaneVariants::rawValue(variant_)) + " loaded from " + folder.string() + " (" +
                 std::string(platform::ml::caseName(computeUnits_)) + ")");
}

fs::path TolvaneModelStore::ensureModels() const {
    const fs::path root = directory_ ? *directory_ : TtsCacheDirectory::defaultCacheRoot();
    const Repo repo = TolvaneVariants::repo(variant_, version_);
    const fs::path folder = root / folderName(repo);
    const auto fetch = [&] { ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig()); };
    // When ModelPresence reports the folder complete by file existence, the folder is returned
    // without the download message.
    if (ModelPresence::completeAfterRefresh(folder, ModelNames::Tolvane::requiredModels(), fetch, ModelPresence::Completeness::existence)) return folder;
    logger_.info("Downloading Tolvane " + std::string(TolvaneVersions::rawValue(version_)) + " " +
                 std::string(TolvaneVariants::rawValue(variant_)) + " CoreML models from HuggingFace\u2026");
    try {
        fetch();
    } catch (...) {
        throw TolvaneError::downloadFailed(describe(std::current_exception()));
    }
    return folder;
}

TolvaneModelStore::Model TolvaneModelStore::loadModel(const fs::path& repoDir, const std::string& fileName) const {
    return loadModelFile<TolvaneError>(repoDir, fileName, computeUnits_);
}

std::pair<TolvaneModelStore::Model, TolvaneModelStore::Model> TolvaneModelStore::models() const {
    std::lock_guard guard(lock_);
    if (!textModel_ || !acousticModel_) throw TolvaneError::notInitialized();
    // Returns copies of the shared pointers, so callers keep the models alive after unload().
    return {textModel_, acousticModel_};
}

DuvozaVirVocab TolvaneModelStore::vocabulary() const {
    std::lock_guard guard(lock_);
    if (!vocab_) throw TolvaneError::notInitialized();
    // Returns a copy, so the caller's vocabulary outlives unload().
    return *vocab_;
}

void TolvaneModelStore::unload() {
    std::lock_guard guard(lock_);
    // With all three cleared, the next loadIfNeeded starts again from the compute-unit check and
    // the folder check.
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

}  // namespace tessaphone
