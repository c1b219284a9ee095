#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/ml/program/passes/PlanGraph.hpp"

/// What the passes that fuse two neighbouring top-level steps into one kernel of
/// kernels/FusedKernels.hpp share: the readers of each value and the values as the steps give them
/// (fp32 where fp16 is held as fp32), both counted when the pass starts, and the walk over
/// neighbours.
namespace platform::ml::program {

class NeighbourFusion {
public:
    explicit NeighbourFusion(PlanGraph& graph);

    /// Calls `fuse(previous, step)` for each step and the step kept before it; `fuse` returns true
    /// when it has made `previous` the two steps in one (the step then goes).
    void run(const std::function<bool(PlanStep& previous, PlanStep& step)>& fuse);

    int64_t readers(int32_t slot) const { return readers_[static_cast<size_t>(slot)]; }
    /// The value as the step that makes it gives it, else as planned.
    const ValueInfo& effective(int32_t slot) const;
    /// A tensor given as fp32 of `shape` (fixed).
    bool isFloat32Of(int32_t slot, const Shape& shape) const;
    /// The value of a constant fp32 scalar.
    std::optional<float> scalarConstant(int32_t slot) const;
    /// A step of fp32 result of fixed shape (elementwise()) whose one result only one step reads.
    bool isIntermediate(const PlanStep& step) const;

    PlanGraph& graph;

private:
    std::vector<int64_t> readers_;
    std::vector<std::optional<ValueInfo>> computed_;
};

/// For each top-level slot a step writes, the index of the (last) step writing it.
std::unordered_map<int32_t, size_t> producerSteps(const PlanGraph& graph);

/// A kernel step of `operation` with one result, fp32 of fixed shape.
bool elementwise(const PlanStep& step, std::string_view operation);

/// The operand of a two-operand step other than `slot`, if the step reads `slot` once.
std::optional<int32_t> otherOperand(const PlanStep& step, int32_t slot);

/// The activation a unary operation computes, when a product can compute it before or after its
/// product (ProductActivation).
std::optional<ProductActivation> productActivation(PlanGraph& graph, const Operation& operation);

/// One step computing with `kernel` from `inputs` what `first` then `second` computed: it writes
/// `second`'s results and is typed "first+second".
PlanStep fuseSteps(const PlanStep& first, const PlanStep& second, std::unique_ptr<Kernel> kernel,
                   std::vector<int32_t> inputs);

}  // namespace platform::ml::program
