// Two slice_updates of one tensor in a row,
//
//     y = slice_update(x = x, update = a, ...)
//     z = slice_update(x = y, update = b, ...)
//
// (a key and a value written into one [2, …] cache at a step) run as one step that copies x into z's
// storage once and then writes a's slice and b's slice there, in that order, instead of copying x
// whole into y and y whole again into z. Only for adjacent top-level steps of fixed shapes, when y is
// read by the second step alone (once, as its x) and is not returned; the second slice still
// overwrites the first where they overlap, so the result is the same, bit for bit.
#include <algorithm>
#include <array>

#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Operands a fused step hands each slice_update at most (x, update and the indexing operands).
constexpr size_t kMaxOperands = 16;

/// The two slice_updates' kernels over inputs (x, the first's other operands, the second's other
/// operands): the first writes its result, then the second updates that result where it lies (a
/// slice_update whose output is its x's storage writes the slice only).
class ChainedSliceUpdates final : public Kernel {
public:
    ChainedSliceUpdates(std::unique_ptr<Kernel> first, std::unique_ptr<Kernel> second, size_t firstInputs)
        : first_(std::move(first)), second_(std::move(second)), firstInputs_(firstInputs) {}

    /// The first writes over x as it would over its own x; the second always updates in place.
    bool writesOverInput() const override { return first_->writesOverInput(); }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        ValueInfo updated;
        first_->infer(inputs.first(firstInputs_), std::span<ValueInfo>(&updated, 1));
        std::array<ValueInfo, kMaxOperands> operands;
        operands[0] = updated;
        const auto rest = inputs.subspan(firstInputs_);
        std::copy(rest.begin(), rest.end(), operands.begin() + 1);
        second_->infer(std::span<const ValueInfo>(operands.data(), rest.size() + 1), outputs);
    }

    void compute(const KernelCall& call) const override {
        first_->compute(KernelCall{call.inputs.first(firstInputs_), call.outputInfos, call.outputs});
        std::array<const Tensor*, kMaxOperands> operands{};
        operands[0] = &call.outputs[0];
        const auto rest = call.inputs.subspan(firstInputs_);
        std::copy(rest.begin(), rest.end(), operands.begin() + 1);
        second_->compute(KernelCall{std::span<const Tensor* const>(operands.data(), rest.size() + 1),
                                    call.outputInfos, call.outputs});
    }

private:
    std::unique_ptr<Kernel> first_, second_;
    size_t firstInputs_;
};

bool sliceUpdateStep(const PlanStep& step) {
    return step.kind == PlanStep::Kind::kernel && step.operationType == "slice_update" && step.fixedShapes &&
           step.kernel != nullptr && step.outputs.size() == 1 && !step.inputs.empty() &&
           step.inputs.size() <= kMaxOperands;
}

}  // namespace

void fuseSliceUpdates(PlanGraph& graph) {
    NeighbourFusion fusion(graph);
    fusion.run([&](PlanStep& previous, PlanStep& step) {
        if (!sliceUpdateStep(previous) || !sliceUpdateStep(step)) return false;
        const int32_t updated = previous.outputs[0];
        if (step.inputs[0] != updated || fusion.readers(updated) != 1) return false;
        if (std::count(step.inputs.begin(), step.inputs.end(), updated) != 1) return false;
        if (std::find(graph.results.begin(), graph.results.end(), updated) != graph.results.end())
            return false;
        std::vector<int32_t> inputs = previous.inputs;
        inputs.insert(inputs.end(), step.inputs.begin() + 1, step.inputs.end());
        const size_t firstInputs = previous.inputs.size();
        auto kernel = std::make_unique<ChainedSliceUpdates>(std::move(previous.kernel),
                                                            std::move(step.kernel), firstInputs);
        previous = fuseSteps(previous, step, std::move(kernel), std::move(inputs));
        return true;
    });
}

}  // namespace platform::ml::program
