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
//
// A cache kept in fp16 is read and written as it is stored: an operand that is an fp16 value
// widened to fp32 (a cast the program wrote, or the plan's own widening of a value it holds as
// fp32) read by its mul alone is read as fp16 where it lies, and a rounding of the sum to fp16 (a
// cast, or the plan's rounding of a result) is written by the step itself, as the cast rounds it.
// The fp32 sum is then written only when something else reads it. The widening and the rounding
// steps go.
#include <unordered_map>

#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Whether `step` converts one value of fixed shape from fp16 to fp32 (`widening`) or from fp32 to
/// fp16, shape unchanged: a cast of the program or a conversion of the fp32-held values.
bool converts(const PlanStep& step, const NeighbourFusion& facts, bool widening) {
    if (step.kind != PlanStep::Kind::kernel || step.inputs.size() != 1 || step.outputs.size() != 1 ||
        !step.fixedShapes)
        return false;
    const bool cast = step.operationType == "cast" && !step.widened;
    if (!cast && step.operationType != (widening ? kWidenedFloat16 : kRoundedToFloat16)) return false;
    const int32_t source = step.inputs[0];
    const ValueInfo& from = facts.effective(source);
    const ValueInfo& to = step.outputInfos[0];
    const DataType wide = DataType::float32, narrow = DataType::float16;
    return !facts.graph.slot(source).list && from.hasFixedShape() && to.hasFixedShape() && from.shape == to.shape &&
           from.dataType == (widening ? narrow : wide) && to.dataType == (widening ? wide : narrow);
}

}  // namespace

void fuseProductSums(PlanGraph& graph) {
    auto& steps = graph.steps;
    const NeighbourFusion facts(graph);
    const size_t none = steps.size();
    const auto producers = producerSteps(graph);
    // The first step rounding each fp32 value to fp16.
    std::unordered_map<int32_t, size_t> roundings;
    for (size_t i = 0; i < steps.size(); ++i)
        if (converts(steps[i], facts, false)) roundings.emplace(steps[i].inputs[0], i);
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
    // The fp16 value that `slot` widens when the widening is read by one mul alone, else `slot`.
    auto stored = [&](int32_t slot) {
        const auto found = producers.find(slot);
        if (found == producers.end() || removed[found->second] || facts.readers(slot) != 1) return slot;
        const PlanStep& step = steps[found->second];
        if (!converts(step, facts, true)) return slot;
        removed[found->second] = true;
        return step.inputs[0];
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
        std::vector<int32_t> operands = {x.inputs[0], x.inputs[1], y.inputs[0], y.inputs[1]};
        for (int32_t& operand : operands)
            operand = stored(operand);
        const int32_t sum = add.outputs[0];
        const auto rounding = roundings.find(sum);
        const bool rounded = rounding != roundings.end() && !removed[rounding->second];
        // The rounding reads the sum once; any other reader (or the function's result) needs it in fp32.
        const bool floatResult = !rounded || facts.readers(sum) > 1;
        PlanStep fused = fuseSteps(x, add, makeProductSum(floatResult, rounded), std::move(operands));
        fused.widened = fused.widened || y.widened;
        fused.operationType = "mul+mul+add";
        if (rounded) {
            const PlanStep& round = steps[rounding->second];
            if (!floatResult) {
                fused.outputs.clear();
                fused.outputInfos.clear();
                fused.declared.clear();
            }
            fused.outputs.push_back(round.outputs[0]);
            fused.outputInfos.push_back(round.outputInfos[0]);
            fused.declared.push_back(round.declared[0]);
            removed[rounding->second] = true;
        }
        add = std::move(fused);
        removed[first] = true;
        removed[second] = true;
    }
    eraseRemoved(steps, removed);
}

}  // namespace platform::ml::program
