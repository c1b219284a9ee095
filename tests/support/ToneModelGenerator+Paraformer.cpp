// The Paraformer family's tone model set.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

constexpr int64_t featureDim = 560;
constexpr int64_t encoderDim = 512;
constexpr int64_t decoderFrames = 512;
constexpr int64_t decoderTokens = 128;
constexpr int64_t firstPieceId = 3;
/// A burst frame's log power is about 28.5, a pilot frame's about 22.5 (the SenseVoice front end).
constexpr double onThreshold = 25.5;
constexpr double onSlope = 3;

std::string fp32(const std::string& dims) { return "tensor<fp32, " + dims + ">"; }

/// `x` [1, ?, width] without its last row along axis 1.
std::string withoutLastRow(const std::string& x, const std::string& width) {
    // Axis 1 ends one before its end, because its end is -1 with no end mask, while axes 0 and 2
    // run to their ends; so [1, 128, 512] becomes [1, 127, 512].
    return "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, -1, " + width +
           "]), end_mask = tensor<bool, [3]>([true, false, true]), x = " + x + ")";
}

/// The statements of `name` = the frames of `x` [1, ?, width] where a value first exceeds 0.4.
void appendRising(std::string& s, const std::string& x, const std::string& width, const std::string& name) {
    // Each frame is flagged where it exceeds 0.4 and is padded with one zero row in front along
    // axis 1, then loses its last row, so "_before" row t holds row t-1 (row 0 gets 0). The
    // product high × (1 - before) keeps only rises: highs 0,1,1,0,1 give befores 0,0,1,1,0 and a
    // result of 0,1,0,0,1.
    const std::string type = fp32("[1, ?, " + width + "]");
    statement(s, "tensor<bool, [1, ?, " + width + "]>", name + "_flags", "greater(x = " + x + ", y = fp32(0.4))");
    statement(s, type, name + "_high", "cast(dtype = string(\"fp32\"), x = " + name + "_flags)");
    statement(s, type, name + "_padded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [6]>([0, 0, 1, 0, 0, 0]), x = " +
                  name + "_high)");
    statement(s, type, name + "_before", withoutLastRow(name + "_padded", width));
    statement(s, type, name + "_not_before", "sub(x = fp32(1), y = " + name + "_before)");
    statement(s, type, name, "mul(x = " + name + "_high, y = " + name + "_not_before)");
}

void writeEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const ParaformerToneModelSetOptions& options) {
    // A is the alphabet size; the encoder output uses 2A of its 512 channels.
    const auto tones = static_cast<int64_t>(alphabet.size());
    const std::string D = std::to_string(tones), D2 = std::to_string(2 * tones);
    MlBundleWriter writer(bundle);
    std::string s;
    // Produces "level" and "onset" [1, ?, A] from "speech" with this file's threshold and slope;
    // the two names are used directly below.
    appendBandOnsets(s, "speech", D, "level", onThreshold, onSlope);
    // Channels 0..A-1 hold levels and A..2A-1 hold onsets. CifAlphas and the decoder both slice
    // the onsets from offset A, so this order must stay.
    statement(s, fp32("[1, ?, " + D2 + "]"), "levels_onsets",
              "concat(axis = int32(2), interleave = bool(false), values = (level, onset))");
    // Zero-pads the last axis up to 512, which needs 2A ≤ 512; otherwise the pad amount would be
    // negative.
    statement(s, fp32("[1, ?, 512]"), "encoded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [6]>([0, 0, 0, 0, 0, " +
                  std::to_string(encoderDim - 2 * tones) + "]), x = levels_onsets)");
    // With float16 output the float32 result takes a side name, so that the final cast can own the
    // name "enc_out" that the program returns.
    const std::string result = options.float16EncoderOutput ? "enc_out_f32" : "enc_out";
    // With encoderFrameShort, the last frame is dropped: [1, B, 512] becomes [1, B - 1, 512].
    statement(s, fp32("[1, ?, 512]"), result, options.encoderFrameShort ? withoutLastRow("encoded", "512") : "identity(x = encoded)");
    if (options.float16EncoderOutput)
        statement(s, "tensor<fp16, [1, ?, 512]>", "enc_out", "cast(dtype = string(\"fp16\"), x = enc_out_f32)");
    writer.write(toneProgram("tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths", s, "enc_out"));
    writeMinimalMlMetadata(bundle, {{"speech", "Float32", {1, 128, featureDim}}, {"speech_lengths", "Int32", {1}}},
                           {{"enc_out", options.float16EncoderOutput ? "Float16" : "Float32", {1, 128, encoderDim}}});
    // Only these five frame counts are accepted for "speech"; 128 in the metadata is the default.
    markInputFlexible(bundle, "speech", "enumeratedShapes",
                      "[[1, 128, 560], [1, 256, 560], [1, 512, 560], [1, 1024, 560], [1, 1800, 560]]");
    writeToneBundleMarker(bundle);
}

