// Products of a few rows by prepared weights that read the same input, such as the query, key and
// value projections of a decoder step, or the gate and up projections of its feed-forward,
//
//     q = linear(x, Wq)
//     k = linear(x, Wk)
//     v = linear(x, Wv)
//
// become one step at the first one's place (kernels/FusedKernels.hpp, makeProductGroup) whose
// products share one parallel loop: a product of one token reads a weight of a few MB in some µs
// across the threads, so handing each to the pool on its own, and waiting for its last piece, costs
// about as much as a second product would. Each product keeps its kernel, weight, epilogue and
// result, and computes every result as it does alone.
//
// Members are top-level kernel steps of fixed shapes, each a product of its input 0 by a prepared
// weight (Kernel::preparedWeight) with one result, reading the same x of at most
// PreparedProduct::kMostFewRows rows, with weights of one form (fp32, fp16, int8 or integer int8, so
// that their slices cost alike), all widened or none. A product joins the first such product within
// kWindow steps after it only when every value it reads is made before that first product: it then
// runs earlier, and none of its inputs is made in between (so none is another member's result).
// Others stay where they are.
#include <string>
#include <unordered_map>

#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Steps after a product that are looked at for others of its group (a step's projections are
/// written together, with at most a few reshapes between them).
constexpr size_t kWindow = 16;

}  // namespace

void runProductsTogether(PlanGraph& graph) {
    auto& steps = graph.steps;
    const auto producers = producerSteps(graph);
    std::vector<bool> removed(steps.size(), false);
    // The prepared weight of a step that multiplies a few rows of its input 0 by it, else nullptr.
    auto fewRowProduct = [&](const PlanStep& step) -> const PreparedProduct* {
        if (step.kind != PlanStep::Kind::kernel || !step.kernel || !step.fixedShapes || step.inputs.empty() ||
            step.outputs.size() != 1 || step.kernel->allocatesOutputs())
            return nullptr;
        const PreparedProduct* weight = step.kernel->preparedWeight();
        const int32_t x = step.inputs[0];
        if (weight == nullptr || weight->depth() <= 0 || graph.slot(x).list) return nullptr;
        const ValueInfo& value = graph.info(x);
        if (!value.hasFixedShape() || value.shape.empty() || value.shape.back() != weight->depth())
            return nullptr;
        const int64_t rows = product(value.shape, 0, value.shape.size() - 1);
        return rows >= 1 && rows <= PreparedProduct::kMostFewRows ? weight : nullptr;
    };
    // Whether every value `step` reads is made before step `first` (or is no step's).
    auto readyAt = [&](const PlanStep& step, size_t first) {
        std::vector<int32_t> uses;
        collectUses(step, uses);
        for (int32_t slot : uses) {
            const auto found = producers.find(slot);
            if (found != producers.end() && found->second >= first) return false;
        }
        return true;
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        if (removed[i]) continue;
        const PreparedProduct* weight = fewRowProduct(steps[i]);
        if (weight == nullptr) continue;
        const int32_t x = steps[i].inputs[0];
        std::vector<size_t> members = {i};
        for (size_t j = i + 1;
             j < steps.size() && j <= i + kWindow && members.size() < PreparedProduct::kMostTogether; ++j) {
            if (removed[j]) continue;
            const PreparedProduct* other = fewRowProduct(steps[j]);
            if (other != nullptr && steps[j].inputs[0] == x && other->weightForm() == weight->weightForm() &&
                steps[j].widened == steps[i].widened && readyAt(steps[j], i))
                members.push_back(j);
        }
        if (members.size() < 2) continue;
        PlanStep group;
        std::vector<std::unique_ptr<Kernel>> kernels;
        std::vector<size_t> inputCounts;
        for (size_t member : members) {
            PlanStep& step = steps[member];
            group.inputs.insert(group.inputs.end(), step.inputs.begin(), step.inputs.end());
            group.outputs.insert(group.outputs.end(), step.outputs.begin(), step.outputs.end());
            group.outputInfos.insert(group.outputInfos.end(), step.outputInfos.begin(),
                                     step.outputInfos.end());
            group.declared.insert(group.declared.end(), step.declared.begin(), step.declared.end());
            group.operationType += (group.operationType.empty() ? "" : ",") + step.operationType;
            inputCounts.push_back(step.inputs.size());
            kernels.push_back(std::move(step.kernel));
            if (member != i) removed[member] = true;
        }
        group.kernel = makeProductGroup(std::move(kernels), std::move(inputCounts));
        group.fixedShapes = true;
        group.widened = steps[i].widened;
        group.subject = steps[i].subject;
        steps[i] = std::move(group);
    }
    eraseRemoved(steps, removed);
}

}  // namespace platform::ml::program
