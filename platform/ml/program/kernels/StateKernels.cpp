// slice_update, the in-place insertion that key/value caches use between read_state and write_state:
// a copy of x whose slice (numpy slicing rules, as slice_by_index) is replaced by `update`.
// (read_state and write_state themselves are steps of the plan, see PlanBuilder.cpp.)
#include <algorithm>
#include <cstring>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/SliceGeometry.hpp"

namespace platform::ml::program {

namespace {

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
        requireSliceIndices(inputs[2], rank, "begin");
        requireSliceIndices(inputs[3], rank, "end");
        if (stride_ >= 0) requireSliceIndices(inputs[static_cast<size_t>(stride_)], rank, "stride");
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
        // The output may be x's own storage (a state updated in place): then only the slice is written.
        // Else x is copied across the pool (a cache handed in and out is copied whole at every step).
        if (x.byteCount() > 0 && output.rawData() != x.rawData())
            copyBytes(output.mutableRawData(), x.rawData(), x.byteCount());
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
    std::vector<DimensionSlice> slices(const Shape& shape, const std::vector<const Tensor*>& values) const {
        return sliceDimensions(shape, values, beginMask_, endMask_, squeezeMask_);
    }

    static void checkUpdate(const std::vector<DimensionSlice>& parts, const Shape& update) {
        const Shape expected = slicedShape(parts);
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
