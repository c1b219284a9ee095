// Upsampling and resizing of the trailing dimensions: upsample_nearest_neighbor,
// resize_nearest_neighbor, upsample_bilinear, resize_bilinear and resize (ios17).
//
// Every operation is separable, so each resized dimension is processed in turn with
// a per-output-index table of (lower source, upper source, weight); nearest sampling
// uses weight 0. Values are computed in fp32 (int32 input of `resize` rounds the
// interpolated value to nearest).
//
// Nearest-neighbour sources: upsample takes ⌊dst / scale⌋ with the given scale;
// resize_nearest_neighbor and resize in DEFAULT mode take ⌊dst · in / out⌋; resize
// with another sampling mode rounds that mode's coordinate half up. All are clamped.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

/// Bound on output sizes given as parameters (the plan also bounds element counts).
constexpr int64_t kLargestSize = int64_t{1} << 31;

// Coordinate conventions for sourceCoordinate; samplingFromName has no name for asymmetric, which
// only the upsample factories choose.
enum class Sampling {
    strictAlignCorners,  ///< i·(in−1)/(out−1)
    alignCorners,        ///< same, (in−1)/2 when out = 1
    legacyDefault,       ///< i·(in − in/out)/(out−1)
    offsetCorners,       ///< δ/2 + i·δ, δ = max(1, in−1)/out
    halfPixel,           ///< (i + 0.5)·in/out − 0.5
    asymmetric,          ///< i·in/out
};

enum class Interpolation { nearest, linear };

// UNALIGN_CORNERS selects halfPixel and DEFAULT selects legacyDefault; an unknown name gives
// nullopt for readSampling to reject.
std::optional<Sampling> samplingFromName(const std::string& name) {
    if (name == "STRICT_ALIGN_CORNERS") return Sampling::strictAlignCorners;
    if (name == "ALIGN_CORNERS") return Sampling::alignCorners;
    if (name == "DEFAULT") return Sampling::legacyDefault;
    if (name == "OFFSET_CORNERS") return Sampling::offsetCorners;
    if (name == "UNALIGN_CORNERS") return Sampling::halfPixel;
    return std::nullopt;
}

// Maps output index i to a fractional input coordinate that may fall outside [0, in−1]; e.g.
// halfPixel with in 4 and out 8 gives −0.25 at i 0 and 1.25 at i 3, and offsetCorners with in 5
// and out 2 gives δ 2 and coordinates 1 and 3.
double sourceCoordinate(Sampling sampling, int64_t i, int64_t in, int64_t out) {
    const auto x = static_cast<double>(i), n = static_cast<double>(in), m = static_cast<double>(out);
    switch (sampling) {
        case Sampling::strictAlignCorners:
            // A single output avoids dividing by out − 1 = 0.
            return out == 1 ? 0.0 : x * (n - 1) / (m - 1);
        case Sampling::alignCorners:
            return out == 1 ? (n - 1) / 2 : x * (n - 1) / (m - 1);
        case Sampling::legacyDefault:
            return out == 1 ? 0.0 : x * (n - n / m) / (m - 1);
        case Sampling::offsetCorners: {
            const double delta = std::max(1.0, n - 1) / m;
            return delta / 2 + x * delta;
        }
        case Sampling::halfPixel:
            return (x + 0.5) * n / m - 0.5;
        case Sampling::asymmetric:
            return x * n / m;
    }
    return 0.0;
}

/// How one output index of a dimension is made from the input.
struct Tap {
    // Source indices; the output is lower + weight·(upper − lower), and nearest taps have lower
    // equal to upper with weight 0.
    int64_t lower = 0;
    int64_t upper = 0;
    float weight = 0.0f;  ///< of the upper source
};

/// How one dimension is resized.
struct AxisPlan {
    Interpolation interpolation = Interpolation::linear;
    Sampling sampling = Sampling::halfPixel;
    /// Nearest sampling: ⌊dst / scale⌋ when positive (upsample), else from `sampling`.
    double nearestScale = 0.0;

