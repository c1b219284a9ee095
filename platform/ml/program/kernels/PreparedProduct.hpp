#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/// Products with a constant weight, prepared once when a function is planned and run on oneDNN:
/// y[m, j] = Σ_i x[m, i] · W[j, i] for a weight W of `outputs()` rows (output features or
/// channels) and `depth()` columns, followed by an epilogue (bias, activation, residual add).
///
/// Preparation: the weight is split into blocks of output columns, each in the layout oneDNN's
/// matrix product prefers for it.
/// - fp32 weights (and compact weights of other forms, widened once) are reordered into that
///   layout at load; the plan's kernels then drop their own copy, so the prepared form replaces it.
/// - Compact weights in the exact arithmetic — int8 with one scale per output, and fp16 from
///   1M elements on — stay compact: nothing but the scales is held beside the weight's own
///   (mapped) data. Each call expands every block into fp32 in its prepared layout, in a buffer
///   of the thread that multiplies it, just before its product (CompactBlockExpansion.hpp); such
///   blocks are kept small enough (1 MiB expanded; 256 KiB where the matmul packs each block
///   again at every call, without AVX-512) to stay in that core's cache. The values are the
///   weight's dequantised ones, so results equal those of the weight widened once (to rounding).
///   Smaller fp16 weights are widened once: their copy costs little memory, and expanding them
///   at every call would cost a small model's products more than it saves.
/// - Products of up to 4 rows (decoder steps) are bound by reading the weight, and read it once,
///   where it lies, in the precision it came in: a compact weight's fp16 or int8 values converted
///   as they are read (the small fp16 weights too: their widened copy serves only larger products),
///   a prepared fp32 weight in the layout it was reordered into, an int8 weight of the integer path
///   as its own rows, multiplied in integers (VNNI, or AVX2 without it) with the sums its matrix
///   product gives. They run in slices of 64 columns spread over the threads, each thread's share
///   worth reading on its own. Vectorised with AVX-512 (the compact values and the integer rows also
///   with AVX2); where a form has no vector path at the level in force, its product runs as for more
///   rows.
/// - int8 weights in the `integer8` arithmetic: a compact one is held where it lies, in blocks of at
///   most 512 columns, so its load reads nothing of it; its rows are summed on the first call, which
///   reads the weight anyway. The first product of more rows than a few reorders its blocks once
///   into the layout the matmul takes (oneDNN would otherwise pack a block's rows at every call,
///   about a fifth of the products' time with AMX) and gives the weight's mapped pages back, so the
///   reordered copy replaces them rather than adding to them. Products of a few rows read the
///   weight's own rows, and a model that only runs those (a decoder step) never makes the copy.
///   One given by pointer (`fromInt8`) is reordered at load as int8.
/// - Products of many rows run again on rows that mostly come back bit for bit as they were (a
///   decoder without a cache, fed its whole sequence at every step) compute only the rows that
///   changed and take the others' results from the call before (KeptProductRows.hpp).
/// A weight mapped from its file and prepared into a copy (reordered or widened) gives its own
/// pages back as soon as the copy is made, so that it is not resident twice; were they read again,
/// they would come back from the file. The copies of a weight live in one mapping that asks for
/// huge pages, which a large model's load faults in far faster than small ones.
/// Primitives are made on first use for each row count and kept (a few per weight: an encoder
/// window, a decoder step).
///
/// Arithmetic:
/// - `exact`: fp32 × fp32 with fp32 accumulation, the same arithmetic as the OpenBLAS path. The
///   plan takes it for fp32 and fp16 weights, and for int8 weights under compute units `cpuOnly`
///   and `cpuAndGPU`.
/// - `integer8`: int8 weights with one scale per row (per-output-channel or per-tensor
///   quantisation, no offset) are kept as int8; each call quantises every activation row to u8 with
///   a zero point (the row's range, zero included, in 255 steps, rounded to nearest), once for all
///   its blocks, or takes the bytes another product of the plan made of the same activations
///   (ActivationQuantization's share). Refined (the default), each row is quantised twice, first the
///   row, then the rounding error that leaves, so the activations carry about 16 bits; otherwise
///   once. It multiplies the u8 rows (2·rows refined) × s8 with exact int32 sums, removes the zero
///   points with the weight rows' sums and scales back by the passes' and the weight row's scales.
///   Refined results differ from the exact product by the second pass's rounding (about 0.01 %
///   relative L2 on the 24-block benchmark encoder's output); a single pass leaves each product
///   about 0.5–1 % off, and the plan takes it where that is measured to matter little
///   (passes/QuantizeActivationsOnce.cpp; that encoder's output then 0.8 % off). The plan takes it
///   for int8 weights under compute units `all` and `cpuAndNeuralEngine` (Int8Arithmetic.hpp).
///   With AVX-512 VNNI (or AMX) each u8 × s8 product goes straight into its int32 sum. Without VNNI
///   (AVX2 processors, or TESSAPHONE_VECTOR_LEVEL below avx512), oneDNN adds pairs of products in
///   saturating int16 first (vpmaddubsw), which full-range u8 activations can overflow: there rows
///   are quantised in 127 steps (7 bits, `activationSteps`), whose pairs stay within 2·127·128, so
///   the sums are exact again, each pass's rounding twice as coarse (refined about 14 bits; that
///   encoder's output 1.7 % off with the plan's choice of passes), in 0.5–0.6 of the exact
///   arithmetic's time there. Below AVX2, int8 weights take the exact arithmetic instead
///   (`fromInt8` then prepares the weight dequantised).
///
/// Threads: oneDNN's own threading (OpenMP in Debian's build) is held at one thread on every
/// thread that calls it; a product is split into its blocks of output columns, run on the
/// shared pool through `parallelFor` under the interpreter's thread policy (MatrixProduct.hpp),
/// so products, the elementwise kernels and concurrent predictions share one set of threads and
/// never oversubscribe the cores. A product too small to be worth splitting runs whole on the
/// caller. `multiply` is reentrant.
namespace platform::ml::program {

class QuantizedWeight;

enum class ProductActivation { none, relu, sigmoid, silu, geluExact, geluTanh, geluSigmoid, tanh };

/// What runs on each result after the product, in this order: `+ bias[j]`, the activation, then
/// `+ residual` (read with the output's strides). Null pointers skip a step.
struct ProductEpilogue {
    const float* bias = nullptr;
    ProductActivation activation = ProductActivation::none;
    const float* residual = nullptr;
};

/// The activation of an epilogue on one value.
float applyActivation(ProductActivation activation, float x);
/// The same on a run of values, in place (in vector loops where the activation has one).
void applyActivation(ProductActivation activation, float* values, int64_t count);

/// Products of a plan that read the same activations and quantise them once between them (for the
/// `integer8` arithmetic): the plan gives one to each of them and runs them on one thread in a row.
/// The first to run quantises and marks a new generation (`begin`); the others find its bytes in
/// their thread's keeping as long as that generation is the latest of the group, and quantise for
/// themselves otherwise (another run of the plan meanwhile, or another thread), with the same result.
class QuantizationShare {
public:
    uint64_t begin() const { return ++generation_; }
    uint64_t current() const { return generation_.load(); }

private:
    mutable std::atomic<uint64_t> generation_{0};
};

/// How a product in the `integer8` arithmetic quantises its activations, chosen by the plan at load
/// (passes/QuantizeActivationsOnce.cpp); other products ignore it.
/// - `refined`: each row twice, the row, then its rounding error (about 16 bits); else once (8 bits,
///   half the integer work, about 0.5–1 % relative error in each product's result; without VNNI 14
///   and 7 bits, twice the error, PreparedProduct::activationSteps).
/// - `share`: the products reading the same activations, with `first` set on the one that runs first.
struct ActivationQuantization {
    bool refined = true;
    std::shared_ptr<const QuantizationShare> share;
    bool first = false;
};

/// Y = W · X on oneDNN for a plain fp32 weight W of `outputs` rows and `depth` columns (row-major)
/// and operands laid out as channel planes: y[j·yStride + p] = Σ_i w[j·depth + i] · x[i·xStride + p]
/// for p < positions, then the epilogue on each output row j (bias[j], the activation, the residual
/// read at y's places). A 1×1 convolution over channel planes runs so without transposing its input
/// or its output; blocks of positions run on the pool. x and y must not overlap.
void multiplyChannelPlanes(const float* w, int64_t outputs, int64_t depth, const float* x, int64_t xStride,
                           int64_t positions, float* y, int64_t yStride,
                           const ProductEpilogue& epilogue = {});

class PreparedProduct {
public:
    /// Weight rows of `depth` values: element (row j, column i) at w[j·rowStride + i·columnStride].
    static std::shared_ptr<const PreparedProduct> fromFloat(const float* w, int64_t outputs, int64_t depth,
                                                            int64_t rowStride, int64_t columnStride);
    /// An int8 weight in the integer path: rows of `depth` int8 values (row-major), one scale per row.
    static std::shared_ptr<const PreparedProduct> fromInt8(const int8_t* w, int64_t outputs, int64_t depth,
                                                           std::vector<float> rowScales);
    /// A compact weight whose matrix rows are the outputs (or, `transposed`, whose columns are),
    /// in the given arithmetic: int8 data with per-row scales stays int8 in `integer8`; otherwise
    /// fp16 data and int8 data with per-row scales (not transposed) stay compact and are expanded
    /// at each call, and other forms are dequantised (rounded as `expand` would) and prepared as
    /// fp32. The product holds the weight.
    static std::shared_ptr<const PreparedProduct> fromCompact(std::shared_ptr<const QuantizedWeight> weight,
                                                              bool integer8, bool transposed = false);

