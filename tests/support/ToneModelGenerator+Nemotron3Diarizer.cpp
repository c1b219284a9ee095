// The Nemotron 3 diarizer's tone model set and its benchmark stand-in (see the header's section).

#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator+Eend.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

using namespace eend;

namespace {

constexpr int64_t dims = 512;
// Width of every speaker output row. speakerActivity pads the speaker columns up to it, so the
// tone options may hold at most eight speakers.
constexpr int64_t speakerSlots = 8;
constexpr int64_t bands = 128;
// Mel frames per encoder frame: a chunk of c encoder frames carries c × 8 mel rows, and each
// packed row spans eight 10 ms rows.
constexpr int64_t subsampling = 8;

/// Mean log-mel of band k over the middle frames of one second of audio, with or without a burst.
float bandLevel(size_t speaker, bool burst, const EendToneOptions& tones) {
    std::vector<SpeakerBurst> bursts;
    if (burst) bursts.push_back({speaker, 0.0, 1.0});
    const auto audio = synthesizeEendBursts(bursts, 1.0, tones);
    // Uses the streaming front end's own mel settings, so the measured levels are on the same
    // scale as the mel rows the tone models read.
    AudioMelSpectrogram mel(Nemotron3StreamingFrontend::melSettings(0.97f));
    const auto result = mel.computeFlatTransposed(audio, 0.0f);
    const int64_t band = eendToneBand(speaker);
    double sum = 0;
    int64_t count = 0;
    // Ten frames at each end are left out, so the mean covers only frames well inside the second.
    // This needs more than 20 mel frames, or count stays zero.
    for (int64_t f = 10; f < result.melLength - 10; ++f, ++count)
        sum += result.mel[static_cast<size_t>(f * bands + band)];
    return static_cast<float>(sum / static_cast<double>(count));
}

std::vector<float> thresholds(const EendToneOptions& tones) {
    // One threshold per speaker, in speaker order, matching the columns speakerActivity compares
    // against.
    std::vector<float> theta(tones.speakers);
    for (size_t k = 0; k < tones.speakers; ++k)
        theta[k] = nemotron3ToneThreshold(k, tones);
    return theta;
}

/// [128, speakers]: one-hot of each speaker's band.
std::vector<float> bandSelection(size_t speakers, float weight) {
    // Row-major [band, speaker] with entry band × speakers + k. Multiplying mel rows [.., 128] by
    // it copies band eendToneBand(k) into column k, scaled by weight.
    std::vector<float> select(static_cast<size_t>(bands) * speakers, 0.0f);
    for (size_t k = 0; k < speakers; ++k)
        select[static_cast<size_t>(eendToneBand(k)) * speakers + k] = weight;
    return select;
}

/// `name` = sigmoid(α × (x − θ)) for the speaker columns, padded with zero columns to 8 slots.
void speakerActivity(Mil& mil, const std::string& name, const std::string& x, int64_t rows, size_t speakers,
                     const Nemotron3ToneModelOptions& options) {
    const auto s = static_cast<int64_t>(speakers);
    mil.constant(name + "_theta", {s}, thresholds(options.tones));
    // The sharpness α comes from the options. Example: a level 1 above θ with α 4 gives sigmoid(4)
    // ≈ 0.98.
    mil.activity(fp32({1, rows, s}), name + "_active", x, name + "_theta", options.sharpness);
    // Slots past the speaker count are constant zeros, so unused slots never report activity.
    mil.constant(name + "_silent", {1, rows, speakerSlots - s},
                 std::vector<float>(static_cast<size_t>(rows * (speakerSlots - s)), 0.0f));
    mil.concat(fp32({1, rows, speakerSlots}), name, 2, {name + "_active", name + "_silent"});
}

// Ascending int32 indices 0 … count − 1, used as the position constants that the packing compares
// with the length inputs.
std::vector<int32_t> iota(int64_t count) {
    std::vector<int32_t> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), 0);
    return values;
}

