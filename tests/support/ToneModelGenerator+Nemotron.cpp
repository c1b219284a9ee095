// The English cache-aware streaming Nemotron tone sets: a chunk encoder that carries each band's last
// level in its time cache, a one-hot prediction network and the tone joint, split and fused.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Generates test model bundles for a cache-aware streaming transducer in two families, English and
// multilingual, whose "encoder" emits per-band onsets rather than learned features. `geometry`
// turns the options into shared tensor sizes, and every writer builds its program text into one
// string `st`, with weight blobs added to its `MlBundleWriter` before the program and metadata are
// written. The encoder gates each alphabet symbol's mel band into a level, takes the rise against
// the previous frame and hands the chunk's last level to the next chunk through the time cache.
// The prediction network feeds back the last token's one-hot, and the joint scores onsets against
// it so a symbol is not emitted twice in a row.
constexpr int64_t melBands = 128;
// Each encoder frame covers this many mel frames, so a chunk must hold a whole number of them;
// `geometry` rejects any other chunk length.
constexpr int64_t melFramesPerEncoderFrame = 8;
/// Sharpness of the level: sigmoid(4 × (log-mel - threshold)), as the end-of-utterance tone set.
constexpr const char* levelSharpness = "0x1p+2";

// Tensor sizes shared by every bundle of one set: `a` is the alphabet size (the encoder width),
// and the three shapes are the channel cache, the time cache and the decoder's h/c state.
struct Geometry {
    int64_t a;
    int64_t chunkFrames;
    int64_t encoderFrames;
    int64_t melFrames;
    std::vector<int64_t> channelShape;
    std::vector<int64_t> timeShape;
    std::vector<int64_t> stateShape;
};

// Validates the chunk and cache options and derives the sizes. For example, 16 chunk mel frames
// give 2 encoder frames, and with a pre-encode cache of 9 the encoder reads 25 mel frames. Empty
// cache shapes fall back to defaults sized by the alphabet. Throws `std::invalid_argument` before
// anything is written.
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
    // The onset statements read the previous levels from the first A rows of axis 2 of the time
    // cache, so a shorter W or a rank other than 4 would slice out of range.
    if (g.timeShape.size() != 4 || g.timeShape[2] < g.a)
        throw std::invalid_argument("Nemotron tone set: the time cache must be [1, L, W, K] with W >= A");
    // The h/c state is [layers, 1, hidden], taken unchanged from the options.
    g.stateShape = {options.decoderLayers, 1, options.decoderHidden};
    return g;
}

