#pragma once

// Voice activity, echo cancellation and option scoring (ToneModelGenerator+Voice.cpp). Every bundle
// has the family's exact feature names, a metadata.json and the compiled-bundle marker.

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// The neural voice-activity model: "audio_input" [1, 4160], "hidden_state" and "cell_state"
/// [1, 128] -> `probabilityName` [1, 1] = clip(2√2 × RMS of the last 4096 samples, 0, 1) (a whole
/// number of periods of a sine of amplitude A reads 2A: 0.45 gives 0.9), "new_hidden_state" and
/// "new_cell_state" = the first `stateOutputSize` values of the state plus 1 (they count chunks).
/// `outputType` "fp16", "int32" casts the three outputs. With `stateFollowsAudio` the new state also
/// adds 0 × the chunk's mean square and the probability 0 × the sum of the hidden state, as in a
/// recurrent model: a chunk that is not finite makes the state, and every later probability, NaN.
struct VadToneModelOptions {
    std::string probabilityName = "vad_output";
    int64_t stateOutputSize = 128;
    std::string outputType = "fp32";
    bool stateFollowsAudio = false;
};
void writeVadToneModel(const std::filesystem::path& bundle, const VadToneModelOptions& options = {});

/// The FSMN detector's pair: "FsmnVadPreprocessor.mlmodelc" ("waveform" [1, n], n from 1 to 488,320
/// -> "features" [1, ⌊n / frameStride⌋, featureWidth], every value of a frame its mean energy) and
/// "FsmnVad.mlmodelc" ("feats" [1, T, 400], T of 512, 1024, 2048, 3072 -> "scores" [1, T, 2], the
/// first the silence clip(1 - 20 × RMS, 0, 1), the RMS taken back to the ±1 scale). A sine burst of
/// amplitude 0.2 on 10 ms boundaries gives frames of silence exactly 0, digital silence exactly 1.
struct FsmnToneModelOptions {
    int64_t featureWidth = 400;
    int64_t frameStride = 160;
};
void writeFsmnTonePreprocessor(const std::filesystem::path& bundle, const FsmnToneModelOptions& options = {});
void writeFsmnToneScorer(const std::filesystem::path& bundle);
void writeFsmnToneModelSet(const std::filesystem::path& folder, const FsmnToneModelOptions& options = {});

/// An echo canceller: "mic", "ref" [1, n], states "in_tail" [1, 256] and "in_calls" [1, 1] ->
/// "enhanced" = (mic - ref) delayed by 256 samples through the tail, "out_tail", "out_calls" =
/// calls + 1. So with mic = speech + ref the stream returns exactly the speech (for values whose
/// sums are exact in float32). `enhancedLength` (0: n) makes "enhanced" shorter (cut) or longer
/// (zeros appended); `unmatchedState` adds an input "in_h" without "out_h".
struct OndrelToneModelOptions {
    int64_t samplesPerCall = 4096;
    int64_t enhancedLength = 0;
    bool unmatchedState = false;
};
void writeOndrelToneModel(const std::filesystem::path& bundle, const OndrelToneModelOptions& options = {});
/// The four bundles of the family's names (v1.3 and v1.2, 256 ms and 16 ms) into `folder`.
void writeOndrelToneModelSet(const std::filesystem::path& folder);

/// The option scorer: "context_ids" int32 [1, 224], "option_ids" int32 [1, 32, 96], "option_mask"
/// int32 [1, 32] -> "logits" [1, 32]: for slot i the number of positions among the first 96 where its
/// ids equal the context's (-10,000 for an empty slot), "probabilities" [1, 32] = their softmax (0 for
/// empty slots). Variants that break the contract: an extra "temperature" input, fp16 "option_ids",
/// "logits" of shape [32], "probabilities" described as Double.
struct PelloraToneModelOptions {
    bool temperatureInput = false;
    bool float16OptionIds = false;
    bool flatLogits = false;
    bool float64Probabilities = false;
};
void writePelloraToneModel(const std::filesystem::path& bundle, const PelloraToneModelOptions& options = {});

/// A model package (`X.mlpackage`) of one trivial program: "x" [1, 4] -> "y" = relu(x).
void writeTrivialPackage(const std::filesystem::path& package);

/// Benchmark stand-ins of realistic size with random weights (no known output). The voice-activity
/// model (about 300 k parameters): three strided convolutions over the 4160-sample input, two dense
/// layers, a 128-wide LSTM cell carried in "hidden_state"/"cell_state", a sigmoid head.
void writeVadStandInModel(const std::filesystem::path& bundle, uint32_t seed = 1);
/// The echo canceller (about 4.8 M parameters at 256-sample blocks): a projection of mic and ref, a
/// 560-wide LSTM cell in "in_h"/"in_c" (-> "out_h"/"out_c"), a mask over the microphone.
void writeOndrelStandInModel(const std::filesystem::path& bundle, int64_t samplesPerCall, uint32_t seed = 1);

}  // namespace tessaphone::testing
