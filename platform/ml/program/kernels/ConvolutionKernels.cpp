// conv over 1 to 3 spatial dimensions: pointwise convolutions are one sgemm per
// group, those with one input channel per output channel (depthwise) a direct loop, the rest
// im2col followed by sgemm.
//
// An ungrouped convolution with a constant weight of some size runs on oneDNN instead, its
// weight prepared at load (PreparedProduct.hpp): the product is taken position by position
// (positions × input channel·taps times the weight's transpose), from a transposed copy of the
// input (pointwise) or, for wider kernels, from a few output lines' columns that the thread
// running that block gathers position by position into its own buffer, and the epilogue writes
// channels back as rows. A small pointwise weight over channel planes of two or more dimensions
// (a 2-D front end's) keeps its fp32 copy too and multiplies the planes as they lie, W · X, with
// no transpose of its input or output. A 1-D fp32 weight of more than one tap is prepared with its
// columns ordered tap by tap (each tap's input channels together); pieces of output positions of
// every batch item run on the pool, each taking its columns from runs of the input (as channel
// planes for a small unit-stride weight, else position by position from a channels-last copy of
// the stretch it reads). A small weight over one input channel with a long unit-step kernel (a
// front end over raw samples) reads each position's run in place.
//
// A constant weight stored compact (quantised, kept so by the planner, or fp16) stays
// so. Ungrouped, int8 with one scale per output channel or fp16, it is prepared for oneDNN
// and expanded block by block at each call (or multiplied in integers, see PreparedProduct.hpp).
// Otherwise its matrix view [C_out, C_in/groups · kernel size] is exactly the sgemm operand,
// so the sgemms take it a tile of output channels at a time, dequantised per call
// (CompactWeightTiles.hpp); the direct loop dequantises one channel's taps at a time. A small
// compact weight is expanded once at load instead (tiles of it would leave the pool idle).
//
// Bias, a fused activation and a fused residual add (FusedEpilogue.hpp) are applied on every
// path: by the prepared product's epilogue, per channel in the direct loop, else in one pass
// over the output on the pool.
#include <cblas.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/CompactWeightTiles.hpp"
#include "platform/ml/program/kernels/ConvolutionKernels+Internal.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace convolution {

