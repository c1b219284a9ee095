// Weight decompression (the constexpr operations) and the iOS17 quantize / dequantize.
//
// The dequantising operations (constexpr_affine_dequantize, and
// constexpr_blockwise_shift_scale on integer data) describe their result as a
// QuantizedWeight, which the planner keeps compact for matrix kernels; all of them
// expand through the same code, so both paths give identical weights. So do the
// look-ups (constexpr_lut_to_dense) with fp16/fp32 tables of scalars (palettised weights).
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/QuantizedWeight.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

// Raises a shape error naming `what` unless the value's shape is fully known; the kernels below
// call it before reading any dimension.
void requireFixed(const ValueInfo& info, const std::string& what) {
    if (!info.hasFixedShape()) shapeError(what + " must have a fixed shape");
}

/// Element `index` of an integer tensor of unsigned indices (uint8 or sub-byte).
uint32_t indexAt(const Tensor& tensor, int64_t index) {
    // uint8 indices are read as whole bytes; every other index type goes through unpackSubByte
    // with the element position.
    if (tensor.dataType() == DataType::uint8) return tensor.data<uint8_t>()[index];
    return static_cast<uint32_t>(
        unpackSubByte(tensor.data<uint8_t>(), tensor.dataType(), static_cast<uint64_t>(index)));
}

// Reads bit `index` of a bit mask, least significant bit first within each byte. For example,
// index 11 reads byte 1, bit 3.
bool bitAt(const Tensor& mask, int64_t index) {
    return ((mask.data<uint8_t>()[index >> 3] >> (index & 7)) & 1u) != 0;
}

/// Copies element `from` of `source` to element `to` of `target` (same type; a
/// sub-byte target must start zeroed).
void copyElement(const Tensor& source, int64_t from, Tensor& target, int64_t to) {
    // One routine serves every element type: sub-byte values are unpacked and repacked by
    // position, and wider ones are copied byte for byte.
    const DataType type = source.dataType();
    if (isSubByte(type)) {
        packSubByte(
            target.mutableData<uint8_t>(), type, static_cast<uint64_t>(to),
            static_cast<uint32_t>(unpackSubByte(source.data<uint8_t>(), type, static_cast<uint64_t>(from))));
        return;
    }
    // Byte offsets are element position times the element width, so `from` and `to` are element
    // indices, not byte offsets.
    const size_t width = elementSize(type);
    std::memcpy(static_cast<std::byte*>(target.mutableRawData()) + static_cast<size_t>(to) * width,
                static_cast<const std::byte*>(source.rawData()) + static_cast<size_t>(from) * width, width);
}

/// Row-major multi-index counter.
void advance(std::vector<int64_t>& index, const Shape& shape) {
    // Increments the last dimension first and carries into earlier ones. For example, with shape
    // {2,3}, the index (0,2) becomes (1,0). After the final element the index wraps back to all
    // zeros.
    for (size_t d = shape.size(); d-- > 0;) {
        if (++index[d] < shape[d]) return;
        index[d] = 0;
    }
}

/// Bits set in `mask` before each byte (prefix counts), to number the nonzero values.
std::vector<int64_t> countsBeforeBytes(const Tensor& mask, int64_t count) {
    // The result has one more slot than there are bytes. before[k] holds the number of set bits in
    // bytes 0..k-1, so before.back() is the total count of set bits.
    const auto bytes = static_cast<size_t>((count + 7) / 8);
    std::vector<int64_t> before(bytes + 1, 0);
    const uint8_t* data = mask.data<uint8_t>();
    for (size_t i = 0; i < bytes; ++i) {
        uint8_t byte = data[i];
        // Only the first `count` bits count. For example, with count 10 the second byte keeps only
        // its low 2 bits (mask 0b11), so padding bits in the last byte are ignored.
        const int64_t used = std::min<int64_t>(8, count - static_cast<int64_t>(i) * 8);
        if (used < 8) byte = static_cast<uint8_t>(byte & ((1u << used) - 1u));
        before[i + 1] = before[i] + std::popcount(byte);
    }
    return before;
}

/// Ordinal of the set bit at `index` among all set bits.
int64_t ordinalOf(const Tensor& mask, const std::vector<int64_t>& before, int64_t index) {
    // The ordinal is the prefix count for the byte plus the set bits below `index` inside that
    // byte. For example, for index 10 it is before[1] plus popcount(byte1 & 0b11).
    const uint8_t byte = mask.data<uint8_t>()[index >> 3];
    return before[static_cast<size_t>(index >> 3)] +
           std::popcount(static_cast<uint8_t>(byte & ((1u << (index & 7)) - 1u)));
}

/// Holds a QuantizedWeight-producing description; compute expands it.
class DequantizingKernel : public Kernel {
public:
    // Subclasses build the compact description from the input tensors. compute and quantizedForm
    // both go through it, so the planner's compact weight and the expanded output come from the
    // same description.
    virtual std::shared_ptr<const QuantizedWeight> describe(std::span<const Tensor* const> inputs) const = 0;

    // The output tensor is replaced by the expanded weight, not written in place, which is why
    // allocatesOutputs returns true.
    void compute(const KernelCall& call) const override { call.outputs[0] = describe(call.inputs)->expand(); }
    bool allocatesOutputs() const override { return true; }
};

// ---------------------------------------------------------------------------------------------
// constexpr_affine_dequantize: out = scale · (q − zero_point), per index along `axis`.

class AffineDequantizeKernel final : public DequantizingKernel {
public:
    // The axis is stored as given; it may be negative and is normalised against the data's rank
    // wherever it is used.
    explicit AffineDequantizeKernel(int64_t axis) : axis_(axis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& data = inputs[0];
        requireType(data, {DataType::uint8, DataType::int8}, "quantized_data");
        requireType(inputs[1], {DataType::uint8, DataType::int8, DataType::float32}, "zero_point");
        requireFloat(inputs[2], "scale");
        // Every input, including scale and zero_point, must have a fixed shape before the length
        // checks below read their sizes.
        for (const auto& input : inputs)
            requireFixed(input, "every parameter");
        if (data.rank() < 1) shapeError("quantized_data must have rank 1 or more");
        const int64_t axis = normalizeAxis(axis_, data.rank());
        // Inputs 1 and 2 are zero_point and scale. Each may be a scalar, a length-1 vector, or a
        // vector as long as the data's axis. For example, data {4,8} with axis 0 accepts lengths 1
        // or 4.
        for (int i = 1; i <= 2; ++i) {
            const ValueInfo& parameter = inputs[static_cast<size_t>(i)];
            if (parameter.rank() > 1) shapeError("scale and zero_point must be scalars or vectors");
            if (parameter.rank() == 1 && parameter.shape[0] != 1 &&
                parameter.shape[0] != data.shape[static_cast<size_t>(axis)])
                shapeError("scale or zero_point length does not match the axis size");
        }
        // The result takes the scale's float type and the quantized data's shape.
        outputs[0] = ValueInfo{inputs[2].dataType, data.shape, true, {}};
    }

