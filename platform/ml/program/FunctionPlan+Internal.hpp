#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/ml/program/FunctionPlan.hpp"
#include "platform/ml/program/ListValue.hpp"
#include "platform/ml/program/passes/PlanGraph.hpp"

/// Types of a function plan's runs that its source files share: a value of a run's frame, and the
/// values the plan keeps from one run to the next (FunctionPlan.hpp, values kept between runs) with
/// how one run uses them. Only FunctionPlan sees these types.
namespace platform::ml::program {

/// A value in a run's frame: a tensor, or a list.
struct FunctionPlan::FrameValue {
    Tensor tensor;
    std::shared_ptr<ListValue> list;
};

/// Whether the `count` bytes at `first` and `second` are the same (as memcmp finds them equal). Large
/// ones are compared in parts on the kernels' pool, which stop early once a part differs.
bool sameBytes(const void* first, const void* second, size_t count);

/// One input of a function as the last run had it, and how often it stayed the same.
struct KeptInput {
    bool known = false;  // `bytes` hold the input as the last run had it
    DataType dataType = DataType::float32;
    Shape shape;
    std::vector<std::byte> bytes;
    uint8_t history = 0;   // the latest comparisons, newest in bit 0: 1 when it was the same
    uint8_t outcomes = 0;  // how many bits of `history` are comparisons (up to 8)
    uint32_t misses = 0;   // comparisons in a row that found it changed
    uint32_t rest = 0;     // runs left during which it is neither compared nor copied
};

/// Each input of the last run as it was, and values computed from some of them alone.
struct FunctionPlan::KeptValues {
    std::vector<KeptInput> inputs;
    uint64_t heldInputs = 0;                       // the inputs `held` follow from; 0: none held
    std::vector<std::pair<int32_t, Tensor>> held;  // slot and value
    uint64_t refused = 0;                          // inputs whose values would pass the bound
};

/// One run's use of the kept values: the plan's are taken for the run (unless another run has them)
/// and given back when it ends, updated if the run finished and forgotten if it failed.
class FunctionPlan::KeptRun {
public:
    /// Compares `inputs` with the last run's and decides what this run skips and keeps. Values that
    /// follow from the inputs in `padded` (a padded sequence, whose padding rows this run leaves
    /// uncomputed) are not kept for later runs.
    KeptRun(const FunctionPlan& plan, std::span<const Tensor> inputs, uint64_t padded);
    ~KeptRun();
    KeptRun(const KeptRun&) = delete;
    KeptRun& operator=(const KeptRun&) = delete;

    /// Whether the run has the kept values (no other run holds them).
    bool active() const { return kept_ != nullptr; }
    /// Puts the held values into the frame.
    void fill(Frame& frame) const;
    /// Whether `step` (top level) is not to run: its results are held or nobody reads them.
    bool skips(const PlanStep& step) const { return skip_ != 0 && (step.inputsRead & ~skip_) == 0; }
    /// Keeps the results of `step`, just run, that the next run may take.
    void keep(const PlanStep& step, const Frame& frame);
    /// Whether the run skips any step.
    bool skipsAny() const { return skip_ != 0; }
    /// Whether the value in `slot` came from the run before (a result made of it is copied).
    bool heldIn(int32_t slot) const;
    /// The run finished: what it kept replaces what was held.
    void finish() { finished_ = true; }

private:
    /// Marks the values of steps following from `inputs` alone that other steps or the caller read.
    void findReadValues(uint64_t inputs);

    const FunctionPlan& plan_;
    std::unique_ptr<KeptValues> kept_;
    uint64_t skip_ = 0;       // the inputs the skipped steps follow from
    uint64_t keep_ = 0;       // the inputs the values kept for the next run follow from
    std::vector<char> read_;  // per slot: a value to keep
    std::vector<std::pair<int32_t, Tensor>> keeping_;
    std::vector<std::pair<int32_t, Tensor>> spare_;  // values held before this run
    uint64_t keptBytes_ = 0;
    bool overflowed_ = false;
    bool finished_ = false;
};

}  // namespace platform::ml::program
