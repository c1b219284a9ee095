/*
 * Checks the pooling kernels (max, avg, l2) and the transposed convolution kernel by writing a
 * one-operation program as text, running it through runOperation in fp32 and in fp16, and
 * comparing the result with expected values written out by hand or with the reference loops
 * defined here. The helpers ints, resultType and floats build the call's int32 tensor literals,
 * the result type text and the input tensor for a dtype name. For fp16 the inputs are rounded to
 * half first, so that the reference reads exactly the values the kernel reads, and the tolerance
 * is looser. Each kernel also gets a table of calls that must throw ProgramError.
 */
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Builds an int32 tensor literal for the program text, e.g. {3, 2} gives "tensor<int32, [2]>([3,
// 2])"; an empty vector gives a size of 0 and empty brackets.
std::string ints(const std::vector<int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

// Any dtype other than "fp16" is taken as float32; floats below uses the same rule.
std::string resultType(const std::string& dtype, const Shape& shape) {
    return toString(Type::tensor(dtype == "fp16" ? DataType::float16 : DataType::float32, shape));
}

Tensor floats(const std::string& dtype, Shape shape, const std::vector<float>& values) {
    return dtype == "fp16" ? f16(std::move(shape), values) : f32(std::move(shape), values);
}

// Each case pools x = [1, 2, 3, 4, 5] of shape [1, 1, 5] and gives its expected shape and values.
TEST(PoolingKernelTest, OneDimensionalWindowsAndPadding) {
    struct Case {
        const char* call;
        Shape out;
        std::vector<float> expected;
        // Cases that use pad_type "same_lower" set "ios16"; RejectsBadParameters expects that pad
        // type to throw under ios15.
        const char* opset = "ios15";
    };
    // Worked values: with "same", kernel 2 and stride 2 there are 3 outputs, and (3−1)·2+2−5 = 1
    // padding cell goes after 5, so the last window averages (5+0)/2 = 2.5. With kernel 3 and
    // stride 1 there is one cell on each side: the first window gives 3/3 = 1.0, or 3/2 = 1.5 when
    // padding is excluded. "same_lower" puts its single cell at the start, so the first average is
    // 1/2 = 0.5.
    const std::vector<Case> cases = {
        {"max_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"valid\"), strides = "
         "tensor<int32, [1]>([2]), x = x)",
         {1, 1, 2},
         {2, 4}},
        {"avg_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"valid\"), strides = "
         "tensor<int32, [1]>([2]), x = x)",
         {1, 1, 2},
         {1.5f, 3.5f}},
        {"l2_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"valid\"), strides = "
         "tensor<int32, [1]>([2]), x = x)",
         {1, 1, 2},
         {std::sqrt(5.0f), 5.0f}},
        // same: the extra padding cell goes at the end; it counts in the average unless excluded.
        {"avg_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"same\"), strides = "
         "tensor<int32, [1]>([2]), x = x)",
         {1, 1, 3},
         {1.5f, 3.5f, 2.5f}},
        {"avg_pool(kernel_sizes = tensor<int32, [1]>([3]), pad_type = string(\"same\"), x = x)",
         {1, 1, 5},
         {1.0f, 2.0f, 3.0f, 4.0f, 3.0f}},
        {"avg_pool(exclude_padding_from_average = bool(true), kernel_sizes = tensor<int32, [1]>([3]), "
         "pad_type = "
         "string(\"same\"), x = x)",
         {1, 1, 5},
         {1.5f, 2.0f, 3.0f, 4.0f, 4.5f}},
        {"max_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"same_lower\"), x = x)",
         {1, 1, 5},
         {1, 2, 3, 4, 5},
         "ios16"},
        {"avg_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"same_lower\"), x = x)",
         {1, 1, 5},
         {0.5f, 1.5f, 2.5f, 3.5f, 4.5f},
         "ios16"},
        // ceil_mode keeps the partial last window.
        {"max_pool(ceil_mode = bool(true), kernel_sizes = tensor<int32, [1]>([2]), pad_type = "
         "string(\"valid\"), "
         "strides = tensor<int32, [1]>([2]), x = x)",
         {1, 1, 3},
         {2, 4, 5}},
        // A window longer than the (padded) input has no position: an empty result.
        {"max_pool(kernel_sizes = tensor<int32, [1]>([6]), pad_type = string(\"valid\"), x = x)", {1, 1, 0}, {}},
        {"avg_pool(kernel_sizes = tensor<int32, [1]>([8]), pad = tensor<int32, [2]>([1, 1]), pad_type = "
         "string(\"custom\"), strides = tensor<int32, [1]>([2]), x = x)",
         {1, 1, 0},
         {}},
        {"l2_pool(ceil_mode = bool(true), kernel_sizes = tensor<int32, [1]>([7]), pad_type = string(\"valid\"), "
         "strides = tensor<int32, [1]>([3]), x = x)",
         {1, 1, 0},
         {}},
        // A custom pad never wins a maximum.
        {"max_pool(kernel_sizes = tensor<int32, [1]>([2]), pad = tensor<int32, [2]>([1, 1]), pad_type = "
         "string(\"custom\"), strides = tensor<int32, [1]>([2]), x = x)",
         {1, 1, 3},
         {1, 3, 5}},
    };
    // Every case runs in both dtypes; fp16 is held to 1e-3 and fp32 to 1e-6.
    for (const std::string dtype : {"fp32", "fp16"}) {
        for (const auto& testCase : cases) {
            SCOPED_TRACE(dtype + " " + testCase.call);
            const Tensor x = floats(dtype, {1, 1, 5}, {1, 2, 3, 4, 5});
            Tensor out =
                runOperation(testCase.opset, {{"x", x}}, resultType(dtype, testCase.out), testCase.call);
            EXPECT_EQ(out.shape(), testCase.out);
            expectValues(out, testCase.expected, dtype == "fp16" ? 1e-3f : 1e-6f);
        }
    }
}

/// Reference 2-D pooling with explicit padding (cells outside x are skipped).
std::vector<float> referencePool2d(const std::string& kind, const std::vector<float>& x, int64_t planes,
                                   int64_t h, int64_t w, int64_t kh, int64_t kw, int64_t sh, int64_t sw,
                                   int64_t top, int64_t left, int64_t oh, int64_t ow, bool exclude) {
    // Results come in plane, row, column order. Window cell (a, b) of output (i, j) reads input
    // cell (i·sh + a − top, j·sw + b − left). Cells outside x are skipped, so padding never enters
    // a maximum or a sum of squares.
    std::vector<float> out;
    for (int64_t p = 0; p < planes; ++p)
        for (int64_t i = 0; i < oh; ++i)
            for (int64_t j = 0; j < ow; ++j) {
                // The maximum starts from −1e30 so that the first cell inside x replaces it.
                float acc = kind == "max" ? -1e30f : 0.0f;
                int64_t cells = 0;
                for (int64_t a = 0; a < kh; ++a)
                    for (int64_t b = 0; b < kw; ++b) {
                        const int64_t r = i * sh + a - top, c = j * sw + b - left;
                        if (r < 0 || r >= h || c < 0 || c >= w) continue;
                        const float v = x[static_cast<size_t>((p * h + r) * w + c)];
                        ++cells;
                        if (kind == "max") acc = std::max(acc, v);
                        if (kind == "avg") acc += v;
                        if (kind == "l2") acc += v * v;
                    }
                // Only avg uses exclude: a window with 4 of its 6 cells inside x divides by 4 when
                // excluding and by kh·kw = 6 otherwise.
                if (kind == "avg") acc /= exclude ? static_cast<float>(cells) : static_cast<float>(kh * kw);
                if (kind == "l2") acc = std::sqrt(acc);
                out.push_back(acc);
            }
    return out;
}

// x is [2, 3, 7, 6], so the reference sees 6 planes of 7×6.
TEST(PoolingKernelTest, TwoDimensionalMatchesReference) {
    const int64_t h = 7, w = 6;
    for (const std::string dtype : {"fp32", "fp16"})
        for (const std::string kind : {"max", "avg", "l2"})
            for (bool exclude : {false, true}) {
                SCOPED_TRACE(dtype + " " + kind + (exclude ? " exclude" : ""));
                // ramp fills the input from a fixed step (0.25 here), so each run uses the same
                // values.
                auto values = ramp(2 * 3 * h * w, 0.25f);
                // Rounding before the tensor and the reference are both built keeps the reference
                // on the half values the kernel actually reads.
                if (dtype == "fp16") values = roundedToHalf(values);
                // kernel 3x2, strides 2x1, pad top 1 bottom 0 left 1 right 1.
                const int64_t oh = (h + 1 - 3) / 2 + 1, ow = (w + 2 - 2) / 1 + 1;
                std::string call = kind + "_pool(kernel_sizes = " + ints({3, 2}) +
                                   ", pad = " + ints({1, 0, 1, 1}) +
                                   ", pad_type = string(\"custom\"), strides = " + ints({2, 1}) + ", x = x";
                // exclude_padding_from_average is written only for avg; max and l2 run the same
                // call twice, once for each value of exclude.
                if (kind == "avg")
                    call += std::string(", exclude_padding_from_average = ") +
                            (exclude ? "bool(true)" : "bool(false)");
                call += ")";
                const Tensor out = runOperation("ios15", {{"x", floats(dtype, {2, 3, h, w}, values)}},
                                                resultType(dtype, {2, 3, oh, ow}), call);
                expectValues(out, referencePool2d(kind, values, 6, h, w, 3, 2, 2, 1, 1, 1, oh, ow, exclude),
                             dtype == "fp16" ? 2e-3f : 1e-5f);
            }
}

// Calls that must throw: no pad_type; same_lower under ios15; two kernel sizes for a
// one-dimensional input; a kernel of 0; ceil_mode together with a custom pad. The result type
// leaves the length as ?.
TEST(PoolingKernelTest, RejectsBadParameters) {
    const std::vector<NamedInput> input = {{"x", f32({1, 1, 4}, {1, 2, 3, 4})}};
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"ios15", "max_pool(kernel_sizes = tensor<int32, [1]>([2]), x = x)"},  // pad_type is required
        {"ios15",
         "max_pool(kernel_sizes = tensor<int32, [1]>([2]), pad_type = string(\"same_lower\"), x = x)"},
        {"ios15", "max_pool(kernel_sizes = tensor<int32, [2]>([2, 2]), pad_type = string(\"valid\"), x = x)"},
        {"ios15", "max_pool(kernel_sizes = tensor<int32, [1]>([0]), pad_type = string(\"valid\"), x = x)"},
        {"ios15",
         "max_pool(ceil_mode = bool(true), kernel_sizes = tensor<int32, [1]>([2]), pad = tensor<int32, "
         "[2]>([1, 0]), pad_type = string(\"custom\"), x = x)"},
    };
    for (const auto& [opset, call] : cases) {
        SCOPED_TRACE(call);
        EXPECT_THROW(runOperation(opset, input, "tensor<fp32, [1, 1, ?]>", call), ProgramError);
    }
}