namespace {

blasint blasSize(int64_t value) {
    if (value > INT_MAX) throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

}  // namespace

ConvKernel::ConvKernel(Opset opset, std::vector<int64_t> strides, std::vector<int64_t> dilations,
                       int64_t groups, PadType padType, std::vector<int64_t> pad, std::vector<float> weight,
                       std::vector<float> bias, std::shared_ptr<const QuantizedWeight> compact,
                       std::shared_ptr<const PreparedProduct> prepared, bool biasInput)
    : opset_(opset),
      strides_(std::move(strides)),
      dilations_(std::move(dilations)),
      groups_(groups),
      padType_(padType),
      pad_(std::move(pad)),
      weight_(std::move(weight)),
      bias_(std::move(bias)),
      compact_(std::move(compact)),
      prepared_(std::move(prepared)),
      biasPosition_(compact_ ? 1 : 2),
      biasInput_(biasInput) {
    // The prepared form replaces the copy, but for a small pointwise weight over channel planes
    // of two or more dimensions, which multiplies the planes in place (computePrepared).
    planeWeight_ = prepared_ &&
                   static_cast<int64_t>(weight_.size()) == prepared_->outputs() * prepared_->depth() &&
                   static_cast<int64_t>(weight_.size()) <= kPlaneWeightElements;
    if (prepared_ && !planeWeight_) std::vector<float>().swap(weight_);
    if (compact_) compactInfo_ = ValueInfo{compact_->outputType(), compact_->shape(), true, {}};
    // A compact weight expanded at load (small) or prepared is not read in tiles.
    tiled_ = compact_ && weight_.empty() && !prepared_;
}

void ConvKernel::infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const {
    ValueInfo x = inputs[0];
    if (channelsLastInput_ && x.rankKnown && x.rank() == 3) std::swap(x.shape[1], x.shape[2]);
    const ValueInfo& weight = compact_ ? compactInfo_ : inputs[1];
    requireFloat(x, "x");
    requireFloat(weight, "weight");
    const DataType weightType = compact_ ? compactWeightType(weight.dataType) : weight.dataType;
    if (opset_ < Opset::iOS17 && x.dataType != weightType) shapeError("weight and x differ in type");
    if (!x.rankKnown) {
        outputs[0] = ValueInfo::unknownRank(x.dataType);
        return;
    }
    if (x.rank() < 3 || x.rank() > 5) shapeError("x must have rank 3 to 5");
    const size_t spatial = static_cast<size_t>(x.rank() - 2);
    if (weight.rank() != x.rank()) shapeError("weight must have the rank of x");
    checkLengths(spatial);
    const int64_t inChannels = x.shape[1];
    const int64_t outChannels = weight.shape[0];
    if (outChannels >= 0 && outChannels % groups_ != 0)
        shapeError("output channels not divisible by groups");
    if (inChannels >= 0 && weight.shape[1] >= 0 &&
        (inChannels % groups_ != 0 || inChannels / groups_ != weight.shape[1]))
        shapeError("weight takes " + std::to_string(weight.shape[1]) + " channels per group, x has " +
                   std::to_string(inChannels) + " in " + std::to_string(groups_) + " groups");
    if (biasInput_) {
        const ValueInfo& bias = inputs[biasPosition_];
        requireFloat(bias, "bias");
        if (bias.rank() != 1 || (bias.shape[0] >= 0 && outChannels >= 0 && bias.shape[0] != outChannels))
            shapeError("bias must be a vector of the output channels");
    }
    Shape shape{x.shape[0], outChannels};
    for (size_t d = 0; d < spatial; ++d) {
        const int64_t size = x.shape[2 + d];
        const int64_t kernel = weight.shape[2 + d];
        if (size < 0 || kernel < 0) {
            shape.push_back(kUnknownDimension);
            continue;
        }
        const Padding padding = paddingFor(d, size, kernel);
        const int64_t extent = (kernel - 1) * dilations_[d] + 1;
        const int64_t padded = size + padding.before + padding.after;
        // An input shorter than the (dilated) kernel has no output position: an empty dimension.
        shape.push_back(padded < extent ? 0 : (padded - extent) / strides_[d] + 1);
    }
    if (channelsLastOutput_ && shape.size() == 3) std::swap(shape[1], shape[2]);
    outputs[0] = ValueInfo{x.dataType, shape, true, {}};
}

void ConvKernel::compute(const KernelCall& call) const {
    const Tensor& xTensor = *call.inputs[0];
    // [N, C, T] as given, or read from [N, T, C] (an absorbed transpose); the same for y.
    Shape xShape = xTensor.shape(), yShape = call.outputs[0].shape();
    if (channelsLastInput_) std::swap(xShape[1], xShape[2]);
    if (channelsLastOutput_) std::swap(yShape[1], yShape[2]);
    const Shape& weightShape = compact_ ? compact_->shape() : call.inputs[1]->shape();
    Tensor& yTensor = call.outputs[0];
    const size_t spatial = static_cast<size_t>(xTensor.rank() - 2);
    // Geometry padded to three spatial dimensions (leading ones of size 1).
    int64_t inSize[3] = {1, 1, 1}, kernel[3] = {1, 1, 1}, outSize[3] = {1, 1, 1};
    int64_t stride[3] = {1, 1, 1}, dilation[3] = {1, 1, 1}, padBefore[3] = {0, 0, 0};
    for (size_t d = 0; d < spatial; ++d) {
        const size_t e = 3 - spatial + d;
        inSize[e] = xShape[2 + d];
        kernel[e] = weightShape[2 + d];
        outSize[e] = yShape[2 + d];
        stride[e] = strides_[d];
        dilation[e] = dilations_[d];
        padBefore[e] = paddingFor(d, inSize[e], kernel[e]).before;
    }
    const int64_t batch = xShape[0];
    const int64_t inChannels = xShape[1];
    const int64_t outChannels = yShape[1];
    const int64_t groupIn = inChannels / groups_;
    const int64_t groupOut = outChannels / groups_;
    const int64_t inSpatial = inSize[0] * inSize[1] * inSize[2];
    const int64_t outSpatial = outSize[0] * outSize[1] * outSize[2];
    const int64_t kernelSize = kernel[0] * kernel[1] * kernel[2];

    FloatInput x(xTensor);
    const float* weight = weight_.data();
    std::vector<float> weightConverted;
    if (weight_.empty() && !compact_ && !prepared_) {
        weightConverted = call.inputs[1]->toFloat32();
        weight = weightConverted.data();
    }
    const float* bias = bias_.empty() ? nullptr : bias_.data();
    std::vector<float> biasConverted;
    if (bias == nullptr && biasInput_) {
        biasConverted = call.inputs[biasPosition_]->toFloat32();
        bias = biasConverted.data();
    }
    FloatOutput y(yTensor);
    float* out = y.data();
    if (yTensor.elementCount() == 0) return;

    const bool pointwise = kernelSize == 1 &&
                           std::all_of(stride, stride + 3, [](int64_t s) { return s == 1; }) &&
                           std::all_of(padBefore, padBefore + 3, [](int64_t p) { return p == 0; }) &&
                           inSpatial == outSpatial;
    // One input channel per output channel (depthwise, or a few outputs per input channel):
    // a direct loop per output channel, its epilogue applied while the channel is in cache.
    const bool direct = groupIn == 1 && groupOut < kDirectMaxOutputs && !pointwise && kernelSize > 0;
    // One input channel into many (a first layer): im2col's few rows, then each output channel
    // summed from them directly, its epilogue applied while the values are in cache.
    const bool fromOneChannel = groups_ == 1 && inChannels == 1 && !direct && !pointwise && !tiled_ &&
                                kernelSize > 0 && kernelSize <= kOneChannelTaps;
    // One input channel read through long unit-step runs along a 1-D line (a front end over raw
    // samples, strided): each position's taps are one run of the input, copied as a row, where
    // im2col would read the input a stride apart for every tap.
    const bool runsByPosition = groups_ == 1 && inChannels == 1 && !direct && !pointwise && !tiled_ &&
                                !fromOneChannel && spatial == 1 && dilation[2] == 1 &&
                                kernel[2] >= kLongRunTaps;
    // im2col works on bands of output lines (o0, o1) so its buffer stays small and warm.
    const int64_t rowsPerColumn = groupIn * kernelSize;
    const int64_t lines = outSize[0] * outSize[1];
    const int64_t linesPerBand =
        rowsPerColumn == 0
            ? lines
            : std::clamp<int64_t>(kColumnBufferFloats / std::max<int64_t>(rowsPerColumn * outSize[2], 1),
                                  1, std::max<int64_t>(lines, 1));
    // A 1-D line too long for the columns buffer is taken in pieces of positions on the pool, each
    // piece's columns made in a buffer of its thread and multiplied there, instead of the whole
    // line's columns in a buffer made (and faulted in) at each call.
    const bool linePieces = !pointwise && !direct && !fromOneChannel && !runsByPosition && !tiled_ &&
                            spatial == 1 && rowsPerColumn > 0 && rowsPerColumn * outSize[2] > kColumnBufferFloats;
    float* columns = nullptr;
    std::unique_ptr<float[]> ownedColumns;
    std::optional<FloatInput> residual;
    const ProductEpilogue epilogue = fused_.forCall(call, bias, residual);
    if (prepared_ && groups_ == 1) {
        computePrepared(x.data(), out, epilogue, batch, inChannels, outChannels, inSpatial, outSpatial,
                        pointwise, rowsPerColumn, lines, inSize, kernel, outSize, stride, dilation,
                        padBefore);
        y.finish();
        return;
    }
    if (!prepared_ && tapMajor_ && multipliesPlanes(stride[2], epilogue, out, yTensor.elementCount())) {
        // A small 1-D weight, tap by tap: pieces of channel planes, as on a prepared weight.
        multiplyTapMajor(x.data(), out, epilogue, batch, inChannels, outChannels, inSpatial, outSpatial,
                         rowsPerColumn, inSize[2], kernel[2], outSize[2], stride[2], dilation[2],
                         padBefore[2]);
        y.finish();
        return;
    }
    if (!pointwise && !direct && rowsPerColumn > 0 && !linePieces) {
        const auto needed = static_cast<size_t>(rowsPerColumn * linesPerBand * outSize[2]);
        thread_local std::vector<float> scratch;
        if (needed <= static_cast<size_t>(kColumnBufferFloats)) {
            if (scratch.size() < needed) scratch.resize(needed);
            columns = scratch.data();
        } else {
            ownedColumns.reset(new float[needed]);
            columns = ownedColumns.get();
        }
    }

    for (int64_t n = 0; n < batch; ++n) {
        for (int64_t g = 0; g < groups_; ++g) {
            const float* xGroup = x.data() + (n * inChannels + g * groupIn) * inSpatial;
            float* yGroup = out + (n * outChannels + g * groupOut) * outSpatial;
            const float* wGroup = weight + g * groupOut * groupIn * kernelSize;
            // The group's rows of a compact weight: output channels × (input channel, taps).
            const WeightMatrix wCompact{g * groupOut * rowsPerColumn, groupOut, rowsPerColumn};
            if (rowsPerColumn == 0) {
                std::fill(yGroup, yGroup + groupOut * outSpatial, 0.0f);
            } else if (pointwise && tiled_) {
                forEachWeightTileInParallel(
                    *compact_, wCompact, [&](int64_t first, int64_t count, const float* tile) {
                        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasSize(count),
                                    blasSize(outSpatial), blasSize(groupIn), 1.0f, tile,
                                    blasSize(groupIn), xGroup, blasSize(inSpatial), 0.0f,
                                    yGroup + first * outSpatial, blasSize(outSpatial));
                    });
            } else if (pointwise) {
                multiplyMatrices(false, false, groupOut, outSpatial, groupIn, 1.0f, wGroup, groupIn,
                                 xGroup, inSpatial, 0.0f, yGroup, outSpatial);
            } else if (direct) {
                continue;  // all channels at once below
            } else if (linePieces) {
                const int64_t piece = kLinePiecePositions;
                parallelFor(ceilDivide(outSize[2], piece), 1, [&](int64_t begin, int64_t end) {
                    thread_local std::vector<float> pieceColumns;
                    if (pieceColumns.size() < static_cast<size_t>(rowsPerColumn * piece))
                        pieceColumns.resize(static_cast<size_t>(rowsPerColumn * piece));
                    for (int64_t index = begin; index < end; ++index) {
                        const int64_t o2Begin = index * piece, o2End = std::min(outSize[2], o2Begin + piece);
                        const int64_t width = o2End - o2Begin;
                        // Row (c, k): input channel c at o2·stride + k·dilation − pad, 0 outside it.
                        for (int64_t row = 0; row < rowsPerColumn; ++row) {
                            const int64_t c = row / kernel[2], k = row % kernel[2];
                            int64_t valid0, valid1;
                            validRange(inSize[2], outSize[2], stride[2], dilation[2], padBefore[2], k, valid0,
                                       valid1);
                            valid0 = std::clamp(valid0, o2Begin, o2End);
                            valid1 = std::clamp(valid1, valid0, o2End);
                            const float* channel = xGroup + c * inSpatial;
                            const int64_t shift = k * dilation[2] - padBefore[2];
                            float* target = pieceColumns.data() + row * width;
                            std::fill(target, target + (valid0 - o2Begin), 0.0f);
                            if (stride[2] == 1) {
                                std::copy(channel + (valid0 + shift), channel + (valid1 + shift),
                                          target + (valid0 - o2Begin));
                            } else {
                                for (int64_t o2 = valid0; o2 < valid1; ++o2)
                                    target[o2 - o2Begin] = channel[o2 * stride[2] + shift];
                            }
                            std::fill(target + (valid1 - o2Begin), target + width, 0.0f);
                        }
                        multiplyMatrices(false, false, groupOut, width, rowsPerColumn, 1.0f, wGroup, rowsPerColumn,
                                         pieceColumns.data(), width, 0.0f, yGroup + o2Begin, outSpatial);
                    }
                });
            } else {
                for (int64_t first = 0; first < lines; first += linesPerBand) {
                    const int64_t last = std::min(lines, first + linesPerBand);
                    const int64_t width = (last - first) * outSize[2];
                    if (runsByPosition && vectorLevel() == VectorLevel::avx512) {
                        // read in place by productOfRuns
                    } else if (runsByPosition)
                        gatherLinePositions(xGroup, groupIn, columns, first, 0, outSize[2], inSize, kernel,
                                            outSize, stride, dilation, padBefore);
                    else
                        im2col(xGroup, groupIn, columns, first, last, inSize, kernel, outSize, stride,
                               dilation, padBefore);
                    float* yBand = yGroup + first * outSize[2];
                    if (fromOneChannel) {
                        productFromOneChannel(columns, kernelSize, width, wGroup, outChannels, yBand,
                                              outSpatial, n * outChannels, first * outSize[2], epilogue);
                        continue;
                    }
                    if (runsByPosition && vectorLevel() == VectorLevel::avx512) {
                        productOfRuns(xGroup, inSize[2], wGroup, groupOut, kernel[2], yBand, outSize[2],
                                      outSpatial, stride[2], padBefore[2]);
                        continue;
                    }
                    if (runsByPosition) {
                        // The band's positions as rows (each one run of the input), against the
                        // weight's rows: y = W · Pᵀ.
                        multiplyMatrices(false, true, groupOut, width, rowsPerColumn, 1.0f, wGroup, rowsPerColumn,
                                         columns, rowsPerColumn, 0.0f, yBand, outSpatial);
                        continue;
                    }
                    if (tiled_) {
                        forEachWeightTileInParallel(
                            *compact_, wCompact, [&](int64_t firstRow, int64_t count, const float* tile) {
                                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasSize(count),
                                            blasSize(width), blasSize(rowsPerColumn), 1.0f, tile,
                                            blasSize(rowsPerColumn), columns, blasSize(width), 0.0f,
                                            yBand + firstRow * outSpatial, blasSize(outSpatial));
                            });
                        continue;
                    }
                    multiplyMatrices(false, false, groupOut, width, rowsPerColumn, 1.0f, wGroup,
                                     rowsPerColumn, columns, width, 0.0f, yGroup + first * outSize[2],
                                     outSpatial);
                }
            }
        }
        if (direct) {
            const int64_t grain =
                std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(outSpatial * kernelSize, 1));
            parallelFor(outChannels, grain, [&](int64_t begin, int64_t end) {
                std::vector<float> taps(tiled_ ? static_cast<size_t>(kernelSize) : 0);
                for (int64_t c = begin; c < end; ++c) {
                    const float* w = weight + c * kernelSize;
                    if (tiled_) {
                        compact_->dequantizeRows(c, c + 1, taps.data());
                        w = taps.data();
                    }
                    const int64_t row = n * outChannels + c;
                    directChannel(x.data() + (n * inChannels + c / groupOut) * inSpatial, w,
                                  out + row * outSpatial, inSize, kernel, outSize, stride, dilation,
                                  padBefore);
                    finishRow(out + row * outSpatial, outSpatial, c, row, epilogue);
                }
            });
        }
    }
    if (!direct && !fromOneChannel) {
        const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(outSpatial, 1));
        parallelFor(batch * outChannels, grain, [&](int64_t begin, int64_t end) {
            for (int64_t row = begin; row < end; ++row)
                finishRow(out + row * outSpatial, outSpatial, row % outChannels, row, epilogue);
        });
    }
    y.finish();
}

