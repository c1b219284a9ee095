// Finishing pass, last: lays out the activation arena (FunctionPlan.hpp, memory plan). The results
// of top-level steps whose output shapes are fixed and that allocate nothing themselves get an
// offset, first fit over the values live at each step; a value lives until the last step that reads
// it or reads a view, list or branch result that may refer to it. Values returned by the function
// (and anything they may refer to) get no place: they are allocated on their own, and each such
// result remembers its position among the results so that a run can fill again an earlier run's
// result that nobody holds.
#include <algorithm>
#include <climits>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

void planMemory(PlanGraph& graph) {
    auto& steps = graph.steps;
    const size_t slotCount = graph.slots.size();
    constexpr int64_t kForever = INT64_MAX;
    std::vector<int64_t> lastUse(slotCount, -1);
    std::vector<int32_t> uses;
    for (size_t i = 0; i < steps.size(); ++i) {
        uses.clear();
        collectUses(steps[i], uses);
        for (int32_t slot : uses)
            lastUse[static_cast<size_t>(slot)] = static_cast<int64_t>(i);
    }
    for (int32_t slot : graph.results)
        lastUse[static_cast<size_t>(slot)] = kForever;

    struct Buffer {
        size_t step;
        size_t output;
        uint64_t bytes;
        int64_t end;
        uint64_t offset = 0;
    };
    std::vector<Buffer> buffers;
    // The buffers each slot's value may refer to: its own, or, for views, lists and
    // branch results, those of everything the step read.
    std::vector<std::vector<size_t>> roots(slotCount);
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlanStep& step = steps[i];
        if (step.kind == PlanStep::Kind::kernel && step.fixedShapes && !step.kernel->allocatesOutputs()) {
            for (size_t o = 0; o < step.outputs.size(); ++o) {
                const ValueInfo& info = step.outputInfos[o];
                if (info.dataType == DataType::string) continue;
                const auto count = elementCount(info.shape, graph.limits.maxTensorElements);
                const auto bytes =
                    count ? storageBytes(info.dataType, static_cast<uint64_t>(*count)) : std::nullopt;
                if (!bytes) continue;
                roots[static_cast<size_t>(step.outputs[o])] = {buffers.size()};
                buffers.push_back(Buffer{i, o, (*bytes + 63) / 64 * 64 + 64, static_cast<int64_t>(i)});
            }
            continue;
        }
        uses.clear();
        collectUses(step, uses);
        std::vector<size_t> merged;
        for (int32_t slot : uses) {
            const auto& from = roots[static_cast<size_t>(slot)];
            merged.insert(merged.end(), from.begin(), from.end());
        }
        std::sort(merged.begin(), merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        for (int32_t slot : step.outputs)
            roots[static_cast<size_t>(slot)] = merged;
    }
    for (size_t slot = 0; slot < slotCount; ++slot)
        for (size_t buffer : roots[slot])
            buffers[buffer].end = std::max(buffers[buffer].end, lastUse[slot]);

    for (auto& step : steps)
        if (step.kind == PlanStep::Kind::kernel) step.arenaOffsets.assign(step.outputs.size(), -1);
    std::vector<const Buffer*> live;  // by offset
    uint64_t total = 0;
    for (auto& buffer : buffers) {
        if (buffer.end == kForever) continue;
        const auto now = static_cast<int64_t>(buffer.step);
        std::erase_if(live, [&](const Buffer* other) { return other->end < now; });
        uint64_t offset = 0;
        auto at = live.begin();
        for (; at != live.end(); ++at) {
            if ((*at)->offset >= offset + buffer.bytes) break;
            offset = std::max(offset, (*at)->offset + (*at)->bytes);
        }
        buffer.offset = offset;
        live.insert(at, &buffer);
        total = std::max(total, offset + buffer.bytes);
        steps[buffer.step].arenaOffsets[buffer.output] = static_cast<int64_t>(offset);
    }
    graph.arenaBytes = static_cast<size_t>(total);

    for (auto& step : steps) {
        if (step.kind != PlanStep::Kind::kernel || !step.fixedShapes || step.kernel->allocatesOutputs())
            continue;
        step.resultPositions.assign(step.outputs.size(), -1);
        for (size_t i = 0; i < step.outputs.size(); ++i) {
            const auto& results = graph.results;
            const auto found = std::find(results.begin(), results.end(), step.outputs[i]);
            if (found != results.end())
                step.resultPositions[i] = static_cast<int32_t>(found - results.begin());
        }
    }
}

}  // namespace platform::ml::program
