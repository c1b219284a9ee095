#pragma once

#include <vector>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/ProgramError.hpp"

/// A run-time repeat of a kernel's shape inference on the actual inputs, for kernels whose outputs
/// were fixed at plan time while some input sizes were not (a `?` in a parameter's declared type): the
/// plan then skips inference when running, and the kernel must not trust sizes it never checked.
/// Cheap (shape arithmetic only). Internal to the interpreter.
namespace platform::ml::program {

/// Throws `ProgramError` (executionFailed) when the inputs do not fit or the outputs would differ.
inline void checkShapesAtRunTime(const Kernel& kernel, const KernelCall& call) {
    std::vector<ValueInfo> inputs;
    inputs.reserve(call.inputs.size());
    for (const Tensor* input : call.inputs)
        inputs.push_back(ValueInfo::of(*input));
    std::vector<ValueInfo> outputs(call.outputs.size());
    try {
        kernel.infer(inputs, outputs);
    } catch (const ProgramError& error) {
        throw ProgramError::executionFailed("", error.what());
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].shape != call.outputs[i].shape())
            throw ProgramError::executionFailed("", "the inputs' sizes do not give the planned output sizes");
}

}  // namespace platform::ml::program
