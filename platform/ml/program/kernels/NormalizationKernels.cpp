// softmax, layer_norm, batch_norm and instance_norm (statistics accumulated in fp32).
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/kernels/FusedKernels.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program {

namespace {

/// Elements per parallel chunk of the row-wise kernels (a chunk is a whole number of rows) at most:
/// tens of microseconds of work.
constexpr int64_t kRowGrain = int64_t{1} << 16;
/// Elements per parallel chunk at least (a few microseconds of work), so that the rows of a small
/// model are normalised on the calling thread.
constexpr int64_t kLeastRowGrain = int64_t{1} << 13;

/// Rows per parallel chunk for `rows` rows of `size` elements: the rows spread evenly over the
/// pool's threads, each chunk between kLeastRowGrain and kRowGrain elements (in whole rows; a
/// row longer than that is a chunk of its own).
int64_t rowsPerChunk(int64_t rows, int64_t size) {
    // The thread count is read once, on the first call, and kept for the process; a value of 0 is
    // treated as 1 below.
    static const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    // A zero-length row counts as one element wide, so the divisions below never divide by zero.
    const int64_t width = std::max<int64_t>(size, 1);
    const int64_t least = std::max<int64_t>(1, kLeastRowGrain / width);
    const int64_t most = std::max<int64_t>(1, kRowGrain / width);
    // Example: 1000 rows of 64 elements at 8 threads give least 8192/64 = 128 and most 65536/64 =
    // 1024 rows. An even spread of 125 rows is raised to 128, so the rows fall into 8 chunks. With
    // rows of 100000 elements both bounds become 1, giving one row per chunk.
    return std::clamp(ceilDivide(rows, std::max<int64_t>(threads, 1)), least, most);
}

/// softmax of `size` values `stride` apart, each multiplied by `scale` first.
void softmaxRow(const float* source, float* target, int64_t size, int64_t stride, float scale) {
    // Contiguous rows use the vector loops. Strided rows (a softmax over a non-last axis) take the
    // scalar loops below.
    if (stride == 1) {
        const float* values = source;
        // The scaled copy is written into target and read back from there, so the source is never
        // written.
        if (scale != 1.0f) {
            mapValues(source, target, size, [scale](float x) { return x * scale; });
            values = target;
        }
        // Subtracting the row's maximum keeps every exponent at or below 0, so the largest term is
        // exp(0) and no term overflows.
        const float maximum = maximumFloat(values, size);
        mapValues(values, target, size, [maximum](float x) { return fastExp(x - maximum); });
        // One reciprocal, then a multiply per element instead of a divide per element.
        const float inverse = 1.0f / sumFloats(target, size, [](float x) { return x; });
        mapValues(target, target, size, [inverse](float x) { return x * inverse; });
        return;
    }
    // Three passes over the strided row, the same as the contiguous path: maximum, exponentials
    // with their sum, then scaling. The scale is applied on the fly, so no scratch copy is needed.
    float maximum = -INFINITY;
    for (int64_t j = 0; j < size; ++j) {
        const float value = source[j * stride] * scale;
        maximum = value > maximum ? value : maximum;
    }
    float sum = 0.0f;
    for (int64_t j = 0; j < size; ++j) {
        // The product with `scale` is recomputed rather than stored, so the source stays
        // untouched.
        const float e = fastExp(source[j * stride] * scale - maximum);
        target[j * stride] = e;
        sum += e;
    }
    const float inverse = 1.0f / sum;
    for (int64_t j = 0; j < size; ++j)
        target[j * stride] *= inverse;
}

/// Layer normalisation of one contiguous row of `size` values; `gamma` and `beta` may be null.
void layerNormRow(const float* source, float* target, int64_t size, const float* gamma, const float* beta,
                  float epsilon) {
    // Two passes: the mean first, then the squared deviations from it. The variance divides by the
    // count, not count − 1. Example: for {1, 2, 3} the mean is 2, squares is 2, the variance is
    // 2/3 and the scale is 1/√(0.667 + ε) ≈ 1.2247.
    const auto count = static_cast<float>(size);
    const float mean = sumFloats(source, size, [](float x) { return x; }) / count;
    const float squares = sumFloats(source, size, [mean](float x) { return (x - mean) * (x - mean); });
    const float scale = 1.0f / std::sqrt(squares / count + epsilon);
    // Each combination of present parameters has its own loop, so the per-element work carries no
    // null test.
    if (gamma != nullptr && beta != nullptr) {
        forEachIndex(size, [=](int64_t r) { target[r] = (source[r] - mean) * scale * gamma[r] + beta[r]; });
    } else if (gamma != nullptr) {
        forEachIndex(size, [=](int64_t r) { target[r] = (source[r] - mean) * scale * gamma[r]; });
    } else if (beta != nullptr) {
        forEachIndex(size, [=](int64_t r) { target[r] = (source[r] - mean) * scale + beta[r]; });
    } else {
        mapValues(source, target, size, [=](float x) { return (x - mean) * scale; });
    }
}

/// softmax, of x multiplied by `scale` first when made by fuseScaledSoftmax.
class SoftmaxKernel final : public Kernel {
public:
    // A scale of 1 gives a plain softmax; fuseScaledSoftmax supplies any other scale.
    explicit SoftmaxKernel(int64_t axis, float scale = 1.0f) : axis_(axis), scale_(scale) {}

    int64_t axis() const { return axis_; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        requireFloat(inputs[0], "x");
        // A scalar counts as rank 1, so axis 0 or −1 is accepted for it. The result is unused
        // here; only the call's checks of the axis against the rank matter.
        if (inputs[0].rankKnown) normalizeAxis(axis_, std::max<int64_t>(inputs[0].rank(), 1));
        outputs[0] = ValueInfo{inputs[0].dataType, inputs[0].shape, inputs[0].rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Shape& shape = x.shape();
        // An empty shape (a scalar) is one row holding one value. Example: shape [2, 3, 4] with
        // axis 1 gives size 3, inner 4 and outer 2, so 8 rows.
        const int64_t rank = std::max<int64_t>(x.rank(), 1);
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, rank));
        const int64_t size = shape.empty() ? 1 : shape[axis];
        const int64_t inner = shape.empty() ? 1 : product(shape, axis + 1, shape.size());
        const int64_t outer = shape.empty() ? 1 : product(shape, 0, axis);
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        const float* source = in.data();
        float* target = out.data();
        // One row per (outer, inner) index: `size` values `inner` apart.
        parallelFor(outer * inner, rowsPerChunk(outer * inner, size), [&](int64_t begin, int64_t end) {
            for (int64_t row = begin; row < end; ++row) {
                // The row's first element is block (row / inner) plus offset (row % inner).
                // Example with size 3, inner 4: row 5 starts at 1·12 + 1 = 13, and its values sit
                // at 13, 17 and 21.
                const int64_t base = (row / inner) * size * inner + row % inner;
                softmaxRow(source + base, target + base, size, inner, scale_);
            }
        });
        // Called only after parallelFor has returned, so every row has been written by then.
        out.finish();
    }

private:
    // As given, possibly negative; it is normalised against the rank on each call.
    int64_t axis_;
    float scale_;
};

std::unique_ptr<Kernel> makeSoftmax(KernelBuilder& builder) {
    builder.input("x");
    // With no axis given, the softmax runs over the last axis.
    return std::make_unique<SoftmaxKernel>(builder.intParameter("axis", -1));
}

/// Axes normalised against `rank`, checked for repeats.
std::vector<int64_t> normalizedAxes(const std::vector<int64_t>& axes, int64_t rank) {
    // The axes keep their given order, because the dimensions of gamma and beta follow that order.
    std::vector<int64_t> result;
    std::set<int64_t> seen;
    for (int64_t axis : axes) {
        const int64_t normal = normalizeAxis(axis, rank);
        // Repeats are judged after normalising: on rank 3, axes {−1, 2} both become 2 and are
        // rejected.
        if (!seen.insert(normal).second) shapeError("axis " + std::to_string(axis) + " is repeated");
        result.push_back(normal);
    }
    return result;
}

class LayerNormKernel final : public Kernel {
public:
    // `gamma` and `beta` are input positions, negative when absent. Without `axes`, every axis of
    // x is normalised.
    LayerNormKernel(std::optional<std::vector<int64_t>> axes, int gamma, int beta, float epsilon)
        : axes_(std::move(axes)), gamma_(gamma), beta_(beta), epsilon_(epsilon) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        if (x.rankKnown) {
            const auto axes = axesFor(x.rank());
            // Each present parameter needs one dimension per normalised axis, in the axes' order.
            // Example: for x [2, 5, 8] with axes {2, 1}, gamma must be [8, 5]. A dimension that is
            // unknown on either side (negative) is not compared.
            for (int position : {gamma_, beta_}) {
                if (position < 0) continue;
                const ValueInfo& parameter = inputs[static_cast<size_t>(position)];
                requireFloat(parameter, "gamma and beta");
                if (parameter.rank() != static_cast<int64_t>(axes.size()))
                    shapeError("gamma and beta must have one dimension per normalised axis");
                for (size_t i = 0; i < axes.size(); ++i) {
                    const int64_t expected = x.shape[static_cast<size_t>(axes[i])];
                    if (expected >= 0 && parameter.shape[i] >= 0 && expected != parameter.shape[i])
                        shapeError("gamma and beta must match the normalised dimensions");
                }
            }
        }
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor* gammaTensor = gamma_ >= 0 ? call.inputs[static_cast<size_t>(gamma_)] : nullptr;
        const Tensor* betaTensor = beta_ >= 0 ? call.inputs[static_cast<size_t>(beta_)] : nullptr;
        // A positive size means the normalised axes are the trailing ones, in order, and x is not
        // empty. Every other case falls to the general path below.
        if (const int64_t size = trailingSize(x.shape()); size > 0) {
            // The common case: the last axes, in order. Rows are contiguous; fp32 operands are read
            // where they are.
            FloatInput in(x);
            // An absent parameter still gets a FloatInput, built over an empty Tensor; its pointer
            // is set to null below.
            FloatInput gamma(gammaTensor != nullptr ? *gammaTensor : Tensor());
            FloatInput beta(betaTensor != nullptr ? *betaTensor : Tensor());
            FloatOutput out(call.outputs[0]);
            const float* source = in.data();
            float* target = out.data();
            const float* g = gammaTensor != nullptr ? gamma.data() : nullptr;
            const float* b = betaTensor != nullptr ? beta.data() : nullptr;
            // Example: x [4, 16, 768] with axes {−1} gives rows of 768 elements, and 4·16 = 64 of
            // them.
            parallelFor(x.elementCount() / size, rowsPerChunk(x.elementCount() / size, size),
                        [&](int64_t begin, int64_t end) {
                            for (int64_t row = begin; row < end; ++row)
                                layerNormRow(source + row * size, target + row * size, size, g, b, epsilon_);
                        });
            out.finish();
            return;
        }
        // General path: splitAxes yields the start offsets of the groups (`kept`) and each
        // element's offset within a group (`reduced`).
        const auto axes = axesFor(x.rank());
        const AxisSplit split = splitAxes(x.shape(), axes);
        FloatInput in(x);
        std::vector<float> gamma, beta;
        // Here the parameters are copied to fp32 vectors, whereas the fast path reads them where
        // they are.
        if (gammaTensor != nullptr) gamma = gammaTensor->toFloat32();
        if (betaTensor != nullptr) beta = betaTensor->toFloat32();
        FloatOutput out(call.outputs[0]);
        const float* source = in.data();
        float* target = out.data();
        const auto count = static_cast<float>(split.reduced.size());
        // No reduced elements means there is nothing to normalise. The output is completed without
        // writes, and count (0) is never divided by.
        if (split.reduced.empty()) return out.finish();
        const auto reducedSize = static_cast<int64_t>(split.reduced.size());
        const float* g = gamma.empty() ? nullptr : gamma.data();
        const float* b = beta.empty() ? nullptr : beta.data();
        // The same two-pass statistics as layerNormRow, gathered through offsets. gamma[r] and
        // beta[r] pair with the r-th reduced offset, so the parameters' flat order must match
        // splitAxes' order.
        auto normalize = [&](int64_t base) {
            float sum = 0.0f;
            for (int64_t offset : split.reduced)
                sum += source[base + offset];
            const float mean = sum / count;
            float squares = 0.0f;
            for (int64_t offset : split.reduced) {
                const float d = source[base + offset] - mean;
                squares += d * d;
            }
            const float scale = 1.0f / std::sqrt(squares / count + epsilon_);
            for (size_t r = 0; r < split.reduced.size(); ++r) {
                const int64_t index = base + split.reduced[r];
                float value = (source[index] - mean) * scale;
                if (g != nullptr) value *= g[r];
                if (b != nullptr) value += b[r];
                target[index] = value;
            }
        };
        // Each work item is one group, starting at its kept offset.
        parallelFor(static_cast<int64_t>(split.kept.size()),
                    rowsPerChunk(static_cast<int64_t>(split.kept.size()), reducedSize),
                    [&](int64_t begin, int64_t end) {
                        for (int64_t k = begin; k < end; ++k)
                            normalize(split.kept[static_cast<size_t>(k)]);
                    });
        out.finish();
    }

    // These accessors are read by fuseAddLayerNorm to carry the settings into the fused kernel.
    float epsilon() const { return epsilon_; }
    int gammaInput() const { return gamma_; }
    int betaInput() const { return beta_; }

    /// The length of a row when the normalised axes are the last ones in order and x is not
    /// empty; 0 otherwise.
    int64_t trailingSize(const Shape& shape) const {
        const auto rank = static_cast<int64_t>(shape.size());
        if (rank == 0) return 0;
        // Without `axes`, every axis is normalised, and those are trivially the trailing ones in
        // order.
        const int64_t axisCount = axes_ ? static_cast<int64_t>(axes_->size()) : rank;
        if (axisCount == 0 || axisCount > rank) return 0;
        for (int64_t i = 0; i < axisCount; ++i) {
            const int64_t axis = axes_ ? (*axes_)[static_cast<size_t>(i)] : i;
            // Axis i, normalised, must be rank − axisCount + i. On rank 3, {1, 2} and {−2, −1}
            // pass, but {2, 1} returns 0 and takes the general path.
            if ((axis < 0 ? axis + rank : axis) != rank - axisCount + i) return 0;
        }
        const int64_t size = product(shape, static_cast<size_t>(rank - axisCount), shape.size());
        // A zero-sized dimension anywhere, not only in the row, also returns 0, so empty tensors
        // take the general path.
        return size > 0 && product(shape, 0, shape.size()) > 0 ? size : 0;
    }

private:
    // Without `axes`, this returns 0 … rank−1; otherwise the given axes, normalised and checked
    // for repeats.
    std::vector<int64_t> axesFor(int64_t rank) const {
        if (!axes_) {
            std::vector<int64_t> all(static_cast<size_t>(rank));
            for (int64_t i = 0; i < rank; ++i)
                all[static_cast<size_t>(i)] = i;
            return all;
        }
        return normalizedAxes(*axes_, rank);
    }

    // nullopt means all axes; the values are as given, possibly negative.
    std::optional<std::vector<int64_t>> axes_;
    // Input positions of gamma and beta; a negative value means the input is absent.
    int gamma_;
    int beta_;
    float epsilon_;
};

