// The voice-activity, echo-cancelling and option-scoring families' tone models, and the benchmark
// stand-ins of realistic size.

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/support/MlPackageProto.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

namespace fs = std::filesystem;

// Builds small hand-written MIL programs for the voice-activity, FSMN detector, echo-canceller and
// option-scorer families, whose outputs follow exactly from their inputs, plus two larger
// benchmark models with random weights. Each writer collects MIL lines in a Statements object,
// whose constant() also stores values in the MlBundleWriter's weight blob. finish() then wraps the
// lines in a program, writes metadata.json from the Feature lists and writes the bundle marker.
// The Feature lists must name the same inputs and outputs as the statements, because the parameter
// list and the returned names come from them. Negative sizes print as "?".
std::string dims(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + (shape[i] < 0 ? std::string("?") : std::to_string(shape[i]));
    return text + "]";
}

// A typed tensor, e.g. tensor("fp32", {1, -1}) gives "tensor<fp32, [1, ?]>".
std::string tensor(const std::string& type, const std::vector<int64_t>& shape) {
    return "tensor<" + type + ", " + dims(shape) + ">";
}

// An int32 literal whose own shape is its length, e.g. ints({0, 64}) gives "tensor<int32, [2]>([0,
// 64])"; used for slice bounds, axes and conv parameters.
std::string ints(const std::vector<int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

/// MIL statements with typed results.
class Statements {
public:
    // Appends one statement whose result has the given type and shape and whose op name equals the
    // result name; lines keep call order, so a name must be added before any statement reads it.
    void add(const std::string& type, const std::vector<int64_t>& shape, const std::string& name,
             const std::string& call) {
        text_ += "        " + tensor(type, shape) + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    // Stores the values in the writer's blob first, then appends a const whose value refers to the
    // returned offset, so constants land in the blob in call order.
    void constant(MlBundleWriter& writer, const std::vector<int64_t>& shape, const std::string& name,
                  std::span<const float> values) {
        const std::string type = tensor("fp32", shape);
        text_ += "        " + type + " " + name + " = const()[name = string(\"" + name +
                 "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

/// One schema entry of metadata.json; a flexible feature gives its ranges or enumerated shapes.
struct Feature {
    std::string name;
    std::string dataType = "Float32";
    std::vector<int64_t> shape;
    // One (lower, upper) pair per dimension, in dimension order; parameterList marks a dimension
    // unknown when its pair differs.
    std::vector<std::pair<int64_t, int64_t>> ranges = {};
    // Whole alternative shapes; a dimension becomes unknown in the program when any of them
    // differs from `shape` there.
    std::vector<std::vector<int64_t>> enumerated = {};
};

// Turns both Feature lists into the ordered schema arrays of metadata.json; every value is a
// string, the shape too, e.g. {1, 4160} becomes "[1, 4160]".
void writeMetadata(const fs::path& bundle, const std::vector<Feature>& inputs, const std::vector<Feature>& outputs) {
    const auto schema = [](const std::vector<Feature>& features) {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const auto& feature : features) {
            nlohmann::ordered_json entry = {{"name", feature.name},
                                            {"type", "MultiArray"},
                                            {"dataType", feature.dataType},
                                            {"shape", dims(feature.shape)},
                                            {"isOptional", "0"},
                                            {"shortDescription", ""}};
            // Flexibility is "1" when either ranges or enumerated shapes are given, "0" otherwise.
            entry["hasShapeFlexibility"] = feature.ranges.empty() && feature.enumerated.empty() ? "0" : "1";
            if (!feature.ranges.empty()) {
                // Ranges {{1, 1}, {1, 488320}} print as "[[1, 1], [1, 488320]]".
                std::string text = "[";
                for (size_t i = 0; i < feature.ranges.size(); ++i)
                    text += (i ? ", [" : "[") + std::to_string(feature.ranges[i].first) + ", " +
                            std::to_string(feature.ranges[i].second) + "]";
                entry["shapeRange"] = text + "]";
            }
            if (!feature.enumerated.empty()) {
                // Enumerated shapes {{1, 512, 400}, {1, 1024, 400}} print as "[[1, 512, 400], [1,
                // 1024, 400]]".
                std::string text = "[";
                for (size_t i = 0; i < feature.enumerated.size(); ++i)
                    text += (i ? ", " : "") + dims(feature.enumerated[i]);
                entry["enumeratedShapes"] = text + "]";
            }
            entries.push_back(entry);
        }
        return entries;
    };
    writeMlMetadataSchemas(bundle, schema(inputs), schema(outputs));
}

// Builds the function's parameter list; `types` gives the MIL element type of each input by
// position and must be at least as long as `inputs`.
std::string parameterList(const std::vector<Feature>& inputs, const std::vector<std::string>& types) {
    std::string text;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::vector<int64_t> shape = inputs[i].shape;
        // A range whose bounds differ makes that dimension -1, printed "?": waveform {1, 16000}
        // with ranges {1, 1}, {1, 488320} becomes [1, ?].
        for (size_t d = 0; d < inputs[i].ranges.size(); ++d)
            if (inputs[i].ranges[d].first != inputs[i].ranges[d].second) shape[d] = -1;
        // Each enumerated shape is indexed up to shape.size(), so it needs at least that many
        // dimensions; feats {1, 512, 400} against {1, 1024, 400} becomes [1, ?, 400].
        if (!inputs[i].enumerated.empty()) {
            for (size_t d = 0; d < shape.size(); ++d)
                for (const auto& other : inputs[i].enumerated)
                    if (other[d] != shape[d]) shape[d] = -1;
        }
        text += (i ? ", " : "") + tensor(types[i], shape) + " " + inputs[i].name;
    }
    return text;
}

// Returns the outputs in list order, so each output name must be a result already added to `s`;
// the program, metadata.json and marker all go to the writer's root.
void finish(MlBundleWriter& writer, const Statements& s, const std::vector<Feature>& inputs,
            const std::vector<std::string>& inputTypes, const std::vector<Feature>& outputs) {
    std::string results;
    for (size_t i = 0; i < outputs.size(); ++i)
        results += (i ? ", " : "") + outputs[i].name;
    writer.write(toneProgram(parameterList(inputs, inputTypes), s.text(), results));
    writeMetadata(writer.root(), inputs, outputs);
    writeToneBundleMarker(writer.root());
}

// Draws `count` values uniformly between -scale and scale from the shared generator; each call
// advances it, so the order of calls decides which values each constant gets.
std::vector<float> randomWeights(std::mt19937& random, size_t count, float scale) {
    std::uniform_real_distribution<float> distribution(-scale, scale);
    std::vector<float> values(count);
    for (auto& value : values)
        value = distribution(random);
    return values;
}

}  // namespace

// ---- Voice activity ----

void writeVadToneModel(const fs::path& bundle, const VadToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    Statements s;
    const int64_t state = options.stateOutputSize;
    // Columns 64 to 4160 of the 4160-sample input, i.e. the last 4096 samples.
    s.add("fp32", {1, 4096}, "chunk", "slice_by_index(begin = " + ints({0, 64}) + ", end = " + ints({1, 4160}) +
                                          ", x = audio_input)");
    s.add("fp32", {1, 4096}, "squared", "square(x = chunk)");
    s.add("fp32", {1, 1}, "mean_square", "reduce_mean(axes = " + ints({1}) + ", keep_dims = bool(true), x = squared)");
    s.add("fp32", {1, 1}, "rms", "sqrt(x = mean_square)");
    // RMS times 2√2: a sine of amplitude 0.25 has RMS about 0.177 and reads 0.5; amplitude 0.6
    // reads 1.2, which the clip below caps at 1.
    s.add("fp32", {1, 1}, "scaled", "mul(x = rms, y = fp32(" + number(2.0 * std::sqrt(2.0)) + "))");
    std::string reading = "scaled";
    // Without state tracking each call adds exactly 1 (the hex float 0x1p+0) to every kept state
    // value.
    std::string step = "fp32(0x1p+0)";
    if (options.stateFollowsAudio) {
        // Multiplying by zero leaves finite results unchanged but turns infinity or NaN into NaN,
        // so a bad state or chunk reaches the outputs.
        s.add("fp32", {1, 1}, "state_total", "reduce_sum(axes = " + ints({1}) + ", keep_dims = bool(true), x = hidden_state)");
        s.add("fp32", {1, 1}, "state_trace", "mul(x = state_total, y = fp32(0x0p+0))");
        s.add("fp32", {1, 1}, "scaled_with_state", "add(x = scaled, y = state_trace)");
        s.add("fp32", {1, 1}, "audio_trace", "mul(x = mean_square, y = fp32(0x0p+0))");
        s.add("fp32", {1, 1}, "state_step", "add(x = audio_trace, y = fp32(0x1p+0))");
        reading = "scaled_with_state";
        step = "state_step";
    }
    const std::string type = options.outputType;
    // When casting, the fp32 results take internal names (probability, hidden_next, cell_next) and
    // the cast statements below take the public output names.
    const bool cast = type != "fp32";
    s.add("fp32", {1, 1}, cast ? "probability" : options.probabilityName,
          "clip(alpha = fp32(0x0p+0), beta = fp32(0x1p+0), x = " + reading + ")");
    // Keeps the first `state` of the 128 input values and adds the step; with stateOutputSize 64
    // the outputs are [1, 64] while the inputs stay [1, 128].
    for (const std::string name : {"hidden", "cell"}) {
        const std::string input = name + "_state";
        const std::string result = cast ? name + "_next" : "new_" + name + "_state";
        s.add("fp32", {1, state}, name + "_kept",
              "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, state}) + ", x = " + input + ")");
        s.add("fp32", {1, state}, result, "add(x = " + name + "_kept, y = " + step + ")");
    }
    if (cast) {
        s.add(type, {1, 1}, options.probabilityName, "cast(dtype = string(\"" + type + "\"), x = probability)");
        s.add(type, {1, state}, "new_hidden_state", "cast(dtype = string(\"" + type + "\"), x = hidden_next)");
        s.add(type, {1, state}, "new_cell_state", "cast(dtype = string(\"" + type + "\"), x = cell_next)");
    }
    // Any outputType other than fp16 and int32 is described as Float32.
    const std::string metadataType = type == "fp16" ? "Float16" : type == "int32" ? "Int32" : "Float32";
    // Inputs are always three fp32 tensors, hidden and cell 128 wide; only the outputs follow the
    // options.
    finish(writer, s,
           {{"audio_input", "Float32", {1, 4160}}, {"hidden_state", "Float32", {1, 128}},
            {"cell_state", "Float32", {1, 128}}},
           {"fp32", "fp32", "fp32"},
           {{options.probabilityName, metadataType, {1, 1}},
            {"new_hidden_state", metadataType, {1, state}},
            {"new_cell_state", metadataType, {1, state}}});
}

void writeFsmnTonePreprocessor(const fs::path& bundle, const FsmnToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    Statements s;
    const int64_t stride = options.frameStride;
    // A 1 × 1 × stride kernel of equal weights 1/stride (160 gives 0.00625 each), so the
    // convolution below averages one frame.
    const std::vector<float> average(static_cast<size_t>(stride), 1.0f / static_cast<float>(stride));
    s.constant(writer, {1, 1, stride}, "frame_mean", average);
    // Squaring gives per-sample energy.
    s.add("fp32", {1, -1}, "squared", "square(x = waveform)");
    // Adds the channel axis conv needs: [1, n] becomes [1, 1, n].
    s.add("fp32", {1, 1, -1}, "signal", "expand_dims(axes = " + ints({1}) + ", x = squared)");
    // Stride equal to the kernel and no padding gives non-overlapping frames, ⌊n / stride⌋ of
    // them: 16000 samples at 160 give 100, and 16100 also give 100, the last 100 samples dropped.
    s.add("fp32", {1, 1, -1}, "energy",
          "conv(dilations = " + ints({1}) + ", groups = int32(1), pad = " + ints({0, 0}) +
              ", pad_type = string(\"custom\"), strides = " + ints({stride}) + ", weight = frame_mean, x = signal)");
    // Moves frames to the middle axis; tile then copies each frame's energy into all featureWidth
    // columns.
    s.add("fp32", {1, -1, 1}, "energy_by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = energy)");
    s.add("fp32", {1, -1, options.featureWidth}, "features",
          "tile(reps = " + ints({1, 1, options.featureWidth}) + ", x = energy_by_frame)");
    // The waveform's first dimension is fixed at 1 and its second ranges from 1 to 488320; the
    // output's empty shape is written as "[]".
    finish(writer, s, {{"waveform", "Float32", {1, 16000}, {{1, 1}, {1, 488320}}}}, {"fp32"},
           {{"features", "Float32", {}}});
}

void writeFsmnToneScorer(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    Statements s;
    // The end mask ignores the first two ends, so this keeps every batch and frame and only column
    // 0; since the preprocessor tiles one value per frame, any column would hold the same energy.
    s.add("fp32", {1, -1, 1}, "energy",
          "slice_by_index(begin = " + ints({0, 0, 0}) + ", end = " + ints({0, 0, 1}) +
              ", end_mask = tensor<bool, [3]>([true, true, false]), x = feats)");
    s.add("fp32", {1, -1, 1}, "frame_rms", "sqrt(x = energy)");
    // On the int16 scale a ±0.2 sine is about ±6554 with RMS about 4634, so loudness ≈ 2.83,
    // quietness −1.83, silence clips to 0 and speech is 1; digital silence gives RMS 0 and silence
    // 1.
    s.add("fp32", {1, -1, 1}, "loudness", "mul(x = frame_rms, y = fp32(" + number(20.0 / 32768.0) + "))");
    s.add("fp32", {1, -1, 1}, "quietness", "sub(x = fp32(0x1p+0), y = loudness)");
    s.add("fp32", {1, -1, 1}, "silence", "clip(alpha = fp32(0x0p+0), beta = fp32(0x1p+0), x = quietness)");
    s.add("fp32", {1, -1, 1}, "speech", "sub(x = fp32(0x1p+0), y = silence)");
    // Silence in column 0, speech in column 1, so each frame's two scores add to 1.
    s.add("fp32", {1, -1, 2}, "scores", "concat(axis = int32(2), interleave = bool(false), values = (silence, speech))");
    // The default T is 512, with 1024, 2048 and 3072 as the other enumerated lengths; the feature
    // width stays 400.
    finish(writer, s,
           {{"feats", "Float32", {1, 512, 400}, {}, {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}}}},
           {"fp32"}, {{"scores", "Float32", {}}});
}

