// The Sortformer diarizers' tone model sets (streaming and offline) and their benchmark stand-ins.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerMelFrontEnd.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

constexpr int64_t melBands = 128;
constexpr int64_t framesPerModelFrame = 8;
constexpr int64_t embeddingWidth = 512;
constexpr int64_t speakers = 4;
constexpr int64_t bands = 5;
constexpr int64_t offlineWindowFrames = 384;
constexpr int64_t offlineMelFrames = offlineWindowFrames * framesPerModelFrame;
/// ln(2^-24): the log-mel value of digital silence.
const float silenceLevel = std::log(0x1p-24f);

std::string dims(std::initializer_list<int64_t> shape) {
    return toneShapeText(shape);
}
std::string fp32(std::initializer_list<int64_t> shape) {
    return "tensor<fp32, " + dims(shape) + ">";
}
std::string int32(std::initializer_list<int64_t> shape) {
    return "tensor<int32, " + dims(shape) + ">";
}
std::string boolean(std::initializer_list<int64_t> shape) {
    return "tensor<bool, " + dims(shape) + ">";
}
// An int32 literal whose declared length is the count of `values`, so ints({1, t, 8, 128})
// declares four elements; it is used for shapes, axes, permutations and slice bounds.
std::string ints(std::initializer_list<int64_t> values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

// Appends one const statement whose value is a reference to the floats just stored by `writer`;
// the declared `type` must agree with the stored count, because the bytes go to the writer's blob
// while only the reference goes into `s`.
void floatConstant(std::string& s, MlBundleWriter& writer, const std::string& type, const std::string& name,
                   std::span<const float> values) {
    s += "        " + type + " " + name + " = const()[name = string(\"" + name +
         "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

void intConstant(std::string& s, MlBundleWriter& writer, const std::string& type, const std::string& name,
                 std::span<const int32_t> values) {
    s += "        " + type + " " + name + " = const()[name = string(\"" + name +
         "\"), val = " + MlBundleWriter::blobValue(type, writer.addInt32(values)) + "];\n";
}

/// Five bands spread over the alphabet's range (every band of the alphabet sits on a mel peak).
const ToneAlphabet& bandAlphabet() {
    // Built once on first use: one piece "b0", "b1", ... per alphabet slot, so every slot index is
    // a valid symbol.
    static const ToneAlphabet alphabet = [] {
        std::vector<std::string> pieces;
        for (size_t i = 0; i < ToneAlphabet::maximumSize(); ++i)
            pieces.push_back("b" + std::to_string(i));
        return ToneAlphabet(pieces);
    }();
    return alphabet;
}

// Picks the middle symbol of the band's fifth of the alphabet; with a maximum size of 20, step is
// 4 and band 2 maps to 2 x 4 + 2 = 10. Integer division makes every band map to symbol 0 if the
// alphabet had fewer than 5 slots.
size_t symbolOf(size_t band) {
    const size_t step = ToneAlphabet::maximumSize() / bands;
    return band * step + step / 2;
}

/// theta_k: midway between silence and the band's level in a burst, measured with the real front end.
const std::vector<float>& thresholds() {
    // Computed once per process by running the real Sortformer front end on a 0.48 s burst of each
    // band and reading mel frame 24, inside the burst, at the band's own mel bin (time-major, so
    // index 24 x 128 + bin); the midpoint with silence makes the later sigmoid cross 0.5 halfway
    // between silence and a full burst.
    static const std::vector<float> values = [] {
        std::vector<float> result;
        auto front = makeSortformerMelFrontEnd();
        for (size_t band = 0; band < static_cast<size_t>(bands); ++band) {
            const auto audio = synthesizeSortformerBursts({{band, 0.0, 0.48}}, 0.48);
            const auto mel = front.computeFlatTransposed(audio, 0);
            const float level = mel.mel[static_cast<size_t>(24 * melBands + sortformerToneMelBand(band))];
            result.push_back((silenceLevel + level) / 2);
        }
        return result;
    }();
    return values;
}

/// Statements turning time-major log-mel `levels` [1, frames, 128] into band activities `output`
/// [1, frames / 8, count] (the first `count` bands).
void appendActivities(std::string& s, MlBundleWriter& writer, const std::string& levels, int64_t frames,
                      int64_t count, const std::string& output) {
    // `frames` must be a multiple of 8, or t x 8 x 128 no longer matches the input and the reshape
    // is invalid.
    const int64_t t = frames / framesPerModelFrame;
    statement(s, fp32({1, t, framesPerModelFrame, melBands}), output + "_grouped",
              "reshape(shape = " + ints({1, t, framesPerModelFrame, melBands}) + ", x = " + levels + ")");
    // Averages the 8 mel frames of each model frame, giving one [1, t, 128] row per model frame.
    statement(s, fp32({1, t, melBands}), output + "_means",
              "reduce_mean(axes = " + ints({2}) + ", keep_dims = bool(false), x = " + output + "_grouped)");
    // A 128 x count one-hot matrix: column k has a single 1 at band k's mel bin, so the matmul
    // copies that bin into column k and ignores every other bin.
    std::vector<float> selector(static_cast<size_t>(melBands * count), 0.0f);
    for (int64_t k = 0; k < count; ++k)
        selector[static_cast<size_t>(sortformerToneMelBand(static_cast<size_t>(k)) * count + k)] = 1;
    floatConstant(s, writer, fp32({melBands, count}), output + "_selector", selector);
    statement(s, fp32({1, t, count}), output + "_picked",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + output +
                  "_means, y = " + output + "_selector)");
    // `count` must not exceed 5, the number of measured thresholds.
    const std::vector<float> theta(thresholds().begin(), thresholds().begin() + count);
    floatConstant(s, writer, fp32({count}), output + "_theta", theta);
    statement(s, fp32({1, t, count}), output + "_centred",
              "sub(x = " + output + "_picked, y = " + output + "_theta)");
    // The sigmoid of level minus threshold is 0.5 at the threshold, above 0.5 during a burst and
    // below it in silence or silenced padding.
    statement(s, fp32({1, t, count}), output, "sigmoid(x = " + output + "_centred)");
}

/// `validColumn` [shape] of 1 for valid frames and 0 past `length` (frames along one axis).
void appendValidMask(std::string& s, MlBundleWriter& writer, int64_t frames, const std::string& length,
                     std::initializer_list<int64_t> shape, const std::string& output) {
    // Frame indices 0..frames-1; comparing them with `length` gives true exactly for the first
    // `length` frames, e.g. length 10 keeps indices 0..9.
    std::vector<int32_t> iota(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        iota[static_cast<size_t>(i)] = static_cast<int32_t>(i);
    intConstant(s, writer, int32({frames}), output + "_iota", iota);
    statement(s, boolean({frames}), output + "_valid", "less(x = " + output + "_iota, y = " + length + ")");
    statement(s, fp32({frames}), output + "_float",
              "cast(dtype = string(\"fp32\"), x = " + output + "_valid)");
    // The product of `shape` must equal `frames`; the extra unit axes let the mask broadcast over
    // the 128 bands in either layout.
    statement(s, "tensor<fp32, " + dims(shape) + ">", output,
              "reshape(shape = tensor<int32, [" + std::to_string(shape.size()) + "]>(" + dims(shape) +
                  "), x = " + output + "_float)");
}

/// levels = x where valid, silence elsewhere.
void appendSilencedPadding(std::string& s, const std::string& type, const std::string& maskType,
                           const std::string& x, const std::string& mask, const std::string& output) {
    // Computes x x mask + (1 - mask) x silence, so padded frames read as digital silence and their
    // activities stay below 0.5 whatever the caller left in the padding.
    statement(s, type, output + "_kept", "mul(x = " + x + ", y = " + mask + ")");
    statement(s, maskType, output + "_invalid", "sub(x = fp32(1), y = " + mask + ")");
    statement(s, maskType, output + "_fill",
              "mul(x = " + output + "_invalid, y = fp32(" + number(silenceLevel) + "))");
    statement(s, type, output, "add(x = " + output + "_kept, y = " + output + "_fill)");
}

void writeMetadata(const std::filesystem::path& bundle, const std::vector<MlFeature>& inputs,
                   const std::vector<MlFeature>& outputs, const nlohmann::ordered_json& userDefined) {
    // The minimal metadata is written first, then read back and rewritten with the user-defined
    // entries added to its first (array) element; the bundle marker is written last, after the
    // file is final.
    writeMinimalMlMetadata(bundle, inputs, outputs);
    const auto path = bundle / "metadata.json";
    nlohmann::ordered_json metadata;
    {
        std::ifstream in(path);
        in >> metadata;
    }
    metadata[0]["userDefinedMetadata"] = userDefined;
    std::ofstream(path) << metadata.dump(2);
    writeToneBundleMarker(bundle);
}

// Sizes for one streaming call: chunkFrames = chunk + left + right context in model frames,
// chunkMel = 8 times that, and rows = cache + FIFO + chunk frames; e.g. chunk 6 with contexts 1
// and 7, cache 188 and FIFO 40 give 14 frames, 112 mel frames and 242 rows.
struct StreamingShape {
    int64_t chunkMel, chunkFrames, cache, fifo, rows;
    explicit StreamingShape(const SortformerToneModelOptions& o)
        : chunkMel((o.chunkLen + o.chunkLeftContext + o.chunkRightContext) * framesPerModelFrame),
          chunkFrames(o.chunkLen + o.chunkLeftContext + o.chunkRightContext),
          cache(o.spkcacheLen),
          fifo(o.fifoLen),
          rows(o.spkcacheLen + o.fifoLen + chunkFrames) {}
};

// The parameter list of the program's main function; its names, types and order match
// `streamingInputs`.
std::string streamingParameters(const StreamingShape& g) {
    return fp32({1, g.chunkMel, melBands}) + " chunk, " + int32({1}) + " chunk_lengths, " +
           fp32({1, g.cache, embeddingWidth}) + " spkcache, " + int32({1}) + " spkcache_lengths, " +
           fp32({1, g.fifo, embeddingWidth}) + " fifo, " + int32({1}) + " fifo_lengths";
}

std::vector<MlFeature> streamingInputs(const StreamingShape& g) {
    return {{"chunk", "Float32", {1, g.chunkMel, melBands}},       {"chunk_lengths", "Int32", {1}},
            {"spkcache", "Float32", {1, g.cache, embeddingWidth}}, {"spkcache_lengths", "Int32", {1}},
            {"fifo", "Float32", {1, g.fifo, embeddingWidth}},      {"fifo_lengths", "Int32", {1}}};
}

// Values from `o.metadata` are paired with the keys by position and stored as strings; when it is
// empty the numeric geometry is used. A value "<missing>" leaves its key out, extra values past
// the fifth are ignored and a shorter list leaves the later keys absent.
nlohmann::ordered_json geometryMetadata(const SortformerToneModelOptions& o) {
    const std::vector<std::string> keys = {"chunk_len", "chunk_left_context", "chunk_right_context",
                                           "fifo_len", "spkcache_len"};
    std::vector<std::string> values = o.metadata;
    if (values.empty()) {
        for (const int64_t v :
             {o.chunkLen, o.chunkLeftContext, o.chunkRightContext, o.fifoLen, o.spkcacheLen})
            values.push_back(std::to_string(v));
    }
    nlohmann::ordered_json user = nlohmann::ordered_json::object();
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        if (values[i] != "<missing>") user[keys[i]] = values[i];
    }
    return user;
}

/// "chunk_pre_encoder_lengths_out" (or a constant).
void appendChunkLength(std::string& s, const SortformerToneModelOptions& o, const std::string& name) {
    // The fixed length is computed as chunk_lengths x 0 + n, so the output still depends on the
    // input while always holding n.
    if (o.fixedChunkLength) {
        statement(s, int32({1}), name + "_zero", "mul(x = chunk_lengths, y = int32(0))");
        statement(s, int32({1}), name,
                  "add(x = " + name + "_zero, y = int32(" + std::to_string(*o.fixedChunkLength) + "))");
        return;
    }
    // Rounds up to whole model frames: (length + 7) floor-divided by 8, e.g. 100 mel frames give
    // 107 / 8 = 13.
    statement(s, int32({1}), name + "_rounded", "add(x = chunk_lengths, y = int32(7))");
    statement(s, int32({1}), name, "floor_div(x = " + name + "_rounded, y = int32(8))");
}

/// The packed prediction rows: valid cache rows, valid FIFO rows, then the chunk rows.
void appendPackedRows(std::string& s, MlBundleWriter& writer, const StreamingShape& g,
                      const std::string& cacheRows, const std::string& fifoRows, const std::string& chunkRows,
                      int64_t width, const std::string& output) {
    const auto type = [&](int64_t rows) { return fp32({1, rows, width}); };
    // The full cache, FIFO and chunk rows are concatenated, then each output row i gathers a
    // source row: i itself while i < spkcache_lengths, then the FIFO row skipping the unused cache
    // slots, then the chunk row skipping the unused FIFO slots.
    statement(s, type(g.rows), output + "_all",
              "concat(axis = int32(1), interleave = bool(false), values = (" + cacheRows + ", " + fifoRows +
                  ", " + chunkRows + "))");
    statement(s, fp32({g.rows, width}), output + "_flat",
              "reshape(shape = " + ints({g.rows, width}) + ", x = " + output + "_all)");
    std::vector<int32_t> iota(static_cast<size_t>(g.rows));
    for (int64_t i = 0; i < g.rows; ++i)
        iota[static_cast<size_t>(i)] = static_cast<int32_t>(i);
    intConstant(s, writer, int32({g.rows}), output + "_iota", iota);
    const std::string i = output + "_iota";
    // Example: cache 4, FIFO 3, chunk 2 gives 9 rows; with lengths 2 and 1, filled is 3, the FIFO
    // shift 2 and the chunk shift 4, so rows 0..8 read sources 0, 1, 4, 7, 8, then 9..12 clamped
    // to 8.
    statement(s, int32({1}), output + "_filled", "add(x = spkcache_lengths, y = fifo_lengths)");
    statement(s, int32({1}), output + "_fifo_shift",
              "sub(x = int32(" + std::to_string(g.cache) + "), y = spkcache_lengths)");
    statement(s, int32({1}), output + "_chunk_shift",
              "sub(x = int32(" + std::to_string(g.cache + g.fifo) + "), y = " + output + "_filled)");
    statement(s, int32({g.rows}), output + "_in_fifo", "add(x = " + i + ", y = " + output + "_fifo_shift)");
    statement(s, int32({g.rows}), output + "_in_chunk", "add(x = " + i + ", y = " + output + "_chunk_shift)");
    statement(s, boolean({g.rows}), output + "_is_cache", "less(x = " + i + ", y = spkcache_lengths)");
    statement(s, boolean({g.rows}), output + "_is_fifo", "less(x = " + i + ", y = " + output + "_filled)");
    statement(
        s, int32({g.rows}), output + "_later",
        "select(a = " + output + "_in_fifo, b = " + output + "_in_chunk, cond = " + output + "_is_fifo)");
    statement(s, int32({g.rows}), output + "_index",
              "select(a = " + i + ", b = " + output + "_later, cond = " + output + "_is_cache)");
    // Clamping keeps every gather index within 0..rows-1, so rows past the valid count repeat the
    // last concatenated row instead of reading out of range.
    statement(s, int32({g.rows}), output + "_low", "maximum(x = " + output + "_index, y = int32(0))");
    statement(s, int32({g.rows}), output + "_safe",
              "minimum(x = " + output + "_low, y = int32(" + std::to_string(g.rows - 1) + "))");
    statement(s, fp32({g.rows, width}), output + "_gathered",
              "gather(axis = int32(0), indices = " + output +
                  "_safe, validate_indices = bool(false), x = " + output + "_flat)");
    statement(s, type(g.rows), output,
              "reshape(shape = " + ints({1, g.rows, width}) + ", x = " + output + "_gathered)");
}

}  // namespace

// The band-to-symbol mapping is shared with `thresholds` and the activity selector, so synthesis,
// measurement and detection use the same tone for each band.
double sortformerToneFrequency(size_t band) {
    return bandAlphabet().frequency(symbolOf(band));
}

int64_t sortformerToneMelBand(size_t band) {
    return bandAlphabet().melBand(symbolOf(band));
}

std::vector<float> synthesizeSortformerBursts(const std::vector<SortformerToneBurst>& bursts,
                                              double totalSeconds, double sampleRate, float amplitude) {
    // The buffer is round(totalSeconds x rate) samples of silence; each burst adds a sine that
    // starts at phase 0 on its own first sample and is cut at the buffer's end, and overlapping
    // bursts sum. At 16 kHz, a burst from 0 to 0.48 s fills samples 0..7679.
    std::vector<float> audio(static_cast<size_t>(std::llround(totalSeconds * sampleRate)), 0.0f);
    for (const auto& burst : bursts) {
        // The burst's `speaker` field is used as the band index, so speaker k sounds band k's
        // tone.
        const double omega = 2 * std::numbers::pi * sortformerToneFrequency(burst.speaker) / sampleRate;
        const auto first = static_cast<int64_t>(std::llround(burst.startSeconds * sampleRate));
        const auto end = std::min<int64_t>(static_cast<int64_t>(std::llround(burst.endSeconds * sampleRate)),
                                           static_cast<int64_t>(audio.size()));
        for (int64_t n = first; n < end; ++n)
            audio[static_cast<size_t>(n)] +=
                amplitude * static_cast<float>(std::sin(omega * static_cast<double>(n - first)));
    }
    return audio;
}

void writeSortformerToneModel(const std::filesystem::path& bundle,
                              const SortformerToneModelOptions& options) {
    // The tone model: silence the padding of the mel chunk, turn bands 0..3 into speaker
    // activities per model frame, echo them as embeddings, and pack the first 4 lanes of cache and
    // FIFO rows ahead of the chunk's activities as predictions.
    const StreamingShape g(options);
    MlBundleWriter writer(bundle);
    std::string s;
    appendValidMask(s, writer, g.chunkMel, "chunk_lengths", {1, g.chunkMel, 1}, "valid");
    appendSilencedPadding(s, fp32({1, g.chunkMel, melBands}), fp32({1, g.chunkMel, 1}), "chunk", "valid",
                          "levels");
    appendActivities(s, writer, "levels", g.chunkMel, speakers, "activity");
    // A 4 x 512 one-hot matrix placing speaker k's activity in embedding lane k with zeros
    // elsewhere, so embeddings fed back into the cache or FIFO carry earlier activities in their
    // first 4 lanes.
    std::vector<float> expand(static_cast<size_t>(speakers * embeddingWidth), 0.0f);
    for (int64_t k = 0; k < speakers; ++k)
        expand[static_cast<size_t>(k * embeddingWidth + k)] = 1;
    floatConstant(s, writer, fp32({speakers, embeddingWidth}), "expand", expand);
    const std::string suffix = options.unsuffixedOutputs ? "" : "_out";
    const std::string embsName = "chunk_pre_encoder_embs" + suffix;
    const std::string lengthName = "chunk_pre_encoder_lengths" + suffix;
    const std::string predsName = "speaker_preds" + suffix;
    // With float16 embeddings the matmul result gets an internal name and a cast produces the
    // public output, so the output name is declared only once.
    const std::string embs32 = options.float16Embeddings ? "embeddings" : embsName;
    statement(s, fp32({1, g.chunkFrames, embeddingWidth}), embs32,
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = activity, y = expand)");
    if (options.float16Embeddings) {
        statement(s, "tensor<fp16, " + dims({1, g.chunkFrames, embeddingWidth}) + ">", embsName,
                  "cast(dtype = string(\"fp16\"), x = embeddings)");
    }
    appendChunkLength(s, options, lengthName);
    // Only the first 4 lanes of each cache and FIFO row are read, which are the lanes the
    // embeddings fill with activity.
    statement(s, fp32({1, g.cache, speakers}), "cache_rows",
              "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, g.cache, speakers}) +
                  ", x = spkcache)");
    statement(s, fp32({1, g.fifo, speakers}), "fifo_rows",
              "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, g.fifo, speakers}) +
                  ", x = fifo)");
    appendPackedRows(s, writer, g, "cache_rows", "fifo_rows", "activity", speakers, predsName);
    const std::vector<MlFeature> outputs = {
        {predsName, "Float32", {1, g.rows, speakers}},
        {lengthName, "Int32", {1}},
        {embsName, options.float16Embeddings ? "Float16" : "Float32", {1, g.chunkFrames, embeddingWidth}}};
    std::vector<MlFeature> kept;
    std::string results;
    // Outputs named in `omittedOutputs` are dropped from both the program's results and the
    // metadata, keeping the two in the same order and agreement.
    for (const auto& output : outputs) {
        if (std::find(options.omittedOutputs.begin(), options.omittedOutputs.end(), output.name) !=
            options.omittedOutputs.end())
            continue;
        results += (results.empty() ? "" : ", ") + output.name;
        kept.push_back(output);
    }
    writer.write(toneProgram(streamingParameters(g), s, results));
    writeMetadata(bundle, streamingInputs(g), kept, geometryMetadata(options));
}

void writeOfflineSortformerToneModel(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    // The offline input is band-major [1, 128, 3072], so the mask has shape [1, 1, 3072] to
    // broadcast over bands before the transpose to time-major.
    appendValidMask(s, writer, offlineMelFrames, "mel_length", {1, 1, offlineMelFrames}, "valid");
    appendSilencedPadding(s, fp32({1, melBands, offlineMelFrames}), fp32({1, 1, offlineMelFrames}), "mel",
                          "valid", "levels");
    statement(s, fp32({1, offlineMelFrames, melBands}), "time_major",
              "transpose(perm = " + ints({0, 2, 1}) + ", x = levels)");
    // All 5 bands are detected here: bands 0..3 are speakers and band 4 is a key.
    appendActivities(s, writer, "time_major", offlineMelFrames, bands, "activity");
    const int64_t w = offlineWindowFrames;
    statement(s, fp32({1, w, speakers}), "speaker_activity",
              "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, w, speakers}) +
                  ", x = activity)");
    // The key is band 4's activity in the first model frame only, one value for the whole window.
    statement(s, fp32({1, 1, 1}), "key",
              "slice_by_index(begin = " + ints({0, 0, speakers}) + ", end = " + ints({1, 1, bands}) +
                  ", x = activity)");
    // reverse[(3 - k) x 4 + k] = 1 makes output column k read input column 3 - k, so the matmul
    // reverses the speaker order.
    std::vector<float> reverse(static_cast<size_t>(speakers * speakers), 0.0f);
    for (int64_t k = 0; k < speakers; ++k)
        reverse[static_cast<size_t>((speakers - 1 - k) * speakers + k)] = 1;
    floatConstant(s, writer, fp32({speakers, speakers}), "reverse", reverse);
    statement(
        s, fp32({1, w, speakers}), "reversed",
        "matmul(transpose_x = bool(false), transpose_y = bool(false), x = speaker_activity, y = reverse)");
    // Computes activity + key x (reversed - activity), a blend of the two orders: with key 0
    // speaker 0's tone appears in column 0, with key 1 it appears in column 3.
    statement(s, fp32({1, w, speakers}), "change", "sub(x = reversed, y = speaker_activity)");
    statement(s, fp32({1, w, speakers}), "keyed", "mul(x = change, y = key)");
    statement(s, fp32({1, w, speakers}), "speaker_preds", "add(x = speaker_activity, y = keyed)");
    writer.write(toneProgram(fp32({1, melBands, offlineMelFrames}) + " mel, " + int32({1}) + " mel_length", s,
                             "speaker_preds"));
    writeMetadata(bundle, {{"mel", "Float32", {1, melBands, offlineMelFrames}}, {"mel_length", "Int32", {1}}},
                  {{"speaker_preds", "Float32", {1, w, speakers}}}, nlohmann::ordered_json::object());
}

void writeSortformerToneModelSet(const std::filesystem::path& folder) {
    writeSortformerToneModel(folder / "v3/fp16/Sortformer_v2.1.mlmodelc");
    writeOfflineSortformerToneModel(folder / "v3/fp16/SortformerOffline_v2.1.mlmodelc");
}

// Benchmark stand-ins.

namespace {

// Weights are drawn one after another from one engine, so a seed together with a fixed call order
// fixes every value.
struct RandomWeights {
    std::mt19937 engine;
    std::vector<float> operator()(size_t count, float scale) {
        std::normal_distribution<float> normal(0.0f, scale);
        std::vector<float> values(count);
        for (auto& value : values)
            value = normal(engine);
        return values;
    }
};

/// 18 layers of width 512 over `x` [1, rows, 512] (one shared weight set), then the sigmoid head of
/// 4 into `output`.
void appendTransformer(std::string& s, MlBundleWriter& writer, RandomWeights& random, int64_t rows,
                       const std::string& x, const std::string& output) {
    // All 18 layers share one weight set; constant names are fixed, so this can be appended only
    // once per program.
    const int64_t d = embeddingWidth;
    const int64_t ff = 4 * d;
    // 1/sqrt(512) scales both the weight spread and the attention scores.
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    floatConstant(s, writer, fp32({d}), "ln_gamma", std::vector<float>(static_cast<size_t>(d), 1.0f));
    floatConstant(s, writer, fp32({d}), "ln_beta", std::vector<float>(static_cast<size_t>(d), 0.0f));
    for (const char* name : {"wq", "wk", "wv", "wo"})
        floatConstant(s, writer, fp32({d, d}), name, random(static_cast<size_t>(d * d), scale));
    floatConstant(s, writer, fp32({d}), "bias_d", std::vector<float>(static_cast<size_t>(d), 0.0f));
    floatConstant(s, writer, fp32({ff}), "bias_ff", std::vector<float>(static_cast<size_t>(ff), 0.0f));
    floatConstant(s, writer, fp32({ff, d}), "w1", random(static_cast<size_t>(ff * d), scale));
    floatConstant(s, writer, fp32({d, ff}), "w2",
                  random(static_cast<size_t>(d * ff), 1.0f / std::sqrt(static_cast<float>(ff))));
    const auto t = fp32({1, rows, d});
    std::string current = x;
    for (int layer = 0; layer < 18; ++layer) {
        const std::string p = "l" + std::to_string(layer) + "_";
        // Each layer is pre-norm: normalise, single-head attention over all rows with a residual
        // add, then normalise, a 2048-wide ReLU feed-forward and a second residual add; the
        // attention cost grows with rows squared.
        statement(s, t, p + "n1",
                  "layer_norm(axes = " + ints({2}) +
                      ", beta = ln_beta, epsilon = fp32(0x1.4f8b58p-17), gamma = ln_gamma, x = " + current +
                      ")");
        for (const char* w : {"q", "k", "v"})
            statement(s, t, p + w,
                      "linear(bias = bias_d, weight = w" + std::string(w) + ", x = " + p + "n1)");
        statement(
            s, fp32({1, rows, rows}), p + "scores",
            "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + p + "q, y = " + p + "k)");
        statement(s, fp32({1, rows, rows}), p + "scaled",
                  "mul(x = " + p + "scores, y = fp32(" + number(scale) + "))");
        statement(s, fp32({1, rows, rows}), p + "weights", "softmax(axis = int32(-1), x = " + p + "scaled)");
        statement(s, t, p + "attended",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + p +
                      "weights, y = " + p + "v)");
        statement(s, t, p + "projected", "linear(bias = bias_d, weight = wo, x = " + p + "attended)");
        statement(s, t, p + "r1", "add(x = " + current + ", y = " + p + "projected)");
        statement(s, t, p + "n2",
                  "layer_norm(axes = " + ints({2}) +
                      ", beta = ln_beta, epsilon = fp32(0x1.4f8b58p-17), gamma = ln_gamma, x = " + p + "r1)");
        statement(s, fp32({1, rows, ff}), p + "up", "linear(bias = bias_ff, weight = w1, x = " + p + "n2)");
        statement(s, fp32({1, rows, ff}), p + "act", "relu(x = " + p + "up)");
        statement(s, t, p + "down", "linear(bias = bias_d, weight = w2, x = " + p + "act)");
        statement(s, t, p + "out", "add(x = " + p + "r1, y = " + p + "down)");
        current = p + "out";
    }
    floatConstant(s, writer, fp32({speakers, d}), "head", random(static_cast<size_t>(speakers * d), scale));
    floatConstant(s, writer, fp32({speakers}), "head_bias",
                  std::vector<float>(static_cast<size_t>(speakers), 0.0f));
    // The head maps each 512-wide row to 4 logits, and the sigmoid makes them per-speaker
    // probabilities in 0..1.
    statement(s, fp32({1, rows, speakers}), "logits",
              "linear(bias = head_bias, weight = head, x = " + current + ")");
    statement(s, fp32({1, rows, speakers}), output, "sigmoid(x = logits)");
}

/// [1, frames, 128] time-major mel -> `output` [1, frames / 8, 512].
void appendPreEncoder(std::string& s, MlBundleWriter& writer, RandomWeights& random, const std::string& mel,
                      int64_t frames, const std::string& output) {
    // Stacks each 8 consecutive mel frames into one 1024-wide row and projects it to 512, so
    // `frames` must be a multiple of 8.
    const int64_t t = frames / framesPerModelFrame;
    const int64_t width = framesPerModelFrame * melBands;
    statement(s, fp32({1, t, width}), output + "_stacked",
              "reshape(shape = " + ints({1, t, width}) + ", x = " + mel + ")");
    floatConstant(
        s, writer, fp32({embeddingWidth, width}), output + "_weight",
        random(static_cast<size_t>(embeddingWidth * width), 1.0f / std::sqrt(static_cast<float>(width))));
    floatConstant(s, writer, fp32({embeddingWidth}), output + "_bias",
                  std::vector<float>(static_cast<size_t>(embeddingWidth), 0.0f));
    statement(
        s, fp32({1, t, embeddingWidth}), output,
        "linear(bias = " + output + "_bias, weight = " + output + "_weight, x = " + output + "_stacked)");
}

}  // namespace

void writeSortformerStandInModel(const std::filesystem::path& bundle,
                                 const SortformerToneModelOptions& options, uint32_t seed) {
    // A randomly weighted model with the tone model's streaming inputs and outputs; it takes only
    // the geometry, the fixed chunk length and the metadata from `options`, always uses the
    // suffixed output names and float32 embeddings.
    const StreamingShape g(options);
    RandomWeights random{std::mt19937(seed)};
    MlBundleWriter writer(bundle);
    std::string s;
    appendPreEncoder(s, writer, random, "chunk", g.chunkMel, "chunk_pre_encoder_embs_out");
    appendChunkLength(s, options, "chunk_pre_encoder_lengths_out");
    // Here the full 512-wide cache, FIFO and chunk embeddings are packed, so the transformer runs
    // over all g.rows rows.
    appendPackedRows(s, writer, g, "spkcache", "fifo", "chunk_pre_encoder_embs_out", embeddingWidth,
                     "packed");
    appendTransformer(s, writer, random, g.rows, "packed", "speaker_preds_out");
    writer.write(toneProgram(streamingParameters(g), s,
                             "speaker_preds_out, chunk_pre_encoder_lengths_out, chunk_pre_encoder_embs_out"));
    writeMetadata(bundle, streamingInputs(g),
                  {{"speaker_preds_out", "Float32", {1, g.rows, speakers}},
                   {"chunk_pre_encoder_lengths_out", "Int32", {1}},
                   {"chunk_pre_encoder_embs_out", "Float32", {1, g.chunkFrames, embeddingWidth}}},
                  geometryMetadata(options));
}

void writeOfflineSortformerStandInModel(const std::filesystem::path& bundle, uint32_t seed) {
    // The same seed gives the same weights, as the pre-encoder and the transformer draw theirs in
    // a fixed order.
    RandomWeights random{std::mt19937(seed)};
    MlBundleWriter writer(bundle);
    std::string s;
    // The mel input is band-major, so it is transposed to time-major before being stacked into
    // model frames.
    statement(s, fp32({1, offlineMelFrames, melBands}), "time_major",
              "transpose(perm = " + ints({0, 2, 1}) + ", x = mel)");
    appendPreEncoder(s, writer, random, "time_major", offlineMelFrames, "frames");
    appendTransformer(s, writer, random, offlineWindowFrames, "frames", "speaker_preds");
    writer.write(toneProgram(fp32({1, melBands, offlineMelFrames}) + " mel, " + int32({1}) + " mel_length", s,
                             "speaker_preds"));
    writeMetadata(bundle, {{"mel", "Float32", {1, melBands, offlineMelFrames}}, {"mel_length", "Int32", {1}}},
                  {{"speaker_preds", "Float32", {1, offlineWindowFrames, speakers}}},
                  nlohmann::ordered_json::object());
}

}  // namespace tessaphone::testing
