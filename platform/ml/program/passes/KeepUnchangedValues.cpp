// Finishing pass, after the memory plan: marks, for every top-level step, the inputs of the function
// whose values alone (with constants) make its results, so that a run whose inputs are those of the
// run before may take such results from that run instead of computing them again (FunctionPlan.hpp,
// values kept between runs). A step that reads a state, draws random values, holds a nested block,
// works on a list or writes a state is varying, and so is everything computed from its results. Only
// the first 63 inputs are told apart; a step reading a later one is varying too.
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

std::vector<uint64_t> inputsFollowed(const PlanGraph& graph, std::vector<uint64_t>* steps) {
    std::vector<uint64_t> read(graph.slots.size(), kVaryingInputs);
    for (size_t i = 0; i < graph.slots.size(); ++i) {
        const PlanSlot& slot = *graph.slots[i];
        if (slot.kind == PlanSlot::Kind::constant)
            read[i] = 0;
        else if (slot.kind == PlanSlot::Kind::input && slot.index >= 0 && slot.index < 63)
            read[i] = uint64_t{1} << slot.index;
    }
    if (steps != nullptr) steps->clear();
    std::vector<int32_t> uses;
    for (const PlanStep& step : graph.steps) {
        uint64_t inputs = 0;
        const bool plain = step.kind == PlanStep::Kind::kernel && step.kernel && step.kernel->deterministic();
        if (!plain) {
            inputs = kVaryingInputs;
        } else {
            uses.clear();
            collectUses(step, uses);
            for (int32_t slot : uses)
                inputs |= read[static_cast<size_t>(slot)];
        }
        if (steps != nullptr) steps->push_back(inputs);
        for (int32_t slot : step.outputs)
            read[static_cast<size_t>(slot)] = inputs;
    }
    return read;
}

void markInputsRead(PlanGraph& graph) {
    uint64_t constantBytes = 0;
    for (const auto& slot : graph.slots) {
        if (slot->kind != PlanSlot::Kind::constant) continue;
        if (slot->quantized)
            constantBytes += slot->quantized->compactBytes();
        else if (slot->info.value.valid())
            constantBytes += slot->info.value.byteCount();
    }
    std::vector<uint64_t> followed;
    inputsFollowed(graph, &followed);
    uint64_t kept = 0;
    for (size_t i = 0; i < graph.steps.size(); ++i) {
        graph.steps[i].inputsRead = followed[i];
        if ((followed[i] & kVaryingInputs) == 0) kept |= followed[i];
    }
    graph.keptInputs = kept;
    graph.constantBytes = constantBytes;
}

}  // namespace platform::ml::program
