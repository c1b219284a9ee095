// Values kept from one run of a function plan to the next (FunctionPlan.hpp): comparing a run's inputs
// with the last run's, choosing the steps it skips and the values it keeps for the next run.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "platform/ml/program/FunctionPlan+Internal.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Inputs up to this size are compared and copied at every run, however often they change.
constexpr size_t kAlwaysCompared = size_t{64} << 10;
/// The longest rest of an input that keeps changing, in runs.
constexpr uint32_t kLongestRest = 64;

/// Bytes compared as one part of a large comparison.
constexpr size_t kComparedPart = size_t{256} << 10;

}  // namespace

bool sameBytes(const void* first, const void* second, size_t count) {
    const auto* a = static_cast<const unsigned char*>(first);
    const auto* b = static_cast<const unsigned char*>(second);
    // Inputs of a few MB (encoder states behind kept cross-attention keys and values) are compared at
    // every run: in parts on the pool, which read them several times faster than one thread does.
    // A part that finds a difference tells the others to stop.
    if (count < 2 * kComparedPart) return count == 0 || std::memcmp(a, b, count) == 0;
    const auto parts = static_cast<int64_t>((count + kComparedPart - 1) / kComparedPart);
    std::atomic<bool> differ{false};
    parallelFor(parts, 1, [&](int64_t begin, int64_t end) {
        for (int64_t part = begin; part < end && !differ.load(std::memory_order_relaxed); ++part) {
            const size_t from = static_cast<size_t>(part) * kComparedPart;
            if (std::memcmp(a + from, b + from, std::min(kComparedPart, count - from)) != 0)
                differ.store(true, std::memory_order_relaxed);
        }
    });
    return !differ.load();
}

namespace {

/// Compares `input` with what the last run had and remembers it for the next; true when the same.
bool compareAndRemember(KeptInput& seen, const Tensor& input) {
    const size_t bytes = input.byteCount();
    if (seen.rest > 0) {
        --seen.rest;
        return false;
    }
    if (input.dataType() == DataType::string) {
        seen.known = false;
        return false;
    }
    const bool compared = seen.known;
    const bool same = compared && seen.dataType == input.dataType() && seen.shape == input.shape() &&
                      seen.bytes.size() == bytes && sameBytes(seen.bytes.data(), input.rawData(), bytes);
    if (compared) {
        seen.history = static_cast<uint8_t>((seen.history << 1) | (same ? 1 : 0));
        seen.outcomes = static_cast<uint8_t>(std::min(seen.outcomes + 1, 8));
    }
    if (same) {
        seen.misses = 0;
        return true;
    }
    if (!compared) seen.misses = std::max<uint32_t>(seen.misses, 1);  // after a rest: on probation
    if (compared) ++seen.misses;
    if (compared && bytes > kAlwaysCompared && seen.misses >= 2) {
        // It keeps changing: rest from it for a while, longer each time it is found changed again.
        seen.known = false;
        seen.rest = std::min(uint32_t{1} << std::min<uint32_t>(seen.misses - 2, 6), kLongestRest);
        return false;
    }
    seen.known = true;
    seen.dataType = input.dataType();
    seen.shape = input.shape();
    const auto* data = static_cast<const std::byte*>(input.rawData());
    if (bytes == 0)
        seen.bytes.clear();
    else
        seen.bytes.assign(data, data + bytes);
    return false;
}

/// Whether most of the comparisons of `seen` found it the same (half counts).
bool mostlySame(const KeptInput& seen) {
    if (seen.outcomes == 0) return false;
    const unsigned recent = seen.history & ((1u << seen.outcomes) - 1u);
    return 2 * std::popcount(recent) >= seen.outcomes;
}

}  // namespace

FunctionPlan::KeptRun::KeptRun(const FunctionPlan& plan, std::span<const Tensor> inputs, uint64_t padded)
    : plan_(plan) {
    {
        std::lock_guard lock(plan.arenaMutex_);
        kept_ = std::move(plan.kept_);
    }
    if (!kept_) return;  // another run has them
    KeptValues& kept = *kept_;
    uint64_t same = 0;
    uint64_t likely = 0;
    for (uint64_t rest = plan.keptInputs_; rest != 0; rest &= rest - 1) {
        const auto index = static_cast<size_t>(std::countr_zero(rest));
        KeptInput& seen = kept.inputs[index];
        const uint64_t bit = uint64_t{1} << index;
        if (compareAndRemember(seen, inputs[index])) same |= bit;
        if (seen.known && mostlySame(seen)) likely |= bit;
    }
    // A run that repeats the one before is computed whole: no caller gains from a repeat being free,
    // and a benchmark or a warm-up that repeats a prediction must see what it costs. What is held stays.
    if (same == plan.keptInputs_) return;
    if (kept.heldInputs != 0 && (kept.heldInputs & ~same) == 0) {
        skip_ = kept.heldInputs;
        ++plan.keptRuns_;
        return;
    }
    spare_ = std::move(kept.held);  // their storage may take the values kept now
    kept.held.clear();
    kept.heldInputs = 0;
    // Keep what follows from the inputs expected to stay as they are: those the same as the run before,
    // and those that mostly were.
    // (Values of every input would serve only a repeat, which computes whole.)
    keep_ = (same | likely) & ~padded;
    if (keep_ == kept.refused || keep_ == plan.keptInputs_) keep_ = 0;
    if (keep_ != 0) findReadValues(keep_);
}

