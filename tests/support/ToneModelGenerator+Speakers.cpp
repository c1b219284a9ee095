// The speaker families' tone model sets: the segmentation diarizer and the CAM++ embedder.

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// The front-end geometry in samples: a `window`-sample frame every `hop` samples, with
// `leadPadding` zeros before the first frame; `chunkSamples` is 10 s at `sampleRate`.
constexpr int64_t window = 991;
constexpr int64_t hop = 270;
constexpr int64_t leadPadding = 495;
constexpr int64_t chunkSamples = 160000;
// Outputs are cut to `frames`; rawFrames works out to (160000 + 495 - 991) / 270 + 1 = 591, so the
// slices drop the last two frames.
constexpr int64_t frames = 589;
/// Frames of the padded front end before the cut to `frames`.
constexpr int64_t rawFrames = (chunkSamples + leadPadding - window) / hop + 1;
constexpr int64_t embeddingSize = 256;
constexpr int64_t campPlusSize = 192;
// Gain on the log-power margin before the sigmoid in the segmentation model; a larger value makes
// band_on switch more abruptly around the threshold.
constexpr float sharpness = 8;
constexpr double sampleRate = 16000;

std::string dims(std::initializer_list<int64_t> shape) {
    return toneShapeText(shape);
}

std::string fp32(std::initializer_list<int64_t> shape) {
    return "tensor<fp32, " + dims(shape) + ">";
}

// Shared leading attributes of every conv statement here; each caller appends pad, strides, weight
// and x.
const std::string conv1 = "dilations = tensor<int32, [1]>([1]), groups = int32(1), pad_type = string(\"custom\"), ";