    // Builds one Tap per output index; every source index is clamped into [0, in−1].
    std::vector<Tap> taps(int64_t in, int64_t out) const {
        std::vector<Tap> result(static_cast<size_t>(out));
        const double last = static_cast<double>(in - 1);
        for (int64_t i = 0; i < out; ++i) {
            Tap& tap = result[static_cast<size_t>(i)];
            if (interpolation == Interpolation::nearest) {
                double source;
                // E.g. upsampling with scale 2 maps output 5 to ⌊2.5⌋ = 2, and legacyDefault with
                // in 3 and out 5 maps output 4 to ⌊12/5⌋ = 2; other modes round the coordinate
                // half up.
                if (nearestScale > 0)
                    source = std::floor(static_cast<double>(i) / nearestScale);
                else if (sampling == Sampling::legacyDefault)
                    source = std::floor(static_cast<double>(i) * static_cast<double>(in) /
                                        static_cast<double>(out));
                else
                    source = std::floor(sourceCoordinate(sampling, i, in, out) + 0.5);
                tap.lower = tap.upper = static_cast<int64_t>(std::clamp(source, 0.0, last));
                continue;
            }
            // Linear taps clamp before splitting, so outputs beyond the edges copy the edge
            // element; e.g. halfPixel with in 4, out 8 and i 3 gives lower 1, upper 2 and weight
            // 0.25, while at i 0 −0.25 clamps to 0.
            const double source = std::clamp(sourceCoordinate(sampling, i, in, out), 0.0, last);
            tap.lower = static_cast<int64_t>(std::floor(source));
            // The min keeps upper in range when source is exactly in − 1; the weight is then 0.
            tap.upper = std::min<int64_t>(tap.lower + 1, in - 1);
            tap.weight = static_cast<float>(source - static_cast<double>(tap.lower));
        }
        return result;
    }
};

/// Resizes dimension `axis` of `values` (row-major over `shape`) to `out`.
std::vector<float> resizeAxis(const std::vector<float>& values, Shape& shape, size_t axis, int64_t out,
                              const AxisPlan& plan) {
    // Views values as [outer, in, inner] and returns [outer, out, inner], setting shape[axis] to
    // out even when the result is empty.
    const int64_t in = shape[axis];
    const int64_t outer = product(shape, 0, axis);
    const int64_t inner = product(shape, axis + 1, shape.size());
    std::vector<float> result(static_cast<size_t>(outer * out * inner));
    shape[axis] = out;
    // An empty result returns before any tap is built.
    if (result.empty()) return result;
    const auto taps = plan.taps(in, out);
    for (int64_t o = 0; o < outer; ++o)
        for (int64_t j = 0; j < out; ++j) {
            const Tap& tap = taps[static_cast<size_t>(j)];
            const float* lower = values.data() + (o * in + tap.lower) * inner;
            const float* upper = values.data() + (o * in + tap.upper) * inner;
            float* target = result.data() + (o * out + j) * inner;
            // Each output row blends two whole input rows of inner elements.
            for (int64_t i = 0; i < inner; ++i)
                target[i] = lower[i] + tap.weight * (upper[i] - lower[i]);
        }
    return result;
}

/// A resize of the trailing dimensions: sizes from fixed targets, scales or a shape input.
class ResizeKernel final : public Kernel {
public:
    struct Target {
        int64_t size = 0;        ///< fixed output size (> 0), or
        double scale = 0.0;      ///< scale factor (output ⌊in·scale⌋), or
        bool fromShape = false;  ///< the matching entry of the shape input (0 keeps the size)
    };

