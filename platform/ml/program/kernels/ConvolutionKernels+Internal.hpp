#pragma once

// What the pieces of the convolution kernel share: the padding types, the sizes its paths are tuned
// by and the kernel itself. ConvolutionKernels.cpp infers shapes, chooses the path and builds the
// kernel; ConvolutionKernels+Prepared.cpp holds the products on a prepared weight,
// ConvolutionKernels+Columns.cpp im2col and the products over one input channel, and
// ConvolutionKernels+Direct.cpp the direct loop of one output channel from its one input channel.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/FusedEpilogue.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program::convolution {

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

/// Positions of a piece of a long 1-D line gathered apart (instead of im2col's whole-line columns).
constexpr int64_t kLinePiecePositions = 1024;
/// Output positions of a piece whose columns are channel planes (a tap-major weight's copy), when
/// its columns are at most kLongPieceDepth rows deep: the most positions multiplyChannelPlanes
/// multiplies as one block.
constexpr int64_t kPlanePositions = 256;
constexpr int64_t kLongPieceDepth = 512;

/// Output channels per input channel below which a convolution is a direct loop per output
/// channel. From there on (a first layer over one channel) im2col and one product over all the
/// channels is as fast on a large front end and faster on a small one, whose short output lines
/// leave a direct loop mostly overhead.
constexpr int64_t kDirectMaxOutputs = 8;

/// Pointwise weights of up to this many elements (1 MiB in fp32) keep their fp32 copy beside the
/// prepared one, to multiply channel planes without transposing them (multiplyChannelPlanes).
constexpr int64_t kPlaneWeightElements = int64_t{1} << 18;

struct Padding {
    int64_t before = 0;
    int64_t after = 0;
};

class ConvKernel final : public Kernel {
public:
    /// With `compact`, the weight is that constant and not an input (inputs: x, bias).
    ConvKernel(Opset opset, std::vector<int64_t> strides, std::vector<int64_t> dilations, int64_t groups,
               PadType padType, std::vector<int64_t> pad, std::vector<float> weight, std::vector<float> bias,
               std::shared_ptr<const QuantizedWeight> compact,
               std::shared_ptr<const PreparedProduct> prepared, bool biasInput);

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override;

    void compute(const KernelCall& call) const override;

    /// A pointwise convolution on a prepared weight over one spatial dimension reads [N, T, C] and
    /// writes [N, T, C_out] in place of the transposes around it (positions are the product's rows).
    bool absorbInputTranspose(size_t position, std::span<const int64_t> perm, const Shape& source) override;
    bool absorbOutputTranspose(std::span<const int64_t> perm) override;
    void setTaps(int64_t taps, int64_t spatial);

    /// The prepared weight's columns are ordered (tap, input channel) instead of (input channel,
    /// tap): set for 1-D weights of more than one tap, which gather their positions channels-last.
    /// `byTap` is the weight in that order; a small one of a unit-stride convolution is kept to
    /// multiply channel planes. Also set for a small weight that is not prepared (ungrouped, 1-D,
    /// unit stride, several input channels), which then multiplies channel planes where it can.
    void setTapMajor(std::vector<float> byTap);

