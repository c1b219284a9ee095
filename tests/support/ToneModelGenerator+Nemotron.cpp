// The English cache-aware streaming Nemotron tone sets: a chunk encoder that carries each band's last
// level in its time cache, a one-hot prediction network and the tone joint, split and fused.

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

namespace {

constexpr int64_t melBands = 128;
constexpr int64_t melFramesPerEncoderFrame = 8;
/// Sharpness of the level: sigmoid(4 × (log-mel - threshold)), as the end-of-utterance tone set.
constexpr const char* levelSharpness = "0x1p+2";

std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string fp32(const std::vector<int64_t>& shape) {
    return "tensor<fp32, " + shapeText(shape) + ">";
}

std::string int32(const std::vector<int64_t>& shape) {
    return "tensor<int32, " + shapeText(shape) + ">";
}

std::string hexFloat(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

/// `type name = op(arguments)[name = "name"];`
std::string statement(const std::string& type, const std::string& name, const std::string& operation) {
    return "        " + type + " " + name + " = " + operation +
           "[name = string(\"" + name + "\")];\n";
}

struct Geometry {
    int64_t a;
    int64_t chunkFrames;
    int64_t encoderFrames;
    int64_t melFrames;
    std::vector<int64_t> channelShape;
    std::vector<int64_t> timeShape;
    std::vector<int64_t> stateShape;
};

Geometry geometry(const ToneAlphabet& alphabet, const NemotronToneModelSetOptions& options) {
    Geometry g;
    g.a = static_cast<int64_t>(alphabet.size());
    g.chunkFrames = options.chunkMelFrames;
    if (g.chunkFrames % melFramesPerEncoderFrame != 0)
        throw std::invalid_argument("Nemotron tone set: chunk frames must be a multiple of 8");
    g.encoderFrames = g.chunkFrames / melFramesPerEncoderFrame;
    g.melFrames = options.preEncodeCache + g.chunkFrames;
    g.channelShape = options.cacheChannelShape.empty() ? std::vector<int64_t>{1, 2, 4, g.a} : options.cacheChannelShape;
    g.timeShape = options.cacheTimeShape.empty() ? std::vector<int64_t>{1, 2, g.a, 2} : options.cacheTimeShape;
    if (g.timeShape.size() != 4 || g.timeShape[2] < g.a)
        throw std::invalid_argument("Nemotron tone set: the time cache must be [1, L, W, K] with W >= A");
    g.stateShape = {options.decoderLayers, 1, options.decoderHidden};
    return g;
}

void writeEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const NemotronToneModelSetOptions& options, const Geometry& g) {
    const auto a = g.a;
    const auto t = g.encoderFrames;
    const auto layers = g.timeShape[1];
    const auto width = g.timeShape[2];
    const auto steps = g.timeShape[3];
    MlBundleWriter writer(bundle);
    std::string bands;
    for (size_t i = 0; i < alphabet.size(); ++i)
        bands += (i ? ", " : "") + std::to_string(alphabet.melBand(i));
    std::string st;
    st += statement(fp32({1, melBands, g.chunkFrames}), "fresh",
                    "slice_by_index(begin = tensor<int32, [3]>([0, 0, " + std::to_string(options.preEncodeCache) +
                        "]), end = tensor<int32, [3]>(" + shapeText({1, melBands, g.melFrames}) + "), x = mel)");
    st += statement(fp32({1, a, g.chunkFrames}), "bands",
                    "gather(axis = int32(1), indices = " + int32({a}) + "([" + bands + "]), x = fresh)");
    // The chunk's first and last frame straddle its zero padding: the step into and out of the
    // signal spreads over every band, so they take no part in the levels.
    std::vector<float> edges(static_cast<size_t>(g.chunkFrames), 0.0f);
    edges.front() = edges.back() = -1e4f;
    const auto edgesOffset = writer.addFloat32(edges);
    st += "        " + fp32({1, 1, g.chunkFrames}) + " edges = const()[name = string(\"edges\"), val = " +
          MlBundleWriter::blobValue(fp32({1, 1, g.chunkFrames}), edgesOffset) + "];\n";
    st += statement(fp32({1, a, g.chunkFrames}), "inner", "add(x = bands, y = edges)");
    st += statement(fp32({1, a, t, melFramesPerEncoderFrame}), "grouped",
                    "reshape(shape = tensor<int32, [4]>(" + shapeText({1, a, t, melFramesPerEncoderFrame}) +
                        "), x = inner)");
    st += statement(fp32({1, a, t}), "loudest",
                    "reduce_max(axes = tensor<int32, [1]>([3]), keep_dims = bool(false), x = grouped)");
    st += statement(fp32({1, a, t}), "centred",
                    "add(x = loudest, y = fp32(" + hexFloat(-toneLevelThreshold(alphabet)) + "))");
    st += statement(fp32({1, a, t}), "sharpened", std::string("mul(x = centred, y = fp32(") + levelSharpness + "))");
    st += statement(fp32({1, a, t}), "levels", "sigmoid(x = sharpened)");
    // The previous chunk's last levels, from the time cache.
    st += statement(fp32({1, 1, a, 1}), "carried",
                    "slice_by_index(begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>(" +
                        shapeText({1, 1, a, 1}) + "), x = cache_time)");
    st += statement(fp32({1, a, 1}), "previous_last",
                    "reshape(shape = tensor<int32, [3]>(" + shapeText({1, a, 1}) + "), x = carried)");
    std::string before = "previous_last";
    if (t > 1) {
        st += statement(fp32({1, a, t - 1}), "earlier",
                        "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>(" +
                            shapeText({1, a, t - 1}) + "), x = levels)");
        st += statement(fp32({1, a, t}), "before",
                        "concat(axis = int32(2), interleave = bool(false), values = (previous_last, earlier))");
        before = "before";
    }
    st += statement(fp32({1, a, t}), "rise", "sub(x = levels, y = " + before + ")");
    if (options.zeroEncoder) {
        st += statement(fp32({1, a, t}), "onsets", "relu(x = rise)");
        st += statement(fp32({1, a, t}), "encoded", "mul(x = onsets, y = fp32(0x0p+0))");
    } else {
        st += statement(fp32({1, a, t}), "encoded", "relu(x = rise)");
    }
    // The last levels go back into the time cache, in every layer and step.
    st += statement(fp32({1, a, 1}), "last",
                    "slice_by_index(begin = tensor<int32, [3]>(" + shapeText({0, 0, t - 1}) +
                        "), end = tensor<int32, [3]>(" + shapeText({1, a, t}) + "), x = levels)");
    st += statement(fp32({1, 1, a, 1}), "last_column",
                    "reshape(shape = tensor<int32, [4]>(" + shapeText({1, 1, a, 1}) + "), x = last)");
    const std::string timeOut = width > a ? "levels_tiled" : "cache_time_out";
    st += statement(fp32({1, layers, a, steps}), timeOut,
                    "tile(reps = tensor<int32, [4]>(" + shapeText({1, layers, 1, steps}) + "), x = last_column)");
    if (width > a) {
        st += statement(fp32({1, layers, width - a, steps}), "time_rest",
                        "fill(shape = tensor<int32, [4]>(" + shapeText({1, layers, width - a, steps}) +
                            "), value = fp32(0x0p+0))");
        st += statement(fp32(g.timeShape), "cache_time_out",
                        "concat(axis = int32(2), interleave = bool(false), values = (levels_tiled, time_rest))");
    }
    st += statement(fp32(g.channelShape), "cache_channel_out", "add(x = cache_channel, y = fp32(0x0p+0))");
    st += statement(int32({1}), "cache_len_out", "add(x = cache_len, y = int32(1))");

    writer.write(toneProgram(fp32({1, melBands, g.melFrames}) + " mel, " + int32({1}) + " mel_length, " +
                                 fp32(g.channelShape) + " cache_channel, " + fp32(g.timeShape) + " cache_time, " +
                                 int32({1}) + " cache_len",
                             st, "encoded, cache_channel_out, cache_time_out, cache_len_out"));
    writeMinimalMlMetadata(bundle,
                           {{"mel", "Float32", {1, melBands, g.melFrames}},
                            {"mel_length", "Int32", {1}},
                            {"cache_channel", "Float32", g.channelShape},
                            {"cache_time", "Float32", g.timeShape},
                            {"cache_len", "Int32", {1}}},
                           {{"encoded", "Float32", {1, a, t}},
                            {"cache_channel_out", "Float32", g.channelShape},
                            {"cache_time_out", "Float32", g.timeShape},
                            {"cache_len_out", "Int32", {1}}});
    writeToneBundleMarker(bundle);
}

/// The prediction network: the token's one-hot as "decoder_out" [1, A, 1]; h + 1, c unchanged.
std::string decoderStatements(std::string& st, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                              const Geometry& g) {
    st += statement(int32({1}), "token_index", "reshape(shape = tensor<int32, [1]>([1]), x = token)");
    appendToneTokenEmbedding(st, writer, alphabet, NemotronToneModelSetOptions::classCount, "token_index",
                             "token_rows");
    st += statement(fp32({1, g.a, 1}), "decoder_out",
                    "reshape(shape = tensor<int32, [3]>(" + shapeText({1, g.a, 1}) + "), x = token_rows)");
    st += statement(fp32(g.stateShape), "h_out", "add(x = h_in, y = fp32(0x1p+0))");
    st += statement(fp32(g.stateShape), "c_out", "add(x = c_in, y = fp32(0x0p+0))");
    return "decoder_out";
}

void jointStatements(std::string& st, MlBundleWriter& writer, const ToneAlphabet& alphabet, const Geometry& g,
                     const std::string& decoder) {
    st += statement(fp32({1, 2 * g.a, 1}), "joint_both",
                    "concat(axis = int32(1), interleave = bool(false), values = (encoder, " + decoder + "))");
    st += statement(fp32({1, 2 * g.a}), "joint_rows",
                    "reshape(shape = tensor<int32, [2]>(" + shapeText({1, 2 * g.a}) + "), x = joint_both)");
    appendToneHead(st, writer, alphabet,
                   {.classCount = NemotronToneModelSetOptions::classCount,
                    .blankId = NemotronToneModelSetOptions::blankId,
                    .rows = 1,
                    .withPrevious = true},
                   "joint_rows", "logits");
}

std::vector<MlFeature> decoderInputs(const Geometry& g) {
    return {{"token", "Int32", {1, 1}},
            {"token_length", "Int32", {1}},
            {"h_in", "Float32", g.stateShape},
            {"c_in", "Float32", g.stateShape}};
}

std::string decoderParameters(const Geometry& g) {
    return int32({1, 1}) + " token, " + int32({1}) + " token_length, " + fp32(g.stateShape) + " h_in, " +
           fp32(g.stateShape) + " c_in";
}

void writeDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, const Geometry& g) {
    MlBundleWriter writer(bundle);
    std::string st;
    decoderStatements(st, writer, alphabet, g);
    writer.write(toneProgram(decoderParameters(g), st, "decoder_out, h_out, c_out"));
    writeMinimalMlMetadata(bundle, decoderInputs(g),
                           {{"decoder_out", "Float32", {1, g.a, 1}},
                            {"h_out", "Float32", g.stateShape},
                            {"c_out", "Float32", g.stateShape}});
    writeToneBundleMarker(bundle);
}