/// Writes the program and metadata of a monolithic model: the six inputs and three outputs of the
/// family's interface around `mil`'s statements.
void writeMonolithicBundle(const std::filesystem::path& bundle, const Mil& mil, int64_t c, int64_t lf, int64_t lc) {
    const int64_t cm = c * subsampling;
    // packed = cache rows + FIFO rows + chunk rows, the row count of both prediction outputs.
    const int64_t packed = lc + lf + c;
    const std::string parameters = fp32({1, cm, bands}) + " chunk, " + int32({1}) + " chunk_lengths, " +
                                   fp32({1, lc, dims}) + " spkcache, " + int32({1}) + " spkcache_lengths, " +
                                   fp32({1, lf, dims}) + " fifo, " + int32({1}) + " fifo_lengths";
    // The statements go between these six parameters and the three named outputs, so mil must
    // define every output name.
    mil.writer.write(toneProgram(parameters, mil.text, "speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs"));
    writeFeatureMetadata(bundle,
                         {{"chunk", "Float32", {1, cm, bands}},
                          {"chunk_lengths", "Int32", {1}},
                          {"spkcache", "Float32", {1, lc, dims}},
                          {"spkcache_lengths", "Int32", {1}},
                          {"fifo", "Float32", {1, lf, dims}},
                          {"fifo_lengths", "Int32", {1}}},
                         {{"speaker_preds", "Float32", {1, packed, speakerSlots}},
                          {"speaker_preds_10ms", "Float32", {1, packed * subsampling, speakerSlots}},
                          {"chunk_pre_encode_embs", "Float32", {1, c, dims}}},
                         {});
    writeToneBundleMarker(bundle);
}

}  // namespace

float nemotron3ToneThreshold(size_t speaker, const EendToneOptions& tones) {
    // Midpoint of the silent and burst levels. Example: silence −20 and burst −4 give −12, so the
    // band crosses it only while the speaker's tone sounds.
    return (bandLevel(speaker, false, tones) + bandLevel(speaker, true, tones)) / 2;
}

void writeNemotron3ToneBuffers(const std::filesystem::path& folder, const Nemotron3ToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    // Silence embedding: the speaker dims hold −30, far below the thresholds, the last of the 512
    // dims holds nemotron3ToneSilenceMarker, and the rest stay zero.
    std::vector<float> silence(static_cast<size_t>(dims), 0.0f);
    for (size_t k = 0; k < options.tones.speakers; ++k)
        silence[k] = -30;
    silence.back() = nemotron3ToneSilenceMarker;
    // Written as raw float32 bytes in native order, four per value, with no header.
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(silence.data()), static_cast<std::streamsize>(silence.size() * 4));
    // Projection [8 × 128, 512]: row f × 128 + band of speaker k has 1/8 in column k. A flattened
    // encoder frame times it therefore gives the band's mean over its eight mel frames, the same
    // value the monolithic pre-encoder computes.
    std::vector<float> projection(static_cast<size_t>(subsampling * bands * dims), 0.0f);
    for (size_t k = 0; k < options.tones.speakers; ++k)
        for (int64_t f = 0; f < subsampling; ++f)
            projection[static_cast<size_t>((f * bands + eendToneBand(k)) * dims) + k] = 1.0f / subsampling;
    std::ofstream(folder / "pre_encode_proj_t.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(projection.data()), static_cast<std::streamsize>(projection.size() * 4));
}

