// linear and matmul with a compact constant weight (see QuantizedLinear.hpp).
//
// A weight prepared for oneDNN (int8 with one scale per output, fp16) is multiplied
// there. Otherwise the weight is dequantised a tile of rows at a time
// (CompactWeightTiles.hpp), and each tile feeds one sgemm: for linear (and matmul with transpose_y) a tile of
// output columns, for matmul a slice of the inner dimension accumulated into the
// result. A batched matmul weight is a stack of matrices: each is tiled on its own
// and every tile serves all the x matrices that broadcast against it, so each
// weight element is dequantised once per call.
#include <cblas.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/CompactWeightTiles.hpp"
#include "platform/ml/program/kernels/FusedEpilogue.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/QuantizedLinear.hpp"

namespace platform::ml::program {

namespace {

blasint blasSize(int64_t value) {
    if (value > INT_MAX) throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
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
    const blasint mm = blasSize(m), kk = blasSize(k), nn = blasSize(n);
    forEachWeightTileInParallel(weight, {0, n, k}, [&](int64_t first, int64_t count, const float* tile) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mm, blasSize(count), kk, 1.0f, x, kk, tile, kk,
                    1.0f, y + first, nn);
    });
}

/// Whether a compact constant is worth the tiled path: quantised data, or fp16.
bool qualifies(const std::shared_ptr<const QuantizedWeight>& weight) {
    return weight != nullptr && weight->data().dataType() != DataType::float32;
}

class CompactLinearKernel final : public Kernel {
public:
    CompactLinearKernel(Opset opset, std::shared_ptr<const QuantizedWeight> weight, std::vector<float> bias,
                        bool biasInput, std::shared_ptr<const PreparedProduct> prepared)
        : opset_(opset),
          weight_(std::move(weight)),
          bias_(std::move(bias)),
          biasInput_(biasInput),
          prepared_(std::move(prepared)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        if (x.dataType == DataType::int32) throw ProgramError::unsupportedFeature("linear on int32 values");
        requireFloat(x, "x");
        const DataType weightType = compactWeightType(weight_->outputType());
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
        if (prepared_) {
            std::optional<FloatInput> residual;
            prepared_->multiply(in.data(), m, weight_->columns(), out.data(), weight_->rows(), 1,
                                fused_.forCall(call, bias, residual), activations_);
        } else {
            multiplyByCompactTransposed(in.data(), *weight_, bias, out.data(), m);
        }
        out.finish();
    }

private:
    Opset opset_;
    std::shared_ptr<const QuantizedWeight> weight_;
    std::vector<float> bias_;                          // fp32 copy of a constant bias
    bool biasInput_;                                   // bias known only at run time (input 1)
    std::shared_ptr<const PreparedProduct> prepared_;  // the weight prepared for oneDNN, when it is
    FusedEpilogue fused_;                              // what the plan fused into the product
    ActivationQuantization activations_;               // in the integer arithmetic

public:
    bool fuseActivation(ProductActivation activation) override {
        return prepared_ && fused_.fuseActivation(activation);
    }
    bool fuseResidual(size_t position) override { return prepared_ && fused_.fuseResidual(position); }
    const PreparedProduct* preparedWeight() const override { return prepared_.get(); }
    bool quantizeActivations(const ActivationQuantization& how) override {
        if (!prepared_ || !prepared_->integer8()) return false;
        activations_ = how;
        return true;
    }
};

/// The weight prepared for oneDNN when that pays: fp16 weights and int8 weights with per-row
/// scales, kept compact (in the integer arithmetic when the plan uses it, else expanded at each
/// call). Other compact weights stay tiled: widening them would hold four times their size.
std::shared_ptr<const PreparedProduct> prepareCompact(const std::shared_ptr<const QuantizedWeight>& weight,
                                                      Int8Arithmetic arithmetic) {
    if (!PreparedProduct::worthPreparing(weight->rows(), weight->columns())) return nullptr;
    const bool rowScaled = !weight->rowScales().empty();
    if (!rowScaled && weight->data().dataType() != DataType::float16) return nullptr;
    return PreparedProduct::fromCompact(weight, rowScaled && arithmetic == Int8Arithmetic::integer);
}

