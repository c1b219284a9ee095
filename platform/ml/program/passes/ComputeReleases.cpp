// Finishing pass: each value a block defines is released after the last step that reads it (in the
// function and, recursively, in nested blocks), and results nobody reads right after their step;
// never a value the block returns. A list step may take its list when nothing reads it later.
#include <algorithm>
#include <unordered_map>

#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

void computeReleases(std::vector<PlanStep>& steps, const std::vector<int32_t>& outputs,
                     const std::vector<int32_t>& locals) {
    std::unordered_map<int32_t, int64_t> lastUse;
    std::vector<int32_t> uses;
    for (size_t i = 0; i < steps.size(); ++i) {
        uses.clear();
        collectUses(steps[i], uses);
        for (int32_t slot : uses)
            lastUse[slot] = static_cast<int64_t>(i);
    }
    for (int32_t slot : outputs)
        lastUse[slot] = -2;
    for (size_t i = 0; i < steps.size(); ++i) {
        for (int32_t slot : steps[i].outputs) {
            // Results nobody reads are dropped right after their step.
            if (!lastUse.contains(slot)) steps[i].release.push_back(slot);
        }
    }
    for (int32_t slot : locals) {
        const auto found = lastUse.find(slot);
        if (found != lastUse.end() && found->second >= 0)
            steps[static_cast<size_t>(found->second)].release.push_back(slot);
    }
    for (auto& step : steps) {
        if (step.listInput >= 0) {
            // The list step may take the list (and change it in place) when nothing reads it later.
            const bool last =
                std::find(step.release.begin(), step.release.end(), step.listInput) != step.release.end();
            const bool alsoOperand =
                std::find(step.inputs.begin(), step.inputs.end(), step.listInput) != step.inputs.end();
            step.takeList = last && !alsoOperand;
        }
        for (auto& block : step.blocks)
            computeReleases(block.steps, block.outputs, block.locals);
    }
}

}  // namespace

void computeReleases(PlanGraph& graph) {
    computeReleases(graph.steps, graph.results, graph.locals);
}

}  // namespace platform::ml::program
