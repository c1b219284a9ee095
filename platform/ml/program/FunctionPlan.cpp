#include "platform/ml/program/FunctionPlan.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/KernelRegistry.hpp"
#include "platform/ml/program/ListKernel.hpp"
#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Operations computed at load time when their inputs are constants, whatever their size.
bool isConstantOperation(const std::string& type) {
    return type == "const" || type.rfind("constexpr_", 0) == 0;
}

/// Other all-constant operations are folded when their results are at most this large.
constexpr int64_t kFoldingLimit = int64_t{1} << 16;

ValueInfo infoOfType(const Type& type) {
    ValueInfo info;
    info.dataType = type.dataType;
    info.shape = type.shape;
    return info;
}

std::string typeText(const ValueInfo& info) {
    if (!info.rankKnown) return "tensor<" + std::string(rawValue(info.dataType)) + ", unknown rank>";
    return toString(Type::tensor(info.dataType, info.shape));
}

/// Checks an inferred (or actual) result against its declared type; fills unknown
/// sizes from the declaration. Returns the reason for a mismatch, or "".
std::string reconcile(ValueInfo& info, const Type& declared) {
    // A dictionary result (classify's probabilities) is carried as the vector of its values.
    if (declared.kind == Type::Kind::dict && declared.members.size() == 2 && info.rankKnown &&
        info.rank() == 1 && info.dataType == declared.members[1].dataType)
        return {};
    if (!declared.isTensor()) return "result must be declared as a tensor";
    if (info.dataType != declared.dataType)
        return "result is " + typeText(info) + ", declared " + toString(declared);
    if (!info.rankKnown) {
        info.shape = declared.shape;
        info.rankKnown = true;
        return {};
    }
    if (info.shape.size() != declared.shape.size())
        return "result is " + typeText(info) + ", declared " + toString(declared);
    for (size_t i = 0; i < info.shape.size(); ++i) {
        if (declared.shape[i] < 0) continue;
        if (info.shape[i] < 0) {
            info.shape[i] = declared.shape[i];
        } else if (info.shape[i] != declared.shape[i]) {
            return "result is " + typeText(info) + ", declared " + toString(declared);
        }
    }
    return {};
}

/// Converts between the fp16 a program declares and the fp32 the plan holds such values in.
class PrecisionKernel final : public Kernel {
public:
    explicit PrecisionKernel(DataType target) : target_(target) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        outputs[0] = ValueInfo{target_, inputs[0].shape, inputs[0].rankKnown, {}};
    }
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        void* target = call.outputs[0].mutableRawData();
        constexpr int64_t kGrain = int64_t{1} << 17;
        parallelFor(x.elementCount(), kGrain, [&](int64_t begin, int64_t end) {
            const auto count = static_cast<size_t>(end - begin);
            if (target_ == DataType::float32)
                halfToFloat(x.data<uint16_t>() + begin, static_cast<float*>(target) + begin, count);
            else
                floatToHalf(x.data<float>() + begin, static_cast<uint16_t*>(target) + begin, count);
        });
    }
    bool foldable() const override { return false; }

private:
    DataType target_;
};

}  // namespace

struct FunctionPlan::Slot {
    enum class Kind { input, state, constant, computed };
    Kind kind = Kind::computed;
    int32_t index = -1;  // input or state position
    ValueInfo info;      // at plan time; the value for constants; the elements' for lists
    /// A constant kept compact: `info.value` is made from it when first asked for.
    std::shared_ptr<const QuantizedWeight> quantized;
    bool list = false;  // holds a list (computed slots only)
};

/// A nested block of a control-flow operation: its input slots (loop variables) with
/// their declared types, its steps, the slots it returns and the slots it defines.
struct FunctionPlan::StepBlock {
    std::vector<int32_t> inputs;
    std::vector<Type> inputTypes;
    std::vector<Step> steps;
    std::vector<int32_t> outputs;
    std::vector<int32_t> locals;
};

struct FunctionPlan::Step {
    enum class Kind { kernel, readState, writeState, list, cond, whileLoop };
    Kind kind = Kind::kernel;
    std::unique_ptr<Kernel> kernel;
    std::unique_ptr<ListKernel> listKernel;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::vector<ValueInfo> outputInfos;
    std::vector<Type> declared;
    bool fixedShapes = false;
    int32_t state = -1;
    int32_t listInput = -1;  // list steps: the `ls` slot
    bool takeList = false;   // list steps: `ls` is not needed afterwards, so the step may take it
    std::vector<StepBlock> blocks;
    std::vector<int32_t> release;
    std::vector<int64_t> arenaOffsets;     // per output: its place in the arena, or -1 (allocated)
    bool widened = false;                  // runs on fp32-held values typed fp16
    std::vector<int32_t> resultPositions;  // per output: its position among the results, or -1
    std::string subject;
    const Operation* operation = nullptr;  // while planning: the operation of a kernel step
    std::string operationType;             // the operation's type (for fusing neighbouring steps)
};

/// A value in a run's frame: a tensor, or a list.
struct FunctionPlan::FrameValue {
    Tensor tensor;
    std::shared_ptr<ListValue> list;
};

/// Buffers reused by the steps of one run.
struct FunctionPlan::Scratch {
    std::vector<const Tensor*> pointers;
    std::vector<ValueInfo> inputInfos;
    std::vector<ValueInfo> outputInfos;
    std::vector<Tensor> outputs;
    std::shared_ptr<std::byte> arena;
    std::vector<Tensor>* spareResults = nullptr;  // an earlier run's results, by position
};

class FunctionPlan::Builder final : public KernelBuilder::Source {
public:
    Builder(FunctionPlan& plan, const Function& function) : plan_(plan), function_(function) {}

    Int8Arithmetic int8Arithmetic() const override { return plan_.int8Arithmetic_; }

    void build() {
        for (const auto& parameter : function_.parameters) {
            Slot slot;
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
            declared_[parameter.name] = &parameter.type;
        }
        std::vector<int32_t> locals = plan_.inputSlots_;
        steps_ = &plan_.steps_;
        locals_ = &locals;
        planOperations(function_.body);
        for (const auto& output : function_.body.outputs) {
            const int32_t slot = slotForVariable(output, true);
            if (plan_.slots_[static_cast<size_t>(slot)]->list)
                throw ProgramError::invalidProgram(function_.name + "." + output,
                                                   "a list cannot be a function output")
                    .withLocation(plan_.fileName_, function_.body.location);
            plan_.outputSlots_.push_back(slot);
            (void)info(plan_.outputSlots_.back());  // expands a compact constant returned as it is
            plan_.outputs_.push_back(NamedType{output, *declared_.at(output), function_.body.location});
        }
        holdFloat16AsFloat32();
        absorbTransposes();
        fuseProductEpilogues();
        fuseNeighbouringSteps();
        computeReleases(plan_.steps_, plan_.outputSlots_, locals);
        planMemory();
        for (auto& step : plan_.steps_) {
            if (step.kind != Step::Kind::kernel || !step.fixedShapes || step.kernel->allocatesOutputs())
                continue;
            step.resultPositions.assign(step.outputs.size(), -1);
            for (size_t i = 0; i < step.outputs.size(); ++i) {
                const auto& results = plan_.outputSlots_;
                const auto found = std::find(results.begin(), results.end(), step.outputs[i]);
                if (found != results.end())
                    step.resultPositions[i] = static_cast<int32_t>(found - results.begin());
            }
        }
    }

    /// Operands of ordinary operations: tensors only.
    int32_t slotForVariable(const std::string& name) override { return slotForVariable(name, false); }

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

    const ValueInfo& info(int32_t slot) const override {
        Slot& entry = *plan_.slots_.at(static_cast<size_t>(slot));
        if (entry.quantized && !entry.info.hasValue()) entry.info.value = entry.quantized->expand();
        return entry.info;
    }

