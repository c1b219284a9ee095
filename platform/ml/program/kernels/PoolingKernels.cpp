// avg_pool, max_pool and l2_pool over 1 to 3 spatial dimensions, and conv_transpose
// (one-dimensional ones without groups as a product and col2im, TransposedConvolution.hpp;
// the others as a direct scatter-add, parallel over batch and channel groups).
//
// A pooling window that covers only padding (custom pads at least as wide as the
// kernel) gives 0 for every kind.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/TransposedConvolution.hpp"

namespace platform::ml::program {

namespace {

// Valid pads nothing and custom takes its pads from "pad". Same and sameLower split the padding
// that makes ceil(size / stride) windows fit: same puts the odd extra cell after, sameLower
// before.
enum class PadType { valid, custom, same, sameLower };

/// Bound on kernel sizes, strides, dilations, pads and groups so that geometry cannot overflow.
constexpr int64_t kLargestStep = int64_t{1} << 24;

// Padding of one spatial dimension, in cells, before its first and after its last input cell.
struct Padding {
    int64_t before = 0;
    int64_t after = 0;
};

// Reads "pad_type" with `fallback` as its default. "same_lower" is recognised only when
// allowSameLower is set: pooling passes true and conv_transpose false, so for conv_transpose it
// fails as an unknown pad type. It also needs opset iOS16 or later.
PadType readPadType(KernelBuilder& builder, std::optional<std::string> fallback, bool allowSameLower) {
    const std::string name = builder.stringParameter("pad_type", std::move(fallback));
    if (name == "valid") return PadType::valid;
    if (name == "custom") return PadType::custom;
    if (name == "same") return PadType::same;
    if (name == "same_lower" && allowSameLower) {
        if (builder.opset() < Opset::iOS16) builder.fail("same_lower padding needs opset ios16");
        return PadType::sameLower;
    }
    builder.fail("unknown pad_type " + name);
}

// Returns one value per spatial dimension, defaulting to all ones, each in [minimum,
// kLargestStep]; both callers pass a minimum of 1, so no stride or dilation can be zero.
std::vector<int64_t> readSteps(KernelBuilder& builder, std::string_view name, size_t spatial,
                               int64_t minimum) {
    auto values = builder.intsParameter(name, std::vector<int64_t>(spatial, 1));
    if (values.size() != spatial) builder.fail(std::string(name) + " needs one entry per spatial dimension");
    for (int64_t value : values)
        if (value < minimum || value > kLargestStep) builder.fail(std::string(name) + " is out of range");
    return values;
}

// Only custom padding reads "pad", laid out as before and after for each dimension in turn
// (pad[2d], pad[2d + 1]). Every other pad type gets zeros, which paddingFor ignores anyway.
std::vector<int64_t> readPad(KernelBuilder& builder, PadType padType, size_t spatial) {
    if (padType != PadType::custom) return std::vector<int64_t>(2 * spatial, 0);
    auto pad = builder.intsParameter("pad", std::vector<int64_t>(2 * spatial, 0));
    if (pad.size() != 2 * spatial) builder.fail("pad needs two entries per spatial dimension");
    for (int64_t value : pad)
        if (value < 0 || value > kLargestStep) builder.fail("pad is out of range");
    return pad;
}

/// Padding of one spatial dimension as for convolution (`extent` = dilated kernel).
Padding paddingFor(PadType padType, const std::vector<int64_t>& pad, size_t d, int64_t size, int64_t stride,
                   int64_t extent) {
    // Each case is chosen from the pad type alone; `pad` is indexed only for custom, so it may
    // hold zeros for the others.
    switch (padType) {
        case PadType::valid:
            return {};
        case PadType::custom:
            return {pad[2 * d], pad[2 * d + 1]};
        case PadType::same:
        case PadType::sameLower: {
            // Total padding so that ceil(size / stride) windows fit. Size 6, stride 2, extent 3:
            // (3 − 1)·2 + 3 − 6 = 1, giving same {0, 1} and sameLower {1, 0}. It is clamped at 0
            // when the kernel is shorter than the stride, e.g. size 4, stride 4, extent 1 gives
            // −3, hence 0.
            const int64_t total =
                std::max<int64_t>(0, (ceilDivide(size, stride) - 1) * stride + extent - size);
            const int64_t smaller = total / 2;
            return padType == PadType::same ? Padding{smaller, total - smaller}
                                            : Padding{total - smaller, smaller};
        }
    }
    // Reached only if padType holds a value outside its enumerators.
    return {};
}

// With an unknown rank the caller's own count comes back, so the caller's equality check passes
// and the shape is checked again in infer once known. Otherwise the rank must be 3 to 5, giving 1
// to 3 spatial dimensions.
size_t spatialRankOf(KernelBuilder& builder, int x, size_t fallback) {
    const ValueInfo& info = builder.info(x);
    if (!info.rankKnown) return fallback;
    if (info.rank() < 3 || info.rank() > 5) builder.fail("x must have rank 3 to 5");
    return static_cast<size_t>(info.rank() - 2);
}

// ---------------------------------------------------------------------------------------------------------
// Pooling

enum class PoolKind { average, maximum, l2 };

// Pooling with parameters already checked by makePool: infer derives the output shape through
// outputSize, and compute pools each (batch, channel) plane on its own, in parallel over planes.
class PoolKernel final : public Kernel {
public:
    PoolKernel(PoolKind kind, std::vector<int64_t> kernel, std::vector<int64_t> strides, PadType padType,
               std::vector<int64_t> pad, bool ceilMode, bool excludePadding)
        : kind_(kind),
          kernel_(std::move(kernel)),
          strides_(std::move(strides)),
          padType_(padType),
          pad_(std::move(pad)),
          ceilMode_(ceilMode),
          excludePadding_(excludePadding) {}

