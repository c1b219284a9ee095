// The StyleTTS2 repository's designed models (see the header's section).

#include <cmath>
#include <cstdio>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

namespace {

constexpr int64_t symbolCount = 177;
constexpr int64_t frameSamples = 300;
constexpr int64_t maxDuration = 4;
constexpr int64_t styleWidth = 256;

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

void constant(std::string& s, MlBundleWriter& writer, const std::string& type, const std::string& name,
              std::span<const float> values) {
    s += "        " + type + " " + name + " = const()[name = string(\"" + name +
         "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

std::string axes(std::initializer_list<int64_t> values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + toneShapeText(values) + ")";
}

std::string castTo(const std::string& type, const std::string& x) {
    return "cast(dtype = string(\"" + type + "\"), x = " + x + ")";
}

std::string sumAll(const std::string& x, std::initializer_list<int64_t> dims) {
    return "reduce_sum(axes = " + axes(dims) + ", keep_dims = bool(true), x = " + x + ")";
}

std::string number(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9f", value);
    return text;
}

void finish(const std::filesystem::path& bundle, MlBundleWriter& writer, const std::string& parameters,
            const std::string& statements, const std::string& results) {
    writer.write(toneProgram(parameters, statements, results), true);
    writeToneBundleMarker(bundle);
}

void writeTextEncoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, ?]>", "ids", castTo("fp32", "tokens"));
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

void writeBert(const std::filesystem::path& bundle, int64_t paddedT) {
    MlBundleWriter writer(bundle);
    const std::string t = std::to_string(paddedT);
    std::string s;
    statement(s, "tensor<fp32, [1, " + t + "]>", "ids", castTo("fp32", "tokens"));
    statement(s, "tensor<fp32, [1, " + t + "]>", "mask", castTo("fp32", "attention_mask"));
    statement(s, "tensor<fp32, [1, " + t + "]>", "masked", "mul(x = ids, y = mask)");
    statement(s, "tensor<fp32, [1, " + t + ", 1]>", "bert_dur", "expand_dims(axes = " + axes({-1}) + ", x = masked)");
    statement(s, "tensor<fp32, [1, 1, " + t + "]>", "d_en", "expand_dims(axes = " + axes({1}) + ", x = masked)");
    finish(bundle, writer, "tensor<int32, [1, " + t + "]> tokens, tensor<int32, [1, " + t + "]> attention_mask", s,
           "bert_dur, d_en");
}

void writeRefEncoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    std::vector<float> first(styleWidth, 0.0f);
    first[0] = 1.0f;
    constant(s, writer, "tensor<fp32, [1, 256]>", "first_unit", first);
    statement(s, "tensor<fp32, [1, 1, 1, 1]>", "mean_4d",
              "reduce_mean(axes = " + axes({1, 2, 3}) + ", keep_dims = bool(true), x = mel)");
    statement(s, "tensor<fp32, [1, 1]>", "mean", "reshape(shape = " + axes({1, 1}) + ", x = mean_4d)");
    statement(s, "tensor<fp32, [1, 256]>", "ref_s",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = mean, y = first_unit)");
    finish(bundle, writer, "tensor<fp32, [1, 1, 80, ?]> mel", s, "ref_s");
}

