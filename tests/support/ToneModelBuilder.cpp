/*
 * Produces MIL program text, blob constants and bundle files for test tone models. The text
 * helpers only build strings. The appending helpers add indented, named statements to a program
 * string `s`, and constants also push their values into an MlBundleWriter so that text and blobs
 * stay in step. RandomLayers and UniformWeights combine both and draw weights from a seeded
 * generator, so the same calls give the same bundle. The metadata helpers rewrite a bundle's
 * metadata.json after writeMinimalMlMetadata has created it.
 */
#include "tests/support/ToneModelBuilder.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Float16.hpp"
#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing::tonebuild {

namespace {

// Only the flexible form turns negative sizes into "?": {1, -1, 4} gives "[1, ?, 4]" from tensor
// but "[1, -1, 4]" from shapeText.
std::string listText(const std::vector<int64_t>& values, bool flexible) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + (flexible && values[i] < 0 ? std::string("?") : std::to_string(values[i]));
    return text + "]";
}

}  // namespace

std::string shapeText(const std::vector<int64_t>& shape) { return listText(shape, false); }

std::string tensor(const std::string& type, const std::vector<int64_t>& shape) {
    return "tensor<" + type + ", " + listText(shape, true) + ">";
}

std::string fp32(const std::vector<int64_t>& shape) { return tensor("fp32", shape); }
std::string fp16(const std::vector<int64_t>& shape) { return tensor("fp16", shape); }
std::string int32(const std::vector<int64_t>& shape) { return tensor("int32", shape); }

// The declared length is the vector's own size, so {0, 1, 2} becomes tensor<int32, [3]>([0, 1,
// 2]).
std::string ints(const std::vector<int64_t>& values) {
    return int32({static_cast<int64_t>(values.size())}) + "(" + shapeText(values) + ")";
}