    // Only the spatial dimensions change; batch and channels pass through, and an unknown rank
    // gives an unknown-rank result of the same type.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        // Each entry of kernel_ covers one spatial dimension, so the rank must be that count plus
        // batch and channels.
        if (x.rank() != static_cast<int64_t>(kernel_.size()) + 2)
            shapeError("x must have 2 + " + std::to_string(kernel_.size()) + " dimensions");
        // An unknown spatial size stays unknown rather than being computed.
        Shape shape{x.shape[0], x.shape[1]};
        for (size_t d = 0; d < kernel_.size(); ++d)
            shape.push_back(x.shape[2 + d] < 0 ? kUnknownDimension : outputSize(d, x.shape[2 + d]));
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    // Reads the output sizes back from yTensor, so they are whatever infer produced for these
    // input sizes.
    void compute(const KernelCall& call) const override {
        const Tensor& xTensor = *call.inputs[0];
        Tensor& yTensor = call.outputs[0];
        const size_t spatial = kernel_.size();
        // Every rank runs through one three-level loop. Spatial dimensions are right-aligned into
        // slots of size 1, kernel 1, stride 1 and pad 0; with one spatial dimension e = 2, so
        // slots 0 and 1 are single-cell dummies.
        int64_t inSize[3] = {1, 1, 1}, outSize[3] = {1, 1, 1}, kernel[3] = {1, 1, 1}, stride[3] = {1, 1, 1},
                before[3] = {0, 0, 0};
        for (size_t d = 0; d < spatial; ++d) {
            const size_t e = 3 - spatial + d;
            inSize[e] = xTensor.shape()[2 + d];
            outSize[e] = yTensor.shape()[2 + d];
            kernel[e] = kernel_[d];
            stride[e] = strides_[d];
            // Only the leading padding is needed; the trailing side is enforced by clamping
            // windows to inSize and by the output size.
            before[e] = paddingFor(padType_, pad_, d, inSize[e], strides_[d], kernel_[d]).before;
        }
        // Each (batch, channel) pair is an independent plane stored contiguously, so a chunk of
        // planes touches disjoint input and output ranges.
        const int64_t planes = xTensor.shape()[0] * xTensor.shape()[1];
        const int64_t inPlane = inSize[0] * inSize[1] * inSize[2];
        const int64_t outPlane = outSize[0] * outSize[1] * outSize[2];
        // The divisor for average pooling that counts padding cells, i.e. the full kernel volume.
        const auto windowSize = static_cast<float>(kernel[0] * kernel[1] * kernel[2]);
        FloatInput in(xTensor);
        FloatOutput out(yTensor);
        const float* source = in.data();
        float* target = out.data();
        // The grain aims at roughly 2^15 output cells per chunk: outPlane 1024 gives 32 planes.
        // Any plane over 32768 cells gives 1. The inner max guards the division when the output is
        // empty.
        parallelFor(
            planes, std::max<int64_t>(1, (int64_t{1} << 15) / std::max<int64_t>(1, outPlane)),
            [&](int64_t begin, int64_t end) {
                for (int64_t p = begin; p < end; ++p) {
                    const float* plane = source + p * inPlane;
                    float* result = target + p * outPlane;
                    for (int64_t o0 = 0; o0 < outSize[0]; ++o0)
                        for (int64_t o1 = 0; o1 < outSize[1]; ++o1)
                            for (int64_t o2 = 0; o2 < outSize[2]; ++o2) {
                                // Window origin in input coordinates; it is negative where the
                                // window starts in leading padding.
                                const int64_t start[3] = {o0 * stride[0] - before[0],
                                                          o1 * stride[1] - before[1],
                                                          o2 * stride[2] - before[2]};
                                int64_t lo[3], hi[3];
                                for (int e = 0; e < 3; ++e) {
                                    // Clamping to the input means padding cells are never read. A
                                    // window wholly in padding gets lo ≥ hi, reads nothing and
                                    // leaves cells at 0.
                                    lo[e] = std::max<int64_t>(start[e], 0);
                                    hi[e] = std::min<int64_t>(start[e] + kernel[e], inSize[e]);
                                }
                                // Maximum starts from −∞ so that any real value replaces it; sums
                                // start from 0.
                                float accumulator = kind_ == PoolKind::maximum ? -INFINITY : 0.0f;
                                int64_t cells = 0;
                                for (int64_t i0 = lo[0]; i0 < hi[0]; ++i0)
                                    for (int64_t i1 = lo[1]; i1 < hi[1]; ++i1)
                                        for (int64_t i2 = lo[2]; i2 < hi[2]; ++i2) {
                                            const float v = plane[(i0 * inSize[1] + i1) * inSize[2] + i2];
                                            ++cells;
                                            // NaN wins. std::max(accumulator, NaN) would return
                                            // accumulator, hence the explicit check. Once
                                            // accumulator is NaN, std::max keeps returning it
                                            // because every comparison with NaN is false.
                                            if (kind_ == PoolKind::maximum)
                                                accumulator = std::isnan(v) ? v : std::max(accumulator, v);
                                            else if (kind_ == PoolKind::l2)
                                                accumulator += v * v;
                                            else
                                                accumulator += v;
                                        }
                                // L2 is the square root of the sum of squares of the cells read.
                                // Average divides by the cells read when padding is excluded, else
                                // by the kernel volume. A 3×3 window on a corner with pad 1 reads
                                // 4 cells: sum/4 or sum/9. With no cells, each kind yields 0
                                // rather than −∞ or a division by zero.
                                float value = accumulator;
                                if (kind_ == PoolKind::l2) {
                                    value = std::sqrt(accumulator);
                                } else if (kind_ == PoolKind::average) {
                                    const float divisor =
                                        excludePadding_ ? static_cast<float>(cells) : windowSize;
                                    value = cells > 0 ? accumulator / divisor : 0.0f;
                                } else if (cells == 0) {
                                    value = 0.0f;
                                }
                                // Row-major index of the output cell within its plane, matching
                                // the input layout.
                                result[(o0 * outSize[1] + o1) * outSize[2] + o2] = value;
                            }
                }
            });
        // Runs only after parallelFor has returned, so every chunk has written its planes.
        out.finish();
    }

private:
    // Floor mode counts the windows that fit wholly: size 7, kernel 3, stride 2 gives 4/2 + 1 = 3.
    // Ceil mode also counts a last partial window: size 8, kernel 3, stride 2 gives 3 in floor
    // mode and (5 + 1)/2 + 1 = 4 in ceil mode.
    int64_t outputSize(size_t d, int64_t size) const {
        const Padding padding = paddingFor(padType_, pad_, d, size, strides_[d], kernel_[d]);
        const int64_t padded = size + padding.before + padding.after;
        // An input shorter than the window has no output position: an empty dimension.
        if (padded < kernel_[d]) return 0;
        if (!ceilMode_) return (padded - kernel_[d]) / strides_[d] + 1;
        int64_t count = (padded - kernel_[d] + strides_[d] - 1) / strides_[d] + 1;
        // A ceil-mode window that would start at or past the end of the input (in trailing padding
        // only) is dropped. Size 5, pads 1 and 1, kernel 2, stride 2: the fourth window starts at
        // 3·2 − 1 = 5, past the last index 4, so the count falls from 4 to 3.
        if ((count - 1) * strides_[d] >= size + padding.before) --count;
        return count;
    }

