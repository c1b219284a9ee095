// Fuses into a matrix product (kernels that take it: Kernel::fuseInputActivation) the activation
// right before it whose result is the product's x and read by nothing else, among the function's
// top-level steps: the product then reads the activation's input and computes the activation on
// its rows as it multiplies them, and the activation step goes. This is the activation that stays
// a step of its own after the epilogues are fused: one whose input another step also reads, such as
// a pre-activation residual block's x + silu(x)·W, where x is read again by the add. Only for
// steps of fixed shapes computing in the same precision, an fp32 result read once and not returned,
// and x read once by the product.
#include <algorithm>

#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

void fuseProductPrologues(PlanGraph& graph) {
    NeighbourFusion fusion(graph);
    fusion.run([&](PlanStep& previous, PlanStep& step) {
        if (previous.operation == nullptr || previous.inputs.size() != 1 || !fusion.isIntermediate(previous) ||
            step.kind != PlanStep::Kind::kernel || !step.fixedShapes || step.inputs.empty() ||
            step.inputs[0] != previous.outputs[0] || step.widened != previous.widened ||
            std::count(step.inputs.begin(), step.inputs.end(), previous.outputs[0]) != 1)
            return false;
        const auto activation = productActivation(fusion.graph, *previous.operation);
        if (!activation || !fusion.isFloat32Of(previous.inputs[0], previous.outputInfos[0].shape) ||
            !step.kernel->fuseInputActivation(*activation))
            return false;
        step.inputs[0] = previous.inputs[0];
        previous = std::move(step);
        return true;
    });
}

}  // namespace platform::ml::program
