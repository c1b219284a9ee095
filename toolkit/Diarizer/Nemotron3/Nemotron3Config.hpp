#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaphone {

/// Settings of the Nemotron 3 diarizer: the model's fixed geometry (8 speakers, 512-wide frame
/// embeddings, 8 mel frames per encoder frame, 128 mel bands, 16 kHz, 8 output frames per
/// encoder frame), the chunking and memory sizes of a preset, the speaker-cache scoring constants
/// and the bundle to load. Three time grids: mel frames (10 ms), encoder frames (80 ms) and
/// output frames (10 ms).
struct Nemotron3Config {
    int64_t numSpeakers = 8;
    int64_t preEncoderDims = 512;
    int64_t subsamplingFactor = 8;
    int64_t melFeatures = 128;
    int64_t sampleRate = 16000;
    int64_t upsampleFactor = 8;
    int64_t chunkLen = 0;
    int64_t chunkLeftContext = 0;
    int64_t chunkRightContext = 0;
    int64_t fifoLen = 0;
    int64_t spkcacheLen = 0;
    int64_t spkcacheUpdatePeriod = 0;
    /// Carried for parity with the Sortformer configuration; nothing here reads it.
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int64_t spkcacheSilFramesPerSpk = 1;
    int64_t maxIndex = 99999;
    /// Reserved.
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph = false;

    Nemotron3Config(int64_t chunkLen, int64_t chunkLeftContext, int64_t chunkRightContext, int64_t fifoLen,
                    int64_t spkcacheLen, int64_t spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    int64_t chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    int64_t chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    int64_t packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    /// "split" or "monolithic/v2".
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    float outputFrameSeconds() const { return 0.01f; }
    double chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const {
        return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
    }

    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();

    /// The preset of a name ("offline", "low", "verylow", "ultra", "fast", "fast24", "fast32",
    /// "fast128", "efficient", the split-graph "fast32-split", "fast32-split-w8a8", "c128-split",
    /// "c128-split-w8a8", "c192-split", "c256-split"), each optionally followed by "-int8" (which
    /// may repeat; every ".mlmodelc" of the file name becomes "_int8.mlmodelc"). Exact,
    /// case-sensitive; anything else gives nothing.
    static std::optional<Nemotron3Config> preset(std::string_view named);

    bool operator==(const Nemotron3Config&) const = default;
};

}  // namespace tessaphone