bool ConvKernel::absorbInputTranspose(size_t position, std::span<const int64_t> perm, const Shape& source) {
    if (position != 0 || !absorbsTranspose(perm) || channelsLastInput_ || source.size() != 3 ||
        source[2] != prepared_->depth())
        return false;
    channelsLastInput_ = true;
    return true;
}

bool ConvKernel::absorbOutputTranspose(std::span<const int64_t> perm) {
    if (!absorbsTranspose(perm) || channelsLastOutput_ || fused_.hasResidual()) return false;
    channelsLastOutput_ = true;
    return true;
}

void ConvKernel::setTaps(int64_t taps, int64_t spatial) {
    taps_ = taps;
    if (planeWeight_ && (taps != 1 || spatial < 2)) {
        planeWeight_ = false;
        std::vector<float>().swap(weight_);
    }
}

void ConvKernel::setTapMajor(std::vector<float> byTap) {
    tapMajor_ = true;
    const bool unitStride = strides_.size() == 1 && strides_[0] == 1;
    if (unitStride && static_cast<int64_t>(byTap.size()) <= kPlaneWeightElements) tapWeight_ = std::move(byTap);
}

bool ConvKernel::absorbsTranspose(std::span<const int64_t> perm) const {
    const bool swap = perm.size() == 3 && perm[0] == 0 && perm[1] == 2 && perm[2] == 1;
    const bool unpadded = padType_ != PadType::custom ||
                          std::all_of(pad_.begin(), pad_.end(), [](int64_t p) { return p == 0; });
    return swap && prepared_ && groups_ == 1 && taps_ == 1 && strides_.size() == 1 && strides_[0] == 1 &&
           unpadded;
}

