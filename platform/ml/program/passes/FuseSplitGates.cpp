// A split of x in two equal halves along one axis right before the sigmoid gate (fuseSigmoidGates)
// of those two halves goes: the gate reads the halves of x in place. Only for an fp32 x of fixed
// shape, and not when either half has another reader or is returned.
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// The gate of the halves of `split`'s input (`x` as computed) when `gate` (a sigmoid gate of
/// inputs a, b) reads the two results of `split` (an fp32 split in two equal halves along one
/// axis, of fixed shapes), which nothing else reads; else nullptr.
std::unique_ptr<Kernel> splitGate(const NeighbourFusion& fusion, const PlanStep& split, const PlanStep& gate,
                                  const ValueInfo& x) {
    if (split.kind != PlanStep::Kind::kernel || split.operationType != "split" || !split.fixedShapes ||
        split.inputs.size() != 1 || split.outputs.size() != 2 || gate.inputs.size() != 2)
        return nullptr;
    const int32_t first = split.outputs[0], second = split.outputs[1];
    const bool valueFirst = gate.inputs[0] == first && gate.inputs[1] == second;
    if (!valueFirst && !(gate.inputs[0] == second && gate.inputs[1] == first)) return nullptr;
    if (fusion.readers(first) != 1 || fusion.readers(second) != 1) return nullptr;
    const Shape& half = split.outputInfos[0].shape;
    if (fusion.graph.slot(split.inputs[0]).list || x.dataType != DataType::float32 || !x.hasFixedShape() ||
        split.outputInfos[0].dataType != DataType::float32 || split.outputInfos[1].shape != half ||
        x.shape.size() != half.size())
        return nullptr;
    int64_t axis = -1;
    for (size_t d = 0; d < half.size(); ++d) {
        if (x.shape[d] == half[d]) continue;
        if (axis >= 0 || x.shape[d] != 2 * half[d]) return nullptr;
        axis = static_cast<int64_t>(d);
    }
    return axis < 0 ? nullptr : makeSplitSigmoidGate(axis, valueFirst);
}

}  // namespace

void fuseSplitGates(PlanGraph& graph) {
    NeighbourFusion fusion(graph);
    fusion.run([&](PlanStep& previous, PlanStep& step) {
        if (step.operationType != "sigmoid+mul" || previous.inputs.size() != 1) return false;
        auto gate = splitGate(fusion, previous, step, fusion.effective(previous.inputs[0]));
        if (!gate) return false;
        previous = fuseSteps(previous, step, std::move(gate), {previous.inputs[0]});
        return true;
    });
}

}  // namespace platform::ml::program