std::unique_ptr<Kernel> makeLayerNorm(KernelBuilder& builder) {
    builder.input("x");
    std::optional<std::vector<int64_t>> axes;
    // `axes` stays unset unless the parameter is present.
    if (builder.has("axes")) axes = builder.intsParameter("axes");
    const int gamma = builder.optionalInput("gamma");
    const int beta = builder.optionalInput("beta");
    return std::make_unique<LayerNormKernel>(std::move(axes), gamma, beta,
                                             static_cast<float>(builder.floatParameter("epsilon", 1e-5)));
}

/// batch_norm (given statistics) and instance_norm (statistics per sample and channel).
class ChannelNormKernel final : public Kernel {
public:
    // `instance` selects statistics computed per sample and channel; otherwise the mean and
    // variance inputs are used.
    ChannelNormKernel(bool instance, int mean, int variance, int gamma, int beta, float epsilon)
        : instance_(instance),
          mean_(mean),
          variance_(variance),
          gamma_(gamma),
          beta_(beta),
          epsilon_(epsilon) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        // x is laid out as [N, C, spatial…], with up to three spatial axes.
        if (x.rankKnown && (x.rank() < 2 || x.rank() > 5)) shapeError("x must have rank 2 to 5");
        for (int position : {mean_, variance_, gamma_, beta_}) {
            if (position < 0) continue;
            const ValueInfo& parameter = inputs[static_cast<size_t>(position)];
            requireFloat(parameter, "channel parameters");
            if (parameter.rank() != 1) shapeError("channel parameters must be vectors");
            // Every present parameter must be a vector with one value per channel (x's dimension
            // 1), unless either size is unknown.
            if (x.rankKnown && x.shape[1] >= 0 && parameter.shape[0] >= 0 && parameter.shape[0] != x.shape[1])
                shapeError("channel parameters must have one value per channel");
        }
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const int64_t batch = x.shape()[0];
        const int64_t channels = x.shape()[1];
        // inner is the product of the spatial dimensions. Example: x [2, 3, 4, 5] has inner 20, so
        // each (n, c) pair is a run of 20 contiguous values.
        const int64_t inner = product(x.shape(), 2, x.shape().size());
        // Channel parameters are read where they are when fp32 (no copy per call).
        const Tensor none;
        auto parameter = [&](int position) -> const Tensor& {
            return position < 0 ? none : *call.inputs[static_cast<size_t>(position)];
        };
        const FloatInput meanValues(parameter(mean_)), varianceValues(parameter(variance_)),
            gammaValues(parameter(gamma_)), betaValues(parameter(beta_));
        const float* mean = meanValues.data();
        const float* variance = varianceValues.data();
        const float* gamma = gamma_ < 0 ? nullptr : gammaValues.data();
        const float* beta = beta_ < 0 ? nullptr : betaValues.data();
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        const float* source = in.data();
        float* target = out.data();
        auto normalize = [&](int64_t n, int64_t c) {
            const auto i = static_cast<size_t>(c);
            // Example: with 3 channels and inner 20, n = 1 and c = 2 start at (1·3 + 2)·20 = 100.
            const float* row = source + (n * channels + c) * inner;
            float* result = target + (n * channels + c) * inner;
            float mu, var;
            if (instance_) {
                const float sum = sumFloats(row, inner, [](float x) { return x; });
                // With no spatial elements, the mean and variance are 0 rather than a division by
                // zero, and the map below touches nothing.
                mu = inner > 0 ? sum / static_cast<float>(inner) : 0.0f;
                const float squares = sumFloats(row, inner, [mu](float x) { return (x - mu) * (x - mu); });
                var = inner > 0 ? squares / static_cast<float>(inner) : 0.0f;
            } else {
                mu = mean[i];
                var = variance[i];
            }
            const float g = gamma == nullptr ? 1.0f : gamma[i];
            const float b = beta == nullptr ? 0.0f : beta[i];
            // Gamma is folded into the scale, leaving one multiply-add per element. Example: g = 2
            // and var = 3 with ε near 0 give a scale of about 1.1547.
            const float scale = g / std::sqrt(var + epsilon_);
            mapValues(row, result, inner, [=](float x) { return (x - mu) * scale + b; });
        };
        // Each work item is one (n, c) pair, decoded as index / channels and index % channels.
        // With zero channels the count is 0, so parallelFor returns before any modulo by zero.
        parallelFor(batch * channels, rowsPerChunk(batch * channels, inner), [&](int64_t begin, int64_t end) {
            for (int64_t index = begin; index < end; ++index)
                normalize(index / channels, index % channels);
        });
        out.finish();
    }

