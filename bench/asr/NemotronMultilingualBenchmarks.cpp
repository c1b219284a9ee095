// The multilingual cache-aware streaming Nemotron recognizer at full size on the interpreter, with
// 1120 ms chunks.
//
// The model set has the real shapes: a 24-block conformer of width 1024 with int8 weights
// (tests/support/ConformerWriter.hpp) over one chunk's encoder input (121 mel frames of 128 bins, 14
// encoder frames out) with the streaming encoder's features (the caches [1, 24, 56, 1024] and
// [1, 24, 1024, 8], the cache length and the prompt id in; "encoded", "encoder_proj" [1, 14, 640] and
// the caches out); a two-layer LSTM prediction network of 640 over 13,088 tokens and a joint of 13,088
// classes with random int8 weights, as the bare decoder and joint, the fused decoder-joint (B1) and
// the batched joint over K = 8 projected frames. The joint's blank wins every frame except where one of the
// encoder's channels 0 to 2 is set, which emits its token (5 to 7) once: the prediction network then
// suppresses it.
//
// Figures:
//   multilingual_1120ms_realtime_margin: two chunks of audio ÷ the time to process them with the
//       look-ahead encode on (the second chunk's encoder runs while the first one decodes); aim above 3.
//   speculative_blank_speedup: the decode time of a chunk (14 frames, 3 of them non-blank: 80 % blank)
//       on the B1 path ÷ on the speculative path; aim above 3.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/asr/UnifiedModelSet.hpp"
#include "bench/support/Figures.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;

// Builds a complete model set for the multilingual streaming Nemotron recognizer in a temporary
// folder, loads it into the manager and times it with Google Benchmark. Small string helpers
// compose each program statement. int8Weight and floatConstant store blobs through an
// MlBundleWriter and return the constant declarations that point at them. The decoder, joint and
// encoder writers chain those statements and finish each bundle with its metadata and marker.
// Fixture writes the folder, applies the process settings, creates the manager, loads the models
// and feeds it consecutive slices of a minute of audio, and the figures at the end turn the timed
// runs into the margin and the speedup.
constexpr int64_t kChunkMelFrames = 112;
// The encoder input is one chunk plus the 9-frame pre-encode cache, 112 + 9 = 121 mel frames,
// which matches "pre_encode_cache" in metadata.json.
constexpr int64_t kMelFrames = kChunkMelFrames + 9;
// The encoder subsamples by 8, so one chunk gives 112 / 8 = 14 encoder frames.
constexpr int64_t kFrames = kChunkMelFrames / 8;
constexpr int64_t kWidth = 1024;
constexpr int64_t kHidden = 640;
constexpr int64_t kClasses = 13088;
// Blank is the last class, 13087, so the 13087 ids from 0 to 13086 are the spoken vocabulary, and
// metadata.json reports that count as "vocab_size".
constexpr int64_t kBlank = kClasses - 1;
// The number of projected frames the batched joint scores in one call, and the row count its input
// and output shapes are built with.
constexpr int64_t kK = 8;
/// The tokens the encoder's channels 0, 1 and 2 ask for (5, 6 and 7).
constexpr int64_t kSpoken = 5;
constexpr int64_t kSpokenCount = 3;
// The channel cache holds 56 past frames of width 1024 for each of the 24 blocks, and encoderTail
// rolls it forward by 14 frames per chunk.
const std::vector<int64_t> channelShape = {1, 24, 56, 1024};
const std::vector<int64_t> timeShape = {1, 24, 1024, 8};
// LSTM state is layer-major, [layers, batch, hidden], and decoderStatements slices layer l as [l,
// 0, 0] to [l + 1, 1, 640].
const std::vector<int64_t> stateShape = {2, 1, kHidden};

