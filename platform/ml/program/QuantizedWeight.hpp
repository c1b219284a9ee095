#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/program/DataType.hpp"
#include "platform/ml/program/Shape.hpp"
#include "platform/ml/program/Tensor.hpp"

/// A constant weight kept in its stored (compact) form: integer or fp16 data
/// with a per-block scale and an optional per-block offset,
/// `value = scale[block] · (data − offset[block])`, where the block of an element
/// is its index divided, dimension by dimension, by the block size
/// `shape[d] / scaleShape[d]`. Per-tensor and per-channel quantisation are the
/// cases where all but one (or all) scale sizes are 1. Without a scale the value
/// is the data converted to fp32 (fp16 weights). A palettised weight (`palettized`)
/// has unsigned indices as data and per-block look-up tables instead of scales:
/// `value = table[block][data]`.
///
/// The planner keeps the results of the dequantising constexpr operations in
/// this form (see `Kernel::quantizedForm`) so that matrix kernels can read the
/// compact data and dequantise a few rows at a time; `expand` gives the full
/// tensor for every other consumer. Both paths compute each value with the same
/// code: in fp32, then rounded to the output type (fp16 rounds to nearest even),
/// so they give identical weights.
///
/// Rows are those of the matrix view [shape[0], elementCount / shape[0]] (a
/// rank-0 weight is one row of one element). `dequantizeRange` reads any run of
/// flat (row-major) elements, for kernels whose matrices are not that view (the
/// per-batch matrices of a batched matmul weight).
///
/// Accounting: `expandedBytes()` counts, process-wide, the bytes every `expand`
/// has produced, so tests can check that planning and running a program kept its
/// weights compact.
namespace platform::ml::program {

class QuantizedWeight {
public:
    /// `data` of any integer or fp16/fp32 type (sub-byte types packed); `scale` and
    /// `offset` (empty for none) hold prod(scaleShape) values; `scaleShape` has the
    /// rank of the data and each of its sizes divides the data's (checked by the caller).
    QuantizedWeight(Tensor data, const Shape& scaleShape, std::vector<float> scale, std::vector<float> offset,
                    DataType outputType);
    /// An fp16 or fp32 tensor used as it is.
    explicit QuantizedWeight(Tensor data);
    /// `indices` (unsigned, sub-byte packed) select among `entries` values of the table of their
    /// block; `tables` holds prod(tableShape) tables one after the other. Every index must be
    /// below `entries` (checked by the caller, from the index width).
    static std::shared_ptr<const QuantizedWeight> palettized(Tensor indices, const Shape& tableShape,
                                                             std::vector<float> tables, int64_t entries,
                                                             DataType outputType);

    const Shape& shape() const { return data_.shape(); }
    DataType outputType() const { return outputType_; }
    const Tensor& data() const { return data_; }
    int64_t rows() const { return rows_; }
    int64_t columns() const { return columns_; }
    /// Bytes the compact form keeps (data, scale and offset).
    size_t compactBytes() const;

    /// Writes rows [begin, end) of the matrix view to `target` (row-major, `columns()` per row).
    void dequantizeRows(int64_t begin, int64_t end, float* target) const;
    /// Writes flat elements [first, first + count) to `target`.
    void dequantizeRange(int64_t first, int64_t count, float* target) const;
    /// The whole weight in the output type.
    Tensor expand() const;
    /// For int8 data with one scale per row of the matrix view and no offset (per-output-channel
    /// or per-tensor quantisation): the scale of each row. Empty for every other form.
    std::vector<float> rowScales() const;

    /// Bytes produced by `expand` in this process so far.
    static uint64_t expandedBytes();

private:
    /// Columns [begin, end) of one row of the matrix view.
    void dequantizeRowPart(int64_t row, int64_t begin, int64_t end, float* target) const;

    Tensor data_;
    DataType outputType_;
    std::vector<float> scale_;
    std::vector<float> offset_;
    int64_t rows_ = 1;
    int64_t columns_ = 1;
    int64_t rowBlock_ = 1;                   // rows sharing one scale row
    int64_t scaleRowStride_ = 0;             // scale values per scale row
    std::vector<int32_t> columnScaleIndex_;  // scale index of each column within its scale row
    bool uniformColumns_ = true;             // every column uses the same scale within a row
    int64_t entries_ = 0;                    // palettised: values per table (scale_ holds the tables)
};

}  // namespace platform::ml::program
