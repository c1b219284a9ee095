// slice_update, the in-place insertion that key/value caches use between read_state and write_state:
// a copy of x whose slice (numpy slicing rules, as slice_by_index) is replaced by `update`.
// (read_state and write_state themselves are steps of the plan, see FunctionPlan.cpp.)
#include <algorithm>
#include <cstring>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

struct DimensionSlice {
    int64_t start = 0;
    int64_t step = 1;
    int64_t count = 0;
    bool squeeze = false;
};

constexpr int64_t kLargestStride = int64_t{1} << 40;

int64_t ceilDivide(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

/// Python's x[begin:end:stride] on a dimension of `size`, with the masks (as slice_by_index).
DimensionSlice sliceDimension(int64_t size, int64_t begin, int64_t end, int64_t stride, bool beginMask,
                              bool endMask, bool squeeze) {
    if (squeeze) {
        const int64_t index = begin < 0 ? begin + size : begin;
        if (index < 0 || index >= size)
            shapeError("squeezed index " + std::to_string(begin) + " is out of range");
        return DimensionSlice{index, 1, 1, true};
    }
    if (stride == 0) shapeError("slice stride must not be zero");
    if (stride < -kLargestStride || stride > kLargestStride) shapeError("slice stride is too large");
    DimensionSlice slice;
    slice.step = stride;
    if (stride > 0) {
        int64_t b = beginMask ? 0 : (begin < 0 ? begin + size : begin);
        int64_t e = endMask ? size : (end < 0 ? end + size : end);
        b = std::clamp<int64_t>(b, 0, size);
        e = std::clamp<int64_t>(e, 0, size);
        slice.start = b;
        slice.count = e > b ? ceilDivide(e - b, stride) : 0;
    } else {
        int64_t b = beginMask ? size - 1 : (begin < 0 ? begin + size : begin);
        int64_t e = endMask ? -1 : (end < 0 ? end + size : end);
        b = std::clamp<int64_t>(b, -1, size - 1);
        e = std::clamp<int64_t>(e, -1, size - 1);
        slice.start = b;
        slice.count = b > e ? ceilDivide(b - e, -stride) : 0;
    }
    return slice;
}

void requireIndices(const ValueInfo& info, int64_t rank, const std::string& what) {
    if (!isInteger(info.dataType)) shapeError(what + " must hold integers");
    if (info.rankKnown && (info.rank() != 1 || (info.shape[0] >= 0 && rank >= 0 && info.shape[0] != rank)))
        shapeError(what + " needs one entry per dimension");
}

class SliceUpdateKernel final : public Kernel {
public:
    SliceUpdateKernel(int stride, std::vector<bool> beginMask, std::vector<bool> endMask,
                      std::vector<bool> squeezeMask)
        : stride_(stride),
          beginMask_(std::move(beginMask)),
          endMask_(std::move(endMask)),
          squeezeMask_(std::move(squeezeMask)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& update = inputs[1];
        requireType(x,
                    {DataType::float16, DataType::float32, DataType::int8, DataType::int16, DataType::int32,
                     DataType::uint8, DataType::uint16, DataType::boolean},
                    "x");
        if (update.dataType != x.dataType) shapeError("update and x differ in type");
        if (update.rankKnown && update.rank() < 1) shapeError("update must have rank 1 or more");
        outputs[0] = ValueInfo{x.dataType, x.shape, x.rankKnown, {}};
        if (!x.rankKnown) return;
        const int64_t rank = x.rank();
        requireIndices(inputs[2], rank, "begin");
        requireIndices(inputs[3], rank, "end");
        if (stride_ >= 0) requireIndices(inputs[static_cast<size_t>(stride_)], rank, "stride");
        for (const auto* mask : {&beginMask_, &endMask_, &squeezeMask_})
            if (!mask->empty() && static_cast<int64_t>(mask->size()) != rank)
                shapeError("masks need one entry per dimension");
        const bool known = x.hasFixedShape() && update.hasFixedShape() && inputs[2].hasValue() &&
                           inputs[3].hasValue() &&
                           (stride_ < 0 || inputs[static_cast<size_t>(stride_)].hasValue());
        if (!known) return;
        std::vector<const Tensor*> values{&inputs[2].value, &inputs[3].value};
        if (stride_ >= 0) values.push_back(&inputs[static_cast<size_t>(stride_)].value);
        checkUpdate(slices(x.shape, values), update.shape);
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& update = *call.inputs[1];
        std::vector<const Tensor*> values{call.inputs[2], call.inputs[3]};
        if (stride_ >= 0) values.push_back(call.inputs[static_cast<size_t>(stride_)]);
        std::vector<DimensionSlice> parts;
        try {
            parts = slices(x.shape(), values);
            checkUpdate(parts, update.shape());
        } catch (const ProgramError& error) {
            throw ProgramError::executionFailed("", error.what());
        }
        Tensor& output = call.outputs[0];
        const size_t width = elementSize(x.dataType());
        if (x.byteCount() > 0) std::memcpy(output.mutableRawData(), x.rawData(), x.byteCount());
        if (update.elementCount() == 0) return;

        // Scatter the update (row-major over the slice) into the strided positions.
        const Shape strides = rowMajorStrides(x.shape());
        std::vector<int64_t> counts, steps;
        int64_t base = 0;
        for (size_t d = 0; d < parts.size(); ++d) {
            base += parts[d].start * strides[d];
            counts.push_back(parts[d].count);
            steps.push_back(parts[d].step * strides[d]);
        }
        auto* target = static_cast<unsigned char*>(output.mutableRawData());
        const auto* source = static_cast<const unsigned char*>(update.rawData());
        const size_t depth = counts.size();
        std::vector<int64_t> index(depth, 0);
        int64_t offset = base;
        const int64_t total = update.elementCount();
        for (int64_t i = 0; i < total; ++i) {
            std::memcpy(target + static_cast<size_t>(offset) * width, source + static_cast<size_t>(i) * width,
                        width);
            for (size_t d = depth; d-- > 0;) {
                offset += steps[d];
                if (++index[d] < counts[d]) break;
                offset -= steps[d] * counts[d];
                index[d] = 0;
            }
        }
    }

private:
    static bool flag(const std::vector<bool>& mask, size_t d) { return !mask.empty() && mask[d]; }

    std::vector<DimensionSlice> slices(const Shape& shape, const std::vector<const Tensor*>& values) const {
        const auto begin = toInt64(*values[0]);
        const auto end = toInt64(*values[1]);
        const auto stride = values.size() > 2 ? toInt64(*values[2]) : std::vector<int64_t>(shape.size(), 1);
        if (begin.size() != shape.size() || end.size() != shape.size() || stride.size() != shape.size())
            shapeError("begin, end and stride need one entry per dimension");
        std::vector<DimensionSlice> result;
        for (size_t d = 0; d < shape.size(); ++d)
            result.push_back(sliceDimension(shape[d], begin[d], end[d], stride[d], flag(beginMask_, d),
                                            flag(endMask_, d), flag(squeezeMask_, d)));
        return result;
    }

    static void checkUpdate(const std::vector<DimensionSlice>& parts, const Shape& update) {
        Shape expected;
        for (const auto& part : parts)
            if (!part.squeeze) expected.push_back(part.count);
        if (expected != update)
            shapeError("update has shape " + shapeText(update) + ", the slice has shape " +
                       shapeText(expected));
    }

    int stride_;
    std::vector<bool> beginMask_;
    std::vector<bool> endMask_;
    std::vector<bool> squeezeMask_;
};

std::unique_ptr<Kernel> makeSliceUpdate(KernelBuilder& builder) {
    builder.input("x");
    builder.input("update");
    builder.input("begin");
    builder.input("end");
    const int stride = builder.optionalInput("stride");
    return std::make_unique<SliceUpdateKernel>(stride,
                                               builder.boolsParameter("begin_mask", std::vector<bool>{}),
                                               builder.boolsParameter("end_mask", std::vector<bool>{}),
                                               builder.boolsParameter("squeeze_mask", std::vector<bool>{}));
}

}  // namespace

void registerStateKernels(KernelTable& table) {
    table["slice_update"] = {makeSliceUpdate, Opset::iOS18};
}

}  // namespace platform::ml::program