/// The statements shared by the English and the multilingual encoder: the onsets "rise" [1, A, T] of the
/// chunk's C new frames (after the P kept ones) against the previous chunk's last levels, read from
/// `timeCache` (the time cache [1, L, W, K]), and the new time cache `timeOut` carrying the last levels.
void appendOnsetStatements(std::string& st, MlBundleWriter& writer, const ToneAlphabet& alphabet, int64_t preEncodeCache,
                           const Geometry& g, const std::string& timeCache, const std::string& timeOut) {
    // `t` is the number of encoder frames per chunk. `layers`, `width` and `steps` are the L, W
    // and K of the time cache that `timeOut` must fill.
    const auto a = g.a;
    const auto t = g.encoderFrames;
    const auto layers = g.timeShape[1];
    const auto width = g.timeShape[2];
    const auto steps = g.timeShape[3];
    std::string bands;
    // Lists each symbol's mel band in alphabet order, so gathered row i belongs to symbol i.
    for (size_t i = 0; i < alphabet.size(); ++i)
        bands += (i ? ", " : "") + std::to_string(alphabet.melBand(i));
    // Drops the first `preEncodeCache` frames, which the previous chunk already saw, leaving
    // exactly the C new frames.
    st += statement(fp32({1, melBands, g.chunkFrames}), "fresh",
                    "slice_by_index(begin = tensor<int32, [3]>([0, 0, " + std::to_string(preEncodeCache) +
                        "]), end = tensor<int32, [3]>(" + shapeText({1, melBands, g.melFrames}) + "), x = mel)");
    st += statement(fp32({1, a, g.chunkFrames}), "bands",
                    "gather(axis = int32(1), indices = " + int32({a}) + "([" + bands + "]), x = fresh)");
    // The chunk's first and last frame straddle its zero padding: the step into and out of the
    // signal spreads over every band, so they take no part in the levels.
    std::vector<float> edges(static_cast<size_t>(g.chunkFrames), 0.0f);
    // Adding -1e4 makes these frames lose every max. Each group of 8 still holds at least 6
    // ordinary frames, so each encoder frame keeps a real level.
    edges.front() = edges.back() = -1e4f;
    // The edge offsets live in the bundle's weight blob, so they must be added to `writer` before
    // the program text that refers to them is written.
    const auto edgesOffset = writer.addFloat32(edges);
    st += "        " + fp32({1, 1, g.chunkFrames}) + " edges = const()[name = string(\"edges\"), val = " +
          MlBundleWriter::blobValue(fp32({1, 1, g.chunkFrames}), edgesOffset) + "];\n";
    st += statement(fp32({1, a, g.chunkFrames}), "inner", "add(x = bands, y = edges)");
    // Splits the C frames into T groups of 8 consecutive mel frames. The reduce_max below takes
    // each group's loudest frame as that encoder frame's value.
    st += statement(fp32({1, a, t, melFramesPerEncoderFrame}), "grouped",
                    "reshape(shape = tensor<int32, [4]>(" + shapeText({1, a, t, melFramesPerEncoderFrame}) +
                        "), x = inner)");
    st += statement(fp32({1, a, t}), "loudest",
                    "reduce_max(axes = tensor<int32, [1]>([3]), keep_dims = bool(false), x = grouped)");
    // Centres on the alphabet's threshold, so a frame exactly at the threshold becomes 0 and then
    // level 0.5 after the sigmoid. A frame one unit above gives sigmoid(4), about 0.98.
    st += statement(fp32({1, a, t}), "centred",
                    "add(x = loudest, y = fp32(" + number(-toneLevelThreshold(alphabet)) + "))");
    st += statement(fp32({1, a, t}), "sharpened", std::string("mul(x = centred, y = fp32(") + levelSharpness + "))");
    st += statement(fp32({1, a, t}), "levels", "sigmoid(x = sharpened)");
    // The previous chunk's last levels, from the time cache.
    st += statement(fp32({1, 1, a, 1}), "carried",
                    "slice_by_index(begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>(" +
                        shapeText({1, 1, a, 1}) + "), x = " + timeCache + ")");
    st += statement(fp32({1, a, 1}), "previous_last",
                    "reshape(shape = tensor<int32, [3]>(" + shapeText({1, a, 1}) + "), x = carried)");
    // With one encoder frame per chunk, the previous chunk's last level is the whole "before"
    // tensor, and the concat is skipped.
    std::string before = "previous_last";
    if (t > 1) {
        // Shifts the levels one frame right: "before" holds, for each frame, the level of the
        // frame ahead of it, with the first frame taking the carried level. For example, levels
        // [0.1, 0.9] after a carried 0.2 give before [0.2, 0.1] and rise [-0.1, 0.8].
        st += statement(fp32({1, a, t - 1}), "earlier",
                        "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>(" +
                            shapeText({1, a, t - 1}) + "), x = levels)");
        st += statement(fp32({1, a, t}), "before",
                        "concat(axis = int32(2), interleave = bool(false), values = (previous_last, earlier))");
        before = "before";
    }
    st += statement(fp32({1, a, t}), "rise", "sub(x = levels, y = " + before + ")");
    // The last levels go back into the time cache, in every layer and step.
    st += statement(fp32({1, a, 1}), "last",
                    "slice_by_index(begin = tensor<int32, [3]>(" + shapeText({0, 0, t - 1}) +
                        "), end = tensor<int32, [3]>(" + shapeText({1, a, t}) + "), x = levels)");
    st += statement(fp32({1, 1, a, 1}), "last_column",
                    "reshape(shape = tensor<int32, [4]>(" + shapeText({1, 1, a, 1}) + "), x = last)");
    // When W equals A, the tiled levels already have the full time-cache shape and are emitted
    // directly under the output name. Otherwise they get an intermediate name and are padded with
    // zeros.
    const std::string tiled = width > a ? "levels_tiled" : timeOut;
    st += statement(fp32({1, layers, a, steps}), tiled,
                    "tile(reps = tensor<int32, [4]>(" + shapeText({1, layers, 1, steps}) + "), x = last_column)");
    if (width > a) {
        // Zero rows fill axis 2 from A up to W, so the new cache matches the declared time-cache
        // shape.
        st += statement(fp32({1, layers, width - a, steps}), "time_rest",
                        "fill(shape = tensor<int32, [4]>(" + shapeText({1, layers, width - a, steps}) +
                            "), value = fp32(0x0p+0))");
        st += statement(fp32(g.timeShape), timeOut,
                        "concat(axis = int32(2), interleave = bool(false), values = (levels_tiled, time_rest))");
    }
}

