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
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

using Tones = SupertonicToneModels;

const char* const voiceNames[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};

/// "tensor<fp32, [1, 144, ?]>" (a dimension below 0 is flexible).
std::string tensorType(const char* element, std::initializer_list<int64_t> shape) {
    std::string text = std::string("tensor<") + element + ", [";
    bool first = true;
    for (const int64_t dimension : shape) {
        // A negative dimension prints as "?", which is how the programs below declare a frame axis
        // of any length; for example ("fp32", {1, 24, -1}) gives "tensor<fp32, [1, 24, ?]>".
        text += (first ? "" : ", ") + (dimension < 0 ? std::string("?") : std::to_string(dimension));
        first = false;
    }
    return text + "]>";
}
std::string fp32(std::initializer_list<int64_t> shape) { return tensorType("fp32", shape); }

/// `name` [1, 1, 1] = 0 × the sum of `input` (rank 3), so that an input the result does not need still
/// enters it.
void zeroTerm(std::string& s, const std::string& input, const std::string& name) {
    // Summing over all three axes with keep_dims leaves one [1, 1, 1] cell, which broadcasts when
    // added to any rank-3 result.
    statement(s, fp32({1, 1, 1}), name + "_sum",
              "reduce_sum(axes = " + ints({0, 1, 2}) + ", keep_dims = bool(true), x = " + input + ")");
    statement(s, fp32({1, 1, 1}), name, "mul(x = " + name + "_sum, y = fp32(0))");
}

/// Writes metadata.json, marking the inputs in `flexible` as ranging over 1 ... 10240 in their last
/// dimension.
void writeMetadata(const fs::path& bundle, const std::vector<MlFeature>& inputs, const std::vector<MlFeature>& outputs,
                   const std::vector<std::string>& flexible) {
    // The minimal metadata is written first; it is re-read and patched only when at least one
    // input is listed as flexible.
    writeMinimalMlMetadata(bundle, inputs, outputs);
    if (flexible.empty()) return;
    const auto file = bundle / "metadata.json";
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    auto document = nlohmann::ordered_json::parse(text.str());
    // Indexes document[0], so it expects a top-level array. Only inputs that match a schema
    // entry's name and also appear in `flexible` are patched; every other entry keeps the minimal
    // writer's fields.
    for (auto& feature : document[0]["inputSchema"]) {
        for (const auto& input : inputs) {
            if (feature["name"] != input.name ||
                std::find(flexible.begin(), flexible.end(), input.name) == flexible.end())
                continue;
            std::string range = "[";
            for (size_t i = 0; i < input.shape.size(); ++i) {
                const bool last = i + 1 == input.shape.size();
                // Each leading dimension gets a fixed [n, n] range and the last gets [1, 10240].
                // For shape {1, 24, 1} the result is "[[1, 1], [24, 24], [1, 10240]]".
                range += (i > 0 ? ", [" : "[") + (last ? std::string("1") : std::to_string(input.shape[i])) + ", " +
                         (last ? std::string("10240") : std::to_string(input.shape[i])) + "]";
            }
            feature["hasShapeFlexibility"] = "1";
            feature["shapeRange"] = range + "]";
        }
    }
    // Truncates the file and rewrites the whole patched document, indented by two spaces.
    std::ofstream(file, std::ios::trunc) << document.dump(2);
}

void writeJson(const fs::path& file, const nlohmann::json& json) {
    // Creates any missing folders first, so nested paths such as voice_styles/F1.json can be
    // written directly.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << json.dump();
}

}  // namespace

int64_t SupertonicToneModels::idOf(char32_t scalar) {
    // Printable ASCII maps in order onto 1 ... 95 (space is 1, 'A' is 34, '~' is 95). Control
    // characters and every non-ASCII scalar share id 0.
    if (scalar >= 32 && scalar <= 126) return static_cast<int64_t>(scalar) - 31;
    return 0;
}

std::optional<char32_t> SupertonicToneModels::scalarOf(int64_t channel) {
    // Inverse of idOf on 1 ... 95. Channel 0 and anything above 95 have no scalar, and readText
    // shows those as U+FFFD.
    if (channel >= 1 && channel <= 95) return static_cast<char32_t>(channel + 31);
    return std::nullopt;
}

