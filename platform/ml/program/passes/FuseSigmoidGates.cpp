// a·sigmoid(b) written as a sigmoid step and the multiplication right after it that alone reads its
// result runs as one gate kernel (kernels/FusedKernels.hpp), where b, a and the result are fp32 of
// one fixed shape (no broadcasting). Not when the sigmoid's result has another reader or is
// returned.
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

void fuseSigmoidGates(PlanGraph& graph) {
    NeighbourFusion fusion(graph);
    fusion.run([&](PlanStep& previous, PlanStep& step) {
        if (!elementwise(previous, "sigmoid") || !fusion.isIntermediate(previous) ||
            !elementwise(step, "mul"))
            return false;
        const Shape& shape = previous.outputInfos[0].shape;
        if (!fusion.isFloat32Of(previous.inputs[0], shape)) return false;
        const auto a = otherOperand(step, previous.outputs[0]);
        if (!a || !fusion.isFloat32Of(*a, shape)) return false;
        previous = fuseSteps(previous, step, makeSigmoidGate(), {*a, previous.inputs[0]});
        return true;
    });
}

}  // namespace platform::ml::program