/// matmul(x, y) with y a compact constant of rank 2 or more (a stack of matrices when
/// larger), either operand possibly transposed, numpy broadcasting of the batch sizes.
class CompactMatmulKernel final : public Kernel {
public:
    CompactMatmulKernel(Opset opset, std::shared_ptr<const QuantizedWeight> weight, bool transposeX,
                        bool transposeY, bool xConstant, std::shared_ptr<const PreparedProduct> prepared)
        : opset_(opset),
          weight_(std::move(weight)),
          transposeX_(transposeX),
          transposeY_(transposeY),
          xConstant_(xConstant),
          prepared_(std::move(prepared)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        const DataType weightType = compactWeightType(weight_->outputType());
        if (!isFloat16Or32(weightType)) shapeError("y must be fp16 or fp32");
        if (weightType != x.dataType && (opset_ < Opset::iOS17 || xConstant_))
            shapeError("x and y differ in type");
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() < 1) shapeError("matmul operands must have rank 1 or more");
        if (x.rank() == 1 && transposeX_) shapeError("a vector operand cannot be transposed");
        const Shape& y = weight_->shape();
        const Shape xm = matrixShape(x.shape, transposeX_);
        const int64_t k = transposeY_ ? y.back() : y[y.size() - 2];
        const int64_t n = transposeY_ ? y[y.size() - 2] : y.back();
        if (xm.back() >= 0 && xm.back() != k)
            shapeError("inner dimensions differ: " + shapeText(x.shape) + " and " + shapeText(y));
        Shape shape = broadcastShapes(Shape(xm.begin(), xm.end() - 2), Shape(y.begin(), y.end() - 2));
        if (x.rank() > 1) shape.push_back(xm[xm.size() - 2]);
        shape.push_back(n);
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& xTensor = *call.inputs[0];
        const Shape xm = matrixShape(xTensor.shape(), false);  // stored sizes
        const Shape& ym = weight_->shape();
        const int64_t xRows = xm[xm.size() - 2], xCols = xm.back();
        const int64_t yRows = ym[ym.size() - 2], yCols = ym.back();
        const int64_t m = transposeX_ ? xCols : xRows;
        const int64_t k = transposeX_ ? xRows : xCols;
        const int64_t n = transposeY_ ? yRows : yCols;
        const Shape xBatch(xm.begin(), xm.end() - 2);
        const Shape yBatch(ym.begin(), ym.end() - 2);
        const int64_t xBatchCount = product(xBatch, 0, xBatch.size());
        const int64_t yBatchCount = product(yBatch, 0, yBatch.size());

        FloatInput x(xTensor);
        FloatOutput out(call.outputs[0]);
        float* result = out.data();
        const int64_t resultCount = call.outputs[0].elementCount();
        if (resultCount == 0) return;
        if (k == 0) {
            std::fill(result, result + resultCount, 0.0f);
            out.finish();
            return;
        }
        if (prepared_ && yBatch.empty() && !transposeX_ && xBatchCount * m * n == resultCount) {
            prepared_->multiply(x.data(), xBatchCount * m, k, result, n, 1, {}, activations_);
        } else if (yBatchCount == 1 && !transposeX_ && xBatchCount * m * n == resultCount) {
            // One weight matrix for every batch: the x rows of all batches in one product per tile.
            multiplyMatrix(0, {Use{x.data(), result}}, xBatchCount * m, k, n);
        } else {
            // For each weight matrix, the (x matrix, result matrix) pairs that use it.
            std::vector<std::vector<Use>> uses(static_cast<size_t>(yBatchCount));
            forEachBroadcast<2>(
                broadcastShapes(xBatch, yBatch), {&xBatch, &yBatch},
                [&](const std::array<int64_t, 2>& offsets, const std::array<int64_t, 2>& strides,
                    int64_t outputOffset, int64_t count) {
                    for (int64_t i = 0; i < count; ++i)
                        uses[static_cast<size_t>(offsets[1] + i * strides[1])].push_back(
                            Use{x.data() + (offsets[0] + i * strides[0]) * xRows * xCols,
                                result + (outputOffset + i) * m * n});
                });
            for (int64_t b = 0; b < yBatchCount; ++b)
                if (!uses[static_cast<size_t>(b)].empty())
                    multiplyMatrix(b, uses[static_cast<size_t>(b)], m, k, n);
        }
        out.finish();
    }

