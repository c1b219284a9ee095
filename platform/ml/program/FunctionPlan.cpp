#include "platform/ml/program/FunctionPlan.hpp"

#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/KernelRegistry.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"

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

}  // namespace

struct FunctionPlan::Slot {
    enum class Kind { input, state, constant, computed };
    Kind kind = Kind::computed;
    int32_t index = -1;  // input or state position
    ValueInfo info;      // at plan time; the value for constants
    /// A constant kept compact: `info.value` is made from it when first asked for.
    std::shared_ptr<const QuantizedWeight> quantized;
};

struct FunctionPlan::Step {
    enum class Kind { kernel, readState, writeState };
    Kind kind = Kind::kernel;
    std::unique_ptr<Kernel> kernel;
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::vector<ValueInfo> outputInfos;
    std::vector<Type> declared;
    bool fixedShapes = false;
    int32_t state = -1;
    std::vector<int32_t> release;
    std::string subject;
};

class FunctionPlan::Builder final : public KernelBuilder::Source {
public:
    Builder(FunctionPlan& plan, const Function& function) : plan_(plan), function_(function) {}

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
        for (const auto& operation : function_.body.operations) {
            try {
                plan(operation);
            } catch (const ProgramError& error) {
                if (error.kind() != ProgramError::Kind::invalidProgram || error.location()) throw;
                throw ProgramError::invalidProgram(function_.name + "." + operation.subject(), error.reason())
                    .withLocation(plan_.fileName_, operation.location);
            }
        }
        for (const auto& output : function_.body.outputs) {
            plan_.outputSlots_.push_back(slotForVariable(output));
            (void)info(plan_.outputSlots_.back());  // expands a compact constant returned as it is
            plan_.outputs_.push_back(NamedType{output, *declared_.at(output), function_.body.location});
        }
        computeReleases();
    }

    int32_t slotForVariable(const std::string& name) override {
        const auto found = slotByName_.find(name);
        if (found == slotByName_.end())
            throw ProgramError::invalidProgram("", "variable " + name + " is not defined");
        return found->second;
    }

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
    int32_t addSlot(Slot slot, const std::string& name) {
        plan_.slots_.push_back(std::make_unique<Slot>(std::move(slot)));
        const auto index = static_cast<int32_t>(plan_.slots_.size() - 1);
        slotByName_[name] = index;
        return index;
    }

    void plan(const Operation& operation) {
        for (const auto& result : operation.results)
            declared_[result.name] = &result.type;
        if (operation.type == "read_state" || operation.type == "write_state" ||
            operation.type == "coreml_update_state") {
            planState(operation);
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
        plan_.steps_.push_back(std::move(step));
    }

    void planState(const Operation& operation) {
        // coreml_update_state(state, value) is write_state(input = state, data = value) followed by a
        // read_state giving the result.
        const bool update = operation.type == "coreml_update_state";
        const Argument* input = operation.argument(update ? "state" : "input");
        if (input == nullptr || input->bindings.size() != 1 || !input->bindings[0].isVariable())
            throw ProgramError::invalidProgram("", operation.type + " needs a state as input");
        const int32_t stateSlot = slotForVariable(input->bindings[0].variable);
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
        plan_.steps_.push_back(std::move(step));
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
            plan_.steps_.push_back(std::move(read));
        }
    }

    void computeReleases() {
        std::vector<int64_t> lastUse(plan_.slots_.size(), -1);
        for (size_t i = 0; i < plan_.steps_.size(); ++i)
            for (int32_t slot : plan_.steps_[i].inputs)
                lastUse[static_cast<size_t>(slot)] = static_cast<int64_t>(i);
        for (int32_t slot : plan_.outputSlots_)
            lastUse[static_cast<size_t>(slot)] = -2;
        for (size_t i = 0; i < plan_.steps_.size(); ++i) {
            for (int32_t slot : plan_.steps_[i].outputs) {
                // Results nobody reads are dropped right after their step.
                if (lastUse[static_cast<size_t>(slot)] == -1) plan_.steps_[i].release.push_back(slot);
            }
        }
        for (size_t slot = 0; slot < plan_.slots_.size(); ++slot) {
            const auto kind = plan_.slots_[slot]->kind;
            if (kind != Slot::Kind::computed && kind != Slot::Kind::input) continue;
            if (lastUse[slot] >= 0)
                plan_.steps_[static_cast<size_t>(lastUse[slot])].release.push_back(
                    static_cast<int32_t>(slot));
        }
    }

    FunctionPlan& plan_;
    const Function& function_;
    std::unordered_map<std::string, int32_t> slotByName_;
    std::unordered_map<std::string, const Type*> declared_;
};

FunctionPlan::FunctionPlan(const Function& function, const std::string& fileName, const Limits& limits)
    : name_(function.name), fileName_(fileName), opset_(function.opset), limits_(limits) {
    Builder(*this, function).build();
}

FunctionPlan::~FunctionPlan() = default;

const Tensor* FunctionPlan::resolve(int32_t slot, const std::vector<Tensor>& frame) const {
    const Slot& info = *slots_[static_cast<size_t>(slot)];
    if (info.kind == Slot::Kind::constant) return &info.info.value;
    return &frame[static_cast<size_t>(slot)];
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

    std::vector<Tensor> frame(slots_.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        frame[static_cast<size_t>(inputSlots_[i])] = inputs[i];

    std::vector<const Tensor*> pointers;
    pointers.reserve(maxStepInputs_);
    std::vector<ValueInfo> inputInfos;
    std::vector<ValueInfo> outputInfos;
    std::vector<Tensor> outputs;
    outputs.reserve(maxStepOutputs_);

    for (const Step& step : steps_) {
        try {
            if (step.kind == Step::Kind::readState) {
                frame[static_cast<size_t>(step.outputs[0])] = states[static_cast<size_t>(step.state)].copy();
            } else if (step.kind == Step::Kind::writeState) {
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
            } else {
                pointers.clear();
                for (int32_t slot : step.inputs)
                    pointers.push_back(resolve(slot, frame));
                std::span<const ValueInfo> infos = step.outputInfos;
                if (!step.fixedShapes) {
                    inputInfos.clear();
                    for (const Tensor* input : pointers)
                        inputInfos.push_back(ValueInfo::of(*input));
                    outputInfos.assign(step.outputs.size(), ValueInfo{});
                    try {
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
                outputs.clear();
                for (size_t i = 0; i < infos.size(); ++i)
                    outputs.push_back(step.kernel->allocatesOutputs()
                                          ? Tensor()
                                          : Tensor::allocate(infos[i].dataType, infos[i].shape));
                step.kernel->compute(KernelCall{pointers, infos, outputs});
                for (size_t i = 0; i < outputs.size(); ++i)
                    frame[static_cast<size_t>(step.outputs[i])] = std::move(outputs[i]);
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
            frame[static_cast<size_t>(slot)] = Tensor();
    }

    std::vector<Tensor> results;
    results.reserve(outputSlots_.size());
    for (int32_t slot : outputSlots_)
        results.push_back(*resolve(slot, frame));
    return results;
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
