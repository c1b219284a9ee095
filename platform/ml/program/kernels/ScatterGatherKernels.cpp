// gather_nd and the scatter family (scatter, scatter_along_axis, scatter_nd).
//
// Index rules follow gather: up to ios16 negative indices count from the end; from
// ios17 only non-negative ones are valid. An index out of range fails the run with
// validate_indices and is otherwise skipped (gather_nd yields zeros), which keeps
// memory safe. Duplicate indices are applied in index order, so with mode "update"
// the last one wins. The mode defaults to "add" (the operation's definition).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

// Accepts float16, float32 and int32 at every opset, and from Opset::iOS17 on also the 8- and
// 16-bit integer types. Any other type fails shape inference through shapeError, which names the
// input by `what`.
void checkDataType(const ValueInfo& data, Opset opset, const std::string& what) {
    if (data.dataType == DataType::float16 || data.dataType == DataType::float32 ||
        data.dataType == DataType::int32)
        return;
    if (opset >= Opset::iOS17 && (data.dataType == DataType::int16 || data.dataType == DataType::uint16 ||
                                  data.dataType == DataType::int8 || data.dataType == DataType::uint8))
        return;
    shapeError(what + " cannot be " + std::string(rawValue(data.dataType)));
}

/// Resolves indices against dimension sizes; -1 for an index out of range (which fails
/// with validate_indices).
class IndexResolver {
public:
    // Negative indices are wrapped only before Opset::iOS17. From iOS17 on, a negative value is
    // just out of range.
    IndexResolver(Opset opset, bool validate) : negativeAllowed_(opset < Opset::iOS17), validate_(validate) {}

    // Example with size 5: before iOS17, -2 becomes 3. From iOS17, -2 stays negative, so it yields
    // -1 or throws when validating. A value of 5 is out of range at every opset, since only [0,
    // size) is valid.
    int64_t operator()(int64_t value, int64_t size) const {
        // Kept so that the error message shows the index as the program wrote it, not its wrapped
        // value.
        const int64_t original = value;
        if (value < 0 && negativeAllowed_) value += size;
        if (value >= 0 && value < size) return value;
        if (validate_)
            throw ProgramError::executionFailed("", "index " + std::to_string(original) + " is out of range");
        return -1;
    }

private:
    bool negativeAllowed_;
    bool validate_;
};

// A negative size means the dimension was unknown at plan time, so two sizes conflict only when
// both are known. For example, (-1, 4) does not differ, but (3, 4) does.
bool dimensionsDiffer(int64_t a, int64_t b) {
    return a >= 0 && b >= 0 && a != b;
}

// ---------------------------------------------------------------------------------------------------------
// gather_nd

class GatherNdKernel final : public Kernel {
public:
    // batchDims_ counts the leading dimensions that x and indices share. Each batch gathers only
    // from its own slice of x.
    GatherNdKernel(Opset opset, int64_t batchDims, bool validate)
        : opset_(opset), batchDims_(batchDims), validate_(validate) {}