// Writes the chunk encoder bundle. The program parameters and the metadata inputs list the same
// five tensors in the same order and shapes, and the outputs likewise. They must be changed
// together.
void writeEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const NemotronToneModelSetOptions& options, const Geometry& g) {
    const auto a = g.a;
    const auto t = g.encoderFrames;
    MlBundleWriter writer(bundle);
    std::string st;
    appendOnsetStatements(st, writer, alphabet, options.preEncodeCache, g, "cache_time", "cache_time_out");
    // With `zeroEncoder`, the onsets are still computed and the time cache still advances, but
    // every encoded value is multiplied by 0.
    if (options.zeroEncoder) {
        st += statement(fp32({1, a, t}), "onsets", "relu(x = rise)");
        st += statement(fp32({1, a, t}), "encoded", "mul(x = onsets, y = fp32(0x0p+0))");
    } else {
        // Only rising levels survive relu, so a band that stays loud or fades contributes 0 after
        // its first frame.
        st += statement(fp32({1, a, t}), "encoded", "relu(x = rise)");
    }
    // The channel cache passes through unchanged, and `cache_len` grows by 1 for each chunk run.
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
    // The [1, 1] token becomes a [1] index for the embedding lookup, whose rows are then shaped to
    // [1, A, 1].
    st += statement(int32({1}), "token_index", "reshape(shape = tensor<int32, [1]>([1]), x = token)");
    appendToneTokenEmbedding(st, writer, alphabet, NemotronToneModelSetOptions::classCount, "token_index",
                             "token_rows");
    st += statement(fp32({1, g.a, 1}), "decoder_out",
                    "reshape(shape = tensor<int32, [3]>(" + shapeText({1, g.a, 1}) + "), x = token_rows)");
    // h grows by 1 for each decoder step and c passes through, so tests can count steps from h.
    st += statement(fp32(g.stateShape), "h_out", "add(x = h_in, y = fp32(0x1p+0))");
    st += statement(fp32(g.stateShape), "c_out", "add(x = c_in, y = fp32(0x0p+0))");
    return "decoder_out";
}

void jointStatements(std::string& st, MlBundleWriter& writer, const ToneAlphabet& alphabet, const Geometry& g,
                     const std::string& decoder) {
    // Stacks the encoder frame above the decoder output into 2A rows: onsets first, then the
    // previous token's one-hot, the order `appendToneHead` is given with `withPrevious`.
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

// Must list the same tensors, in the same order and shapes, as `decoderParameters` spells them in
// the program signature.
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

// Separate prediction network: one step per call, outputs `decoder_out`, `h_out` and `c_out`.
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

// Separate joint. Its decoder input is named "decoder", which `jointStatements` concatenates after
// the fixed "encoder" input.
void writeJoint(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, const Geometry& g) {
    MlBundleWriter writer(bundle);
    std::string st;
    jointStatements(st, writer, alphabet, g, "decoder");
    writer.write(toneProgram(fp32({1, g.a, 1}) + " encoder, " + fp32({1, g.a, 1}) + " decoder", st, "logits"));
    writeMinimalMlMetadata(bundle, {{"encoder", "Float32", {1, g.a, 1}}, {"decoder", "Float32", {1, g.a, 1}}},
                           {{"logits", "Float32", {1, NemotronToneModelSetOptions::classCount}}});
    writeToneBundleMarker(bundle);
}

// Decoder and joint in one program. The joint reads `decoder_out` directly, and "encoder" is
// appended after the decoder parameters both in the signature and in the metadata inputs.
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

/// The "metadata.json" entries the English and the multilingual sets share.
template <typename Options>
nlohmann::ordered_json streamingMetadata(const Options& options, const Geometry& g, int64_t vocabulary, int64_t blank) {
    nlohmann::ordered_json json;
    json["sample_rate"] = 16000;
    json["mel_features"] = melBands;
    json["chunk_mel_frames"] = options.chunkMelFrames;
    json["chunk_ms"] = options.chunkMs;
    json["pre_encode_cache"] = options.preEncodeCache;
    json["total_mel_frames"] = g.melFrames;
    json["vocab_size"] = vocabulary;
    json["blank_idx"] = blank;
    json["encoder_dim"] = g.a;
    json["decoder_hidden"] = options.decoderHidden;
    json["decoder_layers"] = options.decoderLayers;
    json["cache_channel_shape"] = g.channelShape;
    json["cache_time_shape"] = g.timeShape;
    return json;
}

/// Options of the given chunk length.
template <typename Options>
Options optionsForChunkMs(int64_t chunkMs) {
    // At 10 ms per mel frame, integer division keeps whole frames: 80 ms gives 8 mel frames (1
    // encoder frame), 160 ms gives 16. A length that is not a multiple of 80 ms fails later in
    // `geometry`.
    Options options;
    options.chunkMs = chunkMs;
    options.chunkMelFrames = chunkMs / 10;
    return options;
}

void writeMetadata(const std::filesystem::path& file, const NemotronToneModelSetOptions& options, const Geometry& g) {
    // Both `vocab_size` and `blank_idx` are written as the English set's blank id.
    const auto json = streamingMetadata(options, g, NemotronToneModelSetOptions::blankId, NemotronToneModelSetOptions::blankId);
    // Writes the JSON with two-space indentation; the stream is a temporary, so the file is closed
    // at the end of the statement.
    std::ofstream(file, std::ios::binary) << json.dump(2);
}

}  // namespace