std::string number(double value) {
    char text[64];
    // %a writes the exact binary value, so the literal reads back without rounding; 3.0 gives
    // 0x1.8p+1.
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

std::string castTo(const std::string& dtype, const std::string& x) {
    return "cast(dtype = string(\"" + dtype + "\"), x = " + x + ")";
}

std::string sliceOf(const std::vector<int64_t>& begin, const std::vector<int64_t>& end, const std::string& x) {
    return "slice_by_index(begin = " + ints(begin) + ", end = " + ints(end) + ", x = " + x + ")";
}

std::string reshapeTo(const std::vector<int64_t>& shape, const std::string& x) {
    return "reshape(shape = " + ints(shape) + ", x = " + x + ")";
}

std::string sumAll(const std::string& x) {
    return "reduce_sum(axes = tensor<int32, [2]>([0, 1]), keep_dims = bool(true), x = " + x + ")";
}

std::string statement(const std::string& type, const std::string& name, const std::string& call) {
    // Eight spaces of indent and the trailing newline let statements be concatenated straight into
    // a function body.
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

void statement(std::string& s, const std::string& type, const std::string& name, const std::string& call) {
    s += statement(type, name, call);
}

void appendBandOnsets(std::string& s, const std::string& input, const std::string& width, const std::string& level,
                      double threshold, double slope) {
    // The slice begins at [0, 0, 0] with end_mask true, true, false, which keeps all of axes 0 and
    // 1 and cuts axis 2 at `width`. The names bands, centered, steep, rise and onset are fixed, so
    // a second call in one program would repeat them.
    const std::string type = "tensor<fp32, [1, ?, " + width + "]>";
    statement(s, type, "bands",
              "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, 0, " + width +
                  "]), end_mask = tensor<bool, [3]>([true, true, false]), x = " + input + ")");
    // std::to_string writes six decimal places, so threshold and slope enter the text rounded to
    // that.
    statement(s, type, "centered", "sub(x = bands, y = fp32(" + std::to_string(threshold) + "))");
    statement(s, type, "steep", "mul(x = centered, y = fp32(" + std::to_string(slope) + "))");
    statement(s, type, level, "sigmoid(x = steep)");
    // The padding [0, 0, 1, 0, 0, 0] adds one zero frame before axis 1. Dropping the last frame in
    // the next slice then shifts the levels one frame later, so levels [a, b, c] become [0, a, b].
    statement(s, type, level + "_padded",
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [6]>([0, 0, 1, 0, 0, 0]), "
              "x = " + level + ")");
    statement(s, type, level + "_before",
              "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, -1, " + width +
                  "]), end_mask = tensor<bool, [3]>([true, false, true]), x = " + level + "_padded)");
    statement(s, type, "rise", "sub(x = " + level + ", y = " + level + "_before)");
    // relu keeps rising edges only: levels going 0.1, 0.9, 0.2 give onsets 0.1, 0.8 and 0.
    statement(s, type, "onset", "relu(x = rise)");
}

void constant(std::string& s, MlBundleWriter& writer, const std::string& type, const std::string& name,
              std::span<const float> values) {
    // The values go into the writer's blob storage, and the text holds only the reference that
    // blobValue builds from addFloat32's result.
    s += "        " + type + " " + name + " = const()[name = string(\"" + name +
         "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
}

void appendMatmul(std::string& s, const std::vector<int64_t>& shape, const std::string& name, const std::string& x,
                  const std::string& y, bool transposeY) {
    statement(s, fp32(shape), name,
              "matmul(transpose_x = bool(false), transpose_y = bool(" + std::string(transposeY ? "true" : "false") +
                  "), x = " + x + ", y = " + y + ")");
}

namespace {

/// int32 [count] 0 ... count - 1.
std::string range(int64_t count) {
    return "range_1d(end = int32(" + std::to_string(count) + "), start = int32(0), step = int32(1))";
}

}  // namespace

void lanes(std::string& s, const std::string& name, int64_t count) {
    statement(s, int32({count}), name + "_i", range(count));
    statement(s, fp32({count}), name, castTo("fp32", name + "_i"));
}

void oneHot(std::string& s, const std::string& name, int64_t n, const std::string& at) {
    statement(s, int32({n}), name + "_range", range(n));
    statement(s, fp32({n}), name + "_rangef", castTo("fp32", name + "_range"));
    // range(n) is cast to fp32 first so that equal compares like types. With n = 4 and at = 2 the
    // result is [0, 0, 1, 0]; a non-integral `at` gives all zeros.
    statement(s, tensor("bool", {n}), name + "_hit", "equal(x = " + name + "_rangef, y = " + at + ")");
    statement(s, fp32({n}), name, castTo("fp32", name + "_hit"));
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete when writeFile returns.
    std::ofstream(path, std::ios::binary) << content;
}

std::string float16Bytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 2, '\0');
    for (size_t i = 0; i < values.size(); ++i) {
        // platform::Float16 does the rounding, and the two bytes are copied in host order.
        const auto half = static_cast<platform::Float16>(values[i]);
        std::memcpy(bytes.data() + 2 * i, &half, 2);
    }
    return bytes;
}

void editMetadata(const std::filesystem::path& bundle, const std::function<void(nlohmann::ordered_json&)>& edit) {
    const auto file = bundle / "metadata.json";
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    auto document = nlohmann::ordered_json::parse(text.str());
    edit(document);
    std::ofstream(file, std::ios::trunc) << document.dump(2);
}

void markInputFlexible(const std::filesystem::path& bundle, const std::string& input, const std::string& key,
                       const std::string& value) {
    editMetadata(bundle, [&](nlohmann::ordered_json& document) {
        // The metadata is a JSON array whose first element describes the model, and only that
        // element's input schema is searched.
        for (auto& feature : document[0]["inputSchema"]) {
            if (feature["name"] != input) continue;
            feature["hasShapeFlexibility"] = "1";
            // Every input with a matching name is changed; if none matches, the document is
            // written back without edits.
            feature[key] = value;
        }
    });
}

void setShapeRanges(const std::filesystem::path& bundle, const std::vector<std::pair<std::string, std::string>>& ranges) {
    editMetadata(bundle, [&](nlohmann::ordered_json& document) {
        // An empty range leaves that input fixed, so callers can list inputs with and without
        // ranges together.
        for (auto& feature : document[0]["inputSchema"])
            for (const auto& [name, range] : ranges)
                if (feature["name"] == name && !range.empty()) {
                    feature["hasShapeFlexibility"] = "1";
                    feature["shapeRange"] = range;
                }
    });
}

