#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "toolkit/Diarizer/Diarizer.hpp"
#include "toolkit/Diarizer/DiarizerTimelineConfig.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "toolkit/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// The streaming diarizer on the LS-EEND model. Audio pushed in pieces (or a whole recording or
/// file) runs through the feature front end and the stateful model step by step; every step's
/// probabilities are final and go to the `DiarizerTimeline`. The first `convDelay` output frames
/// after a reset are the model's warm-up and are dropped; ending a stream drains silence through
/// the model so that every delayed output comes out. A speaker can be enrolled from a sample of
/// their voice; an enrollment that finds no usable speaker, or fails, leaves session and timeline
/// as they were.
///
/// No lock of its own: one caller drives it at a time. The locks of the front end, the model and
/// the timeline are taken one after another, never nested.
///
/// Decisions beyond the model's contract:
///   - a step that fails in the middle of a flush still hands the predictions of the steps before
///     it to the timeline, then the error is thrown;
///   - audio streamed after `finalizeSession()` is dropped (one warning) until `reset()` or a
///     `processComplete`, since it would land after the drained silence and shift every later
///     segment;
///   - an enrollment that fails after its snapshots undoes its effects before the error is thrown.
class LSEENDDiarizer final : public Diarizer {
public:
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig);
    /// Loads the model (default models folder, CPU only) and installs it.
    static std::shared_ptr<LSEENDDiarizer> create(ModelNames::LSEEND::Variant variant,
                                                  ModelNames::LSEEND::StepSize stepSize,
                                                  std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    /// Installs a model: a new session (made first; if that fails nothing changes), a new timeline
    /// with the metadata's speaker count and frame duration.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                    const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    bool isAvailable() const override { return model_ != nullptr && session_ != nullptr; }
    int64_t numFramesProcessed() const override;
    std::optional<int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    const std::shared_ptr<LSEENDModel>& model() const { return model_; }
    /// Output frames fed to the model since the last reset (warm-up accounting).
    int64_t framesFedToModel() const { return framesFedToModel_; }
    bool isFinalized() const { return finalized_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    using Diarizer::process;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback& progressCallback);
    void startWholeRecording(std::optional<bool> keepingEnrolledSpeakers);
    std::shared_ptr<DiarizerTimeline> finishWholeRecording(bool finalizeOnCompletion,
                                                           const ProgressCallback& progressCallback);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::optional<int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int64_t> numSpeakers_;
    int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    bool warnedAfterFinalize_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace tessaphone
