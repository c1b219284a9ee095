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
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/CompactWeightTiles.hpp"
#include "platform/ml/program/kernels/FusedEpilogue.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program {

namespace {

enum class PadType { valid, custom, same, sameLower };

/// Bound on strides, dilations, pads and groups, far above real models, so that
/// geometry arithmetic cannot overflow.
constexpr int64_t kLargestStep = int64_t{1} << 24;

/// Work (in elements touched) below which a loop is not split across threads.
constexpr int64_t kParallelGrain = int64_t{1} << 15;

/// Size of the im2col band buffer in floats (8 MiB), kept per thread.
constexpr int64_t kColumnBufferFloats = int64_t{1} << 21;

/// Compact weights of at most this many elements (256 KiB in fp32) are expanded at load: tiles
/// of a weight this small leave all but one thread idle, and the fp32 copy is negligible.
constexpr int64_t kExpandedCompactElements = int64_t{1} << 16;

/// A prepared product over at least this many output positions is split into blocks of
/// positions run in parallel (a front end's convolutions have few channels and many positions,
/// too few output blocks to keep the pool busy), each block at least kPositionBlock positions.
constexpr int64_t kSplitPositions = 1024;

constexpr int64_t kPositionBlock = 256;

/// Output positions a convolution on a prepared weight gathers for one product (whole lines, at
/// least one), and per slice of that gathering (written as columns, then transposed).
constexpr int64_t kGatheredPositions = 128;
constexpr int64_t kSlicePositions = 32;

/// Output channels per input channel below which a convolution is a direct loop per output
/// channel. From there on (a first layer over one channel) im2col and one product over all the
/// channels is as fast on a large front end and faster on a small one, whose short output lines
/// leave a direct loop mostly overhead.
constexpr int64_t kDirectMaxOutputs = 8;

/// Pointwise weights of up to this many elements (1 MiB in fp32) keep their fp32 copy beside the
/// prepared one, to multiply channel planes without transposing them (multiplyChannelPlanes).
constexpr int64_t kPlaneWeightElements = int64_t{1} << 18;

blasint blasSize(int64_t value) {
    if (value > INT_MAX) throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

struct Padding {
    int64_t before = 0;
    int64_t after = 0;
};

/// target [columns, rows] = source [rows, columns]ᵀ, in tiles on the pool.
void transposeMatrix(const float* source, int64_t rows, int64_t columns, float* target) {
    constexpr int64_t kTile = 32;
    const int64_t tileRows = (rows + kTile - 1) / kTile;
    const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(kTile * columns, 1));
    parallelFor(tileRows, grain, [&](int64_t begin, int64_t end) {
        const int64_t first = begin * kTile, last = std::min(rows, end * kTile);
        transposeFloats(source + first * columns, last - first, columns, columns, target + first, rows);
    });
}

/// Scratch of the calling thread: buffer 0 or 1.
float* threadBuffer(size_t which, size_t floats) {
    thread_local std::vector<float> buffers[2];
    if (buffers[which].size() < floats) buffers[which].resize(floats);
    return buffers[which].data();
}

class ConvKernel final : public Kernel {
public:
    /// With `compact`, the weight is that constant and not an input (inputs: x, bias).
    ConvKernel(Opset opset, std::vector<int64_t> strides, std::vector<int64_t> dilations, int64_t groups,
               PadType padType, std::vector<int64_t> pad, std::vector<float> weight, std::vector<float> bias,
               std::shared_ptr<const QuantizedWeight> compact,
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

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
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

    void compute(const KernelCall& call) const override {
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
        if (!pointwise && !direct && rowsPerColumn > 0) {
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

    /// A pointwise convolution on a prepared weight over one spatial dimension reads [N, T, C] and
    /// writes [N, T, C_out] in place of the transposes around it (positions are the product's rows).
    bool absorbInputTranspose(size_t position, std::span<const int64_t> perm, const Shape& source) override {
        if (position != 0 || !absorbsTranspose(perm) || channelsLastInput_ || source.size() != 3 ||
            source[2] != prepared_->depth())
            return false;
        channelsLastInput_ = true;
        return true;
    }
    bool absorbOutputTranspose(std::span<const int64_t> perm) override {
        if (!absorbsTranspose(perm) || channelsLastOutput_ || fused_.hasResidual()) return false;
        channelsLastOutput_ = true;
        return true;
    }
    void setTaps(int64_t taps, int64_t spatial) {
        taps_ = taps;
        if (planeWeight_ && (taps != 1 || spatial < 2)) {
            planeWeight_ = false;
            std::vector<float>().swap(weight_);
        }
    }

    /// The prepared weight's columns are ordered (tap, input channel) instead of (input channel,
    /// tap): set for 1-D weights of more than one tap, which gather their positions channels-last.
    /// `byTap` is the weight in that order; a small one of a unit-stride convolution is kept to
    /// multiply channel planes.
    void setTapMajor(std::vector<float> byTap) {
        tapMajor_ = true;
        const bool unitStride = strides_.size() == 1 && strides_[0] == 1;
        if (unitStride && static_cast<int64_t>(byTap.size()) <= kPlaneWeightElements) tapWeight_ = std::move(byTap);
    }

    bool fuseActivation(ProductActivation activation) override { return fused_.fuseActivation(activation); }
    bool fuseResidual(size_t position) override { return fused_.fuseResidual(position); }

private:
    /// The epilogue on one row of `length` results (output channel `channel`, row `row` of the
    /// output): + bias, the activation, + residual (read at the results' places).
    static void finishRow(float* values, int64_t length, int64_t channel, int64_t row,
                          const ProductEpilogue& epilogue) {
        finishValues(values, length, channel,
                     epilogue.residual != nullptr ? epilogue.residual + row * length : nullptr, epilogue);
    }

    /// The epilogue on `length` results of output channel `channel`, the residual (if any) read
    /// from `residual`.
    static void finishValues(float* values, int64_t length, int64_t channel, const float* residual,
                             const ProductEpilogue& epilogue) {
        const float b = epilogue.bias != nullptr ? epilogue.bias[channel] : 0.0f;
        switch (epilogue.activation) {
            case ProductActivation::none:
                if (b != 0.0f) mapValues(values, values, length, [b](float v) { return v + b; });
                break;
            case ProductActivation::relu:
                mapValues(values, values, length, [b](float v) { return std::max(v + b, 0.0f); });
                break;
            default:
                for (int64_t i = 0; i < length; ++i)
                    values[i] = applyActivation(epilogue.activation, values[i] + b);
        }
        if (residual != nullptr)
            zipValues(values, residual, values, length, [](float v, float r) { return v + r; });
    }

    /// The prepared product for `positions` rows of x (one per output position) into the output
    /// (position p, channel c at y[p·positionStride + c·channelStride]): whole, or in blocks of
    /// positions on the pool when there are many.
    void multiplyPositions(const float* x, int64_t positions, int64_t depth, float* y, int64_t positionStride,
                           int64_t channelStride, const ProductEpilogue& epilogue) const {
        const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
        if (positions < kSplitPositions || threads == 1) {
            prepared_->multiply(x, positions, depth, y, positionStride, channelStride, epilogue);
            return;
        }
        const int64_t block = std::max(kPositionBlock, (positions + 2 * threads - 1) / (2 * threads));
        parallelFor(positions, block, [&](int64_t begin, int64_t end) {
            ProductEpilogue part = epilogue;
            if (part.residual != nullptr) part.residual += begin * positionStride;
            prepared_->multiply(x + begin * depth, end - begin, depth, y + begin * positionStride,
                                positionStride, channelStride, part);
        });
    }

    /// The ungrouped convolution on the prepared weight, epilogue included (a residual is read at
    /// the output's positions).
    void computePrepared(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                         int64_t inChannels, int64_t outChannels, int64_t inSpatial, int64_t outSpatial,
                         bool pointwise, int64_t rowsPerColumn, int64_t lines, const int64_t* inSize,
                         const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                         const int64_t* dilation, const int64_t* padBefore) const {
        if (tapMajor_) {
            multiplyTapMajor(x, out, fused, batch, inChannels, outChannels, inSpatial, outSpatial, rowsPerColumn,
                             inSize[2], kernel[2], outSize[2], stride[2], dilation[2], padBefore[2]);
            return;
        }
        if (!pointwise && outSize[2] > kGatheredPositions) {
            multiplyLongLines(x, out, fused, batch, inChannels, outChannels, inSpatial, outSpatial,
                              rowsPerColumn, lines, inSize, kernel, outSize, stride, dilation, padBefore);
            return;
        }
        for (int64_t n = 0; n < batch; ++n) {
            const float* xBatch = x + n * inChannels * inSpatial;
            float* yBatch = out + n * outChannels * outSpatial;
            ProductEpilogue epilogue = fused;
            if (epilogue.residual != nullptr) epilogue.residual += n * outChannels * outSpatial;
            if (pointwise && planeWeight_ && !channelsLastInput_ && !channelsLastOutput_ &&
                (epilogue.residual == nullptr || epilogue.residual + outChannels * outSpatial <= yBatch ||
                 yBatch + outChannels * outSpatial <= epilogue.residual)) {
                // Channel planes in, channel planes out: W · X straight from and into them.
                multiplyChannelPlanes(weight_.data(), outChannels, inChannels, xBatch, inSpatial, outSpatial,
                                      yBatch, outSpatial, epilogue);
                continue;
            }
            if (pointwise) {
                // The product takes positions as rows: x transposed, unless it comes so.
                const float* positions = xBatch;
                if (!channelsLastInput_) {
                    float* transposed = threadBuffer(0, static_cast<size_t>(inSpatial * inChannels));
                    transposeMatrix(xBatch, inChannels, inSpatial, transposed);
                    positions = transposed;
                }
                if (channelsLastOutput_) {
                    multiplyPositions(positions, outSpatial, inChannels, yBatch, outChannels, 1, epilogue);
                } else {
                    multiplyPositions(positions, outSpatial, inChannels, yBatch, 1, outSpatial, epilogue);
                }
                continue;
            }
            // Blocks of output lines, each gathered position by position (the product's rows) into a
            // buffer of the thread that multiplies it, so the columns never leave that core's cache.
            const int64_t linesPerProduct =
                std::max<int64_t>(1, kGatheredPositions / std::max<int64_t>(outSize[2], 1));
            const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
            const int64_t grain = std::max(linesPerProduct, lines / std::max<int64_t>(2 * threads, 1));
            parallelFor(lines, grain, [&](int64_t begin, int64_t end) {
                for (int64_t first = begin; first < end; first += linesPerProduct) {
                    const int64_t last = std::min(end, first + linesPerProduct);
                    const int64_t width = (last - first) * outSize[2];
                    float* positions = threadBuffer(1, static_cast<size_t>(rowsPerColumn * width));
                    gatherPositions(xBatch, inChannels, positions, first, last, inSize, kernel, outSize,
                                    stride, dilation, padBefore);
                    ProductEpilogue part = epilogue;
                    if (part.residual != nullptr) part.residual += first * outSize[2];
                    prepared_->multiply(positions, width, rowsPerColumn, yBatch + first * outSize[2], 1,
                                        outSpatial, part);
                }
            });
        }
    }

    /// The ungrouped convolution on the prepared weight where output lines are longer than one
    /// product's rows (a 1-D convolution over a long input): every batch item's lines are cut into
    /// pieces of kGatheredPositions positions, and the pieces of all items run on the pool, each
    /// gathered into a buffer of the thread that multiplies it. Gathering a whole line at once would
    /// leave its columns far outside the cache and the batch items one after another.
    void multiplyLongLines(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                           int64_t inChannels, int64_t outChannels, int64_t inSpatial, int64_t outSpatial,
                           int64_t rowsPerColumn, int64_t lines, const int64_t* inSize, const int64_t* kernel,
                           const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                           const int64_t* padBefore) const {
        const int64_t piecesPerLine = ceilDivide(outSize[2], kGatheredPositions);
        const int64_t piecesPerItem = lines * piecesPerLine;
        parallelFor(batch * piecesPerItem, 1, [&](int64_t begin, int64_t end) {
            for (int64_t piece = begin; piece < end; ++piece) {
                const int64_t n = piece / piecesPerItem;
                const int64_t line = (piece % piecesPerItem) / piecesPerLine;
                const int64_t o2Begin = (piece % piecesPerLine) * kGatheredPositions;
                const int64_t o2End = std::min(outSize[2], o2Begin + kGatheredPositions);
                const int64_t width = o2End - o2Begin;
                float* positions = threadBuffer(1, static_cast<size_t>(rowsPerColumn * width));
                gatherLinePositions(x + n * inChannels * inSpatial, inChannels, positions, line, o2Begin, o2End,
                                    inSize, kernel, outSize, stride, dilation, padBefore);
                const int64_t offset = n * outChannels * outSpatial + line * outSize[2] + o2Begin;
                ProductEpilogue part = fused;
                if (part.residual != nullptr) part.residual += offset;
                prepared_->multiply(positions, width, rowsPerColumn, out + offset, 1, outSpatial, part);
            }
        });
    }

    /// The 1-D convolution on a tap-major prepared weight: the positions of every batch item in
    /// pieces of kGatheredPositions, the pieces of all items on the pool. A piece transposes the
    /// stretch of input it reads into channels-last rows (a buffer of its thread), so that each
    /// position's values are one run per tap of that buffer (one run in all without dilation),
    /// copied into its product row.
    void multiplyTapMajor(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                          int64_t channels, int64_t outChannels, int64_t inLength, int64_t outLength,
                          int64_t depth, int64_t inSize, int64_t taps, int64_t outSize, int64_t stride,
                          int64_t dilation, int64_t pad) const {
        const int64_t pieces = ceilDivide(outSize, kGatheredPositions);
        // Channel planes write the results before adding the residual: not over a residual that is
        // (or overlaps) the output itself.
        const int64_t outputLength = batch * outChannels * outLength;
        const bool planes = stride == 1 && !tapWeight_.empty() &&
                            (fused.residual == nullptr || fused.residual + outputLength <= out ||
                             out + outputLength <= fused.residual);
        parallelFor(batch * pieces, 1, [&](int64_t begin, int64_t end) {
            for (int64_t piece = begin; piece < end; ++piece) {
                const int64_t n = piece / pieces;
                const int64_t first = (piece % pieces) * kGatheredPositions;
                const int64_t width = std::min(outSize - first, kGatheredPositions);
                // Input steps start … start + span − 1 feed this piece; those outside the input are 0.
                const int64_t start = first * stride - pad;
                if (planes) {
                    // Columns as channel planes: row (k, c) is input channel c from step
                    // start + k·dilation on, so every row is one run of the input.
                    float* columns = threadBuffer(1, static_cast<size_t>(depth * width));
                    for (int64_t k = 0; k < taps; ++k) {
                        const int64_t from = start + k * dilation;
                        const int64_t valid0 = std::clamp<int64_t>(-from, 0, width);
                        const int64_t valid1 = std::clamp<int64_t>(inSize - from, valid0, width);
                        for (int64_t c = 0; c < channels; ++c) {
                            float* row = columns + (k * channels + c) * width;
                            const float* channel = x + (n * channels + c) * inLength;
                            std::fill(row, row + valid0, 0.0f);
                            if (valid1 > valid0)
                                std::copy(channel + (from + valid0), channel + (from + valid1), row + valid0);
                            std::fill(row + valid1, row + width, 0.0f);
                        }
                    }
                    const int64_t offset = n * outChannels * outLength + first;
                    ProductEpilogue part = fused;
                    if (part.residual != nullptr) part.residual += offset;
                    multiplyChannelPlanes(tapWeight_.data(), outChannels, depth, columns, width, width, out + offset,
                                          outLength, part);
                    continue;
                }
                const int64_t span = (width - 1) * stride + (taps - 1) * dilation + 1;
                const int64_t valid0 = std::clamp<int64_t>(-start, 0, span);
                const int64_t valid1 = std::clamp<int64_t>(inSize - start, valid0, span);
                float* steps = threadBuffer(0, static_cast<size_t>(span * channels));
                std::fill(steps, steps + valid0 * channels, 0.0f);
                if (valid1 > valid0) {
                    const float* stretch = x + n * channels * inLength + (start + valid0);
                    if (channels == 1)  // already channels-last
                        std::copy(stretch, stretch + (valid1 - valid0), steps + valid0);
                    else
                        transposeFloats(stretch, channels, valid1 - valid0, inLength, steps + valid0 * channels,
                                        channels);
                }
                std::fill(steps + valid1 * channels, steps + span * channels, 0.0f);
                float* positions = threadBuffer(1, static_cast<size_t>(depth * width));
                for (int64_t p = 0; p < width; ++p) {
                    const float* source = steps + p * stride * channels;
                    float* row = positions + p * depth;
                    if (dilation == 1) {
                        std::copy(source, source + depth, row);
                    } else {
                        for (int64_t k = 0; k < taps; ++k)
                            std::copy(source + k * dilation * channels, source + (k * dilation + 1) * channels,
                                      row + k * channels);
                    }
                }
                const int64_t offset = n * outChannels * outLength + first;
                ProductEpilogue part = fused;
                if (part.residual != nullptr) part.residual += offset;
                prepared_->multiply(positions, width, depth, out + offset, 1, outLength, part);
            }
        });
    }

    /// Positions [o2Begin, o2End) of output line `line` as rows of channels · taps values
    /// (positions[(o2 − o2Begin) · rows + row]), the row order of im2col. Where a channel's taps
    /// along the line are a long contiguous run of its input (no dilation there), each run is
    /// copied straight into its place; otherwise slices of a few positions are written as columns
    /// into the thread's other buffer and transposed from there while they are in the cache.
    static void gatherLinePositions(const float* x, int64_t channels, float* positions, int64_t line,
                                    int64_t o2Begin, int64_t o2End, const int64_t* inSize,
                                    const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                                    const int64_t* dilation, const int64_t* pad) {
        const int64_t taps = kernel[0] * kernel[1] * kernel[2];
        const int64_t rows = channels * taps;
        const int64_t inSpatial = inSize[0] * inSize[1] * inSize[2];
        const int64_t o0 = line / outSize[1], o1 = line % outSize[1];
        if (dilation[2] == 1 && kernel[2] >= kLongRunTaps) {
            const int64_t run = kernel[2];
            for (int64_t o2 = o2Begin; o2 < o2End; ++o2) {
                float* row = positions + (o2 - o2Begin) * rows;
                const int64_t start = o2 * stride[2] - pad[2];  // input index of the run's first tap
                const int64_t first = std::clamp<int64_t>(-start, 0, run);
                const int64_t last = std::clamp<int64_t>(inSize[2] - start, first, run);
                for (int64_t c = 0; c < channels; ++c)
                    for (int64_t k0 = 0; k0 < kernel[0]; ++k0)
                        for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                            float* target = row + ((c * kernel[0] + k0) * kernel[1] + k1) * run;
                            const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                            const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                            if (i0 < 0 || i0 >= inSize[0] || i1 < 0 || i1 >= inSize[1]) {
                                std::fill(target, target + run, 0.0f);
                                continue;
                            }
                            std::fill(target, target + first, 0.0f);
                            if (last > first) {
                                // Offsets, not pointers, until inside the row: the run may begin before it.
                                const float* source =
                                    x + c * inSpatial + (i0 * inSize[1] + i1) * inSize[2] + (start + first);
                                std::copy(source, source + (last - first), target + first);
                            }
                            std::fill(target + last, target + run, 0.0f);
                        }
            }
            return;
        }
        float* slice = threadBuffer(0, static_cast<size_t>(rows * kSlicePositions));
        for (int64_t begin = o2Begin; begin < o2End; begin += kSlicePositions) {
            const int64_t end = std::min(o2End, begin + kSlicePositions);
            const int64_t count = end - begin;
            for (int64_t row = 0; row < rows; ++row) {
                const int64_t c = row / taps, tap = row % taps;
                const int64_t k0 = tap / (kernel[1] * kernel[2]), k1 = (tap / kernel[2]) % kernel[1],
                              k2 = tap % kernel[2];
                float* target = slice + row * count;
                const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                if (i0 < 0 || i0 >= inSize[0] || i1 < 0 || i1 >= inSize[1]) {
                    std::fill(target, target + count, 0.0f);
                    continue;
                }
                int64_t valid0, valid1;
                validRange(inSize[2], outSize[2], stride[2], dilation[2], pad[2], k2, valid0, valid1);
                valid0 = std::clamp(valid0, begin, end);
                valid1 = std::clamp(valid1, valid0, end);
                const float* channel = x + c * inSpatial;
                const int64_t base = (i0 * inSize[1] + i1) * inSize[2] - pad[2] + k2 * dilation[2];
                std::fill(target, target + (valid0 - begin), 0.0f);
                if (stride[2] == 1) {
                    if (valid1 > valid0)
                        std::copy(channel + (base + valid0), channel + (base + valid1), target + (valid0 - begin));
                } else {
                    for (int64_t o2 = valid0; o2 < valid1; ++o2)
                        target[o2 - begin] = channel[base + o2 * stride[2]];
                }
                std::fill(target + (valid1 - begin), target + count, 0.0f);
            }
            transposeFloats(slice, rows, count, count, positions + (begin - o2Begin) * rows, rows);
        }
    }

    /// y[c·yStride + p] = Σₖ w[c·taps + k] · x[p·stride − pad + k] for the `outputs` channels and the
    /// positions p < positions of one input channel read in place (taps outside the input count as
    /// zeros): each position's run of the input is loaded once for four channels at a time.
    static void productOfRuns(const float* x, int64_t inLength, const float* w, int64_t outputs, int64_t taps,
                              float* y, int64_t positions, int64_t yStride, int64_t stride, int64_t pad) {
        const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(outputs * taps, 1));
        parallelFor(positions, grain, [&](int64_t begin, int64_t end) {
            productOfRunsAvx512(x, inLength, w, outputs, taps, y, begin, end, yStride, stride, pad);
        });
    }

    /// productOfRuns for positions [begin, end).
    [[PLATFORM_ML_VECTOR_AVX512]] static void productOfRunsAvx512(const float* x, int64_t inLength, const float* w,
                                                                  int64_t outputs, int64_t taps, float* y,
                                                                  int64_t begin, int64_t end, int64_t yStride,
                                                                  int64_t stride, int64_t pad) {
        for (int64_t p = begin; p < end; ++p) {
            const int64_t start = p * stride - pad;  // input index of tap 0
            const int64_t first = std::clamp<int64_t>(-start, 0, taps);
            const int64_t last = std::clamp<int64_t>(inLength - start, first, taps);
            const int64_t count = last - first;
            if (count == 0) {  // wholly in the padding
                for (int64_t c = 0; c < outputs; ++c) y[c * yStride + p] = 0.0f;
                continue;
            }
            const float* run = x + (start + first);
            const auto tail = static_cast<__mmask16>((uint32_t{1} << (count % 16)) - 1);
            int64_t c = 0;
            for (; c + 4 <= outputs; c += 4) {
                const float* w0 = w + c * taps + first;
                __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
                int64_t k = 0;
                for (; k + 16 <= count; k += 16) {
                    const __m512 v = _mm512_loadu_ps(run + k);
                    s0 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + k), v, s0);
                    s1 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + taps + k), v, s1);
                    s2 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + 2 * taps + k), v, s2);
                    s3 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + 3 * taps + k), v, s3);
                }
                if (k < count) {
                    const __m512 v = _mm512_maskz_loadu_ps(tail, run + k);
                    s0 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + k), v, s0);
                    s1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + taps + k), v, s1);
                    s2 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + 2 * taps + k), v, s2);
                    s3 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + 3 * taps + k), v, s3);
                }
                alignas(64) float sums[16];
                _mm512_store_ps(sums, sumLanes4(s0, s1, s2, s3));
                for (int64_t r = 0; r < 4; ++r) y[(c + r) * yStride + p] = sums[4 * r];
            }
            for (; c < outputs; ++c) {
                const float* wc = w + c * taps + first;
                __m512 sum = _mm512_setzero_ps();
                int64_t k = 0;
                for (; k + 16 <= count; k += 16)
                    sum = _mm512_fmadd_ps(_mm512_loadu_ps(wc + k), _mm512_loadu_ps(run + k), sum);
                if (k < count)
                    sum = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, wc + k), _mm512_maskz_loadu_ps(tail, run + k),
                                          sum);
                alignas(64) float sums[16];
                _mm512_store_ps(sums, sumLanes4(sum, sum, sum, sum));
                y[c * yStride + p] = sums[0];
            }
        }
    }

    /// The sums of the lanes of a, b, c and d, in lane 0 of the four 128-bit blocks in that order:
    /// halves of each added, then quarters, then the four values of each block.
    [[gnu::always_inline, PLATFORM_ML_VECTOR_AVX512]] static inline __m512 sumLanes4(__m512 a, __m512 b, __m512 c,
                                                                                   __m512 d) {
        const __m512 ab = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x44), _mm512_shuffle_f32x4(a, b, 0xee));
        const __m512 cd = _mm512_add_ps(_mm512_shuffle_f32x4(c, d, 0x44), _mm512_shuffle_f32x4(c, d, 0xee));
        __m512 blocks = _mm512_add_ps(_mm512_shuffle_f32x4(ab, cd, 0x88), _mm512_shuffle_f32x4(ab, cd, 0xdd));
        blocks = _mm512_add_ps(blocks, _mm512_permute_ps(blocks, 0x4e));
        return _mm512_add_ps(blocks, _mm512_permute_ps(blocks, 0xb1));
    }

    /// Taps along the line from which a channel's run is copied whole into a gathered position.
    static constexpr int64_t kLongRunTaps = 16;

    /// The columns of output lines [first, last) as rows, one per output position (positions[p ·
    /// rows + row] with rows = channels · taps): in slices of a few lines, each written as columns
    /// into the thread's other buffer and transposed from there while it is in the cache.
    static void gatherPositions(const float* x, int64_t channels, float* positions, int64_t first,
                                int64_t last, const int64_t* inSize, const int64_t* kernel,
                                const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                                const int64_t* pad) {
        const int64_t rows = channels * kernel[0] * kernel[1] * kernel[2];
        const int64_t linesPerSlice =
            std::max<int64_t>(1, kSlicePositions / std::max<int64_t>(outSize[2], 1));
        float* slice = threadBuffer(0, static_cast<size_t>(rows * linesPerSlice * outSize[2]));
        for (int64_t begin = first; begin < last; begin += linesPerSlice) {
            const int64_t end = std::min(last, begin + linesPerSlice);
            const int64_t width = (end - begin) * outSize[2];
            im2colRows(x, slice, width, begin, end, 0, rows, inSize, kernel, outSize, stride, dilation, pad);
            transposeFloats(slice, rows, width, width, positions + (begin - first) * outSize[2] * rows, rows);
        }
    }

    /// Whether a transpose by `perm` around this convolution can be absorbed: [0, 2, 1] of a
    /// pointwise convolution (one tap, stride 1, no padding) on a prepared weight.
    bool absorbsTranspose(std::span<const int64_t> perm) const {
        const bool swap = perm.size() == 3 && perm[0] == 0 && perm[1] == 2 && perm[2] == 1;
        const bool unpadded = padType_ != PadType::custom ||
                              std::all_of(pad_.begin(), pad_.end(), [](int64_t p) { return p == 0; });
        return swap && prepared_ && groups_ == 1 && taps_ == 1 && strides_.size() == 1 && strides_[0] == 1 &&
               unpadded;
    }

    void checkLengths(size_t spatial) const {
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

    Padding paddingFor(size_t d, int64_t size, int64_t kernel) const {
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

    /// Output positions o in [begin, end) read input o·stride − pad + k·dilation inside [0, size).
    static void validRange(int64_t size, int64_t outSize, int64_t stride, int64_t dilation, int64_t pad,
                           int64_t k, int64_t& begin, int64_t& end) {
        const int64_t shift = k * dilation - pad;  // input = o·stride + shift
        begin = std::clamp<int64_t>(ceilDivide(-shift, stride), 0, outSize);
        end = std::clamp<int64_t>(ceilDivide(size - shift, stride), begin, outSize);
    }

    /// Columns for output lines [first, last) (a line is one (o0, o1) pair): row (c, k0, k1, k2),
    /// column (line − first, o2) holds the input element that output position meets at that tap.
    static void im2col(const float* x, int64_t channels, float* columns, int64_t first, int64_t last,
                       const int64_t* inSize, const int64_t* kernel, const int64_t* outSize,
                       const int64_t* stride, const int64_t* dilation, const int64_t* pad) {
        const int64_t width = (last - first) * outSize[2];
        const int64_t rows = channels * kernel[0] * kernel[1] * kernel[2];
        const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(width, 1));
        parallelFor(rows, grain, [&](int64_t rowBegin, int64_t rowEnd) {
            im2colRows(x, columns, width, first, last, rowBegin, rowEnd, inSize, kernel, outSize, stride,
                       dilation, pad);
        });
    }

    /// Rows [rowBegin, rowEnd) of im2col's columns for output lines [first, last), `width` wide.
    static void im2colRows(const float* x, float* columns, int64_t width, int64_t first, int64_t last,
                           int64_t rowBegin, int64_t rowEnd, const int64_t* inSize, const int64_t* kernel,
                           const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                           const int64_t* pad) {
        const int64_t inSpatial = inSize[0] * inSize[1] * inSize[2];
        const int64_t taps = kernel[0] * kernel[1] * kernel[2];
        for (int64_t row = rowBegin; row < rowEnd; ++row) {
            const int64_t c = row / taps, tap = row % taps;
            const int64_t k0 = tap / (kernel[1] * kernel[2]), k1 = (tap / kernel[2]) % kernel[1],
                          k2 = tap % kernel[2];
            const float* channel = x + c * inSpatial;
            float* target = columns + row * width;
            int64_t begin2, end2;
            validRange(inSize[2], outSize[2], stride[2], dilation[2], pad[2], k2, begin2, end2);
            for (int64_t lineIndex = first; lineIndex < last; ++lineIndex) {
                const int64_t o0 = lineIndex / outSize[1], o1 = lineIndex % outSize[1];
                const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                float* line = target + (lineIndex - first) * outSize[2];
                if (i0 < 0 || i0 >= inSize[0] || i1 < 0 || i1 >= inSize[1]) {
                    std::fill(line, line + outSize[2], 0.0f);
                    continue;
                }
                const int64_t base = (i0 * inSize[1] + i1) * inSize[2] - pad[2] + k2 * dilation[2];
                std::fill(line, line + begin2, 0.0f);
                if (stride[2] == 1) {
                    for (int64_t o2 = begin2; o2 < end2; ++o2)
                        line[o2] = channel[base + o2];
                } else {
                    for (int64_t o2 = begin2; o2 < end2; ++o2)
                        line[o2] = channel[base + o2 * stride[2]];
                }
                std::fill(line + end2, line + outSize[2], 0.0f);
            }
        }
    }

    static constexpr int64_t kOneChannelTaps = 32;
    static constexpr int64_t kOneChannelChunk = 512;

    /// y[c·outSpatial + p] = Σₖ weight[c·taps + k] · columns[k·width + p] for every output channel c
    /// and position p < width of a band (its first position `offset` within the channel): a chunk of
    /// positions at a time, its columns held in cache across the channels, each channel's epilogue
    /// applied while its results are in cache; channels split across the pool.
    static void productFromOneChannel(const float* columns, int64_t taps, int64_t width, const float* weight,
                                      int64_t channels, float* y, int64_t outSpatial, int64_t firstRow,
                                      int64_t offset, const ProductEpilogue& epilogue) {
        static const bool avx512 = vectorLevel() == VectorLevel::avx512;
        const bool relu = epilogue.activation == ProductActivation::relu;
        const bool inRegisters =
            epilogue.residual == nullptr && (relu || epilogue.activation == ProductActivation::none);
        const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(width * taps, 1));
        parallelFor(channels, grain, [&](int64_t begin, int64_t end) {
            for (int64_t p = 0; p < width; p += kOneChannelChunk) {
                const int64_t count = std::min(kOneChannelChunk, width - p);
                for (int64_t c = begin; c < end; ++c) {
                    const float* w = weight + c * taps;
                    float* row = y + c * outSpatial;
                    const float* residual =
                        epilogue.residual != nullptr ? epilogue.residual + (firstRow + c) * outSpatial + offset
                                                     : nullptr;
                    if (avx512 && inRegisters) {
                        // Bias and relu applied in registers: no second pass over the results.
                        tapSumAvx512(columns + p, width, taps, w, row + p, count,
                                     epilogue.bias != nullptr ? epilogue.bias[c] : 0.0f, relu);
                        continue;
                    }
                    if (avx512) {
                        tapSumAvx512(columns + p, width, taps, w, row + p, count, 0.0f, false);
                    } else {
                        const float* first = columns + p;
                        float* out = row + p;
                        const float w0 = w[0];
                        forEachIndex(count, [=](int64_t i) { out[i] = w0 * first[i]; });
                        for (int64_t k = 1; k < taps; ++k) {
                            const float* source = columns + k * width + p;
                            const float wk = w[k];
                            forEachIndex(count, [=](int64_t i) { out[i] += wk * source[i]; });
                        }
                    }
                    finishValues(row + p, count, c, residual != nullptr ? residual + p : nullptr, epilogue);
                }
            }
        });
    }

    /// out[i] = bias + Σₖ w[k] · columns[k·stride + i] for i < count (then max(0, ·) with `relu`),
    /// four registers of sums at a time.
    [[PLATFORM_ML_VECTOR_AVX512]] static void tapSumAvx512(const float* columns, int64_t stride, int64_t taps,
                                                           const float* w, float* out, int64_t count,
                                                           float bias, bool relu) {
        const __m512 start = _mm512_set1_ps(bias);
        // max(floor, v) is v itself when floor is -infinity, and v when v is NaN.
        const __m512 floor = _mm512_set1_ps(relu ? 0.0f : -std::numeric_limits<float>::infinity());
        const __mmask16 all = 0xffff;  // _mm512_max_ps would take an undefined source operand
        int64_t i = 0;
        for (; i + 64 <= count; i += 64) {
            __m512 s0 = start, s1 = start, s2 = start, s3 = start;
            for (int64_t k = 0; k < taps; ++k) {
                const float* source = columns + k * stride + i;
                const __m512 wk = _mm512_set1_ps(w[k]);
                s0 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source), s0);
                s1 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source + 16), s1);
                s2 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source + 32), s2);
                s3 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source + 48), s3);
            }
            _mm512_storeu_ps(out + i, _mm512_maskz_max_ps(all, floor, s0));
            _mm512_storeu_ps(out + i + 16, _mm512_maskz_max_ps(all, floor, s1));
            _mm512_storeu_ps(out + i + 32, _mm512_maskz_max_ps(all, floor, s2));
            _mm512_storeu_ps(out + i + 48, _mm512_maskz_max_ps(all, floor, s3));
        }
        for (; i < count; i += 16) {
            const auto mask = static_cast<__mmask16>((uint32_t{1} << std::min<int64_t>(16, count - i)) - 1);
            __m512 sum = start;
            for (int64_t k = 0; k < taps; ++k)
                sum = _mm512_fmadd_ps(_mm512_set1_ps(w[k]), _mm512_maskz_loadu_ps(mask, columns + k * stride + i),
                                      sum);
            _mm512_mask_storeu_ps(out + i, mask, _mm512_maskz_max_ps(all, floor, sum));
        }
    }

    /// One output channel from its one input channel. With AVX-512, a stride of 1 or 2 along
    /// the line and at most kRegisterTaps taps along it, each run of 16 outputs of a line is held
    /// in a register while all taps add into it; otherwise tap by tap, a vector loop per line.
    static void directChannel(const float* x, const float* weight, float* y, const int64_t* inSize,
                              const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                              const int64_t* dilation, const int64_t* pad) {
        static const bool avx512 = vectorLevel() == VectorLevel::avx512;
        if (avx512 && (stride[2] == 1 || stride[2] == 2) && kernel[2] <= kRegisterTaps)
            directChannelInRegisters(x, weight, y, inSize, kernel, outSize, stride, dilation, pad);
        else
            directChannelByTaps(x, weight, y, inSize, kernel, outSize, stride, dilation, pad);
    }

    static constexpr int64_t kRegisterTaps = 16;

    /// Outputs [j, j + 16) of every line: the input of tap k2 along the line starts at
    /// j·stride − pad + k2·dilation and spans up to 31 elements (stride 2: two unit-stride loads
    /// whose even elements are gathered by one permute); lanes outside the input row or past the
    /// line's end are masked off, so they are neither read nor written.
    [[PLATFORM_ML_VECTOR_AVX512]] static void directChannelInRegisters(
        const float* x, const float* weight, float* y, const int64_t* inSize, const int64_t* kernel,
        const int64_t* outSize, const int64_t* stride, const int64_t* dilation, const int64_t* pad) {
        const int64_t width = outSize[2], inWidth = inSize[2], step = stride[2];
        const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        int64_t offset[kRegisterTaps];
        uint32_t masks[kRegisterTaps];
        for (int64_t j = 0; j < width; j += 16) {
            const int64_t count = std::min<int64_t>(16, width - j);
            const int64_t span = (count - 1) * step + 1;  // ≤ 31 input elements
            for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
                offset[k2] = j * step - pad[2] + k2 * dilation[2];
                const int64_t first = std::max<int64_t>(0, -offset[k2]);
                const int64_t last = std::min(span, inWidth - offset[k2]);
                masks[k2] =
                    first < last
                        ? static_cast<uint32_t>(((uint64_t{1} << last) - 1) & ~((uint64_t{1} << first) - 1))
                        : 0;
            }
            const __mmask16 store = static_cast<__mmask16>((uint32_t{1} << count) - 1);
            for (int64_t o0 = 0; o0 < outSize[0]; ++o0)
                for (int64_t o1 = 0; o1 < outSize[1]; ++o1) {
                    if (j == 0) {
                        // The first run of each line reads rows never read before: fetch the rows
                        // a few lines ahead whole, for this run and the later ones.
                        const int64_t i0 = o0 * stride[0] - pad[0];
                        const int64_t ahead = (o1 + 4) * stride[1] - pad[1] + (kernel[1] - 1) * dilation[1];
                        if (i0 >= 0 && i0 < inSize[0] && ahead < inSize[1])
                            for (int64_t r = std::max<int64_t>(0, ahead - stride[1] + 1); r <= ahead; ++r) {
                                const auto* next = reinterpret_cast<const char*>(x + (i0 * inSize[1] + r) * inWidth);
                                for (int64_t byte = 0; byte < inWidth * int64_t{sizeof(float)}; byte += 64)
                                    _mm_prefetch(next + byte, _MM_HINT_T0);
                            }
                    }
                    __m512 sum = _mm512_setzero_ps();
                    for (int64_t k0 = 0; k0 < kernel[0]; ++k0) {
                        const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                        if (i0 < 0 || i0 >= inSize[0]) continue;
                        for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                            const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                            if (i1 < 0 || i1 >= inSize[1]) continue;
                            // Addresses are formed as integers: a masked lane may lie before the row.
                            const uintptr_t row =
                                reinterpret_cast<uintptr_t>(x + (i0 * inSize[1] + i1) * inWidth);
                            const float* w = weight + (k0 * kernel[1] + k1) * kernel[2];
                            for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
                                if (masks[k2] == 0) continue;
                                const auto* source = reinterpret_cast<const float*>(
                                    row + static_cast<uintptr_t>(offset[k2] * int64_t{sizeof(float)}));
                                __m512 v = _mm512_maskz_loadu_ps(static_cast<__mmask16>(masks[k2]), source);
                                if (step == 2) {
                                    const __m512 high = _mm512_maskz_loadu_ps(
                                        static_cast<__mmask16>(masks[k2] >> 16),
                                        reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(source) +
                                                                       16 * sizeof(float)));
                                    v = _mm512_permutex2var_ps(v, evens, high);
                                }
                                sum = _mm512_fmadd_ps(_mm512_set1_ps(w[k2]), v, sum);
                            }
                        }
                    }
                    _mm512_mask_storeu_ps(y + (o0 * outSize[1] + o1) * width + j, store, sum);
                }
        }
    }

    /// One output channel from its one input channel, tap by tap.
    static void directChannelByTaps(const float* x, const float* weight, float* y, const int64_t* inSize,
                                    const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                                    const int64_t* dilation, const int64_t* pad) {
        std::fill(y, y + outSize[0] * outSize[1] * outSize[2], 0.0f);
        for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
            int64_t begin2, end2;
            validRange(inSize[2], outSize[2], stride[2], dilation[2], pad[2], k2, begin2, end2);
            for (int64_t k0 = 0; k0 < kernel[0]; ++k0)
                for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                    const float w = weight[(k0 * kernel[1] + k1) * kernel[2] + k2];
                    for (int64_t o0 = 0; o0 < outSize[0]; ++o0) {
                        const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                        if (i0 < 0 || i0 >= inSize[0]) continue;
                        for (int64_t o1 = 0; o1 < outSize[1]; ++o1) {
                            const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                            if (i1 < 0 || i1 >= inSize[1]) continue;
                            const int64_t base =
                                (i0 * inSize[1] + i1) * inSize[2] - pad[2] + k2 * dilation[2];
                            float* line = y + (o0 * outSize[1] + o1) * outSize[2] + begin2;
                            const int64_t step = stride[2];
                            const float* source = x + base + begin2 * step;
                            if (step == 1) {
                                forEachIndex(end2 - begin2, [=](int64_t i) { line[i] += w * source[i]; });
                            } else if (step == 2) {
                                forEachIndex(end2 - begin2, [=](int64_t i) { line[i] += w * source[2 * i]; });
                            } else {
                                for (int64_t i = 0; i < end2 - begin2; ++i)
                                    line[i] += w * source[i * step];
                            }
                        }
                    }
                }
        }
    }

    Opset opset_;
    std::vector<int64_t> strides_;
    std::vector<int64_t> dilations_;
    int64_t groups_;
    PadType padType_;
    std::vector<int64_t> pad_;
    std::vector<float> weight_;  // fp32 copy of a constant weight that is not compact
    std::vector<float> bias_;
    std::shared_ptr<const QuantizedWeight> compact_;
    std::shared_ptr<const PreparedProduct> prepared_;  // an ungrouped constant weight, for oneDNN
    FusedEpilogue fused_;                              // what the plan fused into the product
    ValueInfo compactInfo_;
    bool tiled_ = false;               // the compact weight is read in tiles, dequantised per call
    int64_t taps_ = 0;                 // taps of the weight (its spatial sizes' product)
    bool channelsLastInput_ = false;   // x comes as [N, T, C] (absorbInputTranspose)
    bool channelsLastOutput_ = false;  // y goes as [N, T, C_out] (absorbOutputTranspose)
    bool planeWeight_ = false;         // weight_ kept beside prepared_ for multiplyChannelPlanes
    bool tapMajor_ = false;            // prepared_ takes a position's values tap by tap (setTapMajor)
    std::vector<float> tapWeight_;     // a small tap-major weight's fp32 copy, for channel planes
    size_t biasPosition_;
    bool biasInput_;  // a bias operand (input biasPosition_)
};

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
            if (PreparedProduct::worthPreparing(outputs, depth)) {
                // A 1-D weight is prepared tap by tap, each tap's channels together: the columns of
                // an output position are then a few runs of the input read channels-last.
                const int64_t taps = rank == 3 ? (compact ? compact->shape()[2] : builder.info(weight).shape[2]) : 0;
                if (taps > 1 && depth % taps == 0) {
                    const int64_t channels = depth / taps;
                    std::vector<float> byTap(weightCopy.size());
                    for (int64_t j = 0; j < outputs; ++j)
                        for (int64_t c = 0; c < channels; ++c)
                            for (int64_t k = 0; k < taps; ++k)
                                byTap[static_cast<size_t>(j * depth + k * channels + c)] =
                                    weightCopy[static_cast<size_t>(j * depth + c * taps + k)];
                    prepared = PreparedProduct::fromFloat(byTap.data(), outputs, depth, depth, 1);
                    tapMajor = true;
                    tapWeight = std::move(byTap);
                } else {
                    prepared = PreparedProduct::fromFloat(weightCopy.data(), outputs, depth, depth, 1);
                }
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
