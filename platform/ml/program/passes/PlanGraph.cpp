/*
 * Provides the shared helpers that the plan passes use over slots and steps: adding a slot, laying
 * out arena buffers first fit, walking or rewriting the slots a step reads (recursing into nested
 * blocks), dropping removed steps, counting readers, finding a step's next reader, and checking an
 * inferred result against its declared type.
 */
#include "platform/ml/program/passes/PlanGraph.hpp"

#include <algorithm>

#include "platform/ml/program/DataType.hpp"

namespace platform::ml::program {

int32_t PlanGraph::addSlot(PlanSlot slot) {
    // Only computed slots become locals released after their last reader; input, state and
    // constant slots are not.
    const bool local = slot.kind == PlanSlot::Kind::computed;
    slots.push_back(std::make_unique<PlanSlot>(std::move(slot)));
    const auto index = static_cast<int32_t>(slots.size() - 1);
    if (local) locals.push_back(index);
    return index;
}

uint64_t layOutArena(std::vector<ArenaBuffer>& buffers) {
    std::vector<const ArenaBuffer*> live;  // by offset
    uint64_t total = 0;
    for (auto& buffer : buffers) {
        // Buffers come ordered by begin and `end` is inclusive, so a buffer ending at step 3 is
        // dropped for one beginning at 4 but stays live for one beginning at 3.
        std::erase_if(live, [&](const ArenaBuffer* other) { return other->end < buffer.begin; });
        uint64_t offset = 0;
        auto at = live.begin();
        for (; at != live.end(); ++at) {
            // `live` is sorted by offset, so the first gap that fits wins: with [0, 128) and [256,
            // 320) live, a 128-byte buffer gets 128, since 256 ≥ 128 + 128.
            if ((*at)->offset >= offset + buffer.bytes) break;
            offset = std::max(offset, (*at)->offset + (*at)->bytes);
        }
        buffer.offset = offset;
        // Inserting at the gap keeps `live` sorted by offset for the next search.
        live.insert(at, &buffer);
        total = std::max(total, offset + buffer.bytes);
    }
    return total;
}

void collectUses(const PlanStep& step, std::vector<int32_t>& uses) {
    uses.insert(uses.end(), step.inputs.begin(), step.inputs.end());
    if (step.listInput >= 0) uses.push_back(step.listInput);
    for (const auto& block : step.blocks) {
        for (const auto& inner : block.steps)
            collectUses(inner, uses);
        // Block results count as reads of the outer step; duplicates are kept, so a slot read
        // twice is listed twice.
        uses.insert(uses.end(), block.outputs.begin(), block.outputs.end());
    }
}

void remapUses(PlanStep& step, const std::unordered_map<int32_t, int32_t>& remap) {
    auto apply = [&](int32_t& slot) {
        if (const auto found = remap.find(slot); found != remap.end()) slot = found->second;
    };
    for (auto& slot : step.inputs)
        apply(slot);
    // Only reads are rewritten; the step's outputs keep their slots.
    if (step.listInput >= 0) apply(step.listInput);
    for (auto& block : step.blocks) {
        for (auto& inner : block.steps)
            remapUses(inner, remap);
        for (auto& slot : block.outputs)
            apply(slot);
    }
}

void eraseRemoved(std::vector<PlanStep>& steps, const std::vector<bool>& removed) {
    std::vector<PlanStep> kept;
    kept.reserve(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        if (!removed[i]) kept.push_back(std::move(steps[i]));
    steps = std::move(kept);
}

std::vector<int64_t> countReaders(const PlanGraph& graph) {
    std::vector<int64_t> readers(graph.slots.size(), 0);
    std::vector<int32_t> uses;
    for (const PlanStep& step : graph.steps) {
        uses.clear();
        collectUses(step, uses);
        for (int32_t slot : uses)
            ++readers[static_cast<size_t>(slot)];
    }
    // The caller's read of a result is one more reader, which keeps returned values from looking
    // single-use.
    for (int32_t slot : graph.results)
        ++readers[static_cast<size_t>(slot)];
    return readers;
}

size_t nextReader(const std::vector<PlanStep>& steps, const std::vector<bool>& removed, size_t from,
                  int32_t slot) {
    size_t j = from;
    // Only plain operands count; a read through listInput or a nested block is not found here.
    while (j < steps.size() && (removed[j] || std::find(steps[j].inputs.begin(), steps[j].inputs.end(),
                                                        slot) == steps[j].inputs.end()))
        ++j;
    return j;
}

std::string typeText(const ValueInfo& info) {
    if (!info.rankKnown) return "tensor<" + std::string(rawValue(info.dataType)) + ", unknown rank>";
    return toString(Type::tensor(info.dataType, info.shape));
}

std::string reconcile(ValueInfo& info, const Type& declared) {
    // A dictionary result (classify's probabilities) is carried as the vector of its values.
    if (declared.kind == Type::Kind::dict && declared.members.size() == 2 && info.rankKnown &&
        info.rank() == 1 && info.dataType == declared.members[1].dataType)
        return {};
    if (!declared.isTensor()) return "result must be declared as a tensor";
    if (info.dataType != declared.dataType)
        return "result is " + typeText(info) + ", declared " + toString(declared);
    // With no known rank, the declared shape is taken whole, including any sizes the declaration
    // leaves unknown.
    if (!info.rankKnown) {
        info.shape = declared.shape;
        info.rankKnown = true;
        return {};
    }
    if (info.shape.size() != declared.shape.size())
        return "result is " + typeText(info) + ", declared " + toString(declared);
    for (size_t i = 0; i < info.shape.size(); ++i) {
        // A declared size below zero accepts anything; an unknown inferred size takes the declared
        // one, so [-1, 3] against [2, 3] becomes [2, 3], while [4, 3] against [2, 3] is a
        // mismatch.
        if (declared.shape[i] < 0) continue;
        if (info.shape[i] < 0) {
            info.shape[i] = declared.shape[i];
        } else if (info.shape[i] != declared.shape[i]) {
            return "result is " + typeText(info) + ", declared " + toString(declared);
        }
    }
    return {};
}

}  // namespace platform::ml::program