void writeJoint(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, const Geometry& g) {
    MlBundleWriter writer(bundle);
    std::string st;
    jointStatements(st, writer, alphabet, g, "decoder");
    writer.write(toneProgram(fp32({1, g.a, 1}) + " encoder, " + fp32({1, g.a, 1}) + " decoder", st, "logits"));
    writeMinimalMlMetadata(bundle, {{"encoder", "Float32", {1, g.a, 1}}, {"decoder", "Float32", {1, g.a, 1}}},
                           {{"logits", "Float32", {1, NemotronToneModelSetOptions::classCount}}});
    writeToneBundleMarker(bundle);
}

void writeFused(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, const Geometry& g) {
    MlBundleWriter writer(bundle);
    std::string st;
    const auto decoder = decoderStatements(st, writer, alphabet, g);
    jointStatements(st, writer, alphabet, g, decoder);
    writer.write(toneProgram(decoderParameters(g) + ", " + fp32({1, g.a, 1}) + " encoder", st, "logits, h_out, c_out"));
    auto inputs = decoderInputs(g);
    inputs.push_back({"encoder", "Float32", {1, g.a, 1}});
    writeMinimalMlMetadata(bundle, inputs,
                           {{"logits", "Float32", {1, NemotronToneModelSetOptions::classCount}},
                            {"h_out", "Float32", g.stateShape},
                            {"c_out", "Float32", g.stateShape}});
    writeToneBundleMarker(bundle);
}

