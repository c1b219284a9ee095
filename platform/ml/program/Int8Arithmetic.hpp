#pragma once

/// How the interpreter multiplies by int8 weights (chosen per loaded model).
///
/// - `exact`: the weights are dequantised (a block of rows at a time, at each call, so they stay
///   int8 in memory) and multiplied in fp32, giving the products of the dequantised model: on
///   oneDNN for int8 weights with one scale per output (kernels/PreparedProduct.hpp), on OpenBLAS
///   for other quantised forms. The interpreter's default, and what the public API uses for
///   compute units `cpuOnly` and `cpuAndGPU`.
/// - `integer`: linear, matmul and 1×1 convolutions whose int8 weight has one scale per output
///   feature (and no offset) quantise their activations per row on the fly and multiply in int8
///   with int32 sums (kernels/PreparedProduct.hpp), faster than `exact`. Products whose result goes
///   unweighted into the residual stream quantise in two passes (the row, then its rounding error),
///   the others in one, and products reading the same activations quantise them once between them
///   (passes/QuantizeActivationsOnce.cpp); a conformer encoder's output stays within about 1 %
///   relative L2 of the exact one (0.01 % with two passes everywhere), about 2 % on processors
///   without VNNI, whose activations take 7 bits instead of 8 (from AVX2 on; below, `exact`). The
///   public API uses it for compute units that include the Neural Engine (`all`,
///   `cpuAndNeuralEngine`), which promise reduced-precision arithmetic anyway.
///   Every other product is computed as in `exact`.
namespace platform::ml::program {

enum class Int8Arithmetic { exact, integer };

}  // namespace platform::ml::program