// Renders dimensions as a bracketed, comma-separated list, for example {1, 14, 640} becomes "[1,
// 14, 640]". Empty dimensions give "[]".
std::string shape(const std::vector<int64_t>& dims) {
    std::string text = "[";
    for (size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
    return text + "]";
}
std::string fp32(const std::vector<int64_t>& dims) { return "tensor<fp32, " + shape(dims) + ">"; }
std::string int32(const std::vector<int64_t>& dims) { return "tensor<int32, " + shape(dims) + ">"; }
// Renders a one-dimensional int32 tensor literal, for example ints({1, 640}) gives "tensor<int32,
// [2]>([1, 640])", the form the slice, reshape and tile parameters take.
std::string ints(const std::vector<int64_t>& values) { return int32({static_cast<int64_t>(values.size())}) + "(" + shape(values) + ")"; }

// Builds one indented program statement. The op's own name is the value name plus "_op", so every
// value name must be unique within a program.
std::string op(const std::string& type, const std::string& name, const std::string& operation) {
    return "        " + type + " " + name + " = " + operation + "[name = string(\"" + name + "_op\")];\n";
}

/// A random int8 weight [rows, columns] (the same values for the same name in every bundle).
std::string int8Weight(MlBundleWriter& writer, const std::string& name, int64_t rows, int64_t columns, float scale) {
    // Seeding from the name's hash gives the same weights for the same name in the same run. The
    // fused decoder-joint therefore computes the same logits as the separate decoder and joint,
    // which keeps the B1 and speculative paths comparable.
    std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(name)));
    std::uniform_int_distribution<int> value(-127, 127);
    std::vector<int8_t> data(static_cast<size_t>(rows * columns));
    for (auto& element : data) element = static_cast<int8_t>(value(random));
    const auto offset = writer.addInt8(data);
    std::string scales, zeros;
    char text[32];
    // The per-row scale is written as a hexadecimal float so it reads back exactly. A quantized
    // value q dequantizes to q × scale / 127, so the weights lie within ±scale, for example ±0.5
    // for the embedding.
    std::snprintf(text, sizeof text, "%a", static_cast<double>(scale / 127.0f));
    for (int64_t i = 0; i < rows; ++i) {
        scales += (i ? ", " : "") + std::string(text);
        zeros += i ? ", 0" : "0";
    }
    // The scale and zero point have one entry per row, on axis 0, and every zero point is 0.
    return "        " + fp32({rows, columns}) + " " + name + " = constexpr_affine_dequantize()[axis = int32(0), name = string(\"" +
           name + "\"), quantized_data = " + MlBundleWriter::blobValue("tensor<int8, " + shape({rows, columns}) + ">", offset) +
           ", scale = " + fp32({rows}) + "([" + scales + "]), zero_point = tensor<int8, " + shape({rows}) + ">([" + zeros + "])];\n";
}

std::string floatConstant(MlBundleWriter& writer, const std::string& name, const std::vector<int64_t>& dims,
                          const std::vector<float>& values) {
    const auto offset = writer.addFloat32(values);
    return "        " + fp32(dims) + " " + name + " = const()[name = string(\"" + name + "\"), val = " +
           MlBundleWriter::blobValue(fp32(dims), offset) + "];\n";
}

