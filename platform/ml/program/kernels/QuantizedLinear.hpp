#pragma once

#include <memory>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/KernelBuilder.hpp"

/// Matrix kernels that keep a constant weight compact (int8/uint8/int4/uint4 data
/// with scales, kept so by the planner, or an fp16 constant) instead of holding an
/// fp32 copy of the whole weight. Weights of some size that are int8 with one scale
/// per output, or fp16, run on oneDNN (PreparedProduct.hpp: integer arithmetic, or
/// blocks expanded at each call; small fp16 weights widened once); the others are
/// dequantised a tile of rows at a time into a small fp32 buffer that feeds sgemm
/// (CompactWeightTiles.hpp). `conv` does the same inside its own kernel
/// (ConvolutionKernels.cpp).
///
/// `linear` and `matmul` try these first: each returns nullptr, without touching
/// the builder's inputs, when the operation does not qualify (weight not constant
/// or fp32, unusual operand shapes), and the fp32 kernels are used instead.
namespace platform::ml::program {

std::unique_ptr<Kernel> makeCompactLinear(KernelBuilder& builder);
/// For `matmul` whose `y` is a constant weight of rank 2 or more (batched when larger,
/// broadcast against x's batch sizes), with or without `transpose_x`/`transpose_y`.
std::unique_ptr<Kernel> makeCompactMatmul(KernelBuilder& builder);

}  // namespace platform::ml::program