// ---------------------------------------------------------------------------------------------------------

struct TransposeCase {
    // The input, laid out as the comment gives.
    Shape x;       // [N, Cin, H, W]
    // The weight, laid out as the comment gives, so its dimension 1 is output channels per group.
    Shape weight;  // [Cin, Cout/groups, KH, KW]
    std::vector<int64_t> strides, dilations;
    int64_t groups;
    std::string padType;
    // Read only with "custom", as [top, bottom, left, right]; the test takes top from element 0
    // and left from element 2.
    std::vector<int64_t> pad;  // custom
    // For the hand-written cases this equals the full size (x−1)·s + (k−1)·d + 1 minus padding,
    // e.g. (3−1)·2 + (3−1)·2 + 1 − 1 − 2 = 6 rows in the custom case.
    Shape out;                 // expected result shape
    // Empty means no output_shape is passed to the call.
    std::vector<int64_t> outputShape = {};
};

/// Scatter-add of every input cell times the kernel, then cropping `before` cells.
std::vector<float> referenceConvTranspose(const TransposeCase& c, const std::vector<float>& x,
                                          const std::vector<float>& w, const std::vector<float>& bias,
                                          int64_t top, int64_t left) {
    // Each output channel is first set to its bias (or 0). Then every input cell adds x·w at each
    // kernel tap, at the position computed from stride and dilation minus the crop, and positions
    // outside the result are dropped.
    const int64_t n = c.x[0], cin = c.x[1], h = c.x[2], wd = c.x[3];
    const int64_t gOut = c.weight[1], kh = c.weight[2], kw = c.weight[3];
    const int64_t cout = gOut * c.groups, gIn = cin / c.groups;
    const int64_t oh = c.out[2], ow = c.out[3];
    std::vector<float> out(static_cast<size_t>(n * cout * oh * ow));
    for (int64_t b = 0; b < n; ++b)
        for (int64_t o = 0; o < cout; ++o)
            for (int64_t i = 0; i < oh * ow; ++i)
                out[static_cast<size_t>((b * cout + o) * oh * ow + i)] =
                    bias.empty() ? 0 : bias[static_cast<size_t>(o)];
    for (int64_t b = 0; b < n; ++b)
        for (int64_t ci = 0; ci < cin; ++ci)
            for (int64_t ol = 0; ol < gOut; ++ol) {
                // Input channel ci belongs to group ci / gIn. With cin 4, groups 2 and gOut 1,
                // channels 0 and 1 feed output 0 and channels 2 and 3 feed output 1.
                const int64_t o = (ci / gIn) * gOut + ol;
                for (int64_t i = 0; i < h; ++i)
                    for (int64_t j = 0; j < wd; ++j)
                        for (int64_t a = 0; a < kh; ++a)
                            for (int64_t e = 0; e < kw; ++e) {
                                const int64_t r = i * c.strides[0] + a * c.dilations[0] - top;
                                const int64_t q = j * c.strides[1] + e * c.dilations[1] - left;
                                // Cells cropped by padding fall outside [0, oh) × [0, ow) and are
                                // skipped. Cells past the full size, added by output_shape, get
                                // nothing and keep only the bias.
                                if (r < 0 || r >= oh || q < 0 || q >= ow) continue;
                                out[static_cast<size_t>(((b * cout + o) * oh + r) * ow + q)] +=
                                    x[static_cast<size_t>(((b * cin + ci) * h + i) * wd + j)] *
                                    w[static_cast<size_t>(((ci * gOut + ol) * kh + a) * kw + e)];
                            }
            }
    return out;
}

