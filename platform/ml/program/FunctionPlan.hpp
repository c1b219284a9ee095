#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ml/program/Function.hpp"
#include "platform/ml/program/Int8Arithmetic.hpp"
#include "platform/ml/program/Limits.hpp"
#include "platform/ml/program/NamedType.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/ValueInfo.hpp"

/// One function of a program, made executable once at load.
///
/// Planning gives every variable a slot, makes each operation's kernel, infers
/// and checks every result type (against the declared one where sizes are fixed),
/// computes `const` and `constexpr_*` results (and other operations whose inputs
/// are all constants, when small) once, and works out when each intermediate value
/// can be released. Dequantising constexpr results stay compact (QuantizedWeight.hpp)
/// and are expanded only when an operation that cannot read them so asks for them. Operations whose output
/// shapes are fixed at load skip shape inference when run.
///
/// `run` is reentrant: the plan is never modified after construction and every
/// call keeps its values in its own frame, so one plan may run on several threads
/// at once. Inputs are passed in the order of `inputs()` and must have the declared
/// element type and the declared sizes where those are known (`?` accepts any size).
/// States (`state<…>` parameters) are buffers owned by the caller, passed in the
/// order of `states()`; `write_state` overwrites their storage in place when it is
/// owned and writable, and replaces the handle otherwise. A state read, updated by
/// `slice_update` and written back (a key/value cache) has only the slice written into its
/// storage, and a `read_state` whose value lives while nothing writes the state reads the
/// storage itself instead of a copy (passes/UpdateStatesInPlace.cpp).
///
/// Planning is done by the plan builder (PlanBuilder.cpp), which turns the function into steps, and
/// then by the passes of passes/PlanPasses.hpp, run in the order PlanPipeline.cpp lists: they rewrite
/// the top-level steps (fp16 held as fp32, transposes absorbed, fusions) and finish with releases and
/// the memory plan.
///
/// Memory plan: at load, every result of a top-level operation whose shape is fixed gets a
/// place in one activation arena, laid out from the program order so that values whose
/// lifetimes do not overlap share storage (a value lives until the last step that reads it or
/// reads a view, list or branch result that may refer to it). Values returned by the function
/// (and anything they may refer to) are allocated on their own. A run takes an arena from the
/// plan's pool (one more is allocated when several runs overlap) and gives it back, so a
/// prediction allocates no activation storage once the first one has run (nor its frame, the table
/// of the run's values, which is kept the same way and handed back empty). Results are written
/// into their place without being cleared first. Values whose sizes are known only at run time
/// (inputs with sizes left open) are laid out the same way once a run has seen their sizes: the
/// plan keeps that layout for the inputs' shapes (a few of them, the most recently used), and the
/// second run with those shapes takes an arena of its own for them from that shape's pool, so
/// repeated runs with the same shapes allocate nothing there either (a value larger than on the
/// first run, a size that depends on the data, is allocated on its own). The function's results are
/// allocated on their own, but a run fills again the results of the two runs before it that nobody
/// holds any more (so a caller that hands each run's results to the next run as inputs, a cache
/// kept outside the model, alternates between two sets of storage).
///
/// Values kept between runs: a step whose results follow from some of the function's inputs and
/// constants alone (no state, random draw, list or control flow on the way; passes/KeepUnchangedValues.cpp)
/// computes the same bytes whenever those inputs hold the same bytes. The plan remembers each such input
/// of the last run (its element type, shape and a copy of its bytes) and, when a run finds the inputs it
/// predicted to stay the same (the ones equal to the run before's, and those that were equal in most of
/// the recent runs) equal again, takes the values of those steps that other steps read (or that are
/// returned) from the run before and skips the steps. Only those values are held, copied out of the
/// arena, and only while no more than `Limits::maxKeptBytes` (by default the larger of 64 MiB and the
/// constants' bytes); a changed byte, shape or type of one of their inputs drops them. A run whose
/// compared inputs are all the same as the run before's is computed whole (a repeated prediction costs
/// what it always did, as benchmarks and warm-ups expect), keeping what is held. A value returned
/// by the function is handed out as a copy. An input larger than 64 KiB that changed in two runs in a
/// row is left out of the comparisons for a while (doubling up to 64 runs), so that a function whose
/// inputs always change pays one check per run. One run at a time uses the kept values: a run that
/// overlaps it computes everything, and a run that fails drops them. A function with no such step does
/// none of this.
///
/// Control flow: `cond` and `while_loop` are planned with their nested blocks as
/// step lists of their own, in the same slot numbering as the function (a block
/// reads outer values, constants included, from their slots). A value used inside
/// a nested block stays alive until the operation owning the block is done; values
/// defined in a block are released inside it and cleared when it ends. Loop
/// variables are checked against the blocks' declared types on every iteration
/// (sizes declared `?` may change between iterations), and a loop stops with
/// executionFailed after `Limits::maxLoopIterations` iterations.
///
/// Lists (ListValue.hpp) live in the frame beside tensors; list operations are
/// ListKernel.hpp kernels. A function may not return a list, and a list is never
/// an operand of an ordinary operation (invalidProgram).
///
/// Errors: construction throws `ProgramError` (invalidProgram naming the result
/// variable, with its location; unsupportedOperation naming the operation); `run`
/// throws invalidInput for inputs that do not fit and executionFailed for run-time
/// failures (data-dependent shapes that do not fit, limits).
namespace platform::ml::program {

struct PlanSlot;
struct PlanStep;
struct PlanBlock;
struct PlanShapeBuffer;

class FunctionPlan {
public:
    using NamedTensors = std::unordered_map<std::string, Tensor>;

