/*
 * Dequantises compact weights into fp32 rows or flat runs, and expands whole weights into their
 * output type. The constructor derives the matrix view (rows, columns), how many rows share a
 * scale row and, when scales vary along a row, a scale index for each column. `dequantizeRange`
 * cuts a flat run into pieces of single rows, and `dequantizeRowPart` handles each piece by plain
 * conversion, palette look-up or the affine formula. Element conversion goes through
 * `readElements`, with an AVX2 path for 8-bit affine data that is chosen once per process from a
 * CPU query. A process-wide atomic counter adds up the bytes that `expand` allocates.
 */
#include "platform/ml/program/QuantizedWeight.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/ml/program/NumericConversion.hpp"

namespace platform::ml::program {

namespace {

// Relaxed ordering is enough because only the running total is read (by `expandedBytes`), never
// used to order other memory.
std::atomic<uint64_t> expandedCounter{0};

/// Rounds fp32 values to fp16 and back, in place.
void roundThroughHalf(float* values, int64_t count) {
    // A fixed stack buffer is used, so the values go through fp16 in chunks of 256: a count of 600
    // gives chunks of 256, 256 and 88.
    uint16_t half[256];
    for (int64_t begin = 0; begin < count; begin += 256) {
        const auto n = static_cast<size_t>(std::min<int64_t>(256, count - begin));
        floatToHalf(values + begin, half, n);
        halfToFloat(half, values + begin, n);
    }
}

/// Converts elements [first, first + count) of `data` to fp32.
void readElements(const Tensor& data, int64_t first, int64_t count, float* target) {
    // A count of zero writes nothing on every branch, because each loop and conversion is bounded
    // by `count`.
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
            // Two values per byte, the first in the low nibble; int4 sign-extends through int8 shifts.
            const uint8_t* bytes = data.data<uint8_t>();
            const bool isSigned = data.dataType() == DataType::int4;
            // Signed low nibble: the shift moves it to the top of the byte, and the arithmetic
            // shift of the int8 back down sign-extends it. Byte 0x0F becomes 0xF0, which is -16 as
            // int8, and -16 >> 4 gives -1.
            auto low = [isSigned](uint8_t byte) {
                return isSigned
                           ? static_cast<float>(static_cast<int8_t>(static_cast<uint8_t>(byte << 4)) >> 4)
                           : static_cast<float>(byte & 0xfu);
            };
            auto high = [isSigned](uint8_t byte) {
                return isSigned ? static_cast<float>(static_cast<int8_t>(byte) >> 4)
                                : static_cast<float>(byte >> 4);
            };
            int64_t i = 0;
            // An odd `first` starts in the high nibble. Example: first = 3, count = 4 gives the
            // high nibble of byte 1, then the low and high nibbles of byte 2, then the tail's low
            // nibble of byte 3 (elements 3 to 6).
            if (count > 0 && (first & 1) != 0) target[i++] = high(bytes[first >> 1]);
            for (; i + 1 < count; i += 2) {
                const uint8_t byte = bytes[(first + i) >> 1];
                target[i] = low(byte);
                target[i + 1] = high(byte);
            }
            if (i < count) target[i] = low(bytes[(first + i) >> 1]);
            return;
        }
        default:
            // Other packed types are unpacked one element at a time. Every remaining type goes
            // through `elementAsDouble`, so any type that `Tensor` can read is accepted here.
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

// The function-local static runs the CPU query once, on the first call; the language makes that
// initialisation thread-safe.
bool hasAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

/// out[i] = s · (q[i] − o) for 8-bit q, eight at a time: the same fp32 operations as the plain loop.
template <bool isSigned>
__attribute__((target("avx2"))) void affineBytesAvx2(const void* data, int64_t count, float s, float o,
                                                     float* out) {
    const auto* q = static_cast<const uint8_t*>(data);
    const __m256 scale = _mm256_set1_ps(s), offset = _mm256_set1_ps(o);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Loads eight bytes into the low 64 bits and widens them to eight int32 lanes (sign- or
        // zero-extended by `isSigned`), then converts them to float. The subtraction and the
        // multiplication are separate instructions, in the same order as the scalar tail loop.
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i));
        const __m256i wide = isSigned ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(scale, _mm256_sub_ps(_mm256_cvtepi32_ps(wide), offset)));
    }
    for (; i < count; ++i) {
        const float value =
            isSigned ? static_cast<float>(static_cast<int8_t>(q[i])) : static_cast<float>(q[i]);
        out[i] = s * (value - o);
    }
}

