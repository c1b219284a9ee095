// The designed Supertonic3 model set (see ToneModelGenerator+Supertonic.hpp).

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/dsp/RealFFT.hpp"
#include "platform/text/Unicode.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

using Tones = SupertonicToneModels;

const char* const voiceNames[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

/// "tensor<fp32, [1, 144, ?]>" (a dimension below 0 is flexible).
std::string tensorType(const char* element, std::initializer_list<int64_t> shape) {
    std::string text = std::string("tensor<") + element + ", [";
    bool first = true;
    for (const int64_t dimension : shape) {
        text += (first ? "" : ", ") + (dimension < 0 ? std::string("?") : std::to_string(dimension));
        first = false;
    }
    return text + "]>";
}
std::string fp32(std::initializer_list<int64_t> shape) { return tensorType("fp32", shape); }

std::string ints(std::initializer_list<int64_t> values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    bool first = true;
    for (const int64_t value : values) {
        text += (first ? "" : ", ") + std::to_string(value);
        first = false;
    }
    return text + "])";
}

void constant(std::string& s, MlBundleWriter& writer, const std::string& type, const std::string& name,
              const std::vector<float>& values) {
    s += "        " + type + " " + name + " = const()[name = string(\"" + name +
         "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

/// `name` [1, 1, 1] = 0 × the sum of `input` (rank 3), so that an input the result does not need still
/// enters it.
void zeroTerm(std::string& s, const std::string& input, const std::string& name) {
    statement(s, fp32({1, 1, 1}), name + "_sum",
              "reduce_sum(axes = " + ints({0, 1, 2}) + ", keep_dims = bool(true), x = " + input + ")");
    statement(s, fp32({1, 1, 1}), name, "mul(x = " + name + "_sum, y = fp32(0))");
}

/// Writes metadata.json, marking the inputs in `flexible` as ranging over 1 ... 10240 in their last
/// dimension.
void writeMetadata(const fs::path& bundle, const std::vector<MlFeature>& inputs, const std::vector<MlFeature>& outputs,
                   const std::vector<std::string>& flexible) {
    writeMinimalMlMetadata(bundle, inputs, outputs);
    if (flexible.empty()) return;
    const auto file = bundle / "metadata.json";
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    auto document = nlohmann::ordered_json::parse(text.str());
    for (auto& feature : document[0]["inputSchema"]) {
        for (const auto& input : inputs) {
            if (feature["name"] != input.name ||
                std::find(flexible.begin(), flexible.end(), input.name) == flexible.end())
                continue;
            std::string range = "[";
            for (size_t i = 0; i < input.shape.size(); ++i) {
                const bool last = i + 1 == input.shape.size();
                range += (i > 0 ? ", [" : "[") + (last ? std::string("1") : std::to_string(input.shape[i])) + ", " +
                         (last ? std::string("10240") : std::to_string(input.shape[i])) + "]";
            }
            feature["hasShapeFlexibility"] = "1";
            feature["shapeRange"] = range + "]";
        }
    }
    std::ofstream(file, std::ios::trunc) << document.dump(2);
}

void writeJson(const fs::path& file, const nlohmann::json& json) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << json.dump();
}

}  // namespace

int64_t SupertonicToneModels::idOf(char32_t scalar) {
    if (scalar >= 32 && scalar <= 126) return static_cast<int64_t>(scalar) - 31;
    return 0;
}

std::optional<char32_t> SupertonicToneModels::scalarOf(int64_t channel) {
    if (channel >= 1 && channel <= 95) return static_cast<char32_t>(channel + 31);
    return std::nullopt;
}

void SupertonicToneModels::writeDurationPredictor(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, tensorType("fp32", {1, 128}), "ids_float", "cast(dtype = string(\"fp32\"), x = text_ids)");
    statement(s, fp32({1}), "ids_sum", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(false), x = ids_float)");
    statement(s, fp32({1}), "ids_zero", "mul(x = ids_sum, y = fp32(0))");
    statement(s, fp32({1}), "tokens", "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(false), x = text_mask)");
    statement(s, fp32({1, 1, 1}), "tempo_cell",
              "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, 1}) + ", x = style_dp)");
    statement(s, fp32({1}), "tempo", "reshape(shape = " + ints({1}) + ", x = tempo_cell)");
    statement(s, fp32({1}), "seconds", "mul(x = tokens, y = fp32(0.06))");
    statement(s, fp32({1}), "scaled", "mul(x = seconds, y = tempo)");
    statement(s, fp32({1}), "duration", "add(x = scaled, y = ids_zero)");
    writer.write(toneProgram("tensor<int32, [1, 128]> text_ids, " + fp32({1, 1, 128}) + " text_mask, " +
                                 fp32({1, 8, 16}) + " style_dp",
                             s, "duration"),
                 true);
    writeMetadata(bundle,
                  {{"text_ids", "Int32", {1, 128}}, {"text_mask", "Float32", {1, 1, 128}}, {"style_dp", "Float32", {1, 8, 16}}},
                  {{"duration", "Float32", {1}}}, {});
}

