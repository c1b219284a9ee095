// The Kokoro speech engine's tone models (see the header's section).

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <random>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "platform/crypto/Digest.hpp"
#include "platform/dsp/ComplexDFT.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

// Samples per frame. The vocoders make 600 samples for each frame of the pitch curve, and
// readKokoroToneRuns cuts audio into windows of this length. Its bins are read as 40 Hz apart, so
// 600 samples span 1/40 s, which puts the rate at 24000 samples per second.
constexpr int64_t kFrame = 600;
// Width of the hidden rows in the tone set. Token ids 0 to 15 each land on their own unit row of
// "d" through the identity block of "projection". Ids from 16 up to 767 give all-zero rows.
constexpr int64_t kHidden = 16;
// Width of "bert_dur", which is also the one-hot size, so each token id from 0 to 767 becomes its
// own unit row.
constexpr int64_t kBert = 768;

// Wraps a MIL expression in a cast to fp32, so that arithmetic on the fp16 and int32 inputs runs
// in fp32.
std::string fp32Cast(const std::string& x) { return "cast(dtype = string(\"fp32\"), x = " + x + ")"; }

/// The program, with the flexible-shape attribute the current bundles carry (unless `legacy`).
std::string program(const std::string& parameters, const std::string& statements, const std::string& results,
                    const std::string& firstInput, const std::string& defaultShape, bool legacy) {
    // Stays empty for `legacy` bundles. Otherwise it names `firstInput` with `defaultShape` as the
    // only entry of the default-shapes dictionary.
    std::string attribute;
    if (!legacy)
        attribute = " [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>((\"DefaultShapes\", "
                    "{{\"" + firstInput + "\", " + defaultShape + "}}))]";
    // Assembles the whole MIL text: version header, one "main" function with its parameters and
    // optional attribute, the statement lines, and the comma-separated result names.
    return "program(1.3)\n{\n    func main<ios17>(" + parameters + ")" + attribute + " {\n" + statements + "    } -> (" +
           results + ");\n}\n";
}

/// Writes the metadata with every input flexible within its range.
void writeMetadata(const fs::path& bundle, const std::vector<std::pair<MlFeature, std::string>>& inputs,
                   const std::vector<MlFeature>& outputs) {
    // Each input carries its range string next to its feature. The marker file and an analytics
    // "coremldata.bin" holding "tone" are then added beside the metadata, so each bundle is
    // complete on disk.
    writeRangedMetadata(bundle, inputs, outputs);
    writeToneBundleMarker(bundle);
    fs::create_directories(bundle / "analytics");
    std::ofstream(bundle / "analytics" / "coremldata.bin") << "tone";
}

// Sequence range for token inputs: batch fixed at 1, length from 1 to 512.
const std::string kTokens = "[[1, 1], [1, 512]]";
// Range for hidden-by-frame inputs: 16 channels fixed, 1 to 2000 frames.
const std::string kFrames = "[[1, 1], [" + std::to_string(kHidden) + ", " + std::to_string(kHidden) + "], [1, 2000]]";
// Range for pitch and noise curves. There are two values per frame, so 2000 frames give up to
// 4000.
const std::string kCurve = "[[1, 1], [1, 4000]]";
// Range for raw audio: 2000 frames of 600 samples give at most 1200000 samples.
const std::string kSamples = "[[1, 1], [1, 1200000]]";

void writeAlbert(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, ?, 768]>", "bert_dur",
              "one_hot(axis = int32(-1), indices = input_ids, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(768))");
    writer.write(program("tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask", s, "bert_dur",
                         "input_ids", "[1, 8]", options.withoutFlexibleShapeMarker),
                 true);
    writeMetadata(bundle, {{{"input_ids", "Int32", {1, 8}}, kTokens}, {{"attention_mask", "Int32", {1, 8}}, kTokens}},
                  {{"bert_dur", "Float32", {1, 8, kBert}}});
}

/// Writes a duration model's program (BERT states, ids, style, speed and mask to "duration", "d" and
/// "t_en" of `hidden`) and metadata.
void finishDuration(const fs::path& bundle, MlBundleWriter& writer, const std::string& s, int64_t hidden, bool legacy) {
    // Every duration model shares these inputs and outputs. Only the statements in `s` and the
    // `hidden` width of "d" and "t_en" change, and the metadata ranges fix the BERT width at 768.
    writer.write(program("tensor<fp16, [1, ?, 768]> bert_dur, tensor<int32, [1, ?]> input_ids, tensor<fp16, [1, 128]> "
                         "style_s, tensor<fp16, [1]> speed, tensor<int32, [1, ?]> attention_mask",
                         s, "duration, d, t_en", "input_ids", "[1, 8]", legacy),
                 true);
    writeMetadata(bundle,
                  {{{"bert_dur", "Float16", {1, 8, kBert}}, "[[1, 1], [1, 512], [768, 768]]"},
                   {{"input_ids", "Int32", {1, 8}}, kTokens},
                   {{"style_s", "Float16", {1, 128}}, ""},
                   {{"speed", "Float16", {1}}, ""},
                   {{"attention_mask", "Int32", {1, 8}}, kTokens}},
                  {{"duration", "Float32", {1, 8}}, {"d", "Float32", {1, 8, hidden}}, {"t_en", "Float32", {1, hidden, 8}}});
}

