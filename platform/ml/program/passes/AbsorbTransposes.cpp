// Removes transposes a neighbouring kernel can take over (Kernel::absorbInputTranspose,
// absorbOutputTranspose) among the function's top-level steps: a transpose whose result only one
// later step reads once, which then reads the transpose's source in its place, or a transpose that
// alone reads a step's result, which that step then writes transposed. Only for steps of fixed
// shapes computing in the same precision, and values not returned.
// A transpose left that moves only axes of size 1 (the others keep their order, so every value stays
// where it is) becomes a view of its source, as a reshape is: a decoder step's heads moved across
// its one position cost a copy and a dispatch each otherwise.
#include <algorithm>
#include <optional>

#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// The permutation of a transpose step (each axis in [0, rank)), or nothing.
std::optional<std::vector<int64_t>> transposePermutation(PlanGraph& graph, const PlanStep& step) {
    if (step.kind != PlanStep::Kind::kernel || step.operation == nullptr ||
        step.operation->type != "transpose" || !step.fixedShapes || step.inputs.size() != 1 ||
        step.outputs.size() != 1)
        return std::nullopt;
    const auto rank = static_cast<int64_t>(step.outputInfos[0].shape.size());
    KernelBuilder builder(*step.operation, graph.opset, graph.source);
    std::vector<int64_t> perm = builder.intsParameter("perm");
    std::vector<bool> seen(static_cast<size_t>(rank), false);
    if (static_cast<int64_t>(perm.size()) != rank) return std::nullopt;
    for (auto& axis : perm) {
        if (axis < 0) axis += rank;
        if (axis < 0 || axis >= rank || seen[static_cast<size_t>(axis)]) return std::nullopt;
        seen[static_cast<size_t>(axis)] = true;
    }
    return perm;
}

/// Whether `perm` leaves every value of `shape` where it is: the axes longer than 1 keep their order.
bool keepsOrder(std::span<const int64_t> perm, const Shape& shape) {
    int64_t last = -1;
    for (const int64_t axis : perm) {
        if (shape[static_cast<size_t>(axis)] == 1) continue;
        if (axis < last) return false;
        last = axis;
    }
    return true;
}

bool fixedKernel(const PlanStep& step) {
    return step.kind == PlanStep::Kind::kernel && step.fixedShapes && step.outputs.size() == 1;
}

}  // namespace

void absorbTransposes(PlanGraph& graph) {
    auto& steps = graph.steps;
    const std::vector<int64_t> readers = countReaders(graph);
    std::vector<bool> removed(steps.size(), false);
    for (size_t i = 0; i < steps.size(); ++i) {
        PlanStep& transpose = steps[i];
        const auto perm = transposePermutation(graph, transpose);
        if (!perm) continue;
        const int32_t source = transpose.inputs[0], result = transpose.outputs[0];
        const PlanSlot& sourceSlot = graph.slot(source);
        if (sourceSlot.list || !graph.info(source).hasFixedShape()) continue;
        // The one reader of the result, reading it at one position.
        if (readers[static_cast<size_t>(result)] == 1) {
            const size_t j = nextReader(steps, removed, i + 1, result);
            if (j < steps.size() && fixedKernel(steps[j]) && steps[j].widened == transpose.widened) {
                PlanStep& reader = steps[j];
                const auto position = static_cast<size_t>(
                    std::find(reader.inputs.begin(), reader.inputs.end(), result) - reader.inputs.begin());
                if (reader.kernel->absorbInputTranspose(position, *perm, graph.info(source).shape)) {
                    reader.inputs[position] = source;
                    removed[i] = true;
                    continue;
                }
            }
        }
        // The step that made the source, when the transpose alone reads it.
        if (readers[static_cast<size_t>(source)] != 1 || sourceSlot.kind == PlanSlot::Kind::constant)
            continue;
        for (size_t j = i; j-- > 0;) {
            if (removed[j]) continue;
            PlanStep& producer = steps[j];
            if (std::find(producer.outputs.begin(), producer.outputs.end(), source) == producer.outputs.end())
                continue;
            if (fixedKernel(producer) && producer.widened == transpose.widened &&
                producer.kernel->absorbOutputTranspose(*perm)) {
                producer.outputs = transpose.outputs;
                producer.outputInfos = transpose.outputInfos;
                producer.declared = transpose.declared;
                removed[i] = true;
            }
            break;
        }
    }
    eraseRemoved(steps, removed);

    for (PlanStep& transpose : steps) {
        const auto perm = transposePermutation(graph, transpose);
        if (!perm) continue;
        const int32_t source = transpose.inputs[0];
        if (graph.slot(source).list || !graph.info(source).hasFixedShape()) continue;
        if (keepsOrder(*perm, graph.info(source).shape))
            transpose.kernel = makeView(transpose.outputInfos[0].shape);
    }
}

}  // namespace platform::ml::program