    std::shared_ptr<const QuantizedWeight> quantizedValue(int32_t slot) const override {
        const Slot& entry = *plan_.slots_.at(static_cast<size_t>(slot));
        return entry.kind == Slot::Kind::constant ? entry.quantized : nullptr;
    }

private:
    int32_t slotForVariable(const std::string& name, bool acceptLists) {
        const auto found = slotByName_.find(name);
        if (found == slotByName_.end())
            throw ProgramError::invalidProgram("", "variable " + name + " is not defined");
        if (!acceptLists && plan_.slots_[static_cast<size_t>(found->second)]->list)
            throw ProgramError::invalidProgram("", "variable " + name + " is a list, not a tensor");
        return found->second;
    }

    int32_t slotForBinding(const Binding& binding) {
        return binding.isVariable() ? slotForVariable(binding.variable, true)
                                    : slotForLiteral(*binding.literal);
    }

    int32_t addSlot(Slot slot, const std::string& name) {
        const bool local = slot.kind == Slot::Kind::computed;
        plan_.slots_.push_back(std::make_unique<Slot>(std::move(slot)));
        const auto index = static_cast<int32_t>(plan_.slots_.size() - 1);
        slotByName_[name] = index;
        if (local) locals_->push_back(index);
        return index;
    }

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
        if (entry == nullptr || !operation.blocks.empty())
            throw ProgramError::unsupportedOperation(operation.type);
        if (function_.opset < entry->introduced)
            throw ProgramError::invalidProgram(
                "",
                operation.type + " needs opset " + std::string(rawValue(entry->introduced)) + " or later");

        KernelBuilder builder(operation, function_.opset, *this);
        std::unique_ptr<Kernel> kernel = entry->factory(builder);
        if (kernel->outputCount() != operation.results.size())
            throw ProgramError::invalidProgram(
                "", operation.type + " produces " + std::to_string(kernel->outputCount()) + " results, " +
                        std::to_string(operation.results.size()) + " declared");

        std::vector<ValueInfo> inputs;
        bool allConstant = true;
        for (int32_t slot : builder.inputSlots()) {
            inputs.push_back(info(slot));
            allConstant = allConstant && inputs.back().hasValue();
        }
        std::vector<ValueInfo> outputs(operation.results.size());
        kernel->infer(inputs, outputs);

        bool fixed = true;
        for (const auto& output : outputs)
            fixed = fixed && output.hasFixedShape();
        std::vector<Type> declared;
        for (size_t i = 0; i < outputs.size(); ++i) {
            const auto& result = operation.results[i];
            const std::string mismatch = reconcile(outputs[i], result.type);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", mismatch);
            if (outputs[i].hasFixedShape() &&
                !elementCount(outputs[i].shape, plan_.limits_.maxTensorElements))
                throw ProgramError::invalidProgram(
                    "", "result " + typeText(outputs[i]) + " has too many elements");
            declared.push_back(result.type);
        }

        bool fold = allConstant && kernel->foldable() && fixed;
        if (fold && !isConstantOperation(operation.type)) {
            for (const auto& output : outputs)
                fold = fold && *elementCount(output.shape) <= kFoldingLimit;
        }
        bool known = true;
        for (const auto& output : outputs)
            known = known && output.hasValue();