/// The prediction network: `token` [1, 1] through an embedding and two LSTM layers to "<p>out"
/// [1, 640, 1] (channels 0 to 2: whether the token is spoken token 5, 6 or 7), "h_out", "c_out".
std::string decoderStatements(MlBundleWriter& writer, const std::string& p) {
    // Weight names carry no prefix, while the intermediate values carry `p`, so both decoder
    // bundles share the same embedding and LSTM weights but can never clash with the joint's value
    // names.
    std::string st = int8Weight(writer, "embedding", kClasses, kHidden, 0.5f);
    st += op(int32({1}), p + "index", "reshape(shape = " + ints({1}) + ", x = token)");
    st += op(fp32({1, kHidden}), p + "x0", "gather(axis = int32(0), indices = " + p + "index, x = embedding)");
    std::string input = p + "x0";
    // Each layer reads its own h and c slice from h_in and c_in, and its new h becomes the next
    // layer's input.
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = p + "l" + std::to_string(layer) + "_";
        const auto w = "lstm" + std::to_string(layer);
        st += int8Weight(writer, w, 4 * kHidden, 2 * kHidden, 0.05f);
        for (const char* state : {"h", "c"}) {
            st += op(fp32({1, 1, kHidden}), l + state + "_slice",
                     "slice_by_index(begin = " + ints({layer, 0, 0}) + ", end = " + ints({layer + 1, 1, kHidden}) + ", x = " +
                         state + "_in)");
            st += op(fp32({1, kHidden}), l + state, "reshape(shape = " + ints({1, kHidden}) + ", x = " + l + state + "_slice)");
        }
        // The gates come from one bias-free linear over [x, h], width 1280 to 2560, sliced into
        // the i, f, g and o quarters in that order.
        st += op(fp32({1, 2 * kHidden}), l + "xh", "concat(axis = int32(1), interleave = bool(false), values = (" + input + ", " + l + "h))");
        st += op(fp32({1, 4 * kHidden}), l + "gates", "linear(weight = " + w + ", x = " + l + "xh)");
        const char* gates[] = {"i", "f", "g", "o"};
        for (int g = 0; g < 4; ++g)
            st += op(fp32({1, kHidden}), l + gates[g] + "_raw",
                     "slice_by_index(begin = " + ints({0, g * kHidden}) + ", end = " + ints({1, (g + 1) * kHidden}) + ", x = " + l + "gates)");
        st += op(fp32({1, kHidden}), l + "i", "sigmoid(x = " + l + "i_raw)");
        st += op(fp32({1, kHidden}), l + "f", "sigmoid(x = " + l + "f_raw)");
        st += op(fp32({1, kHidden}), l + "o", "sigmoid(x = " + l + "o_raw)");
        st += op(fp32({1, kHidden}), l + "g", "tanh(x = " + l + "g_raw)");
        st += op(fp32({1, kHidden}), l + "fc", "mul(x = " + l + "f, y = " + l + "c)");
        st += op(fp32({1, kHidden}), l + "ig", "mul(x = " + l + "i, y = " + l + "g)");
        st += op(fp32({1, kHidden}), l + "c_new", "add(x = " + l + "fc, y = " + l + "ig)");
        st += op(fp32({1, kHidden}), l + "c_tanh", "tanh(x = " + l + "c_new)");
        st += op(fp32({1, kHidden}), l + "h_new", "mul(x = " + l + "o, y = " + l + "c_tanh)");
        input = l + "h_new";
    }
    // Stacks both layers' new states and reshapes them to [2, 1, 640], the same layout they arrive
    // in.
    for (const std::string state : {"h", "c"}) {
        st += op(fp32({2, kHidden}), p + state + "_both",
                 "concat(axis = int32(0), interleave = bool(false), values = (" + p + "l0_" + state + "_new, " + p + "l1_" +
                     state + "_new))");
        st += op(fp32(stateShape), state + "_out", "reshape(shape = " + ints(stateShape) + ", x = " + p + state + "_both)");
    }
    std::string spoken;
    // Builds a one-hot row of the last token's identity: channel i is 1 only when the token equals
    // 5 + i.
    for (int64_t i = 0; i < kSpokenCount; ++i) {
        const auto name = p + "spoken" + std::to_string(i);
        st += op("tensor<bool, [1]>", name, "equal(x = " + p + "index, y = int32(" + std::to_string(kSpoken + i) + "))");
        st += op(fp32({1}), name + "_f", "cast(dtype = string(\"fp32\"), x = " + name + ")");
        st += op(fp32({1, 1}), name + "_row", "reshape(shape = " + ints({1, 1}) + ", x = " + name + "_f)");
        spoken += (i ? ", " : "") + name + "_row";
    }
    st += op(fp32({1, kSpokenCount}), p + "spoken_row", "concat(axis = int32(1), interleave = bool(false), values = (" + spoken + "))");
    // Channels 3 to 639 keep the second layer's output, and channels 0 to 2 are replaced by the
    // one-hot row. The joint reads those three channels to suppress a repeat.
    st += op(fp32({1, kHidden - kSpokenCount}), p + "rest",
             "slice_by_index(begin = " + ints({0, kSpokenCount}) + ", end = " + ints({1, kHidden}) + ", x = " + input + ")");
    st += op(fp32({1, kHidden}), p + "row", "concat(axis = int32(1), interleave = bool(false), values = (" + p + "spoken_row, " + p + "rest))");
    st += op(fp32({1, kHidden, 1}), p + "out", "reshape(shape = " + ints({1, kHidden, 1}) + ", x = " + p + "row)");
    return st;
}