// Duration model of the tone set. Because "bert_dur" is one-hot, each matmul picks one table row
// per token. For example, id 3 gets 2 + 2 * (3 % 2) = 4 frames, and at speed 2 "duration" becomes
// 2.
void writePostAlbert(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    // One duration per possible id, filled from kokoroToneDuration, so id 0 and any other even id
    // get 2 frames and odd ids get 4.
    std::vector<float> durations(kBert, 0.0f);
    // An identity block on the first 16 rows of a 768 x 16 matrix, so "d" keeps ids below 16 as
    // one-hot and drops the rest.
    std::vector<float> projection(kBert * kHidden, 0.0f);
    for (int32_t id = 0; id < static_cast<int32_t>(kBert); ++id) durations[id] = static_cast<float>(kokoroToneDuration(id));
    for (int64_t id = 0; id < kHidden; ++id) projection[id * kHidden + id] = 1.0f;
    constant(s, writer, "tensor<fp32, [768, 1]>", "duration_table", durations);
    constant(s, writer, "tensor<fp32, [768, 16]>", "projection", projection);
    statement(s, "tensor<fp32, [1, ?, 768]>", "bert", fp32Cast("bert_dur"));
    statement(s, "tensor<fp32, [1, ?, 1]>", "frames_column",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = bert, y = duration_table)");
    statement(s, "tensor<fp32, [1, ?]>", "frames", "squeeze(axes = " + ints({2}) + ", x = frames_column)");
    statement(s, "tensor<fp32, [1]>", "rate", fp32Cast("speed"));
    // Divides frames by speed without rounding; the output stays fp32.
    statement(s, "tensor<fp32, [1, ?]>", "duration", "real_div(x = frames, y = rate)");
    statement(s, "tensor<fp32, [1, ?, 16]>", "d",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = bert, y = projection)");
    // "t_en" is "d" with its last two axes swapped, giving [1, 16, tokens].
    statement(s, "tensor<fp32, [1, 16, ?]>", "t_en", "transpose(perm = " + ints({0, 2, 1}) + ", x = d)");
    finishDuration(bundle, writer, s, kHidden, options.withoutFlexibleShapeMarker);
}

// Expands token rows into frame rows from the predicted durations. For counts [2, 4], "ends" is
// [2, 6] and the total is 6. Frames 0 and 1 have no end at or below them, so they map to token 0.
// Frames 2 to 5 pass end 2, so they map to token 1.
void writeAlignment(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<int32, [?]>", "counts", "squeeze(axes = " + ints({0}) + ", x = pred_dur)");
    statement(s, "tensor<fp32, [?]>", "counts_float", fp32Cast("counts"));
    // Inclusive cumulative sum, so each entry is the frame at which that token's span ends.
    statement(s, "tensor<fp32, [?]>", "ends", "cumsum(axis = int32(0), exclusive = bool(false), reverse = bool(false), x = counts_float)");
    statement(s, "fp32", "total", "reduce_sum(axes = " + ints({0}) + ", keep_dims = bool(false), x = counts_float)");
    statement(s, "int32", "total_int", "cast(dtype = string(\"int32\"), x = total)");
    // Frame indices from 0 to total - 1. The count of frames is the sum of the durations, not the
    // token count.
    statement(s, "tensor<int32, [?]>", "frame", "range_1d(end = total_int, start = int32(0), step = int32(1))");
    statement(s, "tensor<fp32, [?]>", "frame_float", fp32Cast("frame"));
    statement(s, "tensor<fp32, [?, 1]>", "frame_column", "expand_dims(axes = " + ints({1}) + ", x = frame_float)");
    statement(s, "tensor<fp32, [1, ?]>", "ends_row", "expand_dims(axes = " + ints({0}) + ", x = ends)");
    // Compares every frame against every token end by broadcasting. This builds a [frames, tokens]
    // matrix, so its cost grows with both lengths.
    statement(s, "tensor<bool, [?, ?]>", "passed", "less_equal(x = ends_row, y = frame_column)");
    statement(s, "tensor<fp32, [?, ?]>", "passed_float", fp32Cast("passed"));
    // Counting the ends already passed gives the index of the token that covers each frame.
    statement(s, "tensor<fp32, [?]>", "token_float", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(false), x = passed_float)");
    statement(s, "tensor<int32, [?]>", "token", "cast(dtype = string(\"int32\"), x = token_float)");
    statement(s, "tensor<fp32, [1, ?, 16]>", "rows", fp32Cast("d"));
    // Copies the covering token's row of "d" once for each of its frames.
    statement(s, "tensor<fp32, [1, ?, 16]>", "expanded",
              "gather(axis = int32(1), batch_dims = int32(0), indices = token, x = rows)");
    statement(s, "tensor<fp32, [1, 16, ?]>", "en", "transpose(perm = " + ints({0, 2, 1}) + ", x = expanded)");
    // "asr" is a copy of "en" under a second name, so both outputs carry the same expanded rows.
    statement(s, "tensor<fp32, [1, 16, ?]>", "asr", "mul(x = en, y = fp32(1))");
    writer.write(program("tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, 16]> d, tensor<fp16, [1, 16, ?]> t_en", s,
                         "en, asr", "pred_dur", "[1, 8]", options.withoutFlexibleShapeMarker),
                 true);
    writeMetadata(bundle,
                  {{{"pred_dur", "Int32", {1, 8}}, kTokens},
                   {{"d", "Float16", {1, 8, kHidden}}, "[[1, 1], [1, 512], [16, 16]]"},
                   {{"t_en", "Float16", {1, kHidden, 8}}, "[[1, 1], [16, 16], [1, 512]]"}},
                  {{"en", "Float32", {1, kHidden, 16}}, {"asr", "Float32", {1, kHidden, 16}}});
}

// Prosody model of the tone set. Each frame's one-hot row selects a frequency and a voiced flag.
// The voice's shift is added only to voiced frames, so id 0 stays at 0 Hz. For example, id 2 with
// a shift of 40 gives 200 + 160 + 40 = 400 Hz.
void writeProsody(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    std::vector<float> tones(kHidden, 0.0f);
    std::vector<float> voiced(kHidden, 0.0f);
    // Starting at id 1 leaves row 0 at frequency 0 and unvoiced, so frames of id 0 come out
    // silent.
    for (int32_t id = 1; id < static_cast<int32_t>(kHidden); ++id) {
        tones[id] = static_cast<float>(kokoroToneFrequency(id));
        voiced[id] = 1.0f;
    }
    constant(s, writer, "tensor<fp32, [16, 1]>", "tone_table", tones);
    constant(s, writer, "tensor<fp32, [16, 1]>", "voiced_table", voiced);
    statement(s, "tensor<fp32, [1, 16, ?]>", "hidden", fp32Cast("en"));
    statement(s, "tensor<fp32, [1, ?, 16]>", "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = hidden)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "tone",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = by_frame, y = tone_table)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "voicing",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = by_frame, y = voiced_table)");
    statement(s, "tensor<fp32, [1, 128]>", "style", fp32Cast("style_s"));
    // The shift is the first value of "style_s". kokoroToneVoicePack stores shiftHz at column 128
    // of each 256-wide row, which is the first value of that row's second half.
    statement(s, "tensor<fp32, [1, 1]>", "shift",
              "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 1}) + ", x = style)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "voiced_shift", "mul(x = voicing, y = shift)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "pitch", "add(x = tone, y = voiced_shift)");
    // Each frame's pitch is written twice and then flattened, so the curve has two equal values
    // per frame, laid out [1, 2F].
    statement(s, "tensor<fp32, [1, ?, 2]>", "pair", "concat(axis = int32(2), interleave = bool(false), values = (pitch, pitch))");
    statement(s, "tensor<fp32, [1, ?]>", "F0", "reshape(shape = " + ints({1, -1}) + ", x = pair)");
    // "N" has the curve's shape but is all zeros.
    statement(s, "tensor<fp32, [1, ?]>", "N", "mul(x = F0, y = fp32(0))");
    writer.write(program("tensor<fp16, [1, 16, ?]> en, tensor<fp16, [1, 128]> style_s", s, "F0, N", "en", "[1, 16, 8]",
                         options.withoutFlexibleShapeMarker),
                 true);
    writeMetadata(bundle, {{{"en", "Float16", {1, kHidden, 8}}, kFrames}, {{"style_s", "Float16", {1, 128}}, ""}},
                  {{"F0", "Float32", {1, 16}}, {"N", "Float32", {1, 16}}});
}