void writeCifAlphas(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                    const ParaformerToneModelSetOptions& options) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    const std::string D = std::to_string(tones);
    MlBundleWriter writer(bundle);
    std::string s;
    // Takes channels A..2A-1 of every frame. The end mask lets axes 0 and 1 run to their ends, so
    // the frame count stays flexible.
    statement(s, fp32("[1, ?, " + D + "]"), "onsets",
              "slice_by_index(begin = tensor<int32, [3]>([0, 0, " + D + "]), end = tensor<int32, [3]>([1, 0, " +
                  std::to_string(2 * tones) + "]), end_mask = tensor<bool, [3]>([true, true, false]), x = enc_out)");
    appendRising(s, "onsets", D, "events");
    // A frame's alpha is the number of pieces whose onset rises on it, so a lone burst gives 1 on
    // its first frame and 0 elsewhere.
    statement(s, fp32("[1, ?]"), "weights", "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(false), x = events)");
    // With alphasFrameShort, one value is dropped from the end.
    statement(s, fp32("[1, ?]"), "alphas",
              options.alphasFrameShort
                  ? "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, -1]), "
                    "end_mask = tensor<bool, [2]>([true, false]), x = weights)"
                  : "identity(x = weights)");
    writer.write(toneProgram("tensor<fp32, [1, ?, 512]> enc_out", s, "alphas"));
    writeMinimalMlMetadata(bundle, {{"enc_out", "Float32", {1, 128, encoderDim}}}, {{"alphas", "Float32", {1, 128}}});
    // Frames may range from 1 to 1800 while the width stays fixed at 512.
    markInputFlexible(bundle, "enc_out", "shapeRange", "[[1, 1], [1, 1800], [512, 512]]");
    writeToneBundleMarker(bundle);
}

void writeDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const ParaformerToneModelSetOptions& options) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    // Ids 0-2 are "<blank>", "<s>" and "</s>"; piece i is id 3 + i, so the vocabulary size V is 3
    // + A.
    const int64_t classes = firstPieceId + tones;
    const std::string D = std::to_string(tones), V = std::to_string(classes), N = std::to_string(decoderTokens);
    // Row-major [A, V]: row i has 10 only in column 3 + i, so the matmul turns piece i's onset
    // into 10 × onset at id 3 + i.
    std::vector<float> weight(static_cast<size_t>(tones * classes), 0.0f);
    for (int64_t i = 0; i < tones; ++i)
        weight[static_cast<size_t>(i * classes + firstPieceId + i)] = 10.0f;
    std::vector<float> bias(static_cast<size_t>(classes), 0.0f);
    // Example: with an onset of 1 for piece 2, id 5 scores 10 against the blank's 4 and wins. With
    // no onset every piece scores 0, so the blank wins. The -100 keeps "<s>" and "</s>" from ever
    // winning.
    bias[0] = 4.0f;
    bias[1] = bias[2] = -100.0f;
    MlBundleWriter writer(bundle);
    std::string s;
    constant(s, writer, fp32("[" + D + ", " + V + "]"), "head_weight", weight);
    constant(s, writer, fp32("[" + V + "]"), "head_bias", bias);
    // Takes the onset channels of the first 128 "ac" rows; only "ac" and, in the short variant,
    // "tn" feed the logits.
    statement(s, fp32("[1, " + N + ", " + D + "]"), "onsets",
              "slice_by_index(begin = tensor<int32, [3]>([0, 0, " + D + "]), end = tensor<int32, [3]>([1, " + N + ", " +
                  std::to_string(2 * tones) + "]), x = ac)");
    statement(s, fp32("[1, " + N + ", " + V + "]"), "scores",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = onsets, y = head_weight)");
    statement(s, fp32("[1, " + N + ", " + V + "]"), "all_logits", "add(x = scores, y = head_bias)");
    // Reads tn's single value n and gathers positions 0..n-2, so "logits" is [1, n - 1, V] instead
    // of the full 128 positions.
    if (options.logitsPositionShort) {
        statement(s, "int32", "token_count",
                  "slice_by_index(begin = tensor<int32, [1]>([0]), end = tensor<int32, [1]>([1]), "
                  "squeeze_mask = tensor<bool, [1]>([true]), x = tn)");
        statement(s, "int32", "short_count", "sub(x = token_count, y = int32(1))");
        statement(s, "tensor<int32, [?]>", "positions", "range_1d(end = short_count, start = int32(0), step = int32(1))");
        statement(s, fp32("[1, ?, " + V + "]"), "logits", "gather(axis = int32(1), batch_dims = int32(0), indices = positions, x = all_logits)");
    } else {
        statement(s, fp32("[1, " + N + ", " + V + "]"), "logits", "identity(x = all_logits)");
    }
    writer.write(toneProgram("tensor<fp32, [1, 512, 512]> enc, tensor<int32, [1]> elen, tensor<fp32, [1, 128, 512]> ac, "
                             "tensor<int32, [1]> tn",
                             s, "logits"));
    writeMinimalMlMetadata(bundle,
                           {{"enc", "Float32", {1, decoderFrames, encoderDim}},
                            {"elen", "Int32", {1}},
                            {"ac", "Float32", {1, decoderTokens, encoderDim}},
                            {"tn", "Int32", {1}}},
                           {{"logits", "Float32", {1, decoderTokens, classes}}});
    writeToneBundleMarker(bundle);
}

}  // namespace

// Matches the vocab.json order written below: symbol i sits after the three special entries.
int64_t paraformerTonePieceId(size_t symbol) { return firstPieceId + static_cast<int64_t>(symbol); }

void writeParaformerToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                 const ParaformerToneModelSetOptions& options) {
    std::filesystem::create_directories(folder);
    // The front end is the same SenseVoice tone preprocessor, writing 560 channels that match
    // featureDim.
    writeSenseVoiceTonePreprocessor(folder / "ParaformerPreprocessor.mlmodelc", alphabet);
    // The int8-named bundle is written identically to the float one, so either precision is found.
    for (const char* name : {"ParaformerEncoder", "ParaformerEncoder_int8"})
        writeEncoder(folder / (std::string(name) + ".mlmodelc"), alphabet, options);
    writeCifAlphas(folder / "ParaformerCifAlphas.mlmodelc", alphabet, options);
    for (const char* name : {"ParaformerDecoder", "ParaformerDecoder_int8"})
        writeDecoder(folder / (std::string(name) + ".mlmodelc"), alphabet, options);
    // ordered_json keeps insertion order, so an entry's array index is its id: the three specials
    // first, then the pieces.
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::array({"<blank>", "<s>", "</s>"});
    for (const auto& piece : alphabet.pieces())
        vocabulary.push_back(piece);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

}  // namespace tessaphone::testing
