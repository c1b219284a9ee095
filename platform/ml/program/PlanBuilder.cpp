// Turns a function into the steps of its plan: a slot for every value, a kernel step for every
// operation (folding those whose inputs are constants), nested step lists for control flow; then
// the passes of passes/PlanPasses.hpp rewrite the top-level steps and lay out memory.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/ml/program/FunctionPlan+Internal.hpp"
#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/KernelRegistry.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Operations computed at load time when their inputs are constants, whatever their size.
bool isConstantOperation(const std::string& type) {
    // A prefix test: rfind from position 0 matches only at the start, so "constexpr_dequantize"
    // counts and a type that merely contains "constexpr_" later does not.
    return type == "const" || type.rfind("constexpr_", 0) == 0;
}

/// Other all-constant operations are folded when their results are at most this large.
constexpr int64_t kFoldingLimit = int64_t{1} << 16;

// Copies only the data type and shape and leaves the value empty, so a slot built from it is not
// taken as a plan-time constant.
ValueInfo infoOfType(const Type& type) {
    ValueInfo info;
    info.dataType = type.dataType;
    info.shape = type.shape;
    return info;
}

}  // namespace

// Resolves operands for kernel factories through the KernelBuilder::Source overrides and turns
// each operation into a slot and, when needed, a step. The name and type maps are shared across
// nested blocks, while steps_ and locals_ are redirected by planBlock so that nested steps land in
// their own lists.
class FunctionPlan::Builder final : public KernelBuilder::Source {
public:
    // Keeps references only, so the plan and function must outlive the builder; the constructor at
    // the end of the file uses it as a temporary.
    Builder(FunctionPlan& plan, const Function& function) : plan_(plan), function_(function) {}

    // Passes the plan's int8 setting on to kernel factories that ask for it.
    Int8Arithmetic int8Arithmetic() const override { return plan_.int8Arithmetic_; }

    // The order matters: parameter slots must exist before operations refer to them, output slots
    // before the passes run, and the passes before the arena size, kept inputs and shape buffers
    // are copied out of the graph.
    void build() {
        for (const auto& parameter : function_.parameters) {
            Slot slot;
            // A state parameter gets its own numbering in states_, separate from the inputs, and
            // its slot carries the wrapped tensor type (members[0]), not the state type itself.
            if (parameter.type.kind == Type::Kind::state) {
                slot.kind = Slot::Kind::state;
                slot.index = static_cast<int32_t>(plan_.states_.size());
                slot.info = infoOfType(parameter.type.members.at(0));
                plan_.states_.push_back(
                    NamedType{parameter.name, parameter.type.members.at(0), parameter.location});
                plan_.stateSlots_.push_back(addSlot(std::move(slot), parameter.name));
            } else {
                slot.kind = Slot::Kind::input;
                slot.index = static_cast<int32_t>(plan_.inputs_.size());
                slot.info = infoOfType(parameter.type);
                plan_.inputs_.push_back(parameter);
                plan_.inputSlots_.push_back(addSlot(std::move(slot), parameter.name));
            }
            // Points into function_.parameters, so these entries stay valid only while the
            // function does.
            declared_[parameter.name] = &parameter.type;
        }
        // The top-level locals start as the input slots; addSlot then appends every computed slot
        // made at top level, and the list goes to the passes. State slots are not in it.
        std::vector<int32_t> locals = plan_.inputSlots_;
        // Top-level operations write here; planBlock swaps these two pointers while it plans a
        // nested block and restores them afterward.
        steps_ = &plan_.steps_;
        locals_ = &locals;
        planOperations(function_.body);
        for (const auto& output : function_.body.outputs) {
            // Accepts lists so that a list output is found and then rejected with the
            // function-specific message below, not the generic "is a list" one.
            const int32_t slot = slotForVariable(output, true);
            if (plan_.slots_[static_cast<size_t>(slot)]->list)
                throw ProgramError::invalidProgram(function_.name + "." + output,
                                                   "a list cannot be a function output")
                    .withLocation(plan_.fileName_, function_.body.location);
            plan_.outputSlots_.push_back(slot);
            (void)info(plan_.outputSlots_.back());  // expands a compact constant returned as it is
            plan_.outputs_.push_back(NamedType{output, *declared_.at(output), function_.body.location});
        }
        // The passes get this builder as their Source, so they can still resolve and expand slots
        // while they rewrite the top-level steps.
        PlanGraph graph{plan_.steps_, plan_.slots_,    plan_.outputSlots_, locals,
                        *this,        function_.opset, function_.name,     plan_.limits_,
                        0,            {}};
        runPlanPasses(graph);
        plan_.arenaBytes_ = graph.arenaBytes;
        plan_.keptInputs_ = graph.keptInputs;
        // A nonzero limit wins; otherwise the cap is the larger of 64 MiB and the constant bytes
        // the passes counted. For example, 100 MiB of constants gives 100 MiB, and 10 MiB gives 64
        // MiB.
        plan_.maxKeptBytes_ = plan_.limits_.maxKeptBytes != 0
                                  ? plan_.limits_.maxKeptBytes
                                  : std::max<uint64_t>(uint64_t{64} << 20, graph.constantBytes);
        // Storage for kept values is made only when some input is kept, with one entry per
        // function input.
        if (plan_.keptInputs_ != 0) {
            plan_.kept_ = std::make_unique<KeptValues>();
            plan_.kept_->inputs.resize(plan_.inputs_.size());
        }
        plan_.shapeBuffers_ = std::move(graph.shapeBuffers);
        // Measured again after the passes, because they may have replaced top-level steps; plan()
        // already counted the steps of nested blocks as it made them.
        for (const auto& step : plan_.steps_) {
            plan_.maxStepInputs_ = std::max(plan_.maxStepInputs_, step.inputs.size());
            plan_.maxStepOutputs_ = std::max(plan_.maxStepOutputs_, step.outputs.size());
        }
    }

