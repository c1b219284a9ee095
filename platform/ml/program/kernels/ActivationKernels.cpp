// Activation functions, including the per-channel prelu and softplus_parametric. The common ones
// are written so that their loops vectorise (selects instead of fmax, fastSigmoid instead of exp):
// a NaN gives what fmax would.
#include <algorithm>
#include <cmath>

#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/UnaryKernels.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

// Uses the stable form log1p(exp(-|x|)) + max(x, 0). For x = 100 the exp term is tiny and the
// result is about 100, where log(1 + exp(100)) would overflow float exp to infinity.
float softplus(float x) {
    return std::log1p(std::exp(-std::fabs(x))) + std::fmax(x, 0.0f);
}

std::unique_ptr<Kernel> makeGelu(KernelBuilder& builder) {
    // A missing mode defaults to EXACT. Each recognised mode picks a different elementwise
    // operation, and any other string goes to builder.fail.
    const std::string mode = builder.stringParameter("mode", "EXACT");
    if (mode == "EXACT")
        return makeUnary(builder, ExactGeluOperation{});
    if (mode == "TANH_APPROXIMATION")
        return makeUnary(builder, TanhGeluOperation{});
    if (mode == "SIGMOID_APPROXIMATION")
        return makeUnary(builder, [](float x) { return x * fastSigmoid(1.702f * x); });
    builder.fail("unknown gelu mode " + mode);
}

// Narrows the builder's float parameter to float once, at build time, so the lambdas below capture
// plain floats.
float parameter(KernelBuilder& builder, const char* name) {
    return static_cast<float>(builder.floatParameter(name));
}

/// prelu and softplus_parametric: parameters per channel (axis 1).
class ChannelActivationKernel final : public Kernel {
public:
    enum class Kind { prelu, softplusParametric };

    ChannelActivationKernel(Kind kind, std::vector<float> alpha, std::vector<float> beta)
        : kind_(kind), alpha_(std::move(alpha)), beta_(std::move(beta)) {}

    // Checks the rank and channel count only where they are known, so a partly known shape passes
    // through. A single alpha value applies to every channel.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        if (x.rankKnown && x.rank() < 3) shapeError("x must have rank 3 or more");
        if (x.rankKnown && x.shape[1] >= 0 && x.shape[1] != static_cast<int64_t>(alpha_.size()) &&
            alpha_.size() != 1)
            shapeError("alpha has " + std::to_string(alpha_.size()) + " values for " +
                       std::to_string(x.shape[1]) + " channels");
        // The output has x's type and shape, with no known value.
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    // Treats x as [outer, channels, inner], where inner is the product of dimensions 2 and up. For
    // shape [2, 3, 4, 5], inner is 20 and element (n = 1, c = 2) starts at (1 * 3 + 2) * 20 = 100.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        const int64_t channels = x.shape()[1];
        const int64_t inner = product(x.shape(), 2, x.shape().size());
        const int64_t outer = x.shape()[0];
        const float* source = in.data();
        float* target = out.data();
        for (int64_t n = 0; n < outer; ++n) {
            for (int64_t c = 0; c < channels; ++c) {
                // A one-element alpha broadcasts over all channels; otherwise alpha is indexed by
                // channel.
                const auto index = alpha_.size() == 1 ? 0 : static_cast<size_t>(c);
                const float alpha = alpha_[index];
                // prelu has an empty beta, so 0 is used and ignored by the prelu branch.
                const float beta =
                    beta_.empty() ? 0.0f : beta_[beta_.size() == 1 ? 0 : static_cast<size_t>(c)];
                const int64_t base = (n * channels + c) * inner;
                for (int64_t i = 0; i < inner; ++i) {
                    const float v = source[base + i];
                    // For prelu a NaN input is not > 0, so it yields alpha * NaN, which is NaN.
                    target[base + i] =
                        kind_ == Kind::prelu ? (v > 0 ? v : alpha * v) : alpha * softplus(beta * v);
                }
            }
        }
        out.finish();
    }

private:
    Kind kind_;
    std::vector<float> alpha_;
    std::vector<float> beta_;
};

// prelu reads only alpha; its beta stays empty.
std::unique_ptr<Kernel> makePrelu(KernelBuilder& builder) {
    builder.input("x");
    return std::make_unique<ChannelActivationKernel>(ChannelActivationKernel::Kind::prelu,
                                                     builder.floatsParameter("alpha"), std::vector<float>{});
}

std::unique_ptr<Kernel> makeSoftplusParametric(KernelBuilder& builder) {
    builder.input("x");
    auto alpha = builder.floatsParameter("alpha");
    auto beta = builder.floatsParameter("beta");
    // Equal lengths let compute index beta the same way as alpha, including the one-value
    // broadcast.
    if (alpha.size() != beta.size()) builder.fail("alpha and beta differ in length");
    return std::make_unique<ChannelActivationKernel>(ChannelActivationKernel::Kind::softplusParametric,
                                                     std::move(alpha), std::move(beta));
}

}  // namespace