/// The joint over `rows` projected frames `projected` [rows, 640] and the decoder row `decoder` [1, 640]:
/// logits [rows, classes] from the shared weights, plus, for spoken token 5 + i, 100 × channel i of the
/// frame and -200 × channel i of the decoder.
std::string jointHead(MlBundleWriter& writer, const std::string& projected, const std::string& decoder, int64_t rows,
                      const std::string& output) {
    // The joint's value names are fixed, so it can appear only once per program, and each bundle
    // here builds one joint.
    std::string st = int8Weight(writer, "decoder_projection", kHidden, kHidden, 0.05f);
    st += int8Weight(writer, "output", kClasses, kHidden, 0.05f);
    std::vector<float> bias(static_cast<size_t>(kClasses), 0.0f);
    // A blank bias of 50 makes blank the default winner. Only the steering term below can outweigh
    // it.
    bias[static_cast<size_t>(kBlank)] = 50;
    st += floatConstant(writer, "output_bias", {kClasses}, bias);
    // Laid out [classes, 6]. Row 5 + i has 100 in column i (frame channel i) and -200 in column 3
    // + i (decoder channel i). For a frame with channel 0 at 1 and a previous token other than 5,
    // token 5 gets +100 against blank's 50. Once 5 has been emitted, its score is 100 - 200 =
    // -100.
    std::vector<float> direct(static_cast<size_t>(kClasses * 2 * kSpokenCount), 0.0f);
    for (int64_t i = 0; i < kSpokenCount; ++i) {
        direct[static_cast<size_t>((kSpoken + i) * 2 * kSpokenCount + i)] = 100;
        direct[static_cast<size_t>((kSpoken + i) * 2 * kSpokenCount + kSpokenCount + i)] = -200;
    }
    st += floatConstant(writer, "direct", {kClasses, 2 * kSpokenCount}, direct);
    // The single decoder row is broadcast over all `rows` frames by the add.
    st += op(fp32({1, kHidden}), "dp", "linear(weight = decoder_projection, x = " + decoder + ")");
    st += op(fp32({rows, kHidden}), "sum", "add(x = " + projected + ", y = dp)");
    st += op(fp32({rows, kHidden}), "hidden", "relu(x = sum)");
    st += op(fp32({rows, kClasses}), "plain", "linear(bias = output_bias, weight = output, x = hidden)");
    st += op(fp32({rows, kSpokenCount}), "frame0",
             "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({rows, kSpokenCount}) + ", x = " + projected + ")");
    st += op(fp32({1, kSpokenCount}), "decoder0",
             "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, kSpokenCount}) + ", x = " + decoder + ")");
    // Repeats the decoder's first three channels for every frame, so each row of "pair" is [frame
    // channels 0 to 2, decoder channels 0 to 2].
    st += op(fp32({rows, kSpokenCount}), "decoder0_rows", "tile(reps = " + ints({rows, 1}) + ", x = decoder0)");
    st += op(fp32({rows, 2 * kSpokenCount}), "pair",
             "concat(axis = int32(1), interleave = bool(false), values = (frame0, decoder0_rows))");
    // A linear with the [classes, 6] weight yields pair × directᵀ, which is non-zero only in
    // classes 5, 6 and 7.
    st += op(fp32({rows, kClasses}), "steer", "linear(weight = direct, x = pair)");
    st += op(fp32({rows, kClasses}), output, "add(x = plain, y = steer)");
    return st;
}

/// "encoder" [1, 1024, 1] projected to 640 (channels 0 to 2 carried through).
std::string encoderProjection(MlBundleWriter& writer) {
    // The random projection covers all 640 outputs, but channels 0 to 2 are overwritten below with
    // the raw encoder channels. The frame's spoken flags therefore reach jointHead unchanged.
    std::string st = int8Weight(writer, "encoder_projection", kHidden, kWidth, 0.03f);
    st += op(fp32({1, kWidth}), "e", "reshape(shape = " + ints({1, kWidth}) + ", x = encoder)");
    st += op(fp32({1, kHidden}), "ep_full", "linear(weight = encoder_projection, x = e)");
    st += op(fp32({1, kSpokenCount}), "e0",
             "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, kSpokenCount}) + ", x = e)");
    st += op(fp32({1, kHidden - kSpokenCount}), "ep_rest",
             "slice_by_index(begin = " + ints({0, kSpokenCount}) + ", end = " + ints({1, kHidden}) + ", x = ep_full)");
    st += op(fp32({1, kHidden}), "ep", "concat(axis = int32(1), interleave = bool(false), values = (e0, ep_rest))");
    return st;
}