void writeRangedMetadata(const std::filesystem::path& bundle,
                         const std::vector<std::pair<MlFeature, std::string>>& inputs,
                         const std::vector<MlFeature>& outputs) {
    std::vector<MlFeature> features;
    std::vector<std::pair<std::string, std::string>> ranges;
    for (const auto& [feature, range] : inputs) {
        features.push_back(feature);
        ranges.emplace_back(feature.name, range);
    }
    // The minimal metadata has to exist before the ranges are edited into it, which is why the
    // calls run in this order.
    writeMinimalMlMetadata(bundle, features, outputs);
    setShapeRanges(bundle, ranges);
}

void writeFeatureMetadata(const std::filesystem::path& bundle, const std::vector<MlFeature>& inputs,
                          const std::vector<MlFeature>& outputs,
                          const std::vector<std::pair<std::string, std::string>>& userDefined) {
    writeMinimalMlMetadata(bundle, inputs, outputs);
    // With no entries, the file is not re-read or rewritten.
    if (userDefined.empty()) return;
    editMetadata(bundle, [&](nlohmann::ordered_json& metadata) {
        // operator[] creates the userDefinedMetadata object if it is absent; a repeated key keeps
        // its last value.
        for (const auto& [key, value] : userDefined) metadata[0]["userDefinedMetadata"][key] = value;
    });
}

std::vector<std::string> piecesOfPitches(const std::vector<float>& pitches, const std::vector<std::string>& list,
                                         float shift) {
    std::vector<std::string> result;
    std::size_t sounding = 0;
    for (const float pitch : pitches) {
        if (pitch == 0.0F) continue;
        // `sounding` counts only non-silent frames, and only the first of each three is read, so
        // sounding frames 0, 3, 6 and so on give one piece each.
        if (sounding++ % 3 != 0) continue;
        const float id = (pitch - shift - 200.0F) / 25.0F;
        const auto index = static_cast<std::size_t>(std::lround(id));
        // With shift 0, pitch 250 gives id 2 and list[2]. Pitch 260 gives id 2.4, which is off the
        // grid, so it yields "?". Pitch 150 gives id −2, which id >= 0 rejects before the index is
        // used.
        result.push_back(id >= 0 && index < list.size() && std::abs(id - std::round(id)) < 1e-3F ? list[index] : "?");
    }
    return result;
}

std::vector<std::string> wordsOfPieces(const std::vector<std::string>& pieces) {
    std::vector<std::string> words;
    const std::string marker = "\u2581";
    for (auto piece : pieces) {
        if (piece == marker) continue;
        // rfind at position 0 is a prefix test; the marker is U+2581, three bytes in UTF-8, and
        // all three are stripped together.
        if (piece.rfind(marker, 0) == 0) piece = piece.substr(marker.size());
        words.push_back(piece);
    }
    return words;
}

std::unique_ptr<TemporaryDirectory> writtenTemporaryFolder(const std::function<void(const std::filesystem::path&)>& write) {
    // Ownership passes to the caller, and the folder and everything written into it are removed
    // when the returned pointer is destroyed.
    auto made = std::make_unique<TemporaryDirectory>();
    write(made->path());
    return made;
}

std::string RandomLayers::weight(const std::string& name, const std::vector<int64_t>& shape, int64_t fanIn,
                                 std::optional<float> fill) {
    int64_t count = 1;
    for (const int64_t d : shape) count *= d;
    std::vector<float> values(static_cast<size_t>(count));
    std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(static_cast<float>(fanIn)));
    // The ternary calls the distribution only when no `fill` is given. Filled constants such as
    // conv biases therefore draw nothing and leave the following weights unchanged.
    for (auto& v : values) v = fill ? *fill : normal(random_);
    constant(s_, writer_, fp32(shape), name, values);
    return name;
}

std::string RandomLayers::weight(const std::string& name, const std::vector<int64_t>& shape,
                                 const std::vector<float>& values) {
    constant(s_, writer_, fp32(shape), name, values);
    return name;
}

std::string RandomLayers::op(const std::string& type, const std::string& name, const std::string& call) {
    statement(s_, type, name, call);
    return name;
}

