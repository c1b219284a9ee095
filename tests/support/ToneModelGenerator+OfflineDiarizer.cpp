// The offline diarizer's tone model set: segmentation, filter-bank, embedding and PLDA models whose
// outputs follow by hand from the speakers' tone bands.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

constexpr double sampleRate = 16000;
constexpr int64_t windowSamples = offlineToneWindowSamples;
constexpr int64_t fbankFrames = offlineToneFbankFrames;
constexpr int64_t segmentFrames = offlineToneSegmentationFrames;
// One filter-bank bin per speaker band is filled by the FBank model; bins at or beyond the speaker
// count stay zero, so at most 80 speakers fit.
constexpr int64_t fbankBins = 80;
// Seven powerset classes: no slot active, each of the three slots alone, and each pair of slots.
constexpr int64_t classes = 7;
constexpr int64_t embeddingSize = 256;
// Frame step of the band analysis: with a 400-sample window over a 160000-sample input this gives
// (160000 - 400) / 160 + 1 = 998 frames.
constexpr int64_t hop = 160;
constexpr int64_t analysisWindow = 400;
// Upper bound written into the shape range of every flexible input; the lower bound comes from the
// caller.
constexpr int64_t maximumBatch = 32;
/// Sharpness of a band's activity against its level.
constexpr float activitySharpness = 3;
// Keeps slot probabilities inside (0, 1) so both log(on) and log(off) stay finite.
constexpr float slotFloor = 1e-6f;
// Mean level a band must exceed before it counts toward the embedding.
constexpr double embeddingMargin = 0.25;

// Fixed-shape float32 type text, the rank given by the initializer list.
std::string fp32(std::initializer_list<int64_t> shape) {
    return "tensor<fp32, " + toneShapeText(shape) + ">";
}

/// A type with a flexible first dimension: "tensor<fp32, [?, 1, 160000]>".
std::string batched(std::string_view type, std::initializer_list<int64_t> rest) {
    std::string text = "tensor<" + std::string(type) + ", [?";
    for (const auto size : rest)
        text += ", " + std::to_string(size);
    return text + "]>";
}

// Attributes every 1-D conv here shares; callers append pad, strides, weight and x after it.
const std::string conv1 =
    "dilations = tensor<int32, [1]>([1]), groups = int32(1), pad_type = string(\"custom\"), ";

// A width-1 kernel with stride 1 mixes channels frame by frame: weight [out, in, 1] acts as a
// per-frame matrix product, leaving the frame axis untouched.
std::string pointwise(const std::string& weight, const std::string& input) {
    return "conv(" + conv1 +
           "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([1]), weight = " + weight +
           ", x = " + input + ")";
}

const ToneAlphabet& speakerBands() {
    // Built once on first use; only the piece names are made here, the band frequencies come from
    // ToneAlphabet.
    static const ToneAlphabet alphabet = [] {
        std::vector<std::string> pieces;
        for (size_t i = 0; i < ToneAlphabet::maximumSize(); ++i)
            pieces.push_back("s" + std::to_string(i));
        return ToneAlphabet(std::move(pieces));
    }();
    return alphabet;
}

/// The log power a steady tone of `amplitude` gives in its band (Hann window of 400 samples).
double bandLogPower(double amplitude) {
    // Sum of the symmetric Hann window: 0.5 * 400 minus half of the cosine sum, which is 1, so
    // 199.5.
    double windowSum = 0;
    for (int64_t n = 0; n < analysisWindow; ++n)
        windowSum +=
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / (analysisWindow - 1));
    // A sine of amplitude A on the band frequency correlates with the windowed cosine and sine
    // rows to a magnitude of about A * sum(w) / 2; squaring gives the factor 2 in log form. A =
    // 0.5 gives 2 ln(49.875), about 7.82.
    return 2 * std::log(amplitude * windowSum / 2);
}