    // Which reduction compute applies; it is tested per cell inside the inner loop.
    PoolKind kind_;
    std::vector<int64_t> kernel_;
    std::vector<int64_t> strides_;
    PadType padType_;
    // Two entries per spatial dimension for custom padding, all zeros for the other pad types.
    std::vector<int64_t> pad_;
    bool ceilMode_;
    // Always false unless kind_ is average, since makePool reads the parameter only for average
    // pooling.
    bool excludePadding_;
};

// Checks the pooling parameters and builds the kernel. Kernel sizes, strides and pads are bounded
// by kLargestStep so that the geometry products stay within int64_t.
template <PoolKind kind>
std::unique_ptr<Kernel> makePool(KernelBuilder& builder) {
    const int x = builder.input("x");
    auto kernel = builder.intsParameter("kernel_sizes");
    if (kernel.empty() || kernel.size() > 3) builder.fail("kernel_sizes needs 1 to 3 entries");
    if (kind == PoolKind::l2 && kernel.size() > 2) builder.fail("l2_pool takes 1 or 2 spatial dimensions");
    // Taking spatial from x only when its rank is known lets an unknown-rank x through; infer
    // repeats the check later.
    const size_t spatial = spatialRankOf(builder, x, kernel.size());
    if (spatial != kernel.size()) builder.fail("kernel_sizes needs one entry per spatial dimension");
    for (int64_t size : kernel)
        if (size < 1 || size > kLargestStep) builder.fail("kernel_sizes is out of range");
    auto strides = readSteps(builder, "strides", spatial, 1);
    // No fallback is given for pad_type.
    const PadType padType = readPadType(builder, std::nullopt, true);
    auto pad = readPad(builder, padType, spatial);
    const bool ceilMode = builder.boolParameter("ceil_mode", false);
    // Ceil mode is accepted only for 1 or 2 spatial dimensions, without same padding and with
    // equal pads on both sides. outputSize relies on this by comparing the last window against
    // size + before alone.
    if (ceilMode) {
        if (spatial > 2) builder.fail("ceil_mode takes 1 or 2 spatial dimensions");
        if (padType == PadType::same || padType == PadType::sameLower)
            builder.fail("ceil_mode cannot be used with same padding");
        for (size_t d = 0; d < spatial; ++d)
            if (pad[2 * d] != pad[2 * d + 1]) builder.fail("ceil_mode needs symmetric padding");
    }
    // exclude_padding_from_average is read only for average pooling; other kinds never consult it.
    const bool exclude =
        kind == PoolKind::average ? builder.boolParameter("exclude_padding_from_average", false) : false;
    return std::make_unique<PoolKernel>(kind, std::move(kernel), std::move(strides), padType, std::move(pad),
                                        ceilMode, exclude);
}

// ---------------------------------------------------------------------------------------------------------
// conv_transpose

class ConvTransposeKernel final : public Kernel {
public:
    // Transposed convolution: each input cell scatters its weighted kernel into the output. The
    // 1-D ungrouped case is handed to transposedConvolution1d when it accepts the geometry; every
    // other case uses a direct scatter-add.
    ConvTransposeKernel(Opset opset, std::vector<int64_t> strides, std::vector<int64_t> dilations,
                        int64_t groups, PadType padType, std::vector<int64_t> pad,
                        std::vector<int64_t> outputShape, int bias)
        : opset_(opset),
          strides_(std::move(strides)),
          dilations_(std::move(dilations)),
          groups_(groups),
          padType_(padType),
          pad_(std::move(pad)),
          outputShape_(std::move(outputShape)),
          bias_(bias) {}