std::string RandomLayers::conv(const std::string& x, const std::string& name, int64_t cin, int64_t cout, int64_t k,
                               const std::string& length, bool linear) {
    // The fan-in is cin · k, the number of inputs that one output sample sums; the bias is filled
    // with zeros.
    const auto w = weight(name + "_w", {cout, cin, k}, cin * k);
    const auto b = weight(name + "_b", {cout}, 1, 0.0f);
    const std::string type = "tensor<fp32, [1, " + std::to_string(cout) + ", " + length + "]>";
    // Padding (k − 1) / 2 before and k / 2 after adds k − 1 frames in total, which keeps the
    // length: k = 3 pads 1 and 1, k = 4 pads 1 and 2.
    const std::string pad = std::to_string((k - 1) / 2) + ", " + std::to_string(k / 2);
    op(type, name + "_c",
       "conv(bias = " + b + ", dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = tensor<int32, [2]>([" +
           pad + "]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([1]), weight = " + w + ", x = " + x + ")");
    // A linear layer returns the convolution's own result name, so no activation statement is
    // written.
    if (linear) return name + "_c";
    return op(type, name, "leaky_relu(alpha = fp32(0.1), x = " + name + "_c)");
}

void RandomLayers::finish(const std::string& parameters, const std::string& results) {
    // The program text is complete only once every layer has been appended to s_, so finish comes
    // after all other calls.
    writer_.write(toneProgram(parameters, s_, results), true);
    writeToneBundleMarker(bundle_);
}

namespace {

/// rows × cols values of the sequence, scaled by 1 / sqrt(rows).
std::vector<float> uniformValues(uint64_t& seed, int64_t rows, int64_t cols) {
    std::vector<float> values(static_cast<size_t>(rows * cols));
    const float scale = 1.0f / std::sqrt(static_cast<float>(rows));
    for (float& v : values) {
        // This is a 64-bit linear congruential step that wraps in unsigned arithmetic. Because
        // `seed` is passed by reference, successive calls continue one sequence.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 24 bits divided by 2^24 lie in [0, 1). Shifting by 0.5 and doubling gives [−1,
        // 1), then times scale, so rows = 4 gives values in [−0.5, 0.5).
        v = (static_cast<float>(seed >> 40) / 16777216.0f - 0.5f) * 2.0f * scale;
    }
    return values;
}

}  // namespace

std::string UniformWeights::add(std::string& s, const std::string& name, int64_t rows, int64_t cols) {
    // Each call advances the shared seed, so the order of the add calls decides which values every
    // weight gets.
    constant(s, writer, fp32({rows, cols}), name, uniformValues(seed, rows, cols));
    return name;
}

void UniformWeights::project(std::string& s, const std::vector<int64_t>& shape, const std::string& name,
                             const std::string& x, const std::string& weightName, int64_t in, int64_t out) {
    if (!float16) {
        appendMatmul(s, shape, name, x, add(s, weightName, in, out));
        return;
    }
    // This is the same draw that add makes, so both paths consume the sequence alike and hold the
    // same values before rounding.
    const std::vector<float> values = uniformValues(seed, in, out);
    std::vector<float> rows(values.size());
    // Transposes the row-major [in, out] draw into [out, in]. With in = 2 and out = 3, element (i
    // = 0, o = 1) moves from index 1 to index 2.
    for (int64_t i = 0; i < in; ++i)
        for (int64_t o = 0; o < out; ++o)
            rows[static_cast<size_t>(o * in + i)] = values[static_cast<size_t>(i * out + o)];
    const std::string type = fp16({out, in});
    s += "        " + type + " " + weightName + " = const()[name = string(\"" + weightName +
         "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat16(rows)) + "];\n";
    // linear multiplies x by the transpose of its [out, in] weight, which is the same x · W that
    // the fp32 matmul computes.
    statement(s, fp32(shape), name, "linear(weight = " + weightName + ", x = " + x + ")");
}

std::vector<float> normalWeights(std::mt19937& random, size_t count, float scale) {
    // Values have mean 0 and come from the caller's generator, whose state carries over between
    // calls.
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) v = normal(random);
    return values;
}

}  // namespace tessaphone::testing::tonebuild
