#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"
#include "toolkit/Diarizer/DiarizerTimelineConfig.hpp"
#include "toolkit/Diarizer/Sortformer/OfflineSortformerConfig.hpp"
#include "toolkit/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Who spoke when in a whole recording, with the offline Sortformer model: the recording's log-mel
/// features are computed once, the model runs on overlapping windows of 30.72 s, each window's
/// speaker order is aligned with the earlier windows' over the shared frames, overlapped frames are
/// averaged, and the merged probabilities become a finished timeline. The timeline always has the
/// model's four slots, whatever slot count the given timeline configuration names.
///
/// One mutex guards the installed model; `processComplete` holds it for its whole run.
class OfflineSortformerDiarizer final {
public:
    explicit OfflineSortformerDiarizer(
        OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
        std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    bool isAvailable() const;

    void initialize(OfflineSortformerModels models);
    void initialize(const std::filesystem::path& modelPath, platform::ml::MLComputeUnits computeUnits);
    /// From the model hub into the toolkit's models folder; on failure earlier models stay.
    void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                   const ProgressHandler& progressHandler = {},
                                   const DownloadContext& context = {});

    /// A new timeline, finalized unless the input was empty. `sourceSampleRate` absent means 16 kHz.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

private:
    AppLogger logger_{"OfflineSortformerDiarizer"};
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AudioMelSpectrogram melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace tessaphone