    std::shared_ptr<const QuantizedWeight> describe(std::span<const Tensor* const> inputs) const override {
        const Tensor& data = *inputs[0];
        // Both parameters are widened to float32 whatever their stored type, so uint8, int8 and
        // float zero points go down one path.
        std::vector<float> zeroPoint = inputs[1]->toFloat32();
        std::vector<float> scale = inputs[2]->toFloat32();
        const auto axis = static_cast<size_t>(normalizeAxis(axis_, data.rank()));
        // By default all dimensions are 1, meaning a single scale for the whole tensor.
        Shape scaleShape(data.shape().size(), 1);
        // If either parameter is per-channel, the other is broadcast to the axis length. For
        // example, data {4,8}, axis 0, scale length 4 and a scalar zero point 3 give zeroPoint
        // {3,3,3,3} and scaleShape {4,1}.
        if (scale.size() > 1 || zeroPoint.size() > 1) {
            const int64_t size = data.shape()[axis];
            scaleShape[axis] = size;
            if (scale.size() == 1) scale.assign(static_cast<size_t>(size), scale[0]);
            if (zeroPoint.size() == 1) zeroPoint.assign(static_cast<size_t>(size), zeroPoint[0]);
        }
        // The output type passed along is the scale's type, matching what infer declared.
        return std::make_shared<const QuantizedWeight>(data, scaleShape, std::move(scale),
                                                       std::move(zeroPoint), inputs[2]->dataType());
    }

    // Offering the description here lets the planner keep these weights compact for matrix kernels
    // instead of expanding them.
    std::shared_ptr<const QuantizedWeight> quantizedForm(
        std::span<const Tensor* const> inputs) const override {
        return describe(inputs);
    }

private:
    // The raw axis parameter, possibly negative.
    int64_t axis_;
};

// Inputs are registered in the order infer and describe index them: 0 quantized_data, 1
// zero_point, 2 scale.
std::unique_ptr<Kernel> makeAffineDequantize(KernelBuilder& builder) {
    builder.input("quantized_data");
    builder.input("zero_point");
    builder.input("scale");
    return std::make_unique<AffineDequantizeKernel>(builder.intParameter("axis"));
}

// ---------------------------------------------------------------------------------------------
// constexpr_blockwise_shift_scale: out = scale[block] · (data − offset[block]).

/// Checks scale (and offset) against data for the blockwise operations.
void checkBlockwise(const ValueInfo& data, const ValueInfo& scale, const ValueInfo* offset) {
    // Scale must be a float type with the data's rank. Each data dimension must be a whole
    // multiple of the matching scale dimension, which gives the block size per dimension.
    requireFloat(scale, "scale");
    if (scale.rank() != data.rank()) shapeError("scale must have the rank of the data");
    for (size_t d = 0; d < data.shape.size(); ++d) {
        // A zero block count is accepted only for a zero-size dimension, which also avoids a
        // modulo by zero. For example, data {8,6} with scale {2,3} gives blocks of 4×2 elements.
        const int64_t size = data.shape[d], blocks = scale.shape[d];
        if (blocks == 0 ? size != 0 : size % blocks != 0)
            shapeError("scale sizes " + shapeText(scale.shape) + " do not divide the data sizes " +
                       shapeText(data.shape));
    }
    // The offset is optional and, when present, must match the scale's shape exactly, one offset
    // per block.
    if (offset != nullptr) {
        if (offset->shape != scale.shape) shapeError("offset must have the shape of scale");
        // An integer offset must have exactly the data's type; a non-integer offset must be fp16
        // or fp32.
        if (isInteger(offset->dataType) ? offset->dataType != data.dataType
                                        : !isFloat16Or32(offset->dataType))
            shapeError("an integer offset must have the data's type");
    }
}

// Dequantises with one scale (and optional offset) per block. The data may be 4- or 8-bit integers
// or fp16/fp32.
class BlockwiseShiftScaleKernel final : public DequantizingKernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& data = inputs[0];
        requireType(data,
                    {DataType::int4, DataType::uint4, DataType::int8, DataType::uint8, DataType::float16,
                     DataType::float32},
                    "data");
        for (const auto& input : inputs)
            requireFixed(input, "every parameter");
        // The offset is present only when a third input exists; otherwise checkBlockwise skips the
        // offset checks.
        checkBlockwise(data, inputs[1], inputs.size() > 2 ? &inputs[2] : nullptr);
        // The result takes the scale's type and the data's shape.
        outputs[0] = ValueInfo{inputs[1].dataType, data.shape, true, {}};
    }

    // The scale tensor's own shape is the block grid. A missing offset becomes an empty vector.
    std::shared_ptr<const QuantizedWeight> describe(std::span<const Tensor* const> inputs) const override {
        return std::make_shared<const QuantizedWeight>(
            *inputs[0], inputs[1]->shape(), inputs[1]->toFloat32(),
            inputs.size() > 2 ? inputs[2]->toFloat32() : std::vector<float>{}, inputs[1]->dataType());
    }

    std::shared_ptr<const QuantizedWeight> quantizedForm(
        std::span<const Tensor* const> inputs) const override {
        // Integer data is offered in compact form. For float data the planner gets null and
        // expands through compute instead.
        if (!isInteger(inputs[0]->dataType())) return nullptr;  // fp data is no smaller than its result
        return describe(inputs);
    }
};

// Inputs in order: data, scale and an optional offset, matching the indices used in infer and
// describe.
std::unique_ptr<Kernel> makeBlockwiseShiftScale(KernelBuilder& builder) {
    builder.input("data");
    builder.input("scale");
    builder.optionalInput("offset");
    return std::make_unique<BlockwiseShiftScaleKernel>();
}

// ---------------------------------------------------------------------------------------------
// constexpr_cast: fp16 → fp32.

