// The unified offline recognizer at full size on the interpreter: the whole road (log-mel front
// end, encoder, greedy decoding, window merge, text) over 16 kHz tone audio.
//
// The model set has the shapes of the real one: the encoder is the 24-block conformer of width 1024
// from tests/support/ConformerWriter.hpp (int8 matrices with per-channel scales, random weights from
// a fixed seed) over a 15 s window (1501 mel frames of 128 bins, 188 encoder frames), given the
// unified encoder's features ("mel", "mel_length" in; "encoder" [1, 1024, 188] and "encoder_length"
// out); the prediction network is a two-layer LSTM of width 640 over a 1025-entry embedding, the joint
// projects encoder (1024) and decoder (640) frames to 640, adds, applies relu and scores 1025 classes.
// With random weights the joint's blank bias is raised so that every frame ends on blank: the timing
// holds one joint call per frame and one decoder run per window (speech adds a few of each per
// second, a small share of the encoder's cost). The bundles are written at start-up into a temporary
// folder, removed afterwards.
//
// Figures: unified_realtime_factor (seconds of audio per wall-clock second, transcribing 60 s: five
// windows) and unified_3s_latency_ms (a 3 s dictation: one zero-padded window, features, encoder,
// decoding). The machine's processor and thread count are printed before the benchmarks run.

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/Figures.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace {

namespace fs = std::filesystem;
using tessaphone::UnifiedAsrManager;
using tessaphone::UnifiedConfig;
using tessaphone::UnifiedEncoderPrecision;
using tessaphone::UnifiedModelFamily;
using tessaphone::testing::MlBundleWriter;

constexpr int64_t kHidden = 640;
constexpr int64_t kLayers = 2;
constexpr int64_t kClasses = 1025;  // 1024 pieces and the blank
constexpr int64_t kWidth = 1024;

std::vector<float> randomValues(std::mt19937& random, size_t count, float scale) {
    std::uniform_real_distribution<float> distribution(-scale, scale);
    std::vector<float> values(count);
    for (auto& value : values)
        value = distribution(random);
    return values;
}

std::string constantFrom(MlBundleWriter& writer, const std::string& name, const std::string& type,
                         const std::vector<float>& values) {
    return "        " + type + " " + name + " = const()[name = string(\"" + name +
           "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

/// Gives the conformer bundle the unified encoder's features: a "mel_length" input, the output
/// transposed to "encoder" [1, width, frames] and "encoder_length" = ceil(mel_length / 8).
void adaptConformer(const fs::path& bundle, const tessaphone::testing::ConformerSize& size) {
    std::string text;
    {
        std::ifstream in(bundle / "model.mil", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string signatureEnd = " mel) {\n";
    const std::string returns = "        } -> (encoded);\n";
    const auto signature = text.find(signatureEnd);
    const auto tail = text.rfind(returns);
    if (signature == std::string::npos || tail == std::string::npos)
        throw std::runtime_error("unexpected conformer program layout");
    const std::string frames = std::to_string(size.frames), width = std::to_string(size.width);
    text.replace(
        tail, returns.size(),
        "            tensor<fp32, [1, " + width + ", " + frames +
            "]> encoder = transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = encoded)[name = "
            "string(\"encoder_op\")];\n"
            "            tensor<int32, [1]> encoder_length_rounded = add(x = mel_length, y = int32(7))[name "
            "= "
            "string(\"encoder_length_rounded_op\")];\n"
            "            tensor<int32, [1]> encoder_length = floor_div(x = encoder_length_rounded, y = "
            "int32(8))[name = string(\"encoder_length_op\")];\n"
            "        } -> (encoder, encoder_length);\n");
    text.replace(signature, signatureEnd.size(), " mel, tensor<int32, [1]> mel_length) {\n");
    std::ofstream(bundle / "model.mil", std::ios::binary | std::ios::trunc) << text;
    tessaphone::testing::writeMinimalMlMetadata(
        bundle, {{"mel", "Float32", {1, size.melBins, size.melFrames()}}, {"mel_length", "Int32", {1}}},
        {{"encoder", "Float32", {1, size.width, size.frames}}, {"encoder_length", "Int32", {1}}});
    tessaphone::testing::writeToneBundleMarker(bundle);
}

void writeDecoder(const fs::path& bundle, std::mt19937& random) {
    MlBundleWriter writer(bundle);
    const std::string state = "tensor<fp32, [2, 1, 640]>", row = "tensor<fp32, [1, 640]>",
                      step = "tensor<fp32, [1, 1, 640]>";
    std::string body = constantFrom(writer, "embedding", "tensor<fp32, [1025, 640]>",
                                    randomValues(random, kClasses * kHidden, 0.1f));
    for (int layer = 0; layer < kLayers; ++layer) {
        const auto l = std::to_string(layer);
        body += constantFrom(writer, "w_ih" + l, "tensor<fp32, [2560, 640]>",
                             randomValues(random, 2560 * 640, 0.04f));
        body += constantFrom(writer, "w_hh" + l, "tensor<fp32, [2560, 640]>",
                             randomValues(random, 2560 * 640, 0.04f));
        body += constantFrom(writer, "bias" + l, "tensor<fp32, [2560]>", randomValues(random, 2560, 0.01f));
    }
    body +=
        "        tensor<int32, [1]> index = reshape(shape = tensor<int32, [1]>([1]), x = targets)[name = "
        "string(\"i\")];\n"
        "        " +
        row +
        " embedded = gather(axis = int32(0), indices = index, x = embedding)[name = string(\"e\")];\n"
        "        " +
        step +
        " x0 = reshape(shape = tensor<int32, [3]>([1, 1, 640]), x = embedded)[name = string(\"x0\")];\n"
        "        " +
        step + " h_a, " + step +
        " h_b = split(axis = int32(0), num_splits = int32(2), x = h_in)[name = string(\"hs\")];\n"
        "        " +
        step + " c_a, " + step +
        " c_b = split(axis = int32(0), num_splits = int32(2), x = c_in)[name = string(\"cs\")];\n";
    std::string input = "x0";
    for (int layer = 0; layer < kLayers; ++layer) {
        const auto l = std::to_string(layer);
        const std::string h = layer == 0 ? "h_a" : "h_b", c = layer == 0 ? "c_a" : "c_b";
        body += "        " + row + " h0_" + l + " = reshape(shape = tensor<int32, [2]>([1, 640]), x = " + h +
                ")[name = string(\"h0_" + l + "\")];\n";
        body += "        " + row + " c0_" + l + " = reshape(shape = tensor<int32, [2]>([1, 640]), x = " + c +
                ")[name = string(\"c0_" + l + "\")];\n";
        body += "        " + step + " y" + l + ", " + row + " hn" + l + ", " + row + " cn" + l +
                " = lstm(activation = string(\"tanh\"), bias = bias" + l +
                ", direction = string(\"forward\"), initial_c = c0_" + l + ", initial_h = h0_" + l +
                ", output_sequence = bool(false), weight_hh = w_hh" + l + ", weight_ih = w_ih" + l +
                ", x = " + input + ")[name = string(\"lstm" + l + "\")];\n";
        body += "        " + step + " hs" + l + " = reshape(shape = tensor<int32, [3]>([1, 1, 640]), x = hn" +
                l + ")[name = string(\"hs" + l + "\")];\n";
        body += "        " + step + " cs" + l + " = reshape(shape = tensor<int32, [3]>([1, 1, 640]), x = cn" +
                l + ")[name = string(\"cs" + l + "\")];\n";
        input = "y" + l;
    }
    body +=
        "        tensor<fp32, [1, 640, 1]> decoder = reshape(shape = tensor<int32, [3]>([1, 640, 1]), x = "
        "y1)[name = "
        "string(\"decoder\")];\n"
        "        " +
        state +
        " h_out = concat(axis = int32(0), interleave = bool(false), values = (hs0, hs1))[name = "
        "string(\"h_out\")];\n"
        "        " +
        state +
        " c_out = concat(axis = int32(0), interleave = bool(false), values = (cs0, cs1))[name = "
        "string(\"c_out\")];\n";
    writer.write(
        tessaphone::testing::toneProgram("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " +
                                             state + " h_in, " + state + " c_in",
                                         body, "decoder, h_out, c_out"));
    const std::vector<int64_t> stateShape = {kLayers, 1, kHidden};
    tessaphone::testing::writeMinimalMlMetadata(bundle,
                                                {{"targets", "Int32", {1, 1}},
                                                 {"target_length", "Int32", {1}},
                                                 {"h_in", "Float32", stateShape},
                                                 {"c_in", "Float32", stateShape}},
                                                {{"decoder", "Float32", {1, kHidden, 1}},
                                                 {"h_out", "Float32", stateShape},
                                                 {"c_out", "Float32", stateShape}});
    tessaphone::testing::writeToneBundleMarker(bundle);
}

void writeJoint(const fs::path& bundle, std::mt19937& random) {
    MlBundleWriter writer(bundle);
    auto bias = randomValues(random, kClasses, 0.01f);
    bias[kClasses - 1] = 50;  // blank wins every frame
    std::string body =
        constantFrom(writer, "encoder_weight", "tensor<fp32, [640, 1024]>",
                     randomValues(random, 640 * 1024, 0.03f)) +
        constantFrom(writer, "encoder_bias", "tensor<fp32, [640]>", randomValues(random, 640, 0.01f)) +
        constantFrom(writer, "decoder_weight", "tensor<fp32, [640, 640]>",
                     randomValues(random, 640 * 640, 0.04f)) +
        constantFrom(writer, "decoder_bias", "tensor<fp32, [640]>", randomValues(random, 640, 0.01f)) +
        constantFrom(writer, "out_weight", "tensor<fp32, [1025, 640]>",
                     randomValues(random, kClasses * 640, 0.04f)) +
        constantFrom(writer, "out_bias", "tensor<fp32, [1025]>", bias);
    body +=
        "        tensor<fp32, [1, 1024]> e = reshape(shape = tensor<int32, [2]>([1, 1024]), x = "
        "encoder_step)[name = string(\"e\")];\n"
        "        tensor<fp32, [1, 640]> d = reshape(shape = tensor<int32, [2]>([1, 640]), x = "
        "decoder_step)[name = string(\"d\")];\n"
        "        tensor<fp32, [1, 640]> ep = linear(bias = encoder_bias, weight = encoder_weight, x = "
        "e)[name = string(\"ep\")];\n"
        "        tensor<fp32, [1, 640]> dp = linear(bias = decoder_bias, weight = decoder_weight, x = "
        "d)[name = string(\"dp\")];\n"
        "        tensor<fp32, [1, 640]> s = add(x = ep, y = dp)[name = string(\"s\")];\n"
        "        tensor<fp32, [1, 640]> r = relu(x = s)[name = string(\"r\")];\n"
        "        tensor<fp32, [1, 1025]> logits = linear(bias = out_bias, weight = out_weight, x = r)[name = "
        "string(\"l\")];\n"
        "        tensor<fp32, [1, 1025]> p = softmax(axis = int32(-1), x = logits)[name = string(\"p\")];\n"
        "        tensor<fp32, [1]> token_prob = reduce_max(axes = tensor<int32, [1]>([-1]), keep_dims = "
        "bool(false), x = p)[name = string(\"tp\")];\n"
        "        tensor<int32, [1]> token_id = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = "
        "logits)[name = string(\"ti\")];\n";
    writer.write(tessaphone::testing::toneProgram(
        "tensor<fp32, [1, 1024, 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step", body,
        "token_id, token_prob"));
    tessaphone::testing::writeMinimalMlMetadata(
        bundle, {{"encoder_step", "Float32", {1, kWidth, 1}}, {"decoder_step", "Float32", {1, kHidden, 1}}},
        {{"token_id", "Int32", {1}}, {"token_prob", "Float32", {1}}});
    tessaphone::testing::writeToneBundleMarker(bundle);
}

std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

/// The model set and a loaded recognizer, made on first use.
struct Fixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<UnifiedAsrManager> manager;
    std::vector<float> sixtySeconds;
    std::vector<float> threeSeconds;

    Fixture() {
        std::printf("machine: %s, %u hardware threads\n", processorName().c_str(),
                    std::thread::hardware_concurrency());
        const auto family = UnifiedModelFamily::parakeetEnglish();
        const auto folder = directory.path() / "set";
        fs::create_directories(folder);
        const auto size = tessaphone::testing::ConformerSize::large();
        const auto encoder = folder / family.offlineEncoderFile(UnifiedEncoderPrecision::int8);
        tessaphone::testing::writeConformerBundle(encoder, size, tessaphone::testing::ConformerWeights::int8);
        adaptConformer(encoder, size);
        std::mt19937 random(20261214);
        writeDecoder(folder / family.decoderFile(), random);
        writeJoint(folder / family.jointDecisionFile(), random);
        nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
        for (int id = 0; id < kClasses - 1; ++id)
            vocabulary[std::to_string(id)] = "\xE2\x96\x81w" + std::to_string(id);
        std::ofstream(folder / "vocab.json") << vocabulary.dump();

        manager = std::make_unique<UnifiedAsrManager>(
            std::nullopt,
            UnifiedConfig(70, 13, 13, 16000, 1280, 128, kLayers, kHidden, std::nullopt, 10, true, family),
            UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(folder);
        manager->transcribe(std::vector<float>(16000, 0.0f));  // the application's warm-up

        const auto alphabet =
            tessaphone::testing::ToneAlphabet::ofWords({"a", "b", "c", "d", "e", "f", "g", "h"});
        std::vector<size_t> symbols;
        for (size_t i = 0; i < 100; ++i)
            symbols.push_back(i % alphabet.size());
        auto recording = tessaphone::testing::synthesizeTones(alphabet, symbols);
        recording.samples.resize(60 * 16000, 0.0f);
        sixtySeconds = recording.samples;
        threeSeconds.assign(recording.samples.begin(), recording.samples.begin() + 3 * 16000);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_UnifiedTranscribe60s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.manager->transcribe(f.sixtySeconds));
    state.counters["windows"] = static_cast<double>(f.manager->layout().chunkStarts(60 * 16000).size());
}
BENCHMARK(BM_UnifiedTranscribe60s)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_UnifiedDictation3s(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.manager->transcribe(f.threeSeconds));
}
BENCHMARK(BM_UnifiedDictation3s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

const bool realtimeRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto run = tessaphone::bench::find(measurements, "BM_UnifiedTranscribe60s/iterations:2/real_time");
    if (!run) return std::optional<Figure>();
    return std::optional<Figure>(Figure{"unified_realtime_factor", 60.0 / run->realSecondsPerIteration, "x"});
});

const bool latencyRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto run = tessaphone::bench::find(measurements, "BM_UnifiedDictation3s/iterations:3/real_time");
    if (!run) return std::optional<Figure>();
    return std::optional<Figure>(
        Figure{"unified_3s_latency_ms", run->realSecondsPerIteration * 1000.0, "ms"});
});

}  // namespace