// Maps each operation name to a factory plus the opset it requires. Parameters are read when the
// kernel is built and captured by value, so compute never reads them again.
void registerActivationKernels(KernelTable& table) {
    // With the 0 as the first argument, std::max returns 0 for a NaN input, matching fmax.
    table["relu"] = {[](KernelBuilder& b) { return makeUnary(b, [](float x) { return std::max(0.0f, x); }); },
                     Opset::iOS15};
    // Clamps to [0, 6]: -1 gives 0, 3 gives 3 and 8 gives 6.
    table["relu6"] = {[](KernelBuilder& b) {
                          return makeUnary(b, [](float x) { return std::min(std::max(0.0f, x), 6.0f); });
                      },
                      Opset::iOS15};
    table["sigmoid"] = {[](KernelBuilder& b) { return makeUnary(b, [](float x) { return fastSigmoid(x); }); },
                        Opset::iOS15};
    table["tanh"] = {[](KernelBuilder& b) { return makeUnary(b, TanhOperation{}); }, Opset::iOS15};
    table["silu"] = {
        [](KernelBuilder& b) { return makeUnary(b, [](float x) { return x * fastSigmoid(x); }); },
        Opset::iOS15};
    table["gelu"] = {makeGelu, Opset::iOS15};
    table["softplus"] = {[](KernelBuilder& b) { return makeUnary(b, softplus); }, Opset::iOS15};
    table["softsign"] = {
        [](KernelBuilder& b) { return makeUnary(b, [](float x) { return x / (1.0f + std::fabs(x)); }); },
        Opset::iOS15};
    // Zero takes the exponential branch, which gives alpha * (exp(0) - 1) = 0.
    table["elu"] = {[](KernelBuilder& b) {
                        const float alpha = parameter(b, "alpha");
                        return makeUnary(
                            b, [alpha](float x) { return x > 0 ? x : alpha * (std::exp(x) - 1.0f); });
                    },
                    Opset::iOS15};
    table["leaky_relu"] = {[](KernelBuilder& b) {
                               const float alpha = parameter(b, "alpha");
                               return makeUnary(b, [alpha](float x) { return x >= 0 ? x : alpha * x; });
                           },
                           Opset::iOS15};
    // Values below alpha become 0 and the others pass through: with alpha = 1, 0.5 gives 0 and 1
    // gives 1.
    table["thresholded_relu"] = {[](KernelBuilder& b) {
                                     const float alpha = parameter(b, "alpha");
                                     return makeUnary(b, [alpha](float x) { return x >= alpha ? x : 0.0f; });
                                 },
                                 Opset::iOS15};
    // beta caps both branches: with alpha = 0.1 and beta = 6, x = 8 gives 6 and x = -10 gives -1.
    table["clamped_relu"] = {[](KernelBuilder& b) {
                                 const float alpha = parameter(b, "alpha");
                                 const float beta = parameter(b, "beta");
                                 return makeUnary(b, [alpha, beta](float x) {
                                     return x >= 0 ? std::fmin(beta, x) : std::fmin(beta, alpha * x);
                                 });
                             },
                             Opset::iOS15};
    table["linear_activation"] = {[](KernelBuilder& b) {
                                      const float alpha = parameter(b, "alpha");
                                      const float beta = parameter(b, "beta");
                                      return makeUnary(b,
                                                       [alpha, beta](float x) { return alpha * x + beta; });
                                  },
                                  Opset::iOS15};
    table["scaled_tanh"] = {[](KernelBuilder& b) {
                                const float alpha = parameter(b, "alpha");
                                const float beta = parameter(b, "beta");
                                return makeUnary(b, ScaledTanhOperation{alpha, beta});
                            },
                            Opset::iOS15};
    // Clamps alpha * x + beta to [0, 1]: with alpha = 0.2 and beta = 0.5, x = 1 gives 0.7 and x =
    // 5 gives 1.
    table["sigmoid_hard"] = {[](KernelBuilder& b) {
                                 const float alpha = parameter(b, "alpha");
                                 const float beta = parameter(b, "beta");
                                 return makeUnary(b, [alpha, beta](float x) {
                                     return std::min(std::max(0.0f, alpha * x + beta), 1.0f);
                                 });
                             },
                             Opset::iOS15};
    // Both per-channel activations share ChannelActivationKernel and differ only in their Kind.
    table["prelu"] = {makePrelu, Opset::iOS15};
    table["softplus_parametric"] = {makeSoftplusParametric, Opset::iOS15};
}

}  // namespace platform::ml::program