void SupertonicToneModels::writeTextEncoder(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::string s;
    statement(s, fp32({1, 128, 256}), "hot",
              "one_hot(axis = int32(-1), indices = text_ids, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(256))");
    statement(s, fp32({1, 256, 128}), "columns", "transpose(perm = " + ints({0, 2, 1}) + ", x = hot)");
    zeroTerm(s, "text_mask", "mask_zero");
    zeroTerm(s, "style_ttl", "style_zero");
    statement(s, fp32({1, 1, 1}), "zeros", "add(x = mask_zero, y = style_zero)");
    statement(s, fp32({1, 256, 128}), "text_emb", "add(x = columns, y = zeros)");
    writer.write(toneProgram("tensor<int32, [1, 128]> text_ids, " + fp32({1, 1, 128}) + " text_mask, " +
                                 fp32({1, 50, 256}) + " style_ttl",
                             s, "text_emb"),
                 true);
    writeMetadata(bundle,
                  {{"text_ids", "Int32", {1, 128}}, {"text_mask", "Float32", {1, 1, 128}}, {"style_ttl", "Float32", {1, 50, 256}}},
                  {{"text_emb", "Float32", {1, 256, 128}}}, {});
}

void SupertonicToneModels::writeVectorEstimator(const fs::path& bundle, std::optional<int64_t> frames, bool counting) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    const int64_t T = frames.value_or(-1);
    const std::string latentType = fp32({1, channels, T});
    const std::string maskType = fp32({1, 1, T});
    std::string s;
    if (counting) {
        std::vector<float> first(static_cast<size_t>(channels), 0.0f);
        first[0] = 1.0f;
        constant(s, writer, fp32({1, channels, 1}), "channel0", first);
        statement(s, fp32({1}), "power", "pow(x = fp32(2), y = current_step)");
        statement(s, fp32({1}), "total_part", "mul(x = total_step, y = fp32(256))");
        statement(s, fp32({1}), "count", "add(x = power, y = total_part)");
        statement(s, fp32({1, channels, 1}), "bump", "mul(x = channel0, y = count)");
        zeroTerm(s, "text_emb", "emb_zero");
        zeroTerm(s, "style_ttl", "style_zero");
        zeroTerm(s, "text_mask", "text_zero");
        zeroTerm(s, "latent_mask", "latent_zero");
        statement(s, fp32({1, 1, 1}), "zeros_a", "add(x = emb_zero, y = style_zero)");
        statement(s, fp32({1, 1, 1}), "zeros_b", "add(x = text_zero, y = latent_zero)");
        statement(s, fp32({1, 1, 1}), "zeros", "add(x = zeros_a, y = zeros_b)");
        statement(s, fp32({1, channels, 1}), "bump_all", "add(x = bump, y = zeros)");
        statement(s, latentType, "denoised_latent", "add(x = noisy_latent, y = bump_all)");
    } else {
        std::vector<float> slotValues(128);
        for (size_t i = 0; i < slotValues.size(); ++i) slotValues[i] = static_cast<float>(i);
        constant(s, writer, fp32({1, 128, 1}), "slots", slotValues);
        statement(s, fp32({1, 1, 1}), "token_count",
                  "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(true), x = text_mask)");
        statement(s, fp32({1, 1, 1}), "frame_count",
                  "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(true), x = latent_mask)");
        statement(s, maskType, "mask_zeros", "mul(x = latent_mask, y = fp32(0))");
        statement(s, maskType, "ones", "add(x = mask_zeros, y = fp32(1))");
        statement(s, maskType, "frame_index",
                  "cumsum(axis = int32(2), exclusive = bool(true), reverse = bool(false), x = ones)");
        statement(s, maskType, "scaled_index", "mul(x = frame_index, y = token_count)");
        statement(s, maskType, "ratio", "real_div(x = scaled_index, y = frame_count)");
        statement(s, maskType, "token_of_frame", "floor(x = ratio)");
        statement(s, tensorType("bool", {1, 128, T}), "picked", "equal(x = slots, y = token_of_frame)");
        statement(s, fp32({1, 128, T}), "pick", "cast(dtype = string(\"fp32\"), x = picked)");
        statement(s, fp32({1, channels, 128}), "emb_channels",
                  "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, channels, 128}) + ", x = text_emb)");
        statement(s, latentType, "target_raw",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = emb_channels, y = pick)");
        statement(s, fp32({1, 1, 1}), "level",
                  "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, 1}) + ", x = style_ttl)");
        statement(s, latentType, "target_level", "mul(x = target_raw, y = level)");
        statement(s, latentType, "target", "mul(x = target_level, y = latent_mask)");
        statement(s, fp32({1}), "remaining", "sub(x = total_step, y = current_step)");
        statement(s, latentType, "gap", "sub(x = target, y = noisy_latent)");
        statement(s, latentType, "step_size", "real_div(x = gap, y = remaining)");
        statement(s, latentType, "masked_step", "mul(x = step_size, y = latent_mask)");
        statement(s, latentType, "denoised_latent", "add(x = noisy_latent, y = masked_step)");
    }
    const std::string parameters = latentType + " noisy_latent, " + fp32({1, 256, 128}) + " text_emb, " +
                                   fp32({1, 50, 256}) + " style_ttl, " + maskType + " latent_mask, " +
                                   fp32({1, 1, 128}) + " text_mask, " + fp32({1}) + " current_step, " + fp32({1}) +
                                   " total_step";
    writer.write(toneProgram(parameters, s, "denoised_latent"), true);
    const int64_t shown = frames.value_or(1);
    writeMetadata(bundle,
                  {{"noisy_latent", "Float32", {1, channels, shown}},
                   {"text_emb", "Float32", {1, 256, 128}},
                   {"style_ttl", "Float32", {1, 50, 256}},
                   {"latent_mask", "Float32", {1, 1, shown}},
                   {"text_mask", "Float32", {1, 1, 128}},
                   {"current_step", "Float32", {1}},
                   {"total_step", "Float32", {1}}},
                  {{"denoised_latent", "Float32", {1, channels, shown}}},
                  frames ? std::vector<std::string>{} : std::vector<std::string>{"noisy_latent", "latent_mask"});
}

