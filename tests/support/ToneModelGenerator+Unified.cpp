// The unified transducer family's tone model set.

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

void writeUnifiedToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                             const UnifiedToneModelSetOptions& options, bool int8Weights) {
    const auto d = static_cast<int64_t>(alphabet.size());
    // One mel frame per 160 samples, plus one: the default 240000 samples give 1501 mel frames.
    const int64_t melFrames = options.windowSamples / 160 + 1;
    const int64_t frames = toneEncoderFrames(melFrames);
    // A family with a prompt id gets an extra "prompt_id" input. It only has to be present in the
    // signature, because no statement reads it.
    const bool prompted = options.family.promptId().has_value();

    MlBundleWriter writer(bundle);
    std::string statements;
    appendToneEncoder(statements, writer, alphabet,
                      {.melBands = options.melFeatures, .melFrames = melFrames, .int8Weights = int8Weights},
                      "mel", "encoder");
    // encoder_length = floor((mel_length + 7) / 8), which is mel_length / 8 rounded up: 1501 gives
    // 1508 / 8 = 188, and 16 gives 2.
    statements +=
        "        tensor<int32, [1]> encoder_length_rounded = add(x = mel_length, y = int32(7))[name = "
        "string(\"encoder_length_rounded\")];\n"
        "        tensor<int32, [1]> encoder_length = floor_div(x = encoder_length_rounded, y = "
        "int32(8))[name = "
        "string(\"encoder_length\")];\n";
    std::string parameters = "tensor<fp32, " + toneShapeText({1, options.melFeatures, melFrames}) +
                             "> mel, tensor<int32, [1]> mel_length";
    if (prompted) parameters += ", tensor<int32, [1]> prompt_id";
    writer.write(toneProgram(parameters, statements, "encoder, encoder_length"));

    std::vector<MlFeature> inputs = {{"mel", "Float32", {1, options.melFeatures, melFrames}},
                                     {"mel_length", "Int32", {1}}};
    if (prompted) inputs.push_back({"prompt_id", "Int32", {1}});
    writeMinimalMlMetadata(bundle, inputs,
                           {{"encoder", "Float32", {1, d, frames}}, {"encoder_length", "Int32", {1}}});
    writeToneBundleMarker(bundle);
}

namespace {

void writeDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const UnifiedToneModelSetOptions& options, int64_t classCount) {
    const auto d = static_cast<int64_t>(alphabet.size());
    const auto stateShape = toneShapeText({options.decoderLayers, 1, options.decoderHidden});
    char stepText[64];
    // %a prints the step as a hexadecimal float, which spells out the float's exact value. The
    // program therefore adds precisely decoderStateStep, and a step like 0.1f keeps all its bits
    // instead of being rounded through decimal.
    std::snprintf(stepText, sizeof stepText, "%a", static_cast<double>(options.decoderStateStep));
    const std::string step = stepText;
    MlBundleWriter writer(bundle);
    // Flattens the [1, 1] target into a one-element index for the embedding lookup. target_length
    // is declared as an input but never read.
    std::string statements =
        "        tensor<int32, [1]> decoder_index = reshape(shape = tensor<int32, [1]>([1]), x = "
        "targets)[name = "
        "string(\"decoder_index\")];\n";
    // The table has classCount rows, so any id up to the blank can be looked up; the row it yields
    // is reshaped to [1, D, 1].
    appendToneTokenEmbedding(statements, writer, alphabet, classCount, "decoder_index", "decoder_rows");
    // h and c each grow by the step on every run. If each output is fed back as the next input, k
    // runs from a zero state leave every element at k × step, so 3 runs with step 0.5 give 1.5.
    statements += "        tensor<fp32, " + toneShapeText({1, d, 1}) +
                  "> decoder = reshape(shape = tensor<int32, [3]>(" + toneShapeText({1, d, 1}) +
                  "), x = decoder_rows)[name = string(\"decoder\")];\n" + "        tensor<fp32, " +
                  stateShape + "> h_out = add(x = h_in, y = fp32(" + step +
                  "))[name = string(\"h_out\")];\n" + "        tensor<fp32, " + stateShape +
                  "> c_out = add(x = c_in, y = fp32(" + step + "))[name = string(\"c_out\")];\n";
    writer.write(
        toneProgram("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, tensor<fp32, " +
                        stateShape + "> h_in, tensor<fp32, " + stateShape + "> c_in",
                    statements, "decoder, h_out, c_out"));
    const std::vector<int64_t> state = {options.decoderLayers, 1, options.decoderHidden};
    writeMinimalMlMetadata(
        bundle,
        {{"targets", "Int32", {1, 1}},
         {"target_length", "Int32", {1}},
         {"h_in", "Float32", state},
         {"c_in", "Float32", state}},
        {{"decoder", "Float32", {1, d, 1}}, {"h_out", "Float32", state}, {"c_out", "Float32", state}});
}