FunctionPlan::KeptRun::~KeptRun() {
    if (!kept_) return;
    KeptValues& kept = *kept_;
    if (!finished_) {
        // A failed run: nothing it saw is trusted.
        kept.held.clear();
        kept.heldInputs = 0;
        for (auto& seen : kept.inputs)
            seen.known = false;
    } else if (keep_ != 0) {
        if (overflowed_) {
            kept.refused = keep_;
        } else {
            kept.held = std::move(keeping_);
            kept.heldInputs = keep_;
        }
    }
    std::lock_guard lock(plan_.arenaMutex_);
    plan_.kept_ = std::move(kept_);
}

void FunctionPlan::KeptRun::findReadValues(uint64_t inputs) {
    const auto& steps = plan_.steps_;
    const auto follows = [inputs](const PlanStep& step) { return (step.inputsRead & ~inputs) == 0; };
    std::vector<char> made(plan_.slots_.size(), 0);
    for (const PlanStep& step : steps)
        if (follows(step))
            for (int32_t slot : step.outputs)
                made[static_cast<size_t>(slot)] = 1;
    read_.assign(plan_.slots_.size(), 0);
    std::vector<int32_t> uses;
    for (const PlanStep& step : steps) {
        if (follows(step)) continue;
        uses.clear();
        collectUses(step, uses);
        for (int32_t slot : uses)
            if (made[static_cast<size_t>(slot)]) read_[static_cast<size_t>(slot)] = 1;
    }
    for (int32_t slot : plan_.outputSlots_)
        if (made[static_cast<size_t>(slot)]) read_[static_cast<size_t>(slot)] = 1;
}

void FunctionPlan::KeptRun::fill(Frame& frame) const {
    if (skip_ == 0) return;
    for (const auto& [slot, value] : kept_->held)
        frame[static_cast<size_t>(slot)].tensor = value;
    plan_.skippedSteps_ += static_cast<uint64_t>(std::count_if(
        plan_.steps_.begin(), plan_.steps_.end(), [this](const PlanStep& step) { return skips(step); }));
}

void FunctionPlan::KeptRun::keep(const PlanStep& step, const Frame& frame) {
    if (keep_ == 0 || overflowed_ || (step.inputsRead & ~keep_) != 0) return;
    for (int32_t slot : step.outputs) {
        if (!read_[static_cast<size_t>(slot)]) continue;
        const Tensor& value = frame[static_cast<size_t>(slot)].tensor;
        keptBytes_ += value.byteCount();
        if (keptBytes_ > plan_.maxKeptBytes_) {
            overflowed_ = true;  // not kept for these inputs again
            keeping_.clear();
            return;
        }
        if (!value.valid() || value.dataType() == DataType::string) {
            keep_ = 0;  // nothing kept this time
            keeping_.clear();
            return;
        }
        // A copy of its own (the value may lie in the arena, or be a view of an input only lent), in the
        // storage of a value held before when one of its type and shape is free.
        const auto spare = std::find_if(spare_.begin(), spare_.end(), [&](const auto& entry) {
            return entry.second.reusableAs(value.dataType(), value.shape());
        });
        if (spare != spare_.end()) {
            Tensor target = std::move(spare->second);
            spare_.erase(spare);
            if (value.byteCount() > 0)
                std::memcpy(target.mutableRawData(), value.rawData(), value.byteCount());
            keeping_.emplace_back(slot, std::move(target));
        } else {
            keeping_.emplace_back(slot, value.copy());
        }
    }
}

bool FunctionPlan::KeptRun::heldIn(int32_t slot) const {
    if (skip_ == 0) return false;
    return std::any_of(kept_->held.begin(), kept_->held.end(),
                       [slot](const auto& entry) { return entry.first == slot; });
}

FunctionPlan::KeptCounts FunctionPlan::keptCounts() const {
    return KeptCounts{keptRuns_.load(), skippedSteps_.load()};
}

}  // namespace platform::ml::program