private:
    struct Use {
        const float* x;  // stored [m, k], or [k, m] with transpose_x
        float* result;   // [m, n]
    };

    /// result = op(x) · op(y[b]) for each use, with `m` rows per x matrix; k > 0.
    void multiplyMatrix(int64_t b, const std::vector<Use>& uses, int64_t m, int64_t k, int64_t n) const {
        const Shape& shape = weight_->shape();
        const int64_t yRows = shape[shape.size() - 2], yCols = shape.back();
        const CBLAS_TRANSPOSE transA = transposeX_ ? CblasTrans : CblasNoTrans;
        const blasint mm = blasSize(m), kk = blasSize(k), nn = blasSize(n);
        const blasint lda = blasSize(transposeX_ ? m : k);
        const WeightMatrix matrix{b * yRows * yCols, yRows, yCols};
        if (transposeY_) {
            // Tiles of y's rows are columns [first, first + count) of the result.
            forEachWeightTileInParallel(
                *weight_, matrix, [&](int64_t first, int64_t count, const float* tile) {
                    for (const Use& use : uses)
                        cblas_sgemm(CblasRowMajor, transA, CblasTrans, mm, blasSize(count), kk, 1.0f, use.x,
                                    lda, tile, kk, 0.0f, use.result + first, nn);
                });
        } else {
            // Tiles of y's rows are a slice [first, first + count) of the inner dimension, accumulated.
            forEachWeightTile(*weight_, matrix, [&](int64_t first, int64_t count, const float* tile) {
                for (const Use& use : uses) {
                    const float* a = transposeX_ ? use.x + first * m : use.x + first;
                    multiplyMatrices(transposeX_, false, m, n, count, 1.0f, a, transposeX_ ? m : k, tile, n,
                                     first == 0 ? 0.0f : 1.0f, use.result, n);
                }
            });
        }
    }

    /// x as a (batch of) matrices: a vector becomes [1, K]; with `transpose` the last two sizes swap.
    static Shape matrixShape(const Shape& shape, bool transpose) {
        Shape matrix = shape;
        if (matrix.size() == 1) matrix.insert(matrix.begin(), 1);
        if (transpose) std::swap(matrix[matrix.size() - 1], matrix[matrix.size() - 2]);
        return matrix;
    }

    Opset opset_;
    std::shared_ptr<const QuantizedWeight> weight_;
    bool transposeX_;
    bool transposeY_;
    bool xConstant_;
    std::shared_ptr<const PreparedProduct> prepared_;  // a matrix y prepared for oneDNN, when it is
    ActivationQuantization activations_;               // in the integer arithmetic

public:
    /// Not shared: whether a call multiplies on the prepared weight depends on x's shape.
    bool quantizeActivations(const ActivationQuantization& how) override {
        if (!prepared_ || !prepared_->integer8() || how.share != nullptr) return false;
        activations_ = how;
        return true;
    }
};

}  // namespace

std::unique_ptr<Kernel> makeCompactLinear(KernelBuilder& builder) {
    auto weight = builder.compactConstant("weight");
    if (!qualifies(weight) || weight->shape().size() != 2) return nullptr;
    builder.input("x");
    std::vector<float> bias;
    bool biasInput = false;
    if (builder.has("bias")) {
        const int position = builder.input("bias");
        // Checked by infer through the input; a constant bias is read from its fp32 copy.
        if (builder.info(position).hasValue()) bias = floatCopy(builder.info(position).value);
        biasInput = true;
    }
    auto prepared = prepareCompact(weight, builder.int8Arithmetic());
    return std::make_unique<CompactLinearKernel>(builder.opset(), std::move(weight), std::move(bias),
                                                 biasInput, std::move(prepared));
}

std::unique_ptr<Kernel> makeCompactMatmul(KernelBuilder& builder) {
    auto weight = builder.compactConstant("y");
    if (!qualifies(weight) || weight->shape().size() < 2) return nullptr;
    const int x = builder.input("x");
    const bool transposeX = builder.boolParameter("transpose_x", false);
    const bool transposeY = builder.boolParameter("transpose_y", false);
    std::shared_ptr<const PreparedProduct> prepared;
    if (weight->shape().size() == 2 && !transposeX) {
        if (transposeY) {
            // y's rows are the output features, as a linear weight's.
            prepared = prepareCompact(weight, builder.int8Arithmetic());
        } else if (weight->data().dataType() == DataType::float16 &&
                   PreparedProduct::worthPreparing(weight->columns(), weight->rows())) {
            // y [K, N]: output feature j is column j.
            prepared = PreparedProduct::fromCompact(weight, false, true);
        }
    }
    return std::make_unique<CompactMatmulKernel>(builder.opset(), std::move(weight), transposeX, transposeY,
                                                 builder.info(x).hasValue(), std::move(prepared));
}

}  // namespace platform::ml::program