// Worked sizes: the first case gives (3−1)+2 = 4 by (4−1)+2 = 5. The "same" case gives 3·2 = 6 by
// 6, with crops (7−6)/2 = 0 rows and (8−6)/2 = 1 column. The last case has a full size of 5×5, and
// output_shape extends it to 6 rows.
TEST(ConvTransposeKernelTest, MatchesScatterAddReference) {
    const std::vector<TransposeCase> cases = {
        {{1, 2, 3, 4}, {2, 3, 2, 2}, {1, 1}, {1, 1}, 1, "valid", {}, {1, 3, 4, 5}},
        {{2, 2, 3, 3}, {2, 2, 3, 3}, {2, 2}, {1, 1}, 1, "valid", {}, {2, 2, 7, 7}},
        {{1, 4, 3, 2}, {4, 1, 3, 2}, {2, 3}, {2, 1}, 2, "custom", {1, 2, 0, 1}, {1, 2, 6, 4}},
        // same: D·s cells, the smaller half of the surplus cropped at the start.
        {{1, 2, 3, 3}, {2, 2, 3, 4}, {2, 2}, {1, 1}, 1, "same", {}, {1, 2, 6, 6}},
        // output_shape wins (extra cells at the end).
        {{1, 1, 2, 2}, {1, 1, 3, 3}, {2, 2}, {1, 1}, 1, "valid", {}, {1, 1, 6, 5}, {1, 1, 6, 5}},
    };
    for (const std::string dtype : {"fp32", "fp16"})
        for (bool withBias : {false, true})
            for (const auto& c : cases) {
                SCOPED_TRACE(dtype + " " + shapeText(c.x) + " " + c.padType + (withBias ? " bias" : ""));
                const int64_t xCount = *elementCount(c.x), wCount = *elementCount(c.weight);
                // The weights are shifted by 0.05 after the ramp.
                auto x = ramp(xCount, 0.3f), w = ramp(wCount, 0.2f);
                for (float& v : w)
                    v += 0.05f;
                const int64_t cout = c.weight[1] * c.groups;
                std::vector<float> bias;
                if (withBias)
                    for (int64_t o = 0; o < cout; ++o)
                        bias.push_back(0.5f - 0.25f * static_cast<float>(o));
                // The comma operator rounds both x and w; the bias stays in float, since fp16 bias
                // tensors are built from the same values through floats.
                if (dtype == "fp16") x = roundedToHalf(x), w = roundedToHalf(w);
                int64_t top = 0, left = 0;
                if (c.padType == "custom") top = c.pad[0], left = c.pad[2];
                // "same" gives D·s cells; the surplus of the full size over that is split, and
                // integer division puts the smaller half at the start.
                if (c.padType == "same") {
                    const int64_t fullH =
                        (c.x[2] - 1) * c.strides[0] + (c.weight[2] - 1) * c.dilations[0] + 1;
                    const int64_t fullW =
                        (c.x[3] - 1) * c.strides[1] + (c.weight[3] - 1) * c.dilations[1] + 1;
                    top = (fullH - c.x[2] * c.strides[0]) / 2;
                    left = (fullW - c.x[3] * c.strides[1]) / 2;
                }
                std::vector<NamedInput> inputs = {{"x", floats(dtype, c.x, x)},
                                                  {"w", floats(dtype, c.weight, w)}};
                std::string call = "conv_transpose(dilations = " + ints(c.dilations) + ", groups = int32(" +
                                   std::to_string(c.groups) + "), pad_type = string(\"" + c.padType +
                                   "\"), strides = " + ints(c.strides) + ", weight = w, x = x";
                // pad and output_shape are written only when the case sets them, so "valid" and
                // "same" calls carry neither.
                if (!c.pad.empty()) call += ", pad = " + ints(c.pad);
                if (!c.outputShape.empty()) call += ", output_shape = " + ints(c.outputShape);
                if (withBias) {
                    inputs.push_back({"b", floats(dtype, {cout}, bias)});
                    call += ", bias = b";
                }
                call += ")";
                const Tensor out = runOperation("ios15", inputs, resultType(dtype, c.out), call);
                EXPECT_EQ(out.shape(), c.out);
                expectValues(out, referenceConvTranspose(c, x, w, bias, top, left),
                             dtype == "fp16" ? 3e-3f : 1e-5f);
            }
}

