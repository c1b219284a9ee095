// linear and matmul through OpenBLAS sgemm/sgemv (fp16 data computed in fp32).
#include <cblas.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/FusedEpilogue.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/QuantizedLinear.hpp"

namespace platform::ml::program {

namespace {

blasint blasSize(int64_t value) {
    if (value > INT_MAX) throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

/// y[m, n] = Σ_k x[m, k] · w[n, k] (+ bias[n]) for row-major x [M, K] and w [N, K].
void multiplyByTransposed(const float* x, const float* weight, const float* bias, float* y, int64_t m,
                          int64_t n, int64_t k) {
    if (m == 0 || n == 0) return;
    float beta = 0.0f;
    if (bias != nullptr) {
        for (int64_t row = 0; row < m; ++row)
            std::copy(bias, bias + n, y + row * n);
        beta = 1.0f;
    } else if (k == 0) {
        std::fill(y, y + m * n, 0.0f);
        return;
    }
    if (k == 0) return;
    if (m == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, blasSize(n), blasSize(k), 1.0f, weight, blasSize(k), x, 1,
                    beta, y, 1);
    } else {
        multiplyMatrices(false, true, m, n, k, 1.0f, x, k, weight, k, beta, y, n);
    }
}

class LinearKernel final : public Kernel {
public:
    LinearKernel(Opset opset, std::vector<float> weight, std::vector<float> bias, bool biasInput,
                 int64_t outputs)
        : opset_(opset), weight_(std::move(weight)), bias_(std::move(bias)), biasInput_(biasInput) {
        // A constant weight of some size is prepared for oneDNN, and the copy dropped.
        const int64_t depth = outputs > 0 ? static_cast<int64_t>(weight_.size()) / outputs : 0;
        if (!weight_.empty() && PreparedProduct::worthPreparing(outputs, depth)) {
            prepared_ = PreparedProduct::fromFloat(weight_.data(), outputs, depth, depth, 1);
            std::vector<float>().swap(weight_);
        }
    }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& weight = inputs[1];
        if (x.dataType == DataType::int32) throw ProgramError::unsupportedFeature("linear on int32 values");
        requireFloat(x, "x");
        requireFloat(weight, "weight");
        if (opset_ < Opset::iOS17 && weight.dataType != x.dataType) shapeError("weight and x differ in type");
        if (weight.rank() != 2) shapeError("weight must have rank 2");
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() < 1) shapeError("x must have rank 1 or more");
        const int64_t inputSize = x.shape.back();
        if (inputSize >= 0 && weight.shape[1] >= 0 && inputSize != weight.shape[1])
            shapeError("x has " + std::to_string(inputSize) + " features, weight expects " +
                       std::to_string(weight.shape[1]));
        if (biasInput_) {
            const ValueInfo& bias = inputs[2];
            requireFloat(bias, "bias");
            if (bias.rank() != 1 ||
                (bias.shape[0] >= 0 && weight.shape[0] >= 0 && bias.shape[0] != weight.shape[0]))
                shapeError("bias must be a vector of the output size");
        }
        Shape shape = x.shape;
        shape.back() = weight.shape[0];
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& weightTensor = *call.inputs[1];
        const int64_t n = weightTensor.shape()[0];
        const int64_t k = weightTensor.shape()[1];
        const int64_t m = product(x.shape(), 0, x.shape().size() - 1);
        const float* weight = weight_.data();
        std::vector<float> converted;
        if (weight_.empty() && !prepared_) {
            converted = weightTensor.toFloat32();
            weight = converted.data();
        }
        const float* bias = nullptr;
        std::vector<float> biasConverted;
        if (!bias_.empty()) {
            bias = bias_.data();
        } else if (biasInput_) {
            biasConverted = call.inputs[2]->toFloat32();
            bias = biasConverted.data();
        }
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        if (prepared_) {
            std::optional<FloatInput> residual;
            prepared_->multiply(in.data(), m, k, out.data(), n, 1, fused_.forCall(call, bias, residual));
        } else {
            multiplyByTransposed(in.data(), weight, bias, out.data(), m, n, k);
        }
        out.finish();
    }

