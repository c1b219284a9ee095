/*
 * Derives totals and summaries from a diarization run's stage timings and converts them to and
 * from JSON. `stages` lists the six stages under display names in one fixed order, and both
 * `stagePercentages` and `bottleneckStage` walk that list, so they share its names and its order
 * for ties. The constructor computes both totals once. `from_json` reads the totals as stored
 * rather than summing again, so a value read from JSON can have totals that differ from the sum of
 * its stages.
 */
#include "toolkit/Diarizer/Core/PipelineTimings.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace tessaphone {

namespace {

// The order here is the tie order for `bottleneckStage`, and the strings become the keys of
// `stagePercentages`.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

// For example, the stages 1, 0.5, 2, 3, 0.5 and 0 give an inference total of 2 + 3 + 0.5 = 5.5 and
// a processing total of 7.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> result;
    // Written as a negation so that a NaN total also returns the empty map. With a total of 7 and
    // segmentation at 2, segmentation's share is 28.57.
    if (!(totalProcessingSeconds > 0)) return result;
    for (const auto& [name, seconds] : stages(*this))
        result[name] = seconds / totalProcessingSeconds * 100;
    return result;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    // Comparing with a strict `>` keeps the earlier stage on ties, so timings that are all zero
    // report "Model Compilation".
    auto best = all.front();
    for (const auto& stage : all)
        if (stage.second > best.second) best = stage;
    return best.first;
}

void to_json(nlohmann::ordered_json& json, const PipelineTimings& t) {
    // `ordered_json` keeps insertion order, so the keys come out in field order.
    json = {{"modelCompilationSeconds", t.modelCompilationSeconds},
            {"audioLoadingSeconds", t.audioLoadingSeconds},
            {"segmentationSeconds", t.segmentationSeconds},
            {"embeddingExtractionSeconds", t.embeddingExtractionSeconds},
            {"speakerClusteringSeconds", t.speakerClusteringSeconds},
            {"postProcessingSeconds", t.postProcessingSeconds},
            {"totalInferenceSeconds", t.totalInferenceSeconds},
            {"totalProcessingSeconds", t.totalProcessingSeconds}};
}

// `at` throws when a key is missing and `get<double>` throws on a non-numeric value, so a partial
// object is never read into a half-filled result.
void from_json(const nlohmann::json& json, PipelineTimings& t) {
    t.modelCompilationSeconds = json.at("modelCompilationSeconds").get<double>();
    t.audioLoadingSeconds = json.at("audioLoadingSeconds").get<double>();
    t.segmentationSeconds = json.at("segmentationSeconds").get<double>();
    t.embeddingExtractionSeconds = json.at("embeddingExtractionSeconds").get<double>();
    t.speakerClusteringSeconds = json.at("speakerClusteringSeconds").get<double>();
    t.postProcessingSeconds = json.at("postProcessingSeconds").get<double>();
    t.totalInferenceSeconds = json.at("totalInferenceSeconds").get<double>();
    t.totalProcessingSeconds = json.at("totalProcessingSeconds").get<double>();
}

}  // namespace tessaphone
