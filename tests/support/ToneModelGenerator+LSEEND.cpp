// The end-to-end diarizers' shared tone audio and the LS-EEND tone model (see the header's section).

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator+Eend.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace eend {

// Appends one MIL statement at an eight-space indent, giving the operation a name attribute equal
// to the bound name, so every name used in one program must be unique.
void Mil::add(const std::string& type, const std::string& name, const std::string& operation) {
    text += "        " + type + " " + name + " = " + operation + "[name = string(\"" + name + "\")];\n";
}

// Stores the values in the writer's blob as float32 and refers to them by blob offset; the shape
// only goes into the type text and is not checked against the number of values.
void Mil::constant(const std::string& name, const std::vector<int64_t>& shape, std::span<const float> values) {
    const std::string type = fp32(shape);
    text += "        " + type + " " + name + " = const()[name = string(\"" + name +
            "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

// The int32 counterpart of constant, used for integer tensors such as index tables.
void Mil::constantInt(const std::string& name, const std::vector<int64_t>& shape, std::span<const int32_t> values) {
    const std::string type = int32(shape);
    text += "        " + type + " " + name + " = const()[name = string(\"" + name +
            "\"), val = " + MlBundleWriter::blobValue(type, writer.addInt32(values)) + "];\n";
}

// Writes begin and end as int32 vector literals whose length is their own size; end is exclusive,
// so begin {0, 7, 0} and end {1, 17, 128} keep rows 7 to 16. The returned name lets calls be
// chained.
std::string Mil::slice(const std::string& type, const std::string& name, const std::string& x,
                       const std::vector<int64_t>& begin, const std::vector<int64_t>& end) {
    add(type, name,
        "slice_by_index(begin = " + int32({static_cast<int64_t>(begin.size())}) + "(" + shapeText(begin) +
            "), end = " + int32({static_cast<int64_t>(end.size())}) + "(" + shapeText(end) + "), x = " + x + ")");
    return name;
}

// A plain x·y product; the caller states the result type, which must agree with the operand
// shapes.
std::string Mil::matmul(const std::string& type, const std::string& name, const std::string& x, const std::string& y) {
    add(type, name, "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + x + ", y = " + y + ")");
    return name;
}

// The perm literal has one entry per axis; {0, 2, 1} swaps the last two axes of a rank-3 tensor.
std::string Mil::transpose(const std::string& type, const std::string& name, const std::string& x,
                           const std::vector<int64_t>& perm) {
    add(type, name, "transpose(perm = " + int32({static_cast<int64_t>(perm.size())}) + "(" + shapeText(perm) +
                        "), x = " + x + ")");
    return name;
}

// The result type is always fp32 of the target shape, so this helper only fits float tensors whose
// element count is unchanged.
std::string Mil::reshape(const std::string& name, const std::string& x, const std::vector<int64_t>& shape) {
    add(fp32(shape), name,
        "reshape(shape = " + int32({static_cast<int64_t>(shape.size())}) + "(" + shapeText(shape) + "), x = " + x + ")");
    return name;
}

// Joins the operand names with commas in the given order; interleave is off, so the operands are
// laid end to end along the axis.
std::string Mil::concat(const std::string& type, const std::string& name, int64_t axis,
                        const std::vector<std::string>& values) {
    std::string list;
    for (size_t i = 0; i < values.size(); ++i)
        list += (i ? ", " : "") + values[i];
    add(type, name, "concat(axis = int32(" + std::to_string(axis) + "), interleave = bool(false), values = (" + list + "))");
    return name;
}

/// sigmoid(α × (x − θ)) with θ a scalar or a row broadcast over the last axis.
std::string Mil::activity(const std::string& type, const std::string& name, const std::string& x,
                          const std::string& theta, float alpha) {
    // Three nodes are emitted under the suffixes "_centered" and "_scaled" plus the bare name, so
    // a second activity call with the same name would clash. With α 10 and θ 1, an input of 1.2
    // gives sigmoid(2), about 0.88, and an input of 0.8 about 0.12.
    add(type, name + "_centered", "sub(x = " + x + ", y = " + theta + ")");
    add(type, name + "_scaled", "mul(x = " + name + "_centered, y = fp32(" + number(alpha) + "))");
    add(type, name, "sigmoid(x = " + name + "_scaled)");
    return name;
}

// The weight is [out, in] from normalWeights scaled by 1/sqrt(in), and the bias is zero. Each call
// draws from the shared generator, so the order of calls fixes which weights a given seed
// produces.
std::string Mil::linear(std::mt19937& random, const std::string& name, const std::string& x, int64_t rows,
                        int64_t in, int64_t out) {
    constant(name + "_w", {out, in},
             normalWeights(random, static_cast<size_t>(in * out), 1.0f / std::sqrt(static_cast<float>(in))));
    constant(name + "_b", {out}, std::vector<float>(static_cast<size_t>(out), 0.0f));
    add(fp32({rows, out}), name, "linear(bias = " + name + "_b, weight = " + name + "_w, x = " + x + ")");
    return name;
}

// One transformer-like layer over rows × width. The q·kᵀ scores form a [rows, rows] matrix that is
// softmaxed along the last axis and used to mix v. The output projection is added to residual,
// then a feed-forward pass of width ffn is added back. The activation argument only supplies the
// name suffix of the relu node.
std::string Mil::block(std::mt19937& random, const std::string& p, const std::string& input,
                       const std::string& residual, int64_t rows, int64_t width, int64_t ffn,
                       const std::string& activation) {
    const auto q = linear(random, p + "_q", input, rows, width, width);
    const auto k = linear(random, p + "_k", input, rows, width, width);
    const auto v = linear(random, p + "_v", input, rows, width, width);
    add(fp32({rows, rows}), p + "_scores",
        "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k + ")");
    add(fp32({rows, rows}), p + "_weights", "softmax(axis = int32(-1), x = " + p + "_scores)");
    matmul(fp32({rows, width}), p + "_mixed", p + "_weights", v);
    const auto o = linear(random, p + "_o", p + "_mixed", rows, width, width);
    add(fp32({rows, width}), p + "_res", "add(x = " + residual + ", y = " + o + ")");
    const auto h = linear(random, p + "_ff1", p + "_res", rows, width, ffn);
    add(fp32({rows, ffn}), p + activation, "relu(x = " + h + ")");
    const auto f = linear(random, p + "_ff2", p + activation, rows, ffn, width);
    add(fp32({rows, width}), p + "_out", "add(x = " + p + "_res, y = " + f + ")");
    return p + "_out";
}

}  // namespace eend

using namespace eend;

// The mel filterbank is built once and kept. The tone maps to the FFT bin round(f / 31.25), and
// the band with the largest weight at that bin wins; because the comparison is strict, ties keep
// the lowest band, starting from band 0.
int64_t eendToneBand(size_t speaker) {
    static const AudioMelSpectrogram mel;
    const auto bin = static_cast<size_t>(std::lround(speakerToneFrequency(speaker) / 31.25));
    const auto& bank = mel.melFilterbank();
    size_t best = 0;
    for (size_t b = 1; b < bank.size(); ++b)
        if (bank[b][bin] > bank[best][bin]) best = b;
    return static_cast<int64_t>(best);
}

std::vector<float> synthesizeEendBursts(const std::vector<SpeakerBurst>& bursts, double totalSeconds,
                                        const EendToneOptions& options) {
    constexpr double rate = 16000;
    const auto count = static_cast<size_t>(std::llround(totalSeconds * rate));
    std::vector<float> samples(count, 0.0f);
    for (size_t k = 0; k < options.speakers; ++k) {
        std::vector<float> level(count, options.pilotAmplitude);
        for (const auto& burst : bursts) {
            if (burst.speaker != k) continue;
            const auto from = static_cast<size_t>(std::llround(burst.startSeconds * rate));
            const auto to = std::min(count, static_cast<size_t>(std::llround(burst.endSeconds * rate)));
            for (size_t n = from; n < to; ++n)
                level[n] = options.burstAmplitude;
        }
        const double omega = 2 * std::numbers::pi * speakerToneFrequency(k) / rate;
        for (size_t n = 0; n < count; ++n)
            samples[n] += level[n] * static_cast<float>(std::sin(omega * static_cast<double>(n)));
    }
    return samples;
}

std::string lseendToneConfigText(const LSEENDToneModelOptions& o) {
    // Ordered keys keep the dump in this order. The sample rate and both layer counts are fixed
    // here, so writeLSEENDStandInModel overwrites the layer counts afterwards.
    nlohmann::ordered_json config = {{"chunkSize", o.chunkSize},
                                     {"frameDurationSeconds", o.frameDurationSeconds},
                                     {"maxSpeakers", static_cast<int64_t>(o.tones.speakers)},
                                     {"sampleRate", 16000},
                                     {"maxNspks", o.maxNspks},
                                     {"hopLength", o.hopLength},
                                     {"winLength", o.winLength},
                                     {"nMels", o.nMels},
                                     {"contextSize", o.contextSize},
                                     {"subsampling", o.subsampling},
                                     {"convDelay", o.convDelay},
                                     {"nUnits", o.nUnits},
                                     {"nHeads", o.nHeads},
                                     {"encNLayers", 1},
                                     {"decNLayers", 1},
                                     {"convKernelSize", o.convKernelSize}};
    return config.dump();
}

namespace {

// The input shapes of the streaming interface; the "_new" state outputs reuse the same shapes as
// their inputs.
struct LSEENDShapes {
    std::vector<int64_t> features, mask, encKv, encScale, encConv, window, decKv, decScale, probs;
};

LSEENDShapes lseendShapes(int64_t chunk, int64_t melFrames, int64_t nMels, int64_t speakers, int64_t units,
                          int64_t heads, int64_t encLayers, int64_t decLayers, int64_t nspks, int64_t kernel,
                          int64_t delay) {
    // Integer division: 256 units over 4 heads gives a head size of 64 and enc_kv [layers, 1, 4,
    // 64, 64]. The cnn_window shape [1, units, 2·delay] holds the last 2·delay activity columns.
    const int64_t head = units / heads;
    return {{1, melFrames, nMels},
            {chunk},
            {encLayers, 1, heads, head, head},
            {encLayers, 1},
            {encLayers, 1, kernel, units},
            {1, units, 2 * delay},
            {decLayers, nspks, heads, head, head},
            {decLayers, 1},
            {1, chunk, speakers}};
}

// The parameter order and names must match the names the MIL bodies read and the features listed
// in writeLSEENDMetadata.
std::string lseendParameters(const LSEENDShapes& s) {
    return fp32(s.features) + " features, " + fp32(s.mask) + " valid_mask, " + fp32(s.encKv) + " enc_kv, " +
           fp32(s.encScale) + " enc_scale, " + fp32(s.encConv) + " enc_conv_cache, " + fp32(s.window) +
           " cnn_window, " + fp32(s.decKv) + " dec_kv, " + fp32(s.decScale) + " dec_scale";
}

// Declares every feature as Float32. The outputs are probs followed by each state's "_new" twin,
// in the same order as the program's return list, and the bundle marker is written last.
void writeLSEENDMetadata(const std::filesystem::path& bundle, const LSEENDShapes& s,
                         const std::vector<std::pair<std::string, std::string>>& userDefined) {
    const auto f = [](std::string name, std::vector<int64_t> shape) { return MlFeature{std::move(name), "Float32", std::move(shape)}; };
    writeFeatureMetadata(bundle,
                         {f("features", s.features), f("valid_mask", s.mask), f("enc_kv", s.encKv),
                          f("enc_scale", s.encScale), f("enc_conv_cache", s.encConv), f("cnn_window", s.window),
                          f("dec_kv", s.decKv), f("dec_scale", s.decScale)},
                         {f("probs", s.probs), f("enc_kv_new", s.encKv), f("enc_scale_new", s.encScale),
                          f("enc_conv_cache_new", s.encConv), f("cnn_window_new", s.window), f("dec_kv_new", s.decKv),
                          f("dec_scale_new", s.decScale)},
                         userDefined);
    writeToneBundleMarker(bundle);
}

}  // namespace

// Builds a weight-free tracker: per output frame, each speaker's mel band is averaged, thresholded
// by a sigmoid around 1, delayed through cnn_window and masked.
void writeLSEENDToneModel(const std::filesystem::path& bundle, const LSEENDToneModelOptions& o) {
    const auto speakers = static_cast<int64_t>(o.tones.speakers);
    const int64_t chunk = o.chunkSize;
    const int64_t sub = o.subsampling;
    const int64_t mels = o.nMels;
    const int64_t units = o.nUnits;
    const int64_t delay = o.convDelay;
    // With chunk 1, subsampling 10 and context 7, this gives 0·10 + 14 + 1 = 15 mel frames.
    const int64_t melFrames = (chunk - 1) * sub + 2 * o.contextSize + 1;
    const auto s = lseendShapes(chunk, melFrames, mels, speakers, units, o.nHeads, 1, 1, o.maxNspks, o.convKernelSize,
                                delay);
    MlBundleWriter writer(bundle);
    Mil mil{writer, {}};
    // Drops contextSize frames at the front and keeps chunk·sub frames after them, so the trailing
    // context frames are never read.
    mil.slice(fp32({1, chunk * sub, mels}), "core", "features", {0, o.contextSize, 0},
              {1, o.contextSize + chunk * sub, mels});
    // Groups sub mel frames per output frame so the mean over axis 2 yields one mel vector per
    // frame.
    mil.reshape("grouped", "core", {1, chunk, sub, mels});
    mil.add(fp32({1, chunk, mels}), "frame_mean",
            "reduce_mean(axes = " + int32({1}) + "([2]), keep_dims = bool(false), x = grouped)");
    // A one-hot [mels, units] matrix: column k picks speaker k's band. This needs units ≥
    // speakers, and the remaining unit columns stay zero.
    std::vector<float> select(static_cast<size_t>(mels * units), 0.0f);
    for (int64_t k = 0; k < speakers; ++k)
        select[static_cast<size_t>(eendToneBand(static_cast<size_t>(k)) * units + k)] = 1;
    mil.constant("band_select", {mels, units}, select);
    mil.matmul(fp32({1, chunk, units}), "bands", "frame_mean", "band_select");
    // A band whose mean log-mel level is above 1 tends to 1, and the sharpness sets how steep that
    // step is.
    mil.activity(fp32({1, chunk, units}), "active", "bands", "fp32(" + number(1.0) + ")", o.sharpness);
    mil.transpose(fp32({1, units, chunk}), "active_columns", "active", {0, 2, 1});
    // The carried window (2·delay columns) sits before the current activity, so joined has 2·delay
    // + chunk columns.
    mil.concat(fp32({1, units, 2 * delay + chunk}), "joined", 2, {"cnn_window", "active_columns"});
    // Takes columns delay to delay + chunk for the first speakers rows only, so each output frame
    // shows activity from delay frames earlier. With delay 1 and chunk 1, joined is [w0, w1, a0];
    // the output is w1, the previous chunk's activity, and the new window is [w1, a0].
    mil.slice(fp32({1, speakers, chunk}), "delayed", "joined", {0, 0, delay}, {1, speakers, delay + chunk});
    mil.transpose(fp32({1, chunk, speakers}), "delayed_rows", "delayed", {0, 2, 1});
    // The mask is broadcast over speakers, so frames whose valid_mask is 0 report 0 for every
    // speaker.
    mil.reshape("mask_rows", "valid_mask", {1, chunk, 1});
    mil.add(fp32(s.probs), "probs", "mul(x = delayed_rows, y = mask_rows)");
    // The last 2·delay columns of joined become the next call's window, which carries the delay
    // line across calls.
    mil.slice(fp32(s.window), "cnn_window_new", "joined", {0, 0, chunk}, {1, units, chunk + 2 * delay});
    // enc_scale rises by one on every call, so it counts the chunks processed.
    mil.add(fp32(s.encScale), "enc_scale_new", "add(x = enc_scale, y = fp32(" + number(1.0) + "))");
    // The other states pass through unchanged, which keeps the output shapes the runtime expects.
    for (const auto& [name, shape] : std::vector<std::pair<std::string, std::vector<int64_t>>>{
             {"enc_kv", s.encKv}, {"enc_conv_cache", s.encConv}, {"dec_kv", s.decKv}, {"dec_scale", s.decScale}})
        mil.add(fp32(shape), name + "_new", "identity(x = " + name + ")");
    writer.write(toneProgram(lseendParameters(s), mil.text,
                             "probs, enc_kv_new, enc_scale_new, enc_conv_cache_new, cnn_window_new, dec_kv_new, "
                             "dec_scale_new"));
    std::vector<std::pair<std::string, std::string>> userDefined;
    // The config entry is left out entirely when omitConfig is set; a given configText replaces
    // the generated one verbatim.
    if (!o.omitConfig) userDefined.emplace_back("config", o.configText ? *o.configText : lseendToneConfigText(o));
    writeLSEENDMetadata(bundle, s, userDefined);
}

// A network with LS-EEND's full-size interface and seeded random weights, whose output does not
// follow the tones; the same seed writes the same weights.
void writeLSEENDStandInModel(const std::filesystem::path& bundle, uint32_t seed) {
    constexpr int64_t chunk = 1, sub = 10, context = 7, mels = 128, units = 256, heads = 4, encLayers = 4,
                      decLayers = 2, speakers = 4, kernel = 15, delay = 1, ffn = 1024;
    constexpr int64_t melFrames = (chunk - 1) * sub + 2 * context + 1;
    const auto s = lseendShapes(chunk, melFrames, mels, speakers, units, heads, encLayers, decLayers, speakers, kernel,
                                delay);
    std::mt19937 random(seed);
    MlBundleWriter writer(bundle);
    Mil mil{writer, {}};
    const auto linear = [&](const std::string& name, const std::string& x, int64_t rows, int64_t in, int64_t out) {
        return mil.linear(random, name, x, rows, in, out);
    };
    // Encoder: a projection of the mel frames, then layers of attention within the chunk window
    // and a feed-forward block, each adding to a running state.
    mil.reshape("frames", "features", {melFrames, mels});
    std::string x = linear("input_proj", "frames", melFrames, mels, units);
    for (int64_t l = 0; l < encLayers; ++l) {
        const std::string p = "enc" + std::to_string(l);
        // Each layer is its own residual, so the state grows by the attention and feed-forward
        // outputs in turn.
        x = mil.block(random, p, x, x, melFrames, units, ffn, "_relu");
    }
    // Averaging over the frame axis leaves one [1, units] summary per chunk.
    mil.add(fp32({1, units}), "pooled", "reduce_mean(axes = " + int32({1}) + "([0]), keep_dims = bool(true), x = " + x + ")");
    // Decoder: one row per speaker attractor.
    mil.constant("attractors", {speakers, units}, normalWeights(random, static_cast<size_t>(speakers * units), 0.1f));
    // The pooled row broadcasts onto each of the four attractor rows.
    mil.add(fp32({speakers, units}), "dec_in", "add(x = attractors, y = pooled)");
    std::string y = "dec_in";
    for (int64_t l = 0; l < decLayers; ++l) {
        const std::string p = "dec" + std::to_string(l);
        const auto h = linear(p + "_ff1", y, speakers, units, ffn);
        mil.add(fp32({speakers, ffn}), p + "_relu", "relu(x = " + h + ")");
        const auto f = linear(p + "_ff2", p + "_relu", speakers, ffn, units);
        mil.add(fp32({speakers, units}), p + "_out", "add(x = " + y + ", y = " + f + ")");
        y = p + "_out";
    }
    // Each speaker's logit is the mean of its final row, so probs come out as one sigmoid value
    // per speaker, reshaped to [1, 1, 4].
    mil.add(fp32({speakers, 1}), "logits", "reduce_mean(axes = " + int32({1}) + "([1]), keep_dims = bool(true), x = " + y + ")");
    mil.add(fp32({speakers, 1}), "speaker_probs", "sigmoid(x = logits)");
    mil.reshape("probs_raw", "speaker_probs", s.probs);
    mil.reshape("mask_rows", "valid_mask", {1, chunk, 1});
    mil.add(fp32(s.probs), "probs", "mul(x = probs_raw, y = mask_rows)");
    mil.add(fp32(s.encScale), "enc_scale_new", "add(x = enc_scale, y = fp32(" + number(1.0) + "))");
    // Unlike the tone model, every state here, cnn_window included, is halved on each call;
    // enc_scale still counts up by one.
    for (const auto& [name, shape] : std::vector<std::pair<std::string, std::vector<int64_t>>>{
             {"enc_kv", s.encKv}, {"enc_conv_cache", s.encConv}, {"cnn_window", s.window}, {"dec_kv", s.decKv},
             {"dec_scale", s.decScale}})
        mil.add(fp32(shape), name + "_new", "mul(x = " + name + ", y = fp32(" + number(0.5) + "))");
    writer.write(toneProgram(lseendParameters(s), mil.text,
                             "probs, enc_kv_new, enc_scale_new, enc_conv_cache_new, cnn_window_new, dec_kv_new, "
                             "dec_scale_new"));
    LSEENDToneModelOptions o;
    o.chunkSize = chunk;
    o.subsampling = sub;
    o.contextSize = context;
    o.convDelay = delay;
    o.nUnits = units;
    o.nHeads = heads;
    o.maxNspks = speakers;
    o.convKernelSize = kernel;
    auto config = nlohmann::json::parse(lseendToneConfigText(o));
    // The generated text fixes both layer counts at 1, so they are replaced with the counts this
    // network actually uses.
    config["encNLayers"] = encLayers;
    config["decNLayers"] = decLayers;
    writeLSEENDMetadata(bundle, s, {{"config", config.dump()}});
}

}  // namespace tessaphone::testing