/// out[i] = s · (data[first + i] − o) in fp32.
void affine(const Tensor& data, int64_t first, int64_t count, float s, float o, float* out) {
    const DataType type = data.dataType();
    // Only int8 and uint8 data on an AVX2 CPU reads the bytes directly. Every other case first
    // converts into `out` and then applies the formula in place.
    if ((type == DataType::int8 || type == DataType::uint8) && hasAvx2()) {
        if (type == DataType::int8) {
            affineBytesAvx2<true>(data.data<int8_t>() + first, count, s, o, out);
        } else {
            affineBytesAvx2<false>(data.data<uint8_t>() + first, count, s, o, out);
        }
        return;
    }
    readElements(data, first, count, out);
    for (int64_t i = 0; i < count; ++i)
        out[i] = s * (out[i] - o);
}

// Product of the sizes in [begin, end). An empty range gives 1, so a rank-1 weight has one column
// per row.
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
    // A rank-0 weight keeps the defaults of one row and one column. Its `scaleRowStride_` stays 0,
    // so the base of every row is scale 0.
    if (!shape.empty()) {
        rows_ = shape[0];
        columns_ = product(shape, 1, shape.size());
        // Rows per scale row: shape[0] = 128 with scaleShape[0] = 4 gives 32. The `max` and the
        // zero test keep it at least 1, which keeps the division in `dequantizeRowPart` defined.
        rowBlock_ = scaleShape[0] > 0 ? std::max<int64_t>(1, shape[0] / scaleShape[0]) : 1;
        scaleRowStride_ = product(scaleShape, 1, scaleShape.size());
    }
    // Columns are uniform only when every trailing scale size is 1, as in per-tensor or per-row
    // quantisation.
    for (size_t d = 1; d < shape.size(); ++d)
        uniformColumns_ = uniformColumns_ && scaleShape[d] == 1;
    // Example: shape [2, 6], scaleShape [2, 3]. The block is 2 and the scale strides are [3, 1],
    // so columns 0 to 5 get indices 0, 0, 1, 1, 2, 2. Row 1 adds a base of 3 to these.
    if (!uniformColumns_ && columns_ > 0) {
        // Scale index of each column: per trailing dimension, index / block size.
        const Shape scaleStrides = rowMajorStrides(scaleShape);
        columnScaleIndex_.assign(static_cast<size_t>(columns_), 0);
        int64_t step = 1;
        // The dimensions are walked from the last to the second. `step` is the product of the data
        // sizes after d, so (c / step) % shape[d] is column c's index along d.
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

// The all-ones scale shape with an empty scale makes `dequantizeRowPart` only convert the data to
// fp32.
QuantizedWeight::QuantizedWeight(Tensor data)
    : QuantizedWeight(data, Shape(data.shape().size(), 1), {}, {}, data.dataType()) {}

std::shared_ptr<const QuantizedWeight> QuantizedWeight::palettized(Tensor indices, const Shape& tableShape,
                                                                   std::vector<float> tables, int64_t entries,
                                                                   DataType outputType) {
    // The tables are kept in `scale_`, with no offset. Setting `entries_` after construction sends
    // every row part down the palette branch.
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
    // Row bounds become a flat range: rows [2, 4) of 10 columns are elements [20, 40).
    dequantizeRange(begin * columns_, (end - begin) * columns_, target);
}

void QuantizedWeight::dequantizeRange(int64_t first, int64_t count, float* target) const {
    // An empty request writes nothing. The `columns_` test also keeps the division and modulo
    // below from dividing by zero.
    if (count <= 0 || columns_ <= 0) return;
    for (int64_t done = 0; done < count;) {
        // Each pass covers at most the rest of one row. Example: columns_ = 10, first = 7, count =
        // 15 gives row 0 columns 7 to 10, row 1 all 10 columns, then row 2 columns 0 to 2.
        const int64_t row = (first + done) / columns_, column = (first + done) % columns_;
        const int64_t end = std::min(columns_, column + (count - done));
        dequantizeRowPart(row, column, end, target + done);
        done += end - column;
    }
}

void QuantizedWeight::dequantizeRowPart(int64_t row, int64_t begin, int64_t end, float* out) const {
    const int64_t count = end - begin, first = row * columns_ + begin;
    if (scale_.empty()) {
        readElements(data_, first, count, out);
        return;
    }
    const int64_t base = (row / rowBlock_) * scaleRowStride_;
    // The pointer is offset by `begin` so that index[c] belongs to out[c].
    const int32_t* index = uniformColumns_ ? nullptr : columnScaleIndex_.data() + begin;
    if (entries_ > 0) {
        // Palettised: the index (exact in fp32) picks an entry of the element's table, whose
        // values are already of the output type.
        readElements(data_, first, count, out);
        const float* tables = scale_.data();
        for (int64_t c = 0; c < count; ++c) {
            const int64_t table = base + (index != nullptr ? index[c] : 0);
            // The index is read as fp32, which holds it exactly, and is used as an offset into the
            // table. With entries_ = 16, table 2 and index 5, the value is tables[37]. There is no
            // fp16 rounding here, because the tables already hold values of the output type.
            out[c] = tables[table * entries_ + static_cast<int64_t>(out[c])];
        }
        return;
    }
    const float* scale = scale_.data() + base;
    const float* offset = offset_.empty() ? nullptr : offset_.data() + base;
    if (index == nullptr) {
        // Uniform columns: one scale (and offset) for the whole row part, so a single `affine`
        // call covers it.
        affine(data_, first, count, scale[0], offset != nullptr ? offset[0] : 0.0f, out);
    } else {
        // Runs of columns sharing a scale (the blocks along the row).
        for (int64_t c = 0; c < count;) {
            const int32_t block = index[c];
            int64_t runEnd = c + 1;
            while (runEnd < count && index[runEnd] == block)
                ++runEnd;
            affine(data_, first + c, runEnd - c, scale[block], offset != nullptr ? offset[block] : 0.0f,
                   out + c);
            c = runEnd;
        }
    }
    // Rounding here makes fp16 results match `expand`, which rounds through `floatToHalf` again. A
    // second rounding of a value that fp16 already holds leaves it unchanged.
    if (outputType_ == DataType::float16) roundThroughHalf(out, count);
}

std::vector<float> QuantizedWeight::rowScales() const {
    // Returns nothing unless the data is int8 with scales, is not palettised and has one scale per
    // row. Any nonzero offset also gives nothing.
    if (data_.dataType() != DataType::int8 || scale_.empty() || entries_ > 0 || !uniformColumns_) return {};
    if (std::any_of(offset_.begin(), offset_.end(), [](float offset) { return offset != 0.0f; })) return {};
    std::vector<float> scales(static_cast<size_t>(rows_));
    for (int64_t row = 0; row < rows_; ++row)
        scales[static_cast<size_t>(row)] = scale_[static_cast<size_t>((row / rowBlock_) * scaleRowStride_)];
    return scales;
}

uint64_t QuantizedWeight::expandedBytes() {
    return expandedCounter.load(std::memory_order_relaxed);
}

Tensor QuantizedWeight::expand() const {
    // The counter grows by the full output size before any value is written. fp32 output is
    // dequantised straight into the result.
    Tensor result = Tensor::allocate(outputType_, data_.shape());
    expandedCounter.fetch_add(result.byteCount(), std::memory_order_relaxed);
    if (outputType_ == DataType::float32) {
        dequantizeRows(0, rows_, result.mutableData<float>());
        return result;
    }
    // Any output type other than fp32 is written as 16-bit patterns, one row at a time, through an
    // fp32 scratch row of `columns_` values.
    std::vector<float> row(static_cast<size_t>(columns_));
    uint16_t* target = result.mutableData<uint16_t>();
    for (int64_t r = 0; r < rows_; ++r) {
        dequantizeRows(r, r + 1, row.data());
        floatToHalf(row.data(), target + r * columns_, row.size());
    }
    return result;
}

}  // namespace platform::ml::program
