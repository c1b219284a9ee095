// Fuzz target: the ML-program text parser, the validator, the planning of every
// function (type inference, constant folding) and one run of each function whose
// inputs have small fixed shapes (filled with a ramp of values). Any exception
// other than ProgramError, any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"

using namespace platform::ml::program;

namespace {

/// A tensor of the declared type with small varied values, or nothing when the
/// type has unknown or too many elements.
bool makeInput(const Type& type, Tensor& tensor) {
    const auto count = elementCount(type.shape, 4096);
    if (!count || type.dataType == DataType::string || isSubByte(type.dataType)) return false;
    tensor = Tensor::zeros(type.dataType, type.shape);
    auto* bytes = static_cast<uint8_t*>(tensor.mutableRawData());
    for (size_t i = 0; i < tensor.byteCount(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 37 + 11) % 7);
    if (type.dataType == DataType::boolean)
        for (size_t i = 0; i < tensor.byteCount(); ++i)
            bytes[i] &= 1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LoadedProgram::Options options;
    options.limits.maxTensorElements = int64_t{1} << 20;
    options.limits.maxLiteralNodes = int64_t{1} << 16;
    options.limits.maxLoopIterations = 1000;
    try {
        const auto program =
            LoadedProgram::fromProgram(parseProgram(text, ParseOptions{"fuzz.mil", options.limits}), options);
        for (const auto& name : program->functionNames()) {
            const FunctionPlan& plan = program->function(name);
            std::vector<Tensor> inputs(plan.inputs().size()), states(plan.states().size());
            bool runnable = true;
            for (size_t i = 0; i < inputs.size() && runnable; ++i)
                runnable = makeInput(plan.inputs()[i].type, inputs[i]);
            for (size_t i = 0; i < states.size() && runnable; ++i)
                runnable = makeInput(plan.states()[i].type, states[i]);
            if (!runnable) continue;
            try {
                plan.run(inputs, states);
            } catch (const ProgramError&) {
            }
        }
    } catch (const ProgramError&) {
    }
    return 0;
}