void writeNemotron3ToneModel(const std::filesystem::path& bundle, int64_t c, int64_t lf, int64_t lc,
                             const Nemotron3ToneModelOptions& options) {
    const size_t speakers = options.tones.speakers;
    const int64_t cm = c * subsampling;
    const int64_t packed = lc + lf + c;
    MlBundleWriter writer(bundle);
    Mil mil{writer, {}};
    // The pre-encoder: each speaker dim is the mean of its band over the encoder frame's 8 mel frames.
    mil.reshape("grouped", "chunk", {1, c, subsampling, bands});
    mil.add(fp32({1, c, bands}), "frame_mean",
            "reduce_mean(axes = " + int32({1}) + "([2]), keep_dims = bool(false), x = grouped)");
    // One-hot band-to-dim map: dim k takes the band of speaker k, and dims from the speaker count
    // up to 511 stay zero.
    std::vector<float> toDims(static_cast<size_t>(bands * dims), 0.0f);
    for (size_t k = 0; k < speakers; ++k)
        toDims[static_cast<size_t>(eendToneBand(k) * dims) + k] = 1;
    mil.constant("pre_encode", {bands, dims}, toDims);
    mil.matmul(fp32({1, c, dims}), "chunk_pre_encode_embs", "frame_mean", "pre_encode");
    // Packing: valid cache rows, valid FIFO rows, then the chunk rows.
    mil.concat(fp32({1, packed, dims}), "table", 1, {"spkcache", "fifo", "chunk_pre_encode_embs"});
    // Position p maps to table row p while p < spkcache_lengths. While p < cache + FIFO lengths it
    // maps to p − spkcache_lengths + lc, and after that to p − (cache + FIFO) + lc + lf. Example:
    // lc 4, lf 3, c 2 (packed 9) with lengths 2 and 1. Positions 0 and 1 give rows 0 and 1; 2
    // gives 4; 3 and 4 give 7 and 8; 5 … 8 give 9 … 12, which clamp to 8.
    mil.constantInt("positions", {packed}, iota(packed));
    mil.add(int32({1}), "cache_fifo", "add(x = spkcache_lengths, y = fifo_lengths)");
    mil.add("tensor<bool, [" + std::to_string(packed) + "]>", "in_cache", "less(x = positions, y = spkcache_lengths)");
    mil.add("tensor<bool, [" + std::to_string(packed) + "]>", "in_fifo", "less(x = positions, y = cache_fifo)");
    mil.add(int32({packed}), "from_cache_start", "sub(x = positions, y = spkcache_lengths)");
    mil.add(int32({packed}), "fifo_row", "add(x = from_cache_start, y = int32(" + std::to_string(lc) + "))");
    mil.add(int32({packed}), "from_chunk_start", "sub(x = positions, y = cache_fifo)");
    mil.add(int32({packed}), "chunk_row", "add(x = from_chunk_start, y = int32(" + std::to_string(lc + lf) + "))");
    mil.add(int32({packed}), "after_cache", "select(a = fifo_row, b = chunk_row, cond = in_fifo)");
    mil.add(int32({packed}), "row_any", "select(a = positions, b = after_cache, cond = in_cache)");
    // Clamping keeps every index inside the table, so positions past the valid rows repeat the
    // last table row.
    mil.add(int32({packed}), "row_low", "minimum(x = row_any, y = int32(" + std::to_string(packed - 1) + "))");
    mil.add(int32({packed}), "row", "maximum(x = row_low, y = int32(0))");
    mil.add(fp32({1, packed, dims}), "packed", "gather(axis = int32(1), indices = row, x = table)");
    const auto s = static_cast<int64_t>(speakers);
    // Only the first dims carry tone levels, so only they are thresholded.
    mil.slice(fp32({1, packed, s}), "packed_dims", "packed", {0, 0, 0}, {1, packed, s});
    speakerActivity(mil, "speaker_preds", "packed_dims", packed, speakers, options);
    // 10 ms rows: each mel frame of the chunk rows, zero elsewhere.
    mil.constant("band_select", {bands, s}, bandSelection(speakers, 1));
    mil.matmul(fp32({1, cm, s}), "mel_bands", "chunk", "band_select");
    speakerActivity(mil, "mel_active", "mel_bands", cm, speakers, options);
    mil.constant("silent_row", {1, 1, speakerSlots}, std::vector<float>(speakerSlots, 0.0f));
    // Row 0 is all zeros, and mel frame m sits at row m + 1.
    mil.concat(fp32({1, cm + 1, speakerSlots}), "mel_table", 1, {"silent_row", "mel_active"});
    mil.constantInt("fine_positions", {packed * subsampling}, iota(packed * subsampling));
    // The chunk's first 10 ms row begins at (cache + FIFO rows) × 8.
    mil.add(int32({1}), "fine_start", "mul(x = cache_fifo, y = int32(" + std::to_string(subsampling) + "))");
    mil.add(int32({packed * subsampling}), "fine_offset", "sub(x = fine_positions, y = fine_start)");
    mil.add(int32({packed * subsampling}), "fine_shifted", "add(x = fine_offset, y = int32(1))");
    // The fine row is clamp(p − start + 1, 0, cm). Positions before the chunk read the zero row 0,
    // and positions past its cm rows repeat the last mel frame. Example: cache + FIFO of 3 gives
    // start 24, so position 23 reads row 0 and position 24 reads row 1 (mel frame 0).
    mil.add(int32({packed * subsampling}), "fine_low", "minimum(x = fine_shifted, y = int32(" + std::to_string(cm) + "))");
    mil.add(int32({packed * subsampling}), "fine_row", "maximum(x = fine_low, y = int32(0))");
    mil.add(fp32({1, packed * subsampling, speakerSlots}), "speaker_preds_10ms",
            "gather(axis = int32(1), indices = fine_row, x = mel_table)");
    writeMonolithicBundle(bundle, mil, c, lf, lc);
}

