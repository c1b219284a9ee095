/*
 * Gives neighbour-fusion passes the readers of each slot and the value each kernel step gives for
 * its outputs, both computed once by the constructor, and a walk that rebuilds the step list by
 * asking a callback whether each step can fold into the one kept before it. The free helpers find
 * which step writes a slot, test whether a step is a one-result fp32 fixed-shape operation, pick a
 * two-operand step's other operand, build the fused step, and map a unary operation to a
 * ProductActivation.
 */
#include "platform/ml/program/passes/NeighbourFusion.hpp"

namespace platform::ml::program {

NeighbourFusion::NeighbourFusion(PlanGraph& graph)
    : graph(graph), readers_(countReaders(graph)), computed_(graph.slots.size()) {
    // Only kernel steps record what they give; every other slot falls back to the planned info in
    // effective().
    for (const auto& step : graph.steps)
        if (step.kind == PlanStep::Kind::kernel)
            for (size_t i = 0; i < step.outputs.size(); ++i)
                computed_[static_cast<size_t>(step.outputs[i])] = step.outputInfos[i];
}

void NeighbourFusion::run(const std::function<bool(PlanStep& previous, PlanStep& step)>& fuse) {
    std::vector<PlanStep> steps;
    steps.reserve(graph.steps.size());
    for (auto& step : graph.steps) {
        // `previous` is the last step kept, possibly already fused, so a run of three can fold
        // into one; when `fuse` says yes, the moved-from step is simply not kept.
        if (!steps.empty() && fuse(steps.back(), step)) continue;
        steps.push_back(std::move(step));
    }
    // graph.steps is a reference, so this replaces the function's own step list.
    graph.steps = std::move(steps);
}

const ValueInfo& NeighbourFusion::effective(int32_t slot) const {
    const auto& given = computed_[static_cast<size_t>(slot)];
    return given ? *given : graph.info(slot);
}

bool NeighbourFusion::isFloat32Of(int32_t slot, const Shape& shape) const {
    // A list slot's info describes its elements, not the list, so it is rejected before its info
    // is looked at.
    if (graph.slot(slot).list) return false;
    const ValueInfo& value = effective(slot);
    return value.dataType == DataType::float32 && value.hasFixedShape() && value.shape == shape;
}

std::optional<float> NeighbourFusion::scalarConstant(int32_t slot) const {
    const PlanSlot& entry = graph.slot(slot);
    if (entry.kind != PlanSlot::Kind::constant || entry.list) return std::nullopt;
    const ValueInfo& value = graph.info(slot);
    // Any shape with one element passes: a constant of shape [1, 1] holding 0.5 gives 0.5, while
    // shape [2] gives nullopt.
    if (!value.hasValue() || value.dataType != DataType::float32 || value.value.elementCount() != 1)
        return std::nullopt;
    return value.value.data<float>()[0];
}

bool NeighbourFusion::isIntermediate(const PlanStep& step) const {
    // Function results are counted once more as read, so a returned value read by one step counts
    // 2 and is not an intermediate.
    return elementwise(step, step.operationType) && readers(step.outputs[0]) == 1;
}

std::unordered_map<int32_t, size_t> producerSteps(const PlanGraph& graph) {
    std::unordered_map<int32_t, size_t> producers;
    for (size_t i = 0; i < graph.steps.size(); ++i)
        for (int32_t slot : graph.steps[i].outputs)
            producers[slot] = i;
    return producers;
}

bool elementwise(const PlanStep& step, std::string_view operation) {
    if (step.kind != PlanStep::Kind::kernel || step.operationType != operation || !step.fixedShapes ||
        step.outputs.size() != 1)
        return false;
    const ValueInfo& result = step.outputInfos[0];
    return result.dataType == DataType::float32 && result.hasFixedShape();
}

std::optional<int32_t> otherOperand(const PlanStep& step, int32_t slot) {
    // A step reading the same slot twice (x·x) has no other operand.
    if (step.inputs.size() != 2 || step.inputs[0] == step.inputs[1]) return std::nullopt;
    if (step.inputs[0] == slot) return step.inputs[1];
    if (step.inputs[1] == slot) return step.inputs[0];
    return std::nullopt;
}

PlanStep fuseSteps(const PlanStep& first, const PlanStep& second, std::unique_ptr<Kernel> kernel,
                   std::vector<int32_t> inputs) {
    PlanStep step;
    step.kernel = std::move(kernel);
    step.inputs = std::move(inputs);
    step.outputs = second.outputs;
    step.outputInfos = second.outputInfos;
    step.declared = second.declared;
    // The fused step is marked fixed-shape whatever `first` and `second` were.
    step.fixedShapes = true;
    step.widened = first.widened || second.widened;
    step.subject = second.subject;
    // For example, "mul" then "add" gives "mul+add".
    step.operationType = first.operationType + "+" + second.operationType;
    return step;
}

std::optional<ProductActivation> productActivation(PlanGraph& graph, const Operation& operation) {
    const std::string& type = operation.type;
    if (type == "relu") return ProductActivation::relu;
    if (type == "sigmoid") return ProductActivation::sigmoid;
    if (type == "silu") return ProductActivation::silu;
    if (type == "tanh") return ProductActivation::tanh;
    if (type != "gelu") return std::nullopt;
    const Argument* mode = operation.argument("mode");
    // A gelu with no mode argument is exact; a mode that is not recognized gives nullopt, so no
    // fusion happens.
    if (mode == nullptr) return ProductActivation::geluExact;
    KernelBuilder builder(operation, graph.opset, graph.source);
    const std::string name = builder.stringParameter("mode", "EXACT");
    if (name == "EXACT") return ProductActivation::geluExact;
    if (name == "TANH_APPROXIMATION") return ProductActivation::geluTanh;
    if (name == "SIGMOID_APPROXIMATION") return ProductActivation::geluSigmoid;
    return std::nullopt;
}

}  // namespace platform::ml::program
