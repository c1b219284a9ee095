#pragma once

#include <vector>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

/// Re-checks a kernel's shape rules against the actual inputs of a run.
///
/// The plan runs `infer` again at run time only when some output shape was not
/// fixed at plan time. A kernel whose output shape can be fixed while an input's
/// size is still unknown (scatter: the output has the data's shape whatever the
/// indices' length) must repeat the checks before computing, or it could index
/// past the end of a smaller-than-declared input. Internal to the interpreter.
namespace platform::ml::program {

inline void recheckShapes(const Kernel& kernel, const KernelCall& call) {
    std::vector<ValueInfo> inputs;
    inputs.reserve(call.inputs.size());
    for (const Tensor* input : call.inputs)
        inputs.push_back(ValueInfo::of(*input));
    std::vector<ValueInfo> outputs(call.outputs.size());
    kernel.infer(inputs, outputs);
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].shape != call.outputInfos[i].shape)
            shapeError("the inputs give result shape " + shapeText(outputs[i].shape) + ", not " +
                       shapeText(call.outputInfos[i].shape));
}

}  // namespace platform::ml::program