// Passes the pitch curve through as "x_source_0" and zeros as "x_source_1". The timbre, multiplied
// by zero, adds nothing but keeps "style_timbre" part of the computation.
void writeNoise(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, 1]>", "timbre",
              "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 1}) + ", x = style_timbre)");
    statement(s, "tensor<fp32, [1, 1]>", "no_timbre", "mul(x = timbre, y = fp32(0))");
    statement(s, "tensor<fp32, [1, ?]>", "x_source_0", "add(x = F0_curve, y = no_timbre)");
    statement(s, "tensor<fp32, [1, ?]>", "x_source_1", "mul(x = F0_curve, y = fp32(0))");
    writer.write(program("tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre", s, "x_source_0, x_source_1",
                         "F0_curve", "[1, 16]", options.withoutFlexibleShapeMarker),
                 true);
    writeMetadata(bundle, {{{"F0_curve", "Float32", {1, 16}}, kCurve}, {{"style_timbre", "Float32", {1, 128}}, ""}},
                  {{"x_source_0", "Float32", {1, 16}}, {"x_source_1", "Float32", {1, 16}}});
}

/// "tone" [1, 600F] = style_timbre[0] * sin(phase) from a float16 pitch curve [1, 2F] (300 samples per
/// value). The phase restarts at each frame: every tone fits a whole number of periods into 600
/// samples, so this is the running phase without the rounding a sum over a million samples collects.
void appendToneWave(std::string& s, const std::string& pitchInput) {
    // The pitch curve arrives as float16, so values are cast up before the phase is built.
    statement(s, "tensor<fp32, [1, ?]>", "pitch", fp32Cast(pitchInput));
    statement(s, "tensor<fp32, [1, ?, 1]>", "pitch_column", "expand_dims(axes = " + ints({2}) + ", x = pitch)");
    // Repeats each pitch value 300 times. The reshape then packs a frame's two values into its
    // first and second halves of 600 samples.
    statement(s, "tensor<fp32, [1, ?, 300]>", "pitch_tiled", "tile(reps = " + ints({1, 1, 300}) + ", x = pitch_column)");
    statement(s, "tensor<fp32, [1, ?, 600]>", "pitch_samples", "reshape(shape = " + ints({1, -1, 600}) + ", x = pitch_tiled)");
    // The factor is 2π/24000, the phase step in radians per sample for 1 Hz at 24000 samples per
    // second.
    statement(s, "tensor<fp32, [1, ?, 600]>", "step", "mul(x = pitch_samples, y = fp32(0.000261799387799))");
    // An exclusive sum, so the first sample of every frame has phase 0. Summing only along each
    // frame's own 600 samples keeps the rounding error small.
    statement(s, "tensor<fp32, [1, ?, 600]>", "phase",
              "cumsum(axis = int32(2), exclusive = bool(true), reverse = bool(false), x = step)");
    statement(s, "tensor<fp32, [1, ?, 600]>", "frame_wave", "sin(x = phase)");
    statement(s, "tensor<fp32, [1, ?]>", "wave", "reshape(shape = " + ints({1, -1}) + ", x = frame_wave)");
    statement(s, "tensor<fp32, [1, 128]>", "timbre", fp32Cast("style_timbre"));
    // The amplitude is the first value of "style_timbre"; kokoroToneVoicePack puts it at column 0
    // of each row.
    statement(s, "tensor<fp32, [1, 1]>", "amplitude",
              "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 1}) + ", x = timbre)");
    statement(s, "tensor<fp32, [1, ?]>", "tone", "mul(x = wave, y = amplitude)");
}

/// Writes a vocoder's program (asr [1, hidden, ?], the curves and the timbre to "x_pre") and metadata.
void finishVocoder(const fs::path& bundle, MlBundleWriter& writer, const std::string& s, int64_t hidden,
                   const std::string& frameRange, bool legacy) {
    // `hidden` fixes the channel count of "asr". The curves and noise sources stay flexible up to
    // 4000 values. The declared "x_pre" of 4800 samples matches 8 frames of 600.
    const std::string h = std::to_string(hidden);
    writer.write(program("tensor<fp16, [1, " + h + ", ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                         "tensor<fp16, [1, ?]> x_source_0, tensor<fp16, [1, ?]> x_source_1, tensor<fp16, [1, 128]> style_timbre",
                         s, "x_pre", "F0_curve", "[1, 16]", legacy),
                 true);
    writeMetadata(bundle,
                  {{{"asr", "Float16", {1, hidden, 8}}, frameRange},
                   {{"F0_curve", "Float16", {1, 16}}, kCurve},
                   {{"N_pred", "Float16", {1, 16}}, kCurve},
                   {{"x_source_0", "Float16", {1, 16}}, kCurve},
                   {{"x_source_1", "Float16", {1, 16}}, kCurve},
                   {{"style_timbre", "Float16", {1, 128}}, ""}},
                  {{"x_pre", "Float32", {1, 4800}}});
}