void SupertonicToneModels::writeDurationPredictor(const fs::path& bundle) {
    writeToneBundleMarker(bundle);
    MlBundleWriter writer(bundle);
    // The program computes duration in seconds = mask ones × 0.06 × style_dp[0, 0, 0]. For
    // example, 10 mask ones and a tempo of 2 give 1.2.
    std::string s;
    statement(s, tensorType("fp32", {1, 128}), "ids_float", "cast(dtype = string(\"fp32\"), x = text_ids)");
    statement(s, fp32({1}), "ids_sum", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(false), x = ids_float)");
    statement(s, fp32({1}), "ids_zero", "mul(x = ids_sum, y = fp32(0))");
    // Counts the ones in text_mask, so padding positions whose mask is 0 add no time.
    statement(s, fp32({1}), "tokens", "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(false), x = text_mask)");
    statement(s, fp32({1, 1, 1}), "tempo_cell",
              "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, 1}) + ", x = style_dp)");
    statement(s, fp32({1}), "tempo", "reshape(shape = " + ints({1}) + ", x = tempo_cell)");
    statement(s, fp32({1}), "seconds", "mul(x = tokens, y = fp32(0.06))");
    statement(s, fp32({1}), "scaled", "mul(x = seconds, y = tempo)");
    // ids_zero is always 0; adding it keeps text_ids an input that the result depends on.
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
    // one_hot over 256 classes gives [1, 128, 256], and the transpose makes text_emb[0, id,
    // position] = 1. Each position's column is therefore the one-hot of its id.
    statement(s, fp32({1, 128, 256}), "hot",
              "one_hot(axis = int32(-1), indices = text_ids, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(256))");
    statement(s, fp32({1, 256, 128}), "columns", "transpose(perm = " + ints({0, 2, 1}) + ", x = hot)");
    zeroTerm(s, "text_mask", "mask_zero");
    zeroTerm(s, "style_ttl", "style_zero");
    // Both zero terms are [1, 1, 1] and broadcast onto the [1, 256, 128] embedding.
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
    // Without `frames`, T = -1 prints as "?", so one program serves any frame count; the bucket
    // bundles pass a fixed T.
    const int64_t T = frames.value_or(-1);
    const std::string latentType = fp32({1, channels, T});
    const std::string maskType = fp32({1, 1, T});
    std::string s;
    // The counting variant does no denoising. It adds 2^current_step + 256 × total_step to channel
    // 0 of every frame, so the final latent records which steps ran and with what total. For
    // example, step 3 of 5 adds 8 + 1280 = 1288.
    if (counting) {
        std::vector<float> first(static_cast<size_t>(channels), 0.0f);
        first[0] = 1.0f;
        // channel0 is [1, channels, 1] with a 1 only at channel 0, so the bump broadcasts over
        // frames and leaves every other channel unchanged.
        constant(s, writer, fp32({1, channels, 1}), "channel0", first);
        statement(s, fp32({1}), "power", "pow(x = fp32(2), y = current_step)");
        statement(s, fp32({1}), "total_part", "mul(x = total_step, y = fp32(256))");
        statement(s, fp32({1}), "count", "add(x = power, y = total_part)");
        statement(s, fp32({1, channels, 1}), "bump", "mul(x = channel0, y = count)");
        zeroTerm(s, "text_emb", "emb_zero");
        zeroTerm(s, "style_ttl", "style_zero");
        zeroTerm(s, "text_mask", "text_zero");
        zeroTerm(s, "latent_mask", "latent_zero");
        // All four remaining inputs enter only through zero terms, so the counting result does not
        // depend on their values.
        statement(s, fp32({1, 1, 1}), "zeros_a", "add(x = emb_zero, y = style_zero)");
        statement(s, fp32({1, 1, 1}), "zeros_b", "add(x = text_zero, y = latent_zero)");
        statement(s, fp32({1, 1, 1}), "zeros", "add(x = zeros_a, y = zeros_b)");
        statement(s, fp32({1, channels, 1}), "bump_all", "add(x = bump, y = zeros)");
        statement(s, latentType, "denoised_latent", "add(x = noisy_latent, y = bump_all)");
    } else {
        // In the designed variant, each frame moves toward a target that holds the voice level on
        // the channel equal to its token's id and 0 elsewhere.
        std::vector<float> slotValues(128);
        for (size_t i = 0; i < slotValues.size(); ++i) slotValues[i] = static_cast<float>(i);
        // slots holds 0 ... 127, one value per text position, to be compared with each frame's
        // token index.
        constant(s, writer, fp32({1, 128, 1}), "slots", slotValues);
        statement(s, fp32({1, 1, 1}), "token_count",
                  "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(true), x = text_mask)");
        statement(s, fp32({1, 1, 1}), "frame_count",
                  "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(true), x = latent_mask)");
        statement(s, maskType, "mask_zeros", "mul(x = latent_mask, y = fp32(0))");
        statement(s, maskType, "ones", "add(x = mask_zeros, y = fp32(1))");
        // An exclusive cumsum of ones yields frame indices 0, 1, ..., T-1 along axis 2.
        statement(s, maskType, "frame_index",
                  "cumsum(axis = int32(2), exclusive = bool(true), reverse = bool(false), x = ones)");
        statement(s, maskType, "scaled_index", "mul(x = frame_index, y = token_count)");
        statement(s, maskType, "ratio", "real_div(x = scaled_index, y = frame_count)");
        // token_of_frame = floor(f × tokens / frames). With 4 tokens over 12 mask frames, frame 7
        // gives floor(28 / 12) = 2, so each token gets an equal run of 3 frames. Frames at or past
        // frame_count get an index at or past token_count, and the latent_mask products zero them.
        statement(s, maskType, "token_of_frame", "floor(x = ratio)");
        // equal broadcasts [1, 128, 1] against [1, 1, T]. pick is then [1, 128, T] with a 1 at
        // each frame's text position.
        statement(s, tensorType("bool", {1, 128, T}), "picked", "equal(x = slots, y = token_of_frame)");
        statement(s, fp32({1, 128, T}), "pick", "cast(dtype = string(\"fp32\"), x = picked)");
        // Only the first `channels` rows of text_emb are kept, so an id at or above `channels`
        // produces an all-zero target.
        statement(s, fp32({1, channels, 128}), "emb_channels",
                  "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, channels, 128}) + ", x = text_emb)");
        // The matmul gives target_raw[c, f] = text_emb[c, token_of_frame(f)]. With the text
        // encoder's one-hot input, that is 1 exactly on the channel equal to the token's id.
        statement(s, latentType, "target_raw",
                  "matmul(transpose_x = bool(false), transpose_y = bool(false), x = emb_channels, y = pick)");
        // level is style_ttl[0, 0, 0], the voice level that writeVoiceStyle puts in the first
        // cell.
        statement(s, fp32({1, 1, 1}), "level",
                  "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, 1}) + ", x = style_ttl)");
        statement(s, latentType, "target_level", "mul(x = target_raw, y = level)");
        statement(s, latentType, "target", "mul(x = target_level, y = latent_mask)");
        statement(s, fp32({1}), "remaining", "sub(x = total_step, y = current_step)");
        statement(s, latentType, "gap", "sub(x = target, y = noisy_latent)");
        // Each step covers 1 / (total_step - current_step) of the remaining gap. With total 4,
        // steps 0 to 3 divide by 4, 3, 2 and 1, so step 3 lands exactly on the target whatever the
        // noise.
        statement(s, latentType, "step_size", "real_div(x = gap, y = remaining)");
        statement(s, latentType, "masked_step", "mul(x = step_size, y = latent_mask)");
        statement(s, latentType, "denoised_latent", "add(x = noisy_latent, y = masked_step)");
    }
    const std::string parameters = latentType + " noisy_latent, " + fp32({1, 256, 128}) + " text_emb, " +
                                   fp32({1, 50, 256}) + " style_ttl, " + maskType + " latent_mask, " +
                                   fp32({1, 1, 128}) + " text_mask, " + fp32({1}) + " current_step, " + fp32({1}) +
                                   " total_step";
    writer.write(toneProgram(parameters, s, "denoised_latent"), true);
    // The metadata needs a concrete size. Flexible bundles record 1 and then mark noisy_latent and
    // latent_mask as ranging over 1 ... 10240.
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
    // The table has one row of samplesPerFrame samples per channel, with channel c's cosine on bin
    // toneBin(c).
    std::vector<float> tones(static_cast<size_t>(channels * samplesPerFrame));
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t n = 0; n < samplesPerFrame; ++n) {
            // Reducing the phase mod samplesPerFrame keeps the cosine argument within one turn.
            // Because bins are integers, each row holds whole cycles, so every frame starts at
            // phase 0.
            const int64_t phase = (toneBin(c) * n) % samplesPerFrame;
            tones[static_cast<size_t>(c * samplesPerFrame + n)] =
                static_cast<float>(std::cos(2.0 * M_PI * static_cast<double>(phase) / static_cast<double>(samplesPerFrame)));
        }
    std::string s;
    constant(s, writer, fp32({channels, samplesPerFrame}), "tones", tones);
    // Transposes latent from [1, channels, F] to [1, F, channels], making each frame a row.
    statement(s, fp32({1, -1, channels}), "rows", "transpose(perm = " + ints({0, 2, 1}) + ", x = latent)");
    // Each frame's samples are the sum over c of latent[c, f] × row c, i.e. every channel's cosine
    // at an amplitude equal to its latent value.
    statement(s, fp32({1, -1, samplesPerFrame}), "frames",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = rows, y = tones)");
    // Frames are concatenated into one waveform of F × samplesPerFrame samples.
    statement(s, fp32({1, -1}), "wav", "reshape(shape = " + ints({1, -1}) + ", x = frames)");
    writer.write(toneProgram(fp32({1, channels, -1}) + " latent", s, "wav"), true);
    // latent is flexible in its frame axis; the output shape is recorded as one frame.
    writeMetadata(bundle, {{"latent", "Float32", {1, channels, 1}}}, {{"wav", "Float32", {1, samplesPerFrame}}},
                  {"latent"});
}