const std::string decoderParameters = int32({1, 1}) + " token, " + int32({1}) + " token_length, " + fp32(stateShape) +
                                      " h_in, " + fp32(stateShape) + " c_in";

// Must list the same inputs, in the same order, as the parameters in decoderParameters.
std::vector<tessaphone::testing::MlFeature> decoderInputs() {
    return {{"token", "Int32", {1, 1}}, {"token_length", "Int32", {1}}, {"h_in", "Float32", stateShape}, {"c_in", "Float32", stateShape}};
}

void finishBundle(MlBundleWriter& writer, const fs::path& bundle, const std::string& parameters, const std::string& st,
                  const std::string& results, const std::vector<tessaphone::testing::MlFeature>& inputs,
                  const std::vector<tessaphone::testing::MlFeature>& outputs) {
    writer.write(tessaphone::testing::toneProgram(parameters, st, results));
    tessaphone::testing::writeMinimalMlMetadata(bundle, inputs, outputs);
    tessaphone::testing::writeToneBundleMarker(bundle);
}

// The fused decoder-joint is always written. The bare decoder, the single-frame joint and the
// batched joint are written only for the speculative set.
void writeDecoders(const fs::path& folder, bool speculative) {
    const std::vector<tessaphone::testing::MlFeature> states = {{"h_out", "Float32", stateShape}, {"c_out", "Float32", stateShape}};
    {
        // Decoder values use the "p_" prefix here so they cannot collide with the joint's "d",
        // "ep" and "dp".
        const auto bundle = folder / "decoder_joint.mlmodelc";
        MlBundleWriter writer(bundle);
        auto st = decoderStatements(writer, "p_");
        st += op(fp32({1, kHidden}), "d", "reshape(shape = " + ints({1, kHidden}) + ", x = p_out)");
        st += encoderProjection(writer);
        st += jointHead(writer, "ep", "d", 1, "logits");
        auto inputs = decoderInputs();
        inputs.push_back({"encoder", "Float32", {1, kWidth, 1}});
        auto outputs = states;
        // Logits go first so the metadata outputs follow the program's result order: logits,
        // h_out, c_out.
        outputs.insert(outputs.begin(), {"logits", "Float32", {1, kClasses}});
        finishBundle(writer, bundle, decoderParameters + ", " + fp32({1, kWidth, 1}) + " encoder", st, "logits, h_out, c_out",
                     inputs, outputs);
    }
    if (!speculative) return;
    {
        const auto bundle = folder / "decoder.mlmodelc";
        MlBundleWriter writer(bundle);
        const auto st = decoderStatements(writer, "decoder_");
        auto outputs = states;
        outputs.insert(outputs.begin(), {"decoder_out", "Float32", {1, kHidden, 1}});
        finishBundle(writer, bundle, decoderParameters, st, "decoder_out, h_out, c_out", decoderInputs(), outputs);
    }
    {
        const auto bundle = folder / "joint.mlmodelc";
        MlBundleWriter writer(bundle);
        auto st = encoderProjection(writer);
        st += op(fp32({1, kHidden}), "d", "reshape(shape = " + ints({1, kHidden}) + ", x = decoder)");
        st += jointHead(writer, "ep", "d", 1, "logits");
        finishBundle(writer, bundle, fp32({1, kWidth, 1}) + " encoder, " + fp32({1, kHidden, 1}) + " decoder", st, "logits",
                     {{"encoder", "Float32", {1, kWidth, 1}}, {"decoder", "Float32", {1, kHidden, 1}}},
                     {{"logits", "Float32", {1, kClasses}}});
    }
    {
        // Takes already projected frames, so it skips the encoder projection. This works because
        // encoderTail's "encoder_proj" carries the raw channels 0 to 2, just as encoderProjection
        // does.
        const auto bundle = folder / "joint_noencproj_batched.mlmodelc";
        MlBundleWriter writer(bundle);
        // Flattens [1, 8, 640] to 8 joint rows, which are scored against one decoder row in a
        // single pass.
        std::string st = op(fp32({kK, kHidden}), "rows", "reshape(shape = " + ints({kK, kHidden}) + ", x = encoder_proj)");
        st += op(fp32({1, kHidden}), "d", "reshape(shape = " + ints({1, kHidden}) + ", x = decoder)");
        st += jointHead(writer, "rows", "d", kK, "row_logits");
        st += op(fp32({1, kK, 1, kClasses}), "logits", "reshape(shape = " + ints({1, kK, 1, kClasses}) + ", x = row_logits)");
        finishBundle(writer, bundle, fp32({1, kK, kHidden}) + " encoder_proj, " + fp32({1, kHidden, 1}) + " decoder", st, "logits",
                     {{"encoder_proj", "Float32", {1, kK, kHidden}}, {"decoder", "Float32", {1, kHidden, 1}}},
                     {{"logits", "Float32", {1, kK, 1, kClasses}}});
    }
}

