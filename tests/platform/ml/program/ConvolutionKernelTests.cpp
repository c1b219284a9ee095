/*
 * Checks the conv operation against a direct reference convolution over 1-D and 2-D inputs with
 * strides, dilations, groups, every pad type, optional bias, and both fp32 and fp16. Each case is
 * turned into an operation text with its weight and bias written as literals, run through
 * runOperation or a small program, and compared element by element with referenceConv's result.
 * The same reference also checks a conv followed by relu or sigmoid and an optional residual add,
 * which must collapse into one step. Two further tests check geometry that does not fit, both at
 * load time and when a flexible input arrives.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Inputs are [N, C, W] or [N, C, H, W] and weights are [out, in / groups, kernel...]; strides and
// dilations hold one entry per spatial dimension.
struct ConvCase {
    Shape x;
    Shape weight;
    std::vector<int64_t> strides;
    std::vector<int64_t> dilations;
    int64_t groups;
    std::string padType;
    // Read as a before, after pair for each spatial dimension in turn (pad[2d], pad[2d + 1]), so
    // {0, 1, 2, 0} pads the height 0 and 1 and the width 2 and 0.
    std::vector<int64_t> pad;  // custom
    bool bias;
};

// Writes an int32 tensor literal, e.g. {1, 2} becomes "tensor<int32, [2]>([1, 2])".
std::string intList(const std::vector<int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

// The values are written as one flat list after the typed prefix, whatever the shape, each through
// std::to_string; dtype only picks the element type of that prefix.
std::string floatList(const Shape& shape, const std::vector<float>& values, const std::string& dtype) {
    std::string text =
        toString(Type::tensor(dtype == "fp16" ? DataType::float16 : DataType::float32, shape)) + "([";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

/// Direct convolution: out[n, o, p] = bias[o] + Σ x_padded[n, c, p·s + k·d] · w[o, c, k].
std::vector<float> referenceConv(const ConvCase& c, const std::vector<float>& x, const std::vector<float>& w,
                                 const std::vector<float>& bias, Shape& outShape) {
    // Works out, per spatial dimension, the padding before the first position and the output
    // length; before stays 0 for "valid" because the vector starts zeroed.
    const size_t spatial = c.x.size() - 2;
    std::vector<int64_t> before(spatial), outSize(spatial);
    for (size_t d = 0; d < spatial; ++d) {
        const int64_t size = c.x[2 + d], k = c.weight[2 + d], s = c.strides[d],
                      extent = (k - 1) * c.dilations[d] + 1;
        int64_t total = 0;
        if (c.padType == "custom") {
            before[d] = c.pad[2 * d];
            total = c.pad[2 * d] + c.pad[2 * d + 1];
        } else if (c.padType == "same" || c.padType == "same_lower") {
            // Total padding for "same" keeps ceil(size / s) outputs: size 9, kernel 4, stride 2
            // gives (5 - 1) * 2 + 4 - 9 = 3, so "same" puts 1 before and "same_lower" puts 2
            // before, and the output length is (9 + 3 - 4) / 2 + 1 = 5.
            total = std::max<int64_t>(0, ((size + s - 1) / s - 1) * s + extent - size);
            before[d] = c.padType == "same" ? total / 2 : total - total / 2;
        }
        // A padded line shorter than the dilated kernel has no output positions, e.g. length 2
        // under a kernel of 3 with "valid": the result is then empty rather than negative in size.
        outSize[d] = size + total < extent ? 0 : (size + total - extent) / s + 1;
    }
    const int64_t n = c.x[0], cin = c.x[1], cout = c.weight[0], groupIn = cin / c.groups,
                  groupOut = cout / c.groups;
    // A 1-D case is handled as a 2-D one of height 1 with a kernel, stride, dilation and pad of 1,
    // 1, 1 and 0 in that dimension, so one loop nest serves both ranks.
    const int64_t h = spatial == 2 ? c.x[2] : 1, wd = c.x.back();
    const int64_t kh = spatial == 2 ? c.weight[2] : 1, kw = c.weight.back();
    const int64_t oh = spatial == 2 ? outSize[0] : 1, ow = outSize.back();
    const int64_t sh = spatial == 2 ? c.strides[0] : 1, sw = c.strides.back();
    const int64_t dh = spatial == 2 ? c.dilations[0] : 1, dw = c.dilations.back();
    const int64_t ph = spatial == 2 ? before[0] : 0, pw = before.back();
    std::vector<float> out;
    for (int64_t b = 0; b < n; ++b)
        for (int64_t o = 0; o < cout; ++o)
            for (int64_t i = 0; i < oh; ++i)
                for (int64_t j = 0; j < ow; ++j) {
                    float sum = bias.empty() ? 0.0f : bias[static_cast<size_t>(o)];
                    // The output channel's group picks which block of groupIn input channels it
                    // reads; the weight's second index runs only within that block.
                    const int64_t g = o / groupOut;
                    for (int64_t ci = 0; ci < groupIn; ++ci)
                        for (int64_t a = 0; a < kh; ++a)
                            for (int64_t e = 0; e < kw; ++e) {
                                // Positions in the unpadded input; taps that land in the padding
                                // read zeros, so they are skipped instead of read.
                                const int64_t y = i * sh - ph + a * dh, z = j * sw - pw + e * dw;
                                if (y < 0 || y >= h || z < 0 || z >= wd) continue;
                                const int64_t channel = g * groupIn + ci;
                                sum += x[static_cast<size_t>(((b * cin + channel) * h + y) * wd + z)] *
                                       w[static_cast<size_t>(((o * groupIn + ci) * kh + a) * kw + e)];
                            }
                    out.push_back(sum);
                }
    // Output shape is [N, out] followed by the spatial lengths found above; a zero length gives an
    // empty out vector.
    outShape = {n, cout};
    outShape.insert(outShape.end(), outSize.begin(), outSize.end());
    return out;
}

// Each case runs in fp32 and fp16 and must match the reference to 1e-5 or 4e-3 respectively.
TEST(ConvolutionKernelTest, MatchesDirectConvolution) {
    std::vector<ConvCase> cases = {
        {{1, 4, 10}, {6, 4, 3}, {1}, {1}, 1, "valid", {}, false},
        {{2, 4, 10}, {6, 4, 3}, {2}, {1}, 1, "same", {}, true},
        {{1, 4, 9}, {6, 4, 4}, {2}, {1}, 1, "same_lower", {}, false},
        {{1, 4, 10}, {6, 4, 3}, {1}, {2}, 1, "custom", {1, 2}, true},
        {{1, 4, 12}, {4, 1, 5}, {1}, {1}, 4, "same", {}, true},
        {{1, 4, 12}, {4, 1, 3}, {3}, {2}, 4, "custom", {2, 0}, false},
        {{1, 4, 7}, {6, 4, 1}, {1}, {1}, 1, "valid", {}, true},
        {{1, 4, 7}, {6, 2, 3}, {1}, {1}, 2, "valid", {}, false},
        {{2, 3, 7, 6}, {4, 3, 3, 2}, {2, 1}, {1, 1}, 1, "same_lower", {}, true},
        {{1, 3, 8, 9}, {5, 3, 3, 3}, {1, 2}, {1, 2}, 1, "custom", {1, 0, 2, 1}, false},
        {{1, 3, 6, 6}, {6, 1, 3, 3}, {1, 1}, {1, 1}, 3, "same", {}, true},
        {{1, 3, 6, 5}, {3, 1, 3, 2}, {2, 2}, {1, 1}, 3, "valid", {}, false},
        {{1, 2, 5, 5}, {3, 2, 1, 1}, {1, 1}, {1, 1}, 1, "valid", {}, false},
        {{1, 2, 5, 5}, {3, 2, 1, 1}, {2, 2}, {1, 1}, 1, "valid", {}, false},
        // One input channel, many output channels (a front end's first layer).
        {{1, 1, 9, 8}, {6, 1, 3, 3}, {2, 2}, {1, 1}, 1, "custom", {1, 1, 1, 1}, true},
        {{2, 2, 7, 9}, {16, 1, 3, 3}, {2, 1}, {1, 2}, 2, "custom", {1, 0, 2, 1}, true},
        {{2, 1, 45, 50}, {12, 1, 3, 3}, {2, 2}, {1, 1}, 1, "custom", {1, 1, 1, 1}, true},
        {{1, 1, 70}, {9, 1, 5}, {1}, {2}, 1, "same", {}, false},
        // Depthwise with a channel multiplier, and strided in one dimension.
        {{1, 2, 10}, {6, 1, 3}, {1}, {1}, 2, "same", {}, true},
        {{1, 3, 11}, {3, 1, 3}, {2}, {1}, 3, "custom", {1, 1}, true},
        // Inputs shorter than the (dilated, padded) kernel: no output positions, an empty result.
        {{1, 4, 2}, {6, 4, 3}, {1}, {1}, 1, "valid", {}, true},
        {{2, 4, 4}, {6, 4, 3}, {2}, {3}, 1, "valid", {}, false},
        {{1, 4, 1}, {6, 4, 5}, {2}, {1}, 1, "custom", {1, 2}, true},
        {{1, 4, 2}, {4, 1, 3}, {1}, {1}, 4, "valid", {}, true},
        {{1, 1, 2}, {9, 1, 5}, {1}, {1}, 1, "valid", {}, false},
        {{1, 32, 3}, {128, 32, 4}, {1}, {1}, 1, "valid", {}, false},  // a weight prepared for oneDNN
        {{1, 3, 2, 6}, {5, 3, 3, 3}, {1, 1}, {1, 1}, 1, "valid", {}, true},
        {{1, 3, 6, 2}, {3, 1, 3, 3}, {1, 2}, {1, 1}, 3, "valid", {}, false},
        // Prepared 1-D weights over more output positions than one product takes: pieces of a
        // line (the last one short), batches, strides, dilations, pads wider than the kernel, and
        // one input channel under a long strided kernel (a front end over raw samples).
        {{2, 32, 300}, {64, 32, 3}, {1}, {1}, 1, "custom", {1, 1}, true},
        {{1, 96, 600}, {48, 96, 5}, {2}, {2}, 1, "custom", {3, 1}, false},
        {{3, 40, 500}, {128, 40, 4}, {3}, {1}, 1, "same", {}, true},
        {{1, 32, 140}, {64, 32, 3}, {1}, {1}, 1, "custom", {5, 7}, false},
        {{2, 1, 24000}, {64, 1, 400}, {160}, {1}, 1, "custom", {240, 200}, true},
        {{1, 2, 3000}, {64, 2, 200}, {16}, {1}, 1, "same", {}, false},
        // One input channel under a long kernel into a few outputs (a small weight, not prepared).
        {{2, 1, 5000}, {8, 1, 400}, {160}, {1}, 1, "custom", {100, 50}, true},
        {{1, 1, 300}, {12, 1, 40}, {3}, {1}, 1, "same", {}, false},
        {{1, 1, 100}, {10, 1, 40}, {10}, {1}, 1, "custom", {60, 70}, true},  // runs wholly in the padding
        // Small weights (not prepared) over 1-D lines whose columns exceed the columns buffer: pieces
        // of positions (the last one short), with padding, strides and dilation, batches.
        {{1, 16, 140000}, {8, 16, 3}, {1}, {1}, 1, "custom", {1, 1}, true},
        {{2, 8, 300001}, {4, 8, 3}, {2}, {2}, 1, "custom", {3, 2}, false},
        {{1, 16, 131075}, {1, 16, 7}, {1}, {1}, 1, "custom", {3, 3}, true},
        // Small 1-D weights over several channels at unit stride, not prepared, over more positions
        // than a piece of channel planes takes: padding and dilation at both ends, a batch, one output.
        {{2, 16, 700}, {8, 16, 5}, {1}, {2}, 1, "custom", {3, 6}, true},
        {{1, 16, 600}, {1, 16, 7}, {1}, {1}, 1, "same", {}, true},
        {{1, 3, 530}, {4, 3, 9}, {1}, {3}, 1, "custom", {30, 0}, false},
        // The same over weights kept compact in fp16 (taps after channels), and 2-D lines.
        {{1, 64, 300}, {256, 64, 5}, {1}, {1}, 1, "custom", {2, 3}, true},
        {{1, 2, 6000}, {128, 2, 300}, {30}, {1}, 1, "custom", {100, 150}, false},
        {{1, 16, 3, 200}, {128, 16, 3, 3}, {1, 1}, {1, 1}, 1, "custom", {1, 1, 1, 1}, true},
    };
    // Depthwise over short and long lines: strides 1 and 2, pads none, symmetric and
    // asymmetric, dilation along the line, output widths around multiples of 16.
    for (const int64_t width : {1, 7, 8, 15, 16, 17, 33}) {
        // Generated depthwise cases whose input lengths are chosen so each gives exactly `width`
        // output positions.
        for (const int64_t s : {1, 2}) {
            const int64_t span = (width - 1) * s;  // input positions between the first and last output
            // Padding 1 on both sides with a kernel of 3: (span + 1 + 2 - 3) / s + 1 = span / s +
            // 1 = width.
            cases.push_back(
                {{1, 3, 5, span + 1}, {3, 1, 3, 3}, {s, s}, {1, 1}, 3, "custom", {1, 1, 1, 1}, true});
            // Valid padding with a kernel of 3 on span + 3 positions: span / s + 1 = width along
            // the line, and the height is strided by 2.
            cases.push_back({{1, 2, 4, span + 3}, {2, 1, 3, 3}, {2, s}, {1, 1}, 2, "valid", {}, false});
            // The kernel of 3 dilated by 2 spans 5; the width pads 2 before and 0 after, so span +
            // 3 + 2 - 5 = span and the output is again width.
            cases.push_back(
                {{1, 2, 6, span + 3}, {2, 1, 2, 3}, {1, s}, {2, 2}, 2, "custom", {0, 1, 2, 0}, true});
            // Two groups with four outputs give two outputs per input channel; padded length span
            // + s + 3 less the kernel of 4 is span + s - 1, which divided by s and plus 1 is
            // width.
            cases.push_back({{1, 2, span + 2 + s - 1}, {4, 1, 4}, {s}, {1}, 2, "custom", {0, 2}, true});
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(shapeText(c.x) + " * " + shapeText(c.weight) + " strides " + shapeText(c.strides) + " " +
                     c.padType + " groups " + std::to_string(c.groups));
        // For fp16 the inputs, weight and bias are rounded to half before the reference sees them,
        // so only the kernel's own rounding and the final rounding of expected remain.
        for (const std::string dtype : {"fp32", "fp16"}) {
            const bool half = dtype == "fp16";
            const auto x = ramp(elementCount(c.x).value(), 0.5f);
            const auto w = ramp(elementCount(c.weight).value(), 0.25f);
            const auto bias = c.bias ? ramp(c.weight[0], 1.0f) : std::vector<float>{};
            Shape outShape;
            const auto expected = referenceConv(c, half ? roundedToHalf(x) : x, half ? roundedToHalf(w) : w,
                                                half ? roundedToHalf(bias) : bias, outShape);
            // Arguments are written in the same order every time, with bias and pad only when the
            // case uses them.
            std::string call = "conv(";
            if (c.bias) call += "bias = " + floatList({c.weight[0]}, bias, dtype) + ", ";
            call += "dilations = " + intList(c.dilations) + ", groups = int32(" + std::to_string(c.groups) +
                    "), ";
            if (c.padType == "custom") call += "pad = " + intList(c.pad) + ", ";
            call += "pad_type = string(\"" + c.padType + "\"), strides = " + intList(c.strides) +
                    ", weight = " + floatList(c.weight, w, dtype) + ", x = x)";
            // The declared result type is the reference shape, so the run is checked against the
            // shape referenceConv computed.
            const Tensor out = runOperation(
                "ios17", {{"x", half ? f16(c.x, x) : f32(c.x, x)}},
                toString(Type::tensor(half ? DataType::float16 : DataType::float32, outShape)), call);
            expectValues(out, half ? roundedToHalf(expected) : expected, half ? 4e-3f : 1e-5f);
        }
    }
}

// Input [1, 4, 5] under a zero weight [2, 4, 3]: same_lower is accepted under ios16 but refused
// under ios15, 3 groups do not divide 4 channels, a stride of 0 is refused, and valid padding
// gives a length of 5 - 3 + 1 = 3, so a declared length of 4 is refused.
TEST(ConvolutionKernelTest, RefusesGeometryThatDoesNotFit) {
    auto conv = [](const std::string& opset, const std::string& resultType, const std::string& arguments) {
        return runOperation(opset, {{"x", f32({1, 4, 5}, ramp(20))}}, resultType,
                            "conv(" + arguments + ", weight = tensor<fp32, [2, 4, 3]>(" +
                                "[[[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]], [[0, 0, 0], [0, 0, 0], [0, "
                                "0, 0], [0, 0, 0]]]), x = x)");
    };
    EXPECT_NO_THROW(conv("ios16", "tensor<fp32, [1, 2, 5]>", "pad_type = string(\"same_lower\")"));
    EXPECT_THROW(conv("ios15", "tensor<fp32, [1, 2, 5]>", "pad_type = string(\"same_lower\")"), ProgramError);
    EXPECT_THROW(conv("ios17", "tensor<fp32, [1, 2, 3]>", "groups = int32(3)"), ProgramError);
    EXPECT_THROW(conv("ios17", "tensor<fp32, [1, 2, 3]>", "strides = tensor<int32, [1]>([0])"), ProgramError);
    EXPECT_THROW(conv("ios17", "tensor<fp32, [1, 2, 4]>", "pad_type = string(\"valid\")"), ProgramError);
}

// With 4 channels the conv fits and gives [1, 2, 3]; 6 or 2 channels disagree with the weight's 4
// input channels and must fail at run time as executionFailed, not be accepted.
TEST(ConvolutionKernelTest, FlexibleInputsAreCheckedAgainstTheWeightWhenTheyArrive) {
    // The result shape is fixed by the weight while the input's channel count is flexible.
    const auto program = programFromText(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?, 5]> x) {\n"
        "        tensor<fp32, [1, 2, 3]> out = conv(pad_type = string(\"valid\"), weight = tensor<fp32, [2, "
        "4, 3]>("
        "[[[1, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 0]], [[0, 0, 0], [0, 0, 0], [0, 0, 0], [0, 0, 1]]]), x = "
        "x)"
        "[name = string(\"op\")];\n    } -> (out);\n}\n");
    const auto fits = runMain(*program, {{"x", f32({1, 4, 5}, ramp(20))}});
    EXPECT_EQ(fits.at(0).shape(), (Shape{1, 2, 3}));
    for (int64_t channels : {6, 2}) {
        try {
            runMain(*program, {{"x", f32({1, channels, 5}, ramp(channels * 5))}});
            ADD_FAILURE() << channels << " channels accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed) << error.what();
        }
    }
}

// One conv, its activation and an optional residual input, named for the path the case is meant to
// reach.
struct FusedConvCase {
    std::string name;
    ConvCase conv;
    std::string activation;  // relu or sigmoid
    bool residual;           // the output of the activation plus the input `r`
};

/// Normally distributed values: products of them have no exact cancellations to magnify rounding.
std::vector<float> spread(int64_t count, float scale, uint32_t seed) {
    return normalValues(static_cast<size_t>(count), scale, seed);
}

// A convolution followed by its activation and a residual add runs as one step on every path (a
// weight prepared for oneDNN, the direct loop of one input channel per output, im2col with a small
// weight), and gives what the three operations give.
TEST(ConvolutionKernelTest, FusedActivationAndResidualOnEveryPath) {
    const std::vector<FusedConvCase> cases = {
        {"one input channel, strided (direct)",
         {{1, 1, 15, 12}, {8, 1, 3, 3}, {2, 2}, {1, 1}, 1, "custom", {1, 1, 1, 1}, true},
         "relu",
         false},
        {"one input channel into many, over more positions than a chunk",
         {{2, 1, 50, 41}, {12, 1, 3, 3}, {2, 1}, {1, 1}, 1, "custom", {1, 1, 1, 1}, true},
         "sigmoid",
         true},
        {"depthwise (direct)", {{1, 6, 20}, {6, 1, 9}, {1}, {1}, 6, "custom", {4, 4}, true}, "sigmoid", true},
        {"depthwise, strided over short lines (direct)",
         {{1, 4, 9, 33}, {4, 1, 3, 3}, {2, 2}, {1, 1}, 4, "custom", {1, 1, 1, 1}, true},
         "relu",
         true},
        {"small 1-D weight (channel planes)",
         {{1, 4, 12}, {5, 4, 3}, {1}, {1}, 1, "same", {}, true},
         "relu",
         true},
        {"small 1-D weight over a long line (channel planes, in pieces of positions)",
         {{2, 16, 700}, {8, 16, 5}, {1}, {2}, 1, "custom", {3, 6}, true},
         "sigmoid",
         true},
        {"small strided weight (im2col)",
         {{1, 4, 12}, {5, 4, 3}, {2}, {1}, 1, "same", {}, true},
         "relu",
         true},
        {"1-D over long lines (prepared, in pieces of positions)",
         {{2, 32, 300}, {64, 32, 3}, {1}, {1}, 1, "custom", {1, 1}, true},
         "relu",
         true},
        {"pointwise over many positions (prepared, in blocks of positions)",
         {{1, 128, 1200}, {128, 128, 1}, {1}, {1}, 1, "valid", {}, true},
         "relu",
         true},
        {"pointwise over channel planes of two batches (prepared, multiplied in place)",
         {{2, 128, 20, 35}, {128, 128, 1, 1}, {1, 1}, {1, 1}, 1, "valid", {}, true},
         "sigmoid",
         true},
    };
    // Every case has a bias; the reference applies the activation after the bias and then adds r,
    // the order the program text uses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = spread(elementCount(c.conv.x).value(), 1.0f, 1);
        const auto w = spread(elementCount(c.conv.weight).value(), 0.1f, 2);
        const auto bias = spread(c.conv.weight[0], 0.5f, 3);
        Shape outShape;
        auto expected = referenceConv(c.conv, x, w, bias, outShape);
        // The residual input has the conv's output shape, so it can be added element by element in
        // both the reference and the program.
        const auto r = spread(elementCount(outShape).value(), 1.0f, 4);
        for (size_t i = 0; i < expected.size(); ++i) {
            const float v = expected[i];
            expected[i] = c.activation == "relu" ? std::max(v, 0.0f) : 1.0f / (1.0f + std::exp(-v));
            if (c.residual) expected[i] += r[i];
        }
        const std::string outType = toString(Type::tensor(DataType::float32, outShape));
        std::string call = "conv(bias = " + floatList({c.conv.weight[0]}, bias, "fp32") +
                           ", dilations = " + intList(c.conv.dilations) + ", groups = int32(" +
                           std::to_string(c.conv.groups) + "), ";
        if (c.conv.padType == "custom") call += "pad = " + intList(c.conv.pad) + ", ";
        call += "pad_type = string(\"" + c.conv.padType + "\"), strides = " + intList(c.conv.strides) +
                ", weight = " + floatList(c.conv.weight, w, "fp32") + ", x = x)";
        // The program chains c = conv, a = activation(c) and, with a residual, out = add(a, r);
        // its result is the last of these.
        std::string body = "        " + outType + " c = " + call + "[name = string(\"c\")];\n";
        body += "        " + outType + " a = " + c.activation + "(x = c)[name = string(\"a\")];\n";
        std::string result = "a";
        if (c.residual) {
            body += "        " + outType + " out = add(x = a, y = r)[name = string(\"out\")];\n";
            result = "out";
        }
        const std::string text = "program(1.3)\n{\n    func main<ios17>(" +
                                 toString(Type::tensor(DataType::float32, c.conv.x)) + " x, " + outType +
                                 " r) {\n" + body + "    } -> (" + result + ");\n}\n";
        const auto program = programFromText(text);
        // One step for two or three operations shows the activation and the add were fused into
        // the conv rather than run separately.
        EXPECT_EQ(program->function("main").stepCount(), 1u);
        const auto out = runMain(*program, {{"x", f32(c.conv.x, x)}, {"r", f32(outShape, r)}});
        EXPECT_EQ(out.at(0).shape(), outShape);
        // Only fp32 is used here, with a tolerance of 1e-4 for the sums over spread values.
        expectValues(out.at(0), expected, 1e-4f);
    }
}

}  // namespace
}  // namespace platform::ml::program