/// The band-energy front end: `input` [rows, 1, length] -> `output` [rows, K, frames of the length].
void appendBandEnergies(std::string& s, MlBundleWriter& writer, size_t speakers, const std::string& input,
                        int64_t rows, const std::string& lengthText, const std::string& framesText, int64_t padding,
                        const std::string& output) {
    const auto k = static_cast<int64_t>(speakers);
    // One conv filter per row: rows 0..k-1 hold cos(ω_b n) and rows k..2k-1 hold sin(ω_b n) over
    // one window, so each output frame is the real and imaginary correlation of that window with
    // band b's tone.
    std::vector<float> dft(static_cast<size_t>(2 * k * window));
    for (int64_t b = 0; b < k; ++b) {
        const double omega = 2 * std::numbers::pi * speakerToneFrequency(static_cast<size_t>(b)) / sampleRate;
        for (int64_t n = 0; n < window; ++n) {
            dft[static_cast<size_t>(b * window + n)] = static_cast<float>(std::cos(omega * static_cast<double>(n)));
            dft[static_cast<size_t>((k + b) * window + n)] = static_cast<float>(std::sin(omega * static_cast<double>(n)));
        }
    }
    // Band weights add row b's cosine and sine squares, giving |X_b|², the power at speaker b's
    // frequency whatever the tone's phase within the window.
    std::vector<float> bands(static_cast<size_t>(k * 2 * k), 0.0f);
    for (int64_t b = 0; b < k; ++b) {
        bands[static_cast<size_t>(b * 2 * k + b)] = 1;
        bands[static_cast<size_t>(b * 2 * k + k + b)] = 1;
    }
    const auto type = [&](int64_t channels) {
        return "tensor<fp32, [" + std::to_string(rows) + ", " + std::to_string(channels) + ", " + framesText + "]>";
    };
    (void)lengthText;
    constant(s, writer, fp32({2 * k, 1, window}), output + "_dft_weight", dft);
    constant(s, writer, fp32({k, 2 * k, 1}), output + "_band_weight", bands);
    // Padding goes on the left only, so frame t covers input samples t·hop - padding through t·hop
    // - padding + window - 1.
    statement(s, type(2 * k), output + "_dft",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([" + std::to_string(padding) +
                  ", 0]), strides = tensor<int32, [1]>([" + std::to_string(hop) + "]), weight = " + output +
                  "_dft_weight, x = " + input + ")");
    statement(s, type(2 * k), output + "_squares", "square(x = " + output + "_dft)");
    statement(s, type(k), output,
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([1]), weight = " +
                  output + "_band_weight, x = " + output + "_squares)");
}

void writeMarker(const std::filesystem::path& bundle) {
    writeToneBundleMarker(bundle);
}

void writeSegmentation(const std::filesystem::path& bundle, const SpeakerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // The program's input is 160000 samples, and the conv's left padding supplies the 495 lead
    // zeros, so the front end sees chunkSamples + leadPadding samples and yields rawFrames frames.
    appendBandEnergies(s, writer, options.speakers, "audio", 1, std::to_string(chunkSamples + leadPadding),
                       std::to_string(rawFrames), leadPadding, "power");
    // A full burst gives about (A · N / 2)² per band; half a window of it a quarter of that.
    const double full = std::pow(options.burstAmplitude * window / 2.0, 2);
    const double threshold = std::log(full / 4);
    // The 1e-3 floor keeps the log finite on digital silence, where power is 0; silence then lands
    // near ln(1e-3) ≈ -6.9, far below the threshold.
    statement(s, fp32({1, k, rawFrames}), "floored", "add(x = power, y = fp32(" + number(1e-3) + "))");
    statement(s, fp32({1, k, rawFrames}), "log_power", "log(x = floored)");
    statement(s, fp32({1, k, rawFrames}), "centered", "sub(x = log_power, y = fp32(" + number(threshold) + "))");
    statement(s, fp32({1, k, rawFrames}), "sharpened", "mul(x = centered, y = fp32(" + number(sharpness) + "))");
    statement(s, fp32({1, k, rawFrames}), "band_on", "sigmoid(x = sharpened)");
    statement(s, fp32({1, k, frames}), "band_frames",
              "slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>(" +
                  dims({1, k, frames}) + "), x = band_on)");
    // Band b feeds slot b % 3, so with four speakers band 3 shares slot 0 with band 0; clip caps a
    // slot at 1 when two of its bands sound together.
    std::vector<float> groups(static_cast<size_t>(3 * k), 0.0f);
    for (int64_t b = 0; b < k; ++b)
        groups[static_cast<size_t>((b % 3) * k + b)] = 1;
    constant(s, writer, fp32({3, k, 1}), "slot_weight", groups);
    statement(s, fp32({1, 3, frames}), "slot_sum",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([1]), " +
                  "weight = slot_weight, x = band_frames)");
    statement(s, fp32({1, 3, frames}), "slot_on", "clip(alpha = fp32(0), beta = fp32(1), x = slot_sum)");
    statement(s, fp32({1, 3, frames}), "slot_margin", "sub(x = slot_on, y = fp32(0.5))");
    // Seven classes over three slots: none, each single slot, then the pairs {0,1}, {0,2}, {1,2}.
    // A class scores the sum of its slots' margins, so with only slot 0 on, the margins (0.5,
    // -0.5, -0.5) give class 1 a score of 0.5, against 0 for none and for the pairs with slot 0;
    // in silence class 0 wins with 0 against -0.5.
    const std::vector<float> powerset = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1};
    constant(s, writer, fp32({7, 3, 1}), "class_weight", powerset);
    statement(s, fp32({1, 7, frames}), "class_scores",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([1]), " +
                  "weight = class_weight, x = slot_margin)");
    // Transposed so the output is frame-major, [1, 589, 7].
    statement(s, fp32({1, frames, 7}), "segments", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = class_scores)");
    writer.write(toneProgram(fp32({1, 1, chunkSamples}) + " audio", s, "segments"));
    writeMinimalMlMetadata(bundle, {{"audio", "Float32", {1, 1, chunkSamples}}},
                           {{"segments", "Float32", {1, frames, 7}}});
    writeMarker(bundle);
}

void writeEmbedding(const std::filesystem::path& bundle, const SpeakerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // The three waveform rows run as a batch of independent signals through the same band front
    // end.
    statement(s, fp32({3, 1, chunkSamples}), "rows",
              "reshape(shape = tensor<int32, [3]>(" + dims({3, 1, chunkSamples}) + "), x = waveform)");
    appendBandEnergies(s, writer, options.speakers, "rows", 3, std::to_string(chunkSamples + leadPadding),
                       std::to_string(rawFrames), leadPadding, "power");
    statement(s, fp32({3, k, frames}), "power_frames",
              "slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>(" +
                  dims({3, k, frames}) + "), x = power)");
    // Each row's 589 mask weights are broadcast over the k bands, so masked frames add no energy.
    statement(s, fp32({3, 1, frames}), "mask_rows",
              "reshape(shape = tensor<int32, [3]>(" + dims({3, 1, frames}) + "), x = mask)");
    statement(s, fp32({3, k, frames}), "masked", "mul(x = power_frames, y = mask_rows)");
    statement(s, fp32({3, k}), "energy",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(false), x = masked)");
    statement(s, fp32({3, 1}), "total", "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = energy)");
    // The floor keeps the division defined when a row is silent or fully masked; its shares then
    // come out near zero, and so does its embedding.
    statement(s, fp32({3, 1}), "total_floored", "add(x = total, y = fp32(" + number(1e-3) + "))");
    statement(s, fp32({3, k}), "share", "real_div(x = energy, y = total_floored)");
    // Column b of the [256, k] weight is 5 · u_b, so linear returns 5 · Σ share_b · u_b; without a
    // similar pair, a row holding only speaker 1 gives about 5 at entry 30 and zeros elsewhere.
    std::vector<float> vectors(static_cast<size_t>(embeddingSize * k));
    for (int64_t b = 0; b < k; ++b) {
        const auto u = speakerToneVector(options, static_cast<size_t>(b));
        for (int64_t i = 0; i < embeddingSize; ++i)
            vectors[static_cast<size_t>(i * k + b)] = 5 * u[static_cast<size_t>(i)];
    }
    constant(s, writer, fp32({embeddingSize, k}), "speaker_vectors", vectors);
    statement(s, fp32({3, embeddingSize}), "embedding", "linear(weight = speaker_vectors, x = share)");
    writer.write(toneProgram(fp32({3, chunkSamples}) + " waveform, " + fp32({3, frames}) + " mask", s, "embedding"));
    writeMinimalMlMetadata(bundle, {{"waveform", "Float32", {3, chunkSamples}}, {"mask", "Float32", {3, frames}}},
                           {{"embedding", "Float32", {3, embeddingSize}}});
    writeMarker(bundle);
}

void writeCampPlusPreprocessor(const std::filesystem::path& bundle, const SpeakerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // The flexible-length waveform becomes one row; with no padding, the front end yields one
    // frame per hop that fits a full window, and reduce_sum totals each band's power over all of
    // them.
    statement(s, "tensor<fp32, [1, 1, ?]>", "rows", "reshape(shape = tensor<int32, [3]>([1, 1, -1]), x = waveform)");
    appendBandEnergies(s, writer, options.speakers, "rows", 1, "?", "?", 0, "power");
    statement(s, fp32({1, k}), "features",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(false), x = power)");
    writer.write(toneProgram("tensor<fp32, [1, ?]> waveform", s, "features"));
    writeMinimalMlMetadata(bundle, {{"waveform", "Float32", {1, 16000}}}, {{"features", "Float32", {1, k}}});
    // The waveform takes any length from one window up.
    nlohmann::ordered_json metadata;
    std::ifstream(bundle / "metadata.json") >> metadata;
    auto& input = metadata[0]["inputSchema"][0];
    input["hasShapeFlexibility"] = "1";
    input["shapeRange"] = "[[1, 1], [" + std::to_string(window) + ", -1]]";
    std::ofstream(bundle / "metadata.json") << metadata.dump(2);
    writeMarker(bundle);
}

void writeCampPlusEmbedder(const std::filesystem::path& bundle, const SpeakerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // feats are the preprocessor's per-band power totals; dividing by their floored sum makes the
    // embedding follow each speaker's energy share, not loudness.
    statement(s, fp32({1, 1}), "total", "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = feats)");
    statement(s, fp32({1, 1}), "total_floored", "add(x = total, y = fp32(" + number(1e-3) + "))");
    statement(s, fp32({1, k}), "share", "real_div(x = feats, y = total_floored)");
    // Column b holds campPlusToneVector(b), so a single-speaker input maps to that speaker's unit
    // vector; speaker 2 alone gives 1 at entry 27.
    std::vector<float> vectors(static_cast<size_t>(campPlusSize * k));
    for (int64_t b = 0; b < k; ++b) {
        const auto v = campPlusToneVector(static_cast<size_t>(b));
        for (int64_t i = 0; i < campPlusSize; ++i)
            vectors[static_cast<size_t>(i * k + b)] = v[static_cast<size_t>(i)];
    }
    constant(s, writer, fp32({campPlusSize, k}), "speaker_vectors", vectors);
    statement(s, fp32({1, campPlusSize}), "embedding", "linear(weight = speaker_vectors, x = share)");
    writer.write(toneProgram(fp32({1, k}) + " feats", s, "embedding"));
    writeMinimalMlMetadata(bundle, {{"feats", "Float32", {1, k}}}, {{"embedding", "Float32", {1, campPlusSize}}});
    writeMarker(bundle);
}

}  // namespace