private:
    bool instance_;
    int mean_, variance_, gamma_, beta_;
    float epsilon_;
};

std::unique_ptr<Kernel> makeBatchNorm(KernelBuilder& builder) {
    builder.input("x");
    // Unlike gamma and beta, the mean and variance are required inputs for batch_norm.
    const int mean = builder.input("mean");
    const int variance = builder.input("variance");
    const int gamma = builder.optionalInput("gamma");
    const int beta = builder.optionalInput("beta");
    return std::make_unique<ChannelNormKernel>(false, mean, variance, gamma, beta,
                                               static_cast<float>(builder.floatParameter("epsilon", 1e-5)));
}

std::unique_ptr<Kernel> makeInstanceNorm(KernelBuilder& builder) {
    builder.input("x");
    const int gamma = builder.optionalInput("gamma");
    const int beta = builder.optionalInput("beta");
    // instance_norm passes −1 for mean and variance, so infer and compute skip them.
    return std::make_unique<ChannelNormKernel>(true, -1, -1, gamma, beta,
                                               static_cast<float>(builder.floatParameter("epsilon", 1e-5)));
}

/// x + scale·y and layer_norm of it over the last axes, row by row (the row stays in cache).
class AddLayerNormKernel final : public Kernel {
public:
    // rowSize is fixed at fusion time from the shape seen then.
    AddLayerNormKernel(int64_t rowSize, int gamma, int beta, float epsilon, float scale)
        : rowSize_(rowSize), gamma_(gamma), beta_(beta), epsilon_(epsilon), scale_(scale) {}