    /// Operands of ordinary operations: tensors only.
    int32_t slotForVariable(const std::string& name) override { return slotForVariable(name, false); }

    // Each call adds a fresh unnamed constant slot, even for an identical literal, and the slot is
    // not added to any locals list. The empty subject in the errors is filled in by planOperations
    // with the operation's name and location.
    int32_t slotForLiteral(const Value& literal) override {
        if (!literal.isTensor())
            throw ProgramError::invalidProgram(
                "", "a " + toString(literal.type) + " literal cannot be an operand");
        if (!literal.hasData())
            throw ProgramError::invalidProgram("", "the weight file of a literal was not loaded");
        Slot slot;
        slot.kind = Slot::Kind::constant;
        slot.info = ValueInfo::of(literal.tensor);
        plan_.slots_.push_back(std::make_unique<Slot>(std::move(slot)));
        return static_cast<int32_t>(plan_.slots_.size() - 1);
    }

    // Const only in name: the slot is reached through a unique_ptr, so the first call on a
    // quantized constant expands it and caches the value in the slot. Later calls return the
    // cached copy.
    const ValueInfo& info(int32_t slot) const override {
        Slot& entry = *plan_.slots_.at(static_cast<size_t>(slot));
        if (entry.quantized && !entry.info.hasValue()) entry.info.value = entry.quantized->expand();
        return entry.info;
    }

    // Lets a kernel read a constant in its compact form without forcing expansion; non-constant
    // slots give nullptr even if they hold a quantized weight.
    std::shared_ptr<const QuantizedWeight> quantizedValue(int32_t slot) const override {
        const Slot& entry = *plan_.slots_.at(static_cast<size_t>(slot));
        return entry.kind == Slot::Kind::constant ? entry.quantized : nullptr;
    }

private:
    // slotByName_ is overwritten by addSlot, so a name resolves to its latest definition. Operands
    // of ordinary kernels reach this with acceptLists false.
    int32_t slotForVariable(const std::string& name, bool acceptLists) {
        const auto found = slotByName_.find(name);
        if (found == slotByName_.end())
            throw ProgramError::invalidProgram("", "variable " + name + " is not defined");
        if (!acceptLists && plan_.slots_[static_cast<size_t>(found->second)]->list)
            throw ProgramError::invalidProgram("", "variable " + name + " is a list, not a tensor");
        return found->second;
    }