// All other fields keep the defaults of a default-constructed options value.
NemotronToneModelSetOptions NemotronToneModelSetOptions::forChunkMs(int64_t chunkMs) {
    return optionsForChunkMs<NemotronToneModelSetOptions>(chunkMs);
}

// Computes the geometry before creating any folder, so invalid options throw without leaving files
// behind. The encoder goes under "encoder/". Metadata and the fused decoder-joint are optional,
// while the decoder, joint, tokenizer and preprocessor are always written.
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

// ---------------------------------------------------------------------------------------------------
// The multilingual family.

namespace tessaphone::testing {

namespace {

// Channel count of the multilingual decoder output, and of the `encoder_proj` inputs of the
// projected fused and batched joints. The first A channels carry the signal and the rest are zero.
constexpr int64_t projection = 640;

// Reuses the English `geometry` by copying only the chunk, pre-encode cache and decoder fields.
// Every other English field, including the cache shapes, keeps its default.
NemotronToneModelSetOptions geometryOptions(const NemotronMultilingualToneModelSetOptions& options) {
    NemotronToneModelSetOptions english;
    english.chunkMelFrames = options.chunkMelFrames;
    english.chunkMs = options.chunkMs;
    english.preEncodeCache = options.preEncodeCache;
    english.decoderLayers = options.decoderLayers;
    english.decoderHidden = options.decoderHidden;
    return english;
}

// Class layout of the multilingual head: one class per alphabet symbol, then blank as the last
// class. For example, A = 5 gives 6 classes with blank id 5.
struct MultilingualHead {
    int64_t a = 0;
    int64_t classes = 0;
    int64_t blank = 0;
};

MultilingualHead headOf(const ToneAlphabet& alphabet) {
    const auto a = static_cast<int64_t>(alphabet.size());
    return {a, a + 1, a};
}

/// logits [rows, A + 1] from rows [rows, 2A] (onsets, then the previous token's one-hot): the tone head,
/// plus the twin, which scores its partner's onset 2 below the partner; each of the two suppresses the
/// other as previous token.
void appendMultilingualHead(std::string& st, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                            const NemotronMultilingualToneModelSetOptions& options, int64_t rows,
                            const std::string& input, const std::string& output) {
    // Builds a row-major [classes, 2A] weight, where row r is class r and column c is input c,
    // matching the [out, in] layout `linear` takes.
    const auto h = headOf(alphabet);
    const int64_t width = 2 * h.a;
    std::vector<float> weight(static_cast<size_t>(h.classes * width), 0.0f);
    std::vector<float> bias(static_cast<size_t>(h.classes), 0.0f);
    const auto at = [&](int64_t row, int64_t column) -> float& { return weight[static_cast<size_t>(row * width + column)]; };
    // Symbol i gains 10 per unit of its onset and loses 20 when it was the previous token. With
    // blank's bias of 4: onset 1 with a different previous token gives 10 and wins. Onset 0.3
    // gives 3 and loses to blank. Onset 1 after itself gives -10 and loses.
    for (int64_t i = 0; i < h.a; ++i) {
        at(i, i) = 10.0f;
        at(i, h.a + i) = -20.0f;
    }
    // The blank row has no weights, so blank scores a flat 4 and wins whenever no symbol's score
    // passes 4.
    bias[static_cast<size_t>(h.blank)] = 4.0f;
    if (options.twin) {
        const auto sounding = static_cast<int64_t>(alphabet.symbolOf(options.twin->first).value());
        const auto twin = static_cast<int64_t>(alphabet.symbolOf(options.twin->second).value());
        // The twin also scores 10 per unit of the sounding symbol's onset, less 2, on top of its
        // own onset term, so a lone sounding onset of 1 gives the sounding symbol 10 and the twin
        // 8.
        at(twin, sounding) = 10.0f;
        bias[static_cast<size_t>(twin)] = -2.0f;
        // Each of the pair loses 20 when the other was the previous token, so the sounding symbol
        // and its twin are not emitted back to back.
        at(twin, h.a + sounding) = -20.0f;
        at(sounding, h.a + twin) = -20.0f;
    }
    // The blobs are added to `writer` before the statements naming their offsets, like the
    // encoder's edges.
    const auto weightOffset = writer.addFloat32(weight);
    const auto biasOffset = writer.addFloat32(bias);
    st += "        " + fp32({h.classes, width}) + " " + output + "_weight = const()[name = string(\"" + output +
          "_weight\"), val = " + MlBundleWriter::blobValue(fp32({h.classes, width}), weightOffset) + "];\n";
    st += "        " + fp32({h.classes}) + " " + output + "_bias = const()[name = string(\"" + output +
          "_bias\"), val = " + MlBundleWriter::blobValue(fp32({h.classes}), biasOffset) + "];\n";
    st += statement(fp32({rows, h.classes}), output,
                    "linear(bias = " + output + "_bias, weight = " + output + "_weight, x = " + input + ")");
}

/// The one-hot [1, A] of "token" as "previous".
void appendPrevious(std::string& st, MlBundleWriter& writer, const ToneAlphabet& alphabet) {
    // Uses A + 1 classes, so the embedding also has a row for the blank token id, which the
    // English decoder sizes with its own class count.
    const auto h = headOf(alphabet);
    st += statement(int32({1}), "token_index", "reshape(shape = tensor<int32, [1]>([1]), x = token)");
    appendToneTokenEmbedding(st, writer, alphabet, h.classes, "token_index", "token_rows");
    st += statement(fp32({1, h.a}), "previous", "reshape(shape = tensor<int32, [2]>(" + shapeText({1, h.a}) + "), x = token_rows)");
}

/// [1, 640, ...] → the first A channels as [rows, A].
void appendFirstChannels(std::string& st, const std::string& input, const std::vector<int64_t>& inputShape,
                         int64_t rows, int64_t a, const std::string& output) {
    // Assumes the input holds exactly rows × 640 values: [1, 640, 1] for one row, or [1, K, 640]
    // for K rows.
    st += statement(fp32({rows, projection}), output + "_rows",
                    "reshape(shape = tensor<int32, [2]>(" + shapeText({rows, projection}) + "), x = " + input + ")");
    (void)inputShape;
    // Keeps columns 0..A-1, where the encoder's onsets and the decoder's one-hot are placed, and
    // drops the zero padding.
    st += statement(fp32({rows, a}), output,
                    "slice_by_index(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>(" + shapeText({rows, a}) +
                        "), x = " + output + "_rows)");
}

// Same state step as the English decoder: h + 1 for each call, c unchanged.
void appendStateStep(std::string& st, const Geometry& g) {
    st += statement(fp32(g.stateShape), "h_out", "add(x = h_in, y = fp32(0x1p+0))");
    st += statement(fp32(g.stateShape), "c_out", "add(x = c_in, y = fp32(0x0p+0))");
}

std::vector<MlFeature> stepInputs(const Geometry& g) {
    return {{"token", "Int32", {1, 1}}, {"token_length", "Int32", {1}}, {"h_in", "Float32", g.stateShape},
            {"c_in", "Float32", g.stateShape}};
}

// Writes the multilingual encoder, either with the time cache as model state (`stateful`) or as a
// plain input and output. In both forms it adds the prompt gate and the zero-padded `encoder_proj`
// output.
void writeMultilingualEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                              const NemotronMultilingualToneModelSetOptions& options, const Geometry& g) {
    const auto a = g.a;
    const auto t = g.encoderFrames;
    MlBundleWriter writer(bundle);
    std::string st;
    if (options.stateful) {
        // In the stateful form, the onset statements read the state snapshot and the new cache is
        // written back into the same state, so the caller passes no time cache and gets none back.
        st += statement(fp32(g.timeShape), "cache_time_now", "read_state(input = cache_time)");
        appendOnsetStatements(st, writer, alphabet, options.preEncodeCache, g, "cache_time_now", "cache_time_next");
        st += "        write_state(data = cache_time_next, input = cache_time)[name = string(\"cache_time_write\")];\n";
    } else {
        appendOnsetStatements(st, writer, alphabet, options.preEncodeCache, g, "cache_time", "cache_time_out");
    }
    st += statement(fp32({1, a, t}), "onsets", "relu(x = rise)");
    // A prompt id equal to `silencingPromptId` gives gain 0, which zeroes every onset. Any other
    // prompt id gives gain 1.
    st += statement("tensor<bool, [1]>", "prompt_kept",
                    "not_equal(x = prompt_id, y = int32(" + std::to_string(options.silencingPromptId) + "))");
    st += statement(fp32({1}), "prompt_gain", "cast(dtype = string(\"fp32\"), x = prompt_kept)");
    st += statement(fp32({1, a, t}), "encoded", "mul(x = onsets, y = prompt_gain)");
    // `encoder_proj` is frame-major, [1, T, width], with the onsets in the first A channels and
    // zeros after them. This relies on the set writer having checked that A does not exceed
    // `projectionWidth`.
    st += statement(fp32({1, t, a}), "frames_first", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = encoded)");
    const auto width = options.projectionWidth;
    st += statement(fp32({1, t, width - a}), "projection_rest",
                    "fill(shape = tensor<int32, [3]>(" + shapeText({1, t, width - a}) + "), value = fp32(0x0p+0))");
    st += statement(fp32({1, t, width}), "encoder_proj",
                    "concat(axis = int32(2), interleave = bool(false), values = (frames_first, projection_rest))");
    st += statement(int32({1}), "cache_len_out", "add(x = cache_len, y = int32(1))");
    const std::string common = fp32({1, melBands, g.melFrames}) + " mel, " + int32({1}) + " mel_length, ";
    if (options.stateful) {
        // The caches live in the model state: no metadata.json, the description comes from the program.
        writer.write("program(1.3)\n{\n    func main<ios18>(" + common + int32({1}) + " cache_len, " + int32({1}) +
                     " prompt_id, state<" + fp32(g.timeShape) + "> cache_time) {\n" + st +
                     "    } -> (encoded, encoder_proj, cache_len_out);\n}\n");
    } else {
        // The channel cache is only echoed in the non-stateful form, after all shared statements.
        st += statement(fp32(g.channelShape), "cache_channel_out", "add(x = cache_channel, y = fp32(0x0p+0))");
        writer.write(toneProgram(common + fp32(g.channelShape) + " cache_channel, " + fp32(g.timeShape) + " cache_time, " +
                                     int32({1}) + " cache_len, " + int32({1}) + " prompt_id",
                                 st, "encoded, encoder_proj, cache_channel_out, cache_time_out, cache_len_out"));
        writeMinimalMlMetadata(bundle,
                               {{"mel", "Float32", {1, melBands, g.melFrames}},
                                {"mel_length", "Int32", {1}},
                                {"cache_channel", "Float32", g.channelShape},
                                {"cache_time", "Float32", g.timeShape},
                                {"cache_len", "Int32", {1}},
                                {"prompt_id", "Int32", {1}}},
                               {{"encoded", "Float32", {1, a, t}},
                                {"encoder_proj", "Float32", {1, t, width}},
                                {"cache_channel_out", "Float32", g.channelShape},
                                {"cache_time_out", "Float32", g.timeShape},
                                {"cache_len_out", "Int32", {1}}});
    }
    writeToneBundleMarker(bundle);
}

void writeMultilingualDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, const Geometry& g) {
    const auto a = g.a;
    MlBundleWriter writer(bundle);
    std::string st;
    // The previous token's one-hot is padded with zeros to 640 channels, the layout
    // `appendFirstChannels` undoes in the joints.
    appendPrevious(st, writer, alphabet);
    st += statement(fp32({1, projection - a}), "decoder_rest",
                    "fill(shape = tensor<int32, [2]>(" + shapeText({1, projection - a}) + "), value = fp32(0x0p+0))");
    st += statement(fp32({1, projection}), "decoder_row",
                    "concat(axis = int32(1), interleave = bool(false), values = (previous, decoder_rest))");
    st += statement(fp32({1, projection, 1}), "decoder_out",
                    "reshape(shape = tensor<int32, [3]>(" + shapeText({1, projection, 1}) + "), x = decoder_row)");
    appendStateStep(st, g);
    writer.write(toneProgram(decoderParameters(g), st, "decoder_out, h_out, c_out"));
    writeMinimalMlMetadata(bundle, stepInputs(g),
                           {{"decoder_out", "Float32", {1, projection, 1}},
                            {"h_out", "Float32", g.stateShape},
                            {"c_out", "Float32", g.stateShape}});
    writeToneBundleMarker(bundle);
}