class CastToFloat32Kernel final : public Kernel {
public:
    // Only fp16 input is accepted. Shape and rank knowledge pass straight through, so the output
    // may still have an unknown shape at this stage.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        requireType(inputs[0], {DataType::float16}, "source_val");
        outputs[0] = ValueInfo{DataType::float32, inputs[0].shape, inputs[0].rankKnown, {}};
    }
    // Converts every element from half to single precision. It writes into the output the caller
    // supplies, since this kernel does not allocate its outputs.
    void compute(const KernelCall& call) const override {
        const Tensor& source = *call.inputs[0];
        halfToFloat(source.data<uint16_t>(), call.outputs[0].mutableData<float>(),
                    static_cast<size_t>(source.elementCount()));
    }
};

// Building fails for any output_dtype other than "fp32", so the kernel only ever widens fp16 to
// fp32.
std::unique_ptr<Kernel> makeConstexprCast(KernelBuilder& builder) {
    builder.input("source_val");
    const std::string target = builder.stringParameter("output_dtype");
    if (target != "fp32") builder.fail("constexpr_cast only produces fp32, not " + target);
    return std::make_unique<CastToFloat32Kernel>();
}

// ---------------------------------------------------------------------------------------------
// Look-up tables.

Shape shapeParameter(KernelBuilder& builder) {
    // Every size must be zero or more. Zero is accepted, which gives an empty output.
    const std::vector<int64_t> sizes = builder.intsParameter("shape");
    for (int64_t size : sizes)
        if (size < 0) builder.fail("shape has a negative size");
    return Shape(sizes.begin(), sizes.end());
}

/// iOS16 form: packed indices into a flat table of 2, 4, 16, 64 or 256 entries.
class LutToDenseFlatKernel final : public Kernel {
public:
    // The output shape comes from the operation's shape parameter, not from the inputs.
    explicit LutToDenseFlatKernel(Shape shape) : shape_(std::move(shape)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& indices = inputs[0];
        const ValueInfo& lut = inputs[1];
        requireType(indices, {DataType::uint8}, "indices");
        requireType(lut, {DataType::uint8, DataType::int8, DataType::float16, DataType::float32}, "lut");
        requireFixed(indices, "indices");
        requireFixed(lut, "lut");
        if (indices.rank() != 1 || lut.rank() != 1) shapeError("indices and lut must be vectors");
        // The table length fixes the index width: 2, 4, 16, 64 or 256 entries give 1, 2, 4, 6 or 8
        // bits per index.
        const int64_t entries = lut.shape[0];
        if (entries != 2 && entries != 4 && entries != 16 && entries != 64 && entries != 256)
            shapeError("lut must have 2, 4, 16, 64 or 256 entries, not " + std::to_string(entries));
        // The element count is capped at INT64_MAX / 8. Because bits is at most 8, count × bits
        // below cannot overflow; a larger shape gives an empty result and an error.
        const auto count = elementCount(shape_, INT64_MAX / 8);
        if (!count) shapeError("shape is too large");
        // For a power-of-two table, the number of trailing zeros equals log2 of its length. For
        // example, 16 entries give 4 bits.
        const int64_t bits = std::countr_zero(static_cast<uint64_t>(entries));
        // The packed bytes must be exactly ceil(count × bits / 8). For example, shape {3,5} with
        // 4-bit indices needs 60 bits, which is 8 bytes.
        if (indices.shape[0] != (*count * bits + 7) / 8)
            shapeError("indices hold " + std::to_string(indices.shape[0]) + " bytes, " +
                       std::to_string((*count * bits + 7) / 8) + " expected for " + shapeText(shape_));
        outputs[0] = ValueInfo{lut.dataType, shape_, true, {}};
    }

    // Indices are packed least significant bit first, one after another. Each is decoded and its
    // table entry copied byte for byte, whatever the table's element type.
    void compute(const KernelCall& call) const override {
        const Tensor& indices = *call.inputs[0];
        const Tensor& lut = *call.inputs[1];
        const int bits = std::countr_zero(static_cast<uint64_t>(lut.elementCount()));
        Tensor& out = call.outputs[0];
        const size_t width = elementSize(lut.dataType());
        const auto* table = static_cast<const std::byte*>(lut.rawData());
        auto* target = static_cast<std::byte*>(out.mutableRawData());
        const uint8_t* packed = indices.data<uint8_t>();
        for (int64_t i = 0; i < out.elementCount(); ++i) {
            // Bit position of index i in the packed stream. For example, with 6-bit indices, i = 1
            // starts at bit 6 of byte 0.
            const uint64_t bit = static_cast<uint64_t>(i) * static_cast<uint64_t>(bits);
            uint32_t value = static_cast<uint32_t>(packed[bit >> 3]) >> (bit & 7);
            // A field that crosses a byte boundary takes its high bits from the next byte. For
            // example, with 6 bits at bit 6, the next byte is shifted left by 2. Widths of 1, 2, 4
            // and 8 never cross a boundary.
            if ((bit & 7) + static_cast<uint64_t>(bits) > 8)
                value |= static_cast<uint32_t>(packed[(bit >> 3) + 1]) << (8 - (bit & 7));
            // Masks off any bits above the field that came along from the shifted bytes.
            value &= (1u << bits) - 1u;
            std::memcpy(target + static_cast<size_t>(i) * width, table + value * width, width);
        }
    }

    /// The packed indices are a stream of uintN values (N = log2 of the table size) of `shape`.
    std::shared_ptr<const QuantizedWeight> quantizedForm(
        std::span<const Tensor* const> inputs) const override {
        // Only fp16/fp32 tables give a palettised weight; integer tables return null and are
        // expanded by compute.
        const Tensor& lut = *inputs[1];
        if (!isFloat16Or32(lut.dataType())) return nullptr;
        // The index width is derived from the table length, as in infer.
        const int bits = std::countr_zero(static_cast<uint64_t>(lut.elementCount()));
        const DataType types[] = {DataType::uint1, DataType::uint2, DataType::uint4, DataType::uint6,
                                  DataType::uint8};
        // Looks for the sub-byte unsigned type whose width equals the index width. Any width not
        // listed leads to the final null.
        for (DataType type : types) {
            if (bitWidth(type) != bits) continue;
            Tensor indices = Tensor::allocate(type, shape_);
            // The repacked tensor must hold exactly as many bytes as the packed input. Otherwise
            // the layouts differ and no compact form is offered.
            if (indices.byteCount() != inputs[0]->byteCount()) return nullptr;
            std::memcpy(indices.mutableRawData(), inputs[0]->rawData(), indices.byteCount());
            // A block grid of all ones means one table serves the whole tensor. The table length
            // is passed as the number of entries.
            return QuantizedWeight::palettized(std::move(indices), Shape(shape_.size(), 1), lut.toFloat32(),
                                               lut.elementCount(), lut.dataType());
        }
        return nullptr;
    }

private:
    // Output shape, taken from the shape parameter.
    Shape shape_;
};

