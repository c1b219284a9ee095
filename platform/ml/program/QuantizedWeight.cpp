#include "platform/ml/program/QuantizedWeight.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/ml/program/NumericConversion.hpp"

namespace platform::ml::program {

namespace {

std::atomic<uint64_t> expandedCounter{0};

/// Rounds fp32 values to fp16 and back, in place.
void roundThroughHalf(float* values, int64_t count) {
    uint16_t half[256];
    for (int64_t begin = 0; begin < count; begin += 256) {
        const auto n = static_cast<size_t>(std::min<int64_t>(256, count - begin));
        floatToHalf(values + begin, half, n);
        halfToFloat(half, values + begin, n);
    }
}

/// Converts elements [first, first + count) of `data` to fp32.
void readElements(const Tensor& data, int64_t first, int64_t count, float* target) {
    switch (data.dataType()) {
        case DataType::int8: {
            const int8_t* source = data.data<int8_t>() + first;
            for (int64_t i = 0; i < count; ++i)
                target[i] = static_cast<float>(source[i]);
            return;
        }
        case DataType::uint8: {
            const uint8_t* source = data.data<uint8_t>() + first;
            for (int64_t i = 0; i < count; ++i)
                target[i] = static_cast<float>(source[i]);
            return;
        }
        case DataType::float16:
            halfToFloat(data.data<uint16_t>() + first, target, static_cast<size_t>(count));
            return;
        case DataType::float32:
            std::memcpy(target, data.data<float>() + first, static_cast<size_t>(count) * sizeof(float));
            return;
        case DataType::int4:
        case DataType::uint4: {
            const uint8_t* bytes = data.data<uint8_t>();
            const bool isSigned = data.dataType() == DataType::int4;
            for (int64_t i = 0; i < count; ++i) {
                const uint64_t index = static_cast<uint64_t>(first + i);
                uint32_t nibble = (bytes[index >> 1] >> ((index & 1) * 4)) & 0xfu;
                target[i] = isSigned && nibble >= 8 ? static_cast<float>(static_cast<int32_t>(nibble) - 16)
                                                    : static_cast<float>(nibble);
            }
            return;
        }
        default:
            if (isSubByte(data.dataType())) {
                for (int64_t i = 0; i < count; ++i)
                    target[i] = static_cast<float>(unpackSubByte(data.data<uint8_t>(), data.dataType(),
                                                                 static_cast<uint64_t>(first + i)));
            } else {
                for (int64_t i = 0; i < count; ++i)
                    target[i] = static_cast<float>(data.elementAsDouble(first + i));
            }
            return;
    }
}

int64_t product(const Shape& shape, size_t begin, size_t end) {
    int64_t value = 1;
    for (size_t i = begin; i < end; ++i)
        value *= shape[i];
    return value;
}

}  // namespace

QuantizedWeight::QuantizedWeight(Tensor data, const Shape& scaleShape, std::vector<float> scale,
                                 std::vector<float> offset, DataType outputType)
    : data_(std::move(data)), outputType_(outputType), scale_(std::move(scale)), offset_(std::move(offset)) {
    const Shape& shape = data_.shape();
    if (!shape.empty()) {
        rows_ = shape[0];
        columns_ = product(shape, 1, shape.size());
        rowBlock_ = scaleShape[0] > 0 ? std::max<int64_t>(1, shape[0] / scaleShape[0]) : 1;
        scaleRowStride_ = product(scaleShape, 1, scaleShape.size());
    }
    for (size_t d = 1; d < shape.size(); ++d)
        uniformColumns_ = uniformColumns_ && scaleShape[d] == 1;
    if (!uniformColumns_ && columns_ > 0) {
        // Scale index of each column: per trailing dimension, index / block size.
        const Shape scaleStrides = rowMajorStrides(scaleShape);
        columnScaleIndex_.assign(static_cast<size_t>(columns_), 0);
        int64_t step = 1;
        for (size_t d = shape.size(); d-- > 1;) {
            const int64_t block = shape[d] / scaleShape[d];
            for (int64_t c = 0; c < columns_; ++c) {
                const int64_t index = (c / step) % shape[d];
                columnScaleIndex_[static_cast<size_t>(c)] +=
                    static_cast<int32_t>((index / block) * scaleStrides[d]);
            }
            step *= shape[d];
        }
    }
}

QuantizedWeight::QuantizedWeight(Tensor data)
    : QuantizedWeight(data, Shape(data.shape().size(), 1), {}, {}, data.dataType()) {}

std::shared_ptr<const QuantizedWeight> QuantizedWeight::palettized(Tensor indices, const Shape& tableShape,
                                                                   std::vector<float> tables, int64_t entries,
                                                                   DataType outputType) {
    auto weight = std::make_shared<QuantizedWeight>(std::move(indices), tableShape, std::move(tables),
                                                    std::vector<float>{}, outputType);
    // Scale indices count tables; each table is `entries` values.
    weight->entries_ = entries;
    return weight;
}

size_t QuantizedWeight::compactBytes() const {
    return data_.byteCount() + (scale_.size() + offset_.size()) * sizeof(float);
}

void QuantizedWeight::dequantizeRows(int64_t begin, int64_t end, float* target) const {
    dequantizeRange(begin * columns_, (end - begin) * columns_, target);
}

void QuantizedWeight::dequantizeRange(int64_t first, int64_t count, float* target) const {
    if (count <= 0 || columns_ <= 0) return;
    for (int64_t done = 0; done < count;) {
        const int64_t row = (first + done) / columns_, column = (first + done) % columns_;
        const int64_t end = std::min(columns_, column + (count - done));
        dequantizeRowPart(row, column, end, target + done);
        done += end - column;
    }
}

void QuantizedWeight::dequantizeRowPart(int64_t row, int64_t begin, int64_t end, float* out) const {
    const int64_t count = end - begin;
    readElements(data_, row * columns_ + begin, count, out);
    if (scale_.empty()) return;
    const int64_t base = (row / rowBlock_) * scaleRowStride_;
    if (entries_ > 0) {
        // Palettised: the index (exact in fp32) picks an entry of the element's table.
        const float* tables = scale_.data();
        for (int64_t c = 0; c < count; ++c) {
            const int64_t table =
                base + (uniformColumns_ ? 0 : columnScaleIndex_[static_cast<size_t>(begin + c)]);
            out[c] = tables[table * entries_ + static_cast<int64_t>(out[c])];
        }
        return;  // the tables hold values of the output type
    }
    const float* scale = scale_.data() + base;
    const float* offset = offset_.empty() ? nullptr : offset_.data() + base;
    if (uniformColumns_) {
        const float s = scale[0];
        if (offset != nullptr) {
            const float o = offset[0];
            for (int64_t c = 0; c < count; ++c)
                out[c] = s * (out[c] - o);
        } else {
            for (int64_t c = 0; c < count; ++c)
                out[c] = s * out[c];
        }
    } else {
        const int32_t* index = columnScaleIndex_.data() + begin;
        if (offset != nullptr) {
            for (int64_t c = 0; c < count; ++c)
                out[c] = scale[index[c]] * (out[c] - offset[index[c]]);
        } else {
            for (int64_t c = 0; c < count; ++c)
                out[c] = scale[index[c]] * out[c];
        }
    }
    if (outputType_ == DataType::float16) roundThroughHalf(out, count);
}

uint64_t QuantizedWeight::expandedBytes() {
    return expandedCounter.load(std::memory_order_relaxed);
}

Tensor QuantizedWeight::expand() const {
    Tensor result = Tensor::allocate(outputType_, data_.shape());
    expandedCounter.fetch_add(result.byteCount(), std::memory_order_relaxed);
    if (outputType_ == DataType::float32) {
        dequantizeRows(0, rows_, result.mutableData<float>());
        return result;
    }
    std::vector<float> row(static_cast<size_t>(columns_));
    uint16_t* target = result.mutableData<uint16_t>();
    for (int64_t r = 0; r < rows_; ++r) {
        dequantizeRows(r, r + 1, row.data());
        floatToHalf(row.data(), target + r * columns_, row.size());
    }
    return result;
}

}  // namespace platform::ml::program
