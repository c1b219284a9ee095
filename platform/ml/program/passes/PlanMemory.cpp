// Finishing pass, last: lays out the activation arena (FunctionPlan.hpp, memory plan). The results
// of top-level steps whose output shapes are fixed and that allocate nothing themselves get an
// offset, first fit over the values live at each step; a value lives until the last step that reads
// it or reads a view, list or branch result that may refer to it. The results of such steps whose
// shapes are known only at run time get a buffer with the same lifetime, laid out by the run once
// their sizes are known for the inputs' shapes (FunctionPlan.cpp). Values returned by the function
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
        uint64_t bytes;  // 0 when known only at run time
        int64_t end;
    };
    std::vector<Buffer> buffers;
    // The buffers each slot's value may refer to: its own, or, for views, lists and
    // branch results, those of everything the step read.
    std::vector<std::vector<size_t>> roots(slotCount);
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlanStep& step = steps[i];
        const bool ownsOutputs = step.kind == PlanStep::Kind::kernel && !step.kernel->allocatesOutputs();
        if (ownsOutputs && step.fixedShapes) {
            for (size_t o = 0; o < step.outputs.size(); ++o) {
                const ValueInfo& info = step.outputInfos[o];
                if (info.dataType == DataType::string) continue;
                const auto count = elementCount(info.shape, graph.limits.maxTensorElements);
                const auto bytes =
                    count ? storageBytes(info.dataType, static_cast<uint64_t>(*count)) : std::nullopt;
                if (!bytes) continue;
                roots[static_cast<size_t>(step.outputs[o])] = {buffers.size()};
                buffers.push_back(Buffer{i, o, arenaBytesFor(*bytes), static_cast<int64_t>(i)});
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
        for (size_t o = 0; o < step.outputs.size(); ++o) {
            // A result sized at run time gets a buffer of its own (the run makes sure it lives in
            // storage of its own, never in a tensor the kernel handed on).
            if (ownsOutputs && step.outputInfos[o].dataType != DataType::string) {
                roots[static_cast<size_t>(step.outputs[o])] = {buffers.size()};
                buffers.push_back(Buffer{i, o, 0, static_cast<int64_t>(i)});
            } else {
                roots[static_cast<size_t>(step.outputs[o])] = merged;
            }
        }
    }
    for (size_t slot = 0; slot < slotCount; ++slot)
        for (size_t buffer : roots[slot])
            buffers[buffer].end = std::max(buffers[buffer].end, lastUse[slot]);

    for (auto& step : steps) {
        if (step.kind != PlanStep::Kind::kernel) continue;
        step.arenaOffsets.assign(step.outputs.size(), -1);
        step.shapeBuffers.assign(step.outputs.size(), -1);
    }
    std::vector<ArenaBuffer> placed;
    for (const auto& buffer : buffers) {
        if (buffer.end == kForever) continue;
        if (buffer.bytes == 0) {
            steps[buffer.step].shapeBuffers[buffer.output] = static_cast<int32_t>(graph.shapeBuffers.size());
            graph.shapeBuffers.push_back(PlanShapeBuffer{buffer.step, buffer.end});
            continue;
        }
        placed.push_back(ArenaBuffer{static_cast<int64_t>(buffer.step), buffer.end, buffer.bytes});
    }
    const uint64_t total = layOutArena(placed);
    {
        size_t next = 0;
        for (const auto& buffer : buffers)
            if (buffer.end != kForever && buffer.bytes != 0)
                steps[buffer.step].arenaOffsets[buffer.output] = static_cast<int64_t>(placed[next++].offset);
    }
    graph.arenaBytes = static_cast<size_t>(total);

    for (auto& step : steps) {
        if (step.kind != PlanStep::Kind::kernel || step.kernel->allocatesOutputs()) continue;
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