/// Output shape of the iOS18 look-up: the indices' shape with the vector axis V times longer.
Shape vectorShape(const Shape& indices, int64_t vectorAxis, int64_t vectorSize) {
    // For example, indices {2,3} with axis 1 and V = 2 give {2,6}. With V = 1 the shape is
    // returned unchanged.
    Shape shape = indices;
    if (vectorSize > 1) shape[static_cast<size_t>(vectorAxis)] *= vectorSize;
    return shape;
}

/// Checks an iOS18 table against its indices' shape; returns the normalised vector axis (or 0).
int64_t checkTable(const ValueInfo& indices, const ValueInfo& lut, std::optional<int64_t> vectorAxis) {
    // The table layout is: one dimension per index dimension (the block grid of tables), then the
    // entry count, then the vector length V.
    requireType(lut, {DataType::int8, DataType::uint8, DataType::float16, DataType::float32}, "lut");
    requireFixed(indices, "indices");
    requireFixed(lut, "lut");
    const auto rank = static_cast<size_t>(indices.rank());
    // Hence the table's rank must be the indices' rank plus 2.
    if (lut.shape.size() != rank + 2) shapeError("lut must have the indices' rank plus 2");
    const int64_t entries = lut.shape[rank];
    // The entry count must be 2 to the power of the index width. For example, uint3 indices need 8
    // entries.
    if (entries != int64_t{1} << bitWidth(indices.dataType))
        shapeError("lut has " + std::to_string(entries) + " entries for " +
                   std::string(rawValue(indices.dataType)) + " indices");
    // As with blockwise scales, each index dimension must be a whole multiple of the table grid in
    // that dimension. A zero grid size is only allowed for a zero-size dimension.
    for (size_t d = 0; d < rank; ++d) {
        const int64_t size = indices.shape[d], tables = lut.shape[d];
        if (tables == 0 ? size != 0 : size % tables != 0)
            shapeError("lut sizes " + shapeText(lut.shape) + " do not divide the indices sizes " +
                       shapeText(indices.shape));
    }
    // The last dimension is V, the number of values per entry.
    const int64_t vectorSize = lut.shape[rank + 1];
    if (vectorSize < 1) shapeError("lut vectors must not be empty");
    // Only vector tables (V > 1) need vector_axis. For scalar tables the returned 0 is never used
    // as an axis.
    if (vectorSize > 1) {
        if (!vectorAxis) shapeError("vector_axis is required for vector tables");
        return normalizeAxis(*vectorAxis, indices.rank());
    }
    return 0;
}

/// Calls visit(flatIndex, tableOffset) for each element of `shape` in row-major order, where
/// tableOffset is the offset (in entries·V) of the table serving it.
template <class Visit>
void forEachWithTable(const Shape& shape, const Shape& lutShape, Visit&& visit) {
    // The visitor also receives the multi-index, so callers can place vector output without
    // decoding the flat index again.
    const size_t rank = shape.size();
    const int64_t count = *elementCount(shape);
    // An empty shape visits nothing.
    if (count == 0) return;
    // Strides are taken over the full table shape, grid dimensions plus entries and V. A grid step
    // therefore skips entries × V values.
    const Shape tableStrides = rowMajorStrides(std::span<const int64_t>(lutShape.data(), rank + 2));
    std::vector<int64_t> index(rank, 0);
    for (int64_t i = 0; i < count; ++i) {
        int64_t table = 0;
        for (size_t d = 0; d < rank; ++d)
            table += index[d] / (shape[d] / lutShape[d]) * tableStrides[d];
        visit(i, index, table);
        advance(index, shape);
    }
}