void writeNemotron3SplitToneModel(const std::filesystem::path& bundle, int64_t packed,
                                  const Nemotron3ToneModelOptions& options) {
    const size_t speakers = options.tones.speakers;
    const auto s = static_cast<int64_t>(speakers);
    MlBundleWriter writer(bundle);
    Mil mil{writer, {}};
    // Reads the first dims of the packed rows given as input, as the monolithic model does after
    // its own packing.
    mil.slice(fp32({1, packed, s}), "packed_dims", "packed", {0, 0, 0}, {1, packed, s});
    speakerActivity(mil, "raw_preds", "packed_dims", packed, speakers, options);
    // The bias only confirms the mask here: 0 on valid rows.
    mil.reshape("bias_rows", "attn_bias", {1, packed, 1});
    // Multiplying by zero and adding leaves output_mask unchanged for finite bias values, while
    // attn_bias stays an input the program reads.
    mil.add(fp32({1, packed, 1}), "bias_zero", "mul(x = bias_rows, y = fp32(0x0p+0))");
    mil.add(fp32({1, packed, 1}), "row_mask", "add(x = output_mask, y = bias_zero)");
    // Rows with mask 0 give all-zero predictions, and rows with mask 1 keep theirs.
    mil.add(fp32({1, packed, speakerSlots}), "speaker_preds", "mul(x = raw_preds, y = row_mask)");
    mil.reshape("pred_rows", "speaker_preds", {1, packed, 1, speakerSlots});
    // Repeats each packed row for its eight 10 ms rows; the monolithic model reads mel frames
    // instead.
    mil.add(fp32({1, packed, subsampling, speakerSlots}), "pred_tiled",
            "tile(reps = " + int32({4}) + "([1, 1, " + std::to_string(subsampling) + ", 1]), x = pred_rows)");
    mil.reshape("speaker_preds_10ms", "pred_tiled", {1, packed * subsampling, speakerSlots});
    writer.write(toneProgram(fp32({1, packed, dims}) + " packed, " + fp32({1, 1, 1, packed}) + " attn_bias, " +
                                 fp32({1, packed, 1}) + " output_mask",
                             mil.text, "speaker_preds, speaker_preds_10ms"));
    writeFeatureMetadata(bundle,
                         {{"packed", "Float32", {1, packed, dims}},
                          {"attn_bias", "Float32", {1, 1, 1, packed}},
                          {"output_mask", "Float32", {1, packed, 1}}},
                         {{"speaker_preds", "Float32", {1, packed, speakerSlots}},
                          {"speaker_preds_10ms", "Float32", {1, packed * subsampling, speakerSlots}}},
                         {});
    writeToneBundleMarker(bundle);
}