    bool fuseActivation(ProductActivation activation) override {
        return prepared_ && fused_.fuseActivation(activation);
    }
    bool fuseResidual(size_t position) override { return prepared_ && fused_.fuseResidual(position); }
    const PreparedProduct* preparedWeight() const override { return prepared_.get(); }

private:
    Opset opset_;
    std::vector<float> weight_;  // fp32 copy of a constant weight (unless prepared)
    std::vector<float> bias_;    // fp32 copy of a constant bias
    bool biasInput_;             // a bias operand (input 2)
    std::shared_ptr<const PreparedProduct> prepared_;
    FusedEpilogue fused_;  // what the plan fused into the product
};

std::unique_ptr<Kernel> makeLinear(KernelBuilder& builder) {
    if (auto compact = makeCompactLinear(builder)) return compact;
    builder.input("x");
    const int weight = builder.input("weight");
    const int bias = builder.optionalInput("bias");
    std::vector<float> weightCopy, biasCopy;
    if (builder.info(weight).hasValue()) weightCopy = floatCopy(builder.info(weight).value);
    if (bias >= 0 && builder.info(bias).hasValue()) biasCopy = floatCopy(builder.info(bias).value);
    const Shape& weightShape = builder.info(weight).shape;
    const int64_t outputs = weightShape.size() == 2 ? weightShape[0] : 0;
    return std::make_unique<LinearKernel>(builder.opset(), std::move(weightCopy), std::move(biasCopy),
                                          bias >= 0, outputs);
}

class MatmulKernel final : public Kernel {
public:
    MatmulKernel(Opset opset, bool transposeX, bool transposeY, bool xConstant, bool yConstant,
                 std::shared_ptr<const PreparedProduct> prepared)
        : opset_(opset),
          transposeX_(transposeX),
          transposeY_(transposeY),
          xConstant_(xConstant),
          yConstant_(yConstant),
          prepared_(std::move(prepared)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo x = permuted(inputs[0], xPerm_);
        const ValueInfo y = permuted(inputs[1], yPerm_);
        requireFloat(x, "x");
        requireFloat(y, "y");
        DataType result = x.dataType;
        if (x.dataType != y.dataType) {
            if (opset_ < Opset::iOS17 || xConstant_ == yConstant_) shapeError("x and y differ in type");
            result = xConstant_ ? y.dataType : x.dataType;
        }
        if (!x.rankKnown || !y.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(result);
            return;
        }
        if (x.rank() < 1 || y.rank() < 1) shapeError("matmul operands must have rank 1 or more");
        if ((x.rank() == 1 && transposeX_) || (y.rank() == 1 && transposeY_))
            shapeError("a vector operand cannot be transposed");
        const Shape xm = matrixShape(x.shape, true, transposeX_);
        const Shape ym = matrixShape(y.shape, false, transposeY_);
        const int64_t kx = xm[xm.size() - 1];
        const int64_t ky = ym[ym.size() - 2];
        if (kx >= 0 && ky >= 0 && kx != ky)
            shapeError("inner dimensions differ: " + shapeText(x.shape) + " and " + shapeText(y.shape));
        Shape shape = broadcastShapes(Shape(xm.begin(), xm.end() - 2), Shape(ym.begin(), ym.end() - 2));
        if (x.rank() > 1) shape.push_back(xm[xm.size() - 2]);
        if (y.rank() > 1) shape.push_back(ym.back());
        outputs[0] = permuted(ValueInfo{result, shape, true, {}}, outPerm_);
    }

    /// Operands read through a transpose, or the result written transposed, as long as the last
    /// axis stays last (rows are then strided matrices a product reads and writes directly): the
    /// heads of an attention split from and merged back into [T, heads, E] without copies.
    bool absorbInputTranspose(size_t position, std::span<const int64_t> perm, const Shape& source) override {
        std::vector<int64_t>& target = position == 0 ? xPerm_ : yPerm_;
        if (position > 1 || !absorbable(perm) || !target.empty() || source.size() != perm.size())
            return false;
        target.assign(perm.begin(), perm.end());
        return true;
    }
    bool absorbOutputTranspose(std::span<const int64_t> perm) override {
        if (!absorbable(perm) || !outPerm_.empty()) return false;
        outPerm_.assign(perm.begin(), perm.end());
        return true;
    }

    /// The activation and residual add behind a product on a prepared weight (the constant y,
    /// read without transposes) run in its epilogue.
    bool fuseActivation(ProductActivation activation) override {
        return prepared_ && fused_.fuseActivation(activation);
    }
    bool fuseResidual(size_t position) override { return prepared_ && fused_.fuseResidual(position); }
    /// An activation on x (before the product) on a prepared weight read without transposes: applied
    /// to pieces of x's rows in a buffer of the thread that multiplies them, each piece multiplied
    /// while it is in the cache.
    bool fuseInputActivation(ProductActivation activation) override {
        if (!prepared_ || !xPerm_.empty() || inputActivation_ != ProductActivation::none ||
            activation == ProductActivation::none)
            return false;
        inputActivation_ = activation;
        return true;
    }

