#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Diarizer/Core/DiarizationResult.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "toolkit/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "toolkit/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"

namespace tessaphone {

class OfflineEmbeddingExtractor;

/// Whole-file speaker diarization: prepares (loads, warms up) the four offline models, runs
/// segmentation and embedding extraction side by side (the preparation stage), clusters the
/// embeddings into global speakers "S1", "S2", … (the cluster stage) and returns timed segments, the
/// speaker database, optional per-window embeddings and the timings. Also embeds caller-given spans.
///
/// Not synchronised: `initialize`, `prepareModels` and the runs must not overlap; runs on a ready
/// manager only read the models and the configuration. Span embeddings are serialised by a lock.
/// Logs to "OfflineDiarizer".
class OfflineDiarizerManager final {
public:
    /// (completed windows, total windows); may be called from any thread.
    using ProgressCallback = std::function<void(int64_t, int64_t)>;
    /// The model loading step of `prepareModels` (models root, compute configuration).
    using ModelLoader = std::function<OfflineDiarizerModels(const std::filesystem::path&,
                                                            const std::optional<platform::ml::MLModelConfiguration>&)>;

    /// The configuration is validated at each run, not here. `context` serves the model downloads.
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {}, DownloadContext context = {});
    ~OfflineDiarizerManager();
    OfflineDiarizerManager(const OfflineDiarizerManager&) = delete;
    OfflineDiarizerManager& operator=(const OfflineDiarizerManager&) = delete;

    /// Installs the models (and a new span embedder); no warm-up, no check.
    void initialize(OfflineDiarizerModels models);
    /// Loads (with one purge-and-retry fallback), installs and warms up the models. Skipped when models
    /// are present, unless `forceRedownload`, which purges the diarizer folder first. A failure keeps
    /// the previous models and throws the last load's error.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false);

    /// Both stages over mono samples at the configuration's sample rate.
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                              const platform::concurrency::CancellationToken& token = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {},
                              const platform::concurrency::CancellationToken& token = {});
    /// Both stages over an audio file (converted to the configuration's rate through a temporary
    /// sample file, which is removed on every way out).
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progressCallback = {},
                              const platform::concurrency::CancellationToken& token = {});

    /// The preparation stage alone.
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                                const platform::concurrency::CancellationToken& token = {});
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = {},
                                const platform::concurrency::CancellationToken& token = {});
    /// The cluster stage alone.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

    /// One embedding per span (seconds, end exclusive), with the embedding models and no PLDA projection.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans);

    const OfflineDiarizerConfig& config() const { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const { return models_; }
    /// Replaces the loading step (tests).
    void setModelLoader(ModelLoader loader) { loader_ = std::move(loader); }

    /// The cluster stage's helpers.
    static std::vector<size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
    static std::vector<std::vector<double>> centroidScores(const std::vector<std::vector<double>>& embeddingFeatures,
                                                           const std::vector<std::vector<double>>& centroids);
    static std::vector<int64_t> assignEmbeddings(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 const std::vector<std::vector<double>>& centroids);
    static std::vector<std::vector<int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                                   const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                   const std::vector<int64_t>& assignments,
                                                                   int64_t clusterCount);
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                                  const std::vector<int64_t>& assignments,
                                                                  const AppLogger& logger);

private:
    struct SpanEmbedder {
        OfflineDiarizerModels models;
        OfflineDiarizerConfig config;
        std::mutex mutex;
        std::unique_ptr<OfflineEmbeddingExtractor> extractor;
    };

    void ensureModels();
    void warmUp(const OfflineDiarizerModels& models) const;
    void purgeDiarizerFolder(const std::filesystem::path& base) const;

    AppLogger logger_{"OfflineDiarizer"};
    OfflineDiarizerConfig config_;
    DownloadContext context_;
    ModelLoader loader_;
    std::optional<OfflineDiarizerModels> models_;
    std::shared_ptr<SpanEmbedder> spanEmbedder_;
};

}  // namespace tessaphone
