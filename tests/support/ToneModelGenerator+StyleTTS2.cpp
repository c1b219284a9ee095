// The StyleTTS2 repository's designed models (see the header's section).

#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Rows of the id-indexed tables below; every id that reaches a gather must lie in [0, 177).
constexpr int64_t symbolCount = 177;
// Samples per frame of the harmonic source and of the decoder's output.
constexpr int64_t frameSamples = 300;
// Duration classes of the designed predictor; `styleTTS2ToneDuration` yields 2 to 4, so class 3 is
// the largest that can be on.
constexpr int64_t maxDuration = 4;
constexpr int64_t styleWidth = 256;

std::string sumAll(const std::string& x, std::initializer_list<int64_t> dims) {
    return "reduce_sum(axes = " + ints(dims) + ", keep_dims = bool(true), x = " + x + ")";
}

// Fixed nine decimals, enough for the sampler's factors; a value below 5e-10 would print as zero.
std::string decimal(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9f", value);
    return text;
}

// Writes the assembled program and then the marker; any `constant` must already have been added to
// `writer`, since the program text is final here.
void finish(const std::filesystem::path& bundle, MlBundleWriter& writer, const std::string& parameters,
            const std::string& statements, const std::string& results) {
    writer.write(toneProgram(parameters, statements, results), true);
    writeToneBundleMarker(bundle);
}

/// Appends int32 [?] "ids_int": the symbol ids that the fp32 [1, 1, ?] `channel` carries, rounded.
void appendRoundedIds(std::string& s, const std::string& channel) {
    statement(s, "tensor<fp32, [?]>", "ids_row", "squeeze(axes = " + ints({0, 1}) + ", x = " + channel + ")");
    statement(s, "tensor<fp32, [?]>", "ids_rounded", "round(x = ids_row)");
    statement(s, "tensor<int32, [?]>", "ids_int", castTo("int32", "ids_rounded"));
}

// "t_en" [1, 2, ?]: channel 0 is the token ids as floats and channel 1 is 1 for voiced tokens.
// Example: tokens [3, 20] give [[3, 20], [0, 1]]. "text_mask" and "input_lengths" are summed and
// multiplied by zero so that they are read without changing the result.
void writeTextEncoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, ?]>", "ids", castTo("fp32", "tokens"));
    // The cut at 16.5 agrees with `styleTTS2ToneVoiced` (id ≥ 17) for integer ids.
    statement(s, "tensor<bool, [1, ?]>", "voiced_flags", "greater_equal(x = ids, y = fp32(16.5))");
    statement(s, "tensor<fp32, [1, ?]>", "voiced", castTo("fp32", "voiced_flags"));
    statement(s, "tensor<fp32, [1, 1]>", "mask_sum", sumAll("text_mask", {1}));
    statement(s, "tensor<fp32, [1]>", "length_f", castTo("fp32", "input_lengths"));
    statement(s, "tensor<fp32, [1, 1]>", "both", "add(x = mask_sum, y = length_f)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = both, y = fp32(0))");
    statement(s, "tensor<fp32, [1, ?]>", "ids_kept", "add(x = ids, y = zero_term)");
    statement(s, "tensor<fp32, [1, 2, ?]>", "t_en", "stack(axis = int32(1), values = (ids_kept, voiced))");
    finish(bundle, writer,
           "tensor<int32, [1, ?]> tokens, tensor<int32, [1]> input_lengths, tensor<fp32, [1, ?]> text_mask", s,
           "t_en");
}

// Passes the masked ids through as "bert_dur" [1, T, 1] and "d_en" [1, 1, T]; padded positions
// become 0 and so read as symbol 0 downstream.
void writeBert(const std::filesystem::path& bundle, int64_t paddedT) {
    MlBundleWriter writer(bundle);
    const std::string t = std::to_string(paddedT);
    std::string s;
    statement(s, "tensor<fp32, [1, " + t + "]>", "ids", castTo("fp32", "tokens"));
    statement(s, "tensor<fp32, [1, " + t + "]>", "mask", castTo("fp32", "attention_mask"));
    statement(s, "tensor<fp32, [1, " + t + "]>", "masked", "mul(x = ids, y = mask)");
    statement(s, "tensor<fp32, [1, " + t + ", 1]>", "bert_dur", "expand_dims(axes = " + ints({-1}) + ", x = masked)");
    statement(s, "tensor<fp32, [1, 1, " + t + "]>", "d_en", "expand_dims(axes = " + ints({1}) + ", x = masked)");
    finish(bundle, writer, "tensor<int32, [1, " + t + "]> tokens, tensor<int32, [1, " + t + "]> attention_mask", s,
           "bert_dur, d_en");
}

// "ref_s" is [mean of the mel, 0, …, 0]: the matmul of the [1, 1] mean with the unit row puts the
// mean into element 0 only.
void writeRefEncoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    std::vector<float> first(styleWidth, 0.0f);
    first[0] = 1.0f;
    constant(s, writer, "tensor<fp32, [1, 256]>", "first_unit", first);
    statement(s, "tensor<fp32, [1, 1, 1, 1]>", "mean_4d",
              "reduce_mean(axes = " + ints({1, 2, 3}) + ", keep_dims = bool(true), x = mel)");
    statement(s, "tensor<fp32, [1, 1]>", "mean", "reshape(shape = " + ints({1, 1}) + ", x = mean_4d)");
    statement(s, "tensor<fp32, [1, 256]>", "ref_s",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = mean, y = first_unit)");
    finish(bundle, writer, "tensor<fp32, [1, 1, 80, ?]> mel", s, "ref_s");
}