    // Output 0 is x + scale·y; output 1 is its layer norm.
    size_t outputCount() const override { return 2; }
    bool foldable() const override { return false; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        // Both operands must be fp32 of one shape, so they are read directly as floats without
        // FloatInput conversion.
        requireFloat32OfOneShape(x, inputs[1]);
        outputs[0] = ValueInfo{DataType::float32, x.shape, true, {}};
        outputs[1] = outputs[0];
    }

    void compute(const KernelCall& call) const override {
        const float* x = call.inputs[0]->data<float>();
        const float* y = call.inputs[1]->data<float>();
        // These positions were already shifted past x and y by fuseAddLayerNorm.
        const float* gamma = gamma_ >= 0 ? call.inputs[static_cast<size_t>(gamma_)]->data<float>() : nullptr;
        const float* beta = beta_ >= 0 ? call.inputs[static_cast<size_t>(beta_)]->data<float>() : nullptr;
        float* sum = call.outputs[0].mutableData<float>();
        float* normalised = call.outputs[1].mutableData<float>();
        const int64_t size = rowSize_;
        const float scale = scale_;
        // The row count assumes the runtime shape has rows of rowSize_ elements, as at fusion.
        parallelFor(call.outputs[0].elementCount() / size,
                    rowsPerChunk(call.outputs[0].elementCount() / size, size),
                    [&](int64_t begin, int64_t end) {
                        for (int64_t row = begin; row < end; ++row) {
                            const int64_t base = row * size;
                            // A scale of 1 takes a plain add, without the multiply.
                            if (scale == 1.0f) {
                                zipValues(x + base, y + base, sum + base, size,
                                          [](float a, float b) { return a + b; });
                            } else {
                                zipValues(x + base, y + base, sum + base, size,
                                          [scale](float a, float b) { return a + scale * b; });
                            }
                            // The sum row just written is normalised at once, read back from
                            // output 0 while it is still in cache.
                            layerNormRow(sum + base, normalised + base, size, gamma, beta, epsilon_);
                        }
                    });
    }

private:
    int64_t rowSize_;
    int gamma_, beta_;
    float epsilon_;
    float scale_;
};

}  // namespace

