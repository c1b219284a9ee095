#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/ml/program/KernelBuilder.hpp"
#include "platform/ml/program/ListValue.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/ValueInfo.hpp"

/// The executable form of a list operation (`make_list`, `list_write`, `list_read`,
/// `list_gather`, `list_scatter`, `list_length`; kernels/ListKernels.cpp).
///
/// List operations read at most one list (their `ls` parameter, which the plan
/// resolves and passes as the list's element description) and produce one result,
/// a list or a tensor. They are kept apart from `Kernel` because a list is not a
/// tensor: the plan keeps lists in their own frame entries and never folds list
/// operations at load. Like kernels, list kernels are made once at plan time and
/// must not change when computing, so one plan can run on several threads at once.
namespace platform::ml::program {

struct ListKernelCall {
    /// The input list, nullptr for `make_list`. When the call holds the only handle
    /// (`use_count() == 1`) the kernel may change it in place and return it.
    std::shared_ptr<ListValue> list;
    /// The tensor inputs, in the order the factory added them to the builder.
    std::span<const Tensor* const> inputs;
    /// Upper bound of list lengths and of the elements of a tensor result.
    int64_t maxElements = INT64_MAX;
};

struct ListKernelResult {
    Tensor tensor;
    std::shared_ptr<ListValue> list;
};

class ListKernel {
public:
    virtual ~ListKernel() = default;

    /// Whether the result is a list; `result()` then describes its elements.
    bool producesList() const { return producesList_; }
    /// What is known of the result at plan time (sizes may be unknown).
    const ValueInfo& result() const { return result_; }

    virtual ListKernelResult compute(ListKernelCall& call) const = 0;

protected:
    ListKernel(bool producesList, ValueInfo result)
        : producesList_(producesList), result_(std::move(result)) {}

private:
    bool producesList_;
    ValueInfo result_;
};

/// Makes the kernel of a list operation; `listElement` describes the elements of the
/// operation's `ls` argument (nullptr when it has none). Throws `ProgramError`
/// (invalidProgram, subject left empty) for arguments that do not fit.
using ListKernelFactory = std::unique_ptr<ListKernel> (*)(KernelBuilder& builder,
                                                          const ValueInfo* listElement);

/// The factory for `operationType`, or nullptr when it is not a list operation.
ListKernelFactory findListKernel(std::string_view operationType);

}  // namespace platform::ml::program