// Looks up each index in the table of its block. With V > 1, each entry writes V consecutive
// positions along the vector axis.
class LutToDenseKernel final : public Kernel {
public:
    // vector_axis is optional; it is only needed, and only dereferenced, when V > 1.
    explicit LutToDenseKernel(std::optional<int64_t> vectorAxis) : vectorAxis_(vectorAxis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& indices = inputs[0];
        requireType(indices,
                    {DataType::uint1, DataType::uint2, DataType::uint3, DataType::uint4, DataType::uint6,
                     DataType::uint8},
                    "indices");
        // checkTable also validates the index width against the table size and returns the axis to
        // widen.
        const int64_t axis = checkTable(indices, inputs[1], vectorAxis_);
        outputs[0] =
            ValueInfo{inputs[1].dataType, vectorShape(indices.shape, axis, inputs[1].shape.back()), true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& indices = *call.inputs[0];
        const Tensor& lut = *call.inputs[1];
        Tensor& out = call.outputs[0];
        // V, the values per table entry.
        const int64_t vectorSize = lut.shape().back();
        const size_t width = elementSize(lut.dataType());
        const auto* table = static_cast<const std::byte*>(lut.rawData());
        auto* target = static_cast<std::byte*>(out.mutableRawData());
        // With V = 1 the axis is unused, so a missing vector_axis is never dereferenced.
        const auto axis =
            static_cast<size_t>(vectorSize > 1 ? normalizeAxis(*vectorAxis_, indices.rank()) : 0);
        // Strides of the widened output, used to place each vector along its axis.
        const Shape outStrides = rowMajorStrides(out.shape());
        forEachWithTable(
            indices.shape(), lut.shape(),
            [&](int64_t i, const std::vector<int64_t>& index, int64_t tableOffset) {
                // The entry offset is the block's table offset plus index × V, counted in elements
                // of the table.
                const int64_t entry = tableOffset + static_cast<int64_t>(indexAt(indices, i)) * vectorSize;
                // Scalar tables keep the indices' layout, so flat index i is also the output
                // position.
                if (vectorSize == 1) {
                    std::memcpy(target + static_cast<size_t>(i) * width,
                                table + static_cast<size_t>(entry) * width, width);
                    return;
                }
                // Scales the vector-axis coordinate by V. For example, with indices {2,3}, V = 2,
                // axis 1 and output strides {6,1}, the index (1,2) starts at 1×6 + 4 = 10.
                int64_t position = 0;
                for (size_t d = 0; d < index.size(); ++d)
                    position += (d == axis ? index[d] * vectorSize : index[d]) * outStrides[d];
                // The V values of an entry go to positions one axis-stride apart. In the example
                // above they land at 10 and 11.
                for (int64_t j = 0; j < vectorSize; ++j)
                    std::memcpy(target + static_cast<size_t>(position + j * outStrides[axis]) * width,
                                table + static_cast<size_t>(entry + j) * width, width);
            });
    }

    /// Tables of scalars (V = 1) of fp16/fp32 values: the indices select in their block's table.
    std::shared_ptr<const QuantizedWeight> quantizedForm(
        std::span<const Tensor* const> inputs) const override {
        // Compact form is offered only for fp16/fp32 tables of scalars; anything else returns null
        // and is expanded by compute.
        const Tensor& indices = *inputs[0];
        const Tensor& lut = *inputs[1];
        if (!isFloat16Or32(lut.dataType()) || lut.shape().back() != 1) return nullptr;
        // The leading dimensions of the table form the grid of per-block tables; the entry count
        // sits right after them.
        const Shape tableShape(lut.shape().begin(), lut.shape().end() - 2);
        return QuantizedWeight::palettized(indices, tableShape, lut.toFloat32(),
                                           lut.shape()[tableShape.size()], lut.dataType());
    }

private:
    std::optional<int64_t> vectorAxis_;
};

// Returns no value when the parameter is absent instead of failing, so vector_axis and axis stay
// optional.
std::optional<int64_t> optionalInt(KernelBuilder& builder, std::string_view parameter) {
    if (!builder.has(parameter)) return std::nullopt;
    return builder.intParameter(parameter);
}

// Both table forms take indices first and the table second.
std::unique_ptr<Kernel> makeLutToDense(KernelBuilder& builder) {
    builder.input("indices");
    builder.input("lut");
    // Opsets before iOS18 use the flat table with packed uint8 indices and a shape parameter.
    // Later opsets use per-block tables with typed sub-byte indices.
    if (builder.opset() < Opset::iOS18)
        return std::make_unique<LutToDenseFlatKernel>(shapeParameter(builder));
    return std::make_unique<LutToDenseKernel>(optionalInt(builder, "vector_axis"));
}

// ---------------------------------------------------------------------------------------------
// Sparse tensors: a bit mask of the nonzero positions and their values in row-major order.

/// Fills `out` (zeroed, `values`' type) from the mask bits and the successive values.
void scatterNonzero(const Tensor& mask, const Tensor& values, Tensor& out) {
    // Values are taken in order, one per set mask bit, walking positions in row-major order. Unset
    // positions keep the zero the caller filled in.
    const int64_t count = out.elementCount();
    int64_t next = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (!bitAt(mask, i)) continue;
        // Checked before each copy, so an extra set bit raises an error instead of reading past
        // the values.
        if (next >= values.elementCount())
            shapeError("the mask has more set bits than nonzero_data has values");
        copyElement(values, next++, out, i);
    }
    // After the walk, every value must have been used; leftover values are also an error.
    if (next != values.elementCount())
        shapeError("nonzero_data has " + std::to_string(values.elementCount()) + " values for " +
                   std::to_string(next) + " set mask bits");
}

/// iOS16 form: mask as packed uint8 bytes, output shape as a parameter.
class SparseToDenseFlatKernel final : public Kernel {
public:
    // Output shape, taken from the shape parameter.
    explicit SparseToDenseFlatKernel(Shape shape) : shape_(std::move(shape)) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& values = inputs[0];
        const ValueInfo& mask = inputs[1];
        requireType(values, {DataType::uint8, DataType::int8, DataType::float16, DataType::float32},
                    "nonzero_data");
        requireType(mask, {DataType::uint8}, "mask");
        requireFixed(values, "nonzero_data");
        requireFixed(mask, "mask");
        if (values.rank() != 1 || mask.rank() != 1) shapeError("nonzero_data and mask must be vectors");
        // The mask needs one bit per output element, rounded up to whole bytes. For example, shape
        // {3,5} has 15 elements and needs 2 bytes. An over-large shape gives an empty count and
        // the same error.
        const auto count = elementCount(shape_);
        if (!count || mask.shape[0] != (*count + 7) / 8)
            shapeError("mask holds " + std::to_string(mask.shape[0]) + " bytes for the shape " +
                       shapeText(shape_));
        outputs[0] = ValueInfo{values.dataType, shape_, true, {}};
    }

    // The output is created zeroed here, which scatterNonzero relies on for positions without a
    // set bit.
    void compute(const KernelCall& call) const override {
        call.outputs[0] = Tensor::zeros(call.inputs[0]->dataType(), shape_);
        scatterNonzero(*call.inputs[1], *call.inputs[0], call.outputs[0]);
    }
    bool allocatesOutputs() const override { return true; }

private:
    Shape shape_;
};

// The mask is a uint1 tensor shaped like the output, so no shape parameter is needed.
class SparseToDenseKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& values = inputs[0];
        const ValueInfo& mask = inputs[1];
        requireType(values,
                    {DataType::int4, DataType::uint4, DataType::int8, DataType::uint8, DataType::float16,
                     DataType::float32},
                    "nonzero_data");
        // The number of values is not compared with the set bits here; scatterNonzero checks it
        // during compute.
        requireType(mask, {DataType::uint1}, "mask");
        requireFixed(values, "nonzero_data");
        requireFixed(mask, "mask");
        if (values.rank() != 1) shapeError("nonzero_data must be a vector");
        outputs[0] = ValueInfo{values.dataType, mask.shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        // Zeroed output shaped like the mask, with the values' element type.
        call.outputs[0] = Tensor::zeros(call.inputs[0]->dataType(), call.inputs[1]->shape());
        scatterNonzero(*call.inputs[1], *call.inputs[0], call.outputs[0]);
    }
    bool allocatesOutputs() const override { return true; }
};

// As with look-ups, the opset picks the byte-mask form with a shape parameter or the uint1 mask
// form.
std::unique_ptr<Kernel> makeSparseToDense(KernelBuilder& builder) {
    builder.input("nonzero_data");
    builder.input("mask");
    if (builder.opset() < Opset::iOS18)
        return std::make_unique<SparseToDenseFlatKernel>(shapeParameter(builder));
    return std::make_unique<SparseToDenseKernel>();
}

/// Number of set bits of a uint1 mask of `count` elements.
int64_t setBits(const Tensor& mask) {
    // Uses the final prefix count, which ignores padding bits beyond the mask's element count.
    return countsBeforeBytes(mask, mask.elementCount()).back();
}

