#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/ml/program/kernels/PreparedProduct.hpp"

/// The results of a product's rows kept from one call to the next, for products that are run again
/// on inputs whose rows are mostly the ones they had before: a decoder without a cache is given its
/// whole sequence at every step, one token longer each time, and the rows before the new token come
/// out of each layer as they did the step before.
///
/// Rows are reused only when everything they are made of is bit for bit what it was: the row of x,
/// the row of the residual, and the bias. The product's weight is constant, so such a row's result is
/// the one computed before. Rows computed again are computed as one run of rows, which may round
/// differently in the last bit from the same rows in a call of another row count (as products of
/// different row counts already do); either result is the product's.
///
/// A product starts by watching: a fingerprint of a few values of each row, compared with the call
/// before. Only when some rows look unchanged (kRowAlignment of them, but not all: a prediction
/// repeated with the same inputs is computed whole, as it always was) does it keep copies of its
/// operands and results (at most rows × (depth + 2 · outputs) floats) and compare rows exactly from
/// then on. A call then computes the run
/// of rows from the first changed one (rounded down to kRowAlignment) to the last, and keeps the
/// copies of those up to kRowAlignment past the first changed one: the rows a growing sequence comes
/// back with. Rows after them (a decoder's padding, which changes at every step) are not copied and
/// count as changed at the next call. After a number of calls in a row that reuse nothing the copies
/// are given up and the product watches again, so products whose rows all change at every call (an
/// encoder) pay only the fingerprints. All products of the process keep at most 256 MiB together.
/// A call that meets another call of the same product in progress (concurrent predictions) computes
/// every row, as does a product of a few rows.
///
/// A call may be given fewer rows to compute than it has (a padded sequence whose padding the caller
/// never reads, Padding): the rows past them are written as zeros, neither compared nor kept, and the
/// keeping works on the rows before them as it would on a call of that many rows; the call's shape for
/// comparing with the last call stays the whole one, so that a sequence growing past a multiple of
/// kRowAlignment goes on reusing its rows.
namespace platform::ml::program {

class KeptProductRows {
public:
    /// Rows are recomputed from a multiple of this: products of as few different row counts as that
    /// allows, each of which gets its own primitive.
    static constexpr int64_t kRowAlignment = 16;
    /// The fewest rows a call must have to be considered.
    static constexpr int64_t kLeastRows = 2 * kRowAlignment;

    KeptProductRows() = default;
    ~KeptProductRows();
    KeptProductRows(const KeptProductRows&) = delete;
    KeptProductRows& operator=(const KeptProductRows&) = delete;

    /// Computes y (rows of `outputs` values at y[m·yRowStride + j], after the epilogue) for rows of x
    /// (`depth` values at x[m·xRowStride + i]), calling compute(first, count) for the rows that cannot
    /// be reused and filling the others from the results kept. Only the first `computedRows` rows are
    /// computed (all of them when it is `rows` or more); y's rows past them are set to zeros. False
    /// when the call was not taken (then nothing was written and the caller computes those rows).
    bool multiply(const float* x, int64_t rows, int64_t xRowStride, int64_t depth, float* y,
                  int64_t yRowStride, int64_t outputs, const ProductEpilogue& epilogue,
                  const std::function<void(int64_t first, int64_t count)>& compute,
                  int64_t computedRows = INT64_MAX);

    /// A padded sequence, for the products run on this thread while it is alive (FunctionPlan opens one
    /// for the steps that follow from the sequence): a product of `length` rows computes only its rows
    /// below `valid`, rounded up to kRowAlignment, and sets the others to zeros, never leaving them
    /// stale (a masked key is still multiplied by its zero weight, and 0 · NaN is NaN). Products of
    /// another row count, and products called on other threads (a pool worker taking part of a loop),
    /// compute every row. Scopes nest, the innermost counting.
    class Padding {
    public:
        Padding(int64_t length, int64_t valid);
        ~Padding();
        Padding(const Padding&) = delete;
        Padding& operator=(const Padding&) = delete;

        /// The rows a product of `rows` rows called on this thread computes.
        static int64_t computedRows(int64_t rows);

    private:
        int64_t length_, valid_;
        const Padding* previous_;
    };

    /// Sets rows [first, end) of `count` values (row stride `stride`) to zeros, on the pool.
    static void zeroRows(float* y, int64_t stride, int64_t first, int64_t end, int64_t count);

    /// Bytes held in copies of operands and results (0 while watching).
    size_t keptBytes() const;

private:
    /// What a call's shape and epilogue must match for its rows to be compared with the last call's.
    struct Form {
        int64_t rows = 0, depth = 0, outputs = 0;
        bool bias = false, residual = false;
        ProductActivation activation = ProductActivation::none;
        bool operator==(const Form&) const = default;
    };

    void watch(const float* x, int64_t xRowStride, int64_t yRowStride, const ProductEpilogue& epilogue,
               const Form& form, int64_t& matching);
    void release();

    mutable std::mutex mutex_;
    Form form_;
    bool keeping_ = false;
    int64_t idleCalls_ = 0;               // calls in a row, while keeping, that reused nothing
    int64_t reserved_ = 0;                // bytes counted against the process's budget
    std::vector<uint64_t> fingerprints_;  // while watching: one per row of the last call
    std::vector<float> x_, residual_, y_, bias_;
    std::vector<uint8_t> valid_;  // while keeping: whether each row's copies are those of a call
};

}  // namespace platform::ml::program
