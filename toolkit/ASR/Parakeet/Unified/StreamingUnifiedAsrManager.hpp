#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "toolkit/ASR/Parakeet/WordTiming.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Live recognition with the unified transducer models and a streaming encoder that sees a fixed
/// window of left context, one chunk and right context (`UnifiedConfig`'s three frame counts).
///
/// Audio is appended in buffers of any size; `processBufferedAudio` runs one encoder window per
/// complete chunk (`UnifiedStreamingWindower`) and decodes that chunk's frames greedily, the decoder
/// state carried from window to window. The transcript grows token by token; token timings (from
/// the start of the stream, one encoder frame each) wait in a list until the caller takes them, and
/// the partial callback receives the transcript after every window that emitted a token. `finish`
/// decodes the rest of the stream with a final window that ends at the last sample.
///
/// Loading: `loadModels(to, ...)` treats its folder as the models root (files in
/// root/folderName(repo)) and asks the hub for the streaming variant of the configuration, so the
/// streaming encoder is downloaded with the rest. A load builds the whole set before installing it:
/// a failed load leaves the previous set (or none) in place.
///
/// Failures: a window whose encoder or decoder fails is not retried, but its frames are not lost:
/// the decoded position moves only after a successful decode, so the next window (which still
/// covers them) decodes them. Only when failures persist beyond the left context are frames
/// skipped, with a warning.
///
/// An actor: processing, reset, clean-up and load installation run one at a time; `appendAudio`
/// and the getters may come at any time (also while a window waits for the encoder). The callback
/// runs inside the processing call, after the recognizer's state lock is released.
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                               UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(platform::ml::MLModelConfiguration configuration);

    /// Downloads what is missing into `to` (a models root; the default one when absent), then loads.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    /// Loads the model files of `folder` (the model folder itself); no network.
    void loadModelsFrom(const std::filesystem::path& folder);
    bool isLoaded() const;

    /// Takes the token timings recognised since the last call.
    std::vector<TokenTiming> consumeTokenTimings();
    /// Takes the same list as `consumeTokenTimings`, grouped into words.
    std::vector<WordTiming> consumeWordTimings();
    /// Every token id emitted since the last reset.
    std::vector<int64_t> accumulatedTokenIds() const;
    /// Windows processed since the last reset.
    int64_t processedChunks() const;

    // StreamingAsrManager
    /// Family name + " (" + latency + "ms)", e.g. "Parakeet Unified 0.6B (2080ms)".
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    /// Appends 16 kHz mono samples (what `appendAudio` does after conversion).
    void appendSamples(std::span<const float> samples);

private:
    struct Models {
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::shared_ptr<platform::ml::MLModel> jointDecision;
        std::shared_ptr<const Tokenizer> tokenizer;
        std::shared_ptr<UnifiedRnntDecoder> rnntDecoder;
        std::optional<UnifiedMelExtractor> swiftMel;
        std::shared_ptr<platform::ml::MLMultiArray> promptIdArray;
    };

    /// Plans and processes windows until none is left; the operation lock is held.
    void processWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::WindowPlan& plan, const Models& models);
    /// The state lock is held.
    std::string currentTranscript() const;
    void trimSamples();
    void resetLocked();

    AppLogger logger_{"UnifiedStreaming"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    AudioConverter audioConverter_;

    /// Serialises processing, reset, clean-up and the installation of a loaded set.
    std::mutex operationMutex_;
    /// Guards the fields below.
    mutable std::mutex stateMutex_;
    Models models_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    std::vector<float> samples_;
    int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::vector<int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    int64_t processedChunks_ = 0;
};

}  // namespace tessaphone
