// The sum of two products,
//
//     x = mul(a, b)
//     y = mul(c, d)
//     out = add(x, y)
//
// becomes one step at the add's place (kernels/FusedKernels.hpp, makeProductSum) that makes each
// element of both products on its way to the sum, instead of writing x and y out and reading them
// back: a cache blended with its new row by one-hot masks (cache·keep + write·row) reads the cache
// once and writes the result once. The operands may broadcast as the muls let them; the products
// must each have the add's shape (the add itself does not broadcast), be fp32 and be read by the
// add alone (not returned). Otherwise nothing changes.
#include <unordered_map>

#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

void fuseProductSums(PlanGraph& graph) {
    auto& steps = graph.steps;
    const NeighbourFusion facts(graph);
    const size_t none = steps.size();
    const auto producers = producerSteps(graph);
    std::vector<bool> removed(steps.size(), false);
    // The step making `slot` when it is a mul of two fp32 operands of fixed shapes giving `shape`,
    // read only once.
    auto product = [&](int32_t slot, const Shape& shape) {
        const auto found = producers.find(slot);
        if (found == producers.end() || removed[found->second]) return none;
        const PlanStep& step = steps[found->second];
        if (!elementwise(step, "mul") || step.inputs.size() != 2 || !facts.isIntermediate(step) ||
            step.outputInfos[0].shape != shape)
            return none;
        for (int32_t operand : step.inputs) {
            const ValueInfo& value = facts.effective(operand);
            if (graph.slot(operand).list || value.dataType != DataType::float32 || !value.hasFixedShape())
                return none;
        }
        return found->second;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        PlanStep& add = steps[i];
        if (!elementwise(add, "add") || add.inputs.size() != 2 || add.inputs[0] == add.inputs[1]) continue;
        const Shape& shape = add.outputInfos[0].shape;
        const size_t first = product(add.inputs[0], shape);
        if (first == none) continue;
        const size_t second = product(add.inputs[1], shape);
        if (second == none) continue;
        const PlanStep& x = steps[first];
        const PlanStep& y = steps[second];
        PlanStep fused = fuseSteps(x, add, makeProductSum(), {x.inputs[0], x.inputs[1], y.inputs[0], y.inputs[1]});
        fused.widened = fused.widened || y.widened;
        fused.operationType = "mul+mul+add";
        add = std::move(fused);
        removed[first] = true;
        removed[second] = true;
    }
    eraseRemoved(steps, removed);
}

}  // namespace platform::ml::program
