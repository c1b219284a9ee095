#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Live English transcription on the cache-aware streaming Nemotron models (560, 1120 or 2240 ms
/// chunks).
///
/// Audio of any format is converted to 16 kHz mono and cut into chunks of chunkMelFrames × 160
/// samples. Each chunk's log-mel features, behind the mel frames kept from the previous chunk, go
/// through one step of the cache-aware encoder; its frames are decoded greedily by the transducer
/// (at most 10 symbols per frame, the fused decoder-joint model when the folder has one). Tokens
/// accumulate with their timings ((frames since the reset + frame) × 80 ms, lasting 80 ms); the
/// partial callback gets the whole transcript after every chunk that emitted tokens.
///
/// A chunk is all-or-nothing: the new encoder caches, kept mel frames, decoder state, tokens and
/// timings are committed together once every frame decoded, so a chunk that fails anywhere leaves
/// the recognizer as it was and stays pending; processing again retries it from the same state.
/// The partial callback is told after the commit: when it throws, its error is passed on and the
/// chunk stays committed and consumed, never decoded a second time.
///
/// `finish()` processes every whole pending chunk, then a zero-padded copy of the remainder, and
/// returns the transcript; caches, decoder state and frame base carry on (only `reset()` starts a
/// new stream).
///
/// Model folder: "metadata.json" (optional, `NemotronStreamingConfig`), "encoder/encoder_int8.mlmodelc",
/// "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc" (optional) and "tokenizer.json".
/// A load builds everything in locals (checking the metadata and probing the encoder on a fixed
/// input, since an encoder that gives only zeros has failed to instantiate) and installs it only
/// when every step succeeded; a load drops the previously installed models as it starts, so after
/// a failed load processing throws `notInitialized`.
///
/// An actor: loading, processing, finishing, reset and clean-up run one at a time, each holding
/// the operation lock throughout; `appendAudio`, the setters and the getters take only the short
/// state lock, so audio can be appended while a chunk decodes. The partial callback runs inside
/// the processing call after the state lock is released; it must return promptly and must not wait
/// for the recognizer.
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    /// Nothing is loaded. Without a configuration the models load on CPU and Neural Engine with
    /// low-precision accumulation allowed. `requestedChunkSize` picks the repository of
    /// `loadModels()`; without one, the 2240 ms model's.
    StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                std::optional<NemotronChunkSize> requestedChunkSize);

    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    /// The loaded model's geometry (the 2240 ms model's before any load).
    NemotronStreamingConfig config() const;
    /// Whether the fused decoder-joint model is installed.
    bool usesFusedDecoder() const;
    int64_t processedChunks() const;
    /// Encoder frames consumed since the last reset.
    int64_t absoluteFrameBase() const;
    /// Samples waiting for processing.
    int64_t bufferedSamples() const;

    void setPartialCallback(TextCallback callback);

    /// Loads the model folder itself; no network.
    void loadModelsFrom(const std::filesystem::path& folder);
    /// Downloads what is missing of the requested size's repository into root/folderName (root: `to`,
    /// else the toolkit's models folder), then loads it, purging and downloading once more when the
    /// load fails. A given configuration replaces `mlConfiguration` for this and later loads.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);

    /// Appends 16 kHz mono samples (what `appendAudio` does after conversion).
    void appendSamples(std::span<const float> samples);
    /// Appends the buffer, then processes every whole chunk; always returns the empty text.
    std::string process(const platform::audio::PCMBuffer& buffer);
    /// `finish()` and the timings of the tokens it returned.
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    /// The timings of the tokens since the last finish or reset.
    std::vector<TokenTiming> getTokenTimings() const;

    // StreamingAsrManager
    /// "Nemotron 0.6B (" + config().chunkMs + "ms)".
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    /// Throws `notInitialized` unless the mel front end, encoder, decoder and joint are loaded.
    void processBufferedAudio() override;
    /// Throws `notInitialized` unless the tokenizer and the models are loaded. On failure the
    /// pending audio stays as it was (the failed chunk unpadded).
    std::string finish() override;
    /// Never fails; a failure to make fresh caches is logged.
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    // Array helpers of the chunk pipeline. Every copy addresses each array through its own strides.

    /// The encoder's "mel" input: fp32 [1, melFeatures, totalMelFrames], zeros, then the kept frames
    /// at the front (frames 0 ... K-1) and the chunk's first frames from `preEncodeCache` on, both
    /// clipped to the window and to the bands the arrays have.
    static std::shared_ptr<platform::ml::MLMultiArray> prependMelCache(const platform::ml::MLMultiArray& chunkMel,
                                                                       const platform::ml::MLMultiArray* melCache,
                                                                       const NemotronStreamingConfig& config);
    /// The last min(F, preEncodeCache) frames of the chunk's mel [1, bands, F], as a new array.
    static std::shared_ptr<platform::ml::MLMultiArray> extractMelCache(const platform::ml::MLMultiArray& chunkMel,
                                                                       int64_t preEncodeCache);
    /// encoded[0, :, t] as a new fp32 [1, D, 1] array ("encoded" is [1, D, T]).
    static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(const platform::ml::MLMultiArray& encoded,
                                                                          int64_t timeIndex);
    /// decoder_out[0, :, 0] as a new fp32 [1, H, 1] array.
    static std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderOutput(const platform::ml::MLMultiArray& decoderOut);

    /// The models, tokenizer and geometry one load produces; installed whole or not at all.
    struct ModelSet {
        NemotronStreamingConfig config;
        NemotronMelExtractor melExtractor;
        std::shared_ptr<platform::ml::MLModel> encoder;
        std::shared_ptr<platform::ml::MLModel> decoder;
        std::shared_ptr<platform::ml::MLModel> joint;
        std::shared_ptr<platform::ml::MLModel> decoderJoint;
        std::shared_ptr<const Tokenizer> tokenizer;
    };