    // Checks types, rank and channel agreement, then derives the output shape through geometry,
    // which output_shape may then replace.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& weight = inputs[1];
        requireFloat(x, "x");
        requireFloat(weight, "weight");
        // Before iOS17 the weight must have the same float type as x; later opsets allow them to
        // differ.
        if (opset_ < Opset::iOS17 && x.dataType != weight.dataType) shapeError("weight and x differ in type");
        const size_t spatial = strides_.size();
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() != static_cast<int64_t>(spatial) + 2 || weight.rank() != x.rank())
            shapeError("x and weight must have 2 + " + std::to_string(spatial) + " dimensions");
        // The weight is laid out [input channels, output channels per group, kernel...], so its
        // first dimension must equal x's channel count.
        if (x.shape[1] >= 0 && weight.shape[0] >= 0 && x.shape[1] != weight.shape[0])
            shapeError("weight must have one row per input channel");
        if (x.shape[1] >= 0 && x.shape[1] % groups_ != 0)
            shapeError("input channels not divisible by groups");
        // With weight [8, 3, k] and groups 2, the output has 3·2 = 6 channels.
        const int64_t outChannels = weight.shape[1] < 0 ? kUnknownDimension : weight.shape[1] * groups_;
        // bias_ is the bias's input index, negative when no bias was given.
        if (bias_ >= 0) {
            const ValueInfo& bias = inputs[static_cast<size_t>(bias_)];
            requireFloat(bias, "bias");
            if (bias.rank() != 1 || (bias.shape[0] >= 0 && outChannels >= 0 && bias.shape[0] != outChannels))
                shapeError("bias must be a vector of the output channels");
        }
        Shape shape{x.shape[0], outChannels};
        for (size_t d = 0; d < spatial; ++d) {
            const int64_t size = x.shape[2 + d];
            const int64_t kernel = weight.shape[2 + d];
            shape.push_back(size < 0 || kernel < 0 ? kUnknownDimension : geometry(d, size, kernel).size);
        }
        // output_shape replaces the whole shape. Batch and channels must agree where known, and
        // the spatial entries override the computed sizes. compute then keeps only the scattered
        // cells that land inside the new sizes; cells no input reaches keep the bias.
        if (!outputShape_.empty()) {
            if (outputShape_.size() != shape.size())
                shapeError("output_shape must have one entry per dimension of the result");
            for (size_t d = 0; d < shape.size(); ++d) {
                if (d < 2 && shape[d] >= 0 && outputShape_[d] != shape[d])
                    shapeError("output_shape does not match the batch or channel count");
                if (outputShape_[d] < 0 || outputShape_[d] > kLargestStep)
                    shapeError("output_shape is out of range");
                shape[d] = outputShape_[d];
            }
        }
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    // Output sizes come from yTensor, so any output_shape override is already in effect here.
    void compute(const KernelCall& call) const override {
        const Tensor& xTensor = *call.inputs[0];
        const Tensor& weightTensor = *call.inputs[1];
        Tensor& yTensor = call.outputs[0];
        const size_t spatial = strides_.size();
        // Right-aligned into three slots, as in PoolKernel::compute, with single-cell dummies in
        // front.
        int64_t inSize[3] = {1, 1, 1}, kernel[3] = {1, 1, 1}, outSize[3] = {1, 1, 1};
        int64_t stride[3] = {1, 1, 1}, dilation[3] = {1, 1, 1}, crop[3] = {0, 0, 0};
        for (size_t d = 0; d < spatial; ++d) {
            const size_t e = 3 - spatial + d;
            inSize[e] = xTensor.shape()[2 + d];
            kernel[e] = weightTensor.shape()[2 + d];
            outSize[e] = yTensor.shape()[2 + d];
            stride[e] = strides_[d];
            dilation[e] = dilations_[d];
            // crop is the leading cells of the full scatter result that are cut off, taken from
            // geometry for each dimension.
            crop[e] = geometry(d, inSize[e], kernel[e]).before;
        }
        const int64_t batch = xTensor.shape()[0];
        const int64_t inChannels = xTensor.shape()[1];
        const int64_t outChannels = yTensor.shape()[1];
        // Channels are split evenly into groups; infer checked that inChannels divides by groups_.
        const int64_t groupIn = inChannels / groups_;
        const int64_t groupOut = outChannels / groups_;
        const int64_t inPlane = inSize[0] * inSize[1] * inSize[2];
        const int64_t outPlane = outSize[0] * outSize[1] * outSize[2];
        const int64_t kernelPlane = kernel[0] * kernel[1] * kernel[2];
        FloatInput x(xTensor);
        FloatInput weight(weightTensor);
        std::vector<float> bias;
        if (bias_ >= 0) bias = call.inputs[static_cast<size_t>(bias_)]->toFloat32();
        FloatOutput out(yTensor);
        float* target = out.data();
        // Built from the last slot, which for one spatial dimension is that dimension; it is used
        // only when spatial is 1.
        const TransposedConvolution1d productGeometry{batch,       inChannels, outChannels, inSize[2], outSize[2],
                                                      kernel[2],   stride[2],  dilation[2], crop[2]};
        if (spatial == 1 && groups_ == 1 && takesTransposedConvolution1d(productGeometry)) {
            transposedConvolution1d(productGeometry, x.data(), weight.data(), bias.empty() ? nullptr : bias.data(),
                                    target);
            out.finish();
            return;
        }
        // One job per (batch, group) pair with grain 1. Each job writes only its group's output
        // channels of one sample, so no two jobs add into the same plane.
        parallelFor(batch * groups_, 1, [&](int64_t begin, int64_t end) {
            for (int64_t job = begin; job < end; ++job) {
                // Job 5 with 2 groups is sample 2, group 1.
                const int64_t n = job / groups_;
                const int64_t g = job % groups_;
                for (int64_t o = 0; o < groupOut; ++o) {
                    float* plane = target + (n * outChannels + g * groupOut + o) * outPlane;
                    // The scatter below only adds, so each output plane first gets its bias, or 0
                    // without one.
                    std::fill(plane, plane + outPlane,
                              bias.empty() ? 0.0f : bias[static_cast<size_t>(g * groupOut + o)]);
                }
                for (int64_t c = 0; c < groupIn; ++c) {
                    const int64_t channel = g * groupIn + c;
                    const float* input = x.data() + (n * inChannels + channel) * inPlane;
                    for (int64_t o = 0; o < groupOut; ++o) {
                        // Weight index for this input channel and output channel o within the
                        // group, in the [inChannels][groupOut][kernel] layout.
                        const float* w = weight.data() + (channel * groupOut + o) * kernelPlane;
                        float* plane = target + (n * outChannels + g * groupOut + o) * outPlane;
                        for (int64_t i0 = 0; i0 < inSize[0]; ++i0)
                            for (int64_t i1 = 0; i1 < inSize[1]; ++i1)
                                for (int64_t i2 = 0; i2 < inSize[2]; ++i2) {
                                    const float v = input[(i0 * inSize[1] + i1) * inSize[2] + i2];
                                    for (int64_t k0 = 0; k0 < kernel[0]; ++k0) {
                                        // Output position = i·stride + k·dilation − crop;
                                        // positions outside the output are skipped. With stride 2,
                                        // crop 1 and i = 0, tap k = 0 lands at −1 and is dropped,
                                        // while k = 1 lands at 0.
                                        const int64_t p0 = i0 * stride[0] + k0 * dilation[0] - crop[0];
                                        if (p0 < 0 || p0 >= outSize[0]) continue;
                                        for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                                            const int64_t p1 = i1 * stride[1] + k1 * dilation[1] - crop[1];
                                            if (p1 < 0 || p1 >= outSize[1]) continue;
                                            const float* row = w + (k0 * kernel[1] + k1) * kernel[2];
                                            float* line = plane + (p0 * outSize[1] + p1) * outSize[2];
                                            for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
                                                const int64_t p2 =
                                                    i2 * stride[2] + k2 * dilation[2] - crop[2];
                                                if (p2 < 0 || p2 >= outSize[2]) continue;
                                                line[p2] += v * row[k2];
                                            }
                                        }
                                    }
                                }
                    }
                }
            }
        });
        out.finish();
    }