/// constexpr_lut_to_sparse: the mask (widened along the vector axis) and the looked-up nonzero values.
class LutToSparseKernel final : public Kernel {
public:
    // vector_axis is optional and only read when V > 1.
    explicit LutToSparseKernel(std::optional<int64_t> vectorAxis) : vectorAxis_(vectorAxis) {}

    // Produces two outputs, the widened mask and the looked-up values. Both are created inside
    // compute.
    size_t outputCount() const override { return 2; }
    bool allocatesOutputs() const override { return true; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& mask = inputs[0];
        const ValueInfo& values = inputs[1];
        const ValueInfo& lut = inputs[2];
        requireType(mask, {DataType::uint1}, "indices_mask");
        requireType(values,
                    {DataType::uint1, DataType::uint2, DataType::uint3, DataType::uint4, DataType::uint6,
                     DataType::uint8},
                    "indices_nonzero_data");
        requireFixed(values, "indices_nonzero_data");
        if (values.rank() != 1) shapeError("indices_nonzero_data must be a vector");
        // The table's shape is checked against the dense positions (the mask).
        ValueInfo dense{values.dataType, mask.shape, true, {}};
        // This checks the index width against the table's entry count and the table grid against
        // the mask's shape.
        const int64_t axis = checkTable(dense, lut, vectorAxis_);
        const int64_t vectorSize = lut.shape.back();
        outputs[0] = ValueInfo{DataType::uint1, vectorShape(mask.shape, axis, vectorSize), true, {}};
        // Each nonzero index yields V values, so the value output has length nonzero count × V.
        outputs[1] = ValueInfo{lut.dataType, {values.shape[0] * vectorSize}, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& mask = *call.inputs[0];
        const Tensor& values = *call.inputs[1];
        const Tensor& lut = *call.inputs[2];
        const int64_t vectorSize = lut.shape().back();
        // Checked first so that every ordinal computed below stays within the index values.
        if (setBits(mask) != values.elementCount())
            shapeError("indices_nonzero_data has " + std::to_string(values.elementCount()) + " values for " +
                       std::to_string(setBits(mask)) + " set mask bits");
        const auto axis = static_cast<size_t>(vectorSize > 1 ? normalizeAxis(*vectorAxis_, mask.rank()) : 0);
        // The mask is widened along the vector axis exactly as LutToDenseKernel widens its output.
        const Shape wideShape = vectorShape(mask.shape(), static_cast<int64_t>(axis), vectorSize);
        Tensor wideMask = Tensor::zeros(DataType::uint1, wideShape);
        Tensor result = Tensor::allocate(lut.dataType(), {values.elementCount() * vectorSize});
        const size_t width = elementSize(lut.dataType());
        const auto* table = static_cast<const std::byte*>(lut.rawData());
        auto* target = static_cast<std::byte*>(result.mutableRawData());
        // Prefix counts are built once, so each set bit's ordinal costs one byte lookup and one
        // popcount.
        const std::vector<int64_t> before = countsBeforeBytes(mask, mask.elementCount());

        // Table entry of each dense position, then the widened mask in row-major order.
        const Shape maskStrides = rowMajorStrides(mask.shape());
        // Strides over the table's full shape, so the grid offset is measured in entries × V.
        const Shape tableStrides =
            rowMajorStrides(std::span<const int64_t>(lut.shape().data(), mask.shape().size() + 2));
        const int64_t wideCount = wideMask.elementCount();
        std::vector<int64_t> index(wideShape.size(), 0);
        int64_t written = 0;
        // Walks the widened positions in row-major order. Because values are appended in that
        // order, they line up with the set bits of the widened mask.
        for (int64_t q = 0; q < wideCount; ++q, advance(index, wideShape)) {
            int64_t position = 0, tableOffset = 0;
            for (size_t d = 0; d < index.size(); ++d) {
                // Maps a widened coordinate back to the original mask position. For example, with
                // V = 2, widened coordinate 5 on the axis comes from original 2.
                const int64_t original = d == axis ? index[d] / vectorSize : index[d];
                position += original * maskStrides[d];
                // The table grid is computed as in forEachWithTable, but from the original,
                // unwidened coordinate.
                tableOffset += original / (mask.shape()[d] / lut.shape()[d]) * tableStrides[d];
            }
            // Widened positions whose original mask bit is clear stay zero and produce no value.
            if (!bitAt(mask, position)) continue;
            packSubByte(wideMask.mutableData<uint8_t>(), DataType::uint1, static_cast<uint64_t>(q), 1);
            // The ordinal is the position of this nonzero among all set bits, which is where its
            // index sits in indices_nonzero_data.
            const int64_t ordinal = ordinalOf(mask, before, position);
            // The lane picks which of the V values of the entry this widened position takes. For
            // example, widened coordinate 5 with V = 2 takes lane 1.
            const int64_t lane = vectorSize > 1 ? index[axis] % vectorSize : 0;
            // The entry offset is the table offset plus index × V plus the lane, in table
            // elements.
            const int64_t entry =
                tableOffset + static_cast<int64_t>(indexAt(values, ordinal)) * vectorSize + lane;
            std::memcpy(target + static_cast<size_t>(written++) * width,
                        table + static_cast<size_t>(entry) * width, width);
        }
        // Each original set bit gives V set widened bits and V values, so `written` ends at values
        // × V, the length allocated for result.
        call.outputs[0] = std::move(wideMask);
        call.outputs[1] = std::move(result);
    }

private:
    std::optional<int64_t> vectorAxis_;
};

std::unique_ptr<Kernel> makeLutToSparse(KernelBuilder& builder) {
    builder.input("indices_mask");
    builder.input("indices_nonzero_data");
    builder.input("lut");
    return std::make_unique<LutToSparseKernel>(optionalInt(builder, "vector_axis"));
}

/// constexpr_sparse_blockwise_shift_scale: the mask and the nonzero values dequantised with
/// the scale (and offset) of the block of their dense position.
class SparseBlockwiseShiftScaleKernel final : public Kernel {
public:
    // Two outputs: the mask, passed through unchanged, and the dequantised nonzero values.
    size_t outputCount() const override { return 2; }
    bool allocatesOutputs() const override { return true; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& mask = inputs[0];
        const ValueInfo& values = inputs[1];
        requireType(mask, {DataType::uint1}, "data_mask");
        requireType(values,
                    {DataType::int4, DataType::uint4, DataType::int8, DataType::uint8, DataType::float16,
                     DataType::float32},
                    "nonzero_data");
        for (const auto& input : inputs)
            requireFixed(input, "every parameter");
        if (values.rank() != 1) shapeError("nonzero_data must be a vector");
        // Blocks are checked against the mask's dense shape, since the scale is laid out over
        // dense positions and not over the nonzero list.
        ValueInfo dense{values.dataType, mask.shape, true, {}};
        checkBlockwise(dense, inputs[2], inputs.size() > 3 ? &inputs[3] : nullptr);
        // The first output copies the mask's type and shape; the value carried in the mask's info
        // is reset to an empty tensor.
        outputs[0] = mask;
        outputs[0].value = Tensor();
        outputs[1] = ValueInfo{inputs[2].dataType, values.shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& mask = *call.inputs[0];
        const Tensor& values = *call.inputs[1];
        const Tensor& scaleTensor = *call.inputs[2];
        // Checked before the loop, so `next` never passes the end of the values or of the result.
        if (setBits(mask) != values.elementCount())
            shapeError("nonzero_data has " + std::to_string(values.elementCount()) + " values for " +
                       std::to_string(setBits(mask)) + " set mask bits");
        // Scale and offset are widened to float32 and indexed by flat block number. An absent
        // offset is empty and is skipped below.
        const std::vector<float> scale = scaleTensor.toFloat32();
        const std::vector<float> offset =
            call.inputs.size() > 3 ? call.inputs[3]->toFloat32() : std::vector<float>{};
        const Shape& shape = mask.shape();
        // Row-major strides of the scale grid, turning a block's multi-index into its flat number.
        const Shape scaleStrides = rowMajorStrides(scaleTensor.shape());
        std::vector<float> result(static_cast<size_t>(values.elementCount()));
        std::vector<int64_t> index(shape.size(), 0);
        int64_t next = 0;
        for (int64_t i = 0; i < mask.elementCount(); ++i, advance(index, shape)) {
            if (!bitAt(mask, i)) continue;
            int64_t block = 0;
            // A dense position's block is its index divided by the block size in each dimension,
            // as in checkBlockwise. For example, mask {8,6} with scale {2,3} puts (5,3) in block
            // 1×3 + 1 = 4.
            for (size_t d = 0; d < shape.size(); ++d)
                block += index[d] / (shape[d] / scaleTensor.shape()[d]) * scaleStrides[d];
            // Each value is read through double, so 4- and 8-bit integers and floats all go down
            // one path.
            float value = static_cast<float>(values.elementAsDouble(next));
            if (!offset.empty()) value -= offset[static_cast<size_t>(block)];
            result[static_cast<size_t>(next++)] = scale[static_cast<size_t>(block)] * value;
        }
        call.outputs[0] = mask;
        // The values come out in the scale's float type: fp16 scales give fp16 results, anything
        // else fp32.
        if (scaleTensor.dataType() == DataType::float16) {
            call.outputs[1] = Tensor::fromFloat32AsFloat16(values.shape(), result);
        } else {
            call.outputs[1] = Tensor::fromFloat32(values.shape(), result);
        }
    }
};

// Inputs in order: data_mask, nonzero_data, scale and an optional offset, matching the indices
// used above.
std::unique_ptr<Kernel> makeSparseBlockwiseShiftScale(KernelBuilder& builder) {
    builder.input("data_mask");
    builder.input("nonzero_data");
    builder.input("scale");
    builder.optionalInput("offset");
    return std::make_unique<SparseBlockwiseShiftScaleKernel>();
}

// ---------------------------------------------------------------------------------------------
// quantize / dequantize (iOS17): per-tensor or per-channel along `axis`.

/// Checks a scalar-or-vector parameter against the axis size; returns its length.
void checkChannelParameter(const ValueInfo& parameter, const ValueInfo& input, std::optional<int64_t> axis,
                           const std::string& what) {
    // Checks a scale or zero_point: a scalar, a length-1 vector, or a vector as long as the
    // input's axis.
    if (parameter.rank() > 1) shapeError(what + " must be a scalar or a vector");
    // A length-1 vector is treated like a scalar and needs no axis.
    const bool vector = parameter.rank() == 1 && parameter.shape[0] != 1;
    if (!vector) return;
    if (!axis) shapeError("axis is required when " + what + " is a vector");
    // With an unknown rank the length cannot be compared yet, so the check stops here.
    if (!input.rankKnown) return;
    const int64_t size = input.shape[static_cast<size_t>(normalizeAxis(*axis, input.rank()))];
    // A negative size on either side skips the comparison; it is made only when both sizes are
    // known.
    if (size >= 0 && parameter.shape[0] >= 0 && size != parameter.shape[0])
        shapeError(what + " length does not match the axis size");
}

/// Channel of each element for a per-axis parameter: (i / inner) % size.
struct ChannelLayout {
    // The number of elements in one step along the axis, which is the product of the dimensions
    // after it.
    int64_t inner = 1;
    // The axis length. The default of 1 puts every element in channel 0.
    int64_t size = 1;
};

// For example, input {2,3,4} with axis 1 gives inner 4 and size 3, so element 17 is in channel (17
// / 4) % 3 = 1.
ChannelLayout channelLayout(const Tensor& input, std::optional<int64_t> axis) {
    // With no axis, or a rank-0 input, every element uses the first parameter value.
    if (!axis || input.rank() == 0) return {};
    const auto d = static_cast<size_t>(normalizeAxis(*axis, input.rank()));
    return {product(input.shape(), d + 1, input.shape().size()), input.shape()[d]};
}

// Quantises a float tensor to uint8 or int8 with a per-tensor or per-channel scale and zero point.
class QuantizeKernel final : public Kernel {
public:
    // The output type is fixed when the kernel is built from output_dtype; the axis is optional.
    QuantizeKernel(DataType outputType, std::optional<int64_t> axis) : outputType_(outputType), axis_(axis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        requireFloat(inputs[0], "input");
        // The scale must share the input's float type exactly.
        if (inputs[1].dataType != inputs[0].dataType) shapeError("scale must have the input's type");
        checkChannelParameter(inputs[1], inputs[0], axis_, "scale");
        if (inputs.size() > 2) {
            // A zero point must already be in the output's integer type.
            if (inputs[2].dataType != outputType_)
                shapeError("zero_point must have the type output_dtype names");
            checkChannelParameter(inputs[2], inputs[0], axis_, "zero_point");
        }
        if (axis_ && inputs[0].rankKnown) normalizeAxis(*axis_, inputs[0].rank());
        // The output keeps the input's shape and rank knowledge, with the chosen integer type.
        outputs[0] = ValueInfo{outputType_, inputs[0].shape, inputs[0].rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& input = *call.inputs[0];
        FloatInput in(input);
        const std::vector<float> scale = call.inputs[1]->toFloat32();
        // Without a zero_point input, a single 0 is used for every channel.
        const std::vector<float> zero =
            call.inputs.size() > 2 ? call.inputs[2]->toFloat32() : std::vector<float>{0.0f};
        const ChannelLayout layout = channelLayout(input, axis_);
        // Results are clamped to the output type's range: −128..127 for int8 and 0..255 for uint8.
        const float low = outputType_ == DataType::int8 ? -128.0f : 0.0f;
        const float high = outputType_ == DataType::int8 ? 127.0f : 255.0f;
        Tensor& out = call.outputs[0];
        auto* target = static_cast<uint8_t*>(out.mutableRawData());
        for (int64_t i = 0; i < input.elementCount(); ++i) {
            // Picks the channel of element i; a length-1 parameter always uses its only value.
            const auto channel = static_cast<size_t>(layout.size > 0 ? (i / layout.inner) % layout.size : 0);
            const float s = scale[scale.size() == 1 ? 0 : channel];
            const float z = zero[zero.size() == 1 ? 0 : channel];
            // For example, with input 1.3, scale 0.5 and zero point 128: 2.6 rounds to 3, giving
            // 131.
            float q = std::nearbyint(in.data()[i] / s) + z;  // ties to even (default rounding mode)
            // A NaN input gives NaN here; it is replaced by the zero point, so it stores as z.
            if (std::isnan(q)) q = z;
            // Clamping also folds ±infinity, for example from a zero scale, into the range ends.
            q = std::min(std::max(q, low), high);
            // int8 values are stored as their two's-complement byte. For example, −5 becomes 251
            // in the raw buffer.
            if (outputType_ == DataType::int8) {
                target[i] = static_cast<uint8_t>(static_cast<int8_t>(q));
            } else {
                target[i] = static_cast<uint8_t>(q);
            }
        }
    }

private:
    // uint8 or int8, as chosen by makeQuantize.
    DataType outputType_;
    std::optional<int64_t> axis_;
};

// Inputs in order: input, scale and an optional zero_point.
std::unique_ptr<Kernel> makeQuantize(KernelBuilder& builder) {
    builder.input("input");
    builder.input("scale");
    builder.optionalInput("zero_point");
    const std::string dtype = builder.stringParameter("output_dtype");
    // Any other output_dtype fails the build, so outputType_ is always uint8 or int8.
    if (dtype != "uint8" && dtype != "int8") builder.fail("output_dtype must be uint8 or int8, not " + dtype);
    return std::make_unique<QuantizeKernel>(dtype == "int8" ? DataType::int8 : DataType::uint8,
                                            optionalInt(builder, "axis"));
}

// Dequantises uint8 or int8 with a per-tensor or per-channel scale and zero point: out = scale ×
// (q − zero_point).
class DequantizeKernel final : public Kernel {
public:
    explicit DequantizeKernel(std::optional<int64_t> axis) : axis_(axis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        // Only 8-bit integer input is accepted.
        requireType(inputs[0], {DataType::uint8, DataType::int8}, "input");
        requireFloat(inputs[1], "scale");
        checkChannelParameter(inputs[1], inputs[0], axis_, "scale");
        if (inputs.size() > 2) {
            // The zero point must have the input's integer type.
            if (inputs[2].dataType != inputs[0].dataType) shapeError("zero_point must have the input's type");
            checkChannelParameter(inputs[2], inputs[0], axis_, "zero_point");
        }
        if (axis_ && inputs[0].rankKnown) normalizeAxis(*axis_, inputs[0].rank());
        // The output takes the scale's float type and the input's shape and rank knowledge.
        outputs[0] = ValueInfo{inputs[1].dataType, inputs[0].shape, inputs[0].rankKnown, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& input = *call.inputs[0];
        const std::vector<float> scale = call.inputs[1]->toFloat32();
        // Without a zero_point input, a single 0 is used.
        const std::vector<float> zero =
            call.inputs.size() > 2 ? call.inputs[2]->toFloat32() : std::vector<float>{0.0f};
        const ChannelLayout layout = channelLayout(input, axis_);
        FloatOutput out(call.outputs[0]);
        // The input's type decides whether bytes are read as signed or unsigned.
        const bool isSigned = input.dataType() == DataType::int8;
        for (int64_t i = 0; i < input.elementCount(); ++i) {
            // The channel is chosen as in QuantizeKernel. For example, int8 −3 with scale 0.5 and
            // zero point 1 gives 0.5 × (−4) = −2.
            const auto channel = static_cast<size_t>(layout.size > 0 ? (i / layout.inner) % layout.size : 0);
            const float q = isSigned ? static_cast<float>(input.data<int8_t>()[i])
                                     : static_cast<float>(input.data<uint8_t>()[i]);
            out.data()[i] =
                scale[scale.size() == 1 ? 0 : channel] * (q - zero[zero.size() == 1 ? 0 : channel]);
        }
        // finish is called once, after every element has been written through out.data().
        out.finish();
    }

private:
    std::optional<int64_t> axis_;
};

// Inputs in order: input, scale and an optional zero_point. The axis is optional.
std::unique_ptr<Kernel> makeDequantize(KernelBuilder& builder) {
    builder.input("input");
    builder.input("scale");
    builder.optionalInput("zero_point");
    return std::make_unique<DequantizeKernel>(optionalInt(builder, "axis"));
}

}  // namespace

// Maps each operation name to its factory together with an opset value. The two look-up and the
// two sparse-to-dense names each serve both of their forms through the opset check inside the
// factory.
void registerCompressionKernels(KernelTable& table) {
    table["constexpr_affine_dequantize"] = {makeAffineDequantize, Opset::iOS16};
    table["constexpr_cast"] = {makeConstexprCast, Opset::iOS16};
    table["constexpr_lut_to_dense"] = {makeLutToDense, Opset::iOS16};
    table["constexpr_sparse_to_dense"] = {makeSparseToDense, Opset::iOS16};
    table["constexpr_blockwise_shift_scale"] = {makeBlockwiseShiftScale, Opset::iOS18};
    table["constexpr_lut_to_sparse"] = {makeLutToSparse, Opset::iOS18};
    table["constexpr_sparse_blockwise_shift_scale"] = {makeSparseBlockwiseShiftScale, Opset::iOS18};
    table["quantize"] = {makeQuantize, Opset::iOS17};
    table["dequantize"] = {makeDequantize, Opset::iOS17};
}

}  // namespace platform::ml::program