void SupertonicToneModels::writeVoiceStyle(const fs::path& file, int64_t voice) {
    // component returns data shaped [1, rows, columns]. Only the first cell holds `first`; the
    // rest repeat 0, 0.01, ..., 0.06 by column, and the designed programs never read them.
    auto component = [](int64_t rows, int64_t columns, float first) {
        nlohmann::json data = nlohmann::json::array();
        for (int64_t r = 0; r < rows; ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (int64_t c = 0; c < columns; ++c) row.push_back(r == 0 && c == 0 ? first : 0.01f * static_cast<float>(c % 7));
            data.push_back(row);
        }
        return nlohmann::json{{"data", nlohmann::json::array({data})}, {"dims", {1, rows, columns}}, {"type", "float32"}};
    };
    // The tempo is chosen so the duration predictor yields exactly framesPerToken frames per
    // token: tokens × 0.06 × tempo = tokens × framesPerToken × samplesPerFrame / sampleRate
    // seconds.
    const double tempo = static_cast<double>(framesPerToken(voice) * samplesPerFrame) / (0.06 * sampleRate);
    // style_ttl[0, 0, 0] becomes the estimator's target level, and style_dp[0, 0, 0] the duration
    // predictor's tempo.
    writeJson(file, {{"style_ttl", component(50, 256, voiceLevel(voice))},
                     {"style_dp", component(8, 16, static_cast<float>(tempo))}});
}

