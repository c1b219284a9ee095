#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/program/Int8Arithmetic.hpp"
#include "platform/ml/program/Operation.hpp"
#include "platform/ml/program/Opset.hpp"
#include "platform/ml/program/ValueInfo.hpp"

/// What a kernel factory sees of an operation while a function is planned: its
/// parameters (looked up among the arguments, then among the attributes, where
/// older constexpr operations keep them), what is known of the values bound to
/// them, and the opset that decides the operation's semantics.
///
/// `input`/`optionalInput`/`inputList` add the bound values to the kernel's input
/// list and return their positions in it; the `…Parameter` functions read values
/// that must be known at load time (literals, const and constexpr results).
/// Parameters nobody asks for are ignored. References returned by `info` and
/// `constant` stay valid for the whole planning of the function.
namespace platform::ml::program {

class QuantizedWeight;

class KernelBuilder {
public:
    /// The plan's side: slots for variables and literals, and what is known of them.
    class Source {
    public:
        virtual int32_t slotForVariable(const std::string& name) = 0;
        virtual int32_t slotForLiteral(const Value& literal) = 0;
        virtual const ValueInfo& info(int32_t slot) const = 0;
        /// The compact form of a constant kept compact (its `info` expands it), or nullptr.
        virtual std::shared_ptr<const QuantizedWeight> quantizedValue(int32_t slot) const {
            (void)slot;
            return nullptr;
        }
        /// How int8-weight products are computed in this plan.
        virtual Int8Arithmetic int8Arithmetic() const { return Int8Arithmetic::exact; }

    protected:
        ~Source() = default;
    };

    KernelBuilder(const Operation& operation, Opset opset, Source& source);

    const Operation& operation() const { return operation_; }
    Opset opset() const { return opset_; }
    Int8Arithmetic int8Arithmetic() const { return source_.int8Arithmetic(); }
    size_t resultCount() const { return operation_.results.size(); }

    bool has(std::string_view parameter) const;
    int input(std::string_view parameter);
    /// -1 when the parameter is absent.
    int optionalInput(std::string_view parameter);
    /// A tuple parameter ("(a, b, …)"); a single binding gives one element.
    std::vector<int> inputList(std::string_view parameter);
    const ValueInfo& info(int position) const;
    const std::vector<int32_t>& inputSlots() const { return slots_; }

    /// The compact form of a constant parameter, without expanding it: a dequantising
    /// constexpr result kept compact, or a known fp16/fp32 value. nullptr otherwise
    /// (absent, not constant, other types); the parameter is not added to the inputs.
    std::shared_ptr<const QuantizedWeight> compactConstant(std::string_view parameter);
    /// The known value of a parameter, nullptr when absent; fails when not known at load.
    const Tensor* constant(std::string_view parameter);
    int64_t intParameter(std::string_view parameter, std::optional<int64_t> fallback = std::nullopt);
    std::vector<int64_t> intsParameter(std::string_view parameter,
                                       std::optional<std::vector<int64_t>> fallback = std::nullopt);
    double floatParameter(std::string_view parameter, std::optional<double> fallback = std::nullopt);
    std::vector<float> floatsParameter(std::string_view parameter);
    bool boolParameter(std::string_view parameter, std::optional<bool> fallback = std::nullopt);
    std::vector<bool> boolsParameter(std::string_view parameter,
                                     std::optional<std::vector<bool>> fallback = std::nullopt);
    std::string stringParameter(std::string_view parameter,
                                std::optional<std::string> fallback = std::nullopt);

    [[noreturn]] void fail(std::string_view reason) const;

private:
    int32_t slotOf(std::string_view parameter, bool required);
    int addPosition(int32_t slot);

    const Operation& operation_;
    Opset opset_;
    Source& source_;
    std::vector<int32_t> slots_;
};

}  // namespace platform::ml::program
