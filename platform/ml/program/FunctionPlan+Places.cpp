// Results written where the caller wants them (FunctionPlan::run with result places): which results
// may be written over an input, which places a run may use, and the place of a step's output.
#include <algorithm>
#include <unordered_map>

#include "platform/ml/program/FunctionPlan+Internal.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/passes/PlanGraph.hpp"

namespace platform::ml::program {

namespace {

// Whether the byte ranges of `a` and `b` share any byte; an empty tensor overlaps nothing. For
// example, 8 bytes at address 100 and 8 bytes at 104 overlap, since 100 < 112 and 104 < 108.
bool overlap(const Tensor& a, const Tensor& b) {
    if (a.byteCount() == 0 || b.byteCount() == 0) return false;
    const auto* x = static_cast<const std::byte*>(a.rawData());
    const auto* y = static_cast<const std::byte*>(b.rawData());
    return x < y + b.byteCount() && y < x + a.byteCount();
}

}  // namespace

const std::vector<int32_t>& FunctionPlan::resultsOverInputs() const {
    // Worked out once per plan. Each result position gets the index of the function input its step
    // may write over, or -1 when there is none.
    std::call_once(overInputsOnce_, [this] {
        overInputs_.assign(outputSlots_.size(), -1);
        std::unordered_map<int32_t, int64_t> reads;
        std::vector<int32_t> uses;
        // Counts how many uses each slot has among all steps, so that an input read by a single
        // use can be recognised.
        for (const Step& step : steps_) {
            uses.clear();
            collectUses(step, uses);
            for (int32_t slot : uses)
                ++reads[slot];
        }
        for (const Step& step : steps_) {
            // Only a fixed-shape kernel step with one output, which is itself a result, and whose
            // kernel says it writes over its first input qualifies.
            if (step.kind != Step::Kind::kernel || !step.kernel || !step.fixedShapes || step.inputs.empty() ||
                step.outputs.size() != 1 || step.resultPositions.size() != 1 || step.resultPositions[0] < 0 ||
                !step.kernel->writesOverInput())
                continue;
            const int32_t x = step.inputs[0];
            const auto input = std::find(inputSlots_.begin(), inputSlots_.end(), x);
            // The input must be read by this step alone and must not be a result itself; otherwise
            // writing over it would change what another step or the caller reads.
            if (input == inputSlots_.end() || reads[x] != 1) continue;
            if (std::find(outputSlots_.begin(), outputSlots_.end(), x) != outputSlots_.end()) continue;
            overInputs_[static_cast<size_t>(step.resultPositions[0])] =
                static_cast<int32_t>(input - inputSlots_.begin());
        }
    });
    return overInputs_;
}

std::vector<const Tensor*> FunctionPlan::usablePlaces(std::span<const Tensor> inputs,
                                                      std::span<const Tensor> states,
                                                      std::span<const Tensor> resultPlaces) const {
    // The places must match the results one for one; a null entry in the returned list means the
    // run chooses the result's storage itself.
    if (resultPlaces.size() != outputSlots_.size())
        throw ProgramError::invalidInput("function " + name_ + " has " + std::to_string(outputSlots_.size()) +
                                         " results, " + std::to_string(resultPlaces.size()) +
                                         " places given");
    const std::vector<int32_t>& over = resultsOverInputs();
    std::vector<const Tensor*> usable(resultPlaces.size(), nullptr);
    for (size_t p = 0; p < resultPlaces.size(); ++p) {
        const Tensor& place = resultPlaces[p];
        // A place is only used for a result whose step writes over an input, and only when it is a
        // valid, owned, non-empty buffer.
        if (over[p] < 0 || !place.valid() || !place.isOwned() || place.byteCount() == 0) continue;
        const auto k = static_cast<size_t>(over[p]);
        // The input the step writes over may be the place itself, exactly; nothing else may touch it.
        const bool exact =
            place.rawData() == inputs[k].rawData() && place.byteCount() == inputs[k].byteCount();
        // Any partial overlap with an input, a state or another valid place rules the place out.
        // Only an exact match with the very input being written over is allowed.
        bool clear = true;
        for (size_t j = 0; j < inputs.size() && clear; ++j)
            clear = (exact && j == k) || !overlap(place, inputs[j]);
        for (size_t j = 0; j < states.size() && clear; ++j)
            clear = !overlap(place, states[j]);
        for (size_t q = 0; q < resultPlaces.size() && clear; ++q)
            clear = q == p || !resultPlaces[q].valid() || !overlap(place, resultPlaces[q]);
        if (clear) usable[p] = &place;
    }
    return usable;
}

const Tensor* FunctionPlan::resultPlace(const Step& step, size_t output, const ValueInfo& info,
                                        const std::vector<const Tensor*>& places) {
    // Returns null whenever there are no places, the output is not a result, or the place's type
    // or shape differs. runKernel then uses the arena, a spare result or a fresh allocation
    // instead.
    if (places.empty() || output >= step.resultPositions.size()) return nullptr;
    const int32_t position = step.resultPositions[output];
    if (position < 0) return nullptr;
    const Tensor* place = places[static_cast<size_t>(position)];
    if (place == nullptr || place->dataType() != info.dataType || place->shape() != info.shape)
        return nullptr;
    return place;
}

}  // namespace platform::ml::program
