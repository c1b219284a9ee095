// Keys and values that a decoder step attends over and that follow from some of the function's
// inputs alone, while the query changes without them (a cross-attention over the encoder's states):
// the plan keeps such values from one run to the next while those inputs stay the same
// (FunctionPlan.hpp, values kept between runs), and each step reads all of them. Where the program
// types them fp16 and the plan holds them as fp32, they are rounded to fp16 once, where they are
// made, and the attention reads them in fp16 as it reads a cache (kernels/AttentionKernels.hpp): the
// value kept and read at every step is half the bytes, and holds what the program declares.
//
// A key or value typed fp16 that the plan holds as fp32 and also rounds to fp16 (a cache the
// function returns) is read by the attention as rounded, the rounding moved before it: the fp32
// value then serves only that rounding (which the cache's update may take over,
// passes/FuseProductSums.cpp).
//
// Only for an attention step the plan formed from its parts (passes/AttendToStoredCaches.cpp) with
// few query rows (kAttentionLoopRows), and for a key or value of fixed shape read by that step
// alone (not returned), made by a deterministic step from inputs and constants alone (no state on
// the way), when the query follows from an input the key or value does not (or from a state); a
// rounded key or value may have other readers. The attention then takes over no transpose: it
// reads its query and writes its result as they lie.
#include <unordered_map>

#include "platform/ml/program/kernels/AttentionKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Another kernel, taking over no transpose of its operands or of its result.
class WithoutTransposesKernel final : public Kernel {
public:
    explicit WithoutTransposesKernel(std::unique_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        kernel_->infer(inputs, outputs);
    }
    void compute(const KernelCall& call) const override { kernel_->compute(call); }
    size_t outputCount() const override { return kernel_->outputCount(); }
    bool allocatesOutputs() const override { return kernel_->allocatesOutputs(); }
    bool foldable() const override { return kernel_->foldable(); }
    bool deterministic() const override { return kernel_->deterministic(); }

private:
    std::unique_ptr<Kernel> kernel_;
};

}  // namespace

void keepAttendedValuesInFloat16(PlanGraph& graph) {
    const NeighbourFusion facts(graph);
    const std::vector<uint64_t> follows = inputsFollowed(graph);
    const auto producers = producerSteps(graph);

    // The plan's rounding of each fp32-held value to fp16 (for a result, as a rule).
    std::unordered_map<int32_t, size_t> roundings;
    for (size_t i = 0; i < graph.steps.size(); ++i) {
        const PlanStep& step = graph.steps[i];
        if (step.kind == PlanStep::Kind::kernel && step.operationType == kRoundedToFloat16 &&
            step.inputs.size() == 1)
            roundings.emplace(step.inputs[0], i);
    }
    std::vector<bool> moved(graph.steps.size(), false);

    std::vector<PlanStep> steps;
    steps.reserve(graph.steps.size());
    for (size_t index = 0; index < graph.steps.size(); ++index) {
        if (moved[index]) continue;
        PlanStep& step = graph.steps[index];
        const bool attention = step.kind == PlanStep::Kind::kernel && step.operationType == "attention" &&
                               step.fixedShapes && step.inputs.size() >= 3 && step.outputs.size() == 1;
        const ValueInfo* query = attention ? &facts.effective(step.inputs[0]) : nullptr;
        if (!attention || !query->hasFixedShape() || query->shape.size() < 3 ||
            query->shape[query->shape.size() - 2] > kAttentionLoopRows) {
            steps.push_back(std::move(step));
            continue;
        }
        const uint64_t asked = follows[static_cast<size_t>(step.inputs[0])];
        bool rounded = false;
        for (size_t position : {size_t{1}, size_t{2}}) {
            const int32_t slot = step.inputs[position];
            const uint64_t made = follows[static_cast<size_t>(slot)];
            const ValueInfo& held = facts.effective(slot);
            const auto rounding = roundings.find(slot);
            if (rounding != roundings.end() && held.dataType == DataType::float32 &&
                graph.info(slot).dataType == DataType::float16) {
                // Rounded anyway (a cache returned in fp16): read as it is returned, the rounding
                // moved before the attention when it came later.
                step.inputs[position] = graph.steps[rounding->second].outputs[0];
                if (rounding->second > index && !moved[rounding->second]) {
                    moved[rounding->second] = true;
                    steps.push_back(std::move(graph.steps[rounding->second]));
                }
                rounded = true;
                continue;
            }
            if (graph.slot(slot).list || graph.slot(slot).kind == PlanSlot::Kind::input ||
                graph.slot(slot).kind == PlanSlot::Kind::constant || !producers.contains(slot) ||
                facts.readers(slot) != 1 || held.dataType != DataType::float32 || !held.hasFixedShape() ||
                graph.info(slot).dataType != DataType::float16 || made == 0 || (made & kVaryingInputs) != 0 ||
                ((asked & kVaryingInputs) == 0 && (asked & ~made) == 0))
                continue;
            PlanStep round;
            round.kernel = makePrecisionConversion(DataType::float16);
            round.inputs = {slot};
            ValueInfo result{DataType::float16, held.shape, true, {}};
            round.fixedShapes = true;
            round.declared = {Type::tensor(DataType::float16, result.shape)};
            round.subject = step.subject;
            round.operationType = kRoundedToFloat16;
            PlanSlot computed;
            computed.info = result;
            round.outputs = {graph.addSlot(std::move(computed))};
            round.outputInfos = {std::move(result)};
            step.inputs[position] = round.outputs[0];
            steps.push_back(std::move(round));
            rounded = true;
        }
        if (rounded) step.kernel = std::make_unique<WithoutTransposesKernel>(std::move(step.kernel));
        steps.push_back(std::move(step));
    }
    graph.steps = std::move(steps);
}

}  // namespace platform::ml::program