void writeMetadata(const std::filesystem::path& file, const NemotronToneModelSetOptions& options, const Geometry& g) {
    nlohmann::ordered_json json;
    json["sample_rate"] = 16000;
    json["mel_features"] = melBands;
    json["chunk_mel_frames"] = options.chunkMelFrames;
    json["chunk_ms"] = options.chunkMs;
    json["pre_encode_cache"] = options.preEncodeCache;
    json["total_mel_frames"] = g.melFrames;
    json["vocab_size"] = NemotronToneModelSetOptions::blankId;
    json["blank_idx"] = NemotronToneModelSetOptions::blankId;
    json["encoder_dim"] = g.a;
    json["decoder_hidden"] = options.decoderHidden;
    json["decoder_layers"] = options.decoderLayers;
    json["cache_channel_shape"] = g.channelShape;
    json["cache_time_shape"] = g.timeShape;
    std::ofstream(file, std::ios::binary) << json.dump(2);
}

}  // namespace

NemotronToneModelSetOptions NemotronToneModelSetOptions::forChunkMs(int64_t chunkMs) {
    NemotronToneModelSetOptions options;
    options.chunkMs = chunkMs;
    options.chunkMelFrames = chunkMs / 10;
    return options;
}

void writeNemotronToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                               const NemotronToneModelSetOptions& options) {
    const auto g = geometry(alphabet, options);
    std::filesystem::create_directories(folder / "encoder");
    if (options.metadata) writeMetadata(folder / "metadata.json", options, g);
    writeEncoder(folder / "encoder" / "encoder_int8.mlmodelc", alphabet, options, g);
    writeDecoder(folder / "decoder.mlmodelc", alphabet, g);
    writeJoint(folder / "joint.mlmodelc", alphabet, g);
    if (options.fused) writeFused(folder / "decoder_joint.mlmodelc", alphabet, g);
    writeToneVocabulary(folder / "tokenizer.json", alphabet);
    writeTrivialBundle(folder / "preprocessor.mlmodelc");
    writeToneBundleMarker(folder / "preprocessor.mlmodelc");
}

}  // namespace tessaphone::testing
