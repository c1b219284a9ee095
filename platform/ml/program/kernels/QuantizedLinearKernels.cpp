// linear and matmul with a compact constant weight (see QuantizedLinear.hpp).
//
// The weight is dequantised a tile of rows at a time into a buffer
// of at most kTileFloats floats, and each tile feeds one sgemm: for linear (and
// matmul with transpose_y) a tile of output columns, for matmul a slice of the
// inner dimension accumulated into the result.
#include <cblas.h>

#include <algorithm>
#include <climits>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/QuantizedLinear.hpp"

namespace platform::ml::program {

namespace {

constexpr int64_t kTileFloats = int64_t{1} << 20;  // 4 MiB of dequantised weight per tile

blasint blasSize(int64_t value) {
    if (value > INT_MAX) throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

int64_t tileRows(const QuantizedWeight& weight) {
    return std::max<int64_t>(1, kTileFloats / std::max<int64_t>(1, weight.columns()));
}

/// Dequantises weight rows [begin, end) into `buffer`. On the calling thread: the pool's
/// threads and BLAS's own threads would otherwise take turns spinning on the same cores.
void dequantizeTile(const QuantizedWeight& weight, int64_t begin, int64_t end, float* buffer) {
    weight.dequantizeRows(begin, end, buffer);
}

std::vector<float>& tileBuffer(int64_t floats) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < static_cast<size_t>(floats)) buffer.resize(static_cast<size_t>(floats));
    return buffer;
}

/// y[m, n] = Σ_k x[m, k] · w[n, k] (+ bias[n]) with w [N, K] compact.
void multiplyByCompactTransposed(const float* x, const QuantizedWeight& weight, const float* bias, float* y,
                                 int64_t m) {
    const int64_t n = weight.rows(), k = weight.columns();
    if (m == 0 || n == 0) return;
    if (bias != nullptr) {
        for (int64_t row = 0; row < m; ++row)
            std::copy(bias, bias + n, y + row * n);
    } else {
        std::fill(y, y + m * n, 0.0f);
    }
    if (k == 0) return;
    const int64_t rows = std::min(n, tileRows(weight));
    float* buffer = tileBuffer(rows * k).data();
    for (int64_t first = 0; first < n; first += rows) {
        const int64_t count = std::min(rows, n - first);
        dequantizeTile(weight, first, first + count, buffer);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasSize(m), blasSize(count), blasSize(k), 1.0f,
                    x, blasSize(k), buffer, blasSize(k), 1.0f, y + first, blasSize(n));
    }
}

/// y[m, n] = Σ_k x[m, k] · w[k, n] with w [K, N] compact.
void multiplyByCompact(const float* x, const QuantizedWeight& weight, float* y, int64_t m) {
    const int64_t k = weight.rows(), n = weight.columns();
    if (m == 0 || n == 0) return;
    std::fill(y, y + m * n, 0.0f);
    if (k == 0) return;
    const int64_t rows = std::min(k, tileRows(weight));
    float* buffer = tileBuffer(rows * n).data();
    for (int64_t first = 0; first < k; first += rows) {
        const int64_t count = std::min(rows, k - first);
        dequantizeTile(weight, first, first + count, buffer);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasSize(m), blasSize(n), blasSize(count),
                    1.0f, x + first, blasSize(k), buffer, blasSize(n), 1.0f, y, blasSize(n));
    }
}

/// Whether a compact constant is worth the tiled path: quantised data, or fp16.
bool qualifies(const std::shared_ptr<const QuantizedWeight>& weight) {
    return weight != nullptr && weight->shape().size() == 2 && weight->data().dataType() != DataType::float32;
}

