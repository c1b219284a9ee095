// A multiplication of an fp32 value by a constant fp32 scalar runs inside the step right after it
// that alone reads its product: an add of another fp32 operand of the same fixed shape (x + c·y) or
// a softmax (softmax(c·x), when the softmax kernel takes it). Not when the product has another
// reader or is returned, or the operands broadcast.
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

void fuseScaledOperations(PlanGraph& graph) {
    NeighbourFusion fusion(graph);
    fusion.run([&](PlanStep& previous, PlanStep& step) {
        if (!elementwise(previous, "mul") || !fusion.isIntermediate(previous)) return false;
        const Shape& shape = previous.outputInfos[0].shape;
        const int32_t produced = previous.outputs[0];
        // previous = a · c, c a constant scalar.
        std::optional<float> factor;
        int32_t scaled = -1;
        for (size_t k = 0; k < 2 && !factor; ++k) {
            const int32_t operand = previous.inputs[k], other = previous.inputs[1 - k];
            if (auto value = fusion.scalarConstant(other); value && fusion.isFloat32Of(operand, shape)) {
                factor = value;
                scaled = operand;
            }
        }
        if (!factor) return false;
        if (elementwise(step, "add")) {
            if (auto x = otherOperand(step, produced); x && fusion.isFloat32Of(*x, shape)) {
                previous = fuseSteps(previous, step, makeScaledAdd(*factor), {*x, scaled});
                previous.scaledSum = PlanStep::ScaledSum{*x, scaled, *factor};
                return true;
            }
        }
        if (elementwise(step, "softmax") && step.inputs.size() == 1 && step.inputs[0] == produced) {
            if (auto kernel = fuseScaledSoftmax(*step.kernel, *factor)) {
                previous = fuseSteps(previous, step, std::move(kernel), {scaled});
                return true;
            }
        }
        return false;
    });
}

}  // namespace platform::ml::program