    void compute(const KernelCall& call) const override {
        if (!xPerm_.empty() || !yPerm_.empty() || !outPerm_.empty()) {
            computeStrided(call);
            return;
        }
        const Tensor& xTensor = *call.inputs[0];
        const Tensor& yTensor = *call.inputs[1];
        const Shape xm = matrixShape(xTensor.shape(), true, false);
        const Shape ym = matrixShape(yTensor.shape(), false, false);
        // Stored (untransposed) matrix sizes.
        const int64_t xRows = xm[xm.size() - 2], xCols = xm.back();
        const int64_t yRows = ym[ym.size() - 2], yCols = ym.back();
        const int64_t m = transposeX_ ? xCols : xRows;
        const int64_t k = transposeX_ ? xRows : xCols;
        const int64_t n = transposeY_ ? yRows : yCols;
        const Shape xBatch(xm.begin(), xm.end() - 2);
        const Shape yBatch(ym.begin(), ym.end() - 2);
        const Shape batch = broadcastShapes(xBatch, yBatch);

        FloatInput x(xTensor);
        FloatInput y(yTensor);
        FloatOutput out(call.outputs[0]);
        float* result = out.data();
        const int64_t resultCount = call.outputs[0].elementCount();
        if (resultCount == 0) return;
        if (k == 0) {
            std::fill(result, result + resultCount, 0.0f);
            out.finish();
            return;
        }
        auto gemm = [&](const float* a, const float* b, float* c, int64_t rows) {
            multiplyMatrices(transposeX_, transposeY_, rows, n, k, 1.0f, a, xCols, b, yCols, 0.0f, c, n);
        };
        int64_t yBatchCount = 1;
        for (int64_t size : yBatch)
            yBatchCount *= size;
        int64_t xBatchCount = 1;
        for (int64_t size : xBatch)
            xBatchCount *= size;
        if (prepared_ && yBatch.empty() && !transposeX_ && xBatchCount * m == resultCount / n) {
            // (Always taken on a prepared weight: y is a matrix and x is not transposed.)
            std::optional<FloatInput> residual;
            const ProductEpilogue epilogue = fused_.forCall(call, nullptr, residual);
            if (inputActivation_ == ProductActivation::none)
                prepared_->multiply(x.data(), xBatchCount * m, xCols, result, n, 1, epilogue);
            else
                multiplyActivated(x.data(), xBatchCount * m, xCols, result, n, epilogue);
        } else if (yBatchCount == 1 && !transposeX_ && xBatchCount * m == resultCount / n) {
            // One weight matrix for every batch: a single product over all rows.
            gemm(x.data(), y.data(), result, xBatchCount * m);
        } else {
            // Every pair of matrices, then all the products at once on the pool.
            thread_local std::vector<MatrixOffsets> entries;
            entries.clear();
            forEachBroadcast<2>(
                batch, {&xBatch, &yBatch},
                [&](const std::array<int64_t, 2>& offsets, const std::array<int64_t, 2>& strides,
                    int64_t outputOffset, int64_t count) {
                    for (int64_t i = 0; i < count; ++i)
                        entries.push_back({(offsets[0] + i * strides[0]) * xRows * xCols,
                                           (offsets[1] + i * strides[1]) * yRows * yCols,
                                           (outputOffset + i) * m * n});
                });
            multiplyMatrixBatch(transposeX_, transposeY_, m, n, k, 1.0f, x.data(), xCols, y.data(), yCols,
                                0.0f, result, n, entries);
        }
        out.finish();
    }

private:
    bool absorbable(std::span<const int64_t> perm) const {
        return !prepared_ && perm.size() >= 3 && perm.back() == static_cast<int64_t>(perm.size()) - 1;
    }