double speakerToneFrequency(size_t speaker) {
    // Tones are spaced 375 Hz apart from 500 Hz: 500, 875, 1250 and 1625 Hz for speakers 0-3.
    return 500.0 + 375.0 * static_cast<double>(speaker);
}

std::vector<float> speakerToneVector(const SpeakerToneOptions& options, size_t speaker) {
    // Speaker i's vector lies on entry 10 + 20·i (10, 30, 50, 70 for speakers 0-3); indices up to
    // 12 stay within the 256 entries.
    auto axis = [](size_t index) { return 10 + 20 * index; };
    std::vector<float> u(embeddingSize, 0.0f);
    // The second speaker of a similar pair gets 0.5 on the first speaker's axis and √3/2 on its
    // own; the vector stays unit length (0.25 + 0.75 = 1) and has cosine 0.5 with a plain vector
    // on the first speaker's axis.
    if (options.similarPair && options.similarPair->second == speaker) {
        u[axis(options.similarPair->first)] = 0.5f;
        u[axis(speaker)] = static_cast<float>(std::sqrt(3.0) / 2);
    } else {
        u[axis(speaker)] = 1;
    }
    return u;
}

std::vector<float> campPlusToneVector(size_t speaker) {
    std::vector<float> v(campPlusSize, 0.0f);
    // Speaker i maps to entry 5 + 11·i of the 192, for example 5, 16, 27 and 38 for speakers 0-3.
    v[5 + 11 * speaker] = 1;
    return v;
}