// The tone set's vocoder outputs the sine wave built from "F0_curve" alone as "x_pre".
void writeVocoder(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    appendToneWave(s, "F0_curve");
    statement(s, "tensor<fp32, [1, ?]>", "x_pre", "mul(x = tone, y = fp32(1))");
    finishVocoder(bundle, writer, s, kHidden, kFrames, options.withoutFlexibleShapeMarker);
}

void writeTail(const fs::path& bundle, const KokoroToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    // With `nanAudio`, 0 / 0 makes every sample NaN under IEEE arithmetic, while the shape follows
    // "x_pre".
    if (options.nanAudio) {
        statement(s, "tensor<fp32, [1, ?]>", "zero", "mul(x = x_pre, y = fp32(0))");
        statement(s, "tensor<fp32, [1, ?]>", "audio", "real_div(x = zero, y = fp32(0))");
    } else {
        // Otherwise "audio" copies "x_pre" unchanged.
        statement(s, "tensor<fp32, [1, ?]>", "audio", "mul(x = x_pre, y = fp32(1))");
    }
    writer.write(program("tensor<fp32, [1, ?]> x_pre", s, "audio", "x_pre", "[1, 4800]", options.withoutFlexibleShapeMarker),
                 true);
    writeMetadata(bundle, {{{"x_pre", "Float32", {1, 4800}}, kSamples}}, {{"audio", "Float32", {1, 4800}}});
}

// A fixed-length BERT bucket. Its inputs have exactly `length` tokens and empty range strings, and
// the default shape in the program equals that length, so padding to the bucket is left to the
// caller.
void writeAlbertBucket(const fs::path& bundle, int64_t length) {
    MlBundleWriter writer(bundle);
    std::string s;
    const std::string shape = "[1, " + std::to_string(length) + "]";
    statement(s, "tensor<fp32, [1, " + std::to_string(length) + ", 768]>", "bert_dur",
              "one_hot(axis = int32(-1), indices = input_ids, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(768))");
    writer.write(program("tensor<int32, " + shape + "> input_ids, tensor<int32, " + shape + "> attention_mask", s, "bert_dur",
                         "input_ids", shape, false),
                 true);
    writeMetadata(bundle, {{{"input_ids", "Int32", {1, length}}, ""}, {{"attention_mask", "Int32", {1, length}}, ""}},
                  {{"bert_dur", "Float32", {1, length, kBert}}});
}

// A fixed-size decoder bucket for `frames` frames. It takes 2 * `frames` curve values and a [1, 1,
// frames] mask, and returns the pitch curve as "features" after an fp32 round trip.
void writeDecoderBucket(const fs::path& bundle, int64_t frames) {
    MlBundleWriter writer(bundle);
    std::string s;
    const auto d = std::to_string(frames);
    const auto d2 = std::to_string(2 * frames);
    statement(s, "tensor<fp32, [1, " + d2 + "]>", "pitch", fp32Cast("F0_curve"));
    statement(s, "tensor<fp16, [1, " + d2 + "]>", "features", "cast(dtype = string(\"fp16\"), x = pitch)");
    writer.write(program("tensor<fp16, [1, 16, " + d + "]> asr, tensor<fp16, [1, " + d2 + "]> F0_curve, tensor<fp16, [1, " + d2 +
                             "]> N_pred, tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, 1, " + d + "]> mask",
                         s, "features", "F0_curve", "[1, " + d2 + "]", false),
                 true);
    writeMetadata(bundle,
                  {{{"asr", "Float16", {1, kHidden, frames}}, ""},
                   {{"F0_curve", "Float16", {1, 2 * frames}}, ""},
                   {{"N_pred", "Float16", {1, 2 * frames}}, ""},
                   {{"style_timbre", "Float16", {1, 128}}, ""},
                   {{"mask", "Float16", {1, 1, frames}}, ""}},
                  {{"features", "Float16", {1, 2 * frames}}});
}

// Turns "features" into the tone wave and gates it with an envelope taken from the harmonic
// spectrum "har". The result is silence wherever those channels carry too little energy.
void writeSourceGenerator(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    appendToneWave(s, "features");
    // The envelope: open where the harmonic source's spectrum has AC energy, per hop of 5 samples.
    statement(s, "tensor<fp32, [1, 10, ?]>", "ac",
              "slice_by_index(begin = " + ints({0, 1, 0}) + ", end = " + ints({1, 11, 0}) +
                  ", end_mask = tensor<bool, [3]>([false, false, true]), x = har)");
    statement(s, "tensor<fp32, [1, ?]>", "energy", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(false), x = ac)");
    // The gate is a steep sigmoid centered on 0.005. Energy 0 gives sigmoid(-10), about 0.00005;
    // energy 0.006 gives sigmoid(2), about 0.88; energy 0.01 gives sigmoid(10), close to 1.
    statement(s, "tensor<fp32, [1, ?]>", "above", "sub(x = energy, y = fp32(0.005))");
    statement(s, "tensor<fp32, [1, ?]>", "steep", "mul(x = above, y = fp32(2000))");
    statement(s, "tensor<fp32, [1, ?]>", "gate", "sigmoid(x = steep)");
    statement(s, "tensor<fp32, [1, ?, 1]>", "gate_column", "expand_dims(axes = " + ints({2}) + ", x = gate)");
    // Each hop's gate value covers 5 samples. 961 hops give 4805 samples for an 8-frame tone of
    // 4800.
    statement(s, "tensor<fp32, [1, ?, 5]>", "gate_tiled", "tile(reps = " + ints({1, 1, 5}) + ", x = gate_column)");
    statement(s, "tensor<fp32, [1, ?]>", "gate_samples", "reshape(shape = " + ints({1, -1}) + ", x = gate_tiled)");
    statement(s, "tensor<int32, [2]>", "tone_shape", "shape(x = tone)");
    // Trims the gate to the tone's length, taken at run time with "shape", so the extra samples of
    // the last hop are dropped before the multiply.
    statement(s, "tensor<fp32, [1, ?]>", "envelope",
              "slice_by_index(begin = " + ints({0, 0}) + ", end = tone_shape, x = gate_samples)");
    statement(s, "tensor<fp32, [1, ?]>", "audio", "mul(x = tone, y = envelope)");
    writer.write(program("tensor<fp16, [1, ?]> features, tensor<fp32, [1, 22, ?]> har, tensor<fp16, [1, 128]> style_timbre",
                         s, "audio", "features", "[1, 16]", false),
                 true);
    // "har" allows up to 240001 hops. Times 5 that is 1200005 samples, enough to cover the largest
    // 1200000-sample tone.
    writeMetadata(bundle,
                  {{{"features", "Float16", {1, 16}}, kCurve},
                   {{"har", "Float32", {1, 22, 961}}, "[[1, 1], [22, 22], [1, 240001]]"},
                   {{"style_timbre", "Float16", {1, 128}}, ""}},
                  {{"audio", "Float32", {1, 4800}}});
}

}  // namespace