    /// The prepared product of inputActivation_(x) for `rows` rows of `depth` values: pieces of rows
    /// activated into a buffer of their thread and multiplied from there, on the pool when there
    /// are several (a piece's product then runs on its thread alone), else on the caller.
    void multiplyActivated(const float* x, int64_t rows, int64_t depth, float* result, int64_t n,
                           const ProductEpilogue& epilogue) const {
        const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
        const int64_t pieceRows =
            std::clamp<int64_t>((rows + threads - 1) / threads, 1,
                                std::max<int64_t>(kActivatedPieceFloats / std::max<int64_t>(depth, 1), 64));
        auto piece = [&](int64_t first) {
            const int64_t count = std::min(pieceRows, rows - first);
            thread_local std::vector<float> activated;
            if (activated.size() < static_cast<size_t>(count * depth))
                activated.resize(static_cast<size_t>(count * depth));
            std::copy(x + first * depth, x + (first + count) * depth, activated.begin());
            applyActivation(inputActivation_, activated.data(), count * depth);
            ProductEpilogue part = epilogue;
            if (part.residual != nullptr) part.residual += first * n;
            prepared_->multiply(activated.data(), count, depth, result + first * n, n, 1, part);
        };
        const int64_t pieces = (rows + pieceRows - 1) / pieceRows;
        if (pieces == 1) {
            piece(0);
            return;
        }
        parallelFor(pieces, 1, [&](int64_t begin, int64_t end) {
            for (int64_t index = begin; index < end; ++index)
                piece(index * pieceRows);
        });
    }

    /// Activated x per piece of rows (256 KB of fp32).
    static constexpr int64_t kActivatedPieceFloats = 65536;

    /// `info` with its shape permuted by `perm` (value index d is source index perm[d]).
    static ValueInfo permuted(ValueInfo info, const std::vector<int64_t>& perm) {
        if (perm.empty() || !info.rankKnown || info.shape.size() != perm.size()) return info;
        const Shape source = info.shape;
        for (size_t d = 0; d < perm.size(); ++d)
            info.shape[d] = source[static_cast<size_t>(perm[d])];
        return info;
    }

    /// Shape and element strides of a value read (or written) through `perm` from the row-major
    /// storage of shape `stored`.
    static void stridedView(const Shape& stored, const std::vector<int64_t>& perm, Shape& shape,
                            Shape& strides) {
        const Shape storedStrides = rowMajorStrides(stored);
        if (perm.empty()) {
            shape = stored;
            strides = storedStrides;
            return;
        }
        shape.assign(stored.size(), 0);
        strides.assign(stored.size(), 0);
        for (size_t d = 0; d < perm.size(); ++d) {
            shape[d] = stored[static_cast<size_t>(perm[d])];
            strides[d] = storedStrides[static_cast<size_t>(perm[d])];
        }
    }

    /// The product with operands or result seen through absorbed transposes (all of rank 3 or
    /// more, last axes contiguous): every pair of matrices at its offsets, rows at their strides.
    void computeStrided(const KernelCall& call) const {
        Shape xShape, xStrides, yShape, yStrides, outShape, outStrides;
        stridedView(call.inputs[0]->shape(), xPerm_, xShape, xStrides);
        stridedView(call.inputs[1]->shape(), yPerm_, yShape, yStrides);
        // The result's logical shape from its storage: out[perm[j]] is stored at axis j.
        const Shape& stored = call.outputs[0].shape();
        const Shape storedStrides = rowMajorStrides(stored);
        outShape = stored;
        outStrides = storedStrides;
        if (!outPerm_.empty())
            for (size_t j = 0; j < outPerm_.size(); ++j) {
                outShape[static_cast<size_t>(outPerm_[j])] = stored[j];
                outStrides[static_cast<size_t>(outPerm_[j])] = storedStrides[j];
            }
        const size_t xr = xShape.size(), yr = yShape.size(), r = outShape.size();
        if (xr < 2 || yr < 2) throw ProgramError::executionFailed("", "matmul operand of rank below 2");
        const int64_t m = outShape[r - 2], n = outShape[r - 1];
        const int64_t k = transposeX_ ? xShape[xr - 2] : xShape[xr - 1];
        FloatInput x(*call.inputs[0]);
        FloatInput y(*call.inputs[1]);
        FloatOutput out(call.outputs[0]);
        if (call.outputs[0].elementCount() == 0) return;
        thread_local std::vector<MatrixOffsets> entries;
        entries.clear();
        const size_t batchRank = r - 2;
        int64_t batches = 1;
        for (size_t d = 0; d < batchRank; ++d)
            batches *= outShape[d];
        for (int64_t b = 0; b < batches; ++b) {
            MatrixOffsets at;
            int64_t rest = b;
            for (size_t d = batchRank; d-- > 0;) {
                const int64_t index = rest % outShape[d];
                rest /= outShape[d];
                at.c += index * outStrides[d];
                // Operands aligned at their last axes; a size-1 axis broadcasts.
                const auto back = static_cast<int64_t>(batchRank - d);
                if (back <= static_cast<int64_t>(xr) - 2) {
                    const size_t e = xr - 2 - static_cast<size_t>(back);
                    if (xShape[e] != 1) at.a += index * xStrides[e];
                }
                if (back <= static_cast<int64_t>(yr) - 2) {
                    const size_t e = yr - 2 - static_cast<size_t>(back);
                    if (yShape[e] != 1) at.b += index * yStrides[e];
                }
            }
            entries.push_back(at);
        }
        if (k == 0) {
            for (const MatrixOffsets& at : entries)
                for (int64_t i = 0; i < m; ++i)
                    std::fill_n(out.data() + at.c + i * outStrides[r - 2], n, 0.0f);
        } else {
            multiplyMatrixBatch(transposeX_, transposeY_, m, n, k, 1.0f, x.data(), xStrides[xr - 2], y.data(),
                                yStrides[yr - 2], 0.0f, out.data(), outStrides[r - 2], entries);
        }
        out.finish();
    }