/// The caches, "encoder_proj" and the outputs around `frames` ([1, 14, 1024]).
std::string encoderTail(const std::string& frames) {
    std::string st;
    // "encoded" is channel-major, [1, 1024, 14], while the frames arrive time-major.
    st += op(fp32({1, kWidth, kFrames}), "encoded", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + frames + ")");
    st += op(fp32({1, kFrames, kHidden}), "encoder_proj",
             "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, kFrames, kHidden}) + ", x = " + frames + ")");
    // Drops the oldest 14 cached frames (42 remain) and appends this chunk's 14 frames, repeated
    // across the 24 blocks, so the cache stays at 56.
    st += op(fp32({1, 24, 56 - kFrames, kWidth}), "kept_channel",
             "slice_by_index(begin = " + ints({0, 0, kFrames, 0}) + ", end = " + ints(channelShape) + ", x = cache_channel)");
    st += op(fp32({1, 1, kFrames, kWidth}), "frames_row", "reshape(shape = " + ints({1, 1, kFrames, kWidth}) + ", x = " + frames + ")");
    st += op(fp32({1, 24, kFrames, kWidth}), "frames_layers", "tile(reps = " + ints({1, 24, 1, 1}) + ", x = frames_row)");
    st += op(fp32(channelShape), "cache_channel_out",
             "concat(axis = int32(2), interleave = bool(false), values = (kept_channel, frames_layers))");
    // Adding zero passes the time cache through under its own output name.
    st += op(fp32(timeShape), "cache_time_out", "add(x = cache_time, y = fp32(0.0))");
    // The cache length grows by 14 frames per chunk.
    st += op(int32({1}), "cache_len_out", "add(x = cache_len, y = int32(" + std::to_string(kFrames) + "))");
    return st;
}

const std::string encoderParameters = fp32({1, 128, kMelFrames}) + " mel, " + int32({1}) + " mel_length, " +
                                      fp32(channelShape) + " cache_channel, " + fp32(timeShape) + " cache_time, " +
                                      int32({1}) + " cache_len, " + int32({1}) + " prompt_id";
const std::string encoderResults = "encoded, encoder_proj, cache_channel_out, cache_time_out, cache_len_out";

void writeEncoderMetadata(const fs::path& bundle) {
    tessaphone::testing::writeMinimalMlMetadata(
        bundle,
        {{"mel", "Float32", {1, 128, kMelFrames}}, {"mel_length", "Int32", {1}}, {"cache_channel", "Float32", channelShape},
         {"cache_time", "Float32", timeShape}, {"cache_len", "Int32", {1}}, {"prompt_id", "Int32", {1}}},
        {{"encoded", "Float32", {1, kWidth, kFrames}}, {"encoder_proj", "Float32", {1, kFrames, kHidden}},
         {"cache_channel_out", "Float32", channelShape}, {"cache_time_out", "Float32", timeShape}, {"cache_len_out", "Int32", {1}}});
    tessaphone::testing::writeToneBundleMarker(bundle);
}

/// The conformer of one chunk with the streaming encoder's features.
void writeConformerEncoder(const fs::path& bundle) {
    // The tail reads "encoded_frames", so the conformer statements must define that value as [1,
    // 14, 1024].
    tessaphone::bench::writeStreamingConformerEncoder(bundle, static_cast<int>(kFrames), static_cast<int>(kMelFrames),
                                                      encoderParameters, encoderTail("encoded_frames"), encoderResults);
    writeEncoderMetadata(bundle);
}