// One-dimensional case, with no groups; the kernel is a single length.
struct TransposeCase1d {
    int64_t batch, inChannels, outChannels, inSize, kernel, stride, dilation;
    std::string padType;
    std::vector<int64_t> pad;    // custom: before, after
    int64_t extra = 0;           // cells added at the end through output_shape
};

/// The one-dimensional scatter-add in double: full result, then `crop` cells dropped at the start.
std::vector<float> referenceConvTranspose1d(const TransposeCase1d& c, int64_t outSize, int64_t crop,
                                            const std::vector<float>& x, const std::vector<float>& w,
                                            const std::vector<float>& bias) {
    // Sums in double, so the fp32 tolerance of 2e-6 measures the kernel's error alone; the values
    // are converted to float on return.
    std::vector<double> out(static_cast<size_t>(c.batch * c.outChannels * outSize));
    for (int64_t n = 0; n < c.batch; ++n)
        for (int64_t o = 0; o < c.outChannels; ++o) {
            double* line = out.data() + (n * c.outChannels + o) * outSize;
            std::fill(line, line + outSize, bias.empty() ? 0.0 : bias[static_cast<size_t>(o)]);
            for (int64_t ci = 0; ci < c.inChannels; ++ci)
                for (int64_t t = 0; t < c.inSize; ++t)
                    for (int64_t k = 0; k < c.kernel; ++k) {
                        // Input t at tap k lands at t·stride + k·dilation − crop, e.g. t = 2,
                        // stride 8, k = 3, crop 4 gives 15.
                        const int64_t p = t * c.stride + k * c.dilation - crop;
                        if (p < 0 || p >= outSize) continue;
                        line[p] += static_cast<double>(x[static_cast<size_t>((n * c.inChannels + ci) * c.inSize + t)]) *
                                   w[static_cast<size_t>((ci * c.outChannels + o) * c.kernel + k)];
                    }
        }
    return {out.begin(), out.end()};
}

