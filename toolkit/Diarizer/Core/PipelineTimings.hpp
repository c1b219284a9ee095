#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tessaphone {

/// Wall-clock durations of a diarization run, in seconds.
struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    /// Segmentation + embedding + clustering (derived by the constructor; kept as stored when read).
    double totalInferenceSeconds = 0;
    /// All six stages.
    double totalProcessingSeconds = 0;

    PipelineTimings() = default;
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    /// Each stage's share of the total in percent, by stage name; empty when the total is not above 0.
    std::map<std::string, double> stagePercentages() const;
    /// The stage with the most seconds (the earliest on ties).
    std::string bottleneckStage() const;

    bool operator==(const PipelineTimings&) const = default;
};

/// All eight keys in field order; reading requires all eight and keeps the stored totals.
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings);
void from_json(const nlohmann::json& json, PipelineTimings& timings);

}  // namespace tessaphone
