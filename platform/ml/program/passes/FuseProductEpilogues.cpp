// Fuses into a matrix product or convolution (kernels that take it: Kernel::fuseActivation) the
// activation, then the residual add, that alone read its result, among the function's top-level
// steps: the product then writes the later step's result and that step goes. Only where nothing
// else can see the difference: the intermediate value has no other reader and is not returned,
// shapes are equal (no broadcasting), both steps compute in the same precision, and the residual is
// computed before the product. An activation keeps its input's shape, so it is fused at sizes known
// only at run time too (the same sizes unknown in both); a residual add only at fixed shapes. The
// residual is compared as the step that makes it gives it (fp32 where values typed fp16 are held as
// fp32, as the product's result then is). A residual that is the result of another product of the
// same input (a key added to its value) stays a step of its own: taking it would keep the two
// products from sharing one loop (passes/RunProductsTogether.cpp), which saves more than the add.
#include <algorithm>
#include <optional>

#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

bool sameValue(const ValueInfo& a, const ValueInfo& b) {
    return a.hasFixedShape() && b.hasFixedShape() && a.shape == b.shape && a.dataType == b.dataType;
}

/// The same type and the same rank and sizes, some of them possibly known only at run time.
bool sameSizes(const ValueInfo& a, const ValueInfo& b) {
    return a.rankKnown && b.rankKnown && a.shape == b.shape && a.dataType == b.dataType;
}

}  // namespace

void fuseProductEpilogues(PlanGraph& graph) {
    auto& steps = graph.steps;
    const std::vector<int64_t> readers = countReaders(graph);
    const NeighbourFusion values(graph);
    std::vector<bool> removed(steps.size(), false);
    // Whether `residual` is the result of another product by a prepared weight of step `i`'s input 0.
    const auto siblingProduct = [&](size_t i, int32_t residual) {
        for (size_t k = i; k-- > 0;) {
            if (removed[k]) continue;
            const PlanStep& step = steps[k];
            if (std::find(step.outputs.begin(), step.outputs.end(), residual) == step.outputs.end()) continue;
            return step.kind == PlanStep::Kind::kernel && step.kernel &&
                   step.kernel->preparedWeight() != nullptr && !step.inputs.empty() &&
                   step.inputs[0] == steps[i].inputs[0];
        }
        return false;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        PlanStep& product = steps[i];
        while (product.kind == PlanStep::Kind::kernel && product.outputs.size() == 1) {
            const int32_t value = product.outputs[0];
            if (readers[static_cast<size_t>(value)] != 1) break;
            const size_t j = nextReader(steps, removed, i + 1, value);
            if (j == steps.size()) break;  // read inside a nested block
            PlanStep& next = steps[j];
            if (next.kind != PlanStep::Kind::kernel || next.fixedShapes != product.fixedShapes ||
                next.widened != product.widened || next.operation == nullptr || next.outputs.size() != 1 ||
                !sameSizes(next.outputInfos[0], product.outputInfos[0]))
                break;
            bool fused = false;
            if (const auto activation = productActivation(graph, *next.operation);
                activation && next.inputs.size() == 1) {
                fused = product.kernel->fuseActivation(*activation);
            } else if (product.fixedShapes && next.operation->type == "add" && next.inputs.size() == 2 &&
                       next.inputs[0] != next.inputs[1]) {
                const int32_t residual = next.inputs[0] == value ? next.inputs[1] : next.inputs[0];
                const PlanSlot& entry = graph.slot(residual);
                bool earlier = !entry.list && sameValue(values.effective(residual), product.outputInfos[0]) &&
                               !siblingProduct(i, residual);
                for (size_t k = i + 1; earlier && k < j; ++k)
                    earlier = removed[k] || std::find(steps[k].outputs.begin(), steps[k].outputs.end(),
                                                      residual) == steps[k].outputs.end();
                if (earlier && product.kernel->fuseResidual(product.inputs.size())) {
                    product.inputs.push_back(residual);
                    fused = true;
                }
            }
            if (!fused) break;
            product.outputs = next.outputs;
            product.outputInfos = next.outputInfos;
            product.declared = next.declared;
            removed[j] = true;
        }
    }
    eraseRemoved(steps, removed);
}

}  // namespace platform::ml::program
