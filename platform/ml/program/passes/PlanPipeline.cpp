#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

using PlanPass = void (*)(PlanGraph&);

/// The pipeline, in its order, which matters: in-place state updates are recognised first, on the
/// steps as the program wrote them (before fp16 widening converts around them); fp16 is widened
/// next so that every later pass sees the precision each step computes in; attention written as its
/// parts over cast caches is recognised before any of those parts is fused with a neighbour or takes
/// over a transpose, and the keys and values it keeps between runs are rounded to fp16 right after,
/// before a transpose goes into it; transposes go before the
/// product epilogues (a product that writes its result transposed can then take the activation
/// behind the transpose), and before chains of slices, reshapes, transposes and casts become one
/// copy (a transpose a neighbour reads through is not copied); the int8 products' activations are chosen
/// after the transposes go and before the epilogues are fused, while the adds and scalings that decide it are
/// steps of their own; the epilogues before the prologues (an activation the product before it can take is
/// not left to the product after it); the sigmoid gates are formed before the split gate made of one and
/// before the scaled operations (a multiplication that gates is not a scaling); a scaled add is formed before
/// the layer_norm takes its sum; sums of two products are formed after all of those, from the multiplications
/// and adds none of them took; chained slice updates after the state updates took theirs. Products that read
/// the same input run together once every fusion has given each product its final epilogue and inputs (a
/// group is no product a later fusion would recognise). Releases and the memory plan come next, over the
/// final steps; state reads that may share the state's buffer come next, as only the memory plan says which
/// steps copy their results into places of their own; the inputs each step follows from are marked last, over
/// the steps as they will run. A new pass is a new file in passes/ (declared in PlanPasses.hpp) and one line
/// here.
// clang-format off
constexpr PlanPass kPipeline[] = {
    updateStateSlicesInPlace,
    holdFloat16AsFloat32,
    attendToStoredCaches,
    keepAttendedValuesInFloat16,
    absorbTransposes,
    copyViewsOnce,
    quantizeActivationsOnce,
    fuseProductEpilogues,
    fuseProductPrologues,
    fuseSigmoidGates,
    fuseSplitGates,
    fuseScaledOperations,
    fuseAddLayerNorms,
    fuseProductSums,
    fuseSliceUpdates,
    runProductsTogether,
    computeReleases,
    planMemory,
    readStatesWithoutCopy,
    markInputsRead,
};
// clang-format on

}  // namespace

void runPlanPasses(PlanGraph& graph) {
    for (PlanPass pass : kPipeline)
        pass(graph);
}

}  // namespace platform::ml::program