    bool fuseActivation(ProductActivation activation) override { return fused_.fuseActivation(activation); }
    bool fuseResidual(size_t position) override { return fused_.fuseResidual(position); }
    /// A pointwise product in the integer arithmetic; not shared (its positions are gathered per call).
    bool quantizeActivations(const ActivationQuantization& how) override {
        if (!prepared_ || !prepared_->integer8() || how.share != nullptr) return false;
        activations_ = how;
        return true;
    }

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
                           int64_t channelStride, const ProductEpilogue& epilogue) const;

    /// The ungrouped convolution on the prepared weight, epilogue included (a residual is read at
    /// the output's positions).
    void computePrepared(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                         int64_t inChannels, int64_t outChannels, int64_t inSpatial, int64_t outSpatial,
                         bool pointwise, int64_t rowsPerColumn, int64_t lines, const int64_t* inSize,
                         const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                         const int64_t* dilation, const int64_t* padBefore) const;

    /// The ungrouped convolution on the prepared weight where output lines are longer than one
    /// product's rows (a 1-D convolution over a long input): every batch item's lines are cut into
    /// pieces of kGatheredPositions positions, and the pieces of all items run on the pool, each
    /// gathered into a buffer of the thread that multiplies it. Gathering a whole line at once would
    /// leave its columns far outside the cache and the batch items one after another.
    void multiplyLongLines(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                           int64_t inChannels, int64_t outChannels, int64_t inSpatial, int64_t outSpatial,
                           int64_t rowsPerColumn, int64_t lines, const int64_t* inSize, const int64_t* kernel,
                           const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                           const int64_t* padBefore) const;

    /// The 1-D convolution on a tap-major prepared weight: the positions of every batch item in
    /// pieces of kGatheredPositions, the pieces of all items on the pool. A piece transposes the
    /// stretch of input it reads into channels-last rows (a buffer of its thread), so that each
    /// position's values are one run per tap of that buffer (one run in all without dilation),
    /// copied into its product row. Where the tap-major weight's fp32 copy multiplies channel planes
    /// (multipliesPlanes), a piece copies one run of the input per row of its columns instead; a small
    /// weight that was not prepared takes only that way.
    void multiplyTapMajor(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                          int64_t channels, int64_t outChannels, int64_t inLength, int64_t outLength,
                          int64_t depth, int64_t inSize, int64_t taps, int64_t outSize, int64_t stride,
                          int64_t dilation, int64_t pad) const;

    /// Whether multiplyTapMajor multiplies channel planes with the tap-major weight's fp32 copy: at
    /// unit stride, unless a residual is (or overlaps) the output, which the planes' epilogue would
    /// read after writing it.
    bool multipliesPlanes(int64_t stride, const ProductEpilogue& fused, const float* out,
                          int64_t outputLength) const {
        return stride == 1 && !tapWeight_.empty() &&
               (fused.residual == nullptr || fused.residual + outputLength <= out ||
                out + outputLength <= fused.residual);
    }

    /// Positions [o2Begin, o2End) of output line `line` as rows of channels · taps values
    /// (positions[(o2 − o2Begin) · rows + row]), the row order of im2col. Where a channel's taps
    /// along the line are a long contiguous run of its input (no dilation there), each run is
    /// copied straight into its place; otherwise slices of a few positions are written as columns
    /// into the thread's other buffer and transposed from there while they are in the cache.
    static void gatherLinePositions(const float* x, int64_t channels, float* positions, int64_t line,
                                    int64_t o2Begin, int64_t o2End, const int64_t* inSize,
                                    const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                                    const int64_t* dilation, const int64_t* pad);

    /// y[c·yStride + p] = Σₖ w[c·taps + k] · x[p·stride − pad + k] for the `outputs` channels and the
    /// positions p < positions of one input channel read in place (taps outside the input count as
    /// zeros): each position's run of the input is loaded once for four channels at a time.
    static void productOfRuns(const float* x, int64_t inLength, const float* w, int64_t outputs, int64_t taps,
                              float* y, int64_t positions, int64_t yStride, int64_t stride, int64_t pad);

    /// productOfRuns for positions [begin, end).
    [[PLATFORM_ML_VECTOR_AVX512]] static void productOfRunsAvx512(const float* x, int64_t inLength,
                                                                  const float* w, int64_t outputs,
                                                                  int64_t taps, float* y, int64_t begin,
                                                                  int64_t end, int64_t yStride,
                                                                  int64_t stride, int64_t pad);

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
                                const int64_t* pad);

    /// Whether a transpose by `perm` around this convolution can be absorbed: [0, 2, 1] of a
    /// pointwise convolution (one tap, stride 1, no padding) on a prepared weight.
    bool absorbsTranspose(std::span<const int64_t> perm) const;

    void checkLengths(size_t spatial) const;

    Padding paddingFor(size_t d, int64_t size, int64_t kernel) const;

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
                       const int64_t* stride, const int64_t* dilation, const int64_t* pad);

    /// Rows [rowBegin, rowEnd) of im2col's columns for output lines [first, last), `width` wide.
    static void im2colRows(const float* x, float* columns, int64_t width, int64_t first, int64_t last,
                           int64_t rowBegin, int64_t rowEnd, const int64_t* inSize, const int64_t* kernel,
                           const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                           const int64_t* pad);

    static constexpr int64_t kOneChannelTaps = 32;
    static constexpr int64_t kOneChannelChunk = 512;

    /// y[c·outSpatial + p] = Σₖ weight[c·taps + k] · columns[k·width + p] for every output channel c
    /// and position p < width of a band (its first position `offset` within the channel): a chunk of
    /// positions at a time, its columns held in cache across the channels, each channel's epilogue
    /// applied while its results are in cache; channels split across the pool.
    static void productFromOneChannel(const float* columns, int64_t taps, int64_t width, const float* weight,
                                      int64_t channels, float* y, int64_t outSpatial, int64_t firstRow,
                                      int64_t offset, const ProductEpilogue& epilogue);

    /// out[i] = bias + Σₖ w[k] · columns[k·stride + i] for i < count (then max(0, ·) with `relu`),
    /// four registers of sums at a time.
    [[PLATFORM_ML_VECTOR_AVX512]] static void tapSumAvx512(const float* columns, int64_t stride, int64_t taps,
                                                           const float* w, float* out, int64_t count,
                                                           float bias, bool relu);

    /// One output channel from its one input channel. With AVX-512, a stride of 1 or 2 along
    /// the line and at most kRegisterTaps taps along it, each run of 16 outputs of a line is held
    /// in a register while all taps add into it; otherwise tap by tap, a vector loop per line.
    static void directChannel(const float* x, const float* weight, float* y, const int64_t* inSize,
                              const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                              const int64_t* dilation, const int64_t* pad);

    static constexpr int64_t kRegisterTaps = 16;

    /// Outputs [j, j + 16) of every line: the input of tap k2 along the line starts at
    /// j·stride − pad + k2·dilation and spans up to 31 elements (stride 2: two unit-stride loads
    /// whose even elements are gathered by one permute); lanes outside the input row or past the
    /// line's end are masked off, so they are neither read nor written.
    [[PLATFORM_ML_VECTOR_AVX512]] static void directChannelInRegisters(
        const float* x, const float* weight, float* y, const int64_t* inSize, const int64_t* kernel,
        const int64_t* outSize, const int64_t* stride, const int64_t* dilation, const int64_t* pad);

    /// One output channel from its one input channel, tap by tap.
    static void directChannelByTaps(const float* x, const float* weight, float* y, const int64_t* inSize,
                                    const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                                    const int64_t* dilation, const int64_t* pad);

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
    ActivationQuantization activations_;               // of prepared_ in the integer arithmetic
    ValueInfo compactInfo_;
    bool tiled_ = false;               // the compact weight is read in tiles, dequantised per call
    int64_t taps_ = 0;                 // taps of the weight (its spatial sizes' product)
    bool channelsLastInput_ = false;   // x comes as [N, T, C] (absorbInputTranspose)
    bool channelsLastOutput_ = false;  // y goes as [N, T, C_out] (absorbOutputTranspose)
    bool planeWeight_ = false;         // weight_ kept beside prepared_ for multiplyChannelPlanes
    bool tapMajor_ = false;            // the weight's columns are ordered tap by tap (setTapMajor)
    std::vector<float> tapWeight_;     // a small tap-major weight's fp32 copy, for channel planes
    size_t biasPosition_;
    bool biasInput_;  // a bias operand (input biasPosition_)
};

}  // namespace platform::ml::program::convolution