/// The joint of one frame: "encoder" [1, A, 1] with "decoder" [1, 640, 1].
void writeMultilingualJoint(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                            const NemotronMultilingualToneModelSetOptions& options, const Geometry& g) {
    const auto h = headOf(alphabet);
    MlBundleWriter writer(bundle);
    std::string st;
    st += statement(fp32({1, h.a}), "onset_row", "reshape(shape = tensor<int32, [2]>(" + shapeText({1, h.a}) + "), x = encoder)");
    appendFirstChannels(st, "decoder", {1, projection, 1}, 1, h.a, "previous");
    st += statement(fp32({1, 2 * h.a}), "joint_rows",
                    "concat(axis = int32(1), interleave = bool(false), values = (onset_row, previous))");
    appendMultilingualHead(st, writer, alphabet, options, 1, "joint_rows", "logits");
    writer.write(toneProgram(fp32({1, g.a, 1}) + " encoder, " + fp32({1, projection, 1}) + " decoder", st, "logits"));
    writeMinimalMlMetadata(bundle, {{"encoder", "Float32", {1, g.a, 1}}, {"decoder", "Float32", {1, projection, 1}}},
                           {{"logits", "Float32", {1, h.classes}}});
    writeToneBundleMarker(bundle);
}

// The three fused decoder-joint variants: plain logits; the argmax token id instead of logits; and
// logits with the encoder read from a 640-wide `encoder_proj` frame instead of the [1, A, 1]
// onsets.
enum class FusedForm { logits, argmax, projected };