    // Control-flow operands may be lists; a literal goes through slotForLiteral and so must be a
    // loaded tensor.
    int32_t slotForBinding(const Binding& binding) {
        return binding.isVariable() ? slotForVariable(binding.variable, true)
                                    : slotForLiteral(*binding.literal);
    }

    // Only computed slots join the locals of the block being planned; constants, inputs and states
    // are not added.
    int32_t addSlot(Slot slot, const std::string& name) {
        const bool local = slot.kind == Slot::Kind::computed;
        plan_.slots_.push_back(std::make_unique<Slot>(std::move(slot)));
        const auto index = static_cast<int32_t>(plan_.slots_.size() - 1);
        slotByName_[name] = index;
        if (local) locals_->push_back(index);
        return index;
    }

    // Helpers throw invalidProgram with an empty subject and no location. Here such an error is
    // rethrown under "function.result" with the operation's location, while located errors and
    // other kinds pass through unchanged.
    void planOperations(const Block& block) {
        for (const auto& operation : block.operations) {
            try {
                plan(operation);
            } catch (const ProgramError& error) {
                if (error.kind() != ProgramError::Kind::invalidProgram || error.location()) throw;
                throw ProgramError::invalidProgram(function_.name + "." + operation.subject(), error.reason())
                    .withLocation(plan_.fileName_, operation.location);
            }
        }
    }

    // Result types are recorded before dispatch so that outputs and nested block outputs can find
    // their declarations. Dispatch goes in this order: state operations, cond, while_loop, list
    // kernels (only without blocks), then the kernel registry.
    void plan(const Operation& operation) {
        for (const auto& result : operation.results)
            declared_[result.name] = &result.type;
        if (operation.type == "read_state" || operation.type == "write_state" ||
            operation.type == "coreml_update_state") {
            planState(operation);
            return;
        }
        if (operation.type == "cond") {
            planCond(operation);
            return;
        }
        if (operation.type == "while_loop") {
            planWhileLoop(operation);
            return;
        }
        if (const ListKernelFactory factory = findListKernel(operation.type);
            factory && operation.blocks.empty()) {
            planList(operation, factory);
            return;
        }
        const KernelEntry* entry = findKernel(operation.type);
        // Only cond and while_loop take blocks, so any other operation written with blocks is
        // reported as unsupported, even if a kernel exists.
        if (entry == nullptr || !operation.blocks.empty())
            throw ProgramError::unsupportedOperation(operation.type);
        if (function_.opset < entry->introduced)
            throw ProgramError::invalidProgram(
                "",
                operation.type + " needs opset " + std::string(rawValue(entry->introduced)) + " or later");

        // Creating the kernel resolves the operation's operands through this builder, so undefined
        // names and list operands fail inside the factory.
        KernelBuilder builder(operation, function_.opset, *this);
        std::unique_ptr<Kernel> kernel = entry->factory(builder);
        if (kernel->outputCount() != operation.results.size())
            throw ProgramError::invalidProgram(
                "", operation.type + " produces " + std::to_string(kernel->outputCount()) + " results, " +
                        std::to_string(operation.results.size()) + " declared");

        // Folding needs every input's value at plan time; reading info() here also expands compact
        // constants used as inputs.
        std::vector<ValueInfo> inputs;
        bool allConstant = true;
        for (int32_t slot : builder.inputSlots()) {
            inputs.push_back(info(slot));
            allConstant = allConstant && inputs.back().hasValue();
        }
        std::vector<ValueInfo> outputs(operation.results.size());
        kernel->infer(inputs, outputs);

        // A result shape containing any unknown dimension rules out folding.
        bool fixed = true;
        for (const auto& output : outputs)
            fixed = fixed && output.hasFixedShape();
        std::vector<Type> declared;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const auto& result = operation.results[i];
            // reconcile compares the inferred result with the declared type and fills in sizes
            // from the declaration; a non-empty return is the reason for the mismatch.
            const std::string mismatch = reconcile(outputs[i], result.type);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", mismatch);
            // With the limit given, elementCount yields no count once the product passes
            // limits.maxTensorElements, so an oversized fixed result is rejected here instead of
            // being allocated later.
            if (outputs[i].hasFixedShape() &&
                !elementCount(outputs[i].shape, plan_.limits_.maxTensorElements))
                throw ProgramError::invalidProgram(
                    "", "result " + typeText(outputs[i]) + " has too many elements");
            declared.push_back(result.type);
        }

