/*
 * Manages the offline diarizer's lifecycle: loading, installing and warming up the models, then
 * handing each run to `prepare` and `cluster`. `prepareModels` calls the replaceable `loader_`,
 * and if that fails it purges the diarizer folder once and retries. A success goes through
 * `initialize` and then `warmUp`. Runs that find no models load them on first use through
 * `ensureModels`. Every `process` overload ends up in `cluster(prepare(...))`, and the file
 * overload removes its temporary sample file on every way out. `embedSpans` uses a shared span
 * embedder whose extractor is built on first use under its own lock.
 */
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/sys/HostTime.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/ArrayAudioSampleSource.hpp"
#include "toolkit/Shared/AudioSourceFactory.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace tessaphone {

namespace {

namespace fs = std::filesystem;

using platform::sys::secondsSince;

// `snprintf` cuts longer output to 63 characters and always terminates the buffer, so the returned
// string is bounded.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, DownloadContext context)
    : config_(std::move(config)), context_(std::move(context)) {
    // The loader captures `this` and reads `context_` at each call, not when the manager is
    // constructed.
    loader_ = [this](const fs::path& base, const std::optional<platform::ml::MLModelConfiguration>& configuration) {
        return OfflineDiarizerModels::load(base, configuration, {}, context_);
    };
}

OfflineDiarizerManager::~OfflineDiarizerManager() = default;

// The span embedder gets its own copies of the models and the configuration, plus no extractor; it
// is built on the first `embedSpans` call. Callers that already hold the old embedder pointer keep
// using it.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    auto embedder = std::make_shared<SpanEmbedder>();
    embedder->models = *models_;
    embedder->config = config_;
    spanEmbedder_ = std::move(embedder);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::purgeDiarizerFolder(const fs::path& base) const {
    const fs::path folder = base / folderName(Repo::diarizer);
    std::error_code error;
    // `symlink_status` counts a dangling link as present, so it gets removed too. A status error
    // reads as absent and returns quietly, whereas `remove_all` throws on failure and the callers
    // catch that.
    if (!fs::exists(fs::symlink_status(folder, error))) return;
    fs::remove_all(folder);
}

void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                           bool forceRedownload) {
    // Models that are already loaded short-circuit everything, including warm-up, unless a forced
    // reload is asked for.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const fs::path base =
        fs::absolute(directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory()).lexically_normal();
    // A failed forced purge only warns; the load below still runs against whatever is on disk.
    if (forceRedownload) {
        try {
            purgeDiarizerFolder(base);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") + error.what());
        }
    }
    try {
        auto loaded = loader_(base, configuration);
        initialize(loaded);
        warmUp(loaded);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.error(std::string("Initial offline diarizer model load failed: ") + error.what());
    }
    logger_.info("Attempting fallback download and compilation");
    try {
        // The cached folder is removed so the second load does not start from the same files that
        // just failed.
        purgeDiarizerFolder(base);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        auto loaded = loader_(base, configuration);
        initialize(loaded);
        warmUp(loaded);
        logger_.info("Fallback download + compile completed in " + formatted("%.2f", loaded.compilationDuration) +
                     "s at " + base.string());
    } catch (const std::exception& error) {
        // The second failure is final. `models_` and `spanEmbedder_` stay unchanged, because
        // `initialize` is only reached after a successful load.
        logger_.error(std::string("Fallback offline diarizer model load failed: ") + error.what());
        throw;
    }
}

// The two warm-ups are independent: each has its own try block and timer, and a failure in either
// is logged at debug level and never thrown.
void OfflineDiarizerManager::warmUp(const OfflineDiarizerModels& models) const {
    auto start = std::chrono::steady_clock::now();
    try {
        if (!models.segmentationModel) throw OfflineDiarizationError::modelNotLoaded("Segmentation");
        ANEMemoryOptimizer optimizer;
        // The segmentation model sees one all-zero input shaped [1, 1, samplesPerWindow].
        auto audio = optimizer.createAlignedArray({1, 1, config_.samplesPerWindow()},
                                                  platform::ml::MLMultiArrayDataType::float32);
        const ZeroCopyDiarizerFeatureProvider input(
            std::map<std::string, platform::ml::MLFeatureValue>{{"audio", platform::ml::MLFeatureValue::withMultiArray(audio)}});
        (void)models.segmentationModel->prediction(input);
        logger_.debug("Segmentation model prewarmed in " + formatted("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    start = std::chrono::steady_clock::now();
    try {
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                  PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
        // A minimal segmentation with one chunk, one frame and one speaker of weight 1, so the
        // extractor has exactly one weighted window to embed over silent audio.
        SegmentationOutput segmentation;
        segmentation.logProbs = {{{0.0f}}};
        segmentation.speakerWeights = {{{1.0f}}};
        segmentation.numChunks = 1;
        segmentation.numFrames = 1;
        segmentation.numSpeakers = 1;
        segmentation.chunkOffsets = {0.0};
        // A non-positive window duration is raised to 0.001 s, so the frame duration is never
        // zero.
        segmentation.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        (void)extractor.extractEmbeddings(
            std::vector<float>(static_cast<size_t>(std::max<int64_t>(0, config_.samplesPerWindow())), 0.0f),
            segmentation);
        logger_.debug("Embedding stack prewarmed in " + formatted("%.3f", secondsSince(start)) + "s");
    } catch (const std::exception& error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

void OfflineDiarizerManager::ensureModels() {
    // `prepareModels` with defaults uses the default models directory; the second check catches a
    // load that returned without installing models.
    if (!models_) prepareModels();
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                  const platform::concurrency::CancellationToken& token) {
    return cluster(prepare(std::move(audio), progressCallback, token));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                  const platform::concurrency::CancellationToken& token) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, token));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progressCallback,
                                                  const platform::concurrency::CancellationToken& token) {
    // The file is converted to the configuration's sample rate into a disk-backed source;
    // `loadDuration` becomes the result's audio loading time.
    auto made = AudioSourceFactory().makeDiskBackedSource(file, config_.segmentation.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    struct Cleanup {
        std::shared_ptr<DiskBackedAudioSampleSource> source;
        // `Cleanup`'s destructor runs after the inner `process` either returns or throws, so the
        // temporary file is removed in both cases.
        ~Cleanup() { source->cleanup(); }
    } cleanup{source};
    return process(std::shared_ptr<const AudioSampleSource>(source), made.loadDuration, progressCallback, token);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                    const platform::concurrency::CancellationToken& token) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0, progressCallback, token);
}

std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<std::pair<double, double>>& spans) {
    config_.validate();
    if (!models_) prepareModels();
    if (!spanEmbedder_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    // Holding a copy of the pointer keeps this embedder and its mutex alive for the whole call,
    // even if `spanEmbedder_` is replaced.
    const auto embedder = spanEmbedder_;
    std::lock_guard lock(embedder->mutex);
    // The extractor is built once per embedder with `std::nullopt` in place of a PLDA transform;
    // the lock serialises both its creation and every span call.
    if (!embedder->extractor)
        embedder->extractor = std::make_unique<OfflineEmbeddingExtractor>(
            embedder->models.fbankModel, embedder->models.embeddingModel, std::nullopt, embedder->config);
    return embedder->extractor->embedSpans(audioSource, spans);
}

}  // namespace tessaphone