private:
    // Per-dimension result of geometry, used by infer for the size and by compute for the crop.
    struct Geometry {
        int64_t size;    ///< output size before output_shape overrides it
        int64_t before;  ///< cells cropped from the start of the full scatter result
    };

    /// The full result has (size − 1)·stride + dilated kernel cells per dimension;
    /// `custom` crops the pads, `same` keeps size·stride cells with the smaller half
    /// of the surplus cropped at the start.
    Geometry geometry(size_t d, int64_t size, int64_t kernel) const {
        // Dilated kernel span: kernel 3 with dilation 2 spans 5 cells.
        const int64_t extent = (kernel - 1) * dilations_[d] + 1;
        // An empty input gives an empty full result rather than a negative one.
        const int64_t full = size == 0 ? 0 : (size - 1) * strides_[d] + extent;
        switch (padType_) {
            case PadType::custom: {
                // Size 4, stride 2, kernel 3: full = 3·2 + 3 = 9. Pads 1 and 1 leave 7 cells,
                // starting at crop 1.
                const int64_t cropped = full - pad_[2 * d] - pad_[2 * d + 1];
                if (cropped < 0) shapeError("the pads are larger than the result");
                return {cropped, pad_[2 * d]};
            }
            case PadType::same:
            case PadType::sameLower: {
                // Same keeps size·stride cells. With size 4, stride 2: kernel 3 gives full 9 and
                // surplus 1, hence crop 0; kernel 4 gives full 10 and surplus 2, hence crop 1.
                // makeConvTranspose never produces sameLower, since it reads pad_type with
                // same_lower disallowed.
                const int64_t surplus = full - size * strides_[d];
                return {size * strides_[d], surplus > 0 ? surplus / 2 : 0};
            }
            case PadType::valid:
                break;
        }
        // Valid keeps the whole scatter result uncropped.
        return {full, 0};
    }

    // Consulted only in infer, for the weight and x type rule.
    Opset opset_;
    std::vector<int64_t> strides_;
    std::vector<int64_t> dilations_;
    int64_t groups_;
    PadType padType_;
    std::vector<int64_t> pad_;
    // Empty when output_shape is absent; its entries are range-checked in infer, not when read.
    std::vector<int64_t> outputShape_;
    // Input index of the bias, negative when there is none.
    int bias_;
};

