/*
 * Diarizes a whole recording with the offline Sortformer model. processComplete resamples to 16
 * kHz when needed and computes log-mel features once. It then runs the model window by window with
 * a hop that leaves overlapping output frames, and reorders each later window's speaker columns to
 * match the merged result over the overlap. Overlapped frames are averaged, and the merged
 * probabilities become a finalized timeline. The installed models sit in an optional guarded by
 * one mutex, and processing throws until initialize has stored them.
 */
#include "toolkit/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"

#include <algorithm>

#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace tessaphone {

namespace {

DiarizerTimelineConfig timelineConfigFor(const OfflineSortformerConfig& config,
                                         std::optional<DiarizerTimelineConfig> given) {
    DiarizerTimelineConfig timeline = given.value_or(
        DiarizerTimelineConfig::defaultConfig(config.numSpeakers, config.frameDurationSeconds()));
    // The model's rows always hold four slots; any other count would misread every row.
    timeline.numSpeakers = config.numSpeakers;
    return timeline;
}

}  // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(timelineConfigFor(config, timelineConfig)),
      melSpectrogram_(makeSortformerMelFrontEnd()) {}

// Reads under the same mutex that initialize and processComplete hold.
bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::ml::MLComputeUnits computeUnits) {
    // Loading runs before the lock is taken and only storing the result holds it, so a load that
    // throws leaves any earlier models installed.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                                          const ProgressHandler& progressHandler,
                                                          const DownloadContext& context) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits,
                                                            progressHandler, context));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(
    const std::filesystem::path& audioFileURL) {
    // The file is read and resampled to 16 kHz here, so the span overload is called without a
    // source rate and does not resample again.
    AudioConverter converter(static_cast<double>(config_.sampleRate));
    const auto samples = converter.resampleAudioFile(audioFileURL);
    return processComplete(samples, std::nullopt);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();

    const auto target = static_cast<double>(config_.sampleRate);
    std::vector<float> audio;
    // A missing rate, or one already equal to 16 kHz, skips resampling. Empty input at another
    // rate leaves audio empty.
    if (!sourceSampleRate || *sourceSampleRate == target) {
        audio.assign(samples.begin(), samples.end());
    } else if (!samples.empty()) {
        audio = AudioConverter(target).resampleWithAVAudio(samples, *sourceSampleRate, target);
    }
    // Empty audio, like an empty feature matrix below, returns a fresh timeline built from the
    // configuration alone, without running the model.
    if (audio.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const auto features =
        melSpectrogram_.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    const int64_t m = features.melLength;
    if (m < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const int64_t w = config_.windowOutputFrames;
    const int64_t s = config_.subsamplingFactor;
    const int64_t n = config_.numSpeakers;
    const int64_t f = config_.melFeatures;
    // The overlap is clamped to [0, w − 1] so the hop stays at least one output frame. Example: w
    // = 384 and overlap 100 give a hop of 284 × 8 = 2272 mel frames, which is 22.72 s.
    const int64_t configuredOverlap = std::min(w - 1, config_.overlapOutputFrames);
    const int64_t overlap = std::max<int64_t>(0, configuredOverlap);
    const int64_t hop = (w - overlap) * s;
    const int64_t wm = w * s;
    // Output frames covering m mel frames, rounded up: 3073 mel frames give 385.
    const int64_t total = (m + s - 1) / s;
    std::vector<float> merged(static_cast<size_t>(total * n), 0.0f);
    std::vector<bool> written(static_cast<size_t>(total), false);

    int64_t windows = 0;
    for (int64_t start = 0;;) {
        // The last window may be shorter than wm. runOffline pads it with zeros, and only the
        // output frames it covers are merged.
        const int64_t valid = std::min(m - start, wm);
        const std::span<const float> slice(features.mel.data() + start * f, static_cast<size_t>(valid * f));
        const auto window = models_->runOffline(slice, valid);
        // ceil(valid / s) output frames, capped at the window's w. The prediction must hold at
        // least that many rows of n values.
        const int64_t frames = std::min((valid + s - 1) / s, w);
        if (static_cast<int64_t>(window.size()) < frames * n)
            throw SortformerError::inferenceFailed("Missing speaker_preds");
        const int64_t first = start / s;

        std::vector<int64_t> mapping(static_cast<size_t>(n));
        for (int64_t j = 0; j < n; ++j)
            mapping[static_cast<size_t>(j)] = j;
        // The first window sets the speaker order. Later windows are matched against already
        // merged frames only when the configured overlap is positive; otherwise their column order
        // is used as it is.
        if (windows > 0 && configuredOverlap > 0) {
            // The shared span is also capped by total − first, so the alignment never reads past
            // the merged buffer.
            const int64_t shared = std::min({total - first, frames, overlap});
            if (shared > 0) {
                const std::span<const float> global(merged.data() + first * n,
                                                    static_cast<size_t>(shared * n));
                const std::span<const float> local(window.data(), static_cast<size_t>(shared * n));
                mapping = SortformerSpeakerStitcher::alignment(global, local, shared, n);
            }
        }
        for (int64_t i = 0; i < frames && first + i < total; ++i) {
            const int64_t g = first + i;
            for (int64_t j = 0; j < n; ++j) {
                // Local column j is written to global column mapping[j], which puts each window's
                // speakers into the merged order.
                float& target = merged[static_cast<size_t>(g * n + mapping[static_cast<size_t>(j)])];
                const float value = window[static_cast<size_t>(i * n + j)];
                // Each new write halves the weight of what was there, so a frame covered by three
                // windows holds ¼, ¼ and ½ of their values, in window order.
                target = written[static_cast<size_t>(g)] ? (target + value) * 0.5f : value;
            }
            written[static_cast<size_t>(g)] = true;
        }
        ++windows;
        // A window that reached the end of the features is the last one. Example: with m = 3072
        // the first window does not break here, so start becomes 2272 and a second window of 800
        // mel frames runs before the loop ends.
        if (m - start < wm) break;
        start += hop;
        if (start >= m) break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(total) +
                 " frames");
    // Built from the merged n-per-frame probabilities; the final true makes the timeline
    // finalized, per processComplete's contract.
    return std::make_shared<DiarizerTimeline>(std::span<const float>(merged), timelineConfig_, true);
}

}  // namespace tessaphone
