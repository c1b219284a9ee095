// const and identity (the constexpr operations are in CompressionKernels.cpp).
#include <cstring>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

/// The result is the input itself (no copy): const, identity.
class PassThroughKernel final : public Kernel {
public:
    // The output's value information is the input's, unchanged.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        outputs[0] = inputs[0];
    }
    // The output value is assigned from the input value rather than written into a buffer, which
    // is why allocatesOutputs answers true.
    void compute(const KernelCall& call) const override { call.outputs[0] = *call.inputs[0]; }
    bool allocatesOutputs() const override { return true; }
};

std::unique_ptr<Kernel> makeConst(KernelBuilder& builder) {
    // Only const rejects operation arguments, through builder.fail; identity accepts whatever
    // arguments it is given.
    if (!builder.operation().arguments.empty()) builder.fail("const takes no arguments");
    builder.input("val");
    return std::make_unique<PassThroughKernel>();
}

std::unique_ptr<Kernel> makeIdentity(KernelBuilder& builder) {
    builder.input("x");
    return std::make_unique<PassThroughKernel>();
}

}  // namespace

void registerConstantKernels(KernelTable& table) {
    // Both names build the same pass-through kernel and differ only in the input's name and the
    // argument check.
    table["const"] = {makeConst, Opset::iOS15};
    table["identity"] = {makeIdentity, Opset::iOS15};
}

}  // namespace platform::ml::program
