// State updates without whole copies.
//
// updateStateSlicesInPlace (first): the form a key/value cache update is written in,
//     old = read_state(s); new = slice_update(x = old, update, begin, end, ...); write_state(s, new)
// (coreml_update_state's write included), at the top level, becomes one writeStateSlice step at the
// write's place that writes `update` into the slice of the state's buffer, instead of copying the
// state, copying it again with the slice replaced and copying that back. Only when `old` is read by
// the slice_update alone, `new` by the write alone, neither is returned, and no step between the
// read and the write writes that state (in nested blocks too): the state then holds at the write
// exactly what it held at the read, so the result is the same. A slice out of range, or an update of
// another shape, still fails, with the state unchanged. When `new` is also read after the write (an
// attention over the cache just appended to), a read_state right after the write gives `new` to
// those readers, provided none of them comes before the write and `new` is not returned. (The final
// pass lets that read share the state's buffer when nothing writes the state again meanwhile; else
// it copies, once.)
//
// readStatesWithoutCopy (last, after the memory plan): a top-level read_state's value is the state's
// buffer itself, read-only, instead of a copy, when nothing can see the difference: no step writes
// that state (in nested blocks too) from the read until the last reader of the value or of anything
// that may refer to it (any result of a step reading it, except results a step writes into an arena
// place of their own), and none of those is returned by the function.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Whether `step`, or a step of its nested blocks, writes state `state`.
bool writesState(const PlanStep& step, int32_t state) {
    const bool write = step.kind == PlanStep::Kind::writeState || step.kind == PlanStep::Kind::writeStateSlice;
    if (write && step.state == state) return true;
    for (const auto& block : step.blocks)
        for (const auto& inner : block.steps)
            if (writesState(inner, state)) return true;
    return false;
}

/// Whether every reader of `data` (made at step `made`, written to the state at step `write`) other
/// than that write comes after it, and `data` is not returned.
bool readAfterWrite(const PlanGraph& graph, const std::vector<PlanStep>& steps, const std::vector<bool>& removed,
                    size_t made, size_t write, int32_t data) {
    for (int32_t slot : graph.results)
        if (slot == data) return false;
    std::vector<int32_t> uses;
    for (size_t j = made + 1; j < write; ++j) {
        if (removed[j]) continue;
        uses.clear();
        collectUses(steps[j], uses);
        if (std::find(uses.begin(), uses.end(), data) != uses.end()) return false;
    }
    return true;
}

/// The steps not removed, in order, each write of `rereads` followed by a read of its state into the
/// slot given.
void eraseRemoved(std::vector<PlanStep>& steps, const std::vector<bool>& removed,
                  const std::unordered_map<size_t, int32_t>& rereads) {
    std::vector<PlanStep> kept;
    kept.reserve(steps.size() + rereads.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        if (removed[i]) continue;
        const int32_t state = steps[i].state;
        const std::string subject = steps[i].subject;
        kept.push_back(std::move(steps[i]));
        if (const auto reread = rereads.find(i); reread != rereads.end()) {
            PlanStep read;
            read.kind = PlanStep::Kind::readState;
            read.state = state;
            read.subject = subject;
            read.outputs = {reread->second};
            kept.push_back(std::move(read));
        }
    }
    steps = std::move(kept);
}

}  // namespace

void updateStateSlicesInPlace(PlanGraph& graph) {
    auto& steps = graph.steps;
    const std::vector<int64_t> readers = countReaders(graph);
    std::unordered_map<int32_t, size_t> producer;  // top-level slot -> the step computing it
    for (size_t i = 0; i < steps.size(); ++i)
        for (int32_t slot : steps[i].outputs)
            producer[slot] = i;
    std::vector<bool> removed(steps.size(), false);
    std::unordered_map<size_t, int32_t> rereads;  // write step -> the slot a read of the state after it gives
    for (size_t w = 0; w < steps.size(); ++w) {
        PlanStep& write = steps[w];
        if (write.kind != PlanStep::Kind::writeState) continue;
        const int32_t data = write.inputs[0];
        const auto u = producer.find(data);
        if (u == producer.end() || removed[u->second]) continue;
        PlanStep& update = steps[u->second];
        if (update.kind != PlanStep::Kind::kernel || update.operationType != "slice_update" ||
            update.widened || update.outputs.size() != 1 || update.inputs.empty())
            continue;
        const int32_t old = update.inputs[0];
        const auto r = producer.find(old);
        if (r == producer.end() || removed[r->second]) continue;
        const PlanStep& read = steps[r->second];
        if (read.kind != PlanStep::Kind::readState || read.state != write.state) continue;
        if (readers[static_cast<size_t>(old)] != 1) continue;
        bool quiet = true;
        for (size_t j = r->second + 1; quiet && j < w; ++j)
            quiet = removed[j] || !writesState(steps[j], write.state);
        if (!quiet) continue;
        // Other readers of `new`: all after the write.
        const bool readAfter = readers[static_cast<size_t>(data)] > 1;
        if (readAfter && !readAfterWrite(graph, steps, removed, u->second, w, data)) continue;
        write.kind = PlanStep::Kind::writeStateSlice;
        write.kernel = std::move(update.kernel);
        write.inputs.assign(update.inputs.begin() + 1, update.inputs.end());
        write.subject = update.subject;
        removed[u->second] = true;
        removed[r->second] = true;
        if (readAfter) rereads[w] = data;
    }
    eraseRemoved(steps, removed, rereads);
}

void readStatesWithoutCopy(PlanGraph& graph) {
    auto& steps = graph.steps;
    const size_t slotCount = graph.slots.size();
    std::vector<bool> returned(slotCount, false);
    for (int32_t slot : graph.results)
        returned[static_cast<size_t>(slot)] = true;
    std::vector<int32_t> uses;
    for (size_t r = 0; r < steps.size(); ++r) {
        PlanStep& read = steps[r];
        if (read.kind != PlanStep::Kind::readState) continue;
        // The slots that may refer to the state's buffer, and the last step reading one of them.
        std::vector<bool> refers(slotCount, false);
        refers[static_cast<size_t>(read.outputs[0])] = true;
        bool safe = !returned[static_cast<size_t>(read.outputs[0])];
        size_t lastReader = r;
        for (size_t j = r + 1; safe && j < steps.size(); ++j) {
            const PlanStep& step = steps[j];
            uses.clear();
            collectUses(step, uses);
            bool reads = false;
            for (int32_t slot : uses)
                reads = reads || refers[static_cast<size_t>(slot)];
            if (!reads) continue;
            lastReader = j;
            bool ownPlaces = step.kind == PlanStep::Kind::kernel && !step.arenaOffsets.empty();
            for (int64_t offset : step.arenaOffsets)
                ownPlaces = ownPlaces && offset >= 0;
            if (ownPlaces) continue;
            for (int32_t slot : step.outputs) {
                refers[static_cast<size_t>(slot)] = true;
                safe = safe && !returned[static_cast<size_t>(slot)];
            }
        }
        for (size_t j = r + 1; safe && j <= lastReader; ++j)
            safe = !writesState(steps[j], read.state);
        read.sharesState = safe;
    }
}

}  // namespace platform::ml::program
