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
    explicit SliceUpdateKernel(SliceIndexing indexing) : indexing_(std::move(indexing)) {}

    bool writesOverInput() const override { return true; }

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
        indexing_.check(inputs, rank);
        if (!x.hasFixedShape() || !update.hasFixedShape() || !indexing_.valuesKnown(inputs)) return;
        checkUpdate(indexing_.slices(x.shape, inputs), update.shape);
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& update = *call.inputs[1];
        std::vector<DimensionSlice> parts;
        try {
            parts = indexing_.slices(x.shape(), call.inputs);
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
        // A last axis sliced with step 1 is written a run of elements at a time (a cache row).
        const bool runs = !counts.empty() && steps.back() == 1;
        const int64_t run = runs ? counts.back() : 1;
        const size_t depth = counts.size() - (runs ? 1 : 0);
        const size_t runBytes = static_cast<size_t>(run) * width;
        std::vector<int64_t> index(depth, 0);
        int64_t offset = base;
        const int64_t total = update.elementCount();
        for (int64_t i = 0; i < total; i += run) {
            std::memcpy(target + static_cast<size_t>(offset) * width, source + static_cast<size_t>(i) * width,
                        runBytes);
            for (size_t d = depth; d-- > 0;) {
                offset += steps[d];
                if (++index[d] < counts[d]) break;
                offset -= steps[d] * counts[d];
                index[d] = 0;
            }
        }
    }

private:
    static void checkUpdate(const std::vector<DimensionSlice>& parts, const Shape& update) {
        const Shape expected = slicedShape(parts);
        if (expected != update)
            shapeError("update has shape " + shapeText(update) + ", the slice has shape " +
                       shapeText(expected));
    }

    SliceIndexing indexing_;
};

std::unique_ptr<Kernel> makeSliceUpdate(KernelBuilder& builder) {
    builder.input("x");
    builder.input("update");
    return std::make_unique<SliceUpdateKernel>(SliceIndexing(builder));
}

}  // namespace

void registerStateKernels(KernelTable& table) {
    table["slice_update"] = {makeSliceUpdate, Opset::iOS18};
}

}  // namespace platform::ml::program
