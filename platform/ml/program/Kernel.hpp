#pragma once

#include <memory>
#include <span>

#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/ValueInfo.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"

/// The executable form of one operation, made once when a function is planned
/// (KernelBuilder reads the operation's constant parameters then) and shared by
/// every run: `infer` and `compute` must not modify the kernel, so one plan can
/// run on several threads at once.
///
/// `infer` derives the outputs' element types and shapes from the inputs'. It runs
/// at plan time with possibly unknown sizes (it then leaves the sizes it cannot
/// derive unknown) and, for operations whose output shapes were not all fixed at
/// plan time, again at run time with everything known. It reports a mismatch by
/// throwing `ProgramError` (invalidProgram, subject left empty); the plan adds the
/// operation and turns it into an execution failure at run time.
///
/// `compute` fills the outputs, which the plan has allocated with the inferred
/// types and shapes, unless `allocatesOutputs()` (views of an input, shapes known
/// only from the data), in which case it sets them itself.
namespace platform::ml::program {

class QuantizedWeight;

struct KernelCall {
    std::span<const Tensor* const> inputs;
    std::span<const ValueInfo> outputInfos;
    std::span<Tensor> outputs;
};

class Kernel {
public:
    virtual ~Kernel() = default;

    virtual void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const = 0;
    virtual void compute(const KernelCall& call) const = 0;

    /// Number of results the operation produces.
    virtual size_t outputCount() const { return 1; }
    virtual bool allocatesOutputs() const { return false; }
    /// Whether the kernel computes its result correctly when its output is given the very storage of
    /// its input 0 (it then leaves what does not change as it lies), so that a result may be written
    /// over an input no other step reads (FunctionPlan::run with result places). The default declines.
    virtual bool writesOverInput() const { return false; }
    /// Whether the plan may run the kernel at load time when all inputs are constants.
    virtual bool foldable() const { return true; }
    /// Whether the results depend on the inputs alone, so that the plan may keep them from one run to
    /// the next while those inputs stay the same (FunctionPlan.hpp, values kept between runs). Random
    /// draws decline.
    virtual bool deterministic() const { return true; }
    /// For constexpr operations whose result can stay compact (dequantised on use):
    /// the result in that form, given the constant inputs; nullptr otherwise.
    virtual std::shared_ptr<const QuantizedWeight> quantizedForm(
        std::span<const Tensor* const> inputs) const {
        (void)inputs;
        return nullptr;
    }

    /// Fusion, decided by the plan at load (before any run), for kernels of matrix products that
    /// apply an epilogue: whether the kernel takes over the activation that alone reads its result
    /// (then it computes activation(result)), and the residual add that alone reads that (then
    /// it computes … + residual, the residual being the input at `position`, which the plan appends
    /// to the step's inputs). The default declines.
    virtual bool fuseActivation(ProductActivation activation) {
        (void)activation;
        return false;
    }
    virtual bool fuseResidual(size_t position) {
        (void)position;
        return false;
    }
    /// Whether the kernel takes over the activation whose result alone is its input x (then it is
    /// given the activation's input and computes its product of activation(x)). The default declines.
    virtual bool fuseInputActivation(ProductActivation activation) {
        (void)activation;
        return false;
    }

    /// For a product of its input 0 by a constant weight prepared at load (PreparedProduct.hpp): that
    /// weight, by which the plan groups products that read the same input to run them together
    /// (passes/RunProductsTogether.cpp). The default: nullptr, for every other kernel.
    virtual const PreparedProduct* preparedWeight() const { return nullptr; }

    /// Activations of products in the integer int8 arithmetic (Int8Arithmetic.hpp), decided by the plan
    /// at load: whether the kernel takes `how` for quantising its input at position 0 (it declines
    /// when it has no such product, or cannot share the quantisation `how` names). The default
    /// declines; a kernel not asked keeps the default ActivationQuantization.
    virtual bool quantizeActivations(const ActivationQuantization& how) {
        (void)how;
        return false;
    }

    /// Layout fusion, decided by the plan at load for steps of fixed shapes: whether the kernel
    /// reads its input at `position` through the transpose by `perm` that alone fed it (then the
    /// input it is given is the transpose's source, of shape `source`, and it reads element i of
    /// the value at source index i permuted), or writes its result transposed by `perm` (the
    /// transpose that alone read it goes; the kernel's output has the transposed shape). The
    /// default declines.
    virtual bool absorbInputTranspose(size_t position, std::span<const int64_t> perm, const Shape& source) {
        (void)position;
        (void)perm;
        (void)source;
        return false;
    }
    virtual bool absorbOutputTranspose(std::span<const int64_t> perm) {
        (void)perm;
        return false;
    }
};

}  // namespace platform::ml::program