// Returns null unless the kernel is a LayerNormKernel whose axes are the trailing ones of `shape`
// and the shape is not empty.
std::unique_ptr<Kernel> fuseAddLayerNorm(const Kernel& layerNorm, const Shape& shape, float scale) {
    const auto* kernel = dynamic_cast<const LayerNormKernel*>(&layerNorm);
    if (kernel == nullptr) return nullptr;
    const int64_t size = kernel->trailingSize(shape);
    if (size <= 0) return nullptr;
    // The layer norm's inputs after x follow x and y.
    auto shifted = [](int position) { return position < 0 ? -1 : position + 1; };
    return std::make_unique<AddLayerNormKernel>(size, shifted(kernel->gammaInput()),
                                                shifted(kernel->betaInput()), kernel->epsilon(), scale);
}

// Returns null unless the kernel is a SoftmaxKernel; otherwise a new softmax over the same axis,
// with `scale` applied first.
std::unique_ptr<Kernel> fuseScaledSoftmax(const Kernel& softmax, float scale) {
    const auto* kernel = dynamic_cast<const SoftmaxKernel*>(&softmax);
    if (kernel == nullptr) return nullptr;
    return std::make_unique<SoftmaxKernel>(kernel->axis(), scale);
}

// All four operations are registered with iOS15 as their opset.
void registerNormalizationKernels(KernelTable& table) {
    table["softmax"] = {makeSoftmax, Opset::iOS15};
    table["layer_norm"] = {makeLayerNorm, Opset::iOS15};
    table["batch_norm"] = {makeBatchNorm, Opset::iOS15};
    table["instance_norm"] = {makeInstanceNorm, Opset::iOS15};
}

}  // namespace platform::ml::program
