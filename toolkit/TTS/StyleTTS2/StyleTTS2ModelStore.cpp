/*
 * Holds the StyleTTS2 CoreML models: eight default models in fixed slots, loaded together by
 * loadIfNeeded, plus larger BERT and sampler variants loaded on first demand per token-count
 * bucket and then cached. One mutex guards the slots, both bucket caches and the repo directory.
 * loadIfNeeded must run first, because it fills the slots and records the repo directory that
 * bucket loading reads. The accessors return the stored model, or throw notInitialized when its
 * slot is empty.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "platform/ml/MLModel.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/Shared/ModelFileLoading.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace tessaphone {

namespace {

struct DefaultModel {
    std::string_view file;
    MLComputeUnits units;
};

// Load order and compute units of the eight default models.
constexpr DefaultModel defaultModels[] = {
    {ModelNames::StyleTTS2::textEncoderFile, MLComputeUnits::cpuOnly},
    {ModelNames::StyleTTS2::bertFile, MLComputeUnits::all},
    {ModelNames::StyleTTS2::refEncoderFile, MLComputeUnits::cpuAndGPU},
    {ModelNames::StyleTTS2::fusedDiffusionSamplerFile, MLComputeUnits::all},
    {ModelNames::StyleTTS2::durationPredictorFile, MLComputeUnits::cpuOnly},
    {ModelNames::StyleTTS2::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
    {ModelNames::StyleTTS2::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
    {ModelNames::StyleTTS2::decoderUpsampleFile, MLComputeUnits::cpuOnly},
};

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

// A store created CPU-only forces every model onto the CPU. Otherwise each model's own units win,
// so a store set to all still runs the reference encoder on cpuAndGPU.
MLComputeUnits StyleTTS2ModelStore::unitsFor(MLComputeUnits wanted) const {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : wanted;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::loadModel(const fs::path& folder, const std::string& file,
                                                          MLComputeUnits units) const {
    Model model = loadModelFile<StyleTTS2Error>(folder, file, units);
    logger_.info("Loaded " + file);
    return model;
}

bool StyleTTS2ModelStore::isLoaded() const {
    std::lock_guard guard(lock_);
    for (const auto& model : models_)
        if (!model) return false;
    return true;
}

// Only empty slots are loaded. If one load throws, the earlier slots stay filled, and the next
// call loads just the remaining ones.
void StyleTTS2ModelStore::loadIfNeeded() {
    std::lock_guard guard(lock_);
    bool complete = true;
    for (const auto& model : models_) complete = complete && model != nullptr;
    if (complete) return;
    // The download is ensured again whenever any slot is empty, and the repo directory is recorded
    // for later bucket loads.
    const fs::path repo = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
    repoDirectory_ = repo;
    logger_.info("Loading StyleTTS2 CoreML models from " + repo.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    for (int slot = 0; slot < slotCount; ++slot) {
        if (models_[slot]) continue;
        const auto& entry = defaultModels[slot];
        models_[slot] = loadModel(repo, std::string(entry.file), unitsFor(entry.units));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    logger_.info(std::string("StyleTTS2 default models loaded in ") + text + "s");
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::defaultModel(Slot slot) const {
    std::lock_guard guard(lock_);
    if (!models_[slot]) throw StyleTTS2Error::notInitialized();
    return models_[slot];
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::textEncoder() const { return defaultModel(textEncoderSlot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::bert() const { return defaultModel(bertSlot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::refEncoder() const { return defaultModel(refEncoderSlot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedDiffusionSampler() const { return defaultModel(samplerSlot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::durationPredictor() const { return defaultModel(durationSlot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedF0nHarSource() const { return defaultModel(f0Slot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderPre() const { return defaultModel(decoderPreSlot); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderUpsample() const { return defaultModel(decoderUpsampleSlot); }

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bertModel(int64_t forTokenCount) {
    return bucketModel(forTokenCount, false);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::samplerModel(int64_t forTokenCount) {
    return bucketModel(forTokenCount, true);
}

// A count up to defaultBertTokens uses the default slot. Larger counts pick a bucket and load its
// file once, keeping it in the sampler or BERT cache until unload.
StyleTTS2ModelStore::Model StyleTTS2ModelStore::bucketModel(int64_t tokenCount, bool sampler) {
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return defaultModel(sampler ? samplerSlot : bertSlot);
    const int64_t bucket = resolveBucket(tokenCount);
    // The lock is held through download and load, so two callers asking for the same bucket load
    // it only once.
    std::lock_guard guard(lock_);
    auto& cache = sampler ? bucketSamplerModels_ : bucketBertModels_;
    if (const auto found = cache.find(bucket); found != cache.end()) return found->second;
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    StyleTTS2ResourceDownloader::ensureBucket(bucket, *repoDirectory_);
    // Only buckets 64, 128 and 256 have a file name here, and the check runs after ensureBucket.
    if (bucket != 64 && bucket != 128 && bucket != 256) throw StyleTTS2Error::noBucketAvailable(tokenCount);
    const std::string file = std::string(sampler ? "fused_diffusion_sampler_fp16_t" : "bert_fp16_t") +
                             std::to_string(bucket) + ".mlmodelc";
    auto model = loadModel(*repoDirectory_, file, unitsFor(MLComputeUnits::all));
    cache[bucket] = model;
    return model;
}

// Returns the first listed size that is at least tokenCount; with sizes 64, 128 and 256, a count
// of 100 gives 128, and 300 throws noBucketAvailable.
int64_t StyleTTS2ModelStore::resolveBucket(int64_t tokenCount) const {
    for (const int64_t bucket : StyleTTS2Constants::bucketTokenSizes)
        if (bucket >= tokenCount) return bucket;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard guard(lock_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// The bucket caches are cleared along with the slots, but repoDirectory_ is kept.
void StyleTTS2ModelStore::unload() {
    std::lock_guard guard(lock_);
    for (auto& model : models_) model.reset();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace tessaphone
