#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/Limits.hpp"
#include "platform/ml/program/ListKernel.hpp"
#include "platform/ml/program/Operation.hpp"
#include "platform/ml/program/Type.hpp"
#include "platform/ml/program/ValueInfo.hpp"

/// The steps of a function plan (FunctionPlan.hpp) as the plan builder makes them and the passes
/// of passes/PlanPasses.hpp rewrite them: every value lives in a numbered slot; a step reads
/// slots and writes slots. Only FunctionPlan and its passes see these types.
namespace platform::ml::program {

class QuantizedWeight;

struct PlanSlot {
    enum class Kind { input, state, constant, computed };
    Kind kind = Kind::computed;
    int32_t index = -1;  // input or state position
    ValueInfo info;      // at plan time; the value for constants; the elements' for lists
    /// A constant kept compact: `info.value` is made from it when first asked for.
    std::shared_ptr<const QuantizedWeight> quantized;
    bool list = false;  // holds a list (computed slots only)
};

struct PlanStep;

/// In PlanStep::inputsRead: the step's results do not follow from the function's inputs and constants
/// alone (a state, a random draw, control flow or a list goes in, or an input past the 63rd).
inline constexpr uint64_t kVaryingInputs = uint64_t{1} << 63;

/// A nested block of a control-flow operation: its input slots (loop variables) with
/// their declared types, its steps, the slots it returns and the slots it defines.
struct PlanBlock {
    std::vector<int32_t> inputs;
    std::vector<Type> inputTypes;
    std::vector<PlanStep> steps;
    std::vector<int32_t> outputs;
    std::vector<int32_t> locals;
};

struct PlanStep {
    /// writeStateSlice: a read_state, slice_update and write_state of one state made one step that
    /// writes the update into the state's buffer (passes/UpdateStatesInPlace.cpp): `kernel` is the
    /// slice_update's, `inputs` its operands after x (the state stands in for x).
    enum class Kind { kernel, readState, writeState, writeStateSlice, list, cond, whileLoop };
    /// x + scale·y of fp32 operands of the result's shape (a fused scaled residual add).
    struct ScaledSum {
        int32_t x = -1, y = -1;
        float scale = 1.0f;
    };

    Kind kind = Kind::kernel;
    std::unique_ptr<Kernel> kernel;
    std::unique_ptr<ListKernel> listKernel;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::vector<ValueInfo> outputInfos;
    std::vector<Type> declared;
    bool fixedShapes = false;
    int32_t state = -1;
    bool sharesState = false;  // readState: the value is the state's buffer itself, read-only (no copy)
    int32_t listInput = -1;  // list steps: the `ls` slot
    bool takeList = false;   // list steps: `ls` is not needed afterwards, so the step may take it
    std::vector<PlanBlock> blocks;
    std::vector<int32_t> release;
    std::vector<int64_t> arenaOffsets;     // per output: its place in the arena, or -1 (allocated)
    std::vector<int32_t> shapeBuffers;     // per output: its buffer in the per-shape arenas, or -1
    bool widened = false;                  // runs on fp32-held values typed fp16
    std::vector<int32_t> resultPositions;  // per output: its position among the results, or -1
    /// The inputs (bit i for input i) whose values, with constants, alone make this step's results, or
    /// kVaryingInputs (set by passes/KeepUnchangedValues.cpp).
    uint64_t inputsRead = kVaryingInputs;
    std::string subject;
    const Operation* operation = nullptr;  // while planning: the operation of a kernel step
    std::string operationType;             // the operation's type, "a+b" for two fused steps
    std::optional<ScaledSum> scaledSum;    // while planning: set on a fused scaled add
};

/// A value whose size is known only at run time, to be placed in the activation arena kept for the
/// input shapes of a run: the top-level step that makes it and the last step that may read it.
struct PlanShapeBuffer {
    size_t step = 0;
    int64_t end = 0;
};

/// A buffer to lay out in an arena: live from step `begin` to step `end` (both included).
struct ArenaBuffer {
    int64_t begin = 0;
    int64_t end = 0;
    uint64_t bytes = 0;
    uint64_t offset = 0;  // set by layOutArena
};

/// Places `buffers` (ordered by `begin`) first fit so that buffers whose lifetimes overlap never share
/// a byte; sets each offset and returns the arena's size.
uint64_t layOutArena(std::vector<ArenaBuffer>& buffers);

/// Arena bytes for a value of `bytes`: whole 64-byte blocks and one more, so that every value has a
/// distinct address (empty ones too).
inline uint64_t arenaBytesFor(uint64_t bytes) {
    return (bytes + 63) / 64 * 64 + 64;
}

/// What a pass sees and may change: the function's top-level steps, every slot, the function's
/// results and the slots the function defines. `source` answers what is known of a slot (it
/// expands a compact constant when asked for its value) and reads operations' parameters.
struct PlanGraph {
    std::vector<PlanStep>& steps;
    std::vector<std::unique_ptr<PlanSlot>>& slots;
    std::vector<int32_t>& results;
    std::vector<int32_t>& locals;
    KernelBuilder::Source& source;
    Opset opset;
    const std::string& functionName;
    const Limits& limits;
    size_t arenaBytes = 0;  // set by the memory plan
    std::vector<PlanShapeBuffer> shapeBuffers;  // set by the memory plan
    uint64_t keptInputs = 0;     // inputs some step's results follow from alone (set with inputsRead)
    uint64_t constantBytes = 0;  // bytes of the function's constants (set with inputsRead)

    const PlanSlot& slot(int32_t index) const { return *slots[static_cast<size_t>(index)]; }
    const ValueInfo& info(int32_t index) const { return source.info(index); }
    /// Adds a slot; a computed one is a local of the function (released after its last reader).
    int32_t addSlot(PlanSlot slot);
};

/// Slots a step reads, including those its nested blocks read (they must stay alive
/// until the step is done).
void collectUses(const PlanStep& step, std::vector<int32_t>& uses);

/// Replaces the slots a step (and its nested blocks) reads.
void remapUses(PlanStep& step, const std::unordered_map<int32_t, int32_t>& remap);

/// Keeps the steps not marked removed, in order.
void eraseRemoved(std::vector<PlanStep>& steps, const std::vector<bool>& removed);

/// Per slot, how many times the top-level steps (and their nested blocks) read it; a result of
/// the function counts as read once more by the caller.
std::vector<int64_t> countReaders(const PlanGraph& graph);

/// The first step at `from` or after, not marked removed, that reads `slot` as an operand;
/// `steps.size()` when none does.
size_t nextReader(const std::vector<PlanStep>& steps, const std::vector<bool>& removed, size_t from,
                  int32_t slot);

/// "tensor<fp32, [2, 3]>", or the element type with "unknown rank".
std::string typeText(const ValueInfo& info);

/// Checks an inferred (or actual) result against its declared type; fills unknown
/// sizes from the declaration. Returns the reason for a mismatch, or "".
std::string reconcile(ValueInfo& info, const Type& declared);

}  // namespace platform::ml::program
