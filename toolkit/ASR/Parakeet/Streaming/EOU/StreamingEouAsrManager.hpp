#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/RnntDecoder.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// Streaming recognition on the end-of-utterance models: a cache-aware transducer that emits a
/// special token once the speaker has finished an utterance.
///
/// Audio is cut into windows of `chunkSamples` stepping by `shiftSamples`; each window's log-mel
/// features go through the streaming encoder together with its caches (pre-encode mel cache,
/// attention, convolution and length caches), whose new values replace the old ones only after the
/// chunk decoded successfully; the decoder (`RnntDecoder`, whose state carries across chunks) likewise
/// keeps the state of a call only when the call succeeded. So a failing chunk stays buffered and is
/// processed again from exactly the state it first met. Tokens accumulate with their timestamps
/// (chunk index × decoded frames + frame, times the ms per frame) and raw pieces; the partial
/// callback gets the transcript after every chunk with tokens.
///
/// End of utterance: a token-free chunk whose decoding stopped at the end-of-utterance token starts
/// a pending end; any chunk with tokens cancels it; once `eouDebounceMs` of steps have passed on
/// token-free chunks it is confirmed (once until `reset`): its time is recorded and the
/// end-of-utterance callback receives the transcript.
///
/// Models: "streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json",
/// and with TESSA_EOU_FUSED=1 the optional "decoder_joint_decision_fused.mlmodelc". The default
/// models root is the toolkit's (the model folder is root/"parakeet-eou-streaming/<size>").
///
/// An actor: processing, loading, reset and clean-up run one at a time; `appendAudio`,
/// `injectSilence` and the getters may come at any time. Callbacks run inside the processing call
/// after the state lock is released; they must not wait for the recognizer.
/// The callbacks are told after the chunk's commit: when one throws, its error is passed on and the
/// chunk stays committed and consumed, never decoded a second time.
class StreamingEouAsrManager final : public StreamingAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                           int64_t eouDebounceMs, bool debugFeatures);

    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool debugFeatures() const { return debugFeatures_; }
    platform::ml::MLModelConfiguration configuration() const;
    int64_t eouDebounceMs() const;
    void setEouDebounceMs(int64_t milliseconds);
    bool eouDetected() const;
    int64_t processedChunks() const;
    int64_t totalSamplesProcessed() const;

    void setEouCallback(TextCallback callback);
    void setPartialCallback(TextCallback callback);
    std::vector<int64_t> getTokenTimestampsMs() const;
    std::vector<std::string> getRawTokenStrings() const;
    std::vector<int64_t> getEouTimestampsMs() const;

    /// Loads the model folder itself; no network.
    void loadModelsFrom(const std::filesystem::path& folder);
    /// Downloads what is missing into `to` (a models root; the default one when absent), then loads.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                    const ProgressHandler& progressHandler);
    bool usesFusedDecoder() const;
    /// The encoder's cached-length array as it stands (for inspection); null when not loaded.
    std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannelLen() const;
    /// Samples waiting for processing.
    int64_t bufferedSamples() const;

    /// Appends then runs the chunk loop; always returns the empty text.
    std::string process(const platform::audio::PCMBuffer& buffer);
    /// Appends 16 kHz mono samples (what `appendAudio` does after conversion); samples that are not
    /// finite become 0, with one warning per call (FiniteAudio.hpp).
    void appendSamples(std::span<const float> samples);
    /// Appends floor(seconds × 16000) zeros; nothing is processed. Throws `std::invalid_argument` for
    /// a negative or non-finite duration.
    void injectSilence(double seconds);
    /// Writes {"mel_features": [...], "count": n} (pretty-printed) to the file.
    void saveDebugFeatures(const std::filesystem::path& file) const;

    // StreamingAsrManager
    /// "Parakeet EOU 120M (" + durationMs + "ms)".
    std::string displayName() const override;
    void loadModels() override;
    void appendAudio(const platform::audio::PCMBuffer& buffer) override;
    void processBufferedAudio() override;
    /// Processes every whole window still pending, as `processBufferedAudio` does, then the rest padded
    /// with zeros to one window; audio appended while it runs and not taken in stays for what follows.
    /// Returns the transcript and empties the token, timestamp, raw-piece and end lists (counters,
    /// caches and decoder state carry on). A failing chunk is thrown and stays pending, unpadded.
    std::string finish() override;
    /// Never fails.
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

private:
    struct Caches {
        std::shared_ptr<platform::ml::MLMultiArray> preCache;
        std::shared_ptr<platform::ml::MLMultiArray> channel;
        std::shared_ptr<platform::ml::MLMultiArray> time;
        std::shared_ptr<platform::ml::MLMultiArray> channelLen;
    };

    Caches makeStartCaches() const;
    void runChunkLoop();
    /// The first `consumedSamples` pending samples (the chunk's step, or the rest it pads) are
    /// consumed when the chunk is committed, before its callbacks run.
    void processChunkAndDecode(std::span<const float> chunk, size_t consumedSamples);
    /// The state lock is held.
    std::string transcriptText() const;
    void resetLocked();

    AppLogger logger_{"StreamingEOU"};
    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    StreamingAudioConverter audioConverter_;
    /// 16 kHz, FFT 512, hop 160, symmetric Hann window of 400, 128 bands from 0 to 8 kHz,
    /// pre-emphasis 0.97, additive log floor 2^-24: the unified front end.
    std::shared_ptr<AudioMelSpectrogram> melProcessor_;

    std::mutex operationMutex_;
    mutable std::mutex stateMutex_;
    platform::ml::MLModelConfiguration configuration_;
    std::shared_ptr<platform::ml::MLModel> streamingEncoder_;
    std::shared_ptr<platform::ml::MLModel> decoder_;
    std::shared_ptr<platform::ml::MLModel> joint_;
    std::shared_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    Caches caches_;
    std::vector<float> audioBuffer_;
    /// Samples at the front of `audioBuffer_` already stepped past; they leave it once the chunk loop
    /// stops (`StreamingAsrUtils::dropConsumed`).
    size_t audioBufferOffset_ = 0;
    std::vector<int64_t> accumulatedTokenIds_;
    std::vector<int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<int64_t> accumulatedEouTimestampsMs_;
    std::vector<float> debugFeatureBuffer_;
    bool eouDetected_ = false;
    std::optional<int64_t> eouFirstDetectedAt_;
    int64_t eouDebounceMs_;
    int64_t processedChunks_ = 0;
    int64_t totalSamplesProcessed_ = 0;
    TextCallback eouCallback_;
    TextCallback partialCallback_;
};

}  // namespace tessaphone
