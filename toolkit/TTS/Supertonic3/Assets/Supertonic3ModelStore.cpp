/*
 * Finds or downloads one Supertonic3 model folder, reads its optional "tts.json", and holds the
 * loaded models behind one mutex. loadIfNeeded must run first: it records the folder and loads the
 * text encoder, duration predictor, vocoder and, for the flexible options, the vector estimator.
 * Until then the accessors throw notInitialized. With the bucketed option, vectorEstimator later
 * loads one fixed-length model per bucket on demand and caches it. unload drops the models but
 * keeps the folder and the configuration.
 */
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace tessaphone {

namespace {

// A nullopt bucket names the flexible quantized estimator; a value names that bucket's
// fixed-length file.
std::string quantizedEstimatorFile(Supertonic3Quantization q, std::optional<int64_t> bucket) {
    return ModelNames::Supertonic3::vectorEstimatorFile(rawValue(q), bucket);
}

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

bool Supertonic3ModelStore::loaded() const {
    if (!textEncoderModel_ || !durationPredictorModel_ || !vocoderModel_) return false;
    // Bucketed estimators load lazily, so that option needs only the three core models. Callers
    // already hold mutex_.
    return veOption_.kind == Supertonic3VectorEstimator::Kind::aneBucketed || vectorEstimatorModel_ != nullptr;
}

void Supertonic3ModelStore::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    // The whole load runs under the lock, so a concurrent caller waits and then returns here. If a
    // model load throws partway, the models already assigned stay, loaded() remains false, and the
    // next call reloads all of them.
    if (loaded()) return;
    const fs::path repo = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());
    // Recorded before the models load so that vectorEstimator can later find bucket files in this
    // folder.
    repoDirectory_ = repo;

    const fs::path configPath = repo / std::string(ModelNames::Supertonic3::configFile);
    std::error_code existsError;
    // A missing file, an existence-check error or a decode failure all leave config_ unchanged.
    if (fs::exists(configPath, existsError)) {
        try {
            config_ = Supertonic3Config::decode(platform::sys::readFile(configPath));
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
        }
    }

    logger_.info("Loading Supertonic-3 CoreML models from " + repo.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    textEncoderModel_ = loadModel(repo, std::string(ModelNames::Supertonic3::textEncoderFile), computeUnits_);
    durationPredictorModel_ = loadModel(repo, std::string(ModelNames::Supertonic3::durationPredictorFile), computeUnits_);
    vocoderModel_ = loadModel(repo, std::string(ModelNames::Supertonic3::vocoderFile), computeUnits_);
    switch (veOption_.kind) {
        case Supertonic3VectorEstimator::Kind::dynamic: {
            // cpuOnly is kept; every other choice becomes cpuAndGPU for this model.
            const auto units = computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndGPU;
            vectorEstimatorModel_ = loadModel(repo, quantizedEstimatorFile(veOption_.quantization, std::nullopt), units);
            break;
        }
        case Supertonic3VectorEstimator::Kind::fp16Dynamic:
            vectorEstimatorModel_ = loadModel(repo, ModelNames::Supertonic3::vectorEstimatorFile(), computeUnits_);
            break;
        case Supertonic3VectorEstimator::Kind::aneBucketed:
            break;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char seconds[32];
    // Two decimals, so an elapsed time of 3.14159 s is logged as "3.14s".
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
    logger_.info(std::string("Supertonic-3 models loaded in ") + seconds + "s");
}

std::shared_ptr<MLModel> Supertonic3ModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                          MLComputeUnits units) const {
    const fs::path bundle = repoDir / fileName;
    std::error_code existsError;
    // The error_code overload means a filesystem error is reported as a missing file rather than
    // thrown.
    if (!fs::exists(bundle, existsError)) throw Supertonic3Error::modelFileNotFound(fileName);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<MLModel> model;
    try {
        model = MLModel::load(bundle, configuration);
    } catch (const std::exception& error) {
        // Any load failure is rethrown as corruptedModel, carrying the file name and the original
        // message.
        throw Supertonic3Error::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    logger_.debug(fileName + " runs with compute units " + std::string(platform::ml::caseName(units)));
    return model;
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller's value does not change under a later loadIfNeeded.
    return config_;
}

std::shared_ptr<MLModel> Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw Supertonic3Error::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<MLModel> Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    if (!durationPredictorModel_) throw Supertonic3Error::notInitialized();
    return durationPredictorModel_;
}

std::shared_ptr<MLModel> Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    if (!vocoderModel_) throw Supertonic3Error::notInitialized();
    return vocoderModel_;
}

Supertonic3ModelStore::Estimator Supertonic3ModelStore::vectorEstimator(int64_t latentLength) {
    std::lock_guard lock(mutex_);
    if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimatorModel_) throw Supertonic3Error::notInitialized();
        // Flexible models take the length as it is, so padded equals latentLength.
        return {vectorEstimatorModel_, latentLength};
    }
    const auto& buckets = ModelNames::Supertonic3::aneBuckets;
    if (latentLength > buckets.back())
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(buckets.back()) + "; use a dynamic VectorEstimator");
    int64_t bucket = buckets.back();
    for (const int64_t candidate : buckets) {
        // This takes the first bucket in list order that holds the length. With buckets such as
        // 128, 256 and 512, a length of 200 picks 256, and a zero or negative length picks the
        // first bucket.
        if (candidate >= latentLength) {
            bucket = candidate;
            break;
        }
    }
    if (const auto found = bucketModels_.find(bucket); found != bucketModels_.end()) return {found->second, bucket};
    // repoDirectory_ survives unload, so after an unload, buckets can reload without another
    // loadIfNeeded.
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    const auto units = computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    // The load runs while the lock is held, so other store calls wait for it.
    auto model = loadModel(*repoDirectory_, quantizedEstimatorFile(veOption_.quantization, bucket), units);
    bucketModels_[bucket] = model;
    return {model, bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    // Takes no lock itself; repoDir locks, and the non-recursive mutex would deadlock if this
    // function locked too.
    return repoDir() / std::string(ModelNames::Supertonic3::unicodeIndexerFile);
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    // repoDirectory_ and config_ are kept. The next loadIfNeeded sees loaded() false and runs
    // ensureModels again. Callers that still hold a model's shared_ptr keep that model alive.
    bucketModels_.clear();
}

}  // namespace tessaphone