void writeJoint(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t classCount,
                int64_t blankId) {
    const auto d = static_cast<int64_t>(alphabet.size());
    MlBundleWriter writer(bundle);
    const auto row = toneShapeText({1, d});
    // Both steps become [1, D] rows and are joined along axis 1 with the encoder first, giving [1,
    // 2D]. Columns 0 to D − 1 come from the encoder and columns D to 2D − 1 from the decoder.
    std::string statements =
        "        tensor<fp32, " + row + "> joint_encoder = reshape(shape = tensor<int32, [2]>(" + row +
        "), x = encoder_step)[name = string(\"joint_encoder\")];\n"
        "        tensor<fp32, " +
        row + "> joint_decoder = reshape(shape = tensor<int32, [2]>(" + row +
        "), x = decoder_step)[name = string(\"joint_decoder\")];\n"
        "        tensor<fp32, " +
        toneShapeText({1, 2 * d}) +
        "> joint_input = concat(axis = int32(1), interleave = bool(false), values = (joint_encoder, "
        "joint_decoder))[name = string(\"joint_input\")];\n";
    appendToneHead(statements, writer, alphabet,
                   {.classCount = classCount, .blankId = blankId, .rows = 1, .withPrevious = true},
                   "joint_input", "logits");
    // token_id is the argmax of the raw logits, and token_prob is the largest softmax value.
    // Softmax keeps the order of the logits, so the probability reported is the chosen class's
    // own.
    statements +=
        "        tensor<fp32, " + toneShapeText({1, classCount}) +
        "> probabilities = softmax(axis = int32(-1), x = logits)[name = string(\"probabilities\")];\n"
        "        tensor<fp32, [1]> token_prob = reduce_max(axes = tensor<int32, [1]>([-1]), keep_dims = "
        "bool(false), x = probabilities)[name = string(\"token_prob\")];\n"
        "        tensor<int32, [1]> token_id = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = "
        "logits)[name = string(\"token_id\")];\n";
    const auto step = toneShapeText({1, d, 1});
    writer.write(
        toneProgram("tensor<fp32, " + step + "> encoder_step, tensor<fp32, " + step + "> decoder_step",
                    statements, "token_id, token_prob"));
    writeMinimalMlMetadata(bundle,
                           {{"encoder_step", "Float32", {1, d, 1}}, {"decoder_step", "Float32", {1, d, 1}}},
                           {{"token_id", "Int32", {1}}, {"token_prob", "Float32", {1}}});
}

}  // namespace

void writeUnifiedToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                              const UnifiedToneModelSetOptions& options) {
    const auto& family = options.family;
    const int64_t blankId = options.blankIdx.value_or(family.blankIdx());
    // classCount covers both the blank id and every piece index from 0 to D − 1. D = 40 with blank
    // 1024 gives 1025 classes, while D = 40 with blank 2 gives 40, and the blank then shares an
    // index with a piece.
    const int64_t classCount = std::max<int64_t>(blankId, static_cast<int64_t>(alphabet.size()) - 1) + 1;
    std::filesystem::create_directories(folder);
    // Writes one encoder bundle per requested precision, each at the family's file for that
    // precision. Only int8 turns on int8 weights, and an empty list writes no encoder.
    for (const auto precision : options.encoders) {
        const auto bundle = folder / family.offlineEncoderFile(precision);
        writeUnifiedToneEncoder(bundle, alphabet, options, precision == UnifiedEncoderPrecision::int8);
    }
    // writeDecoder and writeJoint don't write the bundle marker themselves, so a marker call
    // follows each of them.
    writeDecoder(folder / family.decoderFile(), alphabet, options, classCount);
    writeToneBundleMarker(folder / family.decoderFile());
    writeJoint(folder / family.jointDecisionFile(), alphabet, classCount, blankId);
    writeToneBundleMarker(folder / family.jointDecisionFile());
    writeToneVocabulary(folder / std::string(family.vocab()), alphabet);

    // ordered_json keeps the keys in the order written here, and dump(2) indents by two spaces.
    nlohmann::ordered_json metadata = {
        {"model", "tone"},     {"family", family.displayName()}, {"vocab_size", alphabet.size()},
        {"blank_id", blankId}, {"sample_rate", 16000},           {"mel_features", options.melFeatures}};
    std::ofstream(folder / std::string(family.metadata()), std::ios::binary) << metadata.dump(2);
}

}  // namespace tessaphone::testing
