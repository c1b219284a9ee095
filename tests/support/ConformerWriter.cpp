/*
 * Generates a randomly weighted Conformer-style encoder as program text (model.mil) plus a weight
 * file, for tests and benchmarks at a chosen size and weight form. writeConformerBundle checks the
 * size, then ConformerProgram walks the network (subsampling front end, blocks, final norm). It
 * appends one statement per op to its body, and writes each weight it draws from a seeded Random
 * at once through WeightStream, whose returned offsets the BLOBFILE references name. build must
 * finish before WeightStream::finish fills in the header and closes the file.
 * rewriteConformerInterface later edits the saved text to change its parameters, results and the
 * name of the encoder output.
 */
#include "tests/support/ConformerWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/ml/ModelEngine.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "tests/support/MlBundleWriter.hpp"

namespace tessaphone::testing {

namespace fs = std::filesystem;

// Keeps every default of ConformerSize.
ConformerSize ConformerSize::large() {
    return ConformerSize{};
}

ConformerSize ConformerSize::small() {
    // A reduced size: width 256 equals 4 heads × 64, as writeConformerBundle requires, and 64 mel
    // bins (a multiple of 8) reach 8 after the front end's three halvings.
    ConformerSize size;
    size.blocks = 2;
    size.width = 256;
    size.heads = 4;
    size.headSize = 64;
    size.feedForward = 1024;
    size.frames = 50;
    size.melBins = 64;
    size.subsamplingChannels = 64;
    return size;
}

namespace {

/// A fixed-seed generator (xorshift64*), fast enough for a gigabyte of weights.
class Random {
public:
    // Mixes the seed so that seed 0 still starts from the nonzero state 1; an all-zero xorshift
    // state would stay zero forever.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    /// Uniform in [-0.5, 0.5).
    float uniform() { return static_cast<float>(next() >> 40) / 16777216.0f - 0.5f; }
    /// Uniform over [-127, 127] (−128 drawn as 0).
    int8_t int8() {
        // Each 64-bit draw is handed out a byte at a time over eight calls, low byte first.
        // Leftover bytes carry over to the next weight, so the values depend only on the order of
        // calls.
        if (bytesLeft_ == 0) {
            bits_ = next();
            bytesLeft_ = 8;
        }
        const auto value = static_cast<int8_t>(bits_ & 0xff);
        bits_ >>= 8;
        --bytesLeft_;
        // Mapping -128 to 0 keeps the range symmetric, at the cost of a slightly more frequent
        // zero.
        return value == -128 ? int8_t{0} : value;
    }

private:
    uint64_t state_;
    // Bytes of the last draw that int8 has not yet handed out.
    uint64_t bits_ = 0;
    int bytesLeft_ = 0;
};

/// weight.bin written as the weights are drawn: each record at the next 64-byte boundary with
/// its data right after it.
class WeightStream {
public:
    // Opens and truncates the file, then reserves the 64-byte header that finish fills in, so the
    // first record lands at offset 64.
    explicit WeightStream(const fs::path& path) : file_(path, std::ios::binary | std::ios::trunc) {
        if (!file_) throw std::runtime_error("cannot write " + path.string());
        const std::vector<char> header(64, 0);
        write(header.data(), header.size());
    }

