#pragma once

#include <cstddef>
#include <optional>

#include "platform/ml/program/Kernel.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"

/// What the plan fused into a product kernel (Kernel::fuseActivation, Kernel::fuseResidual): an
/// activation, then a residual add read from one of the kernel's inputs. Linear and matmul
/// accept fusions on a prepared weight only (their OpenBLAS paths have no epilogue);
/// convolutions on every path.
namespace platform::ml::program {

class FusedEpilogue {
public:
    bool fuseActivation(ProductActivation activation) {
        if (activation_ != ProductActivation::none || residual_ > 0) return false;
        activation_ = activation;
        return true;
    }
    bool fuseResidual(size_t position) {
        if (residual_ > 0) return false;
        residual_ = position;
        return true;
    }

    bool hasResidual() const { return residual_ > 0; }

    /// The epilogue of one call: `bias` (may be null), the fused activation and residual (its fp32
    /// form kept alive in `residual`).
    ProductEpilogue forCall(const KernelCall& call, const float* bias,
                            std::optional<FloatInput>& residual) const {
        if (residual_ > 0) residual.emplace(*call.inputs[residual_]);
        return ProductEpilogue{bias, activation_, residual ? residual->data() : nullptr};
    }

private:
    ProductActivation activation_ = ProductActivation::none;
    size_t residual_ = 0;  // input position of the residual; 0: none (input 0 is always x)
};

}  // namespace platform::ml::program
