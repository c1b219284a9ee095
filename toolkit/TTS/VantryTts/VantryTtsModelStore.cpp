/*
 * Locates or downloads one VantryTTS variant's repository folder and holds its loaded models.
 * loadIfNeeded must run first: it records the repository folder and loads encoder, decoder and
 * tokenizer, which the getters then hand out or refuse with notInitialized. Vocoders are loaded
 * lazily per bucket from the recorded folder and cached in a map. Two mutexes split the work:
 * loadMutex_ makes whole loads run one at a time, while mutex_ is held only around field reads and
 * writes, so getters are not blocked behind slow model loading.
 */
#include "toolkit/TTS/VantryTts/VantryTtsModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/concurrency/Cancellation.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/TTS/Shared/ModelFileLoading.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace VantryTtsResourceDownloader {

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const ProgressHandler& progressHandler) {
    static const AppLogger logger("VantryTtsResourceDownloader");
    // With no directory given, the shared TTS cache root is used; the repository folder is the
    // repo's folder name beneath that root.
    const fs::path root = directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
    const fs::path folder = root / std::string(folderName(Repo::vantrytts));
    const auto fetch = [&] { ModelHub::download(Repo::vantrytts, root, variant, {}, DownloadConfig{}, progressHandler); };
    // ModelPresence decides from file existence alone whether the variant's required files are
    // there, and it is handed the same fetch to use. When it reports them complete, nothing more
    // is downloaded here.
    if (ModelPresence::completeAfterRefresh(folder, ModelNames::VantryTts::requiredFiles(variant), fetch, ModelPresence::Completeness::existence)) {
        logger.info("VantryTTS assets found in cache at " + folder.string());
        return folder;
    }
    logger.info("Downloading VantryTTS CoreML assets (" + variant + "/) from HuggingFace\xE2\x80\xA6");
    try {
        fetch();
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (...) {
        const auto error = std::current_exception();
        if (RetryPolicy::isCancellation(error)) throw;
        throw VantryTtsError::downloadFailed(describe(error));
    }
    return folder;
}

}  // namespace VantryTtsResourceDownloader

VantryTtsModelStore::VantryTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                         std::optional<MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride), variant_(std::move(variant)) {}

void VantryTtsModelStore::loadIfNeeded(const ProgressHandler& progressHandler) {
    // loadMutex_ is held for the whole call, so a second caller waits and then takes the early
    // return below once the first has finished.
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard guard(mutex_);
        // Only all three present counts as loaded; after a partial failure the missing pieces are
        // loaded again.
        if (textEncoderModel_ && fmDecoderModel_ && loadedTokenizer_) return;
    }
    const fs::path folder = VantryTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
    {
        std::lock_guard guard(mutex_);
        // The folder is recorded before any model loads, so vocoder can find it even if a later
        // load here throws.
        repoDirectory_ = folder;
    }
    logger_.info("Loading VantryTTS CoreML models (" + variant_ + "/) from " + folder.string() + "\xE2\x80\xA6");
    const auto started = std::chrono::steady_clock::now();
    // An explicit override wins; otherwise the ANE variant runs on CPU plus Neural Engine and
    // every other variant on CPU plus GPU.
    const MLComputeUnits units = computeUnitsOverride_.value_or(
        variant_ == ModelNames::VantryTts::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU);
    const auto alreadyLoaded = [&](const std::shared_ptr<MLModel>& model) {
        std::lock_guard guard(mutex_);
        return model != nullptr;
    };
    // Each model loads outside mutex_ and is stored under it; one already present from an earlier
    // partial call is kept.
    if (!alreadyLoaded(textEncoderModel_)) {
        auto model = loadModel(folder, ModelNames::VantryTts::textEncoderFile(variant_), units);
        std::lock_guard guard(mutex_);
        textEncoderModel_ = std::move(model);
    }
    if (!alreadyLoaded(fmDecoderModel_)) {
        auto model = loadModel(folder, ModelNames::VantryTts::fmDecoderFile(variant_), units);
        std::lock_guard guard(mutex_);
        fmDecoderModel_ = std::move(model);
    }
    // The tokenizer is rebuilt from the tokens file on every call that gets past the early return.
    auto tokenizer = std::make_shared<const VantryTtsTokenizer>(folder / std::string(ModelNames::VantryTts::tokensFile));
    {
        std::lock_guard guard(mutex_);
        loadedTokenizer_ = std::move(tokenizer);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    logger_.info(std::string("VantryTTS models loaded in ") + elapsed + "s");
}

std::shared_ptr<MLModel> VantryTtsModelStore::textEncoder() const {
    std::lock_guard guard(mutex_);
    if (!textEncoderModel_) throw VantryTtsError::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<MLModel> VantryTtsModelStore::fmDecoder() const {
    std::lock_guard guard(mutex_);
    if (!fmDecoderModel_) throw VantryTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const VantryTtsTokenizer> VantryTtsModelStore::tokenizer() const {
    std::lock_guard guard(mutex_);
    if (!loadedTokenizer_) throw VantryTtsError::notInitialized();
    return loadedTokenizer_;
}

std::optional<fs::path> VantryTtsModelStore::repoDirectory() const {
    std::lock_guard guard(mutex_);
    return repoDirectory_;
}

std::shared_ptr<MLModel> VantryTtsModelStore::vocoder(int64_t bucket) {
    fs::path folder;
    {
        std::lock_guard guard(mutex_);
        // A cached vocoder is returned at once. Otherwise the folder is needed, and it is known
        // only after loadIfNeeded has run.
        if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
        if (!repoDirectory_) throw VantryTtsError::notInitialized();
        folder = *repoDirectory_;
    }
    // Any bucket other than 282 loads the 555-frame file, but the result is cached under the
    // bucket asked for.
    const std::string file(bucket == 282 ? ModelNames::VantryTts::vocoder282File : ModelNames::VantryTts::vocoder555File);
    // Vocoders use the override when one is given and CPU plus GPU otherwise, whatever the
    // variant.
    auto model = loadModel(folder, file, computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU));
    std::lock_guard guard(mutex_);
    // Loading happens outside the lock, so two threads may load the same bucket. try_emplace keeps
    // whichever was stored first, and both callers get that one.
    return vocoderModels_.try_emplace(bucket, std::move(model)).first->second;
}

void VantryTtsModelStore::unload() {
    // repoDirectory_ is left set, so vocoder can still load from it; the other getters throw
    // notInitialized until loadIfNeeded runs again.
    std::lock_guard guard(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    loadedTokenizer_.reset();
    vocoderModels_.clear();
}

std::shared_ptr<MLModel> VantryTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                        MLComputeUnits computeUnits) const {
    // Load errors are reported as VantryTtsError by the shared loader.
    std::shared_ptr<MLModel> model = loadModelFile<VantryTtsError>(repoDir, fileName, computeUnits);
    logger_.info("Loaded " + fileName);
    return model;
}

}  // namespace tessaphone