// The two bundle names are fixed; the options reach only the preprocessor, while the scorer always
// reads 400-wide features.
void writeFsmnToneModelSet(const fs::path& folder, const FsmnToneModelOptions& options) {
    writeFsmnTonePreprocessor(folder / "FsmnVadPreprocessor.mlmodelc", options);
    writeFsmnToneScorer(folder / "FsmnVad.mlmodelc");
}

// ---- Echo cancellation ----

void writeOndrelToneModel(const fs::path& bundle, const OndrelToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    Statements s;
    const int64_t n = options.samplesPerCall;
    // The tail length is fixed at 256 whatever samplesPerCall is.
    const int64_t delay = 256;
    s.add("fp32", {1, n}, "difference", "sub(x = mic, y = ref)");
    // The previous call's tail followed by this call's difference: 256 + n samples.
    s.add("fp32", {1, delay + n}, "line", "concat(axis = int32(1), interleave = bool(false), values = (in_tail, difference))");
    // The first n samples of the line, i.e. the difference 256 samples late: with n = 256 this is
    // the whole previous difference, with n = 4096 the old tail and the first 3840 new samples. On
    // the first call these 256 samples are whatever in_tail the caller passes.
    s.add("fp32", {1, n}, "delayed", "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, n}) + ", x = line)");
    // The last 256 samples, which the caller must pass back as in_tail for the next call to
    // continue the delay line.
    s.add("fp32", {1, delay}, "out_tail",
          "slice_by_index(begin = " + ints({0, n}) + ", end = " + ints({1, n + delay}) + ", x = line)");
    // Counts calls as long as out_calls is fed back as in_calls.
    s.add("fp32", {1, 1}, "out_calls", "add(x = in_calls, y = fp32(0x1p+0))");
    // Zero or a negative enhancedLength means n.
    const int64_t length = options.enhancedLength > 0 ? options.enhancedLength : n;
    // With n = 256, length 200 keeps the first 200 delayed samples and length 300 appends a
    // 44-sample zero constant; equal lengths use identity so "enhanced" is still a named result.
    if (length < n) {
        s.add("fp32", {1, length}, "enhanced",
              "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, length}) + ", x = delayed)");
    } else if (length > n) {
        const std::vector<float> zeros(static_cast<size_t>(length - n), 0.0f);
        s.constant(writer, {1, length - n}, "extra", zeros);
        s.add("fp32", {1, length}, "enhanced", "concat(axis = int32(1), interleave = bool(false), values = (delayed, extra))");
    } else {
        s.add("fp32", {1, n}, "enhanced", "identity(x = delayed)");
    }
    std::vector<Feature> inputs = {{"mic", "Float32", {1, n}}, {"ref", "Float32", {1, n}},
                                   {"in_tail", "Float32", {1, delay}}, {"in_calls", "Float32", {1, 1}}};
    std::vector<Feature> outputs = {{"enhanced", "Float32", {1, length}}, {"out_tail", "Float32", {1, delay}},
                                    {"out_calls", "Float32", {1, 1}}};
    std::vector<std::string> types = {"fp32", "fp32", "fp32", "fp32"};
    // in_h is declared but no statement reads it, and no out_h is produced.
    if (options.unmatchedState) {
        inputs.push_back({"in_h", "Float32", {1, 1}});
        types.push_back("fp32");
    }
    finish(writer, s, inputs, types, outputs);
}