    // The output shape is the indices' shape without its last dimension, followed by the
    // dimensions of x after the batch and indexed ones. Example: x [2,3,4,5], indices [2,6,2],
    // batch_dims 1 gives depth 2, so the output is [2,6] + [5] = [2,6,5].
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& indices = inputs[1];
        checkDataType(x, opset_, "x");
        checkIndexType(indices, opset_);
        if (!x.rankKnown || !indices.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (indices.rank() < 1) shapeError("indices must have rank 1 or more");
        const auto batch = static_cast<size_t>(batchDims_);
        const int64_t depth = indices.shape.back();
        // The batch dimensions must leave indices at least its last (depth) dimension, while batch
        // may equal the rank of x.
        if (batch >= indices.shape.size() || batch > x.shape.size()) shapeError("batch_dims is out of range");
        for (size_t d = 0; d < batch; ++d)
            if (dimensionsDiffer(x.shape[d], indices.shape[d]))
                shapeError("batch dimensions of x and indices differ");
        // An unknown depth leaves unknown how many dimensions of x are consumed, so the output
        // rank is unknown as well.
        if (depth < 0) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (static_cast<int64_t>(batch) + depth > x.rank())
            shapeError("index vectors are longer than the dimensions of x");
        Shape shape(indices.shape.begin(), indices.shape.end() - 1);
        shape.insert(shape.end(),
                     x.shape.begin() + static_cast<ptrdiff_t>(batch + static_cast<size_t>(depth)),
                     x.shape.end());
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    // Each index vector selects one contiguous block of `inner` elements of x (the dimensions
    // after batch+depth), copied with a single memcpy. Vectors are laid out batch-major, so output
    // block b*vectors+v belongs to the v-th vector of batch b. This relies on infer having checked
    // that batch+depth fits within the rank of x.
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const Tensor& indexTensor = *call.inputs[1];
        const auto batch = static_cast<size_t>(batchDims_);
        const auto depth = static_cast<size_t>(indexTensor.shape().back());
        const int64_t batches = product(x.shape(), 0, batch);
        const int64_t vectors = product(indexTensor.shape(), batch, indexTensor.shape().size() - 1);
        const int64_t inner = product(x.shape(), batch + depth, x.shape().size());
        // perBatch is the number of elements of x in one batch slice. It is where the offsets of
        // batch b start (b * perBatch).
        const int64_t perBatch = product(x.shape(), batch, x.shape().size());
        const Shape strides = rowMajorStrides(x.shape());
        const auto indices = toInt64(indexTensor);
        const IndexResolver resolve(opset_, validate_);
        const size_t width = elementSize(x.dataType());
        const size_t chunk = static_cast<size_t>(inner) * width;
        const auto* source = static_cast<const std::byte*>(x.rawData());
        auto* target = static_cast<std::byte*>(call.outputs[0].mutableRawData());
        for (int64_t b = 0; b < batches; ++b)
            for (int64_t v = 0; v < vectors; ++v) {
                const size_t vector = static_cast<size_t>(b * vectors + v);
                int64_t offset = b * perBatch;
                // The loop stops at the first component that does not resolve, and offset -1 then
                // marks the whole vector as out of range. Example: x [4,5] has strides [5,1], so
                // vector (2,3) gives offset 2*5 + 3*1 = 13.
                for (size_t k = 0; k < depth && offset >= 0; ++k) {
                    const int64_t index = resolve(indices[vector * depth + k], x.shape()[batch + k]);
                    offset = index < 0 ? -1 : offset + index * strides[batch + k];
                }
                std::byte* out = target + vector * chunk;
                // With an empty inner block there is nothing to write. The index components were
                // still resolved above, so validate_indices can still fail the run.
                if (chunk == 0) continue;
                // When not validating, an out-of-range vector yields a zero block instead of a
                // read outside x.
                if (offset < 0)
                    std::memset(out, 0, chunk);
                else
                    std::memcpy(out, source + static_cast<size_t>(offset) * width, chunk);
            }
    }

private:
    Opset opset_;
    int64_t batchDims_;
    bool validate_;
};

std::unique_ptr<Kernel> makeGatherNd(KernelBuilder& builder) {
    builder.input("x");
    builder.input("indices");
    // batch_dims is read only from iOS16 and validate_indices only from iOS17. Earlier opsets
    // always use 0 and false.
    const int64_t batchDims = builder.opset() >= Opset::iOS16 ? builder.intParameter("batch_dims", 0) : 0;
    if (batchDims < 0) builder.fail("batch_dims must not be negative");
    const bool validate =
        builder.opset() >= Opset::iOS17 ? builder.boolParameter("validate_indices", false) : false;
    return std::make_unique<GatherNdKernel>(builder.opset(), batchDims, validate);
}

// ---------------------------------------------------------------------------------------------------------
// Scatter family

enum class ScatterMode { update, add, sub, mul, div, max, min };

// The mode defaults to "add". Any name not listed fails the build through builder.fail.
ScatterMode readMode(KernelBuilder& builder) {
    const std::string mode = builder.stringParameter("mode", "add");
    if (mode == "update") return ScatterMode::update;
    if (mode == "add") return ScatterMode::add;
    if (mode == "sub") return ScatterMode::sub;
    if (mode == "mul") return ScatterMode::mul;
    if (mode == "div") return ScatterMode::div;
    if (mode == "max") return ScatterMode::max;
    if (mode == "min") return ScatterMode::min;
    builder.fail("unknown scatter mode " + mode);
}