    /// `function` must be validated and its weights resolved; `fileName` is used in messages.
    FunctionPlan(const Function& function, const std::string& fileName, const Limits& limits = {},
                 Int8Arithmetic int8Arithmetic = Int8Arithmetic::exact);
    ~FunctionPlan();
    FunctionPlan(const FunctionPlan&) = delete;
    FunctionPlan& operator=(const FunctionPlan&) = delete;

    const std::string& name() const { return name_; }
    Opset opset() const { return opset_; }
    /// Tensor parameters, in order.
    const std::vector<NamedType>& inputs() const { return inputs_; }
    /// State parameters, in order, with the type of the tensor they wrap.
    const std::vector<NamedType>& states() const { return states_; }
    /// Results: the returned variables' names and declared types.
    const std::vector<NamedType>& outputs() const { return outputs_; }

    /// Steps a run takes at the top level (operations left after folding constants and fusing).
    size_t stepCount() const;

    /// Storage the runs so far took from the allocator for the plan's own values (diagnostics and
    /// tests): activation arenas of either kind, and values allocated on their own (results not
    /// filled again, values not placed in an arena, copies of states). Kernels' private buffers are
    /// not counted.
    struct StorageCounts {
        uint64_t arenas = 0;
        uint64_t tensors = 0;
    };
    StorageCounts storageCounts() const;

    /// Runs so far that took values kept from the run before, and the steps they skipped (diagnostics
    /// and tests).
    struct KeptCounts {
        uint64_t runs = 0;
        uint64_t skippedSteps = 0;
    };
    KeptCounts keptCounts() const;

    /// Runs the function; returns the outputs in the order of `outputs()`.
    std::vector<Tensor> run(std::span<const Tensor> inputs, std::span<Tensor> states = {}) const;
    /// The same, writing result i into `resultPlaces[i]` (writable storage of the result's type and
    /// shape, or an invalid tensor for none) where the step that makes it can: a step whose kernel
    /// writes over its input 0 (Kernel::writesOverInput), when that input is a function input no other
    /// step reads, and the place is either that input's very storage (a cache updated where it lies)
    /// or storage no input, state or other place overlaps. The result returned is then the place
    /// itself; any other result comes back as run() gives it. Empty `resultPlaces`: none.
    std::vector<Tensor> run(std::span<const Tensor> inputs, std::span<Tensor> states,
                            std::span<const Tensor> resultPlaces) const;
    /// A sequence padded to `length` rows carried by input `input`, of which the caller reads the
    /// results' first `valid` rows only (MLPredictionOptions::paddedSequence). While a step whose
    /// results follow from that input (PlanStep::inputsRead; not a varying one) runs, its matrix
    /// products with a constant weight and `length` rows compute only the rows the caller reads
    /// (KeptProductRows::Padding). A product of another value with as many rows (a decoder's
    /// cross-attention keys over as many encoder frames) does not follow from the input and is
    /// computed whole.
    struct PaddedSequence {
        size_t input = 0;
        int64_t length = 0;
        int64_t valid = 0;
    };
    /// The same, with a padded sequence (none: every row computed).
    std::vector<Tensor> run(std::span<const Tensor> inputs, std::span<Tensor> states,
                            std::span<const Tensor> resultPlaces,
                            const std::optional<PaddedSequence>& padding) const;
    /// Runs the function with inputs and states by name.
    NamedTensors run(const NamedTensors& inputs, NamedTensors* states = nullptr) const;

private:
    using Slot = PlanSlot;
    using Step = PlanStep;
    using StepBlock = PlanBlock;
    struct FrameValue;
    struct Scratch;
    struct ShapePlan;
    struct KeptValues;
    class KeptRun;
    class Builder;
    using Frame = std::vector<FrameValue>;