// Two names times two block sizes: 4096 and 256 samples, i.e. 256 ms and 16 ms at 16 kHz.
void writeOndrelToneModelSet(const fs::path& folder) {
    for (const auto* version : {"ondrel-v1.3-4.8M", "ondrel-v1.2-1.3M"}) {
        writeOndrelToneModel(folder / (std::string(version) + "-256ms.mlmodelc"), {.samplesPerCall = 4096});
        writeOndrelToneModel(folder / (std::string(version) + "-16ms.mlmodelc"), {.samplesPerCall = 256});
    }
}

// ---- Option scoring ----

void writePelloraToneModel(const fs::path& bundle, const PelloraToneModelOptions& options) {
    MlBundleWriter writer(bundle);
    Statements s;
    // With fp16 ids the input is cast to int32 first, so the comparison runs on int32 values like
    // the context.
    const std::string optionType = options.float16OptionIds ? "fp16" : "int32";
    std::string optionIds = "option_ids";
    if (options.float16OptionIds) {
        s.add("int32", {1, 32, 96}, "option_ids_int", "cast(dtype = string(\"int32\"), x = option_ids)");
        optionIds = "option_ids_int";
    }
    // Only the first 96 of the 224 context ids take part; reshaping to [1, 1, 96] lets equal
    // broadcast that row across all 32 options.
    s.add("int32", {1, 96}, "context_head",
          "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, 96}) + ", x = context_ids)");
    s.add("int32", {1, 1, 96}, "context_row", "reshape(shape = " + ints({1, 1, 96}) + ", x = context_head)");
    // True where option i's id at position j equals the context id at the same position j, not
    // anywhere in the context; the fp32 cast and sum give a count per option, e.g. 5 shared
    // positions give 5.
    s.add("bool", {1, 32, 96}, "same", "equal(x = " + optionIds + ", y = context_row)");
    s.add("fp32", {1, 32, 96}, "same_count", "cast(dtype = string(\"fp32\"), x = same)");
    s.add("fp32", {1, 32}, "matches", "reduce_sum(axes = " + ints({2}) + ", keep_dims = bool(false), x = same_count)");
    s.add("fp32", {1, 32}, "mask", "cast(dtype = string(\"fp32\"), x = option_mask)");
    // mask is 1 for a live slot and 0 for an empty one; absent is then 0 or −1 and the penalty 0
    // or −10000, so an empty slot's logit is exactly −10000 and a live slot's is its count.
    s.add("fp32", {1, 32}, "live", "mul(x = matches, y = mask)");
    s.add("fp32", {1, 32}, "absent", "sub(x = mask, y = fp32(0x1p+0))");
    s.add("fp32", {1, 32}, "penalty", "mul(x = absent, y = fp32(" + number(10000) + "))");
    const bool flatLogits = options.flatLogits;
    // With flatLogits the [1, 32] sum is named logits_row and reshaped to [32] as logits; softmax
    // always reads the [1, 32] row.
    s.add("fp32", {1, 32}, flatLogits ? "logits_row" : "logits", "add(x = live, y = penalty)");
    if (flatLogits) s.add("fp32", {32}, "logits", "reshape(shape = " + ints({32}) + ", x = logits_row)");
    // Softmax over the 32 slots; an empty slot's logit sits at least 10000 below any live one, so
    // its probability underflows to 0 in fp32.
    s.add("fp32", {1, 32}, options.float64Probabilities ? "softmax_fp32" : "probabilities",
          "softmax(axis = int32(-1), x = " + std::string(flatLogits ? "logits_row" : "logits") + ")");
    std::vector<Feature> inputs = {{"context_ids", "Int32", {1, 224}},
                                   {"option_ids", options.float16OptionIds ? "Float16" : "Int32", {1, 32, 96}},
                                   {"option_mask", "Int32", {1, 32}}};
    std::vector<std::string> types = {"int32", optionType, "int32"};
    // temperature is declared as an fp32 input but no statement reads it.
    if (options.temperatureInput) {
        inputs.push_back({"temperature", "Float32", {1}});
        types.push_back("fp32");
    }
    std::vector<Feature> outputs = {{"logits", "Float32", flatLogits ? std::vector<int64_t>{32} : std::vector<int64_t>{1, 32}},
                                    {"probabilities", options.float64Probabilities ? "Double" : "Float32", {1, 32}}};
    if (options.float64Probabilities) {
        // The runtime has no fp64 tensors; the description alone says Double.
        s.add("fp32", {1, 32}, "probabilities", "identity(x = softmax_fp32)");
    }
    finish(writer, s, inputs, types, outputs);
}