/// The level threshold: halfway (in log power) between the pilot alone and a turn.
double levelThreshold(const OfflineDiarizerToneOptions& options) {
    // A band whose level is above zero therefore carries pilot plus turn, one below zero the pilot
    // alone.
    return 0.5 * (bandLogPower(options.pilotAmplitude) +
                  bandLogPower(options.pilotAmplitude + options.turnAmplitude));
}

double fbankFrameCentre(int64_t i) {
    // Centre in seconds of filter-bank frame i: frame 0 spans samples 0-399, centre 200 / 16000 =
    // 0.0125 s; frame 1 is at 0.0225 s.
    return static_cast<double>(hop * i + analysisWindow / 2) / sampleRate;
}

/// `levels` [rows, K, 998] of `input` [rows, 1, 160000]: each band's log power against the threshold.
void appendBandLevels(std::string& s, MlBundleWriter& writer, const OfflineDiarizerToneOptions& options,
                      const std::string& input, const std::string& rowsType) {
    const auto k = static_cast<int64_t>(options.speakers);
    // Rows 0..k-1 hold each band's Hann-windowed cosine, rows k..2k-1 the matching sine, so a
    // band's response does not depend on the tone's phase.
    std::vector<float> dft(static_cast<size_t>(2 * k * analysisWindow));
    for (int64_t b = 0; b < k; ++b) {
        const double omega =
            2 * std::numbers::pi * offlineSpeakerFrequency(static_cast<size_t>(b)) / sampleRate;
        for (int64_t n = 0; n < analysisWindow; ++n) {
            const double w =
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / (analysisWindow - 1));
            dft[static_cast<size_t>(b * analysisWindow + n)] =
                static_cast<float>(w * std::cos(omega * static_cast<double>(n)));
            dft[static_cast<size_t>((k + b) * analysisWindow + n)] =
                static_cast<float>(w * std::sin(omega * static_cast<double>(n)));
        }
    }
    // Row b picks channels b and k + b, adding cos² and sin² into one power value per band.
    std::vector<float> pairs(static_cast<size_t>(k * 2 * k), 0.0f);
    for (int64_t b = 0; b < k; ++b) {
        pairs[static_cast<size_t>(b * 2 * k + b)] = 1;
        pairs[static_cast<size_t>(b * 2 * k + k + b)] = 1;
    }
    // Type of a [rows, channels, frames] tensor; rowsType is "?" for a batched input or "1" for a
    // single one.
    const auto type = [&](int64_t channels) {
        return "tensor<fp32, [" + rowsType + ", " + std::to_string(channels) + ", " +
               std::to_string(fbankFrames) + "]>";
    };
    constant(s, writer, fp32({2 * k, 1, analysisWindow}), "band_dft_weight", dft);
    constant(s, writer, fp32({k, 2 * k, 1}), "band_pair_weight", pairs);
    // Strided conv with 2k kernels of 400 taps slides the windowed cosine and sine over the audio,
    // one output frame per hop.
    statement(s, type(2 * k), "band_dft",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([" +
                  std::to_string(hop) + "]), weight = band_dft_weight, x = " + input + ")");
    statement(s, type(2 * k), "band_squares", "square(x = band_dft)");
    statement(s, type(k), "band_power", pointwise("band_pair_weight", "band_squares"));
    // Floor keeps the log finite on digital silence, where power is 0: log(1e-6) is about -13.8.
    statement(s, type(k), "band_floored", "add(x = band_power, y = fp32(" + number(1e-6) + "))");
    statement(s, type(k), "band_log", "log(x = band_floored)");
    // Shifts the zero point to the level threshold, so every later stage reads the sign of a level
    // as speaking or not.
    statement(s, type(k), "levels", "sub(x = band_log, y = fp32(" + number(levelThreshold(options)) + "))");
}

// Writes the bundle's minimal metadata and, when flexibleInput names an input, rewrites its schema
// with a batch range; the bundle marker is written last in both cases.
void writeMetadata(const std::filesystem::path& bundle, const std::vector<MlFeature>& inputs,
                   const std::vector<MlFeature>& outputs, const std::string& flexibleInput = {},
                   int64_t minimumBatch = 1) {
    writeMinimalMlMetadata(bundle, inputs, outputs);
    if (!flexibleInput.empty()) {
        nlohmann::ordered_json metadata;
        // Reads back the first model entry of the file just written so only the named input's
        // schema changes.
        std::ifstream(bundle / "metadata.json") >> metadata;
        for (auto& input : metadata[0]["inputSchema"]) {
            if (input["name"] != flexibleInput) continue;
            // Fixed dimensions are taken from the first listed input, so the flexible input must
            // be listed first.
            const auto& shape = inputs.front().shape;
            // Example: minimumBatch 1 and shape {1, 1, 160000} give "[[1, 32], [1, 1], [160000,
            // 160000]]".
            std::string ranges =
                "[[" + std::to_string(minimumBatch) + ", " + std::to_string(maximumBatch) + "]";
            for (size_t d = 1; d < shape.size(); ++d)
                ranges += ", [" + std::to_string(shape[d]) + ", " + std::to_string(shape[d]) + "]";
            input["hasShapeFlexibility"] = "1";
            input["shapeRange"] = ranges + "]";
        }
        std::ofstream(bundle / "metadata.json") << metadata.dump(2);
    }
    writeToneBundleMarker(bundle);
}

}  // namespace

