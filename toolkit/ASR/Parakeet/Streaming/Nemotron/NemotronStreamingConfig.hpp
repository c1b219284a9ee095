#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaphone {

/// The geometry of an English cache-aware streaming Nemotron model, read from its "metadata.json".
///
/// A chunk is `chunkMelFrames` mel frames of new audio (× 160 samples at 16 kHz, a fixed factor);
/// the encoder takes `totalMelFrames` frames: `preEncodeCache` frames kept from the previous chunk,
/// then the chunk's. `blankIdx` is the transducer's blank and the decoder's first token after a
/// reset; the decoder state is [decoderLayers, 1, decoderHidden]; the encoder's caches have the two
/// shapes. `sampleRate`, `vocabSize` and `encoderDim` are carried but not read by the recognizer;
/// `chunkMs` only names the model in messages.
///
/// `NemotronStreamingConfig()` describes the 2240 ms model. `NemotronStreamingConfig(file)` reads the
/// file's keys one by one; a key that is missing or not an integer (a shape: not an array of
/// integers) takes the 1120 ms model's value, so {} gives the 1120 ms geometry.
struct NemotronStreamingConfig {
    int64_t sampleRate = 16000;
    int64_t melFeatures = 128;
    int64_t chunkMelFrames = 224;
    int64_t chunkMs = 2240;
    int64_t preEncodeCache = 9;
    int64_t totalMelFrames = 233;
    int64_t vocabSize = 1024;
    int64_t blankIdx = 1024;
    int64_t encoderDim = 1024;
    int64_t decoderHidden = 640;
    int64_t decoderLayers = 2;
    std::vector<int64_t> cacheChannelShape = {1, 24, 70, 1024};
    std::vector<int64_t> cacheTimeShape = {1, 24, 1024, 8};

    /// Samples of audio per mel frame.
    static constexpr int64_t samplesPerMelFrame = 160;

    NemotronStreamingConfig() = default;

    /// Reads a metadata.json file. The file's read error and the JSON reader's error pass through;
    /// a top level that is not an object throws ASRError processingFailed "Invalid metadata.json
    /// format". Values are not range-checked here (see `validate`).
    explicit NemotronStreamingConfig(const std::filesystem::path& metadataFile);

    /// chunkMelFrames × 160.
    int64_t chunkSamples() const { return chunkMelFrames * samplesPerMelFrame; }

    /// Refuses a geometry the recognizer cannot run safely: it requires chunk_mel_frames (at most
    /// what 64-bit sample counts allow), mel_features, decoder_layers and decoder_hidden of at least
    /// 1, 0 ≤ pre_encode_cache ≤ total_mel_frames, non-empty cache shapes whose entries are all at
    /// least 1, and a blank_idx within 32 bits (the decoder's token input). Throws ASRError
    /// processingFailed naming the key and the value ("metadata.json: chunk_mel_frames must be at
    /// least 1 (got 0)").
    void validate() const;

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace tessaphone