        bool fold = allConstant && kernel->foldable() && fixed;
        // Ordinary operations fold only small results. For example, [256, 256] is 65536 elements
        // and folds, while [256, 257] is 65792 and stays a run-time step. Constant operations fold
        // at any size; the dereference is safe to reach only because fixed guarantees a count.
        if (fold && !isConstantOperation(operation.type)) {
            for (const auto& output : outputs)
                fold = fold && *elementCount(output.shape) <= kFoldingLimit;
        }
        // infer may already have produced every value, in which case no computation is needed.
        bool known = true;
        for (const auto& output : outputs)
            known = known && output.hasValue();

        if (fold && !known) {
            std::vector<const Tensor*> pointers;
            for (const auto& input : inputs)
                pointers.push_back(&input.value);
            // A single-result constant operation may keep its weight compact. The slot then has
            // info without a value, and info() expands it only when a consumer asks.
            if (outputs.size() == 1 && isConstantOperation(operation.type)) {
                // Kept compact; expanded only for consumers that cannot read it so.
                if (auto quantized = kernel->quantizedForm(pointers)) {
                    Slot slot;
                    slot.kind = Slot::Kind::constant;
                    slot.info = std::move(outputs[0]);
                    slot.quantized = std::move(quantized);
                    addSlot(std::move(slot), operation.results[0].name);
                    return;
                }
            }
            // Outputs are preallocated from the inferred type and shape unless the kernel
            // allocates its own.
            std::vector<Tensor> values(outputs.size());
            if (!kernel->allocatesOutputs())
                for (size_t i = 0; i < outputs.size(); ++i)
                    values[i] = Tensor::allocate(outputs[i].dataType, outputs[i].shape);
            kernel->compute(KernelCall{pointers, outputs, values});
            for (size_t i = 0; i < outputs.size(); ++i)
                outputs[i].value = std::move(values[i]);
            known = true;
        }
        // Results whose values are known become named constant slots, and no step is emitted for
        // the operation.
        if (known) {
            for (size_t i = 0; i < outputs.size(); ++i) {
                Slot slot;
                slot.kind = Slot::Kind::constant;
                slot.info = std::move(outputs[i]);
                addSlot(std::move(slot), operation.results[i].name);
            }
            return;
        }