    /// The operand as a (batch of) matrices: vectors become [1, K] (x) or [K, 1] (y);
    /// with `transpose` the last two sizes are swapped.
    static Shape matrixShape(const Shape& shape, bool isX, bool transpose) {
        Shape matrix = shape;
        if (matrix.size() == 1) {
            if (isX) {
                matrix.insert(matrix.begin(), 1);
            } else {
                matrix.push_back(1);
            }
        }
        if (transpose) std::swap(matrix[matrix.size() - 1], matrix[matrix.size() - 2]);
        return matrix;
    }

    Opset opset_;
    bool transposeX_;
    bool transposeY_;
    bool xConstant_;
    bool yConstant_;
    std::shared_ptr<const PreparedProduct> prepared_;              // a constant fp32 matrix y, prepared
    std::vector<int64_t> xPerm_, yPerm_;                           // operands read through a transpose
    std::vector<int64_t> outPerm_;                                 // the result written transposed
    FusedEpilogue fused_;                                          // what the plan fused into the product
    ProductActivation inputActivation_ = ProductActivation::none;  // applied to x before the product
};

std::unique_ptr<Kernel> makeMatmul(KernelBuilder& builder) {
    if (auto compact = makeCompactMatmul(builder)) return compact;
    const int x = builder.input("x");
    const int y = builder.input("y");
    const bool transposeX = builder.boolParameter("transpose_x", false);
    const bool transposeY = builder.boolParameter("transpose_y", false);
    // A constant fp32 matrix y times a variable x: y prepared for oneDNN (kept as an input too, a
    // constant the plan holds anyway).
    std::shared_ptr<const PreparedProduct> prepared;
    const ValueInfo& yInfo = builder.info(y);
    if (!builder.info(x).hasValue() && yInfo.hasValue() && yInfo.value.dataType() == DataType::float32 &&
        yInfo.value.rank() == 2 && !transposeX) {
        const int64_t rows = yInfo.value.shape()[0], columns = yInfo.value.shape()[1];
        const int64_t outputs = transposeY ? rows : columns, depth = transposeY ? columns : rows;
        const ValueInfo& xInfo = builder.info(x);
        // The rows the product runs on, when x's shape is fixed.
        const int64_t xRows = xInfo.hasFixedShape() && xInfo.shape.size() >= 2
                                  ? product(xInfo.shape, 0, xInfo.shape.size() - 1)
                                  : 0;
        if (PreparedProduct::worthPreparing(outputs, depth, xRows))
            prepared = PreparedProduct::fromFloat(yInfo.value.data<float>(), outputs, depth,
                                                  transposeY ? columns : 1, transposeY ? 1 : columns);
    }
    return std::make_unique<MatmulKernel>(builder.opset(), transposeX, transposeY, builder.info(x).hasValue(),
                                          yInfo.hasValue(), std::move(prepared));
}

}  // namespace

void registerLinearAlgebraKernels(KernelTable& table) {
    table["linear"] = {makeLinear, Opset::iOS15};
    table["matmul"] = {makeMatmul, Opset::iOS15};
}

}  // namespace platform::ml::program
