// Streaming tone model sets: the unified family's streaming encoder with left, chunk and right
// context, and the end-of-utterance family (scripted decoder and joint, cache-aware encoder).

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

// Writes the ordinary unified set first and then adds the streaming encoders to the same folder,
// so the decoder, vocabulary and any offline encoders listed in `options.unified.encoders` sit
// beside them.
void writeUnifiedStreamingToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                       const UnifiedStreamingToneModelSetOptions& options) {
    writeUnifiedToneModelSet(folder, alphabet, options.unified);
    // The context part of each streaming encoder's file name; with the defaults (70, 13, 13) it
    // reads "70_13_13".
    const std::string suffix = std::to_string(options.leftFrames) + "_" +
                               std::to_string(options.chunkFrames) + "_" +
                               std::to_string(options.rightFrames);
    auto encoderOptions = options.unified;
    // One streaming window covers all three contexts; with the defaults it is (70 + 13 + 13) ×
    // 1280 = 122880 samples, and this replaces whatever window size `options.unified` carried.
    encoderOptions.windowSamples =
        (options.leftFrames + options.chunkFrames + options.rightFrames) * options.frameSamples;
    // One bundle per requested precision (int8 and fp16 by default); the int8 flag is the only
    // thing that differs between them apart from the file name.
    for (const auto precision : options.streamingEncoders) {
        writeUnifiedToneEncoder(folder / options.unified.family.streamingEncoderFile(precision, suffix),
                                alphabet, encoderOptions, precision == UnifiedEncoderPrecision::int8);
    }
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

namespace {

// Must agree with `EouScriptedModels::hiddenSize` (640), which `stateShape` uses for the metadata;
// the literal is not derived from it.
constexpr const char* stateType = "tensor<fp32, [1, 1, 640]>";

/// The one-hot [1, classCount, 1] of `targets` as `name`.
std::string oneHotStatements(const std::string& name) {
    // Always reads the program input named "targets" whatever `name` is, so every program that
    // uses it must declare that input; `name` only prefixes the three produced tensors. The [1, 1]
    // token becomes [1], then a one-hot row of classCount values (0x1p+0 is 1, 0x0p+0 is 0), then
    // [1, classCount, 1].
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

// Each call of a program that contains this adds exactly 1 to every element of "h_in" and "c_in",
// so after n steps from zero state every element reads n; the inputs must be named "h_in" and
// "c_in".
std::string stateStatements() {
    return std::string("        ") + stateType +
           " h_out = add(x = h_in, y = fp32(0x1p+0))[name = string(\"h_out\")];\n        " + stateType +
           " c_out = add(x = c_in, y = fp32(0x1p+0))[name = string(\"c_out\")];\n";
}

/// token_id = argmax(encoder_step - 20 × previous).
std::string decisionStatements(const std::string& previous) {
    // The factor -0x1.4p+4 is -20. Worked example: encoder_step has channel 5 at 1 and blank
    // (1026) at 0.5. If previous is the one-hot of 7, channel 5 scores 1 and wins; if previous is
    // the one-hot of 5, channel 5 scores 1 − 20 = −19 and blank wins with 0.5. reduce_argmax over
    // axis 1 gives [1, 1], which is reshaped to the [1] "token_id".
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

// These shapes feed only the metadata, so they must match the tensor types written into the
// programs above.
const std::vector<int64_t> stateShape = {1, 1, EouScriptedModels::hiddenSize};
const std::vector<int64_t> stepShape = {1, EouScriptedModels::classCount, 1};
// Built at static initialisation from classCount, giving "tensor<fp32, [1, 1027, 1]>".
const std::string stepType = "tensor<fp32, [1, " + std::to_string(EouScriptedModels::classCount) + ", 1]>";

}  // namespace

// The prediction network's output is just the one-hot of the last token, which the joint then uses
// as "previous"; its state advances by one per call.
void EouScriptedModels::writeDecoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    writer.write(
        toneProgram(std::string("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, ") +
                        stateType + " h_in, " + stateType + " c_in",
                    oneHotStatements("decoder") + stateStatements(), "decoder, h_out, c_out"));
    // Names, types and shapes here repeat the program signature; a change to one must be made in
    // the other.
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

// The joint's "decoder_step" input plays the role of `previous`, so feeding it the decoder's
// one-hot applies the −20 penalty to the last emitted token.
void EouScriptedModels::writeJoint(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    writer.write(toneProgram(stepType + " encoder_step, " + stepType + " decoder_step",
                             decisionStatements("decoder_step"), "token_id"));
    writeMinimalMlMetadata(bundle,
                           {{"encoder_step", "Float32", stepShape}, {"decoder_step", "Float32", stepShape}},
                           {{"token_id", "Int32", {1}}});
    writeToneBundleMarker(bundle);
}

// The fused model builds the one-hot under the name "previous" and hands it straight to the
// decision, so one call does the decoder step and the joint step together.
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

// Lays the values out channel-major, index = channel × frames + t, which is the memory order of
// [1, classCount, frames]. Example with two frames {{5, 1.0}} and {}: index 5·2+0 = 10 holds 1,
// and blank indices 1026·2+0 = 2052 and 2053 hold 0.5; all else is 0.
std::vector<float> EouScriptedModels::encoderFrames(
    const std::vector<std::vector<std::pair<int64_t, float>>>& frames) {
    const auto count = static_cast<int64_t>(frames.size());
    std::vector<float> values(static_cast<size_t>(classCount * count), 0.0f);
    for (int64_t t = 0; t < count; ++t) {
        // The blank is set before the listed channels, so a frame that lists blank explicitly
        // overrides the 0.5.
        values[static_cast<size_t>(blankId * count + t)] = 0.5f;
        // Each channel must lie in [0, classCount); it is used as an index without a check.
        for (const auto& [channel, value] : frames[static_cast<size_t>(t)])
            values[static_cast<size_t>(channel * count + t)] = value;
    }
    return values;
}

}  // namespace tessaphone::testing

namespace tessaphone::testing {

// For the first and last symbol of the alphabet, synthesises that symbol alone, takes its band's
// loudest log-mel value over all frames and its value at frame 10, and averages the two; the
// result is the mean of those two midpoints. The recording must have more than 10 frames, and the
// alphabet must be non-empty because `size() - 1` is taken.
float toneLevelThreshold(const ToneAlphabet& alphabet) {
    const auto mel = UnifiedMelExtractor::makeFrontEnd(128);
    float sum = 0;
    // A one-symbol alphabet gives {0, 0}, so the same midpoint is averaged with itself.
    const std::vector<size_t> symbols = {0, alphabet.size() - 1};
    for (const size_t symbol : symbols) {
        const std::vector<size_t> one = {symbol};
        const auto recording = synthesizeTones(alphabet, std::span<const size_t>(one));
        const auto result = mel->computeFlat(recording.samples, 0);
        const int64_t frames = result.numFrames;
        const auto band = alphabet.melBand(symbol);
        // Starts far below any log-mel value so that the first frame always replaces it.
        float loud = -1e9f;
        for (int64_t t = 0; t < frames; ++t)
            loud = std::max(loud, result.mel[static_cast<size_t>(band * frames + t)]);
        const float quiet = result.mel[static_cast<size_t>(band * frames + 10)];  // lead: pilot only
        sum += (loud + quiet) / 2;
    }
    return sum / static_cast<float>(symbols.size());
}

namespace {

// "%a" writes the exact hexadecimal float, the same notation as the literals in the MIL text, so
// the threshold carries no decimal rounding.
std::string floatText(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

void writeEouToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                         const EouToneModelSetOptions& options) {
    const auto a = static_cast<int64_t>(alphabet.size());
    const int64_t v = options.validOutputLen;
    // Mel frames per encoder frame; the defaults give 1280 / 160 / 2 = 4. Integer division
    // truncates, and v × m (8 by default) must not exceed melFrames (17 by default) for the slice
    // below.
    const int64_t m = options.shiftSamples / 160 / v;
    const int64_t classes = EouScriptedModels::classCount;
    std::string bands;
    for (size_t i = 0; i < alphabet.size(); ++i)
        bands += (i ? ", " : "") + std::to_string(alphabet.melBand(i));
    const auto s = [](std::initializer_list<int64_t> shape) { return toneShapeText(shape); };
    // The threshold is negated so that the `add` below computes loudest − threshold.
    const std::string threshold = floatText(-toneLevelThreshold(alphabet));
    std::string st;
    // Picks the alphabet's mel rows out of the 128, in symbol order, giving [1, a, melFrames].
    st += "        tensor<fp32, " + s({1, a, options.melFrames}) +
          "> bands = gather(axis = int32(1), indices = tensor<int32, " + s({a}) + ">([" + bands +
          "]), x = audio_signal)[name = string(\"bands\")];\n";
    // Keeps only the first v × m frames, the part that the shift covers; any later frames of the
    // window are ignored.
    st += "        tensor<fp32, " + s({1, a, v * m}) +
          "> shifted = slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>(" +
          s({1, a, v * m}) + "), x = bands)[name = string(\"shifted\")];\n";
    st += "        tensor<fp32, " + s({1, a, v, m}) + "> grouped = reshape(shape = tensor<int32, [4]>(" +
          s({1, a, v, m}) + "), x = shifted)[name = string(\"grouped\")];\n";
    // The loudest value in each group of m frames, so encoder frame j is on if its tone sounds in
    // any of mel frames [j·m, (j+1)·m).
    st += "        tensor<fp32, " + s({1, a, v}) +
          "> loudest = reduce_max(axes = tensor<int32, [1]>([3]), keep_dims = bool(false), x = grouped)[name "
          "= string(\"loudest\")];\n";
    st += "        tensor<fp32, " + s({1, a, v}) + "> centred = add(x = loudest, y = fp32(" + threshold +
          "))[name = string(\"centred\")];\n";
    st += "        tensor<fp32, " + s({1, a, v}) +
          "> sharpened = mul(x = centred, y = fp32(0x1p+2))[name = string(\"sharpened\")];\n";
    // levels = sigmoid(4 × (loudest − threshold)): values near 1 above the threshold and near 0
    // below it.
    st += "        tensor<fp32, " + s({1, a, v}) +
          "> levels = sigmoid(x = sharpened)[name = string(\"levels\")];\n";
    // The loudest piece's level per encoder frame, the input of the end-of-utterance score.
    st += "        tensor<fp32, " + s({1, 1, v}) +
          "> any_level = reduce_max(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = levels)[name "
          "= string(\"any_level\")];\n";
    st += "        tensor<fp32, " + s({1, 1, v}) +
          "> eou_scaled = mul(x = any_level, y = fp32(-0x1.333334p-1))[name = string(\"eou_scaled\")];\n";
    // eou = 0.6 − 0.6 × any_level (0x1.333334p-1 is about 0.6). In silence any_level ≈ 0 gives
    // 0.6, which beats the blank's 0.5; while a tone sounds it falls towards 0.
    st += "        tensor<fp32, " + s({1, 1, v}) +
          "> eou = add(x = eou_scaled, y = fp32(0x1.333334p-1))[name = string(\"eou\")];\n";
    // Zero channels from a up to eouId − 1, so the end-of-utterance score lands at channel 1024;
    // this requires a ≤ 1024.
    st += "        tensor<fp32, " + s({1, EouScriptedModels::eouId - a, v}) +
          "> gap = fill(shape = tensor<int32, [3]>(" + s({1, EouScriptedModels::eouId - a, v}) +
          "), value = fp32(0x0p+0))[name = string(\"gap\")];\n";
    st += "        tensor<fp32, " + s({1, 1, v}) + "> unused = fill(shape = tensor<int32, [3]>(" +
          s({1, 1, v}) + "), value = fp32(0x0p+0))[name = string(\"unused\")];\n";
    st += "        tensor<fp32, " + s({1, 1, v}) + "> blank = fill(shape = tensor<int32, [3]>(" +
          s({1, 1, v}) + "), value = fp32(0x1p-1))[name = string(\"blank\")];\n";
    // Channel order: a levels, 1024 − a zeros, eou at 1024, a zero at 1025 and blank at 1026, for
    // 1027 = classCount in total.
    st += "        tensor<fp32, " + s({1, classes, v}) +
          "> encoded_output = concat(axis = int32(1), interleave = bool(false), values = (levels, gap, eou, "
          "unused, blank))[name = string(\"encoded_output\")];\n";
    // Counts the chunks: each call returns the incoming length plus one.
    st +=
        "        tensor<int32, [1]> new_cache_last_channel_len = add(x = cache_last_channel_len, y = "
        "int32(1))[name = string(\"new_cache_last_channel_len\")];\n";

    MlBundleWriter writer(bundle);
    writer.write(toneProgram(
        "tensor<fp32, " + s({1, 128, options.melFrames}) +
            "> audio_signal, tensor<int32, [1]> audio_length, tensor<fp32, " +
            s({1, 128, options.preCacheSize}) +
            "> pre_cache, tensor<fp32, [17, 1, 70, 512]> cache_last_channel, "
            "tensor<fp32, [17, 1, 512, 8]> cache_last_time, tensor<int32, [1]> cache_last_channel_len",
        st, "encoded_output, new_cache_last_channel_len"));
    writeMinimalMlMetadata(
        bundle,
        {{"audio_signal", "Float32", {1, 128, options.melFrames}},
         {"audio_length", "Int32", {1}},
         {"pre_cache", "Float32", {1, 128, options.preCacheSize}},
         {"cache_last_channel", "Float32", {17, 1, 70, 512}},
         {"cache_last_time", "Float32", {17, 1, 512, 8}},
         {"cache_last_channel_len", "Int32", {1}}},
        {{"encoded_output", "Float32", {1, classes, v}}, {"new_cache_last_channel_len", "Int32", {1}}});
    writeToneBundleMarker(bundle);
}

}  // namespace

// Creates the folder first; the fused decoder-joint bundle is written only when `options.fused` is
// set.
void writeEouToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const EouToneModelSetOptions& options) {
    std::filesystem::create_directories(folder);
    writeEouToneEncoder(folder / "streaming_encoder.mlmodelc", alphabet, options);
    EouScriptedModels::writeDecoder(folder / "decoder.mlmodelc");
    EouScriptedModels::writeJoint(folder / "joint_decision.mlmodelc");
    if (options.fused) EouScriptedModels::writeFused(folder / "decoder_joint_decision_fused.mlmodelc");
    writeToneVocabulary(folder / "vocab.json", alphabet);
}

}  // namespace tessaphone::testing