void writeMultilingualFused(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                            const NemotronMultilingualToneModelSetOptions& options, const Geometry& g, FusedForm form) {
    const auto h = headOf(alphabet);
    MlBundleWriter writer(bundle);
    std::string st;
    appendPrevious(st, writer, alphabet);
    // Inputs and parameters start from the decoder's and gain one encoder input, appended last in
    // both so the metadata order matches the signature.
    auto inputs = stepInputs(g);
    std::string parameters = decoderParameters(g);
    if (form == FusedForm::projected) {
        appendFirstChannels(st, "encoder_proj", {1, 1, projection}, 1, h.a, "onset_row");
        inputs.push_back({"encoder_proj", "Float32", {1, 1, projection}});
        parameters += ", " + fp32({1, 1, projection}) + " encoder_proj";
    } else {
        st += statement(fp32({1, h.a}), "onset_row",
                        "reshape(shape = tensor<int32, [2]>(" + shapeText({1, h.a}) + "), x = encoder)");
        inputs.push_back({"encoder", "Float32", {1, g.a, 1}});
        parameters += ", " + fp32({1, g.a, 1}) + " encoder";
    }
    st += statement(fp32({1, 2 * h.a}), "joint_rows",
                    "concat(axis = int32(1), interleave = bool(false), values = (onset_row, previous))");
    appendMultilingualHead(st, writer, alphabet, options, 1, "joint_rows", "logits");
    appendStateStep(st, g);
    const std::vector<MlFeature> states = {{"h_out", "Float32", g.stateShape}, {"c_out", "Float32", g.stateShape}};
    std::vector<MlFeature> outputs;
    if (form == FusedForm::argmax) {
        // Picks the highest-scoring class over A + 1 logits, so blank comes out as id A. On a tie
        // the result depends on `reduce_argmax`.
        st += statement(int32({1}), "token_id", "reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = logits)");
        writer.write(toneProgram(parameters, st, "token_id, h_out, c_out"));
        outputs = {{"token_id", "Int32", {1}}};
    } else {
        writer.write(toneProgram(parameters, st, "logits, h_out, c_out"));
        outputs = {{"logits", "Float32", {1, h.classes}}};
    }
    outputs.insert(outputs.end(), states.begin(), states.end());
    writeMinimalMlMetadata(bundle, inputs, outputs);
    writeToneBundleMarker(bundle);
}