TEST(ConvTransposeKernelTest, OneDimensionalMatchesScatterAddReference) {
    // One-dimensional transposed convolutions without groups run as a product and col2im in blocks
    // of output channels and runs of positions: strided, dilated, padded, cropped past the inputs,
    // extended by output_shape, and large enough for several blocks and runs.
    const std::vector<TransposeCase1d> cases = {
        {1, 3, 2, 5, 4, 2, 1, "valid", {}},
        {2, 8, 5, 37, 16, 8, 1, "custom", {4, 4}},      // a vocoder's ×8 upsampling
        {1, 4, 3, 20, 3, 2, 3, "custom", {2, 5}},       // dilated
        {1, 5, 4, 9, 7, 3, 1, "same", {}},
        {1, 3, 2, 6, 4, 2, 1, "custom", {1, 1}, 3},     // output_shape longer than the result
        {2, 6, 40, 700, 11, 5, 1, "custom", {3, 3}},    // several channel blocks and position runs
        {1, 2, 3, 2, 9, 1, 2, "valid", {}},             // kernel far longer than the input
        {1, 2, 2, 4, 5, 3, 1, "custom", {6, 2}},        // the crop skips whole inputs
        {1, 3, 2, 5, 1, 4, 1, "valid", {}},             // gaps that only the bias fills
        {1, 3, 300, 3, 2, 2, 1, "valid", {}, 5},        // channels not a multiple of the block
        {1, 2, 3, 10, 200, 4, 1, "valid", {}},          // taps enough for a block of one channel
    };
    for (const std::string dtype : {"fp32", "fp16"})
        for (bool withBias : {false, true})
            for (const auto& c : cases) {
                // Full lengths: the vocoder case gives (37−1)·8 + 15 + 1 = 304, and pad {4, 4}
                // leaves 296 with a crop of 4. The "same" case gives (9−1)·3 + 6 + 1 = 31 against
                // 9·3 = 27, so the crop is (31−27)/2 = 2.
                const int64_t full = (c.inSize - 1) * c.stride + (c.kernel - 1) * c.dilation + 1;
                int64_t outSize = full, crop = 0;
                if (c.padType == "custom") outSize = full - c.pad[0] - c.pad[1], crop = c.pad[0];
                // When the full length is shorter than inSize·stride, the crop is 0 and the cells
                // past it keep only the bias.
                if (c.padType == "same") outSize = c.inSize * c.stride, crop = std::max<int64_t>(0, full - outSize) / 2;
                // The extra case gives (6−1)·2 + 3 + 1 − 2 = 12, then 15 through output_shape.
                outSize += c.extra;
                const Shape xShape{c.batch, c.inChannels, c.inSize}, wShape{c.inChannels, c.outChannels, c.kernel};
                const Shape outShape{c.batch, c.outChannels, outSize};
                SCOPED_TRACE(dtype + " x " + shapeText(xShape) + " w " + shapeText(wShape) + " " + c.padType +
                             (withBias ? " bias" : ""));
                // Fixed seeds (7, 8, 9) give the same values on every run.
                auto x = normalValues(static_cast<size_t>(*elementCount(xShape)), 1.0f, 7);
                auto w = normalValues(static_cast<size_t>(*elementCount(wShape)), 0.3f, 8);
                std::vector<float> bias;
                if (withBias) bias = normalValues(static_cast<size_t>(c.outChannels), 1.0f, 9);
                if (dtype == "fp16") x = roundedToHalf(x), w = roundedToHalf(w), bias = roundedToHalf(bias);
                std::vector<NamedInput> inputs = {{"x", floats(dtype, xShape, x)}, {"w", floats(dtype, wShape, w)}};
                std::string call = "conv_transpose(dilations = " + ints({c.dilation}) + ", pad_type = string(\"" +
                                   c.padType + "\"), strides = " + ints({c.stride}) + ", weight = w, x = x";
                if (!c.pad.empty()) call += ", pad = " + ints(c.pad);
                // output_shape is written as the whole [batch, channels, length] shape, only when
                // extra is nonzero.
                if (c.extra != 0) call += ", output_shape = " + ints(outShape);
                if (withBias) {
                    inputs.push_back({"b", floats(dtype, {c.outChannels}, bias)});
                    call += ", bias = b";
                }
                call += ")";
                const Tensor out = runOperation("ios15", inputs, resultType(dtype, outShape), call);
                EXPECT_EQ(out.shape(), outShape);
                expectValues(out, referenceConvTranspose1d(c, outSize, crop, x, w, bias),
                             dtype == "fp16" ? 4e-3f : 2e-6f);
            }
}