void SupertonicToneModels::writeRepository(const fs::path& folder, const SupertonicRepositoryOptions& options) {
    writeTextEncoder(folder / "TextEncoder_v2.mlmodelc");
    writeDurationPredictor(folder / "DurationPredictor_v2.mlmodelc");
    if (!options.withoutVocoder) writeVocoder(folder / "Vocoder.mlmodelc");
    // Writes two flexible-length estimators (the main bundle and the `quantization` variant) plus
    // three fixed-length buckets of 128, 256 and 512 frames. All five share the same design.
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
    // Entry v is idOf(v), so of the scalars below indexerLength, 32 ... 126 map to 1 ... 95 and
    // all others map to 0.
    for (int64_t v = 0; v < indexerLength; ++v) indexer.push_back(idOf(static_cast<char32_t>(v)));
    writeJson(folder / "unicode_indexer.json", indexer);
    for (int64_t voice = 0; voice < 10; ++voice)
        writeVoiceStyle(folder / "voice_styles" / (std::string(voiceNames[voice]) + ".json"), voice);
}

namespace {

/// Statement writing for the benchmark stand-ins: random weights from a fixed seed.
class StandIn {
public:
    // writer_ is built in the initializer list before the body writes the bundle marker.
    explicit StandIn(const fs::path& bundle) : writer_(bundle) { writeToneBundleMarker(bundle); }

