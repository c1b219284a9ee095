// The full-size unified model set the recognizer benchmarks load.

#include "bench/asr/UnifiedModelSet.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"

namespace tessaphone::bench {

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;

// These mirror the header's shape constants, but the MIL type strings below spell out 640, 1025
// and 2560 (4 × 640, the four LSTM gates) as literals. Changing a constant alone would leave the
// program text and the weight counts out of step.
constexpr int64_t kHidden = kUnifiedHidden;
constexpr int64_t kLayers = kUnifiedLayers;
constexpr int64_t kClasses = kUnifiedClasses;
// The joint's "encoder_step" input and its metadata use this width, so the conformer size given to
// writeFullSizeUnifiedModelSet must have width 1024 for the encoder frames to fit.
constexpr int64_t kWidth = 1024;

// Every call advances the shared generator, so the order of calls fixes every weight. Moving one
// call changes all later weights even though the seed stays the same.
std::vector<float> randomValues(std::mt19937& random, size_t count, float scale) {
    std::uniform_real_distribution<float> distribution(-scale, scale);
    std::vector<float> values(count);
    for (auto& value : values)
        value = distribution(random);
    return values;
}

// Stores the values in the writer's weight blob and returns one indented MIL const statement named
// `name`. The caller must make `type` agree with the value count; for example "tensor<fp32,
// [640]>" needs exactly 640 values.
std::string constantFrom(MlBundleWriter& writer, const std::string& name, const std::string& type,
                         const std::vector<float>& values) {
    return "        " + type + " " + name + " = const()[name = string(\"" + name +
           "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

/// Gives the conformer bundle the unified encoder's features: a "mel_length" input, the output
/// transposed to "encoder" [1, width, frames] and "encoder_length" = ceil(mel_length / 8).
void adaptConformer(const fs::path& bundle, const tessaphone::testing::ConformerSize& size) {
    // Both go into the type of the transposed output, so they must match the conformer written
    // with the same `size`.
    const std::string frames = std::to_string(size.frames), width = std::to_string(size.width);
    tessaphone::testing::ConformerInterface interface;
    // The input shape is [1, melBins, melFrames()]; "mel_length" is a one-element int32 giving the
    // count of valid frames.
    interface.parameters = "tensor<fp32, [1, " + std::to_string(size.melBins) + ", " +
                           std::to_string(size.melFrames()) + "]> mel, tensor<int32, [1]> mel_length";
    // Transposes the conformer's [1, frames, width] "encoded" into [1, width, frames]. It computes
    // encoder_length as floor((mel_length + 7) / 8), which is a ceiling division; for example,
    // 1501 mel frames give 1508 / 8 = 188.
    interface.epilogue =
        "            tensor<fp32, [1, " + width + ", " + frames +
        "]> encoder = transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = encoded)[name = "
        "string(\"encoder_op\")];\n"
        "            tensor<int32, [1]> encoder_length_rounded = add(x = mel_length, y = int32(7))[name "
        "= "
        "string(\"encoder_length_rounded_op\")];\n"
        "            tensor<int32, [1]> encoder_length = floor_div(x = encoder_length_rounded, y = "
        "int32(8))[name = string(\"encoder_length_op\")];\n";
    // These names must match the outputs listed in the metadata below, and the metadata shapes
    // must match the program's types.
    interface.results = "encoder, encoder_length";
    tessaphone::testing::rewriteConformerInterface(bundle, interface);
    tessaphone::testing::writeMinimalMlMetadata(
        bundle, {{"mel", "Float32", {1, size.melBins, size.melFrames()}}, {"mel_length", "Int32", {1}}},
        {{"encoder", "Float32", {1, size.width, size.frames}}, {"encoder_length", "Int32", {1}}});
    tessaphone::testing::writeToneBundleMarker(bundle);
}

}  // namespace

// Adds all constants first, drawing from the generator in a fixed order: the embedding, then w_ih,
// w_hh and bias for layer 0, then the same for layer 1. After the constants come the graph
// statements that read them.
std::string writeLstmDecoderStatements(MlBundleWriter& writer, std::mt19937& random, const std::string& token,
                                       const std::string& output) {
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
    // Reshapes the token into a one-element index and gathers one 640-wide embedding row. That row
    // becomes a one-step sequence [1, 1, 640]. Each [2, 1, 640] state input is split along axis 0
    // into one slice per layer.
    body +=
        "        tensor<int32, [1]> index = reshape(shape = tensor<int32, [1]>([1]), x = " + token + ")[name = "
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
    // Layer 0 reads the embedded step; each later layer reads the previous layer's output y<l>.
    std::string input = "x0";
    for (int layer = 0; layer < kLayers; ++layer) {
        const auto l = std::to_string(layer);
        // The slice choice covers exactly two layers, matching the two-way split above.
        const std::string h = layer == 0 ? "h_a" : "h_b", c = layer == 0 ? "c_a" : "c_b";
        body += "        " + row + " h0_" + l + " = reshape(shape = tensor<int32, [2]>([1, 640]), x = " + h +
                ")[name = string(\"h0_" + l + "\")];\n";
        body += "        " + row + " c0_" + l + " = reshape(shape = tensor<int32, [2]>([1, 640]), x = " + c +
                ")[name = string(\"c0_" + l + "\")];\n";
        // With output_sequence false, each lstm runs one step from its own initial h and c. It
        // yields the step output and the final h and c as [1, 640] rows.
        body += "        " + step + " y" + l + ", " + row + " hn" + l + ", " + row + " cn" + l +
                " = lstm(activation = string(\"tanh\"), bias = bias" + l +
                ", direction = string(\"forward\"), initial_c = c0_" + l + ", initial_h = h0_" + l +
                ", output_sequence = bool(false), weight_hh = w_hh" + l + ", weight_ih = w_ih" + l +
                ", x = " + input + ")[name = string(\"lstm" + l + "\")];\n";
        // The final states go back to [1, 1, 640] so that the concat below can stack them along
        // axis 0 into [2, 1, 640].
        body += "        " + step + " hs" + l + " = reshape(shape = tensor<int32, [3]>([1, 1, 640]), x = hn" +
                l + ")[name = string(\"hs" + l + "\")];\n";
        body += "        " + step + " cs" + l + " = reshape(shape = tensor<int32, [3]>([1, 1, 640]), x = cn" +
                l + ")[name = string(\"cs" + l + "\")];\n";
        input = "y" + l;
    }
    // The output is taken from y1, the last layer's step output, reshaped to [1, 640, 1]. h_out
    // and c_out stack both layers in order, matching the h_in/c_in layout.
    body +=
        "        tensor<fp32, [1, 640, 1]> " + output + " = reshape(shape = tensor<int32, [3]>([1, 640, 1]), x = "
        "y1)[name = string(\"" + output + "\")];\n"
        "        " +
        state +
        " h_out = concat(axis = int32(0), interleave = bool(false), values = (hs0, hs1))[name = "
        "string(\"h_out\")];\n"
        "        " +
        state +
        " c_out = concat(axis = int32(0), interleave = bool(false), values = (cs0, cs1))[name = "
        "string(\"c_out\")];\n";
    return body;
}

// Projects the encoder frame (1024 to 640) and the decoder frame (640 to 640) with separate linear
// layers. It then adds them, applies relu and maps to 1025 logits. All weight scales are small.
std::string writeJointLogitsStatements(MlBundleWriter& writer, std::mt19937& random, const std::string& encoder,
                                       const std::string& decoder) {
    auto bias = randomValues(random, kClasses, 0.01f);
    // Index kClasses - 1 = 1024 is the blank. Its bias of 50 stands against the other biases,
    // which are drawn within ±0.01.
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
    body += "        tensor<fp32, [1, 1024]> e = reshape(shape = tensor<int32, [2]>([1, 1024]), x = " + encoder +
            ")[name = string(\"joint_e\")];\n"
            "        tensor<fp32, [1, 640]> d = reshape(shape = tensor<int32, [2]>([1, 640]), x = " + decoder +
            ")[name = string(\"joint_d\")];\n"
            "        tensor<fp32, [1, 640]> ep = linear(bias = encoder_bias, weight = encoder_weight, x = "
            "e)[name = string(\"joint_ep\")];\n"
            "        tensor<fp32, [1, 640]> dp = linear(bias = decoder_bias, weight = decoder_weight, x = "
            "d)[name = string(\"joint_dp\")];\n"
            "        tensor<fp32, [1, 640]> s = add(x = ep, y = dp)[name = string(\"joint_s\")];\n"
            "        tensor<fp32, [1, 640]> r = relu(x = s)[name = string(\"joint_r\")];\n"
            "        tensor<fp32, [1, 1025]> logits = linear(bias = out_bias, weight = out_weight, x = r)[name = "
            "string(\"joint_l\")];\n";
    return body;
}

namespace {

// The program's parameter names and shapes (targets [1, 1], target_length [1], h_in and c_in [2,
// 1, 640]) must agree with the metadata written after it.
void writeDecoder(const fs::path& bundle, std::mt19937& random) {
    MlBundleWriter writer(bundle);
    const std::string state = "tensor<fp32, [2, 1, 640]>";
    const std::string body = writeLstmDecoderStatements(writer, random, "targets", "decoder");
    writer.write(
        tessaphone::testing::toneProgram("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " +
                                             state + " h_in, " + state + " c_in",
                                         body, "decoder, h_out, c_out"));
    // This is {2, 1, 640}: one state row per LSTM layer.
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

// After the logits, the joint emits token_prob as the largest softmax probability and token_id as
// the argmax of the raw logits. Softmax keeps the order, so both refer to the same class.
void writeJoint(const fs::path& bundle, std::mt19937& random) {
    MlBundleWriter writer(bundle);
    std::string body = writeJointLogitsStatements(writer, random, "encoder_step", "decoder_step");
    body +=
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

}  // namespace

// Writes the encoder, then rewrites its interface. The decoder and joint then draw from one
// generator, decoder first, so the joint's weights depend on how many values the decoder consumed
// before them.
void writeFullSizeUnifiedModelSet(const fs::path& folder, const std::string& encoderFile,
                                  const tessaphone::testing::ConformerSize& size) {
    // create_directories also makes missing parents and does nothing if the folder already exists.
    fs::create_directories(folder);
    const auto encoder = folder / encoderFile;
    tessaphone::testing::writeConformerBundle(encoder, size, tessaphone::testing::ConformerWeights::int8);
    adaptConformer(encoder, size);
    const auto family = UnifiedModelFamily::parakeetEnglish();
    // A fixed seed gives identical weights on every run, so timings from different runs compare
    // like for like.
    std::mt19937 random(20261214);
    writeDecoder(folder / family.decoderFile(), random);
    writeJoint(folder / family.jointDecisionFile(), random);
    // ordered_json keeps insertion order, so the keys appear as "0" to "1023". The blank (1024)
    // gets no entry. Each piece is a fixed three-byte prefix, then "w" and the id; for example, id
    // 7 gives prefix + "w7".
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    for (int id = 0; id < kClasses - 1; ++id)
        vocabulary[std::to_string(id)] = "\xE2\x96\x81w" + std::to_string(id);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

// rfind(…, 0) == 0 is a prefix test. The first "model name" line wins, and the text after ": " is
// returned; for example, "model name\t: X" gives "X". If the file is missing or has no such line,
// the result is "unknown processor".
std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown processor";
}

// Reads the first three whitespace-separated fields. If the file is missing or any read fails, it
// returns "unknown".
std::string loadAverages() {
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(loadavg >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

// The symbols cycle through the eight words in order: 0..7, 0..7, and so on, for 100 bursts.
std::vector<float> sixtySecondsOfToneSpeech() {
    const auto alphabet =
        tessaphone::testing::ToneAlphabet::ofWords({"a", "b", "c", "d", "e", "f", "g", "h"});
    std::vector<size_t> symbols;
    for (size_t i = 0; i < 100; ++i)
        symbols.push_back(i % alphabet.size());
    auto recording = tessaphone::testing::synthesizeTones(alphabet, symbols);
    // Forces exactly 60 × 16000 = 960000 samples, padding the end with silence or cutting off
    // anything longer.
    recording.samples.resize(60 * 16000, 0.0f);
    return recording.samples;
}

// Starts from the large conformer and overrides only the chunk's frame counts. After writing the
// int8 bundle, it swaps in the caller's parameters, epilogue and results. outputName renames the
// conformer output to "encoded_frames", the name `tail` reads.
void writeStreamingConformerEncoder(const fs::path& bundle, int frames, int melFrames, const std::string& parameters,
                                    const std::string& tail, const std::string& results) {
    auto size = tessaphone::testing::ConformerSize::large();
    size.frames = frames;
    size.inputMelFrames = melFrames;
    tessaphone::testing::writeConformerBundle(bundle, size, tessaphone::testing::ConformerWeights::int8);
    tessaphone::testing::ConformerInterface interface;
    interface.parameters = parameters;
    interface.epilogue = tail;
    interface.results = results;
    interface.outputName = "encoded_frames";
    tessaphone::testing::rewriteConformerInterface(bundle, interface);
}

}  // namespace tessaphone::bench