void writeDurationPredictor(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    std::vector<float> table(static_cast<size_t>(symbolCount * maxDuration));
    for (int64_t id = 0; id < symbolCount; ++id)
        for (int64_t c = 0; c < maxDuration; ++c)
            table[static_cast<size_t>(id * maxDuration + c)] = c < styleTTS2ToneDuration(id) ? 20.0f : -20.0f;
    constant(s, writer, "tensor<fp32, [177, 4]>", "logit_table", table);
    statement(s, "tensor<fp32, [?]>", "ids_row", "squeeze(axes = " + axes({0, 1}) + ", x = d_en)");
    statement(s, "tensor<fp32, [?]>", "ids_rounded", "round(x = ids_row)");
    statement(s, "tensor<int32, [?]>", "ids_int", castTo("int32", "ids_rounded"));
    statement(s, "tensor<fp32, [?, 4]>", "logit_rows",
              "gather(axis = int32(0), batch_dims = int32(0), indices = ids_int, x = logit_table)");
    statement(s, "tensor<fp32, [1, 1]>", "s_sum", sumAll("s", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "mask_sum", sumAll("text_mask", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "both", "add(x = s_sum, y = mask_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = both, y = fp32(0))");
    statement(s, "tensor<fp32, [?, 4]>", "logit_kept", "add(x = logit_rows, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?, 4]>", "logits", "expand_dims(axes = " + axes({0}) + ", x = logit_kept)");
    statement(s, "tensor<fp32, [?, 1]>", "ids_column", "expand_dims(axes = " + axes({-1}) + ", x = ids_row)");
    statement(s, "tensor<fp32, [?, 1]>", "zero_column", "mul(x = ids_column, y = fp32(0))");
    statement(s, "tensor<fp32, [?, 1]>", "ones_column", "add(x = zero_column, y = fp32(1))");
    statement(s, "tensor<fp32, [?, 2]>", "features",
              "concat(axis = int32(1), interleave = bool(false), values = (ids_column, ones_column))");
    statement(s, "tensor<fp32, [?, 2]>", "features_kept", "add(x = features, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?, 2]>", "d", "expand_dims(axes = " + axes({0}) + ", x = features_kept)");
    finish(bundle, writer, "tensor<fp32, [1, 1, ?]> d_en, tensor<fp32, [1, 128]> s, tensor<fp32, [1, ?]> text_mask",
           s, "d, logits");
}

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
    statement(s, "tensor<fp32, [1, 1, ?]>", "id_channel",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = en)");
    statement(s, "tensor<fp32, [?]>", "ids_row", "squeeze(axes = " + axes({0, 1}) + ", x = id_channel)");
    statement(s, "tensor<fp32, [?]>", "ids_rounded", "round(x = ids_row)");
    statement(s, "tensor<int32, [?]>", "ids_int", castTo("int32", "ids_rounded"));
    statement(s, "tensor<fp32, [?]>", "frame_bins",
              "gather(axis = int32(0), batch_dims = int32(0), indices = ids_int, x = bin_table)");
    statement(s, "tensor<fp32, [1, 1]>", "s_sum", sumAll("s", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = s_sum, y = fp32(0))");
    statement(s, "tensor<fp32, [?]>", "hertz", "mul(x = frame_bins, y = fp32(80))");
    statement(s, "tensor<fp32, [1, ?]>", "hertz_row", "expand_dims(axes = " + axes({0}) + ", x = hertz)");
    statement(s, "tensor<fp32, [1, ?]>", "f0_pred", "add(x = hertz_row, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?]>", "n_pred", "mul(x = hertz_row, y = fp32(0))");
    statement(s, "tensor<fp32, [?, 1]>", "bin_column", "expand_dims(axes = " + axes({-1}) + ", x = frame_bins)");
    statement(s, "tensor<fp32, [?, 300]>", "phases",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = bin_column, y = phase_row)");
    statement(s, "tensor<fp32, [?, 300]>", "har_rows", "sin(x = phases)");
    statement(s, "tensor<fp32, [1, 1, ?]>", "source_har", "reshape(shape = " + axes({1, 1, -1}) + ", x = har_rows)");
    finish(bundle, writer, "tensor<fp32, [1, 2, ?]> en, tensor<fp32, [1, 128]> s", s, "f0_pred, n_pred, source_har");
}

void writeDecoderPre(const std::filesystem::path& bundle, int64_t channels) {
    MlBundleWriter writer(bundle);
    std::string s;
    const std::string c = std::to_string(channels);
    std::vector<float> firstChannel(static_cast<size_t>(channels), 0.0f);
    firstChannel[0] = 1.0f;
    constant(s, writer, "tensor<fp32, [" + c + ", 1]>", "first_channel", firstChannel);
    statement(s, "tensor<fp32, [1, 1, ?]>", "voicing",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([1]), x = asr)");
    statement(s, "tensor<fp32, [1, ?]>", "voicing_row", "squeeze(axes = " + axes({0}) + ", x = voicing)");
    statement(s, "tensor<fp32, [1, 1]>", "amplitude",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = ref)");
    statement(s, "tensor<fp32, [1, ?]>", "gate", "mul(x = voicing_row, y = amplitude)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "asr_sum", sumAll("asr", {0, 1, 2}));
    statement(s, "tensor<fp32, [1, 1]>", "asr_total", "reshape(shape = " + axes({1, 1}) + ", x = asr_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "f0_sum", sumAll("f0_pred", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "n_sum", sumAll("n_pred", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "ref_sum", sumAll("ref", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "sum_a", "add(x = asr_total, y = f0_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "sum_b", "add(x = n_sum, y = ref_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "sum_all", "add(x = sum_a, y = sum_b)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = sum_all, y = fp32(0))");
    statement(s, "tensor<fp32, [1, ?]>", "gate_kept", "add(x = gate, y = zero_term)");
    statement(s, "tensor<fp32, [1, ?, 2]>", "gate_pairs", "stack(axis = int32(2), values = (gate_kept, gate_kept))");
    statement(s, "tensor<fp32, [1, ?]>", "gate_twice", "reshape(shape = " + axes({1, -1}) + ", x = gate_pairs)");
    statement(s, "tensor<fp32, [" + c + ", ?]>", "rows",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = first_channel, y = gate_twice)");
    statement(s, "tensor<fp32, [1, " + c + ", ?]>", "x_pre", "expand_dims(axes = " + axes({0}) + ", x = rows)");
    finish(bundle, writer,
           "tensor<fp32, [1, 2, ?]> asr, tensor<fp32, [1, ?]> f0_pred, tensor<fp32, [1, ?]> n_pred, "
           "tensor<fp32, [1, 128]> ref",
           s, "x_pre");
}

void writeDecoderUpsample(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, "tensor<fp32, [1, 1, ?]>", "gate_twice",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = x_pre)");
    statement(s, "tensor<fp32, [?, 2]>", "gate_pairs", "reshape(shape = " + axes({-1, 2}) + ", x = gate_twice)");
    statement(s, "tensor<fp32, [?, 1]>", "gate_column",
              "gather(axis = int32(1), batch_dims = int32(0), indices = tensor<int32, [1]>([0]), x = gate_pairs)");
    statement(s, "tensor<fp32, [?, 300]>", "har_rows", "reshape(shape = " + axes({-1, 300}) + ", x = har_source)");
    statement(s, "tensor<fp32, [?, 300]>", "wave_rows", "mul(x = har_rows, y = gate_column)");
    statement(s, "tensor<fp32, [1, ?]>", "wave", "reshape(shape = " + axes({1, -1}) + ", x = wave_rows)");
    statement(s, "tensor<fp32, [1, 1]>", "ref_sum", sumAll("ref", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = ref_sum, y = fp32(0))");
    statement(s, "tensor<fp32, [1, ?]>", "waveform", "add(x = wave, y = zero_term)");
    finish(bundle, writer, "tensor<fp32, [1, 512, ?]> x_pre, tensor<fp32, [1, 128]> ref, tensor<fp32, [1, 1, ?]> har_source",
           s, "waveform");
}

}  // namespace

int64_t styleTTS2ToneBin(int64_t id) { return 1 + id % 149; }

double styleTTS2ToneFrequency(int64_t id) { return 80.0 * static_cast<double>(styleTTS2ToneBin(id)); }

int64_t styleTTS2ToneDuration(int64_t id) { return 2 + id % 3; }

bool styleTTS2ToneVoiced(int64_t id) { return id >= 17; }

void writeStyleTTS2ToneSampler(const std::filesystem::path& bundle, int64_t paddedT, bool probe) {
    MlBundleWriter writer(bundle);
    const std::string t = std::to_string(paddedT);
    std::string s;
    std::vector<float> target(styleWidth, 0.0f);
    target[0] = styleTTS2TargetStyle0;
    constant(s, writer, "tensor<fp32, [1, 256]>", "target", target);
    statement(s, "tensor<fp32, [1, 1, 1, 1]>", "aux_sum", sumAll("noises_aux", {0, 1, 2, 3}));
    statement(s, "tensor<fp32, [1, 1]>", "aux_total", "reshape(shape = " + axes({1, 1}) + ", x = aux_sum)");
    statement(s, "tensor<fp32, [1, 1, 1]>", "embedding_sum", sumAll("embedding", {0, 1, 2}));
    statement(s, "tensor<fp32, [1, 1]>", "embedding_total", "reshape(shape = " + axes({1, 1}) + ", x = embedding_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "features_sum", sumAll("features", {0, 1}));
    statement(s, "tensor<fp32, [1, 1]>", "sum_a", "add(x = aux_total, y = embedding_total)");
    statement(s, "tensor<fp32, [1, 1]>", "sum_all", "add(x = sum_a, y = features_sum)");
    statement(s, "tensor<fp32, [1, 1]>", "zero_term", "mul(x = sum_all, y = fp32(0))");
    statement(s, "tensor<fp32, [1, 256]>", "noise", "reshape(shape = " + axes({1, 256}) + ", x = noise_init)");
    std::string last = "noise";
    if (!probe) {
        // The Karras levels of five steps, the step below the smallest level going straight to 0.
        const double a = std::pow(3.0, 1.0 / 9.0);
        const double b = std::pow(0.0001, 1.0 / 9.0);
        std::vector<double> sigmas;
        for (int i = 0; i < 4; ++i) sigmas.push_back(std::pow(a + (i / 4.0) * (b - a), 9.0));
        sigmas.push_back(0.0);
        statement(s, "tensor<fp32, [1, 256]>", "x_0", "mul(x = noise, y = fp32(" + number(sigmas[0]) + "))");
        for (int step = 0; step < 4; ++step) {
            const double c = (sigmas[step + 1] - sigmas[step]) / sigmas[step];
            const std::string x = "x_" + std::to_string(step);
            const std::string next = "x_" + std::to_string(step + 1);
            statement(s, "tensor<fp32, [1, 256]>", next + "_kept", "mul(x = " + x + ", y = fp32(" + number(1.0 + c) + "))");
            statement(s, "tensor<fp32, [1, 256]>", next + "_pull", "mul(x = target, y = fp32(" + number(-c) + "))");
            statement(s, "tensor<fp32, [1, 256]>", next, "add(x = " + next + "_kept, y = " + next + "_pull)");
        }
        last = "x_4";
    }
    statement(s, "tensor<fp32, [1, 256]>", "s_pred", "add(x = " + last + ", y = zero_term)");
    finish(bundle, writer,
           "tensor<fp32, [1, 1, 256]> noise_init, tensor<fp32, [4, 1, 1, 256]> noises_aux, tensor<fp32, [1, " + t +
               ", 1]> embedding, tensor<fp32, [1, 256]> features",
           s, "s_pred");
}

void writeStyleTTS2ToneModelSet(const std::filesystem::path& folder, const StyleTTS2ToneModelOptions& options) {
    std::filesystem::create_directories(folder);
    writeTextEncoder(folder / "text_encoder_fp16.mlmodelc");
    writeBert(folder / "bert_fp16.mlmodelc", 57);
    writeRefEncoder(folder / "ref_encoder_fp16.mlmodelc");
    writeStyleTTS2ToneSampler(folder / "fused_diffusion_sampler_fp16.mlmodelc", 57, options.probeSampler);
    writeDurationPredictor(folder / "duration_predictor_fp16.mlmodelc");
    writeF0Stage(folder / "fused_f0n_har_source.mlmodelc");
    writeDecoderPre(folder / "decoder_pre_fp16.mlmodelc", options.xPreChannels);
    writeDecoderUpsample(folder / "decoder_upsample_fp16.mlmodelc");
    if (!options.buckets) return;
    for (const int64_t bucket : {64, 128, 256}) {
        const std::string suffix = "_t" + std::to_string(bucket) + ".mlmodelc";
        writeBert(folder / ("bert_fp16" + suffix), bucket);
        writeStyleTTS2ToneSampler(folder / ("fused_diffusion_sampler_fp16" + suffix), bucket, options.probeSampler);
    }
}

}  // namespace tessaphone::testing