        if (fold && !known) {
            std::vector<const Tensor*> pointers;
            for (const auto& input : inputs)
                pointers.push_back(&input.value);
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
            std::vector<Tensor> values(outputs.size());
            if (!kernel->allocatesOutputs())
                for (size_t i = 0; i < outputs.size(); ++i)
                    values[i] = Tensor::allocate(outputs[i].dataType, outputs[i].shape);
            kernel->compute(KernelCall{pointers, outputs, values});
            for (size_t i = 0; i < outputs.size(); ++i)
                outputs[i].value = std::move(values[i]);
            known = true;
        }
        if (known) {
            for (size_t i = 0; i < outputs.size(); ++i) {
                Slot slot;
                slot.kind = Slot::Kind::constant;
                slot.info = std::move(outputs[i]);
                addSlot(std::move(slot), operation.results[i].name);
            }
            return;
        }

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
        for (size_t i = 0; i < outputs.size(); ++i) {
            Slot slot;
            slot.kind = Slot::Kind::computed;
            slot.info = outputs[i];
            slot.info.value = Tensor();
            step.outputs.push_back(addSlot(std::move(slot), operation.results[i].name));
        }
        step.outputInfos = std::move(outputs);
        plan_.maxStepInputs_ = std::max(plan_.maxStepInputs_, step.inputs.size());
        plan_.maxStepOutputs_ = std::max(plan_.maxStepOutputs_, step.outputs.size());
        steps_->push_back(std::move(step));
    }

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
        StepBlock planned;
        std::vector<Step>* outerSteps = steps_;
        std::vector<int32_t>* outerLocals = locals_;
        steps_ = &planned.steps;
        locals_ = &planned.locals;
        for (const auto& input : block.inputs) {
            Slot slot;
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
        if (list != (declared.kind == Type::Kind::list))
            return list ? "a list is declared as " + toString(declared)
                        : "a tensor " + typeText(info) + " is declared as " + toString(declared);
        if (!list) return reconcile(info, declared);
        const std::string mismatch = reconcile(info, declared.members.at(0));
        return mismatch.empty() ? mismatch : "list elements: " + mismatch;
    }

    const Slot& slotAt(int32_t slot) const { return *plan_.slots_.at(static_cast<size_t>(slot)); }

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
            const Slot& predicate = slotAt(step.inputs[0]);
            const ValueInfo& known = info(step.inputs[0]);
            if (predicate.list || known.dataType != DataType::boolean ||
                (known.rankKnown && known.hasFixedShape() && *elementCount(known.shape) != 1) ||
                (known.rankKnown && known.rank() > 1))
                throw ProgramError::invalidProgram("", "pred of cond must be a bool scalar");
        }
        step.blocks.push_back(planBlock(operation.blocks[0]));
        step.blocks.push_back(planBlock(operation.blocks[1]));
        for (const auto& block : step.blocks)
            if (block.outputs.size() != operation.results.size())
                throw ProgramError::invalidProgram(
                    "", "a block of cond returns " + std::to_string(block.outputs.size()) + " values, " +
                            std::to_string(operation.results.size()) + " results declared");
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
        for (size_t i = 0; i < results.size(); ++i)
            step.outputs.push_back(addSlot(std::move(results[i]), operation.results[i].name));
        steps_->push_back(std::move(step));
    }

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
        for (const auto& binding : loopVars->bindings) {
            step.inputs.push_back(slotForBinding(binding));
            (void)info(step.inputs.back());  // expands a compact constant
        }
        auto check = [&](int32_t slot, const Type& declared, const std::string& what) {
            ValueInfo known = info(slot);
            known.value = Tensor();
            const std::string mismatch = reconcileValue(known, slotAt(slot).list, declared);
            if (!mismatch.empty()) throw ProgramError::invalidProgram("", what + ": " + mismatch);
        };
        for (size_t i = 0; i < count; ++i) {
            const std::string what = "loop variable " + std::to_string(i);
            check(step.inputs[i], condition.inputs[i].type, what);
            check(step.inputs[i], body.inputs[i].type, what);
        }
        step.blocks.push_back(planBlock(condition));
        step.blocks.push_back(planBlock(body));
        {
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
            check(step.blocks[1].outputs[i], body.inputs[i].type, "body result for " + what);
            check(step.blocks[1].outputs[i], condition.inputs[i].type, "body result for " + what);
            // The result is a loop variable's last value: what the body's input type allows.
            Slot result;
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
            if (!update && !operation.results.empty())
                throw ProgramError::invalidProgram("", "write_state produces no result");
            const Argument* data = operation.argument(update ? "value" : "data");
            if (data == nullptr || data->bindings.size() != 1)
                throw ProgramError::invalidProgram("", operation.type + " needs data");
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

    /// The activation a unary operation computes, when a product's epilogue can compute it.
    std::optional<ProductActivation> fusableActivation(const Operation& operation) {
        const std::string& type = operation.type;
        if (type == "relu") return ProductActivation::relu;
        if (type == "sigmoid") return ProductActivation::sigmoid;
        if (type == "silu") return ProductActivation::silu;
        if (type != "gelu") return std::nullopt;
        const Argument* mode = operation.argument("mode");
        if (mode == nullptr) return ProductActivation::geluExact;
        KernelBuilder builder(operation, function_.opset, *this);
        const std::string name = builder.stringParameter("mode", "EXACT");
        if (name == "EXACT") return ProductActivation::geluExact;
        if (name == "TANH_APPROXIMATION") return ProductActivation::geluTanh;
        if (name == "SIGMOID_APPROXIMATION") return ProductActivation::geluSigmoid;
        return std::nullopt;
    }

    /// Per slot, how many times the top-level steps (and their nested blocks) read it; a result of
    /// the function counts as read once more by the caller.
    std::vector<int64_t> countReaders() const {
        std::vector<int64_t> readers(plan_.slots_.size(), 0);
        std::vector<int32_t> uses;
        for (const Step& step : plan_.steps_) {
            uses.clear();
            collectUses(step, uses);
            for (int32_t slot : uses)
                ++readers[static_cast<size_t>(slot)];
        }
        for (int32_t slot : plan_.outputSlots_)
            ++readers[static_cast<size_t>(slot)];
        return readers;
    }

    /// The permutation of a transpose step (each axis in [0, rank)), or nothing.
    std::optional<std::vector<int64_t>> transposePermutation(const Step& step) {
        if (step.kind != Step::Kind::kernel || step.operation == nullptr ||
            step.operation->type != "transpose" || !step.fixedShapes || step.inputs.size() != 1 ||
            step.outputs.size() != 1)
            return std::nullopt;
        const auto rank = static_cast<int64_t>(step.outputInfos[0].shape.size());
        KernelBuilder builder(*step.operation, function_.opset, *this);
        std::vector<int64_t> perm = builder.intsParameter("perm");
        std::vector<bool> seen(static_cast<size_t>(rank), false);
        if (static_cast<int64_t>(perm.size()) != rank) return std::nullopt;
        for (auto& axis : perm) {
            if (axis < 0) axis += rank;
            if (axis < 0 || axis >= rank || seen[static_cast<size_t>(axis)]) return std::nullopt;
            seen[static_cast<size_t>(axis)] = true;
        }
        return perm;
    }

    /// Removes transposes a neighbouring kernel can take over (Kernel::absorbInputTranspose,
    /// absorbOutputTranspose) among the function's top-level steps: a transpose whose result only
    /// one later step reads once, which then reads the transpose's source in its place, or a
    /// transpose that alone reads a step's result, which that step then writes transposed. Only for
    /// steps of fixed shapes computing in the same precision, and values not returned.
    void absorbTransposes() {
        auto& steps = plan_.steps_;
        std::vector<int64_t> readers = countReaders();
        auto fixedKernel = [](const Step& step) {
            return step.kind == Step::Kind::kernel && step.fixedShapes && step.outputs.size() == 1;
        };
        std::vector<bool> removed(steps.size(), false);
        for (size_t i = 0; i < steps.size(); ++i) {
            Step& transpose = steps[i];
            const auto perm = transposePermutation(transpose);
            if (!perm) continue;
            const int32_t source = transpose.inputs[0], result = transpose.outputs[0];
            const Slot& sourceSlot = *plan_.slots_[static_cast<size_t>(source)];
            if (sourceSlot.list || !info(source).hasFixedShape()) continue;
            // The one reader of the result, reading it at one position.
            if (readers[static_cast<size_t>(result)] == 1) {
                size_t j = i + 1;
                while (j < steps.size() &&
                       (removed[j] || std::find(steps[j].inputs.begin(), steps[j].inputs.end(), result) ==
                                          steps[j].inputs.end()))
                    ++j;
                if (j < steps.size() && fixedKernel(steps[j]) && steps[j].widened == transpose.widened) {
                    Step& reader = steps[j];
                    const auto position =
                        static_cast<size_t>(std::find(reader.inputs.begin(), reader.inputs.end(), result) -
                                            reader.inputs.begin());
                    if (reader.kernel->absorbInputTranspose(position, *perm, info(source).shape)) {
                        reader.inputs[position] = source;
                        removed[i] = true;
                        continue;
                    }
                }
            }
            // The step that made the source, when the transpose alone reads it.
            if (readers[static_cast<size_t>(source)] != 1 || sourceSlot.kind == Slot::Kind::constant)
                continue;
            for (size_t j = i; j-- > 0;) {
                if (removed[j]) continue;
                Step& producer = steps[j];
                if (std::find(producer.outputs.begin(), producer.outputs.end(), source) ==
                    producer.outputs.end())
                    continue;
                if (fixedKernel(producer) && producer.widened == transpose.widened &&
                    producer.kernel->absorbOutputTranspose(*perm)) {
                    producer.outputs = transpose.outputs;
                    producer.outputInfos = transpose.outputInfos;
                    producer.declared = transpose.declared;
                    removed[i] = true;
                }
                break;
            }
        }
        eraseRemoved(steps, removed);
    }

    /// Fuses into a matrix product or convolution (kernels that take it: Kernel::fuseActivation)
    /// the activation, then the residual add, that alone read its result, among the function's
    /// top-level steps: the product then writes the later step's result and that step goes. Only
    /// where nothing else can see the difference: the intermediate value has no other reader and is
    /// not returned, shapes are fixed and equal (no broadcasting), both steps compute in the same
    /// precision, and the residual is computed before the product.
    void fuseProductEpilogues() {
        auto& steps = plan_.steps_;
        const std::vector<int64_t> readers = countReaders();
        auto sameValue = [](const ValueInfo& a, const ValueInfo& b) {
            return a.hasFixedShape() && b.hasFixedShape() && a.shape == b.shape && a.dataType == b.dataType;
        };
        std::vector<bool> removed(steps.size(), false);
        for (size_t i = 0; i < steps.size(); ++i) {
            Step& product = steps[i];
            while (product.kind == Step::Kind::kernel && product.fixedShapes && product.outputs.size() == 1) {
                const int32_t value = product.outputs[0];
                if (readers[static_cast<size_t>(value)] != 1) break;
                size_t j = i + 1;
                while (j < steps.size() &&
                       (removed[j] || std::find(steps[j].inputs.begin(), steps[j].inputs.end(), value) ==
                                          steps[j].inputs.end()))
                    ++j;
                if (j == steps.size()) break;  // read inside a nested block
                Step& next = steps[j];
                if (next.kind != Step::Kind::kernel || !next.fixedShapes || next.widened != product.widened ||
                    next.operation == nullptr || next.outputs.size() != 1 ||
                    !sameValue(next.outputInfos[0], product.outputInfos[0]))
                    break;
                bool fused = false;
                if (const auto activation = fusableActivation(*next.operation);
                    activation && next.inputs.size() == 1) {
                    fused = product.kernel->fuseActivation(*activation);
                } else if (next.operation->type == "add" && next.inputs.size() == 2 &&
                           next.inputs[0] != next.inputs[1]) {
                    const int32_t residual = next.inputs[0] == value ? next.inputs[1] : next.inputs[0];
                    const Slot& entry = *plan_.slots_[static_cast<size_t>(residual)];
                    bool earlier = !entry.list && sameValue(entry.info, product.outputInfos[0]);
                    for (size_t k = i + 1; earlier && k < j; ++k)
                        earlier = removed[k] || std::find(steps[k].outputs.begin(), steps[k].outputs.end(),
                                                          residual) == steps[k].outputs.end();
                    if (earlier && product.kernel->fuseResidual(product.inputs.size())) {
                        product.inputs.push_back(residual);
                        plan_.maxStepInputs_ = std::max(plan_.maxStepInputs_, product.inputs.size());
                        fused = true;
                    }
                }
                if (!fused) break;
                product.outputs = next.outputs;
                product.outputInfos = next.outputInfos;
                product.declared = next.declared;
                removed[j] = true;
            }
        }
        eraseRemoved(steps, removed);
    }

    /// Keeps the steps not marked removed, in order.
    static void eraseRemoved(std::vector<Step>& steps, const std::vector<bool>& removed) {
        std::vector<Step> kept;
        kept.reserve(steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
            if (!removed[i]) kept.push_back(std::move(steps[i]));
        steps = std::move(kept);
    }

    /// Slots a step reads, including those its nested blocks read (they must stay alive
    /// until the step is done).
    static void collectUses(const Step& step, std::vector<int32_t>& uses) {
        uses.insert(uses.end(), step.inputs.begin(), step.inputs.end());
        if (step.listInput >= 0) uses.push_back(step.listInput);
        for (const auto& block : step.blocks) {
            for (const auto& inner : block.steps)
                collectUses(inner, uses);
            uses.insert(uses.end(), block.outputs.begin(), block.outputs.end());
        }
    }

    /// Releases each of `locals` (the slots a block defines) after its last use in `steps`,
    /// unless the block returns it, then does the same inside nested blocks.
    void computeReleases(std::vector<Step>& steps, const std::vector<int32_t>& outputs,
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

    /// Values the program types fp16 are held and computed as fp32 between the top-level steps
    /// that can take them so: such a step's kernel is asked (infer) whether it accepts fp32 in
    /// place of every fp16 operand and then gives fp32 exactly where it gave fp16; if so, it runs
    /// on fp32 values (fp16 constants get an fp32 copy made here). Real fp16 values (inputs,
    /// states, casts to fp16, results of steps that cannot take fp32) are converted where an fp32
    /// step reads them, and fp32-held values are rounded to fp16 where a step that needs fp16
    /// reads them (control flow, lists, states, the function's results).
    void holdFloat16AsFloat32() {
        std::vector<Step> steps = std::move(plan_.steps_);
        plan_.steps_.clear();
        std::vector<bool> widened(plan_.slots_.size(), false);  // computed as fp32, typed fp16
        std::unordered_map<int32_t, int32_t> wide, narrow;      // slot -> its fp32 / fp16 twin
        auto isFloat16 = [&](int32_t slot) {
            const Slot& entry = *plan_.slots_[static_cast<size_t>(slot)];
            return !entry.list && entry.info.dataType == DataType::float16;
        };
        auto isWidened = [&](int32_t slot) {
            return static_cast<size_t>(slot) < widened.size() && widened[static_cast<size_t>(slot)];
        };
        auto convert = [&](int32_t slot, DataType target, const std::string& subject) {
            const ValueInfo& source = info(slot);
            Step step;
            step.kernel = std::make_unique<PrecisionKernel>(target);
            step.inputs = {slot};
            ValueInfo result{target, source.shape, source.rankKnown, {}};
            step.fixedShapes = result.hasFixedShape();
            step.declared = {Type::tensor(target, result.shape)};
            step.subject = subject;
            Slot computed;
            computed.info = result;
            plan_.slots_.push_back(std::make_unique<Slot>(std::move(computed)));
            const auto index = static_cast<int32_t>(plan_.slots_.size() - 1);
            locals_->push_back(index);
            step.outputs = {index};
            step.outputInfos = {std::move(result)};
            plan_.steps_.push_back(std::move(step));
            return index;
        };
        // The fp32 form of an fp16 operand.
        auto wideOf = [&](int32_t slot, const std::string& subject) {
            if (isWidened(slot)) return slot;
            if (const auto found = wide.find(slot); found != wide.end()) return found->second;
            int32_t twin;
            const Slot& entry = *plan_.slots_[static_cast<size_t>(slot)];
            if (entry.kind == Slot::Kind::constant) {
                const Tensor& value = info(slot).value;
                Slot constant;
                constant.kind = Slot::Kind::constant;
                constant.info = ValueInfo::of(Tensor::fromFloat32(value.shape(), value.toFloat32()));
                plan_.slots_.push_back(std::make_unique<Slot>(std::move(constant)));
                twin = static_cast<int32_t>(plan_.slots_.size() - 1);
            } else {
                twin = convert(slot, DataType::float32, subject);
            }
            wide[slot] = twin;
            return twin;
        };
        // The fp16 form of a value held as fp32.
        auto narrowOf = [&](int32_t slot, const std::string& subject) {
            if (!isWidened(slot)) return slot;
            if (const auto found = narrow.find(slot); found != narrow.end()) return found->second;
            const int32_t twin = convert(slot, DataType::float16, subject);
            narrow[slot] = twin;
            return twin;
        };

        for (auto& step : steps) {
            if (step.kind != Step::Kind::kernel) {
                std::vector<int32_t> uses;
                collectUses(step, uses);
                std::unordered_map<int32_t, int32_t> remap;
                for (int32_t slot : uses)
                    if (isWidened(slot)) remap[slot] = narrowOf(slot, step.subject);
                if (!remap.empty()) remapUses(step, remap);
                plan_.steps_.push_back(std::move(step));
                continue;
            }
            bool anyFloat16 = false;
            for (int32_t slot : step.inputs)
                anyFloat16 = anyFloat16 || isFloat16(slot);
            for (const auto& output : step.outputInfos)
                anyFloat16 = anyFloat16 || output.dataType == DataType::float16;
            bool widen = anyFloat16;
            std::vector<ValueInfo> wideOutputs(step.outputs.size());
            if (widen) {
                std::vector<ValueInfo> inputs;
                for (int32_t slot : step.inputs) {
                    ValueInfo input = info(slot);
                    if (isFloat16(slot)) {
                        input.dataType = DataType::float32;
                        if (input.hasValue())
                            input.value = Tensor::fromFloat32(input.value.shape(), input.value.toFloat32());
                    }
                    inputs.push_back(std::move(input));
                }
                try {
                    WidenedFloat16Scope scope;
                    step.kernel->infer(inputs, wideOutputs);
                } catch (const ProgramError&) {
                    widen = false;
                }
                for (size_t i = 0; widen && i < wideOutputs.size(); ++i) {
                    const ValueInfo& before = step.outputInfos[i];
                    const DataType expected =
                        before.dataType == DataType::float16 ? DataType::float32 : before.dataType;
                    widen = wideOutputs[i].dataType == expected && !wideOutputs[i].hasValue() &&
                            (!wideOutputs[i].rankKnown || wideOutputs[i].shape.size() == before.shape.size());
                    for (size_t d = 0; widen && wideOutputs[i].rankKnown && d < before.shape.size(); ++d)
                        widen = wideOutputs[i].shape[d] < 0 || wideOutputs[i].shape[d] == before.shape[d];
                }
            }
            if (widen) {
                for (auto& slot : step.inputs)
                    if (isFloat16(slot)) slot = wideOf(slot, step.subject);
                step.widened = true;
                for (size_t i = 0; i < step.outputs.size(); ++i) {
                    if (step.outputInfos[i].dataType != DataType::float16) continue;
                    step.outputInfos[i].dataType = DataType::float32;
                    step.declared[i].dataType = DataType::float32;
                    const auto slot = static_cast<size_t>(step.outputs[i]);
                    if (widened.size() <= slot) widened.resize(plan_.slots_.size(), false);
                    widened[slot] = true;
                }
            } else {
                for (auto& slot : step.inputs)
                    slot = narrowOf(slot, step.subject);
            }
            plan_.steps_.push_back(std::move(step));
        }
        for (auto& slot : plan_.outputSlots_)
            slot = narrowOf(slot, function_.name + " result");
    }

    /// The gate of the halves of `split`'s input (`x` as computed) when `gate` (a sigmoid gate of
    /// inputs a, b) reads the two results of `split` (an fp32 split in two equal halves along one
    /// axis, of fixed shapes), which nothing else reads; else nullptr.
    std::unique_ptr<Kernel> splitGate(const Step& split, const Step& gate,
                                      const std::vector<int32_t>& readers, const ValueInfo& x) {
        if (split.kind != Step::Kind::kernel || split.operationType != "split" || !split.fixedShapes ||
            split.inputs.size() != 1 || split.outputs.size() != 2 || gate.inputs.size() != 2)
            return nullptr;
        const int32_t first = split.outputs[0], second = split.outputs[1];
        const bool valueFirst = gate.inputs[0] == first && gate.inputs[1] == second;
        if (!valueFirst && !(gate.inputs[0] == second && gate.inputs[1] == first)) return nullptr;
        if (readers[static_cast<size_t>(first)] != 1 || readers[static_cast<size_t>(second)] != 1)
            return nullptr;
        const Shape& half = split.outputInfos[0].shape;
        if (plan_.slots_[static_cast<size_t>(split.inputs[0])]->list || x.dataType != DataType::float32 ||
            !x.hasFixedShape() || split.outputInfos[0].dataType != DataType::float32 ||
            split.outputInfos[1].shape != half || x.shape.size() != half.size())
            return nullptr;
        int64_t axis = -1;
        for (size_t d = 0; d < half.size(); ++d) {
            if (x.shape[d] == half[d]) continue;
            if (axis >= 0 || x.shape[d] != 2 * half[d]) return nullptr;
            axis = static_cast<int64_t>(d);
        }
        return axis < 0 ? nullptr : makeSplitSigmoidGate(axis, valueFirst);
    }

    /// Fuses neighbouring top-level steps into one kernel of kernels/FusedKernels.hpp, where the
    /// first one's result is fp32 of fixed shape: a multiplication by a constant scalar into the
    /// add or softmax that follows it, a sigmoid into the multiplication it gates, when nothing
    /// else reads their result; and a residual add (possibly so fused) into the layer_norm of its
    /// sum that follows it, the sum still being written for its other readers.
    void fuseNeighbouringSteps() {
        std::vector<int32_t> readers(plan_.slots_.size(), 0);
        std::vector<std::optional<ValueInfo>> computed(plan_.slots_.size());  // as the steps give them
        std::vector<int32_t> uses;
        for (const auto& step : plan_.steps_) {
            uses.clear();
            collectUses(step, uses);
            for (int32_t slot : uses)
                ++readers[static_cast<size_t>(slot)];
            if (step.kind == Step::Kind::kernel)
                for (size_t i = 0; i < step.outputs.size(); ++i)
                    computed[static_cast<size_t>(step.outputs[i])] = step.outputInfos[i];
        }
        for (int32_t slot : plan_.outputSlots_)
            readers[static_cast<size_t>(slot)] += 2;  // the caller reads them too

        auto effective = [&](int32_t slot) -> const ValueInfo& {
            const auto& given = computed[static_cast<size_t>(slot)];
            return given ? *given : info(slot);
        };
        auto isFloat32Of = [&](int32_t slot, const Shape& shape) {
            if (plan_.slots_[static_cast<size_t>(slot)]->list) return false;
            const ValueInfo& value = effective(slot);
            return value.dataType == DataType::float32 && value.hasFixedShape() && value.shape == shape;
        };
        auto scalarConstant = [&](int32_t slot) -> std::optional<float> {
            const Slot& entry = *plan_.slots_[static_cast<size_t>(slot)];
            if (entry.kind != Slot::Kind::constant || entry.list) return std::nullopt;
            const ValueInfo& value = info(slot);
            if (!value.hasValue() || value.dataType != DataType::float32 || value.value.elementCount() != 1)
                return std::nullopt;
            return value.value.data<float>()[0];
        };
        // A kernel step of `operation` with fp32 operands and result of one fixed shape.
        auto elementwise = [&](const Step& step, std::string_view operation) {
            if (step.kind != Step::Kind::kernel || step.operationType != operation || !step.fixedShapes ||
                step.outputs.size() != 1)
                return false;
            const ValueInfo& result = step.outputInfos[0];
            return result.dataType == DataType::float32 && result.hasFixedShape();
        };
        // The operand of a two-operand step other than `slot`, if the step reads `slot` once.
        auto otherOperand = [&](const Step& step, int32_t slot) -> std::optional<int32_t> {
            if (step.inputs.size() != 2 || step.inputs[0] == step.inputs[1]) return std::nullopt;
            if (step.inputs[0] == slot) return step.inputs[1];
            if (step.inputs[1] == slot) return step.inputs[0];
            return std::nullopt;
        };
        auto fused = [](Step& first, Step& second, std::unique_ptr<Kernel> kernel,
                        std::vector<int32_t> inputs) {
            Step step;
            step.kernel = std::move(kernel);
            step.inputs = std::move(inputs);
            step.outputs = second.outputs;
            step.outputInfos = second.outputInfos;
            step.declared = second.declared;
            step.fixedShapes = true;
            step.widened = first.widened || second.widened;
            step.subject = second.subject;
            step.operationType = first.operationType + "+" + second.operationType;
            return step;
        };

        std::vector<Step> steps;
        // Per step kept: when it is x + scale·y of fp32 operands of its result's shape, its x, y
        // and scale (a residual add the next layer_norm may take).
        struct Sum {
            int32_t x = -1, y = -1;
            float scale = 1.0f;
        };
        std::vector<std::optional<Sum>> sums;
        for (auto& step : plan_.steps_) {
            if (!steps.empty()) {
                Step& previous = steps.back();
                const bool intermediate = elementwise(previous, previous.operationType) &&
                                          readers[static_cast<size_t>(previous.outputs[0])] == 1;
                const int32_t produced = previous.kind == Step::Kind::kernel && !previous.outputs.empty()
                                             ? previous.outputs[0]
                                             : -1;
                const Shape& shape = intermediate ? previous.outputInfos[0].shape : Shape{};
                // previous = a · c, c a constant scalar.
                std::optional<float> factor;
                int32_t scaled = -1;
                if (intermediate && elementwise(previous, "mul")) {
                    for (size_t k = 0; k < 2 && !factor; ++k) {
                        const int32_t operand = previous.inputs[k], other = previous.inputs[1 - k];
                        if (auto value = scalarConstant(other); value && isFloat32Of(operand, shape)) {
                            factor = value;
                            scaled = operand;
                        }
                    }
                }
                if (factor && elementwise(step, "add")) {
                    if (auto x = otherOperand(step, produced); x && isFloat32Of(*x, shape)) {
                        previous = fused(previous, step, makeScaledAdd(*factor), {*x, scaled});
                        sums.back() = Sum{*x, scaled, *factor};
                        continue;
                    }
                }
                if (factor && elementwise(step, "softmax") && step.inputs.size() == 1 &&
                    step.inputs[0] == produced) {
                    if (auto kernel = fuseScaledSoftmax(*step.kernel, *factor)) {
                        previous = fused(previous, step, std::move(kernel), {scaled});
                        sums.back().reset();
                        continue;
                    }
                }
                if (intermediate && elementwise(previous, "sigmoid") && elementwise(step, "mul") &&
                    isFloat32Of(previous.inputs[0], shape)) {
                    if (auto a = otherOperand(step, produced); a && isFloat32Of(*a, shape)) {
                        previous = fused(previous, step, makeSigmoidGate(), {*a, previous.inputs[0]});
                        sums.back().reset();
                        // Gating the two halves of one split, which nothing else reads: the split goes.
                        if (steps.size() >= 2) {
                            Step& split = steps[steps.size() - 2];
                            if (auto gate = split.inputs.size() == 1 ? splitGate(split, previous, readers,
                                                                                 effective(split.inputs[0]))
                                                                     : nullptr) {
                                previous = fused(split, previous, std::move(gate), {split.inputs[0]});
                                steps.erase(steps.end() - 2);
                                sums.erase(sums.end() - 2);
                            }
                        }
                        continue;
                    }
                }
                if (sums.back() && step.kind == Step::Kind::kernel && step.operationType == "layer_norm" &&
                    step.fixedShapes && step.outputs.size() == 1 && !step.inputs.empty() &&
                    step.inputs[0] == produced && step.outputInfos[0].dataType == DataType::float32) {
                    const Shape& sumShape = previous.outputInfos[0].shape;
                    bool fits = true;
                    for (size_t k = 1; k < step.inputs.size(); ++k) {
                        const int32_t operand = step.inputs[k];
                        fits = fits && operand != produced &&
                               !plan_.slots_[static_cast<size_t>(operand)]->list &&
                               effective(operand).dataType == DataType::float32;
                    }
                    auto kernel =
                        fits ? fuseAddLayerNorm(*step.kernel, sumShape, sums.back()->scale) : nullptr;
                    if (kernel) {
                        std::vector<int32_t> inputs = {sums.back()->x, sums.back()->y};
                        inputs.insert(inputs.end(), step.inputs.begin() + 1, step.inputs.end());
                        Step combined = fused(previous, step, std::move(kernel), std::move(inputs));
                        combined.outputs.insert(combined.outputs.begin(), previous.outputs[0]);
                        combined.outputInfos.insert(combined.outputInfos.begin(), previous.outputInfos[0]);
                        combined.declared.insert(combined.declared.begin(), previous.declared[0]);
                        previous = std::move(combined);
                        sums.back().reset();
                        continue;
                    }
                }
            }
            std::optional<Sum> sum;
            if (elementwise(step, "add") && step.inputs.size() == 2 &&
                isFloat32Of(step.inputs[0], step.outputInfos[0].shape) &&
                isFloat32Of(step.inputs[1], step.outputInfos[0].shape))
                sum = Sum{step.inputs[0], step.inputs[1], 1.0f};
            steps.push_back(std::move(step));
            sums.push_back(sum);
        }
        plan_.steps_ = std::move(steps);
        for (const auto& step : plan_.steps_) {
            plan_.maxStepInputs_ = std::max(plan_.maxStepInputs_, step.inputs.size());
            plan_.maxStepOutputs_ = std::max(plan_.maxStepOutputs_, step.outputs.size());
        }
    }

    /// Replaces the slots a step (and its nested blocks) reads.
    static void remapUses(Step& step, const std::unordered_map<int32_t, int32_t>& remap) {
        auto apply = [&](int32_t& slot) {
            if (const auto found = remap.find(slot); found != remap.end()) slot = found->second;
        };
        for (auto& slot : step.inputs)
            apply(slot);
        if (step.listInput >= 0) apply(step.listInput);
        for (auto& block : step.blocks) {
            for (auto& inner : block.steps)
                remapUses(inner, remap);
            for (auto& slot : block.outputs)
                apply(slot);
        }
    }

    /// Lays out the arena (see the header): the results of top-level steps whose output shapes
    /// are fixed and that allocate nothing themselves get an offset; first fit over the values
    /// live at each step.
    void planMemory() {
        auto& steps = plan_.steps_;
        const size_t slotCount = plan_.slots_.size();
        constexpr int64_t kForever = INT64_MAX;
        std::vector<int64_t> lastUse(slotCount, -1);
        std::vector<int32_t> uses;
        for (size_t i = 0; i < steps.size(); ++i) {
            uses.clear();
            collectUses(steps[i], uses);
            for (int32_t slot : uses)
                lastUse[static_cast<size_t>(slot)] = static_cast<int64_t>(i);
        }
        for (int32_t slot : plan_.outputSlots_)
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
            const Step& step = steps[i];
            if (step.kind == Step::Kind::kernel && step.fixedShapes && !step.kernel->allocatesOutputs()) {
                for (size_t o = 0; o < step.outputs.size(); ++o) {
                    const ValueInfo& info = step.outputInfos[o];
                    if (info.dataType == DataType::string) continue;
                    const auto count = elementCount(info.shape, plan_.limits_.maxTensorElements);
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
            if (step.kind == Step::Kind::kernel) step.arenaOffsets.assign(step.outputs.size(), -1);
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
        plan_.arenaBytes_ = static_cast<size_t>(total);
    }

    FunctionPlan& plan_;
    const Function& function_;
    std::unordered_map<std::string, int32_t> slotByName_;
    std::unordered_map<std::string, const Type*> declared_;
    std::vector<Step>* steps_ = nullptr;      // where planned steps go (the function's or a nested block's)
    std::vector<int32_t>* locals_ = nullptr;  // the slots the block being planned defines
};

FunctionPlan::FunctionPlan(const Function& function, const std::string& fileName, const Limits& limits,
                           Int8Arithmetic int8Arithmetic)
    : name_(function.name),
      fileName_(fileName),
      opset_(function.opset),
      limits_(limits),
      int8Arithmetic_(int8Arithmetic) {
    Builder(*this, function).build();
}

FunctionPlan::~FunctionPlan() = default;

size_t FunctionPlan::stepCount() const {
    return steps_.size();
}

const Tensor* FunctionPlan::resolve(int32_t slot, const Frame& frame) const {
    const Slot& info = *slots_[static_cast<size_t>(slot)];
    if (info.kind == Slot::Kind::constant) return &info.info.value;
    return &frame[static_cast<size_t>(slot)].tensor;
}

FunctionPlan::FrameValue FunctionPlan::fetch(int32_t slot, const Frame& frame) const {
    const Slot& info = *slots_[static_cast<size_t>(slot)];
    if (info.kind == Slot::Kind::constant) return FrameValue{info.info.value, nullptr};
    return frame[static_cast<size_t>(slot)];
}

namespace {

void checkAgainst(const Tensor& tensor, const NamedType& declared, std::string_view what) {
    const Type& type = declared.type;
    bool fits =
        tensor.valid() && tensor.dataType() == type.dataType && tensor.shape().size() == type.shape.size();
    for (size_t i = 0; fits && i < type.shape.size(); ++i)
        fits = type.shape[i] < 0 || type.shape[i] == tensor.shape()[i];
    if (!fits) {
        const std::string actual =
            tensor.valid() ? toString(Type::tensor(tensor.dataType(), tensor.shape())) : "nothing";
        throw ProgramError::invalidInput(std::string(what) + " " + declared.name + " is " + actual +
                                         ", expected " + toString(type));
    }
}

/// Checks a value produced at run time against a declared tensor or list type (element
/// type, rank, fixed sizes); throws executionFailed naming `what` (and `index` when not negative).
void checkValue(const Tensor& tensor, const ListValue* list, const Type& declared, std::string_view what,
                int64_t index = -1) {
    std::string mismatch;
    if (declared.kind == Type::Kind::list) {
        const Type& element = declared.members.at(0);
        if (list == nullptr) {
            mismatch = "is a tensor, declared " + toString(declared);
        } else if (list->dataType() != element.dataType) {
            mismatch = "is a list of " + std::string(rawValue(list->dataType())) + ", declared " +
                       toString(declared);
        }
    } else if (list != nullptr) {
        mismatch = "is a list, declared " + toString(declared);
    } else if (!tensor.valid()) {
        mismatch = "has no value";
    } else if (!declared.isTensor() || tensor.dataType() != declared.dataType ||
               tensor.shape().size() != declared.shape.size() ||
               !std::equal(declared.shape.begin(), declared.shape.end(), tensor.shape().begin(),
                           [](int64_t want, int64_t size) { return want < 0 || want == size; })) {
        ValueInfo actual = ValueInfo::of(tensor);
        mismatch = reconcile(actual, declared);
    }
    if (!mismatch.empty())
        throw ProgramError::executionFailed(
            "", std::string(what) + (index >= 0 ? " " + std::to_string(index) : "") + " " + mismatch);
}

bool isTrue(const Tensor& tensor, const std::string& what) {
    if (!tensor.valid() || tensor.dataType() != DataType::boolean || tensor.elementCount() != 1)
        throw ProgramError::executionFailed("", what + " must be one bool");
    return tensor.data<uint8_t>()[0] != 0;
}

}  // namespace

std::vector<Tensor> FunctionPlan::run(std::span<const Tensor> inputs, std::span<Tensor> states) const {
    if (inputs.size() != inputs_.size())
        throw ProgramError::invalidInput("function " + name_ + " takes " + std::to_string(inputs_.size()) +
                                         " inputs, " + std::to_string(inputs.size()) + " given");
    if (states.size() != states_.size())
        throw ProgramError::invalidInput("function " + name_ + " takes " + std::to_string(states_.size()) +
                                         " states, " + std::to_string(states.size()) + " given");
    for (size_t i = 0; i < inputs.size(); ++i)
        checkAgainst(inputs[i], inputs_[i], "input");
    for (size_t i = 0; i < states.size(); ++i)
        checkAgainst(states[i], states_[i], "state");

    // The arena goes back to the pool when the run ends (after the frame and scratch, declared
    // later, are gone), unless a tensor still refers to it.
    struct ArenaLease {
        const FunctionPlan& plan;
        std::shared_ptr<std::byte> arena;
        ~ArenaLease() {
            if (!arena || arena.use_count() != 1) return;
            std::lock_guard lock(plan.arenaMutex_);
            plan.arenas_.push_back(std::move(arena));
        }
    } lease{*this, nullptr};
    if (arenaBytes_ > 0) {
        {
            std::lock_guard lock(arenaMutex_);
            if (!arenas_.empty()) {
                lease.arena = std::move(arenas_.back());
                arenas_.pop_back();
            }
        }
        if (!lease.arena) {
            try {
                lease.arena = std::shared_ptr<std::byte>(
                    new (std::align_val_t{64}) std::byte[arenaBytes_],
                    [](std::byte* bytes) { ::operator delete[](bytes, std::align_val_t{64}); });
            } catch (const std::bad_alloc&) {
                throw ProgramError::executionFailed(name_, "out of memory");
            }
        }
    }

    // Results of an earlier run, to be filled again where nobody holds them; this run's results
    // take their place when it ends.
    struct ResultLease {
        const FunctionPlan& plan;
        std::vector<Tensor> spare;
        ~ResultLease() {
            std::lock_guard lock(plan.arenaMutex_);
            plan.spareResults_.push_back(std::move(spare));
        }
    } results{*this, {}};
    {
        std::lock_guard lock(arenaMutex_);
        if (!spareResults_.empty()) {
            results.spare = std::move(spareResults_.back());
            spareResults_.pop_back();
        }
    }

    Frame frame(slots_.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        frame[static_cast<size_t>(inputSlots_[i])].tensor = inputs[i];

    Scratch scratch;
    scratch.arena = lease.arena;
    scratch.spareResults = &results.spare;
    scratch.pointers.reserve(maxStepInputs_);
    scratch.outputs.reserve(maxStepOutputs_);
    runSteps(steps_, frame, states, scratch);

    std::vector<Tensor> outputs;
    outputs.reserve(outputSlots_.size());
    for (int32_t slot : outputSlots_)
        outputs.push_back(*resolve(slot, frame));
    results.spare = outputs;
    return outputs;
}

void FunctionPlan::runSteps(const std::vector<Step>& steps, Frame& frame, std::span<Tensor> states,
                            Scratch& scratch) const {
    for (const Step& step : steps) {
        try {
            switch (step.kind) {
                case Step::Kind::readState:
                    frame[static_cast<size_t>(step.outputs[0])].tensor =
                        states[static_cast<size_t>(step.state)].copy();
                    break;
                case Step::Kind::writeState: {
                    const Tensor* data = resolve(step.inputs[0], frame);
                    Tensor& target = states[static_cast<size_t>(step.state)];
                    if (data->shape() != target.shape() || data->dataType() != target.dataType())
                        throw ProgramError::executionFailed("", "data does not fit the state");
                    if (target.isOwned() && target.byteCount() == data->byteCount()) {
                        if (data->byteCount() > 0)
                            std::memcpy(target.mutableRawData(), data->rawData(), data->byteCount());
                    } else {
                        target = data->copy();
                    }
                    break;
                }
                case Step::Kind::kernel:
                    runKernel(step, frame, scratch);
                    break;
                case Step::Kind::list:
                    runList(step, frame, scratch);
                    break;
                case Step::Kind::cond:
                    runCond(step, frame, states, scratch);
                    break;
                case Step::Kind::whileLoop:
                    runWhileLoop(step, frame, states, scratch);
                    break;
            }
        } catch (const ProgramError& error) {
            if (!error.subject().empty() || (error.kind() != ProgramError::Kind::executionFailed &&
                                             error.kind() != ProgramError::Kind::invalidProgram))
                throw;
            throw ProgramError::executionFailed(step.subject, error.reason());
        } catch (const std::bad_alloc&) {
            throw ProgramError::executionFailed(step.subject, "out of memory");
        }
        for (int32_t slot : step.release)
            frame[static_cast<size_t>(slot)] = FrameValue{};
    }
}

Tensor* FunctionPlan::spareResult(const Step& step, size_t output, Scratch& scratch) const {
    if (step.resultPositions.empty() || scratch.spareResults == nullptr) return nullptr;
    const int32_t position = step.resultPositions[output];
    if (position < 0 || static_cast<size_t>(position) >= scratch.spareResults->size()) return nullptr;
    return &(*scratch.spareResults)[static_cast<size_t>(position)];
}

void FunctionPlan::runKernel(const Step& step, Frame& frame, Scratch& scratch) const {
    auto& pointers = scratch.pointers;
    pointers.clear();
    for (int32_t slot : step.inputs)
        pointers.push_back(resolve(slot, frame));
    std::span<const ValueInfo> infos = step.outputInfos;
    if (!step.fixedShapes) {
        auto& inputInfos = scratch.inputInfos;
        auto& outputInfos = scratch.outputInfos;
        inputInfos.clear();
        for (const Tensor* input : pointers)
            inputInfos.push_back(ValueInfo::of(*input));
        outputInfos.assign(step.outputs.size(), ValueInfo{});
        try {
            std::optional<WidenedFloat16Scope> scope;
            if (step.widened) scope.emplace();
            step.kernel->infer(inputInfos, outputInfos);
        } catch (const ProgramError& error) {
            // At run time a broken shape rule is about these inputs, not the program.
            if (error.kind() != ProgramError::Kind::invalidProgram) throw;
            throw ProgramError::executionFailed("", error.reason());
        }
        for (size_t i = 0; i < outputInfos.size(); ++i) {
            const std::string mismatch = reconcile(outputInfos[i], step.declared[i]);
            if (!mismatch.empty()) throw ProgramError::executionFailed("", mismatch);
            if (!outputInfos[i].hasFixedShape())
                throw ProgramError::executionFailed("", "result shape could not be determined");
            if (!elementCount(outputInfos[i].shape, limits_.maxTensorElements))
                throw ProgramError::executionFailed(
                    "", "result " + typeText(outputInfos[i]) + " has too many elements");
        }
        infos = outputInfos;
    }
    auto& outputs = scratch.outputs;
    outputs.clear();
    const bool placed = !step.arenaOffsets.empty() && scratch.arena;
    for (size_t i = 0; i < infos.size(); ++i) {
        if (placed && step.arenaOffsets[i] >= 0) {
            outputs.push_back(Tensor::placed(infos[i].dataType, infos[i].shape,
                                             scratch.arena.get() + step.arenaOffsets[i], scratch.arena));
        } else if (Tensor* spare = spareResult(step, i, scratch);
                   spare != nullptr && spare->reusableAs(infos[i].dataType, infos[i].shape)) {
            outputs.push_back(std::move(*spare));
            *spare = Tensor();
        } else {
            outputs.push_back(step.kernel->allocatesOutputs()
                                  ? Tensor()
                                  : Tensor::allocate(infos[i].dataType, infos[i].shape));
        }
    }
    {
        std::optional<WidenedFloat16Scope> scope;
        if (step.widened) scope.emplace();
        step.kernel->compute(KernelCall{pointers, infos, outputs});
    }
    if (placed) {
        // A kernel that handed on another tensor (an input, a constant) instead of filling its output
        // is copied into the output's place: the plan's lifetimes assume the result lives there.
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (step.arenaOffsets[i] < 0) continue;
            std::byte* place = scratch.arena.get() + step.arenaOffsets[i];
            if (outputs[i].rawData() == place) continue;
            Tensor target = Tensor::placed(infos[i].dataType, infos[i].shape, place, scratch.arena);
            if (outputs[i].dataType() != target.dataType() || outputs[i].byteCount() != target.byteCount())
                throw ProgramError::executionFailed("", "result does not have its planned type");
            if (target.byteCount() > 0) std::memcpy(place, outputs[i].rawData(), target.byteCount());
            outputs[i] = std::move(target);
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        frame[static_cast<size_t>(step.outputs[i])].tensor = std::move(outputs[i]);
}

void FunctionPlan::runList(const Step& step, Frame& frame, Scratch& scratch) const {
    auto& pointers = scratch.pointers;
    pointers.clear();
    for (int32_t slot : step.inputs)
        pointers.push_back(resolve(slot, frame));
    ListKernelCall call;
    if (step.listInput >= 0) {
        auto& list = frame[static_cast<size_t>(step.listInput)].list;
        call.list = step.takeList ? std::move(list) : list;
        if (!call.list) throw ProgramError::executionFailed("", "ls holds no list");
    }
    call.inputs = pointers;
    call.maxElements = limits_.maxTensorElements;
    ListKernelResult result = step.listKernel->compute(call);
    checkValue(result.tensor, result.list.get(), step.declared[0], "result");
    FrameValue& output = frame[static_cast<size_t>(step.outputs[0])];
    output.tensor = std::move(result.tensor);
    output.list = std::move(result.list);
}

std::vector<FunctionPlan::FrameValue> FunctionPlan::runBlock(const StepBlock& block, Frame& frame,
                                                             std::span<Tensor> states,
                                                             Scratch& scratch) const {
    runSteps(block.steps, frame, states, scratch);
    std::vector<FrameValue> outputs;
    outputs.reserve(block.outputs.size());
    for (int32_t slot : block.outputs)
        outputs.push_back(fetch(slot, frame));
    for (int32_t slot : block.locals)
        frame[static_cast<size_t>(slot)] = FrameValue{};
    return outputs;
}

void FunctionPlan::runCond(const Step& step, Frame& frame, std::span<Tensor> states, Scratch& scratch) const {
    const bool chosen = isTrue(*resolve(step.inputs[0], frame), "pred");
    std::vector<FrameValue> outputs = runBlock(step.blocks[chosen ? 0 : 1], frame, states, scratch);
    for (size_t i = 0; i < outputs.size(); ++i) {
        checkValue(outputs[i].tensor, outputs[i].list.get(), step.declared[i],
                   chosen ? "true branch result" : "false branch result", static_cast<int64_t>(i));
        frame[static_cast<size_t>(step.outputs[i])] = std::move(outputs[i]);
    }
}

void FunctionPlan::runWhileLoop(const Step& step, Frame& frame, std::span<Tensor> states,
                                Scratch& scratch) const {
    const StepBlock& condition = step.blocks[0];
    const StepBlock& body = step.blocks[1];
    std::vector<FrameValue> variables;
    variables.reserve(step.inputs.size());
    for (int32_t slot : step.inputs)
        variables.push_back(fetch(slot, frame));
    auto checkVariables = [&](std::string_view what) {
        for (size_t i = 0; i < variables.size(); ++i) {
            const auto index = static_cast<int64_t>(i);
            checkValue(variables[i].tensor, variables[i].list.get(), condition.inputTypes[i], what, index);
            checkValue(variables[i].tensor, variables[i].list.get(), body.inputTypes[i], what, index);
        }
    };
    checkVariables("initial value of loop variable");
    for (int64_t iteration = 0;; ++iteration) {
        for (size_t i = 0; i < variables.size(); ++i)
            frame[static_cast<size_t>(condition.inputs[i])] = variables[i];
        const std::vector<FrameValue> go = runBlock(condition, frame, states, scratch);
        if (go[0].list || !isTrue(go[0].tensor, "the loop condition")) break;
        if (iteration >= limits_.maxLoopIterations)
            throw ProgramError::executionFailed("", "while_loop did not finish within " +
                                                        std::to_string(limits_.maxLoopIterations) +
                                                        " iterations (the loop iteration limit)");
        for (size_t i = 0; i < variables.size(); ++i)
            frame[static_cast<size_t>(body.inputs[i])] = std::move(variables[i]);
        variables = runBlock(body, frame, states, scratch);
        checkVariables("body result for loop variable");
    }
    for (size_t i = 0; i < variables.size(); ++i) {
        checkValue(variables[i].tensor, variables[i].list.get(), step.declared[i], "result",
                   static_cast<int64_t>(i));
        frame[static_cast<size_t>(step.outputs[i])] = std::move(variables[i]);
    }
}

FunctionPlan::NamedTensors FunctionPlan::run(const NamedTensors& inputs, NamedTensors* states) const {
    std::vector<Tensor> ordered;
    ordered.reserve(inputs_.size());
    for (const auto& input : inputs_) {
        const auto found = inputs.find(input.name);
        if (found == inputs.end()) throw ProgramError::invalidInput("missing input " + input.name);
        ordered.push_back(found->second);
    }
    if (inputs.size() != inputs_.size()) {
        for (const auto& [name, tensor] : inputs) {
            bool known = false;
            for (const auto& input : inputs_)
                known = known || input.name == name;
            if (!known) throw ProgramError::invalidInput("function " + name_ + " has no input " + name);
        }
    }
    std::vector<Tensor> stateBuffers;
    for (const auto& state : states_) {
        if (states == nullptr || !states->contains(state.name))
            throw ProgramError::invalidInput("missing state " + state.name);
        stateBuffers.push_back(states->at(state.name));
    }
    std::vector<Tensor> results = run(ordered, stateBuffers);
    for (size_t i = 0; i < states_.size(); ++i)
        (*states)[states_[i].name] = stateBuffers[i];
    NamedTensors named;
    for (size_t i = 0; i < results.size(); ++i)
        named[outputs_[i].name] = std::move(results[i]);
    return named;
}

}  // namespace platform::ml::program
