#pragma once

#include <memory>
#include <string_view>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/Opset.hpp"

/// The operations this runtime implements: for each operation name, the factory
/// that makes its kernel and the opset that introduced it. Factories read the
/// opset from the builder where an operation's meaning changed between opsets.
///
/// Operation families register themselves from the files under `kernels/`
/// through the `register…Kernels` functions declared in kernels/KernelFamilies.hpp.
namespace platform::ml::program {

using KernelFactory = std::unique_ptr<Kernel> (*)(KernelBuilder& builder);

struct KernelEntry {
    KernelFactory factory = nullptr;
    Opset introduced = Opset::iOS15;
};

/// The entry for `operationType`, or nullptr when the operation is not implemented.
const KernelEntry* findKernel(std::string_view operationType);

}  // namespace platform::ml::program