// Folds one update into the value already at its target. Targets are applied in update order, so
// repeated targets chain: with mode add, updates 1 and 2 on a value of 10 give 13.
float combine(ScatterMode mode, float current, float update) {
    switch (mode) {
        case ScatterMode::update:
            return update;
        case ScatterMode::add:
            return current + update;
        case ScatterMode::sub:
            return current - update;
        case ScatterMode::mul:
            return current * update;
        case ScatterMode::div:
            return current / update;
        case ScatterMode::max:
            return std::max(current, update);
        case ScatterMode::min:
            return std::min(current, update);
    }
    return update;
}

// Every integer data type is combined in int64 and narrowed afterwards by storeIntegers. INT64_MIN
// / -1 also gives 0, because its true quotient does not fit in int64.
int64_t combine(ScatterMode mode, int64_t current, int64_t update) {
    // Wrapping arithmetic through unsigned values; division by zero gives 0.
    const auto a = static_cast<uint64_t>(current), b = static_cast<uint64_t>(update);
    switch (mode) {
        case ScatterMode::update:
            return update;
        case ScatterMode::add:
            return static_cast<int64_t>(a + b);
        case ScatterMode::sub:
            return static_cast<int64_t>(a - b);
        case ScatterMode::mul:
            return static_cast<int64_t>(a * b);
        case ScatterMode::div:
            return update == 0 || (update == -1 && current == INT64_MIN) ? 0 : current / update;
        case ScatterMode::max:
            return std::max(current, update);
        case ScatterMode::min:
            return std::min(current, update);
    }
    return update;
}

// Narrows each int64 back to the tensor's element type with a plain cast, which keeps the low bits
// of out-of-range values. Types not listed are written as int32, the only other integer type that
// checkDataType admits.
void storeIntegers(const std::vector<int64_t>& values, Tensor& tensor) {
    void* data = tensor.mutableRawData();
    for (size_t i = 0; i < values.size(); ++i) {
        switch (tensor.dataType()) {
            case DataType::int8:
                static_cast<int8_t*>(data)[i] = static_cast<int8_t>(values[i]);
                break;
            case DataType::uint8:
                static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(values[i]);
                break;
            case DataType::int16:
                static_cast<int16_t*>(data)[i] = static_cast<int16_t>(values[i]);
                break;
            case DataType::uint16:
                static_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(values[i]);
                break;
            default:
                static_cast<int32_t*>(data)[i] = static_cast<int32_t>(values[i]);
                break;
        }
    }
}

/// Where each update element goes: for update element u, `targets[u]` is the data offset
/// or -1 (skipped). The kernels only differ in how they compute this map.
using TargetMap = std::vector<int64_t>;

// The output starts as a copy of data. Each update whose target is 0 or more is then folded in, in
// update order, so with mode update the later of two updates aimed at the same offset wins.
// Floating types go through float buffers, integer types through int64 vectors.
void applyScatter(ScatterMode mode, const Tensor& data, const Tensor& updates, const TargetMap& targets,
                  Tensor& output) {
    if (isFloatingPoint(data.dataType())) {
        FloatInput source(data);
        FloatInput values(updates);
        FloatOutput out(output);
        std::copy(source.data(), source.data() + data.elementCount(), out.data());
        for (size_t u = 0; u < targets.size(); ++u)
            if (targets[u] >= 0)
                out.data()[targets[u]] = combine(mode, out.data()[targets[u]], values.data()[u]);
        out.finish();
        return;
    }
    std::vector<int64_t> result = toInt64(data);
    const std::vector<int64_t> values = toInt64(updates);
    for (size_t u = 0; u < targets.size(); ++u)
        if (targets[u] >= 0)
            result[static_cast<size_t>(targets[u])] =
                combine(mode, result[static_cast<size_t>(targets[u])], values[u]);
    storeIntegers(result, output);
}

// axis is scatter (indices is one vector along the axis), alongAxis is scatter_along_axis (indices
// has the shape of updates), and nd is scatter_nd.
enum class ScatterKind { axis, alongAxis, nd };

class ScatterKernel final : public Kernel {
public:
    ScatterKernel(ScatterKind kind, Opset opset, int64_t axis, ScatterMode mode, bool validate)
        : kind_(kind), opset_(opset), axis_(axis), mode_(mode), validate_(validate) {}