void SupertonicToneModels::writeVocoder(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    std::vector<float> tones(static_cast<size_t>(channels * samplesPerFrame));
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t n = 0; n < samplesPerFrame; ++n) {
            const int64_t phase = (toneBin(c) * n) % samplesPerFrame;
            tones[static_cast<size_t>(c * samplesPerFrame + n)] =
                static_cast<float>(std::cos(2.0 * M_PI * static_cast<double>(phase) / static_cast<double>(samplesPerFrame)));
        }
    std::string s;
    constant(s, writer, fp32({channels, samplesPerFrame}), "tones", tones);
    statement(s, fp32({1, -1, channels}), "rows", "transpose(perm = " + ints({0, 2, 1}) + ", x = latent)");
    statement(s, fp32({1, -1, samplesPerFrame}), "frames",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = rows, y = tones)");
    statement(s, fp32({1, -1}), "wav", "reshape(shape = " + ints({1, -1}) + ", x = frames)");
    writer.write(toneProgram(fp32({1, channels, -1}) + " latent", s, "wav"), true);
    writeMetadata(bundle, {{"latent", "Float32", {1, channels, 1}}}, {{"wav", "Float32", {1, samplesPerFrame}}},
                  {"latent"});
}

void SupertonicToneModels::writeVoiceStyle(const fs::path& file, int64_t voice) {
    auto component = [](int64_t rows, int64_t columns, float first) {
        nlohmann::json data = nlohmann::json::array();
        for (int64_t r = 0; r < rows; ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (int64_t c = 0; c < columns; ++c) row.push_back(r == 0 && c == 0 ? first : 0.01f * static_cast<float>(c % 7));
            data.push_back(row);
        }
        return nlohmann::json{{"data", nlohmann::json::array({data})}, {"dims", {1, rows, columns}}, {"type", "float32"}};
    };
    const double tempo = static_cast<double>(framesPerToken(voice) * samplesPerFrame) / (0.06 * sampleRate);
    writeJson(file, {{"style_ttl", component(50, 256, voiceLevel(voice))},
                     {"style_dp", component(8, 16, static_cast<float>(tempo))}});
}