/// The batched joint: "encoder_proj" [1, K, 640] and "decoder" [1, 640, 1] -> "logits" [1, K, 1, A + 1].
void writeMultilingualBatchedJoint(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                                   const NemotronMultilingualToneModelSetOptions& options) {
    const auto h = headOf(alphabet);
    const auto k = options.batchK;
    MlBundleWriter writer(bundle);
    std::string st;
    appendFirstChannels(st, "encoder_proj", {1, k, projection}, k, h.a, "onset_rows");
    appendFirstChannels(st, "decoder", {1, projection, 1}, 1, h.a, "previous");
    st += statement(fp32({k, h.a}), "previous_tiled",
                    "tile(reps = tensor<int32, [2]>(" + shapeText({k, 1}) + "), x = previous)");
    st += statement(fp32({k, 2 * h.a}), "joint_rows",
                    "concat(axis = int32(1), interleave = bool(false), values = (onset_rows, previous_tiled))");
    appendMultilingualHead(st, writer, alphabet, options, k, "joint_rows", "row_logits");
    // The head's [K, A + 1] rows are reshaped to [1, K, 1, A + 1]: frame k's logits sit at index k
    // of the second axis.
    st += statement(fp32({1, k, 1, h.classes}), "logits",
                    "reshape(shape = tensor<int32, [4]>(" + shapeText({1, k, 1, h.classes}) + "), x = row_logits)");
    writer.write(toneProgram(fp32({1, k, projection}) + " encoder_proj, " + fp32({1, projection, 1}) + " decoder", st,
                             "logits"));
    writeMinimalMlMetadata(bundle,
                           {{"encoder_proj", "Float32", {1, k, projection}}, {"decoder", "Float32", {1, projection, 1}}},
                           {{"logits", "Float32", {1, k, 1, h.classes}}});
    writeToneBundleMarker(bundle);
}

