/*
 * Implements the lookups a kernel factory makes on one operation at plan time. Each parameter name
 * is resolved first among the operation's arguments, then among its attributes, to a slot that the
 * Source hands out for a variable or a literal. The input calls append that slot to slots_, whose
 * index is the position at which the kernel later finds that input, while the typed …Parameter
 * readers demand a value known at load and check its type and rank. Every rejection goes through
 * fail, which throws invalidProgram with an empty subject, so a factory stops at the first bad
 * parameter.
 */
#include "platform/ml/program/KernelBuilder.hpp"

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"

namespace platform::ml::program {

KernelBuilder::KernelBuilder(const Operation& operation, Opset opset, Source& source)
    : operation_(operation), opset_(opset), source_(source) {}

void KernelBuilder::fail(std::string_view reason) const {
    throw ProgramError::invalidProgram("", reason);
}

bool KernelBuilder::has(std::string_view parameter) const {
    return operation_.argument(parameter) != nullptr || operation_.attribute(parameter) != nullptr;
}

// An argument must bind exactly one value, so a tuple of two fails here (inputList takes tuples).
// The result is -1 only when the parameter is absent and not required.
int32_t KernelBuilder::slotOf(std::string_view parameter, bool required) {
    if (const Argument* argument = operation_.argument(parameter)) {
        if (argument->bindings.size() != 1)
            fail("parameter " + std::string(parameter) + " takes one value, " +
                 std::to_string(argument->bindings.size()) + " given");
        const Binding& binding = argument->bindings.front();
        return binding.isVariable() ? source_.slotForVariable(binding.variable)
                                    : source_.slotForLiteral(*binding.literal);
    }
    if (const Value* attribute = operation_.attribute(parameter)) return source_.slotForLiteral(*attribute);
    if (required) fail(operation_.type + " needs parameter " + std::string(parameter));
    return -1;
}

// Positions count up from 0 in the order the factory asks for them. The same slot asked for twice
// gets two positions.
int KernelBuilder::addPosition(int32_t slot) {
    slots_.push_back(slot);
    return static_cast<int>(slots_.size() - 1);
}

int KernelBuilder::input(std::string_view parameter) {
    return addPosition(slotOf(parameter, true));
}

int KernelBuilder::optionalInput(std::string_view parameter) {
    const int32_t slot = slotOf(parameter, false);
    return slot < 0 ? -1 : addPosition(slot);
}

// Each binding of a tuple argument gets its own position, in order, and an empty tuple gives an
// empty list. Without an argument the parameter falls to input, which reads an attribute or fails
// when the parameter is absent.
std::vector<int> KernelBuilder::inputList(std::string_view parameter) {
    std::vector<int> positions;
    if (const Argument* argument = operation_.argument(parameter)) {
        for (const auto& binding : argument->bindings)
            positions.push_back(addPosition(binding.isVariable() ? source_.slotForVariable(binding.variable)
                                                                 : source_.slotForLiteral(*binding.literal)));
        return positions;
    }
    positions.push_back(input(parameter));
    return positions;
}

const ValueInfo& KernelBuilder::info(int position) const {
    return source_.info(slots_.at(static_cast<size_t>(position)));
}

// An absent parameter gives nullptr, but one that is present and not known at load fails. The
// pointer refers into the ValueInfo that the Source returned.
const Tensor* KernelBuilder::constant(std::string_view parameter) {
    const int32_t slot = slotOf(parameter, false);
    if (slot < 0) return nullptr;
    const ValueInfo& known = source_.info(slot);
    if (!known.hasValue())
        fail("parameter " + std::string(parameter) + " must be known when the program is loaded");
    return &known.value;
}

// A compact form kept by the Source is returned first. Otherwise only a known fp16 or fp32 value
// is wrapped, so an integer or unknown value gives nullptr without failing. Unlike input, this
// adds nothing to slots_.
std::shared_ptr<const QuantizedWeight> KernelBuilder::compactConstant(std::string_view parameter) {
    const int32_t slot = slotOf(parameter, false);
    if (slot < 0) return nullptr;
    if (auto quantized = source_.quantizedValue(slot)) return quantized;
    const ValueInfo& known = source_.info(slot);
    if (!known.hasValue() || (known.dataType != DataType::float16 && known.dataType != DataType::float32))
        return nullptr;
    return std::make_shared<const QuantizedWeight>(known.value);
}

namespace {

// Turns an absent parameter into a failure. A present but unknown one has already failed inside
// constant.
const Tensor& requireValue(KernelBuilder& builder, std::string_view parameter) {
    const Tensor* value = builder.constant(parameter);
    if (value == nullptr)
        builder.fail(builder.operation().type + " needs parameter " + std::string(parameter));
    return *value;
}

// Rank 0 and a one-element rank-1 tensor both count as scalars: shape [1] passes and [1, 1] fails.
void requireScalar(const KernelBuilder& builder, const Tensor& value, std::string_view parameter) {
    if (value.elementCount() != 1 || value.rank() > 1)
        builder.fail("parameter " + std::string(parameter) + " must be a scalar");
}

}  // namespace

int64_t KernelBuilder::intParameter(std::string_view parameter, std::optional<int64_t> fallback) {
    // The fallback is used only when the parameter is absent. A present parameter is always
    // checked, so a wrong type fails even when a fallback is given.
    if (!has(parameter) && fallback) return *fallback;
    const Tensor& value = requireValue(*this, parameter);
    requireScalar(*this, value, parameter);
    if (!isInteger(value.dataType())) fail("parameter " + std::string(parameter) + " must be an integer");
    return value.elementAsInt64(0);
}

std::vector<int64_t> KernelBuilder::intsParameter(std::string_view parameter,
                                                  std::optional<std::vector<int64_t>> fallback) {
    if (!has(parameter) && fallback) return *fallback;
    const Tensor& value = requireValue(*this, parameter);
    // A scalar has rank 0 and passes, giving a list of one element.
    if (!isInteger(value.dataType()) || value.rank() > 1)
        fail("parameter " + std::string(parameter) + " must be a list of integers");
    std::vector<int64_t> values(static_cast<size_t>(value.elementCount()));
    for (int64_t i = 0; i < value.elementCount(); ++i)
        values[static_cast<size_t>(i)] = value.elementAsInt64(i);
    return values;
}

double KernelBuilder::floatParameter(std::string_view parameter, std::optional<double> fallback) {
    if (!has(parameter) && fallback) return *fallback;
    const Tensor& value = requireValue(*this, parameter);
    requireScalar(*this, value, parameter);
    // Every type other than string, booleans included, is read as a number.
    if (value.dataType() == DataType::string)
        fail("parameter " + std::string(parameter) + " must be a number");
    return value.elementAsDouble(0);
}

std::vector<float> KernelBuilder::floatsParameter(std::string_view parameter) {
    const Tensor& value = requireValue(*this, parameter);
    if (value.dataType() == DataType::string)
        fail("parameter " + std::string(parameter) + " must hold numbers");
    return value.toFloat32();
}

bool KernelBuilder::boolParameter(std::string_view parameter, std::optional<bool> fallback) {
    if (!has(parameter) && fallback) return *fallback;
    const Tensor& value = requireValue(*this, parameter);
    requireScalar(*this, value, parameter);
    if (value.dataType() != DataType::boolean)
        fail("parameter " + std::string(parameter) + " must be a bool");
    // Booleans are read as one byte each, any nonzero byte meaning true.
    return value.data<uint8_t>()[0] != 0;
}

std::vector<bool> KernelBuilder::boolsParameter(std::string_view parameter,
                                                std::optional<std::vector<bool>> fallback) {
    if (!has(parameter) && fallback) return *fallback;
    const Tensor& value = requireValue(*this, parameter);
    if (value.dataType() != DataType::boolean || value.rank() > 1)
        fail("parameter " + std::string(parameter) + " must be a list of bools");
    std::vector<bool> values(static_cast<size_t>(value.elementCount()));
    for (int64_t i = 0; i < value.elementCount(); ++i)
        values[static_cast<size_t>(i)] = value.data<uint8_t>()[i] != 0;
    return values;
}

std::string KernelBuilder::stringParameter(std::string_view parameter, std::optional<std::string> fallback) {
    if (!has(parameter) && fallback) return *fallback;
    const Tensor& value = requireValue(*this, parameter);
    // Only the element count is checked, so a one-element string tensor of any rank passes.
    if (value.dataType() != DataType::string || value.elementCount() != 1)
        fail("parameter " + std::string(parameter) + " must be a string");
    return value.strings().front();
}

}  // namespace platform::ml::program
