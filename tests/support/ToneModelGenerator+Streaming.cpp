// Streaming tone model sets: the unified family's streaming encoder with left, chunk and right
// context.

#include <string>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

void writeUnifiedStreamingToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                       const UnifiedStreamingToneModelSetOptions& options) {
    writeUnifiedToneModelSet(folder, alphabet, options.unified);
    const std::string suffix = std::to_string(options.leftFrames) + "_" +
                               std::to_string(options.chunkFrames) + "_" +
                               std::to_string(options.rightFrames);
    auto encoderOptions = options.unified;
    encoderOptions.windowSamples =
        (options.leftFrames + options.chunkFrames + options.rightFrames) * options.frameSamples;
    for (const auto precision : options.streamingEncoders) {
        writeUnifiedToneEncoder(folder / options.unified.family.streamingEncoderFile(precision, suffix),
                                alphabet, encoderOptions, precision == UnifiedEncoderPrecision::int8);
    }
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

namespace {

constexpr const char* stateType = "tensor<fp32, [1, 1, 640]>";

/// The one-hot [1, classCount, 1] of `targets` as `name`.
std::string oneHotStatements(const std::string& name) {
    const auto classes = std::to_string(EouScriptedModels::classCount);
    return "        tensor<int32, [1]> " + name +
           "_index = reshape(shape = tensor<int32, [1]>([1]), x = targets)[name = string(\"" + name +
           "_index\")];\n"
           "        tensor<fp32, [1, " +
           classes + "]> " + name + "_rows = one_hot(indices = " + name +
           "_index, one_hot_vector_size = int32(" + classes +
           "), axis = int32(-1), on_value = fp32(0x1p+0), off_value = fp32(0x0p+0))[name = string(\"" + name +
           "_rows\")];\n"
           "        tensor<fp32, [1, " +
           classes + ", 1]> " + name + " = reshape(shape = tensor<int32, [3]>([1, " + classes +
           ", 1]), x = " + name + "_rows)[name = string(\"" + name + "\")];\n";
}

std::string stateStatements() {
    return std::string("        ") + stateType +
           " h_out = add(x = h_in, y = fp32(0x1p+0))[name = string(\"h_out\")];\n        " + stateType +
           " c_out = add(x = c_in, y = fp32(0x1p+0))[name = string(\"c_out\")];\n";
}

/// token_id = argmax(encoder_step - 20 × previous).
std::string decisionStatements(const std::string& previous) {
    const auto classes = std::to_string(EouScriptedModels::classCount);
    return "        tensor<fp32, [1, " + classes + ", 1]> joint_penalty = mul(x = " + previous +
           ", y = fp32(-0x1.4p+4))[name = string(\"joint_penalty\")];\n"
           "        tensor<fp32, [1, " +
           classes +
           ", 1]> joint_logits = add(x = encoder_step, y = joint_penalty)[name = string(\"joint_logits\")];\n"
           "        tensor<int32, [1, 1]> joint_choice = reduce_argmax(axis = int32(1), keep_dims = "
           "bool(false), x = "
           "joint_logits)[name = string(\"joint_choice\")];\n"
           "        tensor<int32, [1]> token_id = reshape(shape = tensor<int32, [1]>([1]), x = "
           "joint_choice)[name = "
           "string(\"token_id\")];\n";
}

const std::vector<int64_t> stateShape = {1, 1, EouScriptedModels::hiddenSize};
const std::vector<int64_t> stepShape = {1, EouScriptedModels::classCount, 1};
const std::string stepType = "tensor<fp32, [1, " + std::to_string(EouScriptedModels::classCount) + ", 1]>";

}  // namespace

void EouScriptedModels::writeDecoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    writer.write(
        toneProgram(std::string("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, ") +
                        stateType + " h_in, " + stateType + " c_in",
                    oneHotStatements("decoder") + stateStatements(), "decoder, h_out, c_out"));
    writeMinimalMlMetadata(bundle,
                           {{"targets", "Int32", {1, 1}},
                            {"target_length", "Int32", {1}},
                            {"h_in", "Float32", stateShape},
                            {"c_in", "Float32", stateShape}},
                           {{"decoder", "Float32", stepShape},
                            {"h_out", "Float32", stateShape},
                            {"c_out", "Float32", stateShape}});
    writeToneBundleMarker(bundle);
}

void EouScriptedModels::writeJoint(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    writer.write(toneProgram(stepType + " encoder_step, " + stepType + " decoder_step",
                             decisionStatements("decoder_step"), "token_id"));
    writeMinimalMlMetadata(bundle,
                           {{"encoder_step", "Float32", stepShape}, {"decoder_step", "Float32", stepShape}},
                           {{"token_id", "Int32", {1}}});
    writeToneBundleMarker(bundle);
}

void EouScriptedModels::writeFused(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    writer.write(
        toneProgram(std::string("tensor<int32, [1, 1]> targets, ") + stateType + " h_in, " + stateType +
                        " c_in, " + stepType + " encoder_step",
                    oneHotStatements("previous") + stateStatements() + decisionStatements("previous"),
                    "token_id, h_out, c_out"));
    writeMinimalMlMetadata(
        bundle,
        {{"targets", "Int32", {1, 1}},
         {"h_in", "Float32", stateShape},
         {"c_in", "Float32", stateShape},
         {"encoder_step", "Float32", stepShape}},
        {{"token_id", "Int32", {1}}, {"h_out", "Float32", stateShape}, {"c_out", "Float32", stateShape}});
    writeToneBundleMarker(bundle);
}

std::vector<float> EouScriptedModels::encoderFrames(
    const std::vector<std::vector<std::pair<int64_t, float>>>& frames) {
    const auto count = static_cast<int64_t>(frames.size());
    std::vector<float> values(static_cast<size_t>(classCount * count), 0.0f);
    for (int64_t t = 0; t < count; ++t) {
        values[static_cast<size_t>(blankId * count + t)] = 0.5f;
        for (const auto& [channel, value] : frames[static_cast<size_t>(t)])
            values[static_cast<size_t>(channel * count + t)] = value;
    }
    return values;
}

}  // namespace tessaphone::testing