// The weight's rank fixes the number of spatial dimensions, so it must be known; x must match it
// when its rank is known.
std::unique_ptr<Kernel> makeConvTranspose(KernelBuilder& builder) {
    const int x = builder.input("x");
    const int weight = builder.input("weight");
    const int bias = builder.optionalInput("bias");
    const ValueInfo& weightInfo = builder.info(weight);
    if (!weightInfo.rankKnown) builder.fail("weight must have a known rank");
    // Clamping at 0 keeps a weight of rank below 2 from wrapping around in size_t; that case then
    // fails the check that follows.
    const auto spatial = static_cast<size_t>(std::max<int64_t>(0, weightInfo.rank() - 2));
    if (spatial < 1 || spatial > 3) builder.fail("conv_transpose needs 1 to 3 spatial dimensions");
    if (spatialRankOf(builder, x, spatial) != spatial) builder.fail("x and weight differ in rank");
    auto strides = readSteps(builder, "strides", spatial, 1);
    auto dilations = readSteps(builder, "dilations", spatial, 1);
    // Groups are bounded like the steps so that batch·groups and the channel products stay in
    // range.
    const int64_t groups = builder.intParameter("groups", 1);
    if (groups < 1 || groups > kLargestStep) builder.fail("groups must be positive and reasonable");
    // pad_type defaults to valid, and same_lower is not allowed.
    const PadType padType = readPadType(builder, "valid", false);
    auto pad = readPad(builder, padType, spatial);
    std::vector<int64_t> outputShape;
    // output_shape is read only when present, leaving outputShape_ empty otherwise.
    if (builder.has("output_shape")) outputShape = builder.intsParameter("output_shape");
    return std::make_unique<ConvTransposeKernel>(builder.opset(), std::move(strides), std::move(dilations),
                                                 groups, padType, std::move(pad), std::move(outputShape),
                                                 bias);
}

}  // namespace

// Each operation name is bound to its builder function, with Opset::iOS15 in its table entry.
void registerPoolingKernels(KernelTable& table) {
    table["avg_pool"] = {makePool<PoolKind::average>, Opset::iOS15};
    table["max_pool"] = {makePool<PoolKind::maximum>, Opset::iOS15};
    table["l2_pool"] = {makePool<PoolKind::l2>, Opset::iOS15};
    table["conv_transpose"] = {makeConvTranspose, Opset::iOS15};
}

}  // namespace platform::ml::program
