// Chooses how the function's top-level products in the integer int8 arithmetic quantise their
// activations (Kernel::quantizeActivations; ActivationQuantization in kernels/PreparedProduct.hpp):
// - Twice (refined, about 16 bits) for a product whose result is added at full weight into a sum with
//   another value, the residual stream every later layer reads, through steps that only move values,
//   products linear in it (an output projection after attention's values, a pointwise convolution
//   before the add) and added constants; once (8 bits, half the integer work) for the others, whose result
//   first passes a scaling, an activation, a gate, a softmax or a normalisation. One pass leaves
//   each product's result about 0.5–1 % (relative L2) off; the products that feed the stream
//   unweighted pass that on to every later block. On the 24-block benchmark conformer the output is
//   0.8 % off the exact products this way, 3 % with single passes everywhere and 0.01 % with two
//   everywhere (dynamic int8 in a peer runtime, one pass per tensor: 2.4–3.5 %). Without VNNI a
//   pass takes 7 bits instead of 8 (PreparedProduct::activationSteps) and each error doubles: that
//   output is then 1.7 % off.
// - Products that read the same value with the same choice (attention's q, k and v projections
//   reading one normalised input) share one quantisation: the first of them to run quantises, the
//   others take its bytes (QuantizationShare), with the same results.
// Runs before the product epilogues are fused, while the adds and scalings are steps of their own.
// Products inside nested blocks are not asked and keep two passes, each its own.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// The operation a step computes first ("matmul" of a fused "matmul+add").
std::string leadingOperation(const PlanStep& step) {
    return step.operationType.substr(0, step.operationType.find('+'));
}

bool onlyMovesValues(const PlanStep& step) {
    static const char* const kMoves[] = {"reshape",        "transpose",     "squeeze", "expand_dims",
                                         "split",          "slice_by_index", "slice_by_size", "identity"};
    if (step.kind != PlanStep::Kind::kernel) return false;
    const std::string operation = leadingOperation(step);
    for (const char* move : kMoves)
        if (operation == move) return true;
    return false;
}

/// Whether a product's result is added, at full weight, into a sum with another value (the residual
/// stream): followed through steps that only move values, through products linear in it (a
/// constant weight's, either operand of a matmul, the values of an attention)
/// and through the addition of a constant, never through anything else (a scaling, an activation, a
/// gate, a softmax, a normalisation).
class ResidualReach {
public:
    explicit ResidualReach(const PlanGraph& graph) : graph_(graph) {
        for (size_t i = 0; i < graph.steps.size(); ++i)
            for (size_t position = 0; position < graph.steps[i].inputs.size(); ++position)
                readers_[graph.steps[i].inputs[position]].push_back({i, position});
    }

    bool reaches(const PlanStep& product) const {
        for (const int32_t output : product.outputs)
            if (follow(output, 0)) return true;
        return false;
    }

private:
    struct Reader {
        size_t step;
        size_t position;
    };

    bool constant(int32_t slot) const { return graph_.slot(slot).kind == PlanSlot::Kind::constant; }

    /// Whether `step` passes its operand at `position` on linearly, at full weight.
    bool passesOn(const PlanStep& step, size_t position) const {
        if (step.kind != PlanStep::Kind::kernel || step.outputs.empty()) return false;
        if (onlyMovesValues(step)) return position == 0;
        const std::string operation = leadingOperation(step);
        if (operation == "scaled_dot_product_attention" || operation == "attention") return position == 2;
        if (operation == "matmul" || operation == "linear" || operation == "conv") return position <= 1;
        // A constant added (a bias of its own) shifts the value, and its error with it.
        if (operation == "add" && step.inputs.size() == 2) return constant(step.inputs[1 - position]);
        return false;
    }

    bool follow(int32_t slot, int depth) const {
        const auto found = readers_.find(slot);
        if (found == readers_.end() || depth > kLongestPath) return false;
        for (const Reader& reader : found->second) {
            const PlanStep& step = graph_.steps[reader.step];
            if (step.kind == PlanStep::Kind::kernel && leadingOperation(step) == "add" &&
                step.inputs.size() == 2 && !constant(step.inputs[0]) && !constant(step.inputs[1]))
                return true;
            if (passesOn(step, reader.position))
                for (const int32_t output : step.outputs)
                    if (follow(output, depth + 1)) return true;
        }
        return false;
    }

    /// Steps followed from a product to the sum, at most.
    static constexpr int kLongestPath = 12;

    const PlanGraph& graph_;
    std::unordered_map<int32_t, std::vector<Reader>> readers_;
};

}  // namespace

void quantizeActivationsOnce(PlanGraph& graph) {
    auto& steps = graph.steps;
    const ResidualReach residual(graph);
    // Per activation value and choice, the products that took it, in program order.
    std::unordered_map<int64_t, std::vector<size_t>> readersOf;
    for (size_t i = 0; i < steps.size(); ++i) {
        PlanStep& step = steps[i];
        if (step.kind != PlanStep::Kind::kernel || step.kernel == nullptr || step.inputs.empty()) continue;
        ActivationQuantization how;
        how.refined = residual.reaches(step);
        if (!step.kernel->quantizeActivations(how)) continue;
        readersOf[int64_t{step.inputs[0]} * 2 + (how.refined ? 1 : 0)].push_back(i);
    }
    for (auto& [key, readers] : readersOf) {
        if (readers.size() < 2) continue;
        ActivationQuantization how;
        how.refined = (key & 1) != 0;
        how.share = std::make_shared<const QuantizationShare>();
        how.first = true;
        // A product that cannot share keeps the choice it took alone.
        for (const size_t reader : readers)
            if (steps[reader].kernel->quantizeActivations(how)) how.first = false;
    }
}

}  // namespace platform::ml::program