void ConvKernel::checkLengths(size_t spatial) const {
    if (strides_.size() != spatial || dilations_.size() != spatial)
        shapeError("strides and dilations need one value per spatial dimension");
    for (size_t d = 0; d < spatial; ++d)
        if (strides_[d] < 1 || dilations_[d] < 1 || strides_[d] > kLargestStep ||
            dilations_[d] > kLargestStep)
            shapeError("strides and dilations must be positive and reasonable");
    if (padType_ == PadType::custom && pad_.size() != 2 * spatial)
        shapeError("pad needs two values per spatial dimension");
    for (int64_t p : pad_)
        if (p < 0 || p > kLargestStep) shapeError("pad values must not be negative or huge");
}

Padding ConvKernel::paddingFor(size_t d, int64_t size, int64_t kernel) const {
    const int64_t extent = (kernel - 1) * dilations_[d] + 1;
    switch (padType_) {
        case PadType::valid:
            return {};
        case PadType::custom:
            return {pad_[2 * d], pad_[2 * d + 1]};
        case PadType::same:
        case PadType::sameLower: {
            const int64_t total =
                std::max<int64_t>(0, (ceilDivide(size, strides_[d]) - 1) * strides_[d] + extent - size);
            const int64_t smaller = total / 2;
            return padType_ == PadType::same ? Padding{smaller, total - smaller}
                                             : Padding{total - smaller, smaller};
        }
    }
    return {};
}

}  // namespace convolution

