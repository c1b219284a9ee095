// linear and matmul with a compact constant weight (see QuantizedLinear.hpp).
//
// The weight is dequantised a tile of rows at a time into one of two buffers of
// at most kTileFloats floats (the next tile on a pool worker while sgemm works on
// the current one), and each tile feeds one sgemm: for linear (and
// matmul with transpose_y) a tile of output columns, for matmul a slice of the
// inner dimension accumulated into the result.
#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/QuantizedLinear.hpp"

namespace platform::ml::program {

namespace {

constexpr int64_t kTileFloats = int64_t{1} << 19;  // 2 MiB of dequantised weight per tile (two buffers)

blasint blasSize(int64_t value) {
    if (value > INT_MAX) throw ProgramError::executionFailed("", "matrix dimension too large for BLAS");
    return static_cast<blasint>(value);
}

int64_t tileRows(const QuantizedWeight& weight) {
    return std::max<int64_t>(1, kTileFloats / std::max<int64_t>(1, weight.columns()));
}

std::vector<float>& tileBuffer(int64_t floats) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < static_cast<size_t>(floats)) buffer.resize(static_cast<size_t>(floats));
    return buffer;
}

/// The dequantisation of the next tile, run by a pool worker while sgemm works on the
/// current one. Whoever claims it first does it: the caller takes it back when no worker
/// has started it, so nothing waits for a job that is still queued.
struct PendingTile {
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

/// Calls multiply(first, count, tile) for consecutive tiles of `rows` weight rows, each
/// dequantised into one of two buffers while the previous tile is multiplied.
template <class Multiply>
void forEachTile(const QuantizedWeight& weight, int64_t rows, Multiply&& multiply) {
    const int64_t total = weight.rows(), columns = weight.columns();
    std::vector<float>& buffers = tileBuffer(2 * rows * columns);
    float* const tiles[2] = {buffers.data(), buffers.data() + rows * columns};
    weight.dequantizeRows(0, std::min(rows, total), tiles[0]);
    for (int64_t first = 0, index = 0; first < total; first += rows, ++index) {
        const int64_t next = first + rows;
        std::shared_ptr<PendingTile> pending;
        auto work = [&weight, next, end = std::min(next + rows, total), target = tiles[(index + 1) % 2]] {
            weight.dequantizeRows(next, end, target);
        };
        if (next < total) {
            pending = std::make_shared<PendingTile>();
            try {
                concurrency::ThreadPool::shared().submit([pending, work] {
                    if (pending->claimed.exchange(true)) return;
                    work();
                    std::lock_guard lock(pending->mutex);
                    pending->done = true;
                    pending->finished.notify_all();
                });
            } catch (const std::exception&) {
                // The pool is shutting down: the caller dequantises below.
            }
        }
        try {
            multiply(first, std::min(rows, total - first), tiles[index % 2]);
        } catch (...) {
            if (pending && pending->claimed.exchange(true)) {
                std::unique_lock lock(pending->mutex);
                pending->finished.wait(lock, [&] { return pending->done; });
            }
            throw;
        }
        if (!pending) continue;
        if (!pending->claimed.exchange(true)) {
            work();
        } else {
            std::unique_lock lock(pending->mutex);
            pending->finished.wait(lock, [&] { return pending->done; });
        }
    }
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
    forEachTile(weight, std::min(n, tileRows(weight)), [&](int64_t first, int64_t count, const float* tile) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mm, blasSize(count), kk, 1.0f, x, kk, tile, kk,
                    1.0f, y + first, nn);
    });
}

/// y[m, n] = Σ_k x[m, k] · w[k, n] with w [K, N] compact.
void multiplyByCompact(const float* x, const QuantizedWeight& weight, float* y, int64_t m) {
    const int64_t k = weight.rows(), n = weight.columns();
    if (m == 0 || n == 0) return;
    std::fill(y, y + m * n, 0.0f);
    if (k == 0) return;
    const blasint mm = blasSize(m), kk = blasSize(k), nn = blasSize(n);
    forEachTile(weight, std::min(k, tileRows(weight)), [&](int64_t first, int64_t count, const float* tile) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, mm, nn, blasSize(count), 1.0f, x + first, kk,
                    tile, nn, 1.0f, y, nn);
    });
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