    std::string& text() { return s_; }
    MlBundleWriter& writer() { return writer_; }

    /// y = x W^T + b over the last dimension: `rows` is the text of the leading dimensions ("1, 256").
    std::string linear(const std::string& x, const std::string& name, const std::string& rows, int64_t in, int64_t out) {
        // Weights are uniform in ±1/sqrt(in) and biases in ±0.02.
        const float scale = 1.0f / std::sqrt(static_cast<float>(in));
        constant(s_, writer_, "tensor<fp32, [" + std::to_string(out) + ", " + std::to_string(in) + "]>", name + "_w",
                 random(static_cast<size_t>(in * out), scale));
        constant(s_, writer_, "tensor<fp32, [" + std::to_string(out) + "]>", name + "_b",
                 random(static_cast<size_t>(out), 0.02f));
        // The output type is the leading dimensions plus `out`; for example, rows "1, 128" with
        // out 256 give tensor<fp32, [1, 128, 256]>.
        statement(s_, "tensor<fp32, [" + rows + ", " + std::to_string(out) + "]>", name,
                  "linear(bias = " + name + "_b, weight = " + name + "_w, x = " + x + ")");
        return name;
    }
    std::string gelu(const std::string& x, const std::string& name, const std::string& type) {
        statement(s_, type, name, "gelu(mode = string(\"EXACT\"), x = " + x + ")");
        return name;
    }

private:
    std::vector<float> random(size_t count, float scale) {
        std::vector<float> values(count);
        for (auto& value : values) {
            // This is a 64-bit linear congruential step. The top 24 bits (state >> 40) divided by
            // 2^24 give [0, 1), which is mapped to [-1, 1) and then scaled.
            state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
            value = (static_cast<float>(state_ >> 40) / 16777216.0f * 2.0f - 1.0f) * scale;
        }
        return values;
    }

