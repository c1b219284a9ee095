#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/VAD/VadConfig.hpp"
#include "toolkit/VAD/VadResult.hpp"
#include "toolkit/VAD/VadSegment.hpp"
#include "toolkit/VAD/VadSegmentationConfig.hpp"
#include "toolkit/VAD/VadStreamResult.hpp"
#include "toolkit/VAD/VadStreamState.hpp"

namespace tessaphone {

/// The neural voice-activity detector: one recurrent speech/non-speech model run over 16 kHz mono
/// audio in chunks of 4096 samples (256 ms), each preceded by the last 64 samples of the previous
/// chunk, giving one speech probability per chunk. On top of it: whole-recording results, speech
/// segments (VadManager+Segmentation.cpp) and streaming start/end events (VadManager+Streaming.cpp).
///
/// Model: "silero-vad-unified-256ms-v6.2.1.mlmodelc" of Repo::vad under <base>/Models, loaded with
/// ModelHub::loadModels (download and recovery). Inputs "audio_input" [1, 4160], "hidden_state" and
/// "cell_state" [1, 128]; outputs "vad_output" (first element), "new_hidden_state" and
/// "new_cell_state" (at least 128 values each), found by exact name or, failing that, by the first
/// output whose lower-cased name contains the lower-cased name. Outputs of float16, float32 or
/// float64 are read; anything else, or too few values, is a modelProcessingFailed.
///
/// Samples that are not finite become 0 before they reach the model (FiniteAudio.hpp): the model
/// carries its state from chunk to chunk, and one non-finite chunk would make that state, and every
/// probability after it, non-finite. A state can still come back non-finite (huge finite samples
/// overflow it): a chunk whose new hidden or cell state is not finite hands on VadState::initial()
/// instead, so the chunks after it start afresh, as at the start of a stream; a finite state is
/// carried unchanged.
///
/// Every operation holds the manager's lock (one caller at a time), so the three pooled input
/// arrays are never filled by two chunks at once.
///
/// The default base directory is <Application Support>/Tessaphone; when no home folder can be found
/// to form it, loading throws the platform's std::system_error.
class VadManager {
public:
    static constexpr int64_t sampleRate = 16000;
    static constexpr int64_t chunkSize = 4096;

    /// Loads the model from the default base directory (downloading it when missing).
    explicit VadManager(VadConfig config = {}, const ProgressHandler& progressHandler = {},
                        const DownloadContext& context = {});
    /// Loads the model from `modelDirectory` (the base directory; models live in its "Models").
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});
    /// Takes an already loaded model (may be null: every inference then fails with notInitialized).
    VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel);

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }
    bool isAvailable() const;

    /// A whole file, converted to 16 kHz mono first.
    std::vector<VadResult> process(const std::filesystem::path& url);
    /// A PCM buffer, converted when not already 16 kHz mono float.
    std::vector<VadResult> process(const platform::audio::PCMBuffer& buffer);
    /// 16 kHz mono samples.
    std::vector<VadResult> process(std::span<const float> samples);

    /// One chunk: the first 4096 samples, a shorter chunk padded with its last sample (zeros when
    /// empty). No state means VadState::initial().
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);

    /// One result per 4096 samples (the last chunk may be shorter), the state carried through.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);

    // ---- Segmentation (VadManager+Segmentation.cpp) ----

    /// processAudioSamples, then segmentSpeech(results, samples.size(), config).
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
    /// Padded speech segments from per-chunk results. Never throws.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                          const VadSegmentationConfig& config);
    /// The samples of each segment of segmentSpeech(samples, config).
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config);

    // ---- Streaming (VadManager+Streaming.cpp) ----

    static VadStreamState makeStreamState() { return VadStreamState::initial(); }

    /// One step of a stream: the chunk's probability, the new state and at most one event. Event
    /// positions assume chunks of one length: an event's position is computed back from the end of
    /// the chunk that reports it. A failing inference throws before the state is touched.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds,
                                          int64_t timeResolution);

private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    /// The padded (start, end) sample ranges of speech, before the final clamping.
    static std::vector<std::pair<int64_t, int64_t>> detectSpeechSampleRanges(
        std::span<const float> probabilities, int64_t audioLengthSamples, float threshold,
        const VadSegmentationConfig& config);
    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                          const ProgressHandler& progressHandler, const DownloadContext& context);
    static std::filesystem::path getDefaultBaseDirectory();
    VadResult processChunkLocked(std::span<const float> chunk, const VadState& inputState);
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                    const platform::ml::MLModel& model);
    std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);
    std::vector<VadSegment> segmentSpeechLocked(const std::vector<VadResult>& results, int64_t totalSamples,
                                                const VadSegmentationConfig& config) const;
    static std::shared_ptr<platform::ml::MLMultiArray> featureValue(
        const platform::ml::MLFeatureProvider& outputs, const std::vector<std::string>& matchingSubstrings);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::ml::MLModel> vadModel_;
    mutable std::mutex mutex_;
};

}  // namespace tessaphone
