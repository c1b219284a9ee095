#pragma once

// The token-and-duration transducer family (ToneModelGenerator+Tdt.cpp).

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// Scripted token-and-duration networks for the greedy decoder's tests, run by the interpreter.
///
/// The scripted joint network reads its decision from the encoder frame it is given:
///   channel 0            "speak": emit the token whose id equals the prediction network's step count
///                        (so every extra or missing prediction-network step shows in the ids);
///   channels 1 ... V     "say token k" (channel k + 1) with strength 1;
///   channels V+1 ... V+5 duration class 0 ... 4 (one-hot; none means class 0);
///   channel V+6          added to the reported token probability (to script odd probabilities);
/// a frame with none of the first V + 1 channels set decides blank.
/// The prediction network counts its steps in its cell state (every step adds 1 to every element)
/// and reports the count as its projection, [1, 640, 1].
struct TdtScriptedModels {
    /// Tokens 0 ... V - 1; the blank is V.
    static constexpr int64_t vocabularySize = 40;
    static constexpr int64_t blankId = vocabularySize;
    static constexpr int64_t hiddenSize = vocabularySize + 8;
    static constexpr int64_t speakChannel = 0;
    static constexpr int64_t durationChannel = vocabularySize + 1;
    static constexpr int64_t probabilityChannel = vocabularySize + 6;

    /// Writes the prediction network ("Decoder") with `layers` state layers.
    static void writeDecoder(const std::filesystem::path& bundle, int64_t layers = 2);
    /// Writes the joint network; with `topK` > 0 it also returns "top_k_ids" and "top_k_logits" of
    /// that many candidates.
    static void writeJoint(const std::filesystem::path& bundle, int64_t topK = 0);

    /// One encoder frame's decision.
    struct Frame {
        enum Kind { blank, speak, say } kind = blank;
        int64_t token = 0;          ///< for `say`
        int64_t durationClass = 0;  ///< 0 ... 4
        float extraProbability = 0;
    };
    /// An encoder output [1, hiddenSize, frames] (or [1, frames, hiddenSize] when `timeMajor`) holding
    /// the frames' decisions.
    static std::vector<float> encoderFrames(const std::vector<Frame>& frames, bool timeMajor = false);
};

/// The files and shape of a token-and-duration model set written by writeTdtToneModelSet (pass the
/// names a version uses).
struct TdtToneModelSetOptions {
    std::string preprocessorFile = "Preprocessor.mlmodelc";
    /// Nothing for a fused front end.
    std::optional<std::string> encoderFile = "Encoder.mlmodelc";
    std::string decoderFile = "Decoder.mlmodelc";
    std::string jointFile = "JointDecision.mlmodelc";
    std::string vocabularyFile = "parakeet_vocab.json";
    int64_t decoderLayers = 2;
    /// The joint's blank id; the vocabulary holds every id below it (the alphabet's pieces, then
    /// filler pieces "<id>").
    int64_t blankId = 1024;
    /// Adds "CtcHead.mlmodelc" (a tone CTC head over the encoder frames).
    bool ctcHead = false;
    /// Fixed-length encoder functions "enc_<ms>ms" (of ms / 10 + 1 mel frames) besides "main".
    std::vector<int64_t> ladderMilliseconds;
    /// Mel frames of the encoder's default function.
    int64_t melFrames = 1501;
    /// Channels of the encoder output (the version's encoder hidden size: 512 for tdtCtc110m).
    int64_t encoderHiddenSize = 1024;
    /// The vocabulary as an object keyed by id instead of an array.
    bool vocabularyAsObject = false;
    bool withoutVocabulary = false;
};

/// Writes a token-and-duration model set of the tone alphabet into `folder`:
///   preprocessor: a stand-in program ("audio_signal" [1, 16] -> "mel"), for the file set only;
///   encoder (unless fused): the tone encoder, "mel" fp32 [1, 128, melFrames] -> "encoder"
///     [1, D, frames], with one function per ladder length;
///   decoder: "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" fp32
///     [decoderLayers, 1, 640] -> "decoder" fp32 [1, 640, 1] (the token's one-hot in its first D
///     values), "h_out"/"c_out" (the cell state counts the steps);
///   joint: "encoder_step" fp32 [1, D, 1], "decoder_step" fp32 [1, 640, 1] -> "token_id" int32,
///     "token_prob" fp32, "duration" int32 [1, 1, 1] (the tone head with the previous token; duration
///     class 1);
/// and the vocabulary. Every bundle carries the marker file of compiled bundles.
void writeTdtToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const TdtToneModelSetOptions& options);

/// Writes a bundle of one trivial program (input "x" [1, 4] to output "y").
void writeTrivialBundle(const std::filesystem::path& bundle);
// The CTC keyword-spotter family (ToneModelGenerator+Ctc.cpp).

struct CtcToneModelSetOptions {
    /// Samples of the mel front end's fixed audio input: 15 s at 16 kHz.
    int64_t windowSamples = 240000;
    /// The encoder's output feature: "ctc_head_raw_output" or "ctc_head_output".
    std::string outputName = "ctc_head_raw_output";
};

/// The blank class of the tone CTC head: the class after the alphabet's pieces.
int64_t ctcToneBlankId(const ToneAlphabet& alphabet);

/// Writes into `folder` (created when missing) the CTC keyword-spotter set:
///   "MelSpectrogram.mlmodelc": "audio" fp32 [1, windowSamples], "audio_length" int32 [1]
///       -> "melspectrogram_features" fp32 [1, 128, windowSamples / 160 + 1], "mel_length" int32 [1]
///       (= audio_length / 160 + 1). Each tone's band holds log(|DFT|² + 2^-24) of the tone's own bin
///       (400-sample Hann window, hop 160, centred), normalised to zero mean and unit variance over the
///       valid frames; every other band and every frame past mel_length is 0.
///   "AudioEncoder.mlmodelc": "melspectrogram_features", "mel_length" int32 [1], "input_1" fp16
///       [1, 1, 1, 1] (both ignored) -> `outputName` fp32 [1, frames, alphabet size + 1]: the tone
///       encoder and a CTC tone head with the blank `ctcToneBlankId`, its logits scaled by 5 so that a
///       token off its onset is about e^-20 less likely than the blank (spotting thresholds are -15).
///   Each bundle holds a placeholder "coremldata.bin", which the model cache requires.
///   "vocab.json" (the pieces; the blank has no entry) and "tokenizer.json" (writeToneTokenizer).
void writeCtcToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const CtcToneModelSetOptions& options = {});

/// The feature names of the tone mel front end (the CTC set's "MelSpectrogram.mlmodelc").
struct ToneMelFrontEndNames {
    std::string audio = "audio";
    std::string audioLength = "audio_length";
    std::string features = "melspectrogram_features";
    std::string featuresLength = "mel_length";
};

/// The CTC set's mel front end under the given feature names: audio fp32 [1, windowSamples], its
/// length int32 [1] -> features fp32 [1, 128, windowSamples / 160 + 1], their length int32 [1].
void writeToneMelFrontEnd(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t windowSamples,
                          const ToneMelFrontEndNames& names = {});

/// Writes a BPE "tokenizer.json" whose vocabulary is the alphabet (piece i has id i) and whose merges
/// build every piece from its characters left to right (the rules of word-initial pieces first), so
/// that a text made of the alphabet's words encodes into their pieces ("▁" + word starts a word).
void writeToneTokenizer(const std::filesystem::path& path, const ToneAlphabet& alphabet);

}  // namespace tessaphone::testing