    const Tensor* resolve(int32_t slot, const Frame& frame) const;
    FrameValue fetch(int32_t slot, const Frame& frame) const;
    void runSteps(const std::vector<Step>& steps, Frame& frame, std::span<Tensor> states,
                  Scratch& scratch) const;
    void runKernel(const Step& step, Frame& frame, Scratch& scratch) const;
    /// Writes a slice of `state` in place (a writeStateSlice step).
    void writeStateSlice(const Step& step, Frame& frame, Tensor& state, Scratch& scratch) const;
    /// An earlier run's result at the place of output `output` of `step` that may be filled again
    /// as a value described by `info`, when there is one.
    Tensor* spareResult(const Step& step, size_t output, const ValueInfo& info, Scratch& scratch) const;
    /// The place of output `output` of `step` (sized at run time, described by `info`) in this run's
    /// arena for its input shapes, when it has one there and fits; notes the size on a shape's first run.
    std::byte* shapePlace(const Step& step, size_t output, const ValueInfo& info, Scratch& scratch) const;
    /// An arena of `bytes` from `pool`, or a new one.
    std::shared_ptr<std::byte> takeArena(std::vector<std::shared_ptr<std::byte>>& pool, size_t bytes) const;
    /// The layout kept for these input shapes (made the most recently used), or null.
    std::shared_ptr<ShapePlan> findShapePlan(const std::vector<int64_t>& key) const;
    /// Lays out the values sized at run time from the sizes a run noted, for its input shapes.
    void rememberShapePlan(std::vector<int64_t> key, const std::vector<uint64_t>& sizes) const;
    /// Per result: the function input a result may be written over (its step writes over its input 0,
    /// which only that step reads), or -1. Worked out at the first run that gives places.
    const std::vector<int32_t>& resultsOverInputs() const;
    /// Per result: the place of `resultPlaces` this run writes it into, or null (see run()).
    std::vector<const Tensor*> usablePlaces(std::span<const Tensor> inputs, std::span<const Tensor> states,
                                            std::span<const Tensor> resultPlaces) const;
    /// The place for output `output` of `step` this run writes it into, when there is one and it fits.
    static const Tensor* resultPlace(const Step& step, size_t output, const ValueInfo& info,
                                     const std::vector<const Tensor*>& places);
    /// An owned copy, counted.
    Tensor copyOf(const Tensor& tensor) const;
    void runList(const Step& step, Frame& frame, Scratch& scratch) const;
    void runCond(const Step& step, Frame& frame, std::span<Tensor> states, Scratch& scratch) const;
    void runWhileLoop(const Step& step, Frame& frame, std::span<Tensor> states, Scratch& scratch) const;
    /// Runs a nested block and returns its outputs; the block's own values are cleared.
    std::vector<FrameValue> runBlock(const StepBlock& block, Frame& frame, std::span<Tensor> states,
                                     Scratch& scratch) const;

    std::string name_;
    std::string fileName_;
    Opset opset_;
    Limits limits_;
    Int8Arithmetic int8Arithmetic_ = Int8Arithmetic::exact;
    std::vector<NamedType> inputs_;
    std::vector<NamedType> states_;
    std::vector<NamedType> outputs_;
    std::vector<int32_t> inputSlots_;
    std::vector<int32_t> stateSlots_;
    std::vector<int32_t> outputSlots_;
    std::vector<std::unique_ptr<Slot>> slots_;  // stable addresses while planning
    std::vector<Step> steps_;
    size_t arenaBytes_ = 0;
    std::vector<PlanShapeBuffer> shapeBuffers_;  // values sized at run time
    mutable std::mutex arenaMutex_;
    mutable std::vector<std::shared_ptr<std::byte>> arenas_;  // idle arenas
    mutable std::vector<std::vector<Tensor>> spareResults_;   // results of earlier runs, newest last
    mutable std::vector<std::shared_ptr<ShapePlan>> shapePlans_;  // by input shapes, newest last
    mutable std::vector<std::unique_ptr<Frame>> frames_;  // idle run frames, every value empty
    mutable std::atomic<uint64_t> arenaAllocations_{0};
    mutable std::atomic<uint64_t> tensorAllocations_{0};
    size_t maxStepInputs_ = 0;
    size_t maxStepOutputs_ = 0;
    uint64_t keptInputs_ = 0;    // inputs whose values some step follows from alone; 0: nothing is kept
    uint64_t maxKeptBytes_ = 0;
    mutable std::unique_ptr<KeptValues> kept_;  // under arenaMutex_; null while a run uses it
    mutable std::atomic<uint64_t> keptRuns_{0};
    mutable std::atomic<uint64_t> skippedSteps_{0};
    mutable std::once_flag overInputsOnce_;
    mutable std::vector<int32_t> overInputs_;  // resultsOverInputs()
};

}  // namespace platform::ml::program