    MlBundleWriter writer_;
    std::string s_;
    // Every StandIn starts from this state, so a bundle's weights depend only on the order and
    // sizes of its linear calls.
    uint64_t state_ = 0x5EED;
};

void writeBenchmarkEstimator(const fs::path& bundle, std::optional<int64_t> frames,
                             const SupertonicToneModels::BenchmarkShape& shape) {
    StandIn m(bundle);
    auto& s = m.text();
    const int64_t C = SupertonicToneModels::channels;
    const int64_t W = shape.width;
    // Without `frames`, the frame axis prints as "?" and the program accepts any length.
    const std::string T = frames ? std::to_string(*frames) : "?";
    const std::string rows = "1, " + T;
    const std::string hidden = "tensor<fp32, [" + rows + ", " + std::to_string(W) + "]>";
    statement(s, fp32({1, frames.value_or(-1), C}), "x_rows", "transpose(perm = " + ints({0, 2, 1}) + ", x = noisy_latent)");
    // Moves each frame from C latent channels to the hidden width W.
    std::string h = m.linear("x_rows", "in_proj", rows, C, W);
    // Cross-attention over the 128 text positions.
    statement(s, fp32({1, 128, 256}), "text_rows", "transpose(perm = " + ints({0, 2, 1}) + ", x = text_emb)");
    const auto keys = m.linear("text_rows", "keys", "1, 128", 256, W);
    const auto values = m.linear("text_rows", "values", "1, 128", 256, W);
    const auto query = m.linear(h, "query", rows, W, W);
    statement(s, "tensor<fp32, [" + rows + ", 128]>", "scores",
              "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + query + ", y = " + keys + ")");
    // The 1/sqrt(W) factor is printed by std::to_string with six decimals; for W = 256 that is
    // "0.062500".
    statement(s, "tensor<fp32, [" + rows + ", 128]>", "scaled_scores",
              "mul(x = scores, y = fp32(" + std::to_string(1.0 / std::sqrt(static_cast<double>(W))) + "))");
    // Softmax runs over the 128 text positions. text_mask does not enter the attention, so padding
    // positions are attended too.
    statement(s, "tensor<fp32, [" + rows + ", 128]>", "weights", "softmax(axis = int32(-1), x = scaled_scores)");
    statement(s, hidden, "context",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = weights, y = " + values + ")");
    statement(s, hidden, "h_attended", "add(x = " + h + ", y = context)");
    h = "h_attended";
    // Each of the shape.depth blocks adds gelu(linear(h)) back onto h as a residual.
    for (int64_t layer = 0; layer < shape.depth; ++layer) {
        const std::string name = "block" + std::to_string(layer);
        const auto inner = m.linear(h, name + "_linear", rows, W, W);
        const auto activated = m.gelu(inner, name + "_gelu", hidden);
        statement(s, hidden, name + "_out", "add(x = " + h + ", y = " + activated + ")");
        h = name + "_out";
    }
    const auto out = m.linear(h, "out_proj", rows, W, C);
    // Transposes back to [1, C, T] to match noisy_latent.
    statement(s, fp32({1, C, frames.value_or(-1)}), "velocity", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + out + ")");
    statement(s, fp32({1, 1, 1}), "style_level",
              "slice_by_size(begin = " + ints({0, 0, 0}) + ", size = " + ints({1, 1, 1}) + ", x = style_ttl)");
    statement(s, fp32({1, 1, 1}), "text_level",
              "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(true), x = text_mask)");
    statement(s, fp32({1}), "remaining", "sub(x = total_step, y = current_step)");
    // The velocity is scaled by 0.1 / (total_step - current_step) and masked, so each step moves
    // the latent by a small, random-weight amount.
    statement(s, fp32({1}), "step_scale", "real_div(x = fp32(0.1), y = remaining)");
    statement(s, fp32({1, 1, 1}), "levels", "add(x = style_level, y = text_level)");
    // style_ttl and text_mask reach the result only through this zero term; the style is otherwise
    // unused.
    statement(s, fp32({1, 1, 1}), "level_zero", "mul(x = levels, y = fp32(0))");
    statement(s, fp32({1, C, frames.value_or(-1)}), "scaled_velocity", "mul(x = velocity, y = step_scale)");
    statement(s, fp32({1, C, frames.value_or(-1)}), "masked_velocity", "mul(x = scaled_velocity, y = latent_mask)");
    statement(s, fp32({1, C, frames.value_or(-1)}), "moved", "add(x = noisy_latent, y = masked_velocity)");
    statement(s, fp32({1, C, frames.value_or(-1)}), "denoised_latent", "add(x = moved, y = level_zero)");
    const std::string parameters = fp32({1, C, frames.value_or(-1)}) + " noisy_latent, " + fp32({1, 256, 128}) +
                                   " text_emb, " + fp32({1, 50, 256}) + " style_ttl, " + fp32({1, 1, frames.value_or(-1)}) +
                                   " latent_mask, " + fp32({1, 1, 128}) + " text_mask, " + fp32({1}) +
                                   " current_step, " + fp32({1}) + " total_step";
    m.writer().write(toneProgram(parameters, s, "denoised_latent"), true);
}

/// The bins of one frame from `offset` (zero-padded past the end).
std::vector<std::complex<float>> frameBins(std::span<const float> samples, size_t offset) {
    // One FFT is created per thread on first use and then reused by every later call on that
    // thread.
    thread_local auto fft = platform::dsp::RealFFT::create(Tones::samplesPerFrame);
    if (!fft) throw std::runtime_error("no FFT of 3072 points");
    std::vector<float> frame(static_cast<size_t>(Tones::samplesPerFrame), 0.0f);
    // Samples past the end stay 0, so a trailing partial frame is zero-padded.
    for (size_t i = 0; i < frame.size() && offset + i < samples.size(); ++i) frame[i] = samples[offset + i];
    std::vector<std::complex<float>> bins(static_cast<size_t>(fft->binCount()));
    fft->forward(frame, bins);
    return bins;
}

}  // namespace

