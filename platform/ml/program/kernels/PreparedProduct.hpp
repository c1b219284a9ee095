#pragma once

#include <cstdint>
#include <memory>
#include <vector>

/// Products with a constant weight, prepared once when a function is planned and run on oneDNN:
/// y[m, j] = Σ_i x[m, i] · W[j, i] for a weight W of `outputs()` rows (output features or
/// channels) and `depth()` columns, followed by an epilogue (bias, activation, residual add).
///
/// Preparation: the weight is reordered at load into oneDNN's blocked layout for its matrix
/// product (fp16 and fp32 weights as fp32, widened once), split into blocks of output columns;
/// the plan's kernels then drop their own copy, so the prepared form replaces it. Primitives are
/// made on first use for each row count and kept (a few per weight: an encoder window, a decoder
/// step).
///
/// Arithmetic:
/// - `exact`: fp32 × fp32 with fp32 accumulation, the same arithmetic as the OpenBLAS path.
/// - `integer8`: int8 weights with one scale per row (per-output-channel or per-tensor
///   quantisation, no offset) are kept as int8; each call quantises the activations per row to
///   u8 with a zero point (the row's range, zero included, in 255 steps, rounded to nearest),
///   multiplies u8 × s8 with exact int32 sums (AVX-512 VNNI or AMX where the processor has them),
///   removes the zero point with the weight rows' sums and scales back by the activation row's
///   and the weight row's scales. Results differ from the exact product by the activations'
///   rounding (about half a percent relative on an encoder's layers). Which compute units take
///   this path is decided by the plan (LoadedProgram::Options::int8Arithmetic).
///
/// Threads: oneDNN's own threading (OpenMP in Debian's build) is held at one thread on every
/// thread that calls it; a product is split into its blocks of output columns, run on the
/// shared pool through `parallelFor` under the interpreter's thread policy (MatrixProduct.hpp),
/// so products, the elementwise kernels and concurrent predictions share one set of threads and
/// never oversubscribe the cores. A product too small to be worth splitting runs whole on the
/// caller. `multiply` is reentrant.
namespace platform::ml::program {

class QuantizedWeight;

enum class ProductActivation { none, relu, sigmoid, silu, geluExact, geluTanh, geluSigmoid };

/// What runs on each result after the product, in this order: `+ bias[j]`, the activation, then
/// `+ residual` (read with the output's strides). Null pointers skip a step.
struct ProductEpilogue {
    const float* bias = nullptr;
    ProductActivation activation = ProductActivation::none;
    const float* residual = nullptr;
};

/// The activation of an epilogue on one value.
float applyActivation(ProductActivation activation, float x);

class PreparedProduct {
public:
    /// Weight rows of `depth` values: element (row j, column i) at w[j·rowStride + i·columnStride].
    static std::shared_ptr<const PreparedProduct> fromFloat(const float* w, int64_t outputs, int64_t depth,
                                                            int64_t rowStride, int64_t columnStride);
    /// An int8 weight in the integer path: rows of `depth` int8 values (row-major), one scale per row.
    static std::shared_ptr<const PreparedProduct> fromInt8(const int8_t* w, int64_t outputs, int64_t depth,
                                                           std::vector<float> rowScales);
    /// A compact weight seen as the matrix rows [firstRow, firstRow + outputs) of `depth` values
    /// each, in the given arithmetic: int8 data with per-row scales stays int8 in `integer8`,
    /// everything else is dequantised (rounded as `expand` would) and prepared as fp32.
    static std::shared_ptr<const PreparedProduct> fromCompact(const QuantizedWeight& weight, int64_t firstRow,
                                                              int64_t outputs, int64_t depth, bool integer8);

    /// Whether a product of this size is worth preparing: not for tiny weights, where oneDNN's fixed
    /// cost per call outweighs its speed and OpenBLAS stays, nor while preparing is switched off.
    static bool worthPreparing(int64_t outputs, int64_t depth);
    /// Switches preparing on (the default) or off for the plans made from now on, process-wide, so a
    /// benchmark can load the same model on the OpenBLAS path to compare within one run.
    static void setEnabled(bool enabled);

    ~PreparedProduct();
    PreparedProduct(const PreparedProduct&) = delete;
    PreparedProduct& operator=(const PreparedProduct&) = delete;

    int64_t outputs() const;
    int64_t depth() const;
    bool integer8() const;
    /// Bytes of the prepared weight.
    size_t bytes() const;

    /// y for `rows` rows of x (row-major, row stride xRowStride ≥ depth): result (m, j) is written
    /// at y[m·yRowStride + j·yColumnStride] after the epilogue. x and y must not overlap; the
    /// residual may be y itself.
    void multiply(const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride,
                  int64_t yColumnStride, const ProductEpilogue& epilogue = {}) const;

    struct State;

private:
    explicit PreparedProduct(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::ml::program
