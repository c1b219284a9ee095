#pragma once

// End-to-end diarizers: the LS-EEND and Nemotron 3 model sets (ToneModelGenerator+LSEEND.cpp,
// ToneModelGenerator+Nemotron3Diarizer.cpp).
//
// Speaker k is a pure tone at `speakerToneFrequency(k)` (on a DFT bin of the 512-point front end)
// that lands in the 128-band Slaney mel band `eendToneBand(k)`. The audio carries a quiet pilot of
// every speaker's tone all the time; a speaker talks with a loud burst of its tone that starts and
// ends exactly (no ramp). The pilot keeps each band's log-mel level steady, far above the leakage of
// the other tones' switching edges, so a band reads "on" only during its own bursts.
//
// LS-EEND ("features" [1, melFrames, nMels] of running-mean-normalised base-10 log-mel, context
// frames included, "valid_mask" [chunkSize] and the six state tensors -> "probs" [1, chunkSize,
// maxSpeakers] and the six "…_new" states): activity of output frame r of the chunk, band k, is
//   a_k(r) = sigmoid(α × (mean over the frame's `subsampling` mel frames of band k's value − 1)),
// and "probs" row r is a(r − convDelay): "cnn_window" [1, nUnits, 2 × convDelay] carries the last
// activity columns (units 0 ... maxSpeakers − 1) from step to step, so the warm-up and the drained
// silence decide the alignment. "probs" rows are multiplied by "valid_mask"; "enc_scale_new" =
// "enc_scale" + 1 (a step counter); the other states pass through. The metadata rides in the
// creator-defined "config" entry.
//
// Nemotron 3: "learnable_sil_emb.bin" (512 floats: −30 in dims 0 to 3, the marker
// `nemotron3ToneSilenceMarker` in the last, zeros elsewhere) and "pre_encode_proj_t.bin" (1024 × 512:
// dim k < speakers is the mean over the 8 mel frames of band `eendToneBand(k)`). The monolithic
// model ("chunk", "chunk_lengths", "spkcache", "spkcache_lengths", "fifo", "fifo_lengths") makes
// "chunk_pre_encode_embs" with that projection, packs the valid cache rows, the valid FIFO rows and
// the chunk rows, and answers "speaker_preds" = sigmoid(α × (dim k − θ_k)) per packed row (zero for
// speakers past `speakers`) and "speaker_preds_10ms" = sigmoid(α × (band value − θ_k)) per mel frame
// of the chunk rows (zero elsewhere). θ_k lies halfway between the pilot's and a burst's log-mel
// level of band k under the diarizer's front end. The split model ("packed", "attn_bias",
// "output_mask") answers the same "speaker_preds" (times the mask) and repeats each row 8 times
// as "speaker_preds_10ms".

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

struct EendToneOptions {
    size_t speakers = 4;
    float burstAmplitude = 0.3f;
    float pilotAmplitude = 0.01f;
};

/// The mel band (of 128, Slaney, 0 to 8 kHz) whose filter holds most of speaker k's tone.
int64_t eendToneBand(size_t speaker);

/// `totalSeconds` of 16 kHz audio: the pilots of the first `options.speakers` tones throughout and
/// each burst's tone at `burstAmplitude`, switched on and off without ramps.
std::vector<float> synthesizeEendBursts(const std::vector<SpeakerBurst>& bursts, double totalSeconds,
                                        const EendToneOptions& options = {});

struct LSEENDToneModelOptions {
    EendToneOptions tones;
    int64_t chunkSize = 10;
    float frameDurationSeconds = 0.1f;
    int64_t subsampling = 10;
    int64_t hopLength = 160;
    int64_t winLength = 400;
    int64_t nMels = 128;
    int64_t contextSize = 10;
    int64_t convDelay = 2;
    int64_t nUnits = 8;
    int64_t nHeads = 2;
    int64_t maxNspks = 4;
    int64_t convKernelSize = 3;
    /// α of the activity.
    float sharpness = 6;
    /// Replaces the "config" entry's JSON text; `omitConfig` leaves the entry out.
    std::optional<std::string> configText;
    bool omitConfig = false;
};

/// The metadata JSON the model carries (camel-case keys, maxSpeakers = tones.speakers).
std::string lseendToneConfigText(const LSEENDToneModelOptions& options = {});
/// Writes one LS-EEND bundle (with "coremldata.bin") at `bundle`.
void writeLSEENDToneModel(const std::filesystem::path& bundle, const LSEENDToneModelOptions& options = {});

/// The last value of the silence embedding.
inline constexpr float nemotron3ToneSilenceMarker = 1234.5f;

struct Nemotron3ToneModelOptions {
    EendToneOptions tones;
    float sharpness = 4;
};

/// θ_k of the Nemotron 3 set for speaker k.
float nemotron3ToneThreshold(size_t speaker, const EendToneOptions& tones = {});
/// "learnable_sil_emb.bin" and "pre_encode_proj_t.bin" into `folder`.
void writeNemotron3ToneBuffers(const std::filesystem::path& folder, const Nemotron3ToneModelOptions& options = {});
/// A monolithic bundle of the configuration's geometry at `bundle` (the configuration type is
/// passed by its sizes: chunk encoder frames, FIFO and cache capacities).
void writeNemotron3ToneModel(const std::filesystem::path& bundle, int64_t chunkEncFrames, int64_t fifoLen,
                             int64_t spkcacheLen, const Nemotron3ToneModelOptions& options = {});
/// A split-graph bundle for `packedFrames` packed rows.
void writeNemotron3SplitToneModel(const std::filesystem::path& bundle, int64_t packedFrames,
                                  const Nemotron3ToneModelOptions& options = {});
/// The repository as the hub serves it: "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc",
/// "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc", "split/Nemotron3Diarizer_s32_split.mlmodelc"
/// and both buffer files.
void writeNemotron3ToneRepository(const std::filesystem::path& folder, const Nemotron3ToneModelOptions& options = {});

// Stand-ins of realistic cost for the end-to-end diarizer benchmarks (random weights).

/// An LS-EEND step model (chunkSize 1, subsampling 10, contextSize 7, nMels 128, nUnits 256,
/// 4 heads, 4 encoder and 2 decoder layers, 4 speakers) with its metadata.
void writeLSEENDStandInModel(const std::filesystem::path& bundle, uint32_t seed = 1);
/// A monolithic Nemotron 3 model of the `offline` geometry (3040 mel frames, 684 packed rows of
/// 512) with `layers` transformer layers of width 512.
void writeNemotron3StandInModel(const std::filesystem::path& bundle, int64_t layers = 18, uint32_t seed = 1);

}  // namespace tessaphone::testing