double offlineSpeakerFrequency(size_t speaker) {
    // Every third band: far enough apart that one speaker's tone does not leak into another's level.
    return speakerBands().frequency(3 * speaker);
}

// Speaker s gets 0.6 and 0.8 at indices 5 + 37s and 6 + 37s: a unit vector with no index shared
// with any other speaker, so distinct speakers are orthogonal; indices stay below 256 only for s
// up to 6.
std::vector<float> offlineSpeakerVector(size_t speaker) {
    std::vector<float> u(embeddingSize, 0.0f);
    u[5 + 37 * speaker] = 0.6f;
    u[6 + 37 * speaker] = 0.8f;
    return u;
}

// Row-major [rhoDimension, 256] matrix of 4 cos(0.37 (i + 1)(j + 1)); the PldaRho model stores
// exactly these values.
std::vector<float> offlinePldaMatrix(int64_t rhoDimension) {
    std::vector<float> matrix(static_cast<size_t>(rhoDimension * embeddingSize));
    for (int64_t i = 0; i < rhoDimension; ++i)
        for (int64_t j = 0; j < embeddingSize; ++j)
            matrix[static_cast<size_t>(i * embeddingSize + j)] =
                static_cast<float>(std::cos(0.37 * static_cast<double>((i + 1) * (j + 1))) * 4.0);
    return matrix;
}

// Computes in double the rho the PldaRho model gives for one embedding with 128 rows; entries of
// the embedding beyond 256 are ignored.
std::vector<double> offlinePldaRho(std::span<const float> embedding) {
    const auto matrix = offlinePldaMatrix(128);
    std::vector<double> rho(128, 0.0);
    for (size_t i = 0; i < rho.size(); ++i)
        for (size_t j = 0; j < embedding.size() && j < embeddingSize; ++j)
            rho[i] += static_cast<double>(matrix[i * embeddingSize + j]) * static_cast<double>(embedding[j]);
    return rho;
}

// 128 values rising from 0.5 to 0.5 + 127/256, about 0.996.
std::vector<float> offlinePldaPsi() {
    std::vector<float> psi(128);
    for (size_t i = 0; i < psi.size(); ++i)
        psi[i] = 0.5f + static_cast<float>(i) / 256.0f;
    return psi;
}