namespace {

using namespace convolution;

std::unique_ptr<Kernel> makeConv(KernelBuilder& builder) {
    // A compact constant weight (not fp32 data) is read as it is, never expanded.
    auto compact = builder.compactConstant("weight");
    if (compact && compact->data().dataType() == DataType::float32) compact = nullptr;
    const int x = builder.input("x");
    const int weight = compact ? -1 : builder.input("weight");
    const int bias = builder.optionalInput("bias");
    const int64_t weightRank =
        compact ? static_cast<int64_t>(compact->shape().size()) : builder.info(weight).rank();
    const int64_t spatial = builder.info(x).rankKnown ? builder.info(x).rank() - 2 : weightRank - 2;
    if (spatial < 1 || spatial > 3) builder.fail("conv needs 1 to 3 spatial dimensions");
    const std::vector<int64_t> ones(static_cast<size_t>(spatial), 1);
    auto strides = builder.intsParameter("strides", ones);
    auto dilations = builder.intsParameter("dilations", ones);
    const int64_t groups = builder.intParameter("groups", 1);
    if (groups < 1 || groups > kLargestStep) builder.fail("groups must be positive and reasonable");
    const std::string padName = builder.stringParameter("pad_type", "valid");
    PadType padType;
    if (padName == "valid") {
        padType = PadType::valid;
    } else if (padName == "custom") {
        padType = PadType::custom;
    } else if (padName == "same") {
        padType = PadType::same;
    } else if (padName == "same_lower") {
        if (builder.opset() < Opset::iOS16) builder.fail("same_lower padding needs opset ios16");
        padType = PadType::sameLower;
    } else {
        builder.fail("unknown pad_type " + padName);
    }
    std::vector<int64_t> pad;
    if (padType == PadType::custom)
        pad = builder.intsParameter("pad", std::vector<int64_t>(static_cast<size_t>(2 * spatial), 0));
    std::vector<float> weightCopy, biasCopy;
    if (weight >= 0 && builder.info(weight).hasValue()) weightCopy = floatCopy(builder.info(weight).value);
    if (bias >= 0 && builder.info(bias).hasValue()) biasCopy = floatCopy(builder.info(bias).value);
    // An ungrouped constant weight of some size is prepared for oneDNN: an fp32 one reordered, an
    // fp16 one or an int8 one with per-channel scales kept compact (a 1x1 convolution's in the
    // integer arithmetic when the plan uses it, else expanded at each call). Other quantised
    // weights stay tiled: widening them would hold four times their size.
    std::shared_ptr<const PreparedProduct> prepared;
    bool tapMajor = false;
    std::vector<float> tapWeight;
    const int64_t rank = compact ? static_cast<int64_t>(compact->shape().size()) : weightRank;
    const bool integer = compact && builder.int8Arithmetic() == Int8Arithmetic::integer && groups == 1 &&
                         rank >= 3 && compact->columns() == compact->shape()[1] &&
                         !compact->rowScales().empty() &&
                         PreparedProduct::worthPreparing(compact->rows(), compact->columns());
    if (compact && !integer && compact->rows() * compact->columns() <= kExpandedCompactElements) {
        // Small: expanded once (the tiles of the compact path would run on one thread).
        weightCopy.resize(static_cast<size_t>(compact->rows() * compact->columns()));
        compact->dequantizeRows(0, compact->rows(), weightCopy.data());
    }
    if (groups == 1 && rank >= 3) {
        if (compact && weightCopy.empty()) {
            const bool rowScaled = !compact->rowScales().empty();
            if (integer || (PreparedProduct::worthPreparing(compact->rows(), compact->columns()) &&
                            (rowScaled || compact->data().dataType() == DataType::float16)))
                prepared = PreparedProduct::fromCompact(compact, integer);
        } else if (!weightCopy.empty()) {
            const int64_t outputs = compact ? compact->rows() : builder.info(weight).shape[0],
                          depth = static_cast<int64_t>(weightCopy.size()) / std::max<int64_t>(1, outputs);
            const int64_t taps = rank == 3 ? (compact ? compact->shape()[2] : builder.info(weight).shape[2]) : 0;
            // The weight with its columns tap by tap, each tap's channels together.
            auto byTap = [&] {
                const int64_t channels = depth / taps;
                std::vector<float> ordered(weightCopy.size());
                for (int64_t j = 0; j < outputs; ++j)
                    for (int64_t c = 0; c < channels; ++c)
                        for (int64_t k = 0; k < taps; ++k)
                            ordered[static_cast<size_t>(j * depth + k * channels + c)] =
                                weightCopy[static_cast<size_t>(j * depth + c * taps + k)];
                return ordered;
            };
            const bool severalTaps = taps > 1 && depth % taps == 0;
            if (PreparedProduct::worthPreparing(outputs, depth)) {
                // A 1-D weight is prepared tap by tap: the columns of an output position are then a
                // few runs of the input read channels-last.
                if (severalTaps) {
                    tapWeight = byTap();
                    prepared = PreparedProduct::fromFloat(tapWeight.data(), outputs, depth, depth, 1);
                    tapMajor = true;
                } else {
                    prepared = PreparedProduct::fromFloat(weightCopy.data(), outputs, depth, depth, 1);
                }
            } else if (severalTaps && depth / taps > 1 && strides.size() == 1 && strides[0] == 1) {
                // Too small to prepare, over several input channels at unit stride: kept tap by tap
                // too, to multiply pieces of channel planes (im2col would write every position's
                // columns of a long input at once).
                tapWeight = byTap();
                tapMajor = true;
            }
        }
    }
    const Shape weightShape = compact ? compact->shape() : builder.info(weight).shape;
    int64_t taps = 1;
    for (size_t d = 2; d < weightShape.size(); ++d)
        taps = weightShape[d] < 0 ? -1 : taps * weightShape[d];
    auto kernel = std::make_unique<ConvKernel>(
        builder.opset(), std::move(strides), std::move(dilations), groups, padType, std::move(pad),
        std::move(weightCopy), std::move(biasCopy), std::move(compact), std::move(prepared), bias >= 0);
    kernel->setTaps(taps, static_cast<int64_t>(weightShape.size()) - 2);
    if (tapMajor) kernel->setTapMajor(std::move(tapWeight));
    return kernel;
}

}  // namespace

void registerConvolutionKernels(KernelTable& table) {
    table["conv"] = {makeConv, Opset::iOS15};
}

}  // namespace platform::ml::program