private:
    /// The encoder caches, kept mel frames and decoder state of the stream.
    struct StreamState {
        std::shared_ptr<platform::ml::MLMultiArray> cacheChannel;
        std::shared_ptr<platform::ml::MLMultiArray> cacheTime;
        std::shared_ptr<platform::ml::MLMultiArray> cacheLen;
        std::shared_ptr<platform::ml::MLMultiArray> melCache;
        std::shared_ptr<platform::ml::MLMultiArray> hState;
        std::shared_ptr<platform::ml::MLMultiArray> cState;
        int32_t lastToken = 1024;
    };

    /// Fresh caches (len 1), no kept frames, zero decoder state, the blank as last token.
    static StreamState makeStreamState(const NemotronStreamingConfig& config);
    /// Whether the encoder gives any non-zero value on a fixed ramp input from fresh caches.
    static bool encoderProducesNonZeroOutput(const ModelSet& models);
    ModelSet loadModelSet(const std::filesystem::path& folder) const;
    void loadModelsFromLocked(const std::filesystem::path& folder);
    /// Both locks are free; the operation lock is held by the caller. The first `consumedSamples`
    /// pending samples (the chunk's own) are consumed when the chunk is committed.
    void processChunk(std::span<const float> chunk, size_t consumedSamples);
    /// Processes whole chunks from the front of the pending audio while there are any, then drops
    /// the consumed samples from the buffer in one move.
    void runChunkLoop();
    void requireModels(bool withTokenizer) const;
    void resetLocked();
    /// The state lock is held.
    std::string transcriptText() const;

    AppLogger logger_{"NemotronStreaming"};
    const std::optional<NemotronChunkSize> requestedChunkSize_;
    StreamingAudioConverter audioConverter_;

    std::mutex operationMutex_;
    mutable std::mutex stateMutex_;
    platform::ml::MLModelConfiguration mlConfiguration_;
    NemotronStreamingConfig config_;
    std::optional<ModelSet> models_;
    StreamState stream_;
    std::vector<float> audioBuffer_;
    /// Samples at the front of `audioBuffer_` already consumed by committed chunks; they leave it
    /// when the chunk loop or `finish()` ends (`StreamingAsrUtils::dropConsumed`).
    size_t audioBufferOffset_ = 0;
    std::vector<int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    int64_t absoluteFrameBase_ = 0;
    int64_t processedChunks_ = 0;
    TextCallback partialCallback_;
};

}  // namespace tessaphone