std::vector<float> synthesizeSpeakerBursts(const std::vector<SpeakerBurst>& bursts, double totalSeconds,
                                           float amplitude) {
    std::vector<float> samples(static_cast<size_t>(std::llround(totalSeconds * sampleRate)), 0.0f);
    // The ramp length in samples: 2 ms is 32 samples at 16 kHz.
    const double ramp = 0.002 * sampleRate;
    for (const auto& burst : bursts) {
        const double omega = 2 * std::numbers::pi * speakerToneFrequency(burst.speaker) / sampleRate;
        // Edges round to the nearest sample, and the end is clipped to the buffer, where the
        // closing ramp then falls; a negative start skips to sample 0, but the opening ramp is
        // still measured from the true start.
        const auto first = static_cast<int64_t>(std::llround(burst.startSeconds * sampleRate));
        const auto last = std::min<int64_t>(static_cast<int64_t>(std::llround(burst.endSeconds * sampleRate)),
                                            static_cast<int64_t>(samples.size()));
        for (int64_t n = std::max<int64_t>(first, 0); n < last; ++n) {
            const double fromStart = static_cast<double>(n - first);
            const double toEnd = static_cast<double>(last - 1 - n);
            const double edge = std::min({1.0, fromStart / ramp, toEnd / ramp});
            // Raised-cosine gain, 0 on a burst's first and last samples. For a 0.5-1.0 s burst,
            // samples 8000-15999 play at full level from 8032 through 15967.
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
            // Bursts add, so overlapping speakers sum, and phase uses the absolute sample index,
            // so one speaker's bursts keep a continuous phase.
            samples[static_cast<size_t>(n)] +=
                static_cast<float>(amplitude * gain * std::sin(omega * static_cast<double>(n)));
        }
    }
    return samples;
}

void writeDiarizerToneModelSet(const std::filesystem::path& folder, const SpeakerToneOptions& options) {
    // The folder is created first; each writer then fills its own named bundle directory inside
    // it.
    std::filesystem::create_directories(folder);
    writeSegmentation(folder / "pyannote_segmentation.mlmodelc", options);
    writeEmbedding(folder / "wespeaker_v2.mlmodelc", options);
}

void writeCampPlusToneModelSet(const std::filesystem::path& folder, const SpeakerToneOptions& options) {
    std::filesystem::create_directories(folder);
    writeCampPlusPreprocessor(folder / "CamPlusPreprocessor.mlmodelc", options);
    writeCampPlusEmbedder(folder / "CamPlusPlus.mlmodelc", options);
}

}  // namespace tessaphone::testing