const std::vector<std::string>& kokoroTonePhonemes() {
    // Twelve symbols. writeKokoroToneVocabulary gives them ids 1 to 12 in this order, so no
    // phoneme has id 0.
    static const std::vector<std::string> phonemes = {"h", "ə", "l", "ˈ", "O", ",", " ", "w", "ɜ", "ɹ", "d", "."};
    return phonemes;
}

// Ids sit 160 Hz apart from 200 Hz: id 1 is 200 Hz and id 12 is 1960 Hz. Non-positive ids are
// silent. readKokoroToneRuns can split a frequency back into id and shift only while the shift
// stays below 160.
double kokoroToneFrequency(int32_t id) { return id <= 0 ? 0.0 : 200.0 + 160.0 * (id - 1); }

// Frames per token: 2 for id 0 and any other even id, 4 for odd ids. Non-positive ids also get 2.
int32_t kokoroToneDuration(int32_t id) { return id <= 0 ? 2 : 2 + 2 * (id % 2); }

// 510 rows of 256 floats, all zero except the amplitude at column 0 and the shift at column 128 of
// each row, so every row gives the same voice.
std::vector<float> kokoroToneVoicePack(float shiftHz, float amplitude) {
    std::vector<float> values(510 * 256, 0.0f);
    for (size_t row = 0; row < 510; ++row) {
        values[row * 256] = amplitude;
        values[row * 256 + 128] = shiftHz;
    }
    return values;
}