// Serialises psi as little-endian float32 bytes and base64-encodes them into the JSON the PLDA
// loader reads.
std::string offlinePldaParametersJson(std::span<const float> psi) {
    std::string bytes(psi.size() * 4, '\0');
    for (size_t i = 0; i < psi.size(); ++i) {
        uint32_t bits;
        // The bit pattern is copied, then split by shifts, so the byte order is little-endian
        // whatever the host's.
        std::memcpy(&bits, &psi[i], 4);
        for (size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Standard base64 with '=' padding: 128 floats make 512 bytes, 170 full groups plus 2 bytes,
    // so 684 characters ending in one '='.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    // "psi" carries its shape and data; "mu" carries only an empty data field and no shape.
    const nlohmann::ordered_json document = {
        {"format", "tone-plda"},
        {"tensors",
         {{"mu", {{"data_base64", ""}}}, {"psi", {{"shape", {psi.size()}}, {"data_base64", text}}}}}};
    return document.dump(2);
}

int64_t offlineToneSegmentationFrame(double secondsIntoWindow) {
    // The analysis window is 10 s, split evenly into segmentFrames frames; times before 0 clamp to
    // frame 0 and times at or past 10 s to the last frame.
    const double frame = std::floor(secondsIntoWindow * static_cast<double>(segmentFrames) / 10.0);
    return std::clamp<int64_t>(static_cast<int64_t>(frame), 0, segmentFrames - 1);
}

std::vector<float> synthesizeOfflineSpeakerTurns(const std::vector<SpeakerBurst>& turns, double totalSeconds,
                                                 const OfflineDiarizerToneOptions& options) {
    // Sample count is rounded, so 1.00003 s gives 16000 samples.
    const auto count = static_cast<size_t>(std::llround(totalSeconds * sampleRate));
    std::vector<float> samples(count, 0.0f);
    std::vector<double> envelope(count);
    // 20 ms edges, 320 samples, so turn onsets and ends are not steps.
    const double ramp = 0.02 * sampleRate;
    for (size_t speaker = 0; speaker < options.speakers; ++speaker) {
        // Every speaker's pilot tone sounds throughout; turns only raise its amplitude, and
        // overlapping turns of one speaker add up.
        std::fill(envelope.begin(), envelope.end(), options.pilotAmplitude);
        for (const auto& turn : turns) {
            if (turn.speaker != speaker) continue;
            const double start = turn.startSeconds * sampleRate;
            const double end = turn.endSeconds * sampleRate;
            const auto first = static_cast<size_t>(std::max(0.0, std::floor(start)));
            // Turn bounds are clamped to the buffer, so a turn reaching past totalSeconds is cut,
            // and one starting before 0 begins at sample 0.
            const auto last = std::min(count, static_cast<size_t>(std::max(0.0, std::ceil(end))));
            for (size_t n = first; n < last; ++n) {
                const double t = static_cast<double>(n);
                // Raised-cosine ramp: for a turn starting at 1.0 s (sample 16000), sample 16160 is
                // 160 / 320 = 0.5 into the ramp, giving half the turn amplitude; from sample 16320
                // on it is full.
                const double edge = std::clamp(std::min(t - start, end - t) / ramp, 0.0, 1.0);
                envelope[n] += options.turnAmplitude * (0.5 - 0.5 * std::cos(std::numbers::pi * edge));
            }
        }
        // Phase advances per sample from sample 0, so all speakers' sines start in phase at the
        // start of the buffer.
        const double step = 2 * std::numbers::pi * offlineSpeakerFrequency(speaker) / sampleRate;
        for (size_t n = 0; n < count; ++n)
            samples[n] += static_cast<float>(envelope[n] * std::sin(step * static_cast<double>(n)));
    }
    return samples;
}

void writeOfflineSegmentationToneModel(const std::filesystem::path& bundle,
                                       const OfflineDiarizerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // Levels [?, k, 998] for a batch of windows.
    appendBandLevels(s, writer, options, "audio", "?");
    // Each segmentation frame averages the filter-bank frames centred inside it (the nearest one when
    // none is).
    std::vector<float> average(static_cast<size_t>(segmentFrames * fbankFrames), 0.0f);
    // Length of one segmentation frame in seconds; a filter-bank frame belongs to it when its
    // centre falls in [f, f + 1) times this.
    const double frameSeconds = 10.0 / static_cast<double>(segmentFrames);
    for (int64_t f = 0; f < segmentFrames; ++f) {
        std::vector<int64_t> inside;
        for (int64_t i = 0; i < fbankFrames; ++i) {
            const double centre = fbankFrameCentre(i);
            if (centre >= static_cast<double>(f) * frameSeconds &&
                centre < static_cast<double>(f + 1) * frameSeconds)
                inside.push_back(i);
        }
        // Only when segmentation frames are narrower than the 10 ms hop can a frame hold no
        // centre; it then copies its nearest filter-bank frame.
        if (inside.empty()) {
            const double middle = (static_cast<double>(f) + 0.5) * frameSeconds;
            int64_t nearest = 0;
            for (int64_t i = 1; i < fbankFrames; ++i)
                if (std::abs(fbankFrameCentre(i) - middle) < std::abs(fbankFrameCentre(nearest) - middle))
                    nearest = i;
            inside.push_back(nearest);
        }
        for (const auto i : inside)
            average[static_cast<size_t>(f * fbankFrames + i)] = 1.0f / static_cast<float>(inside.size());
    }
    constant(s, writer, fp32({segmentFrames, fbankFrames}), "average_weight", average);
    const auto frames = [&](int64_t channels) { return batched("fp32", {channels, segmentFrames}); };
    // linear acts on the last axis, turning [?, k, 998] into [?, k, segmentFrames] per band.
    statement(s, frames(k), "level_frames", "linear(weight = average_weight, x = levels)");
    statement(s, frames(k), "sharpened",
              "mul(x = level_frames, y = fp32(" + number(activitySharpness) + "))");
    // A level of 0 gives activity 0.5; with sharpness 3 a level of +1 gives about 0.95, -1 about
    // 0.05.
    statement(s, frames(k), "activity", "sigmoid(x = sharpened)");
    // Band b goes to slot b % 3, so bands 0 and 3 share slot 0; their activities add and may pass
    // 1, which the clip below absorbs.
    std::vector<float> slots(static_cast<size_t>(3 * k), 0.0f);
    for (int64_t b = 0; b < k; ++b)
        slots[static_cast<size_t>((b % 3) * k + b)] = 1;
    constant(s, writer, fp32({3, k, 1}), "slot_weight", slots);
    statement(s, frames(3), "slot_sum", pointwise("slot_weight", "activity"));
    statement(s, frames(3), "slot_on",
              "clip(alpha = fp32(" + number(slotFloor) + "), beta = fp32(" + number(1 - slotFloor) +
                  "), x = slot_sum)");
    statement(s, frames(3), "slot_off", "sub(x = fp32(1), y = slot_on)");
    statement(s, frames(3), "log_on", "log(x = slot_on)");
    statement(s, frames(3), "log_off", "log(x = slot_off)");
    // Class c of the powerset: the sum of log(on) over its slots and log(off) over the others.
    const std::vector<std::vector<int64_t>> sets = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}};
    // Off weights start at 1, so every slot outside a class contributes its log(off).
    std::vector<float> onWeight(static_cast<size_t>(classes * 3), 0.0f),
        offWeight(static_cast<size_t>(classes * 3), 1.0f);
    // Example: class 4 is {0, 1}: on weight 1 for slots 0 and 1, off weight 1 for slot 2, giving
    // log on0 + log on1 + log off2.
    for (int64_t c = 0; c < classes; ++c) {
        for (const auto slot : sets[static_cast<size_t>(c)]) {
            onWeight[static_cast<size_t>(c * 3 + slot)] = 1;
            offWeight[static_cast<size_t>(c * 3 + slot)] = 0;
        }
    }
    constant(s, writer, fp32({classes, 3, 1}), "class_on_weight", onWeight);
    constant(s, writer, fp32({classes, 3, 1}), "class_off_weight", offWeight);
    statement(s, frames(classes), "class_on", pointwise("class_on_weight", "log_on"));
    statement(s, frames(classes), "class_off", pointwise("class_off_weight", "log_off"));
    statement(s, frames(classes), "class_scores", "add(x = class_on, y = class_off)");
    // class_scores is [?, classes, frames]; the transpose gives the [?, frames, classes] layout of
    // the output.
    std::string result = "class_rows";
    statement(s, batched("fp32", {segmentFrames, classes}), result,
              "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = class_scores)");
    // When set, only the first n windows are returned, fixing the output's leading size at n.
    if (options.segmentationWindowsOut) {
        const auto n = *options.segmentationWindowsOut;
        statement(s, fp32({n, segmentFrames, classes}), "class_cut",
                  "slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>(" +
                      toneShapeText({n, segmentFrames, classes}) + "), x = class_rows)");
        result = "class_cut";
    }
    // The fp16 variant casts the final scores; the scores are computed in fp32 either way.
    const std::string outputType = options.segmentationFloat16 ? "fp16" : "fp32";
    statement(s, batched(outputType, {segmentFrames, classes}), "segments",
              options.segmentationFloat16 ? "cast(dtype = string(\"fp16\"), x = " + result + ")"
                                          : "identity(x = " + result + ")");
    writer.write(toneProgram(batched("fp32", {1, windowSamples}) + " audio", s, "segments"));
    // Metadata declares batch 1 for audio; writeMetadata widens that input's first dimension to
    // 1..32.
    writeMetadata(
        bundle, {{"audio", "Float32", {1, 1, windowSamples}}},
        {{"segments", options.segmentationFloat16 ? "Float16" : "Float32", {1, segmentFrames, classes}}},
        "audio");
}

