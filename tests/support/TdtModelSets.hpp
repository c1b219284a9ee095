#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaphone::testing {

/// Token-and-duration transducer models for tests, run by the real interpreter.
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

/// The files of a model set written by writeTdtModelSet (the names a version uses).
struct TdtModelSetShape {
    std::string preprocessorFile = "Preprocessor.mlmodelc";
    /// Nothing for a fused front end.
    std::optional<std::string> encoderFile = "Encoder.mlmodelc";
    std::string decoderFile = "Decoder.mlmodelc";
    std::string jointFile = "JointDecision.mlmodelc";
    std::string vocabularyFile = "parakeet_vocab.json";
    int64_t decoderLayers = 2;
    /// The vocabulary holds the ids 0 ... blankId - 1 ("\u2581t<id>").
    int64_t blankId = 1024;
    /// Adds "CtcHead.mlmodelc".
    bool ctcHead = false;
    /// Fixed-length encoder functions ("enc_<ms>ms", "mel" input of ms / 10 + 1 frames) besides the
    /// default one, whose "mel" input takes `defaultMelFrames`.
    std::vector<int64_t> ladderMilliseconds;
    int64_t defaultMelFrames = 1501;
    /// The vocabulary as an object keyed by id instead of an array.
    bool vocabularyAsObject = false;
    /// Leaves the vocabulary file out.
    bool withoutVocabulary = false;
};

/// Writes every file of a model set (preprocessor, encoder unless fused, the scripted prediction and
/// joint networks, vocabulary) into `folder`. Every bundle carries the marker file of compiled bundles
/// that the model cache checks for.
void writeTdtModelSet(const std::filesystem::path& folder, const TdtModelSetShape& shape);

/// Writes a bundle of one trivial program (input "x" [1, 4] to output "y"), for files whose content
/// does not matter.
void writeTrivialBundle(const std::filesystem::path& bundle);

}  // namespace tessaphone::testing