        // From here on the operation runs at plan execution time; step.operation refers to the
        // operation inside function_.
        Step step;
        step.kernel = std::move(kernel);
        step.operation = &operation;
        step.inputs = builder.inputSlots();
        // A kernel's shape rules are checked again at run time whenever an input's shape was not
        // known here, even if the result's shape was: the actual input may break them (a conv input
        // with more channels than its weight) and the kernel would then index past its data.
        bool inputsFixed = true;
        for (const auto& input : inputs)
            inputsFixed = inputsFixed && input.hasFixedShape();
        step.fixedShapes = fixed && inputsFixed;
        step.declared = std::move(declared);
        step.subject = function_.name + "." + operation.subject();
        step.operationType = operation.type;
        // The slot's value is cleared even if infer produced one for this output, because the step
        // computes all its outputs at run time. The inferred infos stay in outputInfos.
        for (size_t i = 0; i < outputs.size(); ++i) {
            Slot slot;
            slot.kind = Slot::Kind::computed;
            slot.info = outputs[i];
            slot.info.value = Tensor();
            step.outputs.push_back(addSlot(std::move(slot), operation.results[i].name));
        }
        step.outputInfos = std::move(outputs);
        // Counted here as well as in build, because steps planned into nested blocks are not
        // revisited there.
        plan_.maxStepInputs_ = std::max(plan_.maxStepInputs_, step.inputs.size());
        plan_.maxStepOutputs_ = std::max(plan_.maxStepOutputs_, step.outputs.size());
        steps_->push_back(std::move(step));
    }

    // make_list takes no ls. Every other list operation needs ls bound to one variable that is a
    // list slot, and that slot's info, the element type, goes to the factory.
    void planList(const Operation& operation, ListKernelFactory factory) {
        if (operation.results.size() != 1)
            throw ProgramError::invalidProgram("", operation.type + " produces one result");
        Step step;
        step.kind = Step::Kind::list;
        const ValueInfo* element = nullptr;
        if (operation.type != "make_list") {
            const Argument* ls = operation.argument("ls");
            if (ls == nullptr || ls->bindings.size() != 1 || !ls->bindings[0].isVariable())
                throw ProgramError::invalidProgram("", operation.type + " needs a list as ls");
            step.listInput = slotForVariable(ls->bindings[0].variable, true);
            const Slot& list = *plan_.slots_[static_cast<size_t>(step.listInput)];
            if (!list.list)
                throw ProgramError::invalidProgram("", "ls of " + operation.type + " must be a list");
            element = &list.info;
        }
        KernelBuilder builder(operation, function_.opset, *this);
        step.listKernel = factory(builder, element);
        step.inputs = builder.inputSlots();

        const Type& declared = operation.results[0].type;
        Slot slot;
        // The kernel reports both the result's info and whether that result is a list;
        // reconcileValue then checks both against the single declared result.
        slot.info = step.listKernel->result();
        slot.list = step.listKernel->producesList();
        const std::string mismatch = reconcileValue(slot.info, slot.list, declared);
        if (!mismatch.empty()) throw ProgramError::invalidProgram("", mismatch);
        step.declared.push_back(declared);
        step.subject = function_.name + "." + operation.subject();
        step.outputs.push_back(addSlot(std::move(slot), operation.results[0].name));
        plan_.maxStepInputs_ = std::max(plan_.maxStepInputs_, step.inputs.size());
        steps_->push_back(std::move(step));
    }

    /// Plans a nested block into a step list of its own; its inputs get slots typed as declared.
    StepBlock planBlock(const Block& block) {
        // The outer step and locals pointers are saved and restored afterward, so a block nested
        // in another block returns its steps to the right list.
        StepBlock planned;
        std::vector<Step>* outerSteps = steps_;
        std::vector<int32_t>* outerLocals = locals_;
        steps_ = &planned.steps;
        locals_ = &planned.locals;
        for (const auto& input : block.inputs) {
            Slot slot;
            // A block input may be a tensor or a list whose element is a tensor; anything else,
            // such as a list of lists, is rejected.
            if (input.type.kind == Type::Kind::list && input.type.members.at(0).isTensor()) {
                slot.list = true;
                slot.info = infoOfType(input.type.members.at(0));
            } else if (input.type.isTensor()) {
                slot.info = infoOfType(input.type);
            } else {
                throw ProgramError::invalidProgram(
                    "", "block input " + input.name + " must be a tensor or a list");
            }
            planned.inputs.push_back(addSlot(std::move(slot), input.name));
            planned.inputTypes.push_back(input.type);
            declared_[input.name] = &input.type;
        }
        planOperations(block);
        // Outputs are resolved after the block's operations, so they may name variables defined
        // inside the block; lists are accepted.
        for (const auto& output : block.outputs) {
            planned.outputs.push_back(slotForVariable(output, true));
            (void)info(planned.outputs.back());  // expands a compact constant returned as it is
        }
        steps_ = outerSteps;
        locals_ = outerLocals;
        return planned;
    }

    /// Checks a value known at plan time against a declared type (a tensor or a list of them);
    /// fills sizes from the declaration. Returns the reason for a mismatch, or "".
    static std::string reconcileValue(ValueInfo& info, bool list, const Type& declared) {
        // List-ness must match first. For a list, only the element type members[0] is compared,
        // and a mismatch is reported with a "list elements:" prefix.
        if (list != (declared.kind == Type::Kind::list))
            return list ? "a list is declared as " + toString(declared)
                        : "a tensor " + typeText(info) + " is declared as " + toString(declared);
        if (!list) return reconcile(info, declared);
        const std::string mismatch = reconcile(info, declared.members.at(0));
        return mismatch.empty() ? mismatch : "list elements: " + mismatch;
    }

    // Bounds-checked with at(), unlike the direct indexing in build and slotForVariable.
    const Slot& slotAt(int32_t slot) const { return *plan_.slots_.at(static_cast<size_t>(slot)); }

    // Both blocks are inputless, so they see only outer variables. The predicate may be a variable
    // or a literal.
    void planCond(const Operation& operation) {
        if (operation.blocks.size() != 2)
            throw ProgramError::invalidProgram(
                "", "cond needs two blocks, " + std::to_string(operation.blocks.size()) + " given");
        for (const auto& block : operation.blocks)
            if (!block.inputs.empty())
                throw ProgramError::invalidProgram("", "the blocks of cond take no inputs");
        const Argument* pred = operation.argument("pred");
        if (pred == nullptr || pred->bindings.size() != 1)
            throw ProgramError::invalidProgram("", "cond needs one pred");
        Step step;
        step.kind = Step::Kind::cond;
        step.inputs.push_back(slotForBinding(pred->bindings[0]));
        {
            // The predicate must be a boolean tensor, not a list, of rank at most 1, and hold one
            // element when its shape is fixed. For example, bool [1] passes, bool [2] fails the
            // count, and bool [1, 1] fails the rank.
            const Slot& predicate = slotAt(step.inputs[0]);
            const ValueInfo& known = info(step.inputs[0]);
            if (predicate.list || known.dataType != DataType::boolean ||
                (known.rankKnown && known.hasFixedShape() && *elementCount(known.shape) != 1) ||
                (known.rankKnown && known.rank() > 1))
                throw ProgramError::invalidProgram("", "pred of cond must be a bool scalar");
        }
        // The true block is planned first, then the false block; each becomes a step list of its
        // own inside this step.
        step.blocks.push_back(planBlock(operation.blocks[0]));
        step.blocks.push_back(planBlock(operation.blocks[1]));
        for (const auto& block : step.blocks)
            if (block.outputs.size() != operation.results.size())
                throw ProgramError::invalidProgram(
                    "", "a block of cond returns " + std::to_string(block.outputs.size()) + " values, " +
                            std::to_string(operation.results.size()) + " results declared");
        // Each result is checked in both branches against its declared type with the value
        // cleared, so a branch returning a constant does not make the result constant. If the
        // ranks match, differing dimensions become unknown: [2, 3] and [2, 5] give [2, ?].
        // Otherwise the declared type is used.
        std::vector<Slot> results;
        for (size_t i = 0; i < operation.results.size(); ++i) {
            const Type& declared = operation.results[i].type;
            Slot merged;
            for (size_t b = 0; b < 2; ++b) {
                const int32_t output = step.blocks[b].outputs[i];
                ValueInfo branch = info(output);
                branch.value = Tensor();
                const bool list = slotAt(output).list;
                const std::string mismatch = reconcileValue(branch, list, declared);
                if (!mismatch.empty())
                    throw ProgramError::invalidProgram(
                        "", std::string(b == 0 ? "true" : "false") + " branch: " + mismatch);
                if (b == 0) {
                    merged.info = std::move(branch);
                    merged.list = list;
                } else if (merged.info.rankKnown && branch.rankKnown &&
                           merged.info.shape.size() == branch.shape.size()) {
                    for (size_t d = 0; d < branch.shape.size(); ++d)
                        if (merged.info.shape[d] != branch.shape[d]) merged.info.shape[d] = kUnknownDimension;
                } else {
                    merged.info = infoOfType(list ? declared.members.at(0) : declared);
                }
            }
            results.push_back(std::move(merged));
            step.declared.push_back(declared);
        }
        step.subject = function_.name + "." + operation.subject();
        // Result slots are added only after both blocks are planned, so the blocks cannot refer to
        // the cond's own results.
        for (size_t i = 0; i < results.size(); ++i)
            step.outputs.push_back(addSlot(std::move(results[i]), operation.results[i].name));
        steps_->push_back(std::move(step));
    }

    // The counts must agree: loop variables, results, and inputs of each block are all equal to
    // count. The condition returns one value and the body returns count values.
    void planWhileLoop(const Operation& operation) {
        if (operation.blocks.size() != 2)
            throw ProgramError::invalidProgram("", "while_loop needs two blocks (condition and body), " +
                                                       std::to_string(operation.blocks.size()) + " given");
        const Argument* loopVars = operation.argument("loop_vars");
        if (loopVars == nullptr || loopVars->bindings.empty())
            throw ProgramError::invalidProgram("", "while_loop needs loop_vars");
        const size_t count = loopVars->bindings.size();
        const Block& condition = operation.blocks[0];
        const Block& body = operation.blocks[1];
        if (operation.results.size() != count)
            throw ProgramError::invalidProgram(
                "", "while_loop has " + std::to_string(count) + " loop variables, " +
                        std::to_string(operation.results.size()) + " results declared");
        if (condition.inputs.size() != count || body.inputs.size() != count)
            throw ProgramError::invalidProgram(
                "", "the blocks of while_loop must take one input per loop variable (" +
                        std::to_string(count) + ")");
        if (condition.outputs.size() != 1)
            throw ProgramError::invalidProgram("", "the condition block of while_loop must return one bool");
        if (body.outputs.size() != count)
            throw ProgramError::invalidProgram(
                "", "the body of while_loop must return one value per loop variable");

        Step step;
        step.kind = Step::Kind::whileLoop;
        // Initial values may be variables, lists or literals; expanding a compact constant here
        // gives the runtime a value to start from.
        for (const auto& binding : loopVars->bindings) {
            step.inputs.push_back(slotForBinding(binding));
            (void)info(step.inputs.back());  // expands a compact constant
        }
        // Checks a value against a block input's declared type on a copy with its value cleared.
        // Sizes filled in by reconcileValue are discarded, so the slot itself is not changed.
        auto check = [&](int32_t slot, const Type& declared, const std::string& what) {
            ValueInfo known = info(slot);
            known.value = Tensor();
            const std::string mismatch = reconcileValue(known, slotAt(slot).list, declared);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", what + ": " + mismatch);
        };
        // Each initial value must fit both blocks, since it is passed to the condition and, if the
        // loop runs, to the body.
        for (size_t i = 0; i < count; ++i) {
            const std::string what = "loop variable " + std::to_string(i);
            check(step.inputs[i], condition.inputs[i].type, what);
            check(step.inputs[i], body.inputs[i].type, what);
        }
        step.blocks.push_back(planBlock(condition));
        step.blocks.push_back(planBlock(body));
        {
            // The condition's result must be a boolean non-list of rank at most 1; unlike cond's
            // pred, its element count is not checked.
            const int32_t go = step.blocks[0].outputs[0];
            const ValueInfo& known = info(go);
            if (slotAt(go).list || known.dataType != DataType::boolean ||
                (known.rankKnown && known.rank() > 1))
                throw ProgramError::invalidProgram(
                    "", "the condition block of while_loop must return a bool scalar");
        }
        std::vector<Slot> results;
        for (size_t i = 0; i < count; ++i) {
            const std::string what = "loop variable " + std::to_string(i);
            // Body results feed the next round of both blocks, so they must fit both blocks' input
            // types.
            check(step.blocks[1].outputs[i], body.inputs[i].type, "body result for " + what);
            check(step.blocks[1].outputs[i], condition.inputs[i].type, "body result for " + what);
            // The result is a loop variable's last value: what the body's input type allows.
            Slot result;
            // The result's type comes from the body's input type. Both the initial values and
            // every body result were checked to fit it, so it covers zero iterations as well as
            // many.
            result.list = body.inputs[i].type.kind == Type::Kind::list;
            result.info = infoOfType(result.list ? body.inputs[i].type.members.at(0) : body.inputs[i].type);
            const std::string mismatch = reconcileValue(result.info, result.list, operation.results[i].type);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", what + ": " + mismatch);
            results.push_back(std::move(result));
            step.declared.push_back(operation.results[i].type);
        }
        step.subject = function_.name + "." + operation.subject();
        for (size_t i = 0; i < count; ++i)
            step.outputs.push_back(addSlot(std::move(results[i]), operation.results[i].name));
        steps_->push_back(std::move(step));
    }

    // The state operand must name a state parameter's slot; step.state then holds that state's
    // position in states_, not a slot index.
    void planState(const Operation& operation) {
        // coreml_update_state(state, value) is write_state(input = state, data = value) followed by a
        // read_state giving the result.
        const bool update = operation.type == "coreml_update_state";
        const Argument* input = operation.argument(update ? "state" : "input");
        if (input == nullptr || input->bindings.size() != 1 || !input->bindings[0].isVariable())
            throw ProgramError::invalidProgram("", operation.type + " needs a state as input");
        const int32_t stateSlot = slotForVariable(input->bindings[0].variable, true);
        const Slot& state = *plan_.slots_.at(static_cast<size_t>(stateSlot));
        if (state.kind != Slot::Kind::state)
            throw ProgramError::invalidProgram("", operation.type + " needs a state as input");
        Step step;
        step.state = state.index;
        step.subject = function_.name + "." + operation.subject();
        if (update && operation.results.size() > 1)
            throw ProgramError::invalidProgram("", "coreml_update_state produces one result");
        // The result copies the state's info and is reconciled with the declared type; the step
        // reads the state at run time.
        if (operation.type == "read_state") {
            if (operation.results.size() != 1)
                throw ProgramError::invalidProgram("", "read_state produces one result");
            ValueInfo result = state.info;
            const std::string mismatch = reconcile(result, operation.results[0].type);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", mismatch);
            step.kind = Step::Kind::readState;
            Slot slot;
            slot.info = result;
            step.outputs.push_back(addSlot(std::move(slot), operation.results[0].name));
        } else {
            // write_state allows no result, while coreml_update_state allows zero or one, as
            // checked above.
            if (!update && !operation.results.empty())
                throw ProgramError::invalidProgram("", "write_state produces no result");
            const Argument* data = operation.argument(update ? "value" : "data");
            if (data == nullptr || data->bindings.size() != 1)
                throw ProgramError::invalidProgram("", operation.type + " needs data");
            // A variable written to a state must be a tensor, not a list. Its info must fit a
            // tensor of the state's data type and shape.
            const int32_t dataSlot = data->bindings[0].isVariable()
                                         ? slotForVariable(data->bindings[0].variable)
                                         : slotForLiteral(*data->bindings[0].literal);
            ValueInfo written = info(dataSlot);
            const std::string mismatch =
                reconcile(written, Type::tensor(state.info.dataType, state.info.shape));
            if (!mismatch.empty())
                throw ProgramError::invalidProgram("", "data does not fit the state: " + mismatch);
            step.kind = Step::Kind::writeState;
            step.inputs.push_back(dataSlot);
        }
        // The write is pushed before the read that coreml_update_state adds, so the result
        // observes the value just written.
        steps_->push_back(std::move(step));
        if (update && !operation.results.empty()) {
            ValueInfo result = state.info;
            const std::string mismatch = reconcile(result, operation.results[0].type);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", mismatch);
            Step read;
            read.kind = Step::Kind::readState;
            read.state = state.index;
            read.subject = function_.name + "." + operation.subject();
            Slot slot;
            slot.info = result;
            read.outputs.push_back(addSlot(std::move(slot), operation.results[0].name));
            steps_->push_back(std::move(read));
        }
    }

    FunctionPlan& plan_;
    const Function& function_;
    // Each name maps to the latest slot defined for it, across all blocks planned so far.
    std::unordered_map<std::string, int32_t> slotByName_;
    // Each name maps to its declared type, pointing into function_: parameters, operation results
    // and block inputs.
    std::unordered_map<std::string, const Type*> declared_;
    // Nested blocks get their own list while they are planned.
    std::vector<Step>* steps_ = nullptr;      // where planned steps go (the function's or a nested block's)
    std::vector<int32_t>* locals_ = nullptr;  // the slots the block being planned defines
};

// The members that Builder reads (fileName_, limits_, int8Arithmetic_) are set before it runs. The
// plan is complete when the constructor returns, and any ProgramError from planning propagates out
// of it.
FunctionPlan::FunctionPlan(const Function& function, const std::string& fileName, const Limits& limits,
                           Int8Arithmetic int8Arithmetic)
    : name_(function.name),
      fileName_(fileName),
      opset_(function.opset),
      limits_(limits),
      int8Arithmetic_(int8Arithmetic) {
    Builder(*this, function).build();
}

}  // namespace platform::ml::program