void writeOfflineFbankToneModel(const std::filesystem::path& bundle,
                                const OfflineDiarizerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // Single-row levels [1, k, 998].
    appendBandLevels(s, writer, options, "audio", "1");
    // Row b reads channel b: band b's level lands in bin b and every other bin stays 0.
    std::vector<float> place(static_cast<size_t>(fbankBins * k), 0.0f);
    for (int64_t b = 0; b < k; ++b)
        place[static_cast<size_t>(b * k + b)] = 1;
    constant(s, writer, fp32({fbankBins, k, 1}), "bin_weight", place);
    statement(s, fp32({1, fbankBins, fbankFrames}), "bins", pointwise("bin_weight", "levels"));
    // Adds the leading channel axis of the [1, 1, 80, 998] feature tensor the embedding model
    // takes.
    statement(s, fp32({1, 1, fbankBins, fbankFrames}), "fbank_features",
              "reshape(shape = tensor<int32, [4]>(" + toneShapeText({1, 1, fbankBins, fbankFrames}) +
                  "), x = bins)");
    writer.write(toneProgram(fp32({1, 1, windowSamples}) + " audio", s, "fbank_features"));
    writeMetadata(bundle, {{"audio", "Float32", {1, 1, windowSamples}}},
                  {{"fbank_features", "Float32", {1, 1, fbankBins, fbankFrames}}});
}