    // The output always has the type and shape of data. Updates are checked only when all three
    // ranks are known, against expectedUpdatesShape, and an unknown dimension on either side is
    // accepted.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& data = inputs[0];
        const ValueInfo& indices = inputs[1];
        const ValueInfo& updates = inputs[2];
        checkDataType(data, opset_, "data");
        checkIndexType(indices, opset_);
        if (updates.dataType != data.dataType) shapeError("updates and data differ in type");
        outputs[0] = ValueInfo{data.dataType, data.shape, data.rankKnown, {}};
        if (!data.rankKnown || !indices.rankKnown || !updates.rankKnown) return;
        const Shape expected = expectedUpdatesShape(data.shape, indices.shape);
        if (expected.size() != updates.shape.size()) shapeError("updates have the wrong rank");
        for (size_t d = 0; d < expected.size(); ++d)
            if (dimensionsDiffer(expected[d], updates.shape[d]))
                shapeError("updates must have shape " + shapeText(expected) + ", not " +
                           shapeText(updates.shape));
    }

    // Builds one TargetMap entry per update element and hands the map to applyScatter. Entries
    // left at -1 (out of range, not validating) are skipped.
    void compute(const KernelCall& call) const override {
        const Tensor& data = *call.inputs[0];
        const Tensor& indexTensor = *call.inputs[1];
        const Tensor& updates = *call.inputs[2];
        const auto indices = toInt64(indexTensor);
        const IndexResolver resolve(opset_, validate_);
        const Shape& shape = data.shape();
        TargetMap targets(static_cast<size_t>(updates.elementCount()), -1);
        // Each index vector of length depth selects a block of `inner` data elements, and update
        // v*inner+i goes to offset+i. Example: data [4,3] with indices [2,1] holding 3 and 0 gives
        // depth 1, inner 3 and strides [3,1]. Vector 0 then targets 9..11 and vector 1 targets
        // 0..2.
        if (kind_ == ScatterKind::nd) {
            const auto depth = static_cast<size_t>(indexTensor.shape().back());
            const int64_t inner = product(shape, depth, shape.size());
            const Shape strides = rowMajorStrides(shape);
            const int64_t count = product(indexTensor.shape(), 0, indexTensor.shape().size() - 1);
            for (int64_t v = 0; v < count; ++v) {
                int64_t offset = 0;
                for (size_t k = 0; k < depth && offset >= 0; ++k) {
                    const int64_t index = resolve(indices[static_cast<size_t>(v) * depth + k], shape[k]);
                    offset = index < 0 ? -1 : offset + index * strides[k];
                }
                for (int64_t i = 0; i < inner; ++i)
                    targets[static_cast<size_t>(v * inner + i)] = offset < 0 ? -1 : offset + i;
            }
        } else {
            const auto axis = static_cast<size_t>(normalizeAxis(axis_, data.rank()));
            const Shape& updateShape = updates.shape();
            // The loop bounds come from the shape of updates, not of data. Only `size` and
            // `dataInner` describe data.
            const int64_t outer = product(updateShape, 0, axis);
            const int64_t count = updateShape[axis];
            const int64_t inner = product(updateShape, axis + 1, updateShape.size());
            const int64_t size = shape[axis];
            const int64_t dataInner = product(shape, axis + 1, shape.size());
            // For scatter along an axis the other dimensions of updates may be smaller than the data's.
            const Shape updateStrides = rowMajorStrides(updateShape);
            const Shape dataStrides = rowMajorStrides(shape);
            for (int64_t o = 0; o < outer; ++o)
                for (int64_t c = 0; c < count; ++c)
                    for (int64_t i = 0; i < inner; ++i) {
                        const size_t u = static_cast<size_t>((o * count + c) * inner + i);
                        const int64_t raw =
                            kind_ == ScatterKind::axis ? indices[static_cast<size_t>(c)] : indices[u];
                        const int64_t index = resolve(raw, size);
                        if (index < 0) continue;
                        if (kind_ == ScatterKind::axis) {
                            // For scatter, infer has made updates match data outside the axis, so
                            // the offset is (o*size + index)*dataInner + i. Example: data [2,5,3],
                            // axis 1, o=1, index 4, i=2 gives (1*5+4)*3+2 = 29.
                            targets[u] = (o * size + index) * dataInner + i;
                            continue;
                        }
                        // Map the update's coordinates onto the data's.
                        int64_t offset = 0;
                        // Splits u into update coordinates using the update strides, then rebuilds
                        // the offset with the data strides, with the axis coordinate replaced by
                        // the index. Example: updates [2,2], data [3,4], axis 0, u=3 gives
                        // coordinates (1,1); index 2 then gives 2*4+1 = 9.
                        int64_t rest = static_cast<int64_t>(u);
                        for (size_t d = 0; d < updateShape.size(); ++d) {
                            const int64_t coordinate = rest / updateStrides[d];
                            rest %= updateStrides[d];
                            offset += (d == axis ? index : coordinate) * dataStrides[d];
                        }
                        targets[u] = offset;
                    }
        }
        applyScatter(mode_, data, updates, targets, call.outputs[0]);
    }