void SupertonicToneModels::writeBenchmarkRepository(const fs::path& folder, const BenchmarkShape& shape) {
    const int64_t W = shape.width;
    {
        StandIn m(folder / "TextEncoder_v2.mlmodelc");
        auto& s = m.text();
        statement(s, fp32({1, 128, 256}), "hot",
                  "one_hot(axis = int32(-1), indices = text_ids, off_value = fp32(0), on_value = fp32(1), "
                  "one_hot_vector_size = int32(256))");
        const auto first = m.linear("hot", "embed", "1, 128", 256, 256);
        const auto activated = m.gelu(first, "embed_gelu", fp32({1, 128, 256}));
        const auto second = m.linear(activated, "mix", "1, 128", 256, 256);
        statement(s, fp32({1, 256, 128}), "columns", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + second + ")");
        zeroTerm(s, "text_mask", "mask_zero");
        zeroTerm(s, "style_ttl", "style_zero");
        statement(s, fp32({1, 1, 1}), "zeros", "add(x = mask_zero, y = style_zero)");
        statement(s, fp32({1, 256, 128}), "text_emb", "add(x = columns, y = zeros)");
        m.writer().write(toneProgram("tensor<int32, [1, 128]> text_ids, " + fp32({1, 1, 128}) + " text_mask, " +
                                         fp32({1, 50, 256}) + " style_ttl",
                                     s, "text_emb"),
                         true);
    }
    {
        StandIn m(folder / "DurationPredictor_v2.mlmodelc");
        auto& s = m.text();
        statement(s, fp32({1, 128}), "ids_float", "cast(dtype = string(\"fp32\"), x = text_ids)");
        statement(s, fp32({1}), "ids_sum", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(false), x = ids_float)");
        statement(s, fp32({1}), "mask_sum", "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(false), x = text_mask)");
        statement(s, fp32({1}), "style_sum", "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(false), x = style_dp)");
        statement(s, fp32({1}), "sum_a", "add(x = ids_sum, y = mask_sum)");
        statement(s, fp32({1}), "sum_b", "add(x = sum_a, y = style_sum)");
        statement(s, fp32({1}), "zero", "mul(x = sum_b, y = fp32(0))");
        // The duration is the constant shape.seconds, printed with six decimals; all three inputs
        // are summed and multiplied by 0 so they still enter.
        statement(s, fp32({1}), "duration", "add(x = zero, y = fp32(" + std::to_string(shape.seconds) + "))");
        m.writer().write(toneProgram("tensor<int32, [1, 128]> text_ids, " + fp32({1, 1, 128}) + " text_mask, " +
                                         fp32({1, 8, 16}) + " style_dp",
                                     s, "duration"),
                         true);
    }
    {
        StandIn m(folder / "Vocoder.mlmodelc");
        auto& s = m.text();
        statement(s, fp32({1, -1, channels}), "rows", "transpose(perm = " + ints({0, 2, 1}) + ", x = latent)");
        const std::string hidden = fp32({1, -1, W});
        const auto a = m.gelu(m.linear("rows", "up", "1, ?", channels, W), "up_gelu", hidden);
        const auto b = m.gelu(m.linear(a, "mid", "1, ?", W, W), "mid_gelu", hidden);
        const auto frames = m.linear(b, "frames", "1, ?", W, samplesPerFrame);
        statement(s, fp32({1, -1}), "wav", "reshape(shape = " + ints({1, -1}) + ", x = " + frames + ")");
        m.writer().write(toneProgram(fp32({1, channels, -1}) + " latent", s, "wav"), true);
    }
    // Writes the same five estimator paths as writeRepository, with "int4" as the quantization
    // name.
    writeBenchmarkEstimator(folder / "VectorEstimator_v2.mlmodelc", std::nullopt, shape);
    writeBenchmarkEstimator(folder / "VectorEstimatorVariants" / "VectorEstimator_v2_int4.mlmodelc", std::nullopt, shape);
    for (const int64_t bucket : {128, 256, 512})
        writeBenchmarkEstimator(
            folder / "VectorEstimatorVariants" / ("VectorEstimator_v2_L" + std::to_string(bucket) + "_int4.mlmodelc"),
            bucket, shape);
    // Unlike the designed set, this tts.json has no tts_version and no n_fft.
    writeJson(folder / "tts.json", {{"ae", {{"sample_rate", sampleRate}, {"base_chunk_size", 512}}},
                                    {"ttl", {{"chunk_compress_factor", 6}, {"latent_dim", 24}}}});
    nlohmann::json indexer = nlohmann::json::array();
    // This indexer is the identity (entry v is v), unlike writeRepository's idOf mapping.
    for (int64_t v = 0; v < indexerLength; ++v) indexer.push_back(v);
    writeJson(folder / "unicode_indexer.json", indexer);
}