void writeMultilingualMetadata(const std::filesystem::path& file, const ToneAlphabet& alphabet,
                               const NemotronMultilingualToneModelSetOptions& options, const Geometry& g) {
    // The vocabulary size and the blank id are both A: blank is the id just past the last symbol.
    const auto h = headOf(alphabet);
    auto json = streamingMetadata(options, g, h.a, h.blank);
    // The prompt count, default prompt and language codes are fixed values. Only the silencing
    // prompt follows the options, so it matches the prompt gate in the encoder.
    json["num_prompts"] = 128;
    json["default_prompt_id"] = 101;
    json["prompt_dictionary"] = {{"auto", 101}, {"en", 1}, {"de", 2}, {"ja", 3}, {"xx", options.silencingPromptId}};
    std::vector<int64_t> tags;
    // Every symbol whose piece starts with "<" is reported as a language tag, by token id rather
    // than by symbol index.
    for (size_t symbol = 0; symbol < alphabet.size(); ++symbol)
        if (alphabet.piece(symbol).starts_with("<")) tags.push_back(alphabet.tokenId(symbol));
    json["lang_tag_token_ids"] = tags;
    std::ofstream(file, std::ios::binary) << json.dump(2);
}

}  // namespace

NemotronMultilingualToneModelSetOptions NemotronMultilingualToneModelSetOptions::forChunkMs(int64_t chunkMs) {
    return optionsForChunkMs<NemotronMultilingualToneModelSetOptions>(chunkMs);
}

std::string nemotronMultilingualTokenizerJson(const ToneAlphabet& alphabet, bool duplicateBlank) {
    // Maps each symbol's token id, as a string key, to its piece, then adds "<blank>" under id A.
    // `ordered_json` keeps insertion order in the dump.
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    for (size_t symbol = 0; symbol < alphabet.size(); ++symbol)
        vocabulary[std::to_string(alphabet.tokenId(symbol))] = alphabet.piece(symbol);
    const auto blank = static_cast<int64_t>(alphabet.size());
    vocabulary[std::to_string(blank)] = "<blank>";
    // With `duplicateBlank`, a second id also maps to "<blank>", so the vocabulary holds two blank
    // entries.
    if (duplicateBlank) vocabulary[std::to_string(blank + 7)] = "<blank>";
    return vocabulary.dump(2);
}

void writeNemotronMultilingualToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                           const NemotronMultilingualToneModelSetOptions& options) {
    // The alphabet must fit both the fixed 640 decoder and projection channels and the encoder's
    // `projectionWidth`. Otherwise the zero padding would have a negative width. The check runs
    // before the folder is created.
    const auto g = geometry(alphabet, geometryOptions(options));
    if (g.a > std::min(projection, options.projectionWidth))
        throw std::invalid_argument("Nemotron multilingual tone set: more pieces than projected channels");
    // The metadata and the encoder are always written. The separate decoder and joint appear only
    // with `bare`, and each fused or batched joint under its own flag.
    std::filesystem::create_directories(folder);
    writeMultilingualMetadata(folder / "metadata.json", alphabet, options, g);
    writeMultilingualEncoder(folder / "encoder.mlmodelc", alphabet, options, g);
    if (options.bare) {
        writeMultilingualDecoder(folder / "decoder.mlmodelc", alphabet, g);
        writeMultilingualJoint(folder / "joint.mlmodelc", alphabet, options, g);
    }
    if (options.decoderJoint) writeMultilingualFused(folder / "decoder_joint.mlmodelc", alphabet, options, g, FusedForm::logits);
    if (options.argmax)
        writeMultilingualFused(folder / "decoder_joint_argmax.mlmodelc", alphabet, options, g, FusedForm::argmax);
    if (options.noEncProj)
        writeMultilingualFused(folder / "decoder_joint_noencproj.mlmodelc", alphabet, options, g, FusedForm::projected);
    if (options.batched) writeMultilingualBatchedJoint(folder / "joint_noencproj_batched.mlmodelc", alphabet, options);
    // The tokenizer is always written, with the blank entry at id A and an optional duplicate.
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << nemotronMultilingualTokenizerJson(alphabet, options.duplicateBlank);
}

}  // namespace tessaphone::testing
