#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaphone::testing {

/// Sizes of a generated conformer speech encoder.
struct ConformerSize {
    int blocks = 24;
    int width = 1024;
    int heads = 8;
    int headSize = 128;
    int feedForward = 4096;
    int kernel = 9;                 ///< depthwise convolution taps
    int frames = 188;               ///< encoder frames of one window (after subsampling)
    int melBins = 128;              ///< mel bins of the input (a multiple of 8)
    int subsamplingChannels = 256;  ///< channels of the subsampling front end
    /// Mel frames the program takes when they differ from the subsampling's own 8·frames − 3
    /// (0: the same): a longer input is cropped to its first 8·frames − 3 frames, a shorter one
    /// padded with zeros at the end, before the front end.
    int inputMelFrames = 0;

    /// 24 blocks of width 1024 (8 heads of 128, feed-forward 4096) over a 15 s window: 188
    /// encoder frames from 1501 mel frames of 128 bins; about 225 GFLOP per window.
    static ConformerSize large();
    /// 2 blocks of width 256 (4 heads of 64, feed-forward 1024) over 50 frames of 64 mel bins:
    /// a model whose prediction time is mostly fixed costs.
    static ConformerSize small();

    /// Mel frames of the input: `inputMelFrames` when set, else subsampledMelFrames().
    int melFrames() const { return inputMelFrames > 0 ? inputMelFrames : subsampledMelFrames(); }
    /// Mel frames the front end subsamples: three stride-2 convolutions take 8·frames − 3 to `frames`.
    int subsampledMelFrames() const { return 8 * frames - 3; }
};

/// How the generated bundle stores its weights. Every form holds the same network: the weights
/// are drawn as int8 values with a per-output-channel scale (the same draws for every form from
/// one seed); the float forms store their products q·scale.
enum class ConformerWeights {
    float32,  ///< an fp32 program, every weight fp32
    float16,  ///< an fp16 program as a converter writes one for fp16 precision: the fp32 input
              ///< is cast to fp16, every weight and operation is fp16, the output is cast back
    int8,     ///< an fp32 program whose matrices and convolution kernels are int8 with an fp32
              ///< scale per output channel (constexpr_affine_dequantize); vectors fp32
};

/// What writeConformerBundle wrote.
struct ConformerBundle {
    std::filesystem::path root;
    std::string inputName;  ///< "mel", fp32 [1, melBins, melFrames]
    std::vector<int64_t> inputShape;
    std::string outputName;  ///< "encoded", fp32 [1, frames, width]
    std::vector<int64_t> outputShape;
    uint64_t weightFileBytes = 0;  ///< size of weights/weight.bin
    double flops = 0;              ///< matrix products and convolutions, 2·m·n·k each
};

/// Writes a compiled bundle of a seeded conformer encoder into `root` (created if missing):
/// `model.mil` (an iOS17 program in the converter's 1.0 text spelling, function "main"),
/// `weights/weight.bin` (streamed to disk, never held whole in memory) and `metadata.json`.
///
/// The network: a subsampling front end (the mel input transposed to [1, 1, T, bins]; conv 3×3
/// stride 2 to `subsamplingChannels`, relu; twice a depthwise 3×3 stride-2 conv, a pointwise conv
/// and relu; flattened to [1, frames, channels · bins/8] and projected by a linear to `width`),
/// then `blocks` conformer blocks: half-step feed-forward (layer_norm, linear, silu, linear, ×0.5,
/// residual); multi-head self-attention (layer_norm, q/k/v linear, heads, QKᵀ, ×1/√headSize,
/// softmax, ·V, output linear, residual; no relative positional terms); convolution module
/// (layer_norm, pointwise conv to 2·width, glu, depthwise conv with same padding, batch_norm,
/// silu, pointwise conv, residual); a second half-step feed-forward; a final layer_norm.
ConformerBundle writeConformerBundle(const std::filesystem::path& root, const ConformerSize& size,
                                     ConformerWeights weights, uint64_t seed = 20261214);

/// The interface a benchmark gives a conformer of `writeConformerBundle` in place of its own (the
/// parameter "mel", the result "encoded").
struct ConformerInterface {
    std::string parameters;  ///< the program's parameters, in place of the "mel" input
    std::string prologue;    ///< statements before the conformer's (they define "mel" when no parameter does)
    std::string epilogue;    ///< statements after the conformer's, over its output
    std::string results;     ///< the program's results
    std::string outputName = "encoded";  ///< the name the conformer's output takes
};

/// Rewrites the program of a bundle written by `writeConformerBundle` to `interface`; the caller
/// writes the metadata. Throws `std::runtime_error` when the program is not laid out as that writer
/// lays it out.
void rewriteConformerInterface(const std::filesystem::path& bundle, const ConformerInterface& interface);

}  // namespace tessaphone::testing