double SupertonicToneModels::estimatorStepFlops(const BenchmarkShape& shape, int64_t frames) {
    const auto W = static_cast<double>(shape.width);
    const auto T = static_cast<double>(frames);
    // Counts 2 flops per multiply-add of each matmul. The per-frame projections are in_proj (C ×
    // W), query (W × W) and out_proj (W × C).
    const double projections = 2.0 * T * (channels * W + W * W + W * channels);       // in, query, out
    // keys and values over the 128 text rows do not depend on the frame count; with W = 256 they
    // total 2 × 128 × 256 × 256 × 2 = 33,554,432.
    const double text = 2.0 * 128.0 * 256.0 * W * 2.0;                                    // keys, values
    // scores and context each cost T × 128 × W multiply-adds.
    const double attention = 2.0 * T * 128.0 * W * 2.0;                                   // scores, context
    const double blocks = 2.0 * T * W * W * static_cast<double>(shape.depth);
    // Biases, softmax, gelu and element-wise operations are not counted.
    return projections + text + attention + blocks;
}

double SupertonicToneModels::vocoderFlops(const BenchmarkShape& shape, int64_t frames) {
    const auto W = static_cast<double>(shape.width);
    // Counts the up (C × W), mid (W × W) and frames (W × samplesPerFrame) layers per frame, at 2
    // flops per multiply-add.
    return 2.0 * static_cast<double>(frames) * (channels * W + W * W + W * samplesPerFrame);
}

std::vector<std::vector<float>> SupertonicToneModels::readLatent(std::span<const float> samples, size_t offset) {
    std::vector<std::vector<float>> latent;
    // A cosine of amplitude A on an integer bin gives a real bin value of A × N / 2, so 2 / N
    // recovers A.
    const auto scale = 2.0f / static_cast<float>(samplesPerFrame);
    // Reads one latent frame every samplesPerFrame samples from `offset`, including a final
    // partial frame.
    for (size_t start = offset; start < samples.size(); start += static_cast<size_t>(samplesPerFrame)) {
        const auto bins = frameBins(samples, start);
        auto& frame = latent.emplace_back(static_cast<size_t>(channels));
        // Takes only the real part, matching the vocoder's cosine rows, which start at phase 0.
        for (int64_t c = 0; c < channels; ++c) frame[static_cast<size_t>(c)] = bins[static_cast<size_t>(toneBin(c))].real() * scale;
    }
    return latent;
}

SupertonicToneModels::Tone SupertonicToneModels::strongestTone(std::span<const float> samples, size_t offset) {
    const auto bins = frameBins(samples, offset);
    Tone best;
    for (int64_t c = 0; c < channels; ++c) {
        // Uses the magnitude rather than the real part, so the amplitude does not depend on the
        // tone's phase.
        const float amplitude = std::abs(bins[static_cast<size_t>(toneBin(c))]) * 2.0f / static_cast<float>(samplesPerFrame);
        // The strict > keeps the lowest channel on ties. If no channel exceeds the default Tone's
        // amplitude, that default Tone is returned.
        if (amplitude > best.amplitude) best = {c, amplitude};
    }
    return best;
}

std::string SupertonicToneModels::readText(std::span<const float> samples, size_t offset, int64_t tokens,
                                           int64_t framesPerToken, float* level) {
    std::string text;
    float total = 0;
    for (int64_t token = 0; token < tokens; ++token) {
        // Samples the middle frame of each token's run; with framesPerToken 5, token 2 is read at
        // frame 12.
        const auto frame = token * framesPerToken + framesPerToken / 2;
        const auto tone = strongestTone(samples, offset + static_cast<size_t>(frame * samplesPerFrame));
        // A channel with no scalar, such as 0, is written as U+FFFD.
        platform::text::appendUtf8(text, scalarOf(tone.channel).value_or(U'\uFFFD'));
        total += tone.amplitude;
    }
    // Reports the mean amplitude over the tokens; zero tokens give 0 instead of dividing by zero.
    if (level != nullptr) *level = tokens > 0 ? total / static_cast<float>(tokens) : 0.0f;
    return text;
}

}  // namespace tessaphone::testing
