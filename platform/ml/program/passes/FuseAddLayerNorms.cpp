// A residual add of two fp32 operands of its result's fixed shape (or a scaled add made by
// fuseScaledOperations) and the layer_norm of its sum right after it run as one step, which still
// writes the sum for its other readers. Not when the layer_norm's other operands are not fp32 or
// its axes are not ones the fused kernel takes.
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

void fuseAddLayerNorms(PlanGraph& graph) {
    NeighbourFusion fusion(graph);
    fusion.run([&](PlanStep& previous, PlanStep& step) {
        if (step.kind != PlanStep::Kind::kernel || step.operationType != "layer_norm" || !step.fixedShapes ||
            step.outputs.size() != 1 || step.inputs.empty() ||
            step.outputInfos[0].dataType != DataType::float32)
            return false;
        if (previous.kind != PlanStep::Kind::kernel || previous.outputs.empty()) return false;
        const int32_t produced = previous.outputs[0];
        if (step.inputs[0] != produced) return false;
        // previous = x + scale·y.
        std::optional<PlanStep::ScaledSum> sum = previous.scaledSum;
        if (!sum && elementwise(previous, "add") && previous.inputs.size() == 2 &&
            fusion.isFloat32Of(previous.inputs[0], previous.outputInfos[0].shape) &&
            fusion.isFloat32Of(previous.inputs[1], previous.outputInfos[0].shape))
            sum = PlanStep::ScaledSum{previous.inputs[0], previous.inputs[1], 1.0f};
        if (!sum) return false;
        for (size_t k = 1; k < step.inputs.size(); ++k) {
            const int32_t operand = step.inputs[k];
            if (operand == produced || graph.slot(operand).list ||
                fusion.effective(operand).dataType != DataType::float32)
                return false;
        }
        auto kernel = fuseAddLayerNorm(*step.kernel, previous.outputInfos[0].shape, sum->scale);
        if (!kernel) return false;
        std::vector<int32_t> inputs = {sum->x, sum->y};
        inputs.insert(inputs.end(), step.inputs.begin() + 1, step.inputs.end());
        PlanStep combined = fuseSteps(previous, step, std::move(kernel), std::move(inputs));
        combined.outputs.insert(combined.outputs.begin(), previous.outputs[0]);
        combined.outputInfos.insert(combined.outputInfos.begin(), previous.outputInfos[0]);
        combined.declared.insert(combined.declared.begin(), previous.declared[0]);
        previous = std::move(combined);
        return true;
    });
}

}  // namespace platform::ml::program