    /// Whether int8 weights can multiply in integers on this processor (AVX2 at least at the vector
    /// level in force); where not, `fromInt8` and `fromCompact` take the exact arithmetic.
    static bool integerArithmeticAvailable();
    /// The steps a row of activations is quantised into in the `integer8` arithmetic: 255 (8 bits)
    /// where u8 × s8 products sum exactly in int32 (VNNI), else 127 (7 bits), which the int16 pair
    /// sums of the products without VNNI never saturate.
    static int activationSteps();
    /// Whether a product of this size is worth preparing: not for tiny weights, where oneDNN's fixed
    /// cost per call outweighs its speed and OpenBLAS stays, nor while preparing is switched off.
    static bool worthPreparing(int64_t outputs, int64_t depth);
    /// The same for a product known to run on `rows` rows (0: not known): a small weight is still
    /// worth preparing under many rows (a vocoder's narrow channel mixes over 100,000 positions),
    /// where oneDNN's fixed cost per call is spread over them.
    static bool worthPreparing(int64_t outputs, int64_t depth, int64_t rows);
    /// Switches preparing on (the default) or off for the plans made from now on, process-wide, so a
    /// benchmark can load the same model on the OpenBLAS path to compare within one run.
    static void setEnabled(bool enabled);
    /// Switches keeping compact weights compact (the default) or widening them once at load, for the
    /// products prepared from now on, process-wide, so a benchmark can compare the two in one run.
    static void setExpandingCompact(bool enabled);