/// An encoder whose frames 0, 5 and 10 ask for the spoken tokens 5, 6 and 7 (channels 0, 1 and 2 at 1),
/// the rest for blank.
void writePatternEncoder(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    std::vector<float> pattern(static_cast<size_t>(kFrames * kWidth), 0.0f);
    // Sets channel 0 at frame 0, channel 1 at frame 5 and channel 2 at frame 10. The next step, t
    // = 15, ends the loop, so 3 of the 14 frames are non-blank.
    for (int64_t t = 0, channel = 0; t < kFrames; t += 5, ++channel) pattern[static_cast<size_t>(t * kWidth + channel)] = 1;
    std::string st = floatConstant(writer, "pattern", {1, kFrames, kWidth}, pattern);
    st += op(fp32({1, 128, kFrames}), "head", "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 128, kFrames}) + ", x = mel)");
    st += op(fp32({1, kFrames, 128}), "head_t", "transpose(perm = " + ints({0, 2, 1}) + ", x = head)");
    // The first 14 mel frames, [1, 14, 128], tiled 8 times to width 1024, keep the output tied to
    // the audio input.
    st += op(fp32({1, kFrames, kWidth}), "tiled", "tile(reps = " + ints({1, 1, 8}) + ", x = head_t)");
    // Scaled by 0.0001 so the audio barely moves the 0 and 1 pattern values the joint steers on.
    st += op(fp32({1, kFrames, kWidth}), "faint", "mul(x = tiled, y = fp32(0.0001))");
    st += op(fp32({1, kFrames, kWidth}), "frames", "add(x = pattern, y = faint)");
    st += encoderTail("frames");
    writer.write(tessaphone::testing::toneProgram(encoderParameters, st, encoderResults));
    writeEncoderMetadata(bundle);
}

void writeFolderFiles(const fs::path& folder) {
    // The JSON keys and shapes mirror the constants above, so the manager's configuration agrees
    // with the generated bundles.
    nlohmann::ordered_json metadata = {{"chunk_mel_frames", kChunkMelFrames}, {"chunk_ms", 1120}, {"pre_encode_cache", 9},
                                       {"total_mel_frames", kMelFrames}, {"vocab_size", kBlank}, {"blank_idx", kBlank},
                                       {"encoder_dim", kWidth}, {"decoder_hidden", kHidden}, {"decoder_layers", 2},
                                       {"cache_channel_shape", channelShape}, {"cache_time_shape", timeShape},
                                       {"prompt_dictionary", {{"auto", 101}, {"en", 1}}}, {"default_prompt_id", 101}};
    std::ofstream(folder / "metadata.json") << metadata.dump();
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    // Gives each spoken id a distinct piece ending in its number, and the blank id its own entry
    // below.
    for (int64_t id = 0; id < kBlank; ++id) vocabulary[std::to_string(id)] = "\xE2\x96\x81w" + std::to_string(id);
    vocabulary[std::to_string(kBlank)] = "<blank>";
    std::ofstream(folder / "tokenizer.json") << vocabulary.dump();
}

using Manager = tessaphone::StreamingNemotronMultilingualAsrManager;

// Owns the temporary model set, the loaded manager, one minute of audio and the read position in
// it. It is built once per benchmark as a function-local static.
struct Fixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<Manager> manager;
    std::vector<float> audio;
    size_t position = 0;

    // `fullEncoder` picks the conformer or the pattern encoder. `speculative` decides whether the
    // bare decoder and joints exist alongside the fused decoder-joint.
    Fixture(bool fullEncoder, bool speculative) {
        std::printf("machine: %s, %u hardware threads, load averages %s\n", tessaphone::bench::processorName().c_str(),
                    std::thread::hardware_concurrency(), tessaphone::bench::loadAverages().c_str());
        const auto folder = directory.path() / "set";
        fs::create_directories(folder);
        writeFolderFiles(folder);
        writeDecoders(folder, speculative);
        if (fullEncoder) writeConformerEncoder(folder / "encoder.mlmodelc");
        else writePatternEncoder(folder / "encoder.mlmodelc");
        // The settings are overridden before the manager is constructed and loaded.
        Manager::ProcessSettings settings;
        settings.rescueRmsThreshold = 0;  // no rescue re-decodes in the timings
        Manager::overrideProcessSettings(settings);
        manager = std::make_unique<Manager>(std::nullopt);
        manager->loadModels(folder);
        audio = tessaphone::bench::sixtySecondsOfToneSpeech();
    }

    /// Processes the next `chunks` chunks in one call; the stream restarts, untimed, before a minute.
    void process(benchmark::State& state, size_t chunks) {
        // The slice is a whole number of the manager's chunks, so each call feeds exactly `chunks`
        // chunks.
        const auto size = chunks * static_cast<size_t>(manager->config().chunkSamples());
        // When the next slice would run past the audio, the manager is reset and reading restarts
        // at 0. The pause keeps that reset out of the timings.
        if (position + size > audio.size()) {
            state.PauseTiming();
            manager->reset();
            position = 0;
            state.ResumeTiming();
        }
        manager->process(std::span<const float>(audio.data() + position, size));
        position += size;
    }
};