// The pack's floats copied byte for byte in host order, 510 * 256 * 4 = 522240 bytes, with no
// header.
std::string kokoroToneVoicePackBinary(float shiftHz, float amplitude) {
    const auto values = kokoroToneVoicePack(shiftHz, amplitude);
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The same pack as a JSON object with keys "1" to "510", each holding one 256-value row.
std::string kokoroToneVoicePackJSON(float shiftHz, float amplitude) {
    const auto values = kokoroToneVoicePack(shiftHz, amplitude);
    nlohmann::json document = nlohmann::json::object();
    for (size_t row = 0; row < 510; ++row)
        document[std::to_string(row + 1)] = std::vector<float>(values.begin() + row * 256, values.begin() + row * 256 + 256);
    return document.dump();
}

void writeKokoroToneVocabulary(const fs::path& file) {
    // An ordered object keeps the phonemes in id order in the written file.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    const auto& phonemes = kokoroTonePhonemes();
    // Ids start at 1, so 0 stays free for padding or silence.
    for (size_t i = 0; i < phonemes.size(); ++i) document[phonemes[i]] = i + 1;
    document["ab"] = 40;         // longer names are ignored
    document["x"] = "not an id";  // so are values that are not integers
    writeFile(file, document.dump());
}

// Writes the seven tone-set stage bundles into `folder` under the names the front end loads. Every
// stage shares `options`, so a legacy or NaN setting applies to the whole set.
void writeKokoroToneStages(const fs::path& folder, const KokoroToneOptions& options) {
    writeAlbert(folder / "KokoroAlbert.mlmodelc", options);
    writePostAlbert(folder / "KokoroPostAlbert.mlmodelc", options);
    writeAlignment(folder / "KokoroAlignment.mlmodelc", options);
    writeProsody(folder / "KokoroProsody_v2.mlmodelc", options);
    writeNoise(folder / "KokoroNoise_v2.mlmodelc", options);
    writeVocoder(folder / "KokoroVocoder.mlmodelc", options);
    writeTail(folder / "KokoroTail_v2.mlmodelc", options);
}

// Builds the repository layout with English, Mandarin and Japanese stage folders. Voice packs of
// differing shifts are included: af_sky.json uses 40 Hz, af_bella.bin 80 Hz and the rest 0 Hz, so
// tests can tell the voices apart by pitch.
void writeKokoroToneRepository(const fs::path& folder, const KokoroToneOptions& options) {
    writeKokoroG2PRepository(folder);
    writeFile(folder / "voices" / "af_sky.json", kokoroToneVoicePackJSON(40));
    writeKokoroToneStages(folder / "ANE", options);
    writeKokoroToneVocabulary(folder / "ANE" / "vocab.json");
    writeFile(folder / "ANE" / "af_heart.bin", kokoroToneVoicePackBinary(0));
    writeFile(folder / "ANE" / "af_bella.bin", kokoroToneVoicePackBinary(80));
    writeFile(folder / "ANE" / "ef_dora.bin", kokoroToneVoicePackBinary(0));
    writeFile(folder / "ANE" / "ff_siwis.bin", kokoroToneVoicePackBinary(0));
    writeKokoroToneStages(folder / "ANE-zh", options);
    writeKokoroToneVocabulary(folder / "ANE-zh" / "vocab.json");
    writeFile(folder / "ANE-zh" / "voices" / "zf_001.bin", kokoroToneVoicePackBinary(0));
    writeG2pwToneModelSet(folder / "ANE-zh" / "g2pw");
    writeMandarinToneDictionaries(folder / "ANE-zh" / "assets");
    writeKokoroToneStages(folder / "ANE-ja", options);
    writeKokoroToneVocabulary(folder / "ANE-ja" / "vocab.json");
    writeFile(folder / "ANE-ja" / "voices" / "jf_alpha.bin", kokoroToneVoicePackBinary(0));
}

std::string kokoroToneNativeSourceJSON() {
    // Nine linear weights where only the first is 1, with zero bias.
    std::vector<float> weights(9, 0.0f);
    weights[0] = 1.0f;
    std::vector<float> real;
    std::vector<float> imaginary;
    // A real DFT basis of length 20 with bins 0 to 10. It is stored bin-major as 11 x 20 = 220
    // cosine values and 220 negated sine values.
    for (int b = 0; b < 11; ++b)
        for (int j = 0; j < 20; ++j) {
            const double angle = 2 * 3.14159265358979323846 * b * j / 20;
            real.push_back(static_cast<float>(std::cos(angle)));
            imaginary.push_back(static_cast<float>(-std::sin(angle)));
        }
    return nlohmann::json{{"linear_weights", weights}, {"linear_bias", 0.0f}, {"real_basis", real}, {"imag_basis", imaginary}}
        .dump();
}

// The v3 layout: the tone stages under "base", the BERT buckets with the source generator and its
// JSON under "fast", and the decoder buckets under "decoder".
void writeKokoroToneV3Folders(const fs::path& root, const KokoroToneV3Options& options) {
    writeKokoroToneStages(root / "base");
    for (const auto n : options.albertBuckets)
        writeAlbertBucket(root / "fast" / ("KokoroAlbert_" + std::to_string(n) + ".mlmodelc"), n);
    writeSourceGenerator(root / "fast" / "KokoroSourceGenerator.mlmodelc");
    writeFile(root / "fast" / "native-source.json", kokoroToneNativeSourceJSON());
    for (const auto n : options.decoderBuckets)
        writeDecoderBucket(root / "decoder" / ("KokoroDecoderPre_" + std::to_string(n) + ".mlmodelc"), n);
}

// Writes a compiled v3 tree at `compiled` and a published tree at `published`, then returns the
// pins a download check would compare against. The manifest digest is taken from the exact text
// written, so any later change to that file breaks the pin.
DuvozaVirV3Pins writeKokoroToneV3Drop(const fs::path& published, const fs::path& compiled, const std::string& repositoryId) {
    writeKokoroToneV3Folders(compiled);
    writeKokoroG2PRepository(published);
    nlohmann::json files = nlohmann::json::array();
    // Writes one file under "ANE-v3" and records its path, byte count and sha256 in the manifest's
    // file list, so the list always matches what is on disk.
    const auto addV3 = [&](const std::string& path, const std::string& content) {
        writeFile(published / "ANE-v3" / path, content);
        files.push_back({{"path", path}, {"bytes", content.size()}, {"sha256", platform::crypto::sha256Hex(content)}});
    };
    for (const auto* package : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
        // Package contents here are placeholder text; only their paths, sizes and digests matter
        // to the manifest.
        addV3(std::string(package) + ".mlpackage/Manifest.json", std::string("placeholder manifest of ") + package);
        addV3(std::string(package) + ".mlpackage/Data/com.apple.CoreML/model.mlmodel", std::string("placeholder ") + package);
    }
    addV3("fast/native-source.json", kokoroToneNativeSourceJSON());
    writeKokoroToneVocabulary(published / "ANE" / "vocab.json");
    // The vocabulary is read back after being written, so the copy under "ANE-v3" and the size and
    // digest in the pins all match the bytes on disk.
    const auto vocab = platform::sys::readFile(published / "ANE" / "vocab.json");
    addV3("vocab.json", vocab);
    for (const auto* package : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroNoise_v2", "KokoroVocoder"})
        for (const auto* member : {"Manifest.json", "Data/com.apple.CoreML/model.mlmodel", "Data/com.apple.CoreML/weights/weight.bin"})
            writeFile(published / "ANE" / (std::string(package) + ".mlpackage") / member, std::string("placeholder ") + package);
    for (const auto* bundle : {"KokoroProsody_v2.mlmodelc", "KokoroTail_v2.mlmodelc"})
        for (const auto& entry : fs::recursive_directory_iterator(compiled / "base" / bundle))
            if (entry.is_regular_file())
                writeFile(published / "ANE" / bundle / fs::relative(entry.path(), compiled / "base" / bundle),
                          platform::sys::readFile(entry.path()));
    writeFile(published / "ANE" / "af_heart.bin", kokoroToneVoicePackBinary(0));
    writeFile(published / "voices" / "af_bella.json", kokoroToneVoicePackJSON(80));
    // Fixed 40-character revisions, 'c' for v3 and 'd' for the base, so the pins are the same on
    // every run.
    const std::string v3Revision(40, 'c');
    const std::string baseRevision(40, 'd');
    const nlohmann::json manifest = {
        {"schema_version", 1},
        {"language", "en"},
        {"base",
         {{"repo_id", repositoryId},
          {"revision", baseRevision},
          {"directory", "ANE"},
          {"models", {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody", "KokoroNoise_v2",
                      "KokoroVocoder", "KokoroTail"}}}},
        {"files", files}};
    // Indented with two spaces. The sha256 pinned below is of this exact text.
    const auto manifestText = manifest.dump(2);
    writeFile(published / "ANE-v3" / "manifest.json", manifestText);
    return {repositoryId, v3Revision, baseRevision,
            {{DuvozaVirVariant::english, platform::crypto::sha256Hex(manifestText)}},
            static_cast<int64_t>(vocab.size()), platform::crypto::sha256Hex(vocab)};
}

namespace {

// Draws from the shared generator. Every call advances it, so adding, removing or reordering a
// call changes all later weights.
std::vector<float> randomValues(std::mt19937& random, size_t count, float scale) {
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) v = normal(random);
    return values;
}

/// `count` layers x = tanh(x @ W) with W [width, width], from `input` to the returned name.
std::string appendLayers(std::string& s, MlBundleWriter& writer, std::mt19937& random, const std::string& input,
                         const std::string& prefix, int64_t width, int64_t count) {
    // With `count` 0 the input name is returned unchanged and nothing is added.
    std::string current = input;
    const auto w = std::to_string(width);
    for (int64_t layer = 0; layer < count; ++layer) {
        const auto name = prefix + std::to_string(layer);
        // A scale of 1/sqrt(width) keeps the sum of `width` products near the input's variance, so
        // tanh is not driven straight to ±1.
        const auto weights = randomValues(random, static_cast<size_t>(width * width), 1.0f / std::sqrt(static_cast<float>(width)));
        constant(s, writer, "tensor<fp32, [" + w + ", " + w + "]>", name + "_w", weights);
        statement(s, "tensor<fp32, [1, ?, " + w + "]>", name + "_mm",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + current + ", y = " + name + "_w)");
        statement(s, "tensor<fp32, [1, ?, " + w + "]>", name, "tanh(x = " + name + "_mm)");
        current = name;
    }
    return current;
}

}  // namespace

void writeKokoroStandInStages(const fs::path& folder, const KokoroStandInOptions& options) {
    std::mt19937 random(7);
    const int64_t hidden = options.hidden;
    const auto h = std::to_string(hidden);
    // Default tone options for the stages reused from the tone set: flexible-shape attribute,
    // finite audio.
    const KokoroToneOptions current;
    {
        const auto bundle = folder / "KokoroAlbert.mlmodelc";
        MlBundleWriter writer(bundle);
        std::string s;
        // A 178 x 768 embedding applied to a one-hot of 178, so ids 0 to 177 each pick their own
        // random row.
        constant(s, writer, "tensor<fp32, [178, 768]>", "embedding", randomValues(random, 178 * 768, 1.0f));
        statement(s, "tensor<fp32, [1, ?, 178]>", "hot",
                  "one_hot(axis = int32(-1), indices = input_ids, off_value = fp32(0), on_value = fp32(1), "
                  "one_hot_vector_size = int32(178))");
        statement(s, "tensor<fp32, [1, ?, 768]>", "embedded",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = hot, y = embedding)");
        const auto last = appendLayers(s, writer, random, "embedded", "layer", 768, options.albertLayers);
        statement(s, "tensor<fp32, [1, ?, 768]>", "bert_dur", "mul(x = " + last + ", y = fp32(1))");
        writer.write(program("tensor<int32, [1, ?]> input_ids, tensor<int32, [1, ?]> attention_mask", s, "bert_dur",
                             "input_ids", "[1, 8]", false),
                     true);
        writeMetadata(bundle, {{{"input_ids", "Int32", {1, 8}}, kTokens}, {{"attention_mask", "Int32", {1, 8}}, kTokens}},
                      {{"bert_dur", "Float32", {1, 8, kBert}}});
    }
    {
        const auto bundle = folder / "KokoroPostAlbert.mlmodelc";
        MlBundleWriter writer(bundle);
        std::string s;
        // Projects the 768-wide states down to `hidden`. tanh then bounds "d" to (-1, 1).
        constant(s, writer, "tensor<fp32, [768, " + h + "]>", "down", randomValues(random, static_cast<size_t>(768 * hidden), 0.036f));
        constant(s, writer, "tensor<fp32, [" + h + ", 1]>", "head", randomValues(random, static_cast<size_t>(hidden), 0.05f));
        statement(s, "tensor<fp32, [1, ?, 768]>", "bert", fp32Cast("bert_dur"));
        statement(s, "tensor<fp32, [1, ?, " + h + "]>", "projected",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = bert, y = down)");
        statement(s, "tensor<fp32, [1, ?, " + h + "]>", "d", "tanh(x = projected)");
        statement(s, "tensor<fp32, [1, " + h + ", ?]>", "t_en", "transpose(perm = " + ints({0, 2, 1}) + ", x = d)");
        statement(s, "tensor<fp32, [1, ?, 1]>", "score",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = d, y = head)");
        statement(s, "tensor<fp32, [1, ?, 1]>", "unit", "sigmoid(x = score)");
        // sigmoid lies in (0, 1), so each token lasts between 3 and 4 frames before the speed
        // division; speed 2 gives 1.5 to 2.
        statement(s, "tensor<fp32, [1, ?, 1]>", "frames_column", "add(x = unit, y = fp32(3))");
        statement(s, "tensor<fp32, [1, ?]>", "frames", "squeeze(axes = " + ints({2}) + ", x = frames_column)");
        statement(s, "tensor<fp32, [1]>", "rate", fp32Cast("speed"));
        statement(s, "tensor<fp32, [1, ?]>", "duration", "real_div(x = frames, y = rate)");
        finishDuration(bundle, writer, s, hidden, false);
    }
    {
        // The alignment of the tone set, `hidden` wide.
        const auto bundle = folder / "KokoroAlignment.mlmodelc";
        // Reuses the tone set's alignment, then rewrites its width. Every ", 16]" and "[1, 16, "
        // in the program text is replaced with the `hidden` width until none is left.
        writeAlignment(bundle, current);
        auto text = platform::sys::readFile(bundle / "model.mil");
        for (std::string::size_type at; (at = text.find(", 16]")) != std::string::npos;) text.replace(at, 5, ", " + h + "]");
        for (std::string::size_type at; (at = text.find("[1, 16, ")) != std::string::npos;) text.replace(at, 8, "[1, " + h + ", ");
        // The rewritten program replaces "model.mil" in place, and the metadata is written again
        // with the new width.
        platform::sys::writeFileAtomically(bundle / "model.mil", text);
        writeMetadata(bundle,
                      {{{"pred_dur", "Int32", {1, 8}}, kTokens},
                       {{"d", "Float16", {1, 8, hidden}}, "[[1, 1], [1, 512], [" + h + ", " + h + "]]"},
                       {{"t_en", "Float16", {1, hidden, 8}}, "[[1, 1], [" + h + ", " + h + "], [1, 512]]"}},
                      {{"en", "Float32", {1, hidden, 16}}, {"asr", "Float32", {1, hidden, 16}}});
    }
    // Hidden channels fixed at `hidden`, frames from 1 to 2000.
    const std::string frameRange = "[[1, 1], [" + h + ", " + h + "], [1, 2000]]";
    {
        const auto bundle = folder / "KokoroProsody_v2.mlmodelc";
        MlBundleWriter writer(bundle);
        std::string s;
        statement(s, "tensor<fp32, [1, " + h + ", ?]>", "hidden_in", fp32Cast("en"));
        statement(s, "tensor<fp32, [1, ?, " + h + "]>", "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = hidden_in)");
        const auto last = appendLayers(s, writer, random, "by_frame", "prosody", hidden, 2);
        constant(s, writer, "tensor<fp32, [" + h + ", 4]>", "heads", randomValues(random, static_cast<size_t>(hidden * 4), 0.05f));
        statement(s, "tensor<fp32, [1, ?, 4]>", "both",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + last + ", y = heads)");
        // tanh bounds all four heads to [-1, 1]. The first two become pitch and the last two
        // energy, which gives two values of each per frame.
        statement(s, "tensor<fp32, [1, ?, 4]>", "bounded", "tanh(x = both)");
        statement(s, "tensor<fp32, [1, ?, 2]>", "pitch_pair",
                  "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({1, 0, 2}) +
                      ", end_mask = tensor<bool, [3]>([false, true, false]), x = bounded)");
        statement(s, "tensor<fp32, [1, ?, 2]>", "energy_pair",
                  "slice_by_index(begin = " + ints({0, 0, 2}) + ", end = " + ints({1, 0, 4}) +
                      ", end_mask = tensor<bool, [3]>([false, true, false]), x = bounded)");
        statement(s, "tensor<fp32, [1, ?, 2]>", "pitch_scaled", "mul(x = pitch_pair, y = fp32(100))");
        // Pitch is 200 ± 100, so "F0" stays between 100 and 300 Hz.
        statement(s, "tensor<fp32, [1, ?, 2]>", "pitch", "add(x = pitch_scaled, y = fp32(200))");
        statement(s, "tensor<fp32, [1, ?]>", "F0", "reshape(shape = " + ints({1, -1}) + ", x = pitch)");
        statement(s, "tensor<fp32, [1, ?]>", "N", "reshape(shape = " + ints({1, -1}) + ", x = energy_pair)");
        writer.write(program("tensor<fp16, [1, " + h + ", ?]> en, tensor<fp16, [1, 128]> style_s", s, "F0, N", "en",
                             "[1, " + h + ", 8]", false),
                     true);
        writeMetadata(bundle, {{{"en", "Float16", {1, hidden, 8}}, frameRange}, {{"style_s", "Float16", {1, 128}}, ""}},
                      {{"F0", "Float32", {1, 16}}, {"N", "Float32", {1, 16}}});
    }
    writeNoise(folder / "KokoroNoise_v2.mlmodelc", current);
    {
        const auto bundle = folder / "KokoroVocoder.mlmodelc";
        MlBundleWriter writer(bundle);
        std::string s;
        statement(s, "tensor<fp32, [1, " + h + ", ?]>", "asr_in", fp32Cast("asr"));
        statement(s, "tensor<fp32, [1, ?, " + h + "]>", "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = asr_in)");
        const auto last = appendLayers(s, writer, random, "by_frame", "decoder", hidden, options.decoderLayers);
        // Maps each frame's hidden row to 600 samples. The reshape below lays frames end to end as
        // "x_pre".
        constant(s, writer, "tensor<fp32, [" + h + ", 600]>", "synthesis",
                 randomValues(random, static_cast<size_t>(hidden * 600), 1.0f / std::sqrt(static_cast<float>(hidden))));
        statement(s, "tensor<fp32, [1, ?, 600]>", "frames",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + last + ", y = synthesis)");
        statement(s, "tensor<fp32, [1, ?]>", "x_pre", "reshape(shape = " + ints({1, -1}) + ", x = frames)");
        finishVocoder(bundle, writer, s, hidden, frameRange, false);
    }
    writeTail(folder / "KokoroTail_v2.mlmodelc", current);
}

std::vector<KokoroToneRun> readKokoroToneRuns(std::span<const float> samples) {
    // Splits `samples` into whole 600-sample frames, dropping any trailing remainder. The
    // strongest bin of each frame is turned into an id and shift, and equal neighbouring frames
    // are merged into runs.
    const auto dft = platform::dsp::ComplexDFT::create(kFrame);
    std::vector<std::complex<float>> input(kFrame);
    std::vector<std::complex<float>> output(kFrame);
    std::vector<KokoroToneRun> runs;
    for (size_t start = 0; start + kFrame <= samples.size(); start += kFrame) {
        for (int64_t i = 0; i < kFrame; ++i) input[i] = samples[start + i];
        dft->forward(input, output);
        int64_t peak = 0;
        float best = 0.0f;
        // Bin 0, the constant offset, is skipped. The search stops below bin 300, half the frame.
        for (int64_t bin = 1; bin < kFrame / 2; ++bin)
            if (std::abs(output[bin]) > best) {
                best = std::abs(output[bin]);
                peak = bin;
            }
        KokoroToneRun run;
        if (best > 10.0f) {  // a tone of amplitude 0.5 gives about 150
            // Bins are read as 40 Hz apart. For example, id 3 with shift 80 is 200 + 320 + 80 =
            // 600 Hz, or bin 15; 15 * 40 - 200 = 400, so id = 400 / 160 + 1 = 3 and shift = 400 %
            // 160 = 80.
            const int64_t hz = peak * 40 - 200;
            run.id = static_cast<int32_t>(hz / 160 + 1);
            run.shiftHz = static_cast<int32_t>(hz % 160);
        }
        // Frames whose peak is not above 10 keep the run's default id and shift and count as one
        // frame like any other.
        run.frames = 1;
        // Merges only with the immediately preceding run. The same tone after a different one
        // starts a new run.
        if (!runs.empty() && runs.back().id == run.id && runs.back().shiftHz == run.shiftHz) {
            ++runs.back().frames;
        } else {
            runs.push_back(run);
        }
    }
    return runs;
}

std::vector<KokoroToneRun> expectedKokoroToneRuns(const std::vector<int32_t>& ids, int32_t shiftHz,
                                                  const std::vector<int32_t>& durations) {
    std::vector<KokoroToneRun> runs;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Id 0 carries no shift, just as the prosody stage leaves unvoiced frames unshifted.
        // `durations` must be at least as long as `ids`, or at() throws.
        const KokoroToneRun run{ids[i], ids[i] == 0 ? 0 : shiftHz, durations.at(i)};
        if (!runs.empty() && runs.back().id == run.id && runs.back().shiftHz == run.shiftHz) {
            runs.back().frames += run.frames;
        } else {
            runs.push_back(run);
        }
    }
    return runs;
}

std::vector<int32_t> kokoroToneDurations(const std::vector<int32_t>& ids, float speed) {
    std::vector<int32_t> durations;
    for (const auto id : ids)
        durations.push_back(std::max<int32_t>(1, static_cast<int32_t>(std::round(kokoroToneDuration(id) / speed))));
    return durations;
}

std::ostream& operator<<(std::ostream& stream, const KokoroToneRun& run) {
    // Prints a run as "{3, +80 Hz, 4}" for id 3, shift 80 and 4 frames.
    return stream << "{" << run.id << ", +" << run.shiftHz << " Hz, " << run.frames << "}";
}

}  // namespace tessaphone::testing