    /// Runs member(0), …, member(count − 1) (each a product's kernel on its own operands) on the calling
    /// thread so that the first product of a few rows each makes by a prepared weight is not a parallel
    /// loop of its own: the slices of all of them are spread by bytes of weight over one loop, which
    /// pays one hand-off to the pool instead of one per product (a decoder step's q, k and v, read from
    /// one input). Each product keeps its weight, epilogue and output, and every result is computed as
    /// the product alone computes it, bit for bit; only which thread computes it, and when, differ. The
    /// members must not depend on one another's results (a member's own results may be read by it
    /// only after its products are done, which they are when it returns). Products of more rows, and
    /// any further product a member makes, run as they would alone. At most kMostTogether members.
    static void multiplyTogether(size_t count, const std::function<void(size_t member)>& member);
    static constexpr size_t kMostTogether = 8;
    /// Most rows of a product read the weight where it lies, once ("a few rows" above).
    static constexpr int64_t kMostFewRows = 4;

    /// The form in which products of a few rows read the weight: prepared fp32 blocks, compact fp16 or
    /// int8 values converted as they are read, or int8 rows multiplied in integers.
    enum class WeightForm { float32, float16, int8, integer8 };
    WeightForm weightForm() const;

    ~PreparedProduct();
    PreparedProduct(const PreparedProduct&) = delete;
    PreparedProduct& operator=(const PreparedProduct&) = delete;

    int64_t outputs() const;
    int64_t depth() const;
    bool integer8() const;
    /// Whether blocks are expanded from a compact weight at each call.
    bool expandsCompact() const;
    /// Bytes of the prepared weight (beside a compact weight's own data).
    size_t bytes() const;

    /// y for `rows` rows of x (row-major, row stride xRowStride ≥ depth): result (m, j) is written
    /// at y[m·yRowStride + j·yColumnStride] after the epilogue. x and y must not overlap; the
    /// residual may be y itself.
    /// In the `integer8` arithmetic the activations are quantised as `activations` says.
    void multiply(const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride,
                  int64_t yColumnStride, const ProductEpilogue& epilogue = {},
                  const ActivationQuantization& activations = {}) const;

    struct State;

private:
    explicit PreparedProduct(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::ml::program