void writeNemotron3ToneRepository(const std::filesystem::path& folder, const Nemotron3ToneModelOptions& options) {
    // The fast and offline presets each get a monolithic model in their hub folder, sized by their
    // own chunk, FIFO and cache lengths.
    for (const auto& config : {Nemotron3Config::fast(), Nemotron3Config::offline()})
        writeNemotron3ToneModel(folder / config.hubSubdirectory() / config.modelFileName, config.chunkEncFrames(),
                                config.fifoLen, config.spkcacheLen, options);
    const auto split = *Nemotron3Config::preset("fast32-split");
    // The split model is sized only by the preset's packed frame count.
    writeNemotron3SplitToneModel(folder / split.hubSubdirectory() / split.modelFileName, split.packedFrames(), options);
    // The buffers go to the folder root, beside the hub subdirectories.
    writeNemotron3ToneBuffers(folder, options);
}

void writeNemotron3StandInModel(const std::filesystem::path& bundle, int64_t layers, uint32_t seed) {
    const auto config = Nemotron3Config::offline();
    const int64_t c = config.chunkEncFrames();
    const int64_t lc = config.spkcacheLen;
    const int64_t lf = config.fifoLen;
    const int64_t packed = config.packedFrames();
    constexpr int64_t ffn = 2048;
    // A seeded generator: the same seed and layer count give the same weights.
    std::mt19937 random(seed);
    MlBundleWriter writer(bundle);
    Mil mil{writer, {}};
    const auto linear = [&](const std::string& name, const std::string& x, int64_t rows, int64_t in, int64_t out) {
        return mil.linear(random, name, x, rows, in, out);
    };
    mil.reshape("chunk_rows", "chunk", {c, subsampling * bands});
    linear("pre_encode", "chunk_rows", c, subsampling * bands, dims);
    mil.reshape("chunk_pre_encode_embs", "pre_encode", {1, c, dims});
    mil.reshape("cache_rows", "spkcache", {lc, dims});
    mil.reshape("fifo_rows", "fifo", {lf, dims});
    // Cache, FIFO and chunk rows are joined in full and the length inputs go unused, so every run
    // processes the whole packed width.
    mil.concat(fp32({packed, dims}), "x0", 0, {"cache_rows", "fifo_rows", "pre_encode"});
    std::string x = "x0";
    for (int64_t l = 0; l < layers; ++l) {
        const std::string p = "l" + std::to_string(l);
        mil.constant(p + "_gamma", {dims}, std::vector<float>(dims, 1.0f));
        mil.constant(p + "_beta", {dims}, std::vector<float>(dims, 0.0f));
        // Layer norm over the 512 dims with unit gamma and zero beta, applied before each block.
        mil.add(fp32({packed, dims}), p + "_norm",
                "layer_norm(axes = " + int32({1}) + "([-1]), beta = " + p + "_beta, epsilon = fp32(0x1.4f8b58p-17), gamma = " +
                    p + "_gamma, x = " + x + ")");
        x = mil.block(random, p, p + "_norm", x, packed, dims, ffn, "_act");
    }
    linear("head", x, packed, dims, speakerSlots);
    // The sigmoid gives a probability in (0, 1) for all eight slots, padded ones included.
    mil.add(fp32({packed, speakerSlots}), "head_probs", "sigmoid(x = head)");
    mil.reshape("speaker_preds", "head_probs", {1, packed, speakerSlots});
    mil.reshape("pred_rows", "head_probs", {1, packed, 1, speakerSlots});
    mil.add(fp32({1, packed, subsampling, speakerSlots}), "pred_tiled",
            "tile(reps = " + int32({4}) + "([1, 1, " + std::to_string(subsampling) + ", 1]), x = pred_rows)");
    mil.reshape("speaker_preds_10ms", "pred_tiled", {1, packed * subsampling, speakerSlots});
    writeMonolithicBundle(bundle, mil, c, lf, lc);
}

}  // namespace tessaphone::testing