// Writes a package rather than a compiled bundle: one program whose main function uses the CoreML7
// opset and holds a single relu named "act" from x to y, a description carrying x under field 1
// and y under field 10, and no weights file.
void writeTrivialPackage(const fs::path& package) {
    const ProtoWriter body =
        block({}, {{"relu", {{"x", {"x"}}}, {named("y", valueType(kFp32, {1, 4}))}, "act"}}, {"y"});
    const ProtoWriter program =
        mlProgram({{"main", mlFunction({named("x", valueType(kFp32, {1, 4}))}, "CoreML7", body)}});
    ProtoWriter description;
    description.message(1, arrayFeature("x", {1, 4})).message(10, arrayFeature("y", {1, 4}));
    MlPackage relu{packageManifest(), modelFile(8, description, program)};
    relu.writeWeights = false;
    relu.write(package);
}

// ---- Benchmark stand-ins ----

void writeVadStandInModel(const fs::path& bundle, uint32_t seed) {
    std::mt19937 random(seed);
    MlBundleWriter writer(bundle);
    Statements s;
    const int64_t width = 128;
    const int64_t front = 32;
    // Adds a channel axis so the 4160 samples can be convolved: [1, 1, 4160].
    s.add("fp32", {1, 1, 4160}, "signal", "reshape(shape = " + ints({1, 1, 4160}) + ", x = audio_input)");
    s.constant(writer, {front, 1, 256}, "front_weight", randomWeights(random, front * 256, 0.06f));
    const std::string conv = "conv(dilations = " + ints({1}) + ", groups = int32(1), pad = " + ints({0, 0}) +
                             ", pad_type = string(\"custom\"), ";
    // Kernel 256, stride 256, no padding: ⌊(4160 − 256) / 256⌋ + 1 = 16 frames.
    s.add("fp32", {1, front, 16}, "front", conv + "strides = " + ints({256}) + ", weight = front_weight, x = signal)");
    s.add("fp32", {1, front, 16}, "front_act", "relu(x = front)");
    s.constant(writer, {width, front, 3}, "mid_weight", randomWeights(random, width * front * 3, 0.05f));
    // Kernel 3, stride 2: 16 frames give ⌊13 / 2⌋ + 1 = 7, and the next layer turns 7 into 3.
    s.add("fp32", {1, width, 7}, "mid", conv + "strides = " + ints({2}) + ", weight = mid_weight, x = front_act)");
    s.add("fp32", {1, width, 7}, "mid_act", "relu(x = mid)");
    s.constant(writer, {width, width, 3}, "back_weight", randomWeights(random, width * width * 3, 0.05f));
    s.add("fp32", {1, width, 3}, "back", conv + "strides = " + ints({2}) + ", weight = back_weight, x = mid_act)");
    s.add("fp32", {1, width, 3}, "back_act", "relu(x = back)");
    // Averages the 3 frames away, leaving [1, 128] for the dense layers.
    s.add("fp32", {1, width}, "pooled", "reduce_mean(axes = " + ints({2}) + ", keep_dims = bool(false), x = back_act)");
    s.constant(writer, {3 * width, width}, "expand_weight", randomWeights(random, 3 * width * width, 0.08f));
    s.add("fp32", {1, 3 * width}, "expanded", "linear(weight = expand_weight, x = pooled)");
    s.add("fp32", {1, 3 * width}, "expanded_act", "relu(x = expanded)");
    s.constant(writer, {width, 3 * width}, "reduce_weight", randomWeights(random, 3 * width * width, 0.05f));
    s.add("fp32", {1, width}, "reduced", "linear(weight = reduce_weight, x = expanded_act)");
    s.add("fp32", {1, 1, width}, "step", "reshape(shape = " + ints({1, 1, width}) + ", x = reduced)");
    // Constants are drawn in a fixed order (front, mid, back, expand, reduce, LSTM weights and
    // bias, head); in all the weights come to 299,648 values.
    s.constant(writer, {4 * width, width}, "cell_ih", randomWeights(random, 4 * width * width, 0.08f));
    s.constant(writer, {4 * width, width}, "cell_hh", randomWeights(random, 4 * width * width, 0.08f));
    s.constant(writer, {4 * width}, "cell_bias", randomWeights(random, 4 * width, 0.1f));
    // The lstm statement returns three results, which Statements::add cannot express, so it is
    // written by hand; initial_h and initial_c come straight from the inputs, and output_sequence
    // is false, so only the final states are used.
    std::string text = s.text() + "        " + tensor("fp32", {1, 1, width}) + " sequence, " + tensor("fp32", {1, width}) +
                       " new_hidden_state, " + tensor("fp32", {1, width}) +
                       " new_cell_state = lstm(activation = string(\"tanh\"), bias = cell_bias, cell_activation = "
                       "string(\"tanh\"), direction = string(\"forward\"), initial_c = cell_state, initial_h = "
                       "hidden_state, output_sequence = bool(false), recurrent_activation = string(\"sigmoid\"), "
                       "weight_hh = cell_hh, weight_ih = cell_ih, x = step)[name = string(\"cell\")];\n";
    // A separate Statements for the head, because its lines must follow the hand-written lstm; its
    // constant still goes into the same writer's blob.
    Statements head;
    head.constant(writer, {1, width}, "head_weight", randomWeights(random, width, 0.1f));
    head.add("fp32", {1, 1}, "head", "linear(weight = head_weight, x = new_hidden_state)");
    head.add("fp32", {1, 1}, "vad_output", "sigmoid(x = head)");
    text += head.text();
    const std::vector<Feature> inputs = {{"audio_input", "Float32", {1, 4160}}, {"hidden_state", "Float32", {1, width}},
                                         {"cell_state", "Float32", {1, width}}};
    // Written directly instead of through finish, which takes a Statements object rather than the
    // joined text.
    writer.write(toneProgram(parameterList(inputs, {"fp32", "fp32", "fp32"}), text,
                             "vad_output, new_hidden_state, new_cell_state"));
    writeMetadata(bundle, inputs,
                  {{"vad_output", "Float32", {1, 1}}, {"new_hidden_state", "Float32", {1, width}},
                   {"new_cell_state", "Float32", {1, width}}});
    writeToneBundleMarker(bundle);
}

