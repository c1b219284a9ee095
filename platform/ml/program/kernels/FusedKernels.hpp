#pragma once

#include <memory>
#include <vector>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/Shape.hpp"

/// Kernels the function plan makes at load in place of two neighbouring steps, so that an
/// intermediate value is computed on the way instead of being written out and read back
/// (the fusion passes of passes/PlanPasses.hpp). They run on fp32 values of fixed shape with
/// no broadcasting (unless a factory says otherwise), on the pool, and give what the steps give
/// apart up to rounding.
/// A factory that takes the consumer's kernel returns nullptr when that kernel does not fit
/// (another operation, axes other than the last ones).
namespace platform::ml::program {

/// x + scale·y, then layer_norm of that sum. Inputs: x, y, then the layer_norm's inputs after
/// its x (gamma, beta). Outputs: the sum and the normalised sum.
std::unique_ptr<Kernel> fuseAddLayerNorm(const Kernel& layerNorm, const Shape& shape, float scale);

/// softmax(scale·x) along the softmax's axis. Input: x; output: the softmax.
std::unique_ptr<Kernel> fuseScaledSoftmax(const Kernel& softmax, float scale);

/// x + scale·y. Inputs: x, y.
std::unique_ptr<Kernel> makeScaledAdd(float scale);

/// a·b + c·d, each operand broadcast to the result's shape (numpy rules). Inputs: a, b, c, d, each
/// fp32 or fp16 (read where it lies). Outputs: the sum as fp32 when `floatResult`, then as fp16
/// (rounded from the fp32 sum) when `halfResult`.
std::unique_ptr<Kernel> makeProductSum(bool floatResult = true, bool halfResult = false);

/// a·sigmoid(b) (a gated linear unit's gate). Inputs: a, b.
std::unique_ptr<Kernel> makeSigmoidGate();

/// a·sigmoid(b) for the two halves of x along `axis` (a split followed by the gate): a is the
/// first half when `valueFirst`, else the second. Input: x.
std::unique_ptr<Kernel> makeSplitSigmoidGate(int64_t axis, bool valueFirst);

/// Products that read the same input, each with its own kernel, operands and results, run as one
/// step (passes/RunProductsTogether.cpp): their few-row products by prepared weights share one loop
/// (PreparedProduct::multiplyTogether) and give bit for bit what each gives alone. Inputs: member 0's
/// `inputCounts[0]` inputs, then member 1's, …; outputs likewise, each member's outputCount().
std::unique_ptr<Kernel> makeProductGroup(std::vector<std::unique_ptr<Kernel>> members,
                                         std::vector<size_t> inputCounts);

/// x's storage seen as `shape` (of as many values), in place of a step of fixed shapes that would only
/// copy its values into the same order. Input: x.
std::unique_ptr<Kernel> makeView(const Shape& shape);

}  // namespace platform::ml::program