class CompactLinearKernel final : public Kernel {
public:
    CompactLinearKernel(Opset opset, std::shared_ptr<const QuantizedWeight> weight, std::vector<float> bias,
                        bool biasInput)
        : opset_(opset), weight_(std::move(weight)), bias_(std::move(bias)), biasInput_(biasInput) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (x.dataType == DataType::int32) throw ProgramError::unsupportedFeature("linear on int32 values");
        requireFloat(x, "x");
        const DataType weightType = weight_->outputType();
        if (!isFloat16Or32(weightType)) shapeError("weight must be fp16 or fp32");
        if (opset_ < Opset::iOS17 && weightType != x.dataType) shapeError("weight and x differ in type");
        const Shape& shape = weight_->shape();
        if (biasInput_) {
            const ValueInfo& bias = inputs[1];
            requireFloat(bias, "bias");
            if (bias.rank() != 1 || (bias.shape[0] >= 0 && bias.shape[0] != shape[0]))
                shapeError("bias must be a vector of the output size");
        }
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() < 1) shapeError("x must have rank 1 or more");
        if (x.shape.back() >= 0 && x.shape.back() != shape[1])
            shapeError("x has " + std::to_string(x.shape.back()) + " features, weight expects " +
                       std::to_string(shape[1]));
        Shape result = x.shape;
        result.back() = shape[0];
        outputs[0] = ValueInfo{x.dataType, result, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const int64_t m = product(x.shape(), 0, x.shape().size() - 1);
        std::vector<float> biasConverted;
        const float* bias = bias_.empty() ? nullptr : bias_.data();
        if (biasInput_ && bias_.empty()) {
            biasConverted = call.inputs[1]->toFloat32();
            bias = biasConverted.data();
        }
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        multiplyByCompactTransposed(in.data(), *weight_, bias, out.data(), m);
        out.finish();
    }

private:
    Opset opset_;
    std::shared_ptr<const QuantizedWeight> weight_;
    std::vector<float> bias_;  // fp32 copy of a constant bias
    bool biasInput_;           // bias known only at run time (input 1)
};

class CompactMatmulKernel final : public Kernel {
public:
    CompactMatmulKernel(Opset opset, std::shared_ptr<const QuantizedWeight> weight, bool transposeY)
        : opset_(opset), weight_(std::move(weight)), transposeY_(transposeY) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        const DataType weightType = weight_->outputType();
        if (!isFloat16Or32(weightType)) shapeError("y must be fp16 or fp32");
        if (weightType != x.dataType && opset_ < Opset::iOS17) shapeError("x and y differ in type");
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() < 1) shapeError("matmul operands must have rank 1 or more");
        const Shape& shape = weight_->shape();
        const int64_t k = transposeY_ ? shape[1] : shape[0];
        const int64_t n = transposeY_ ? shape[0] : shape[1];
        if (x.shape.back() >= 0 && x.shape.back() != k)
            shapeError("inner dimensions differ: " + shapeText(x.shape) + " and " + shapeText(shape));
        Shape result = x.shape;
        result.back() = n;
        outputs[0] = ValueInfo{x.dataType, result, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const int64_t m = product(x.shape(), 0, x.shape().size() - 1);
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        if (transposeY_) {
            multiplyByCompactTransposed(in.data(), *weight_, nullptr, out.data(), m);
        } else {
            multiplyByCompact(in.data(), *weight_, out.data(), m);
        }
        out.finish();
    }

private:
    Opset opset_;
    std::shared_ptr<const QuantizedWeight> weight_;
    bool transposeY_;
};

}  // namespace

std::unique_ptr<Kernel> makeCompactLinear(KernelBuilder& builder) {
    auto weight = builder.compactConstant("weight");
    if (!qualifies(weight)) return nullptr;
    builder.input("x");
    std::vector<float> bias;
    bool biasInput = false;
    if (builder.has("bias")) {
        const int position = builder.input("bias");
        // Checked by infer through the input; a constant bias is read from its fp32 copy.
        if (builder.info(position).hasValue()) bias = floatCopy(builder.info(position).value);
        biasInput = true;
    }
    return std::make_unique<CompactLinearKernel>(builder.opset(), std::move(weight), std::move(bias),
                                                 biasInput);
}

std::unique_ptr<Kernel> makeCompactMatmul(KernelBuilder& builder) {
    if (builder.boolParameter("transpose_x", false)) return nullptr;
    auto weight = builder.compactConstant("y");
    if (!qualifies(weight)) return nullptr;
    builder.input("x");
    return std::make_unique<CompactMatmulKernel>(builder.opset(), std::move(weight),
                                                 builder.boolParameter("transpose_y", false));
}

}  // namespace platform::ml::program