void BM_MultilingualChunkPair1120ms(benchmark::State& state) {
    // Uses the full conformer with the speculative bundles, so the pair time covers encoder and
    // decode together with look-ahead.
    static Fixture fixture(true, true);
    // Uses the first call after loading so that one-time costs stay out of the measured
    // iterations.
    fixture.process(state, 2);  // untimed first pair after loading
    for (auto _ : state) fixture.process(state, 2);
    state.counters["speculative_windows"] = static_cast<double>(fixture.manager->specWindowsTotal());
    std::printf("load averages after the run: %s\n", tessaphone::bench::loadAverages().c_str());
}
// Wall time is used because the look-ahead encode runs alongside the decode, so the process's CPU
// time would not be the latency.
BENCHMARK(BM_MultilingualChunkPair1120ms)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

/// The decode stage's own time per chunk (the recognizer's decode counter), as manual time.
void decodeLoop(benchmark::State& state, Fixture& fixture) {
    fixture.process(state, 1);
    for (auto _ : state) {
        // Only the growth of the decode counter across this one chunk is reported, so encoder time
        // is excluded.
        const auto before = fixture.manager->decNanos();
        fixture.process(state, 1);
        // Converts nanoseconds to seconds, the unit SetIterationTime expects.
        state.SetIterationTime(static_cast<double>(fixture.manager->decNanos() - before) * 1e-9);
    }
    state.counters["speculative_windows"] = static_cast<double>(fixture.manager->specWindowsTotal());
    state.counters["tokens"] = static_cast<double>(fixture.manager->getTokenTimings().size());
}

void BM_MultilingualDecodeB1(benchmark::State& state) {
    // Uses the pattern encoder without the speculative bundles, so decoding runs only through the
    // fused decoder-joint.
    static Fixture fixture(false, false);
    decodeLoop(state, fixture);
}
// 20 timed chunks plus the warm-up make 21 one-chunk calls, and manual time reports the decode
// counter rather than wall time.
BENCHMARK(BM_MultilingualDecodeB1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

void BM_MultilingualDecodeSpeculative(benchmark::State& state) {
    static Fixture fixture(false, true);
    decodeLoop(state, fixture);
}
BENCHMARK(BM_MultilingualDecodeSpeculative)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

using tessaphone::bench::Measurement;

// Each pair is 2 × 1.12 s of audio, so for example 0.5 s per iteration gives 4.48. The name must
// match the one Google Benchmark generates from Iterations(4) and UseRealTime. The namespace-scope
// initializer registers the figure at startup.
const bool marginRegistered = tessaphone::bench::addRunFigure(
    "multilingual_1120ms_realtime_margin", "BM_MultilingualChunkPair1120ms/iterations:4/real_time", "x",
    [](const Measurement& run) { return 2 * 1.12 / run.realSecondsPerIteration; });

// Both names carry the suffixes from Iterations(20) and UseManualTime, and both runs decode the
// same pattern, with 3 of 14 frames non-blank.
const bool speedupRegistered = tessaphone::bench::addRatioFigure(
    "speculative_blank_speedup", "BM_MultilingualDecodeB1/iterations:20/manual_time",
    "BM_MultilingualDecodeSpeculative/iterations:20/manual_time");

}  // namespace