private:
    // Returns the shape that updates must have. For scatter, it is data with the axis dimension
    // replaced by the length of indices. For scatter_along_axis, it is the shape of indices
    // itself. For scatter_nd, it is indices without its last dimension followed by the data
    // dimensions after depth; for example, data [4,3,2] with indices [5,2] gives [5,2].
    Shape expectedUpdatesShape(const Shape& data, const Shape& indices) const {
        switch (kind_) {
            case ScatterKind::axis: {
                const auto axis =
                    static_cast<size_t>(normalizeAxis(axis_, static_cast<int64_t>(data.size())));
                if (indices.size() != 1) shapeError("indices must be a vector");
                Shape shape = data;
                shape[axis] = indices[0];
                return shape;
            }
            case ScatterKind::alongAxis: {
                normalizeAxis(axis_, static_cast<int64_t>(data.size()));
                if (indices.size() != data.size()) shapeError("indices must have the rank of data");
                const auto axis =
                    static_cast<size_t>(normalizeAxis(axis_, static_cast<int64_t>(data.size())));
                for (size_t d = 0; d < data.size(); ++d)
                    if (d != axis && dimensionsDiffer(indices[d], data[d]))
                        shapeError("indices must match data outside the axis");
                return indices;
            }
            case ScatterKind::nd: {
                if (indices.empty()) shapeError("indices must have rank 1 or more");
                const int64_t depth = indices.back();
                // Without a known depth, the number of data dimensions left for updates cannot be
                // fixed.
                if (depth < 0) shapeError("the index depth must be known");
                if (depth > static_cast<int64_t>(data.size()))
                    shapeError("index vectors are longer than the rank of data");
                Shape shape(indices.begin(), indices.end() - 1);
                shape.insert(shape.end(), data.begin() + depth, data.end());
                return shape;
            }
        }
        return {};
    }

    ScatterKind kind_;
    Opset opset_;
    int64_t axis_;
    ScatterMode mode_;
    bool validate_;
};

template <ScatterKind kind>
std::unique_ptr<Kernel> makeScatter(KernelBuilder& builder) {
    builder.input("data");
    builder.input("indices");
    builder.input("updates");
    // scatter_nd takes no axis parameter, so its axis is fixed at 0 and never read.
    const int64_t axis = kind == ScatterKind::nd ? 0 : builder.intParameter("axis", 0);
    const bool validate =
        builder.opset() >= Opset::iOS17 ? builder.boolParameter("validate_indices", false) : false;
    return std::make_unique<ScatterKernel>(kind, builder.opset(), axis, readMode(builder), validate);
}

}  // namespace

// Each of these operations is available from iOS15. The builders read batch_dims and
// validate_indices only at later opsets.
void registerScatterGatherKernels(KernelTable& table) {
    table["gather_nd"] = {makeGatherNd, Opset::iOS15};
    table["scatter"] = {makeScatter<ScatterKind::axis>, Opset::iOS15};
    table["scatter_along_axis"] = {makeScatter<ScatterKind::alongAxis>, Opset::iOS15};
    table["scatter_nd"] = {makeScatter<ScatterKind::nd>, Opset::iOS15};
}

}  // namespace platform::ml::program