void writeOfflineEmbeddingToneModel(const std::filesystem::path& bundle,
                                    const OfflineDiarizerToneOptions& options) {
    const auto k = static_cast<int64_t>(options.speakers);
    MlBundleWriter writer(bundle);
    std::string s;
    // Each filter-bank frame takes the weight of the segmentation frame its centre lies in.
    std::vector<float> spread(static_cast<size_t>(fbankFrames * segmentFrames), 0.0f);
    for (int64_t i = 0; i < fbankFrames; ++i)
        spread[static_cast<size_t>(i * segmentFrames + offlineToneSegmentationFrame(fbankFrameCentre(i)))] =
            1;
    constant(s, writer, fp32({fbankFrames, segmentFrames}), "spread_weight", spread);
    // Column b of [256, 80] is speaker b's vector, so bin b's value scales that speaker's
    // direction; bins with no speaker map to nothing.
    std::vector<float> vectors(static_cast<size_t>(embeddingSize * fbankBins), 0.0f);
    for (int64_t b = 0; b < k; ++b) {
        const auto u = offlineSpeakerVector(static_cast<size_t>(b));
        for (int64_t i = 0; i < embeddingSize; ++i)
            vectors[static_cast<size_t>(i * fbankBins + b)] = u[static_cast<size_t>(i)];
    }
    constant(s, writer, fp32({embeddingSize, fbankBins}), "speaker_vectors", vectors);
    // [1, segmentFrames] weights spread to [1, 998]: each filter-bank frame takes the weight of
    // its segmentation frame.
    statement(s, fp32({1, fbankFrames}), "frame_weights", "linear(weight = spread_weight, x = weights)");
    statement(s, fp32({fbankBins, fbankFrames}), "feature_rows",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({fbankBins, fbankFrames}) +
                  "), x = fbank_features)");
    // Each bin's levels dotted with the frame weights: [80, 998] x [998, 1] gives a weighted sum
    // per bin.
    statement(
        s, fp32({fbankBins, 1}), "weighted",
        "matmul(transpose_x = bool(false), transpose_y = bool(true), x = feature_rows, y = frame_weights)");
    statement(s, fp32({1, 1}), "weight_sum",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = frame_weights)");
    // With all weights 0 the sums are 0 and the floor makes every mean 0 rather than a division by
    // zero.
    statement(s, fp32({1, 1}), "weight_floored", "add(x = weight_sum, y = fp32(" + number(1e-6) + "))");
    statement(s, fp32({fbankBins, 1}), "means", "real_div(x = weighted, y = weight_floored)");
    // The margin keeps a quiet band at 0 when recentring on a padded window lifts its mean a little.
    statement(s, fp32({fbankBins, 1}), "lowered",
              "sub(x = means, y = fp32(" + number(embeddingMargin) + "))");
    // Silent bands average below zero after the threshold shift, and relu drops them together with
    // anything under the margin.
    statement(s, fp32({fbankBins, 1}), "positive", "relu(x = lowered)");
    statement(s, fp32({1, fbankBins}), "positive_row",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({1, fbankBins}) + "), x = positive)");
    // Sum over bands of each band's positive mean times its speaker vector.
    statement(s, fp32({1, embeddingSize}), "raw", "linear(weight = speaker_vectors, x = positive_row)");
    statement(s, fp32({1, embeddingSize}), "raw_squares", "square(x = raw)");
    statement(s, fp32({1, 1}), "norm_squared",
              "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = raw_squares)");
    // L2 normalisation; the floor keeps an all-zero raw vector at zero instead of producing NaN.
    statement(s, fp32({1, 1}), "norm_floored", "add(x = norm_squared, y = fp32(" + number(1e-12) + "))");
    statement(s, fp32({1, 1}), "norm", "sqrt(x = norm_floored)");
    // Example: only speaker 1 with mean level 2: positive is 1.75 in bin 1, raw is 1.75 times its
    // vector, and the embedding is 0.6 at index 42 and 0.8 at index 43.
    statement(s, fp32({1, embeddingSize}), "embedding", "real_div(x = raw, y = norm)");
    writer.write(toneProgram(
        fp32({1, 1, fbankBins, fbankFrames}) + " fbank_features, " + fp32({1, segmentFrames}) + " weights", s,
        "embedding"));
    writeMetadata(bundle,
                  {{"fbank_features", "Float32", {1, 1, fbankBins, fbankFrames}},
                   {"weights", "Float32", {1, segmentFrames}}},
                  {{"embedding", "Float32", {1, embeddingSize}}});
}

