#pragma once

#include <string_view>

#include "platform/ml/program/passes/PlanGraph.hpp"

/// The passes that rewrite a function's top-level steps once the plan builder has made them, and
/// the finishing passes that work out releases and the memory plan. Each is a function over the
/// step list (passes/PlanGraph.hpp) in a file of its own, whose header comment says in full what it
/// rewrites and when it must not; runPlanPasses runs them in the one order PlanPipeline.cpp lists.
/// A rewrite never changes what the function computes beyond the rounding a fused kernel documents,
/// and leaves alone anything another reader, a result, a nested block or a differing precision
/// could tell apart.
namespace platform::ml::program {

/// read_state, slice_update, write_state of one state become one in-place slice write; not if read elsewhere.
void updateStateSlicesInPlace(PlanGraph& graph);

/// fp16-typed steps run on fp32-held values where their kernels take them; not lists, control flow, results.
void holdFloat16AsFloat32(PlanGraph& graph);
/// The operation types of the conversions holdFloat16AsFloat32 adds: a real fp16 value widened where
/// an fp32-held step reads it, and an fp32-held value rounded where fp16 is needed (results among them).
inline constexpr std::string_view kWidenedFloat16 = "fp16_to_fp32";
inline constexpr std::string_view kRoundedToFloat16 = "fp32_to_fp16";
/// The kernel of those conversions: its one input converted to `target` (fp32 or fp16).
std::unique_ptr<Kernel> makePrecisionConversion(DataType target);

/// Attention (or matmul, softmax, matmul) over caches cast from fp16 or int8 reads them as stored; not if
/// read elsewhere.
void attendToStoredCaches(PlanGraph& graph);
/// Keys and values a decoder step attends over, kept between runs and typed fp16, are kept in fp16; not if
/// read elsewhere.
void keepAttendedValuesInFloat16(PlanGraph& graph);

/// A transpose goes into its one reader or lone producer (not if returned, read twice, or precisions differ);
/// one that moves only axes of size 1 becomes a view.
void absorbTransposes(PlanGraph& graph);

/// Slices, reshapes, transposes and a cast in a chain become one strided copy; not if an intermediate is read
/// elsewhere.
void copyViewsOnce(PlanGraph& graph);

/// A product takes its lone activation, then residual add; not if read elsewhere, returned or broadcast.
void fuseProductEpilogues(PlanGraph& graph);

/// A product takes the activation right before it that alone makes its x; not if read elsewhere or returned.
void fuseProductPrologues(PlanGraph& graph);

/// sigmoid(b) and the a*g alone reading it become one gate; not if the sigmoid has another reader.
void fuseSigmoidGates(PlanGraph& graph);

/// A split into halves gated right after goes, the gate reading x in place; not if a half has another reader.
void fuseSplitGates(PlanGraph& graph);

/// x*c (c a constant scalar) runs in the add or softmax right after it; not if x*c has another reader.
void fuseScaledOperations(PlanGraph& graph);

/// A residual add and the layer_norm of its sum right after it become one step; not for other axes or types.
void fuseAddLayerNorms(PlanGraph& graph);

/// a*b + c*d, each product read by the add alone, becomes one step; not if the add broadcasts a product.
void fuseProductSums(PlanGraph& graph);

/// Two slice_updates of one tensor in a row copy it once; not if the first's result has another reader.
void fuseSliceUpdates(PlanGraph& graph);

/// Products of a few rows by prepared weights that read the same input run as one step sharing one
/// parallel loop; not if one reads a value made after the first of them.
void runProductsTogether(PlanGraph& graph);

/// Integer int8 products quantise activations once away from attention, and share it per value; not in
/// blocks.
void quantizeActivationsOnce(PlanGraph& graph);

/// Finishing: each value is released after its last reader (in nested blocks too); never one returned.
void computeReleases(PlanGraph& graph);

/// Finishing, last: fixed-shape values share one arena where their lifetimes do not overlap; not results.
void planMemory(PlanGraph& graph);

/// Finishing, after the memory plan: a read_state shares the state's buffer when nothing writes it meanwhile.
void readStatesWithoutCopy(PlanGraph& graph);

/// Finishing: marks the inputs each step's results follow from alone, for values kept between runs.
void markInputsRead(PlanGraph& graph);
/// The inputs each slot's value follows from alone (bit i for input i, none for a constant), or
/// kVaryingInputs, over the top-level steps as they are; with `steps`, also each step's own.
std::vector<uint64_t> inputsFollowed(const PlanGraph& graph, std::vector<uint64_t>* steps = nullptr);

/// Runs every pass above in the pipeline's order.
void runPlanPasses(PlanGraph& graph);

}  // namespace platform::ml::program