void SupertonicToneModels::writeRepository(const fs::path& folder, const SupertonicRepositoryOptions& options) {
    writeTextEncoder(folder / "TextEncoder_v2.mlmodelc");
    writeDurationPredictor(folder / "DurationPredictor_v2.mlmodelc");
    if (!options.withoutVocoder) writeVocoder(folder / "Vocoder.mlmodelc");
    writeVectorEstimator(folder / "VectorEstimator_v2.mlmodelc", std::nullopt, options.countingEstimator);
    const fs::path variants = folder / "VectorEstimatorVariants";
    writeVectorEstimator(variants / ("VectorEstimator_v2_" + options.quantization + ".mlmodelc"), std::nullopt,
                         options.countingEstimator);
    for (const int64_t bucket : {128, 256, 512})
        writeVectorEstimator(
            variants / ("VectorEstimator_v2_L" + std::to_string(bucket) + "_" + options.quantization + ".mlmodelc"),
            bucket, options.countingEstimator);
    writeJson(folder / "tts.json", {{"tts_version", "v3"},
                                    {"ae", {{"sample_rate", sampleRate}, {"base_chunk_size", 512}, {"n_fft", 2048}}},
                                    {"ttl", {{"chunk_compress_factor", 6}, {"latent_dim", 24}}}});
    nlohmann::json indexer = nlohmann::json::array();
    for (int64_t v = 0; v < indexerLength; ++v) indexer.push_back(idOf(static_cast<char32_t>(v)));
    writeJson(folder / "unicode_indexer.json", indexer);
    for (int64_t voice = 0; voice < 10; ++voice)
        writeVoiceStyle(folder / "voice_styles" / (std::string(voiceNames[voice]) + ".json"), voice);
}

namespace {

/// The bins of one frame from `offset` (zero-padded past the end).
std::vector<std::complex<float>> frameBins(std::span<const float> samples, size_t offset) {
    thread_local auto fft = platform::dsp::RealFFT::create(Tones::samplesPerFrame);
    if (!fft) throw std::runtime_error("no FFT of 3072 points");
    std::vector<float> frame(static_cast<size_t>(Tones::samplesPerFrame), 0.0f);
    for (size_t i = 0; i < frame.size() && offset + i < samples.size(); ++i) frame[i] = samples[offset + i];
    std::vector<std::complex<float>> bins(static_cast<size_t>(fft->binCount()));
    fft->forward(frame, bins);
    return bins;
}

}  // namespace

std::vector<std::vector<float>> SupertonicToneModels::readLatent(std::span<const float> samples, size_t offset) {
    std::vector<std::vector<float>> latent;
    const auto scale = 2.0f / static_cast<float>(samplesPerFrame);
    for (size_t start = offset; start < samples.size(); start += static_cast<size_t>(samplesPerFrame)) {
        const auto bins = frameBins(samples, start);
        auto& frame = latent.emplace_back(static_cast<size_t>(channels));
        for (int64_t c = 0; c < channels; ++c) frame[static_cast<size_t>(c)] = bins[static_cast<size_t>(toneBin(c))].real() * scale;
    }
    return latent;
}

SupertonicToneModels::Tone SupertonicToneModels::strongestTone(std::span<const float> samples, size_t offset) {
    const auto bins = frameBins(samples, offset);
    Tone best;
    for (int64_t c = 0; c < channels; ++c) {
        const float amplitude = std::abs(bins[static_cast<size_t>(toneBin(c))]) * 2.0f / static_cast<float>(samplesPerFrame);
        if (amplitude > best.amplitude) best = {c, amplitude};
    }
    return best;
}

std::string SupertonicToneModels::readText(std::span<const float> samples, size_t offset, int64_t tokens,
                                           int64_t framesPerToken, float* level) {
    std::string text;
    float total = 0;
    for (int64_t token = 0; token < tokens; ++token) {
        const auto frame = token * framesPerToken + framesPerToken / 2;
        const auto tone = strongestTone(samples, offset + static_cast<size_t>(frame * samplesPerFrame));
        platform::text::appendUtf8(text, scalarOf(tone.channel).value_or(U'\uFFFD'));
        total += tone.amplitude;
    }
    if (level != nullptr) *level = tokens > 0 ? total / static_cast<float>(tokens) : 0.0f;
    return text;
}

}  // namespace tessaphone::testing