    /// Starts a record of `bytes` bytes; returns its offset (what BLOBFILE names).
    uint64_t beginRecord(uint32_t typeCode, uint64_t bytes) {
        const std::vector<char> zeros(64, 0);
        // Pads to the next multiple of 64: at size 100 it writes 28 zero bytes and the record
        // starts at 128; at size 128 it writes none.
        write(zeros.data(), (64 - size_ % 64) % 64);
        const uint64_t record = size_;
        // The 64-byte record header. Field 0 holds a fixed constant in its low half and the type
        // code in its high half, field 1 the data size, and field 2 the data's own offset (right
        // after this header); the rest stay zero.
        uint64_t fields[8] = {};
        fields[0] = 0xDEADBEEFull | (static_cast<uint64_t>(typeCode) << 32);
        fields[1] = bytes;
        fields[2] = record + 64;
        write(reinterpret_cast<const char*>(fields), sizeof fields);
        ++count_;
        return record;
    }
    void write(const void* data, uint64_t bytes) {
        file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
        // size_ follows the file position, which beginRecord's padding and offsets rely on; it
        // stays right only while every write goes through here.
        size_ += bytes;
    }
    /// Writes the blob count into the header and closes the file.
    uint64_t finish() {
        // Goes back to the reserved header and overwrites its first 8 bytes with the record count
        // and the value 2, as two 32-bit integers.
        file_.seekp(0);
        const uint32_t header[2] = {count_, 2};
        file_.write(reinterpret_cast<const char*>(header), sizeof header);
        file_.close();
        // close flushes buffered data, so a failed earlier write or a failed flush shows up here.
        if (!file_) throw std::runtime_error("cannot write weight.bin");
        // Total bytes written, record headers and padding included.
        return size_;
    }

private:
    std::ofstream file_;
    uint64_t size_ = 0;
    uint32_t count_ = 0;
};

using Shape = std::vector<int64_t>;

// A MIL string scalar literal; the text is inserted without escaping.
std::string str(const std::string& text) {
    return "tensor<string, []>(\"" + text + "\")";
}

// type({1, 50, 256}, "fp16") gives tensor<fp16, [1, 50, 256]>; an empty shape gives a scalar type.
std::string type(const Shape& shape, const std::string& element) {
    std::string text = "tensor<" + element + ", [";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]>";
}

// A weight constant read from weight.bin at `offset`, which is the record start that beginRecord
// returned.
std::string blob(const std::string& valueType, uint64_t offset) {
    return valueType + "(BLOBFILE(path = " + str("@model_path/weights/weight.bin") +
           ", offset = tensor<uint64, []>(" + std::to_string(offset) + ")))";
}

// A 1-D int32 literal with its length in the type: ints({0, 2, 1}) gives tensor<int32, [3]>([0, 2,
// 1]).
std::string ints(const std::vector<int64_t>& values) {
    std::string text = type({static_cast<int64_t>(values.size())}, "int32") + "([";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

std::string hexFloat(double value) {
    char text[64];
    // %a prints the exact binary value, so the constant that is parsed back equals the rounded
    // value bit for bit.
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

/// Output length of a 3-tap, stride-2 convolution padded by one on each side.
int64_t halved(int64_t length) {
    // Equals ceil(length / 2): 7 gives 4, 8 gives 4, and 400 → 200 → 100 → 50 over the front end's
    // three layers.
    return (length - 1) / 2 + 1;
}

/// Generates the program text in the converter's 1.0 spelling while streaming the weights.
class ConformerProgram {
public:
    // element_ is the compute type; in the int8 form computation stays fp32 and only the matrices
    // are quantized.
    ConformerProgram(const ConformerSize& size, ConformerWeights form, WeightStream& weights, uint64_t seed)
        : size_(size),
          form_(form),
          element_(form == ConformerWeights::float16 ? "fp16" : "fp32"),
          weights_(weights),
          random_(seed) {}

    std::string build() {
        // melFrames is the input length; subsampling works from subsampledMelFrames, and
        // fitMelFrames reconciles the two.
        const int64_t melFrames = size_.melFrames(), bins = size_.melBins;
        // Shared constants go first, so every later statement can refer to them.
        constants();
        std::string x = "mel";
        // In the fp16 form the function still takes fp32 mel and returns fp32 encoded; casts at
        // both ends keep the same interface for every form.
        if (form_ == ConformerWeights::float16) {
            statement("mel_fp16", type({1, bins, melFrames}, element_),
                      "cast(dtype = " + str("fp16") + ", x = mel)");
            x = "mel_fp16";
        }
        x = frontEnd(x);
        for (int b = 0; b < size_.blocks; ++b)
            x = block(x, "b" + std::to_string(b) + "_");
        const std::string last = form_ == ConformerWeights::float16 ? "encoded_fp16" : "encoded";
        layerNorm(x, last);
        if (form_ == ConformerWeights::float16)
            statement("encoded", type(sequence(size_.width), "fp32"),
                      "cast(dtype = " + str("fp32") + ", x = " + last + ")");
        // Wraps body_ in the program header, the function signature and the return line.
        // rewriteConformerInterface searches for these exact strings.
        std::string text =
            "program(1.0)\n[buildInfo = dict<tensor<string, []>, tensor<string, "
            "[]>>({{\"coremltools-version\", \"8.1\"}})]\n{\n    func main<ios17>(";
        text += type({1, bins, melFrames}, "fp32");
        text += " mel) {\n";
        text += body_;
        text += "        } -> (encoded);\n}\n";
        return text;
    }

    // Multiply-adds count as two FLOPs, summed by linear, conv and attention; elementwise ops,
    // norms and softmax are not counted.
    double flops() const { return flops_; }

private:
    Shape sequence(int64_t width) const { return {1, size_.frames, width}; }

    // Each op is named after its result with an _op suffix, so op names stay unique as long as
    // result names are.
    void statement(const std::string& result, const std::string& resultType, const std::string& call) {
        body_ += "            " + resultType + " " + result + " = " + call +
                 "[name = " + str(result + "_op") + "];\n";
    }
    void constant(const std::string& name, const std::string& valueType, const std::string& value) {
        body_ += "            " + valueType + " " + name + " = const()[name = " + str(name) +
                 ", val = " + value + "];\n";
    }
    /// A scalar of the compute type, rounded to it.
    void scalar(const std::string& name, double value) {
        // Rounds through half precision so the hex literal is exactly an fp16 value: 0.125 stays
        // exact, while 1e-5 shifts slightly.
        if (form_ == ConformerWeights::float16)
            value = platform::ml::program::halfToFloat(
                platform::ml::program::floatToHalf(static_cast<float>(value)));
        else
            value = static_cast<float>(value);
        const std::string scalarType = type({}, element_);
        constant(name, scalarType, scalarType + "(" + hexFloat(value) + ")");
    }

    void constants() {
        scalar("eps", 1e-5);
        scalar("half", 0.5);
        // Multiplies the attention scores; with headSize 64 it is 0.125.
        scalar("head_scale", 1.0 / std::sqrt(double(size_.headSize)));
        constant("ln_axes", type({1}, "int32"), ints({-1}));
        // Splits the width into heads; for the small size the shape is [1, 50, 4, 64].
        constant("heads_shape", type({4}, "int32"), ints({1, size_.frames, size_.heads, size_.headSize}));
        constant("flat_shape", type({3}, "int32"), ints({1, size_.frames, size_.width}));
        constant("heads_perm", type({4}, "int32"), ints({0, 2, 1, 3}));
        constant("channels_perm", type({3}, "int32"), ints({0, 2, 1}));
        constant("softmax_axis", "tensor<int32, []>", "tensor<int32, []>(-1)");
        constant("false_", "tensor<bool, []>", "tensor<bool, []>(false)");
        constant("true_", "tensor<bool, []>", "tensor<bool, []>(true)");
        constant("split_axis", "tensor<int32, []>", "tensor<int32, []>(1)");
        constant("two", "tensor<int32, []>", "tensor<int32, []>(2)");
        constant("valid", "tensor<string, []>", str("valid"));
        constant("custom", "tensor<string, []>", str("custom"));
        constant("one_stride", type({1}, "int32"), ints({1}));
        constant("no_pad", type({2}, "int32"), ints({0, 0}));
        // Kernel / 2 on each side keeps the length for an odd kernel: with 31 taps, 15 and 15.
        constant("kernel_pad", type({2}, "int32"), ints({size_.kernel / 2, size_.kernel / 2}));
        constant("one_group", "tensor<int32, []>", "tensor<int32, []>(1)");
        constant("channel_groups", "tensor<int32, []>",
                 "tensor<int32, []>(" + std::to_string(size_.width) + ")");
        constant("sub_groups", "tensor<int32, []>",
                 "tensor<int32, []>(" + std::to_string(size_.subsamplingChannels) + ")");
        constant("two_strides", type({2}, "int32"), ints({2, 2}));
        constant("one_strides", type({2}, "int32"), ints({1, 1}));
        constant("one_pads", type({4}, "int32"), ints({1, 1, 1, 1}));
        constant("no_pads", type({4}, "int32"), ints({0, 0, 0, 0}));
        // The single-channel image the front end convolves: [1, 1, time, bins].
        constant("mel_shape", type({4}, "int32"), ints({1, 1, size_.subsampledMelFrames(), size_.melBins}));
        constant("frames_perm", type({4}, "int32"), ints({0, 2, 1, 3}));
        // One row per subsampled frame, holding channels × (bins / 8) values: 64 · 8 = 512 for the
        // small size.
        constant("sub_shape", type({3}, "int32"),
                 ints({1, size_.frames, int64_t{size_.subsamplingChannels} * (size_.melBins / 8)}));
    }

    /// Writes `count` floats in the bundle's float form (fp16 in an fp16 program, else fp32).
    uint64_t floats(const std::vector<float>& values) {
        if (form_ == ConformerWeights::float16) {
            std::vector<uint16_t> bits(values.size());
            platform::ml::program::floatToHalf(values.data(), bits.data(), values.size());
            const uint64_t record = weights_.beginRecord(MlBundleWriter::fp16, bits.size() * 2);
            weights_.write(bits.data(), bits.size() * 2);
            return record;
        }
        const uint64_t record = weights_.beginRecord(MlBundleWriter::fp32, values.size() * 4);
        weights_.write(values.data(), values.size() * 4);
        return record;
    }

    /// A vector of centre + spread · uniform.
    std::string vector(const std::string& name, int64_t size, float centre, float spread) {
        std::vector<float> values(static_cast<size_t>(size));
        for (auto& value : values)
            value = centre + spread * random_.uniform();
        // In the int8 form, vectors (biases and norm parameters) stay fp32; only weight matrices
        // are quantized.
        const std::string valueType = type({size}, form_ == ConformerWeights::int8 ? "fp32" : element_);
        const uint64_t offset = form_ == ConformerWeights::int8 ? fp32Record(values) : floats(values);
        constant(name, valueType, blob(valueType, offset));
        return name;
    }
    // Always fp32, whatever the form; used for int8-form vectors and for dequantization scales.
    uint64_t fp32Record(const std::vector<float>& values) {
        const uint64_t record = weights_.beginRecord(MlBundleWriter::fp32, values.size() * 4);
        weights_.write(values.data(), values.size() * 4);
        return record;
    }

    /// A weight [rows, ...]: int8 draws with a per-row scale giving each row a deviation of
    /// about 1/√fanIn (varied ±20 % per row), stored in the bundle's form.
    std::string weight(const std::string& name, const Shape& shape) {
        // rows is the leading dimension and fanIn all other dimensions together: a conv weight
        // {256, 1, 3, 3} gives 256 rows of 9.
        const int64_t count = platform::ml::elementCount(shape), rows = shape[0], fanIn = count / rows;
        // With fanIn 256 the centre is 1 / (73 · 16) ≈ 0.000856, and each row's scale varies by
        // ±20 % around it.
        const float centre = 1.0f / (73.0f * std::sqrt(static_cast<float>(fanIn)));
        std::vector<float> scales(static_cast<size_t>(rows));
        // Scales are drawn before the values in every form, so for one seed the float forms store
        // the same int8 draws times the same scales that the int8 form records.
        for (auto& scale : scales)
            scale = centre + 0.4f * centre * random_.uniform();
        // Float forms write one record of int8 draws times the row scale, converted and written
        // row by row so the whole matrix is never held.
        if (form_ != ConformerWeights::int8) {
            const uint64_t bytes =
                static_cast<uint64_t>(count) * (form_ == ConformerWeights::float16 ? 2 : 4);
            const uint64_t offset = weights_.beginRecord(
                form_ == ConformerWeights::float16 ? MlBundleWriter::fp16 : MlBundleWriter::fp32, bytes);
            std::vector<float> row(static_cast<size_t>(fanIn));
            std::vector<uint16_t> bits(row.size());
            for (int64_t r = 0; r < rows; ++r) {
                for (auto& value : row)
                    value = static_cast<float>(random_.int8()) * scales[static_cast<size_t>(r)];
                if (form_ == ConformerWeights::float16) {
                    platform::ml::program::floatToHalf(row.data(), bits.data(), row.size());
                    weights_.write(bits.data(), bits.size() * 2);
                } else {
                    weights_.write(row.data(), row.size() * 4);
                }
            }
            // Declared after its data has been written, so the offset is known.
            constant(name, type(shape, element_), blob(type(shape, element_), offset));
            return name;
        }
        // The int8 form writes three records: the raw bytes, one fp32 scale per row, and one zero
        // point per row.
        const uint64_t data = weights_.beginRecord(MlBundleWriter::int8, static_cast<uint64_t>(count));
        std::vector<int8_t> row(static_cast<size_t>(fanIn));
        for (int64_t r = 0; r < rows; ++r) {
            for (auto& value : row)
                value = random_.int8();
            weights_.write(row.data(), row.size());
        }
        const uint64_t scaleRecord = fp32Record(scales);
        const std::vector<int8_t> zeros(static_cast<size_t>(rows), 0);
        // Zero points of 0 make each dequantized value its int8 times its row's scale.
        const uint64_t zeroPoints = weights_.beginRecord(MlBundleWriter::int8, zeros.size());
        weights_.write(zeros.data(), zeros.size());
        // Written by hand because the dequantizing constant takes these attributes instead of
        // const()'s val; axis 0 applies one scale per row.
        body_ += "            " + type(shape, "fp32") + " " + name;
        body_ += " = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = " + str(name);
        body_ += ", quantized_data = " + blob(type(shape, "int8"), data);
        body_ += ", scale = " + blob(type({rows}, "fp32"), scaleRecord);
        body_ += ", zero_point = " + blob(type({rows}, "int8"), zeroPoints) + "];\n";
        return name;
    }

    std::string layerNorm(const std::string& x, const std::string& name) {
        // Normalizes over the last axis, with gamma near 1 and beta near 0 drawn as their own
        // vectors.
        const std::string gamma = vector(name + "_gamma", size_.width, 1.0f, 0.2f);
        const std::string beta = vector(name + "_beta", size_.width, 0.0f, 0.2f);
        statement(name, type(sequence(size_.width), element_),
                  "layer_norm(axes = ln_axes, beta = " + beta + ", epsilon = eps, gamma = " + gamma +
                      ", x = " + x + ")");
        return name;
    }

    std::string linear(const std::string& x, const std::string& name, int64_t in, int64_t out) {
        // The weight is stored as [out, in], with a small bias spread of 0.02.
        const std::string w = weight(name + "_weight", {out, in});
        const std::string bias = vector(name + "_bias", out, 0.0f, 0.02f);
        statement(name, type(sequence(out), element_),
                  "linear(bias = " + bias + ", weight = " + w + ", x = " + x + ")");
        // 2 · frames · in · out; with 50 frames and 256 → 1024 that is 26,214,400.
        flops_ += 2.0 * double(size_.frames) * double(in) * double(out);
        return name;
    }

    std::string call(const std::string& op, const std::string& arguments, const std::string& name,
                     const Shape& shape) {
        // Ops without weights; the result is typed in the compute type.
        statement(name, type(shape, element_), op + "(" + arguments + ")");
        return name;
    }
    std::string binary(const std::string& op, const std::string& x, const std::string& y,
                       const std::string& name, const Shape& shape) {
        return call(op, "x = " + x + ", y = " + y, name, shape);
    }
    std::string unary(const std::string& op, const std::string& x, const std::string& name,
                      const Shape& shape) {
        return call(op, "x = " + x, name, shape);
    }

    /// conv over [1, in, ...spatial]; `weightShape` is [out, in/groups, ...taps].
    std::string conv(const std::string& x, const std::string& name, const Shape& weightShape,
                     const Shape& outShape, const std::string& geometry) {
        const std::string w = weight(name + "_weight", weightShape);
        const std::string bias = vector(name + "_bias", weightShape[0], 0.0f, 0.02f);
        statement(name, type(outShape, element_),
                  "conv(bias = " + bias + ", " + geometry + ", weight = " + w + ", x = " + x + ")");
        // Two FLOPs per output element per weight tap feeding it; for sub0's single-channel 3×3
        // kernel that is 9 taps.
        flops_ += 2.0 * double(platform::ml::elementCount(outShape)) *
                  double(platform::ml::elementCount(weightShape) / weightShape[0]);
        return name;
    }

    /// Crops or zero-pads the mel input [1, bins, T] to the frames the front end subsamples.
    std::string fitMelFrames(const std::string& mel) {
        const int64_t given = size_.melFrames(), wanted = size_.subsampledMelFrames(), bins = size_.melBins;
        // When the lengths agree, nothing is emitted.
        if (given == wanted) return mel;
        if (given > wanted) {
            // These constants are declared here, only when needed, so a program whose lengths
            // already match does not carry them.
            constant("mel_fit_begin", type({3}, "int32"), ints({0, 0, 0}));
            constant("mel_fit_end", type({3}, "int32"), ints({1, bins, wanted}));
            // Keeps the first `wanted` frames.
            return call("slice_by_index", "begin = mel_fit_begin, end = mel_fit_end, x = " + mel, "mel_fit",
                        {1, bins, wanted});
        }
        // Pads zeros after the last frame only: 0 before and wanted − given after.
        constant("mel_fit_pad", type({2}, "int32"), ints({0, wanted - given}));
        return call("pad", "pad = mel_fit_pad, x = " + mel, "mel_fit", {1, bins, wanted});
    }

    std::string frontEnd(const std::string& input) {
        const std::string mel = fitMelFrames(input);
        const int64_t c = size_.subsamplingChannels, t0 = size_.subsampledMelFrames(), f0 = size_.melBins;
        const Shape image{1, 1, t0, f0};
        // [1, bins, T] becomes [1, T, bins], then a single-channel image.
        call("transpose", "perm = channels_perm, x = " + mel, "mel_t", {1, t0, f0});
        call("reshape", "shape = mel_shape, x = mel_t", "mel_image", image);
        const std::string strided =
            "dilations = one_strides, pad = one_pads, pad_type = custom, strides = two_strides";
        const std::string pointwise =
            "dilations = one_strides, groups = one_group, pad = no_pads, pad_type = valid, "
            "strides = one_strides";
        int64_t t = halved(t0), f = halved(f0);
        // First layer: a full 3×3 stride-2 conv from 1 channel to c, padded by 1 on each side, so
        // both axes halve.
        std::string x =
            conv("mel_image", "sub0", {c, 1, 3, 3}, {1, c, t, f}, strided + ", groups = one_group");
        x = unary("relu", x, "sub0_act", {1, c, t, f});
        // Two more depthwise-separable layers: a 3×3 stride-2 per-channel conv (groups = c) halves
        // both axes, then a 1×1 conv mixes the channels.
        for (int layer = 1; layer <= 2; ++layer) {
            const std::string p = "sub" + std::to_string(layer);
            t = halved(t);
            f = halved(f);
            x = conv(x, p + "_dw", {c, 1, 3, 3}, {1, c, t, f}, strided + ", groups = sub_groups");
            x = conv(x, p + "_pw", {c, c, 1, 1}, {1, c, t, f}, pointwise);
            x = unary("relu", x, p + "_act", {1, c, t, f});
        }
        // After three halvings the time axis must equal frames and the bins must equal melBins /
        // 8, or the sequence shapes used later would disagree.
        if (t != size_.frames || f != size_.melBins / 8)
            throw std::invalid_argument("mel bins must be a multiple of 8");
        // [1, c, t, f] becomes [1, t, c, f], so each frame's channels and bins flatten into one
        // vector of c · f.
        call("transpose", "perm = frames_perm, x = " + x, "sub_t", {1, t, c, f});
        call("reshape", "shape = sub_shape, x = sub_t", "sub_flat", sequence(c * f));
        // Projects to the model width, giving [1, frames, width] for the blocks.
        return linear("sub_flat", "sub_out", c * f, size_.width);
    }

    std::string feedForward(const std::string& x, const std::string& p) {
        const Shape shape = sequence(size_.width);
        // Pre-norm feed forward: width → feedForward → width, with SiLU between.
        const std::string norm = layerNorm(x, p + "norm");
        const std::string up = linear(norm, p + "up", size_.width, size_.feedForward);
        const std::string act = unary("silu", up, p + "act", sequence(size_.feedForward));
        const std::string down = linear(act, p + "down", size_.feedForward, size_.width);
        // Half-step residual: out = x + 0.5 · FFN(x), using the half constant.
        const std::string half = binary("mul", down, "half", p + "halved", shape);
        return binary("add", x, half, p + "out", shape);
    }

    std::string attention(const std::string& x, const std::string& p) {
        const int64_t frames = size_.frames, heads = size_.heads, headSize = size_.headSize;
        const Shape shape = sequence(size_.width), split{1, frames, heads, headSize},
                    perHead{1, heads, frames, headSize}, scores{1, heads, frames, frames};
        const std::string norm = layerNorm(x, p + "norm");
        std::string projected[3];
        const char* names[3] = {"q", "k", "v"};
        for (int i = 0; i < 3; ++i) {
            const std::string n = p + names[i];
            // One width → width projection each for q, k and v, reshaped [1, T, width] → [1, T,
            // heads, headSize] → [1, heads, T, headSize].
            const std::string y = linear(norm, n, size_.width, size_.width);
            call("reshape", "shape = heads_shape, x = " + y, n + "_split", split);
            projected[i] = call("transpose", "perm = heads_perm, x = " + n + "_split", n + "_heads", perHead);
        }
        // q · kᵀ per head gives [1, heads, T, T] scores; they are scaled after the product, and
        // softmax runs over the keys (last axis).
        call("matmul",
             "transpose_x = false_, transpose_y = true_, x = " + projected[0] + ", y = " + projected[1],
             p + "scores", scores);
        const std::string scaled = binary("mul", p + "scores", "head_scale", p + "scaled", scores);
        call("softmax", "axis = softmax_axis, x = " + scaled, p + "weights", scores);
        call("matmul",
             "transpose_x = false_, transpose_y = false_, x = " + p + "weights, y = " + projected[2],
             p + "context", perHead);
        // Two matmuls of 2 · heads · T² · headSize each: for the small size 2 · 2 · 4 · 50² · 64 =
        // 2,560,000.
        flops_ += 2.0 * 2.0 * double(heads) * double(frames) * double(frames) * double(headSize);
        // Back to [1, T, heads, headSize], then flattened to width before the output projection
        // and the residual add.
        call("transpose", "perm = heads_perm, x = " + p + "context", p + "context_t", split);
        call("reshape", "shape = flat_shape, x = " + p + "context_t", p + "context_flat", shape);
        const std::string out = linear(p + "context_flat", p + "out", size_.width, size_.width);
        return binary("add", x, out, p + "res", shape);
    }

    std::string convolution(const std::string& x, const std::string& p) {
        const int64_t width = size_.width, frames = size_.frames;
        const Shape channels{1, width, frames};
        const std::string norm = layerNorm(x, p + "norm");
        // The conv ops take channels first: [1, width, T].
        call("transpose", "perm = channels_perm, x = " + norm, p + "nct", channels);
        const std::string pointwise =
            "dilations = one_stride, groups = one_group, pad = no_pad, pad_type = valid, "
            "strides = one_stride";
        // A 1×1 conv doubles the channels for the gated linear unit.
        const std::string expanded =
            conv(p + "nct", p + "pw1", {2 * width, width, 1}, {1, 2 * width, frames}, pointwise);
        // Written by hand because split yields two results, which statement cannot express; it
        // halves the channels along axis 1.
        body_ += "            " + type(channels, element_) + " " + p + "glu_a, " + type(channels, element_) +
                 " " + p + "glu_b = split(axis = split_axis, num_splits = two, x = " + expanded +
                 ")[name = " + str(p + "glu_op") + "];\n";
        // The GLU multiplies the first half by the sigmoid of the second, back to width channels.
        const std::string gate = unary("sigmoid", p + "glu_b", p + "gate", channels);
        const std::string glu = binary("mul", p + "glu_a", gate, p + "glu", channels);
        // A per-channel conv along time with kernel taps and groups = width, padded to keep T.
        const std::string depthwise =
            conv(glu, p + "dw", {width, 1, size_.kernel}, channels,
                 "dilations = one_stride, groups = channel_groups, pad = kernel_pad, pad_type = custom, "
                 "strides = one_stride");
        // Random running statistics; the variance is drawn in [0.75, 1.25), so it stays positive.
        const std::string mean = vector(p + "bn_mean", width, 0.0f, 0.2f);
        const std::string variance = vector(p + "bn_var", width, 1.0f, 0.5f);
        const std::string gamma = vector(p + "bn_gamma", width, 1.0f, 0.2f);
        const std::string beta = vector(p + "bn_beta", width, 0.0f, 0.2f);
        call("batch_norm",
             "beta = " + beta + ", epsilon = eps, gamma = " + gamma + ", mean = " + mean +
                 ", variance = " + variance + ", x = " + depthwise,
             p + "bn", channels);
        // SiLU, then a 1×1 projection, back to [1, T, width] and a residual add.
        const std::string act = unary("silu", p + "bn", p + "act", channels);
        const std::string projected = conv(act, p + "pw2", {width, width, 1}, channels, pointwise);
        call("transpose", "perm = channels_perm, x = " + projected, p + "ntc", sequence(width));
        return binary("add", x, p + "ntc", p + "res", sequence(width));
    }

    std::string block(const std::string& x, const std::string& p) {
        // Block order: half feed forward, attention, convolution, half feed forward, final norm.
        // The prefix p keeps names unique across blocks.
        std::string y = feedForward(x, p + "ff1_");
        y = attention(y, p + "att_");
        y = convolution(y, p + "conv_");
        y = feedForward(y, p + "ff2_");
        return layerNorm(y, p + "final_norm");
    }

    ConformerSize size_;
    ConformerWeights form_;
    // "fp16" or "fp32": the element type of activations and float weights.
    std::string element_;
    WeightStream& weights_;
    Random random_;
    // Statements collected in order; build wraps them in the function.
    std::string body_;
    double flops_ = 0;
};

}  // namespace

ConformerBundle writeConformerBundle(const fs::path& root, const ConformerSize& size,
                                     ConformerWeights weights, uint64_t seed) {
    // Checked before any file is written.
    if (size.melBins <= 0 || size.melBins % 8 != 0)
        throw std::invalid_argument("mel bins must be a multiple of 8");
    // The attention reshape splits the width into heads · headSize, so the product must match.
    if (size.heads * size.headSize != size.width)
        throw std::invalid_argument("heads · headSize must be the width");
    fs::create_directories(root / "weights");
    WeightStream stream(root / "weights" / "weight.bin");
    // The stream is open before build, because build writes weights while it generates the text.
    ConformerProgram program(size, weights, stream, seed);
    const std::string text = program.build();
    ConformerBundle bundle;
    bundle.root = root;
    // Called only after build, once every record exists, so the header count is complete.
    bundle.weightFileBytes = stream.finish();
    {
        // The scope closes the file before the metadata is written.
        std::ofstream file(root / "model.mil", std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) throw std::runtime_error("cannot write model.mil");
    }
    bundle.inputName = "mel";
    bundle.inputShape = {1, size.melBins, size.melFrames()};
    bundle.outputName = "encoded";
    bundle.outputShape = {1, size.frames, size.width};
    bundle.flops = program.flops();
    // The metadata declares one fp32 input and one fp32 output with these names and shapes.
    writeMinimalMlMetadata(root, {{bundle.inputName, "Float32", bundle.inputShape}},
                           {{bundle.outputName, "Float32", bundle.outputShape}});
    return bundle;
}

void rewriteConformerInterface(const std::filesystem::path& bundle, const ConformerInterface& interface) {
    const auto program = bundle / "model.mil";
    std::string text;
    {
        std::ifstream in(program, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string opening = "func main<ios17>(";
    const std::string signatureEnd = ") {\n";
    // The leading space and " = " keep this from matching encoded_fp16, so the first match is the
    // statement that defines encoded.
    const std::string definition = " encoded = ";
    const std::string returns = "        } -> (encoded);\n";
    const auto start = text.find(opening);
    const auto defined = text.find(definition);
    // The last occurrence, which is the return line that build wrote.
    const auto tail = text.rfind(returns);
    if (start == std::string::npos || defined == std::string::npos || tail == std::string::npos)
        throw std::runtime_error("unexpected conformer program layout");
    // Replacements go from the end back (return line, then definition, then signature), so each
    // earlier position found above stays valid.
    text.replace(tail, returns.size(), interface.epilogue + "        } -> (" + interface.results + ");\n");
    // Renames only the defining statement; the return line now names interface.results instead.
    text.replace(defined, definition.size(), " " + interface.outputName + " = ");
    const auto parameters = start + opening.size();
    const auto signature = text.find(signatureEnd, parameters);
    // Replaces the parameter list up to and including ") {\n" with the new parameters and the same
    // ") {\n", followed by the prologue statements ahead of the body.
    text.replace(parameters, signature + signatureEnd.size() - parameters,
                 interface.parameters + signatureEnd + interface.prologue);
    // Truncates model.mil and writes the edited text back.
    std::ofstream(program, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace tessaphone::testing