void writeOfflinePldaRhoToneModel(const std::filesystem::path& bundle,
                                  const OfflineDiarizerToneOptions& options) {
    MlBundleWriter writer(bundle);
    std::string s;
    const auto r = options.rhoDimension;
    constant(s, writer, fp32({r, embeddingSize}), "rho_weight", offlinePldaMatrix(r));
    // Each embedding row is mapped on its own to rho = matrix times embedding, [?, 256] to [?, r].
    statement(s, batched("fp32", {r}), "rho", "linear(weight = rho_weight, x = embeddings)");
    writer.write(toneProgram(batched("fp32", {embeddingSize}) + " embeddings", s, "rho"));
    // The metadata batch is both the declared shape and the lower bound of the 1..32-style range.
    const auto batch = options.pldaMinimumBatch;
    writeMetadata(bundle, {{"embeddings", "Float32", {batch, embeddingSize}}},
                  {{"rho", "Float32", {batch, r}}}, "embeddings", batch);
}

// A segmentation model whose "audio" input already holds the scores: each window's frames *
// classCount samples are reshaped straight into [frames, classCount].
void writeOfflineScoresSegmentationModel(const std::filesystem::path& bundle, int64_t frames,
                                         int64_t classCount, const OfflineDiarizerToneOptions& options,
                                         bool singleWindow) {
    MlBundleWriter writer(bundle);
    std::string s;
    const int64_t samples = frames * classCount;
    std::string result = "rows";
    // Single-window mode has a fixed [1, 1, samples] input and an output with no batch axis.
    if (singleWindow) {
        statement(
            s, fp32({frames, classCount}), result,
            "reshape(shape = tensor<int32, [2]>(" + toneShapeText({frames, classCount}) + "), x = audio)");
    } else {
        statement(s, batched("fp32", {frames, classCount}), result,
                  "reshape(shape = tensor<int32, [3]>(" + toneShapeText({-1, frames, classCount}) +
                      "), x = audio)");
    }
    // Slicing to n windows applies only in batched mode.
    if (options.segmentationWindowsOut && !singleWindow) {
        const auto n = *options.segmentationWindowsOut;
        statement(s, fp32({n, frames, classCount}), "cut",
                  "slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>(" +
                      toneShapeText({n, frames, classCount}) + "), x = rows)");
        result = "cut";
    }
    const std::string outputType = options.segmentationFloat16 ? "fp16" : "fp32";
    const std::string outputShape =
        singleWindow ? "tensor<" + outputType + ", " + toneShapeText({frames, classCount}) + ">"
                     : batched(outputType, {frames, classCount});
    statement(s, outputShape, "segments",
              options.segmentationFloat16 ? "cast(dtype = string(\"fp16\"), x = " + result + ")"
                                          : "identity(x = " + result + ")");
    writer.write(toneProgram(
        (singleWindow ? fp32({1, 1, samples}) : batched("fp32", {1, samples})) + " audio", s, "segments"));
    // Batched mode declares output [1, frames, classCount] and makes audio flexible; single-window
    // mode passes no flexible input, so the shapes stay fixed.
    writeMetadata(bundle, {{"audio", "Float32", {1, 1, samples}}},
                  {{"segments", options.segmentationFloat16 ? "Float16" : "Float32",
                    singleWindow ? std::vector<int64_t>{frames, classCount}
                                 : std::vector<int64_t>{1, frames, classCount}}},
                  singleWindow ? std::string() : std::string("audio"));
}

// Writes the four bundles and the PLDA parameter file under fixed names into one folder, creating
// it first; the scores model is not part of the set.
void writeOfflineDiarizerToneModelSet(const std::filesystem::path& folder,
                                      const OfflineDiarizerToneOptions& options) {
    std::filesystem::create_directories(folder);
    writeOfflineSegmentationToneModel(folder / "Segmentation.mlmodelc", options);
    writeOfflineFbankToneModel(folder / "FBank.mlmodelc", options);
    writeOfflineEmbeddingToneModel(folder / "Embedding.mlmodelc", options);
    writeOfflinePldaRhoToneModel(folder / "PldaRho.mlmodelc", options);
    // Opened in binary mode so the JSON text is written without line-ending translation.
    std::ofstream(folder / "plda-parameters.json", std::ios::binary)
        << offlinePldaParametersJson(offlinePldaPsi());
}

}  // namespace tessaphone::testing