void writeOndrelStandInModel(const fs::path& bundle, int64_t samplesPerCall, uint32_t seed) {
    std::mt19937 random(seed);
    MlBundleWriter writer(bundle);
    const int64_t n = samplesPerCall;
    const int64_t wide = 1024;
    const int64_t hidden = 560;
    Statements s;
    // mic and ref side by side, [1, 2n]; the input projection's size therefore grows with n.
    s.add("fp32", {1, 2 * n}, "both", "concat(axis = int32(1), interleave = bool(false), values = (mic, ref))");
    s.constant(writer, {wide, 2 * n}, "in_weight", randomWeights(random, static_cast<size_t>(wide * 2 * n), 0.03f));
    s.add("fp32", {1, wide}, "projected", "linear(weight = in_weight, x = both)");
    s.add("fp32", {1, 1, wide}, "step", "reshape(shape = " + ints({1, 1, wide}) + ", x = projected)");
    // No bias is passed to this lstm. At n = 256 the five weight constants hold 524,288 +
    // 2,293,760 + 1,254,400 + 573,440 + 262,144 = 4,908,032 values.
    s.constant(writer, {4 * hidden, wide}, "cell_ih", randomWeights(random, static_cast<size_t>(4 * hidden * wide), 0.03f));
    s.constant(writer, {4 * hidden, hidden}, "cell_hh", randomWeights(random, static_cast<size_t>(4 * hidden * hidden), 0.04f));
    std::string text = s.text() + "        " + tensor("fp32", {1, 1, hidden}) + " sequence, " +
                       tensor("fp32", {1, hidden}) + " out_h, " + tensor("fp32", {1, hidden}) +
                       " out_c = lstm(activation = string(\"tanh\"), cell_activation = string(\"tanh\"), direction = "
                       "string(\"forward\"), initial_c = in_c, initial_h = in_h, output_sequence = bool(false), "
                       "recurrent_activation = string(\"sigmoid\"), weight_hh = cell_hh, weight_ih = cell_ih, x = "
                       "step)[name = string(\"cell\")];\n";
    Statements tail;
    tail.constant(writer, {wide, hidden}, "mid_weight", randomWeights(random, static_cast<size_t>(wide * hidden), 0.04f));
    tail.add("fp32", {1, wide}, "mid", "linear(weight = mid_weight, x = out_h)");
    tail.add("fp32", {1, wide}, "mid_act", "relu(x = mid)");
    tail.constant(writer, {n, wide}, "mask_weight", randomWeights(random, static_cast<size_t>(n * wide), 0.03f));
    tail.add("fp32", {1, n}, "mask_logits", "linear(weight = mask_weight, x = mid_act)");
    tail.add("fp32", {1, n}, "mask", "sigmoid(x = mask_logits)");
    // A sigmoid mask per microphone sample, so enhanced is mic scaled by values between 0 and 1;
    // ref reaches the output only through the projection.
    tail.add("fp32", {1, n}, "enhanced", "mul(x = mask, y = mic)");
    text += tail.text();
    const std::vector<Feature> inputs = {{"mic", "Float32", {1, n}}, {"ref", "Float32", {1, n}},
                                         {"in_h", "Float32", {1, hidden}}, {"in_c", "Float32", {1, hidden}}};
    writer.write(toneProgram(parameterList(inputs, {"fp32", "fp32", "fp32", "fp32"}), text, "enhanced, out_h, out_c"));
    writeMetadata(bundle, inputs,
                  {{"enhanced", "Float32", {1, n}}, {"out_h", "Float32", {1, hidden}}, {"out_c", "Float32", {1, hidden}}});
    writeToneBundleMarker(bundle);
}

}  // namespace tessaphone::testing