    ResizeKernel(std::vector<Target> targets, std::vector<AxisPlan> plans, bool allowInt32)
        : targets_(std::move(targets)), plans_(std::move(plans)), allowInt32_(allowInt32) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        // int32 input is allowed only with allowInt32_, which only resize sets; otherwise x must
        // be a float type.
        if (!(allowInt32_ && x.dataType == DataType::int32)) requireFloat(x, "x");
        if (inputs.size() > 1) {
            const ValueInfo& shape = inputs[1];
            if (!isInteger(shape.dataType) || (shape.rankKnown && shape.rank() != 1))
                shapeError("shape must be a vector of integers");
        }
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        const size_t count = targets_.size();
        // The two-dimension operations need rank 2 or more; every resize needs at least as many
        // dimensions as it resizes.
        if (x.rank() < static_cast<int64_t>(std::max<size_t>(count, 2)) && targets_.size() == 2)
            shapeError("x must have rank 2 or more");
        if (x.rank() < static_cast<int64_t>(count)) shapeError("x has fewer dimensions than are resized");
        outputs[0] =
            ValueInfo{x.dataType, outputShape(x.shape, inputs.size() > 1 ? &inputs[1] : nullptr), true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        Tensor& out = call.outputs[0];
        Shape shape = x.shape();
        std::vector<float> values = x.toFloat32();
        // The resized dimensions are the trailing targets_.size() ones, matching targets_ and
        // plans_ in order.
        const size_t first = shape.size() - targets_.size();
        // Shrinking dimensions first, so that no intermediate result is larger than both
        // the input and the output.
        std::vector<size_t> order(targets_.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // ratio compares output to input size per dimension, with a zero input size treated as 1.
        auto ratio = [&](size_t k) {
            const size_t axis = first + k;
            return static_cast<double>(out.shape()[axis]) /
                   static_cast<double>(std::max<int64_t>(1, shape[axis]));
        };
        // Stable, so equal ratios keep dimension order; e.g. resizing 10×10 to 5×40 does height
        // first, through 5×10 = 50 elements, where width first would pass through 10×40 = 400.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ratio(a) < ratio(b); });
        for (size_t k : order) {
            const size_t axis = first + k;
            // An empty input dimension has nothing to sample from unless the output is empty too.
            if (shape[axis] == 0 && out.shape()[axis] > 0)
                throw ProgramError::executionFailed("", "cannot resize an empty dimension");
            values = resizeAxis(values, shape, axis, out.shape()[axis], plans_[k]);
        }
        // Only resize yields int32; values are clamped into the int32 range and rounded with
        // std::nearbyint in the current rounding mode.
        if (out.dataType() == DataType::int32) {
            int32_t* target = out.mutableData<int32_t>();
            for (size_t i = 0; i < values.size(); ++i)
                target[i] = static_cast<int32_t>(
                    std::nearbyint(std::clamp(values[i], -2147483648.0f, 2147483520.0f)));
            return;
        }
        FloatOutput result(out);
        std::copy(values.begin(), values.end(), result.data());
        result.finish();
    }

private:
    // Resolves each trailing size from a fixed size, from ⌊in·scale⌋ (e.g. 7 at scale 1.5 gives
    // 10), or from the matching entry of the shape input, where 0 keeps the input size.
    Shape outputShape(const Shape& shape, const ValueInfo* shapeInput) const {
        Shape result = shape;
        const size_t first = shape.size() - targets_.size();
        std::vector<int64_t> sizes;
        // Without a known shape value, the fromShape dimensions become kUnknownDimension.
        if (shapeInput != nullptr && shapeInput->hasValue()) {
            sizes = toInt64(shapeInput->value);
            if (sizes.size() < targets_.size()) shapeError("shape has fewer entries than resized dimensions");
        }
        for (size_t k = 0; k < targets_.size(); ++k) {
            const size_t axis = first + k;
            const Target& target = targets_[k];
            if (target.size > 0) {
                result[axis] = target.size;
            } else if (target.scale > 0) {
                // An unknown input size is left as it is in the result.
                if (shape[axis] >= 0) {
                    const double size = std::floor(static_cast<double>(shape[axis]) * target.scale);
                    if (size > static_cast<double>(kLargestSize)) shapeError("the scaled size is too large");
                    result[axis] = static_cast<int64_t>(size);
                }
            } else if (sizes.empty()) {
                result[axis] = kUnknownDimension;
            } else {
                // Entries are aligned to the end of the shape value; e.g. [1, 3, 64, 64] with two
                // resized dimensions supplies 64 and 64.
                const int64_t size = sizes[sizes.size() - targets_.size() + k];
                if (size < 0 || size > kLargestSize) shapeError("shape holds an invalid size");
                if (size != 0) result[axis] = size;
            }
        }
        return result;
    }

    std::vector<Target> targets_;
    std::vector<AxisPlan> plans_;
    bool allowInt32_;
};

// Defaults to 1.0; !(scale > 0) also rejects NaN, and scales above 1e6 are rejected as well.
double positiveScale(KernelBuilder& builder, std::string_view name) {
    const double scale = builder.floatParameter(name, 1.0);
    if (!(scale > 0.0) || scale > 1e6) builder.fail(std::string(name) + " must be positive");
    return scale;
}

// Rejects sizes below 1 or above kLargestSize; fallback is handed to intParameter.
int64_t positiveSize(KernelBuilder& builder, std::string_view name, std::optional<int64_t> fallback) {
    const int64_t size = builder.intParameter(name, fallback);
    if (size < 1 || size > kLargestSize) builder.fail(std::string(name) + " must be positive");
    return size;
}

std::unique_ptr<Kernel> makeUpsampleNearestNeighbor(KernelBuilder& builder) {
    builder.input("x");
    std::vector<ResizeKernel::Target> targets;
    std::vector<AxisPlan> plans;
    for (const char* name : {"scale_factor_height", "scale_factor_width"}) {
        const double scale = positiveScale(builder, name);
        targets.push_back({0, scale, false});
        // nearestScale holds the same scale, so taps use ⌊dst/scale⌋ and never consult the
        // asymmetric sampling.
        plans.push_back({Interpolation::nearest, Sampling::asymmetric, scale});
    }
    return std::make_unique<ResizeKernel>(std::move(targets), std::move(plans), false);
}

std::unique_ptr<Kernel> makeResizeNearestNeighbor(KernelBuilder& builder) {
    builder.input("x");
    std::vector<ResizeKernel::Target> targets;
    for (const char* name : {"target_size_height", "target_size_width"})
        targets.push_back({positiveSize(builder, name, std::nullopt), 0.0, false});
    // With legacyDefault, nearest taps take ⌊dst·in/out⌋.
    const AxisPlan plan{Interpolation::nearest, Sampling::legacyDefault, 0.0};
    return std::make_unique<ResizeKernel>(std::move(targets), std::vector<AxisPlan>{plan, plan}, false);
}

std::unique_ptr<Kernel> makeUpsampleBilinear(KernelBuilder& builder) {
    builder.input("x");
    // align_corners defaults to true; before iOS16, half-pixel centres are used exactly when
    // align_corners is false.
    const bool alignCorners = builder.boolParameter("align_corners", true);
    bool halfPixel = !alignCorners;
    if (builder.opset() >= Opset::iOS16)
        halfPixel = builder.boolParameter("half_pixel_centers", !alignCorners);
    if (alignCorners && halfPixel) builder.fail("align_corners and half_pixel_centers cannot both be set");
    // Align corners uses the strict form, which maps a single output to input 0.
    const Sampling sampling = alignCorners ? Sampling::strictAlignCorners
                              : halfPixel  ? Sampling::halfPixel
                                           : Sampling::asymmetric;
    std::vector<ResizeKernel::Target> targets;
    for (const char* name : {"scale_factor_height", "scale_factor_width"})
        targets.push_back({0, positiveScale(builder, name), false});
    const AxisPlan plan{Interpolation::linear, sampling, 0.0};
    return std::make_unique<ResizeKernel>(std::move(targets), std::vector<AxisPlan>{plan, plan}, false);
}

Sampling readSampling(KernelBuilder& builder) {
    // Defaults to DEFAULT, which is legacyDefault.
    const std::string name = builder.stringParameter("sampling_mode", "DEFAULT");
    const auto sampling = samplingFromName(name);
    if (!sampling) builder.fail("unknown sampling_mode " + name);
    return *sampling;
}

std::unique_ptr<Kernel> makeResizeBilinear(KernelBuilder& builder) {
    builder.input("x");
    std::vector<ResizeKernel::Target> targets;
    for (const char* name : {"target_size_height", "target_size_width"})
        targets.push_back({positiveSize(builder, name, 1), 0.0, false});
    const AxisPlan plan{Interpolation::linear, readSampling(builder), 0.0};
    return std::make_unique<ResizeKernel>(std::move(targets), std::vector<AxisPlan>{plan, plan}, false);
}

std::unique_ptr<Kernel> makeResize(KernelBuilder& builder) {
    builder.input("x");
    builder.input("shape");
    const int64_t dims = builder.intParameter("resized_dims");
    // resized_dims must lie in 1 … 16.
    if (dims < 1 || dims > 16) builder.fail("resized_dims must be positive");
    const std::string mode = builder.stringParameter("interpolation_mode", "LINEAR");
    Interpolation interpolation;
    if (mode == "LINEAR")
        interpolation = Interpolation::linear;
    else if (mode == "NEAREST_NEIGHBOR")
        interpolation = Interpolation::nearest;
    else
        builder.fail("unknown interpolation_mode " + mode);
    const AxisPlan plan{interpolation, readSampling(builder), 0.0};
    // Every dimension takes its size from the shape input and shares one plan; only this kernel
    // accepts int32.
    return std::make_unique<ResizeKernel>(
        std::vector<ResizeKernel::Target>(static_cast<size_t>(dims), {0, 0.0, true}),
        std::vector<AxisPlan>(static_cast<size_t>(dims), plan), true);
}

}  // namespace

// resize is registered with Opset::iOS17, the others with Opset::iOS15.
void registerResizeKernels(KernelTable& table) {
    table["upsample_nearest_neighbor"] = {makeUpsampleNearestNeighbor, Opset::iOS15};
    table["resize_nearest_neighbor"] = {makeResizeNearestNeighbor, Opset::iOS15};
    table["upsample_bilinear"] = {makeUpsampleBilinear, Opset::iOS15};
    table["resize_bilinear"] = {makeResizeBilinear, Opset::iOS15};
    table["resize"] = {makeResize, Opset::iOS17};
}

}  // namespace platform::ml::program