// With stride 2, input t writes cells 2t and 2t+1, giving [1, 10, 2, 20, 3, 30]. With stride 1 the
// length is (3−1)+2 = 4 and overlapping taps add up: [1, 10+2, 20+3, 30].
TEST(ConvTransposeKernelTest, OneDimensionalAndErrors) {
    // x [1, 1, 3], kernel [1, 1, 2], stride 2: each input writes two cells.
    const std::vector<NamedInput> inputs = {{"x", f32({1, 1, 3}, {1, 2, 3})}, {"w", f32({1, 1, 2}, {1, 10})}};
    expectValues(runOperation("ios15", inputs, "tensor<fp32, [1, 1, 6]>",
                              "conv_transpose(strides = tensor<int32, [1]>([2]), weight = w, x = x)"),
                 {1, 10, 2, 20, 3, 30});
    // Overlapping windows add up.
    expectValues(
        runOperation("ios15", inputs, "tensor<fp32, [1, 1, 4]>", "conv_transpose(weight = w, x = x)"),
        {1, 12, 23, 30});
    // Calls that must throw: two groups over one input channel; a custom pad of 3+3, more than the
    // full length of 4; a stride of 0; an output_shape with 2 channels where the weight gives 1.
    const std::vector<const char*> bad = {
        "conv_transpose(groups = int32(2), weight = w, x = x)",
        "conv_transpose(pad = tensor<int32, [2]>([3, 3]), pad_type = string(\"custom\"), weight = w, x = x)",
        "conv_transpose(strides = tensor<int32, [1]>([0]), weight = w, x = x)",
        "conv_transpose(output_shape = tensor<int32, [3]>([1, 2, 4]), weight = w, x = x)",
    };
    for (const char* call : bad) {
        SCOPED_TRACE(call);
        // The result type leaves channels and length as ?, so each throw comes from the call's
        // parameters.
        EXPECT_THROW(runOperation("ios15", inputs, "tensor<fp32, [1, ?, ?]>", call), ProgramError);
    }
}

}  // namespace
}  // namespace platform::ml::program
