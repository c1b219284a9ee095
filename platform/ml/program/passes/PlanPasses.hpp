#pragma once

#include "platform/ml/program/passes/PlanGraph.hpp"

/// The passes that rewrite a function's top-level steps once the plan builder has made them, and
/// the finishing passes that work out releases and the memory plan. Each is a function over the
/// step list (passes/PlanGraph.hpp) in a file of its own; runPlanPasses runs them in the one order
/// PlanPipeline.cpp lists. A rewrite must never change what the function computes beyond rounding
/// a fused kernel documents, and leaves alone anything another reader, a result, a nested block or
/// a differing precision could tell apart.
namespace platform::ml::program {

/// fp16 values are held and computed as fp32 between steps whose kernels accept fp32 in their place;
/// not for control flow, lists, states or results, which get fp16 converted back.
void holdFloat16AsFloat32(PlanGraph& graph);

/// A transpose is taken over by its one reader or by the step that alone feeds it; not when a value
/// is returned or read elsewhere, shapes are not fixed, or the two compute in different precisions.
void absorbTransposes(PlanGraph& graph);

/// A product's lone activation, then its residual add, run in the product's epilogue; not when the
/// value has other readers, is returned, broadcasts, or the residual is computed after the product.
void fuseProductEpilogues(PlanGraph& graph);

/// sigmoid(b) followed by the a·g that alone reads it runs as one gate; not when the sigmoid is read
/// elsewhere or the operands are not fp32 of the result's fixed shape.
void fuseSigmoidGates(PlanGraph& graph);

/// A split in two halves right before the gate of those halves goes, the gate reading them in place;
/// not when a half is read elsewhere or returned, or the split is not into two equal fp32 halves.
void fuseSplitGates(PlanGraph& graph);

/// A multiplication by a constant fp32 scalar runs inside the add or softmax right after it; not when
/// its product is read elsewhere or returned.
void fuseScaledOperations(PlanGraph& graph);

/// A residual add (possibly scaled) and the layer_norm right after it of its sum run as one step that
/// still writes the sum; not when the layer_norm's other operands are not fp32 or its axes do not fit.
void fuseAddLayerNorms(PlanGraph& graph);

/// Finishing: each value is released after its last reader (in nested blocks too), unless returned.
void computeReleases(PlanGraph& graph);

/// Finishing, last: results of fixed shape get a place in one arena shared by values whose lifetimes
/// do not overlap; returned values are allocated on their own.
void planMemory(PlanGraph& graph);

/// Runs every pass above in the pipeline's order.
void runPlanPasses(PlanGraph& graph);

}  // namespace platform::ml::program