// Logits per token: row id of the table holds +20 for each class below the id's duration and −20
// above. Example: id 4 has duration 2 + 4 % 3 = 3, so its row is [20, 20, 20, −20]. The ids come
// from "d_en" rounded.
void writeDurationPredictor(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    std::vector<float> table(static_cast<size_t>(symbolCount * maxDuration));
    for (int64_t id = 0; id < symbolCount; ++id)
        for (int64_t c = 0; c < maxDuration; ++c)
            table[static_cast<size_t>(id * maxDuration + c)] = c < styleTTS2ToneDuration(id) ? 20.0f : -20.0f;
    constant(s, writer, "tensor<fp32, [177, 4]>", "logit_table", table);
    appendRoundedIds(s, "d_en");
    statement(s, "tensor<fp32, [?, 4]>", "logit_rows",
              "gather(axis = int32(0), batch_dims = int32(0), indices = ids_int, x = logit_table)");
    // Summed and multiplied by zero only so that "s" and "text_mask" are read.
    statement(s, "tensor<fp32, [1, 1]>", "s_sum", sumAll("s", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "mask_sum", sumAll("text_mask", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "both", "add(x = s_sum, y = mask_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = both, y = fp32(0))");
    statement(s, "tensor<fp32, [?, 4]>", "logit_kept", "add(x = logit_rows, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?, 4]>", "logits", "expand_dims(axes = " + ints({0}) + ", x = logit_kept)");
    statement(s, "tensor<fp32, [?, 1]>", "ids_column", "expand_dims(axes = " + ints({-1}) + ", x = ids_row)");
    statement(s, "tensor<fp32, [?, 1]>", "zero_column", "mul(x = ids_column, y = fp32(0))");
    statement(s, "tensor<fp32, [?, 1]>", "ones_column", "add(x = zero_column, y = fp32(1))");
    // "d" is [1, ?, 2] with each token's id and a 1, so later stages see the ids again in channel
    // 0.
    statement(s, "tensor<fp32, [?, 2]>", "features",
              "concat(axis = int32(1), interleave = bool(false), values = (ids_column, ones_column))");
    statement(s, "tensor<fp32, [?, 2]>", "features_kept", "add(x = features, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?, 2]>", "d", "expand_dims(axes = " + ints({0}) + ", x = features_kept)");
    finish(bundle, writer, "tensor<fp32, [1, 1, ?]> d_en, tensor<fp32, [1, 128]> s, tensor<fp32, [1, ?]> text_mask",
           s, "d, logits");
}

// Per token frame, f0_pred = 80 × bin Hz and n_pred = 0, and source_har holds 300 samples of
// sin(2π · bin · n / 300). A frame carries a whole number of cycles, so each frame starts at phase
// 0 without a jump; at 24000 samples per second that is bin × 80 Hz, the same as f0_pred. Example:
// id 0 has bin 1, one cycle per frame, 80 Hz.
void writeF0Stage(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    std::vector<float> bins(symbolCount);
    for (int64_t id = 0; id < symbolCount; ++id) bins[static_cast<size_t>(id)] = static_cast<float>(styleTTS2ToneBin(id));
    std::vector<float> phase(frameSamples);
    for (int64_t n = 0; n < frameSamples; ++n)
        phase[static_cast<size_t>(n)] = static_cast<float>(2.0 * M_PI * static_cast<double>(n) / frameSamples);
    constant(s, writer, "tensor<fp32, [177]>", "bin_table", bins);
    constant(s, writer, "tensor<fp32, [1, 300]>", "phase_row", phase);
    // Channel 0 of "en" carries the ids, as the text encoder and duration predictor lay them out.
    statement(s, "tensor<fp32, [1, 1, ?]>", "id_channel",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = en)");
    appendRoundedIds(s, "id_channel");
    statement(s, "tensor<fp32, [?]>", "frame_bins",
              "gather(axis = int32(0), batch_dims = int32(0), indices = ids_int, x = bin_table)");
    statement(s, "tensor<fp32, [1, 1]>", "s_sum", sumAll("s", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = s_sum, y = fp32(0))");
    statement(s, "tensor<fp32, [?]>", "hertz", "mul(x = frame_bins, y = fp32(80))");
    statement(s, "tensor<fp32, [1, ?]>", "hertz_row", "expand_dims(axes = " + ints({0}) + ", x = hertz)");
    statement(s, "tensor<fp32, [1, ?]>", "f0_pred", "add(x = hertz_row, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?]>", "n_pred", "mul(x = hertz_row, y = fp32(0))");
    statement(s, "tensor<fp32, [?, 1]>", "bin_column", "expand_dims(axes = " + ints({-1}) + ", x = frame_bins)");
    // The outer product [?, 1] × [1, 300] gives each frame's 300 phases scaled by its bin.
    statement(s, "tensor<fp32, [?, 300]>", "phases",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = bin_column, y = phase_row)");
    statement(s, "tensor<fp32, [?, 300]>", "har_rows", "sin(x = phases)");
    // Frames are joined in order into one row of frames × 300 samples.
    statement(s, "tensor<fp32, [1, 1, ?]>", "source_har", "reshape(shape = " + ints({1, 1, -1}) + ", x = har_rows)");
    finish(bundle, writer, "tensor<fp32, [1, 2, ?]> en, tensor<fp32, [1, 128]> s", s, "f0_pred, n_pred, source_har");
}

// Gate per frame = voicing (channel 1 of "asr") × amplitude (element 0 of "ref"), written twice
// per frame into channel 0 of `channels` rows; the other channels are zero. The remaining inputs
// are summed into a zero term only so that they are read.
void writeDecoderPre(const std::filesystem::path& bundle, int64_t channels) {
    MlBundleWriter writer(bundle);
    std::string s;
    const std::string c = std::to_string(channels);
    std::vector<float> firstChannel(static_cast<size_t>(channels), 0.0f);
    firstChannel[0] = 1.0f;
    constant(s, writer, "tensor<fp32, [" + c + ", 1]>", "first_channel", firstChannel);
    statement(s, "tensor<fp32, [1, 1, ?]>", "voicing",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([1]), x = asr)");
    statement(s, "tensor<fp32, [1, ?]>", "voicing_row", "squeeze(axes = " + ints({0}) + ", x = voicing)");
    statement(s, "tensor<fp32, [1, 1]>", "amplitude",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = ref)");
    statement(s, "tensor<fp32, [1, ?]>", "gate", "mul(x = voicing_row, y = amplitude)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "asr_sum", sumAll("asr", {0, 1, 2}));
    statement(s, "tensor<fp32, [1, 1]>", "asr_total", "reshape(shape = " + ints({1, 1}) + ", x = asr_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "f0_sum", sumAll("f0_pred", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "n_sum", sumAll("n_pred", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "ref_sum", sumAll("ref", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "sum_a", "add(x = asr_total, y = f0_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "sum_b", "add(x = n_sum, y = ref_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "sum_all", "add(x = sum_a, y = sum_b)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = sum_all, y = fp32(0))");
    statement(s, "tensor<fp32, [1, ?]>", "gate_kept", "add(x = gate, y = zero_term)");
    // The stack and reshape interleave: a gate row [g0, g1] becomes [g0, g0, g1, g1], two frames
    // per input frame.
    statement(s, "tensor<fp32, [1, ?, 2]>", "gate_pairs", "stack(axis = int32(2), values = (gate_kept, gate_kept))");
    statement(s, "tensor<fp32, [1, ?]>", "gate_twice", "reshape(shape = " + ints({1, -1}) + ", x = gate_pairs)");
    // A [channels, 1] column with only its first entry 1, times the gate row, puts the gate in row
    // 0 and zeros elsewhere.
    statement(s, "tensor<fp32, [" + c + ", ?]>", "rows",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = first_channel, y = gate_twice)");
    statement(s, "tensor<fp32, [1, " + c + ", ?]>", "x_pre", "expand_dims(axes = " + ints({0}) + ", x = rows)");
    finish(bundle, writer,
           "tensor<fp32, [1, 2, ?]> asr, tensor<fp32, [1, ?]> f0_pred, tensor<fp32, [1, ?]> n_pred, "
           "tensor<fp32, [1, 128]> ref",
           s, "x_pre");
}

// Undoes the doubling: channel 0 of "x_pre" is regrouped in pairs and the first of each pair is
// kept, giving one gate per frame. Each frame's 300 source samples are multiplied by that gate, so
// unvoiced or silent frames come out as zeros; "har_source" must hold 300 samples per frame.
void writeDecoderUpsample(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, 1, ?]>", "gate_twice",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = x_pre)");
    statement(s, "tensor<fp32, [?, 2]>", "gate_pairs", "reshape(shape = " + ints({-1, 2}) + ", x = gate_twice)");
    statement(s, "tensor<fp32, [?, 1]>", "gate_column",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = gate_pairs)");
    statement(s, "tensor<fp32, [?, 300]>", "har_rows", "reshape(shape = " + ints({-1, 300}) + ", x = har_source)");
    statement(s, "tensor<fp32, [?, 300]>", "wave_rows", "mul(x = har_rows, y = gate_column)");
    statement(s, "tensor<fp32, [1, ?]>", "wave", "reshape(shape = " + ints({1, -1}) + ", x = wave_rows)");
    statement(s, "tensor<fp32, [1, 1]>", "ref_sum", sumAll("ref", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = ref_sum, y = fp32(0))");
    statement(s, "tensor<fp32, [1, ?]>", "waveform", "add(x = wave, y = zero_term)");
    finish(bundle, writer, "tensor<fp32, [1, 512, ?]> x_pre, tensor<fp32, [1, 128]> ref, tensor<fp32, [1, 1, ?]> har_source",
           s, "waveform");
}

}  // namespace

// Bins 1 to 149, so frequencies 80 Hz to 11920 Hz; ids repeat after 149 (id 150 gives bin 2).
int64_t styleTTS2ToneBin(int64_t id) { return 1 + id % 149; }

double styleTTS2ToneFrequency(int64_t id) { return 80.0 * static_cast<double>(styleTTS2ToneBin(id)); }

// Durations 2, 3, 4 frames in turn by id.
int64_t styleTTS2ToneDuration(int64_t id) { return 2 + id % 3; }

bool styleTTS2ToneVoiced(int64_t id) { return id >= 17; }

// Probe 1 returns "noise_init" and probe 2 the first auxiliary noise, both unchanged. Probe 0 runs
// four Euler steps towards the constant target, x ← x + c (x − target) with c = (σ_next − σ)/σ.
// Because σ_4 = 0, the last step has c = −1 and lands on the target whatever the noise, up to the
// nine printed decimals.
void writeStyleTTS2ToneSampler(const std::filesystem::path& bundle, int64_t paddedT, int probe) {
    MlBundleWriter writer(bundle);
    const std::string t = std::to_string(paddedT);
    std::string s;
    std::vector<float> target(styleWidth, 0.0f);
    target[0] = styleTTS2TargetStyle0;
    constant(s, writer, "tensor<fp32, [1, 256]>", "target", target);
    statement(s, "tensor<fp32, [1, 1, 1, 1]>", "aux_sum", sumAll("noises_aux", {0, 1, 2, 3}));
    statement(s, "tensor<fp32, [1, 1]>", "aux_total", "reshape(shape = " + ints({1, 1}) + ", x = aux_sum)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "embedding_sum", sumAll("embedding", {0, 1, 2}));
    statement(s, "tensor<fp32, [1, 1]>", "embedding_total", "reshape(shape = " + ints({1, 1}) + ", x = embedding_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "features_sum", sumAll("features", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "sum_a", "add(x = aux_total, y = embedding_total)");
    statement(s, "tensor<fp32, [1, 1]>", "sum_all", "add(x = sum_a, y = features_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = sum_all, y = fp32(0))");
    statement(s, "tensor<fp32, [1, 256]>", "noise", "reshape(shape = " + ints({1, 256}) + ", x = noise_init)");
    statement(s, "tensor<fp32, [1, 1, 256]>", "aux_first",
              "gather(axis = int32(0), batch_dims = int32(0), indices = int32(0), x = noises_aux)");
    statement(s, "tensor<fp32, [1, 256]>", "aux_noise", "reshape(shape = " + ints({1, 256}) + ", x = aux_first)");
    std::string last = probe == 1 ? "noise" : "aux_noise";
    if (probe == 0) {
        // The Karras levels of five steps, the step below the smallest level going straight to 0.
        const double a = std::pow(3.0, 1.0 / 9.0);
        const double b = std::pow(0.0001, 1.0 / 9.0);
        std::vector<double> sigmas;
        // σ_0 = a⁹ = 3; i runs 0 to 3, so four levels come from the interpolation and the fifth is
        // the 0 pushed next.
        for (int i = 0; i < 4; ++i) sigmas.push_back(std::pow(a + (i / 4.0) * (b - a), 9.0));
        sigmas.push_back(0.0);
        statement(s, "tensor<fp32, [1, 256]>", "x_0", "mul(x = noise, y = fp32(" + decimal(sigmas[0]) + "))");
        for (int step = 0; step < 4; ++step) {
            const double c = (sigmas[step + 1] - sigmas[step]) / sigmas[step];
            const std::string x = "x_" + std::to_string(step);
            const std::string next = "x_" + std::to_string(step + 1);
            // The kept part is (1 + c) x and the pull is −c × target; on the last step (1 + c) = 0
            // and −c = 1.
            statement(s, "tensor<fp32, [1, 256]>", next + "_kept", "mul(x = " + x + ", y = fp32(" + decimal(1.0 + c) + "))");
            statement(s, "tensor<fp32, [1, 256]>", next + "_pull", "mul(x = target, y = fp32(" + decimal(-c) + "))");
            statement(s, "tensor<fp32, [1, 256]>", next, "add(x = " + next + "_kept, y = " + next + "_pull)");
        }
        last = "x_4";
    }
    // The zero term makes the result read "noises_aux", "embedding" and "features" in every probe.
    statement(s, "tensor<fp32, [1, 256]>", "s_pred", "add(x = " + last + ", y = zero_term)");
    finish(bundle, writer,
           "tensor<fp32, [1, 1, 256]> noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux, tensor<fp32, [1, " + t +
               ", 1]> embedding, tensor<fp32, [1, 256]> features",
           s, "s_pred");
}

// `probeSampler` takes precedence over `probeAuxiliaryNoise`. BERT and the sampler are written for
// a padded length of 57, and again for 64, 128 and 256 only when `options.buckets` is set.
void writeStyleTTS2ToneModelSet(const std::filesystem::path& folder, const StyleTTS2ToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    const int probe = options.probeSampler ? 1 : options.probeAuxiliaryNoise ? 2 : 0;
    writeTextEncoder(folder / "text_encoder_fp16.mlmodelc");
    writeBert(folder / "bert_fp16.mlmodelc", 57);
    writeRefEncoder(folder / "ref_encoder_fp16.mlmodelc");
    writeStyleTTS2ToneSampler(folder / "fused_diffusion_sampler_fp16.mlmodelc", 57, probe);
    writeDurationPredictor(folder / "duration_predictor_fp16.mlmodelc");
    writeF0Stage(folder / "fused_f0n_har_source.mlmodelc");
    writeDecoderPre(folder / "decoder_pre_fp16.mlmodelc", options.xPreChannels);
    writeDecoderUpsample(folder / "decoder_upsample_fp16.mlmodelc");
    if (!options.buckets) return;
    for (const int64_t bucket : {64, 128, 256}) {
        const std::string suffix = "_t" + std::to_string(bucket) + ".mlmodelc";
        writeBert(folder / ("bert_fp16" + suffix), bucket);
        writeStyleTTS2ToneSampler(folder / ("fused_diffusion_sampler_fp16" + suffix), bucket, probe);
    }
}

}  // namespace tessaphone::testing

// Benchmark stand-ins (see the header).

namespace tessaphone::testing {

namespace {

// Adds layer helpers on top of `RandomLayers`; the names they produce are fixed or derived from
// arguments, so each model must avoid repeating them.
class StandIn : public RandomLayers {
public:
    using RandomLayers::RandomLayers;

    /// `name` [1, 512, ?] = `x` plus the style (a linear layer of `style` [1, 128]) on every frame.
    void styled(const std::string& style, const std::string& x, const std::string& name) {
        linear(style, "tensor<fp32, [1, 512]>", "style", 128, 512);
        op("tensor<fp32, [1, 512, 1]>", "style_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = style)");
        op("tensor<fp32, [1, 512, ?]>", name, "add(x = " + x + ", y = style_column)");
    }

    /// conv1d with "same" padding and a bias, channels cin -> cout, then leaky ReLU unless `linear`.
    std::string conv1d(const std::string& x, const std::string& name, int64_t cin, int64_t cout, int64_t k,
                       bool linear = false) {
        return conv(x, name, cin, cout, k, "?", linear);
    }

    /// The length times `factor` (each frame repeated), then a conv1d k3 cin -> cout and leaky ReLU.
    std::string upsample(const std::string& x, const std::string& name, int64_t cin, int64_t cout, int64_t factor) {
        const std::string c = std::to_string(cin);
        op("tensor<fp32, [1, " + c + ", ?, 1]>", name + "_column", "expand_dims(axes = tensor<int32, [1]>([3]), x = " + x + ")");
        op("tensor<fp32, [1, " + c + ", ?, " + std::to_string(factor) + "]>", name + "_repeated",
           "tile(reps = tensor<int32, [4]>([1, 1, 1, " + std::to_string(factor) + "]), x = " + name + "_column)");
        op("tensor<fp32, [1, " + c + ", ?]>", name + "_long",
           "reshape(shape = tensor<int32, [3]>([1, " + c + ", -1]), x = " + name + "_repeated)");
        return conv1d(name + "_long", name, cin, cout, 3);
    }

    /// x [rows, cin] times a random [cin, cout] plus a bias.
    std::string linear(const std::string& x, const std::string& type, const std::string& name, int64_t cin, int64_t cout,
                       std::optional<std::vector<float>> bias = std::nullopt) {
        const auto w = weight(name + "_w", {cin, cout}, cin);
        // Without a given bias, the bias is all zeros.
        const auto b = bias ? weight(name + "_b", {cout}, *bias) : weight(name + "_b", {cout}, 1, 0.0f);
        op(type, name + "_m", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + x + ", y = " + w + ")");
        return op(type, name, "add(x = " + name + "_m, y = " + b + ")");
    }

    /// `x` plus 0 x the sum of `input` (rank `rank`), so every input is read.
    std::string keep(const std::string& x, const std::string& type, const std::string& input, int64_t rank) {
        std::string axesText = "tensor<int32, [" + std::to_string(rank) + "]>([";
        for (int64_t i = 0; i < rank; ++i) axesText += (i ? ", " : "") + std::to_string(i);
        axesText += "])";
        std::string shape = "[";
        for (int64_t i = 0; i < rank; ++i) shape += i ? ", 1" : "1";
        shape += "]";
        const std::string sum = op("tensor<fp32, " + shape + ">", input + "_sum" + std::to_string(counter_),
                                   "reduce_sum(axes = " + axesText + ", keep_dims = bool(true), x = " + input + ")");
        const std::string zero = op("tensor<fp32, " + shape + ">", input + "_zero" + std::to_string(counter_),
                                    "mul(x = " + sum + ", y = fp32(0))");
        ++counter_;
        return op(type, x + "_kept", "add(x = " + x + ", y = " + zero + ")");
    }

private:
    int counter_ = 0;
};

constexpr int64_t hidden = 512;
constexpr int64_t bertWidth = 768;
constexpr int64_t durationClasses = 50;
constexpr int64_t framesPerToken = 6;

// Embedding lookup of the ids, three conv1d layers of kernel 5 at 512 channels, then reads of the
// mask and the length that leave the values as they are.
void standInTextEncoder(const std::filesystem::path& bundle, uint32_t seed) {
    StandIn m(bundle, seed);
    m.weight("embedding", {symbolCount, hidden}, 1);
    m.op("tensor<int32, [?]>", "ids", "squeeze(axes = tensor<int32, [1]>([0]), x = tokens)");
    m.op("tensor<fp32, [?, 512]>", "rows", "gather(axis = int32(0), batch_dims = int32(0), indices = ids, x = embedding)");
    m.op("tensor<fp32, [512, ?]>", "columns", "transpose(perm = tensor<int32, [2]>([1, 0]), x = rows)");
    m.op("tensor<fp32, [1, 512, ?]>", "x0", "expand_dims(axes = tensor<int32, [1]>([0]), x = columns)");
    std::string x = "x0";
    for (int layer = 0; layer < 3; ++layer) x = m.conv1d(x, "conv" + std::to_string(layer), hidden, hidden, 5);
    x = m.keep(x, "tensor<fp32, [1, 512, ?]>", "text_mask", 2);
    m.op("tensor<fp32, [1]>", "length_f", "cast(dtype = string(\"fp32\"), x = input_lengths)");
    x = m.keep(x, "tensor<fp32, [1, 512, ?]>", "length_f", 1);
    m.op("tensor<fp32, [1, 512, ?]>", "t_en", "identity(x = " + x + ")");
    m.finish("tensor<int32, [1, ?]> tokens, tensor<int32, [1]> input_lengths, tensor<fp32, [1, ?]> text_mask", "t_en");
}

// Two linear + GELU layers on the 768-wide embedding, zeroed at masked positions, give "bert_dur"
// [1, T, 768]; a 768 → 512 projection, transposed, gives "d_en" [1, 512, T].
void standInBert(const std::filesystem::path& bundle, int64_t paddedT, uint32_t seed) {
    StandIn m(bundle, seed);
    const std::string t = std::to_string(paddedT);
    const std::string rows = "tensor<fp32, [" + t + ", 768]>";
    m.weight("embedding", {symbolCount, bertWidth}, 1);
    m.op("tensor<int32, [" + t + "]>", "ids", "squeeze(axes = tensor<int32, [1]>([0]), x = tokens)");
    m.op(rows, "x0", "gather(axis = int32(0), batch_dims = int32(0), indices = ids, x = embedding)");
    std::string x = "x0";
    for (int layer = 0; layer < 2; ++layer) {
        const std::string name = "layer" + std::to_string(layer);
        m.linear(x, rows, name + "_up", bertWidth, bertWidth);
        x = m.op(rows, name, "gelu(mode = string(\"EXACT\"), x = " + name + "_up)");
    }
    m.op("tensor<fp32, [" + t + "]>", "mask_f", "cast(dtype = string(\"fp32\"), x = " +
                                                    m.op("tensor<int32, [" + t + "]>", "mask_row",
                                                         "squeeze(axes = tensor<int32, [1]>([0]), x = attention_mask)") + ")");
    m.op("tensor<fp32, [" + t + ", 1]>", "mask_column", "expand_dims(axes = tensor<int32, [1]>([1]), x = mask_f)");
    m.op(rows, "masked", "mul(x = " + x + ", y = mask_column)");
    m.op("tensor<fp32, [1, " + t + ", 768]>", "bert_dur", "expand_dims(axes = tensor<int32, [1]>([0]), x = masked)");
    m.linear("masked", "tensor<fp32, [" + t + ", 512]>", "project", bertWidth, hidden);
    m.op("tensor<fp32, [512, " + t + "]>", "project_t", "transpose(perm = tensor<int32, [2]>([1, 0]), x = project)");
    m.op("tensor<fp32, [1, 512, " + t + "]>", "d_en", "expand_dims(axes = tensor<int32, [1]>([0]), x = project_t)");
    m.finish("tensor<int32, [1, " + t + "]> tokens, tensor<int32, [1, " + t + "]> attention_mask", "bert_dur, d_en");
}

// Three stride-2 3×3 convolutions with padding 1 shrink the 80 mel rows to 40, 20 and 10; a mean
// over height and time then gives [1, 128] for the 256-wide linear layer.
void standInRefEncoder(const std::filesystem::path& bundle, uint32_t seed) {
    StandIn m(bundle, seed);
    const auto conv2d = [&](const std::string& x, const std::string& name, int64_t cin, int64_t cout) {
        const auto w = m.weight(name + "_w", {cout, cin, 3, 3}, cin * 9);
        const auto b = m.weight(name + "_b", {cout}, 1, 0.0f);
        m.op("tensor<fp32, [1, " + std::to_string(cout) + ", ?, ?]>", name + "_c",
             "conv(bias = " + b + ", dilations = tensor<int32, [2]>([1, 1]), groups = int32(1), pad = tensor<int32, [4]>([1, 1, 1, 1]), "
             "pad_type = string(\"custom\"), strides = tensor<int32, [2]>([2, 2]), weight = " + w + ", x = " + x + ")");
        return m.op("tensor<fp32, [1, " + std::to_string(cout) + ", ?, ?]>", name, "relu(x = " + name + "_c)");
    };
    std::string x = conv2d("mel", "conv0", 1, 32);
    x = conv2d(x, "conv1", 32, 64);
    x = conv2d(x, "conv2", 64, 128);
    m.op("tensor<fp32, [1, 128]>", "pooled", "reduce_mean(axes = tensor<int32, [2]>([2, 3]), keep_dims = bool(false), x = " + x + ")");
    m.linear("pooled", "tensor<fp32, [1, 256]>", "ref_s", 128, styleWidth);
    m.finish("tensor<fp32, [1, 1, 80, ?]> mel", "ref_s");
}

// The condition is the time mean of "embedding" (768) joined with "features" (256), projected 1024
// → 512. Each step joins x (256) with it for 768 inputs, and moves x by velocity × (σ_next − σ)
// plus 0.01 × that step's auxiliary noise.
void standInSampler(const std::filesystem::path& bundle, int64_t paddedT, uint32_t seed) {
    StandIn m(bundle, seed);
    const std::string t = std::to_string(paddedT);
    m.op("tensor<fp32, [1, 768]>", "condition_mean",
         "reduce_mean(axes = tensor<int32, [1]>([1]), keep_dims = bool(false), x = embedding)");
    m.op("tensor<fp32, [1, 1024]>", "condition_in",
         "concat(axis = int32(1), interleave = bool(false), values = (condition_mean, features))");
    m.linear("condition_in", "tensor<fp32, [1, 512]>", "condition", 1024, hidden);
    m.op("tensor<fp32, [1, 256]>", "x_0", "reshape(shape = tensor<int32, [2]>([1, 256]), x = noise_init)");
    const double sigmas[] = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0};
    for (int step = 0; step < 4; ++step) {
        const std::string n = std::to_string(step);
        const std::string x = "x_" + n;
        m.op("tensor<fp32, [1, 768]>", "in_" + n, "concat(axis = int32(1), interleave = bool(false), values = (" + x + ", condition))");
        m.linear("in_" + n, "tensor<fp32, [1, 512]>", "hidden_" + n, 768, hidden);
        m.op("tensor<fp32, [1, 512]>", "act_" + n, "tanh(x = hidden_" + n + ")");
        m.linear("act_" + n, "tensor<fp32, [1, 256]>", "velocity_" + n, hidden, styleWidth);
        m.op("tensor<fp32, [1, 256]>", "move_" + n,
             "mul(x = velocity_" + n + ", y = fp32(" + decimal(sigmas[step + 1] - sigmas[step]) + "))");
        m.op("tensor<fp32, [1, 1, 256]>", "aux_" + n,
             "gather(axis = int32(0), batch_dims = int32(0), indices = int32(" + n + "), x = noises_aux)");
        m.op("tensor<fp32, [1, 256]>", "aux_row_" + n, "reshape(shape = tensor<int32, [2]>([1, 256]), x = aux_" + n + ")");
        m.op("tensor<fp32, [1, 256]>", "churn_" + n, "mul(x = aux_row_" + n + ", y = fp32(0.01))");
        m.op("tensor<fp32, [1, 256]>", "step_" + n, "add(x = " + x + ", y = move_" + n + ")");
        m.op("tensor<fp32, [1, 256]>", "x_" + std::to_string(step + 1), "add(x = step_" + n + ", y = churn_" + n + ")");
    }
    m.op("tensor<fp32, [1, 256]>", "s_pred", "identity(x = x_4)");
    m.finish("tensor<fp32, [1, 1, 256]> noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux, tensor<fp32, [1, " + t +
                 ", 768]> embedding, tensor<fp32, [1, 256]> features",
             "s_pred");
}

// Bias +8 for classes 0 to 5 and −8 for the other 44.
void standInDurationPredictor(const std::filesystem::path& bundle, uint32_t seed) {
    StandIn m(bundle, seed);
    m.styled("s", "d_en", "x0");
    std::string x = m.conv1d("x0", "conv0", hidden, hidden, 3);
    x = m.conv1d(x, "conv1", hidden, hidden, 3);
    x = m.keep(x, "tensor<fp32, [1, 512, ?]>", "text_mask", 2);
    m.op("tensor<fp32, [1, ?, 512]>", "d", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = " + x + ")");
    std::vector<float> bias(durationClasses, -8.0f);
    for (int64_t c = 0; c < framesPerToken; ++c) bias[static_cast<size_t>(c)] = 8.0f;
    const auto w = m.weight("logit_w", {hidden, durationClasses}, hidden * 10000);
    const auto b = m.weight("logit_b", {durationClasses}, bias);
    m.op("tensor<fp32, [1, ?, 50]>", "logit_m", "matmul(transpose_x = bool(false), transpose_y = bool(false), x = d, y = " + w + ")");
    m.op("tensor<fp32, [1, ?, 50]>", "logits", "add(x = logit_m, y = " + b + ")");
    m.finish("tensor<fp32, [1, 512, ?]> d_en, tensor<fp32, [1, 128]> s, tensor<fp32, [1, ?]> text_mask", "d, logits");
}

// f0 = 150 + 50 × tanh(raw), so it stays within 100 to 200 Hz. The per-sample phase step is f0 ×
// 2π / 24000, and the cumsum runs over the whole utterance, so the phase carries across frame
// boundaries.
void standInF0Stage(const std::filesystem::path& bundle, uint32_t seed) {
    StandIn m(bundle, seed);
    m.styled("s", "en", "x0");
    std::string x = m.conv1d("x0", "conv0", hidden, 256, 3);
    x = m.conv1d(x, "conv1", 256, 256, 3);
    m.conv1d(x, "f0_raw", 256, 1, 1, true);
    m.conv1d(x, "n_raw", 256, 1, 1, true);
    m.op("tensor<fp32, [1, 1, ?]>", "f0_tanh", "tanh(x = f0_raw_c)");
    m.op("tensor<fp32, [1, 1, ?]>", "f0_scaled", "mul(x = f0_tanh, y = fp32(50))");
    m.op("tensor<fp32, [1, 1, ?]>", "f0_hz", "add(x = f0_scaled, y = fp32(150))");
    m.op("tensor<fp32, [1, ?]>", "f0_pred", "squeeze(axes = tensor<int32, [1]>([1]), x = f0_hz)");
    m.op("tensor<fp32, [1, ?]>", "n_pred", "squeeze(axes = tensor<int32, [1]>([1]), x = n_raw_c)");
    // The harmonic source: the frame's frequency on each of its 300 samples, integrated into a phase.
    m.op("tensor<fp32, [?, 1]>", "f0_column", "reshape(shape = tensor<int32, [2]>([-1, 1]), x = f0_hz)");
    m.weight("per_sample", {1, frameSamples}, std::vector<float>(frameSamples, static_cast<float>(2 * M_PI / 24000)));
    m.op("tensor<fp32, [?, 300]>", "increments",
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = f0_column, y = per_sample)");
    m.op("tensor<fp32, [1, ?]>", "increment_row", "reshape(shape = tensor<int32, [2]>([1, -1]), x = increments)");
    m.op("tensor<fp32, [1, ?]>", "phase", "cumsum(axis = int32(1), exclusive = bool(false), reverse = bool(false), x = increment_row)");
    m.op("tensor<fp32, [1, ?]>", "sine", "sin(x = phase)");
    m.op("tensor<fp32, [1, 1, ?]>", "source_har", "expand_dims(axes = tensor<int32, [1]>([1]), x = sine)");
    m.finish("tensor<fp32, [1, 512, ?]> en, tensor<fp32, [1, 128]> s", "f0_pred, n_pred, source_har");
}

// "asr" (512 channels) is joined with f0 × 0.01 and n for 514 channels, convolved back to 512,
// styled and convolved again; the stack and reshape then repeat each frame twice, so F frames
// become 2F.
void standInDecoderPre(const std::filesystem::path& bundle, uint32_t seed) {
    StandIn m(bundle, seed);
    m.op("tensor<fp32, [1, 1, ?]>", "f0_channel", "expand_dims(axes = tensor<int32, [1]>([1]), x = f0_pred)");
    m.op("tensor<fp32, [1, 1, ?]>", "f0_small", "mul(x = f0_channel, y = fp32(0.01))");
    m.op("tensor<fp32, [1, 1, ?]>", "n_channel", "expand_dims(axes = tensor<int32, [1]>([1]), x = n_pred)");
    m.op("tensor<fp32, [1, 514, ?]>", "x0", "concat(axis = int32(1), interleave = bool(false), values = (asr, f0_small, n_channel))");
    std::string x = m.conv1d("x0", "conv0", hidden + 2, hidden, 3);
    m.styled("ref", x, "styled");
    x = m.conv1d("styled", "conv1", hidden, hidden, 3);
    m.op("tensor<fp32, [1, 512, ?, 2]>", "pairs", "stack(axis = int32(3), values = (" + x + ", " + x + "))");
    m.op("tensor<fp32, [1, 512, ?]>", "x_pre", "reshape(shape = tensor<int32, [3]>([1, 512, -1]), x = pairs)");
    m.finish("tensor<fp32, [1, 512, ?]> asr, tensor<fp32, [1, ?]> f0_pred, tensor<fp32, [1, ?]> n_pred, tensor<fp32, [1, 128]> ref",
             "x_pre");
}

// The factors 5 × 5 × 3 × 2 = 150 turn 2F frames into 300F samples, the length of "har_source".
// Its single channel is broadcast over the 16 channels, and the closing tanh keeps the waveform
// within (−1, 1).
void standInDecoderUpsample(const std::filesystem::path& bundle, uint32_t seed) {
    StandIn m(bundle, seed);
    m.styled("ref", "x_pre", "x0");
    // 2F frames to 300F samples: x5, x5, x3, x2.
    std::string x = m.upsample("x0", "up0", hidden, 128, 5);
    x = m.upsample(x, "up1", 128, 64, 5);
    x = m.upsample(x, "up2", 64, 32, 3);
    x = m.upsample(x, "up3", 32, 16, 2);
    m.op("tensor<fp32, [1, 16, ?]>", "with_source", "add(x = " + x + ", y = har_source)");
    m.conv1d("with_source", "post", 16, 1, 7, true);
    m.op("tensor<fp32, [1, 1, ?]>", "bounded", "tanh(x = post_c)");
    m.op("tensor<fp32, [1, ?]>", "waveform", "squeeze(axes = tensor<int32, [1]>([1]), x = bounded)");
    m.finish("tensor<fp32, [1, 512, ?]> x_pre, tensor<fp32, [1, 128]> ref, tensor<fp32, [1, 1, ?]> har_source", "waveform");
}

}  // namespace

// A hand-written summary of the builders below; it does not follow changes to them by itself.
std::string styleTTS2StandInDepths() {
    return "text encoder: embedding 177x512 + 3 conv1d 512 k5; BERT: embedding 177x768 + 2 linear 768 + projection 512; "
           "reference encoder: 3 conv2d 3x3 stride 2 (32, 64, 128) + linear 256; sampler: 4 steps of linear 768->512->256; "
           "duration predictor: 2 conv1d 512 k3 + linear 50; F0 stage: 2 conv1d (256) k3 + cumsum phase; "
           "decoder_pre: 2 conv1d 512 k3 + x2; decoder_upsample: 4 upsamplings by repetition, each with a conv1d k3 (x5 128, x5 64, x3 32, x2 16) + conv1d k7";
}

// Each model gets its own seed offset. The bucketed BERT and sampler reuse seed + 1 and seed + 3,
// so they match the 57-length models except in the padded length.
void writeStyleTTS2StandInModelSet(const std::filesystem::path& folder, const std::vector<int64_t>& buckets,
                                   uint32_t seed) {
    std::filesystem::create_directories(folder);
    standInTextEncoder(folder / "text_encoder_fp16.mlmodelc", seed);
    standInBert(folder / "bert_fp16.mlmodelc", 57, seed + 1);
    standInRefEncoder(folder / "ref_encoder_fp16.mlmodelc", seed + 2);
    standInSampler(folder / "fused_diffusion_sampler_fp16.mlmodelc", 57, seed + 3);
    standInDurationPredictor(folder / "duration_predictor_fp16.mlmodelc", seed + 4);
    standInF0Stage(folder / "fused_f0n_har_source.mlmodelc", seed + 5);
    standInDecoderPre(folder / "decoder_pre_fp16.mlmodelc", seed + 6);
    standInDecoderUpsample(folder / "decoder_upsample_fp16.mlmodelc", seed + 7);
    for (const int64_t bucket : buckets) {
        const std::string suffix = "_t" + std::to_string(bucket) + ".mlmodelc";
        standInBert(folder / ("bert_fp16" + suffix), bucket, seed + 1);
        standInSampler(folder / ("fused_diffusion_sampler_fp16" + suffix), bucket, seed + 3);
    }
}

}  // namespace tessaphone::testing
