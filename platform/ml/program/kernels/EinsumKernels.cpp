// einsum: the two contractions ML programs define, under any renaming of the letters:
//   "nchw,nwhu->nchu" (rank 4): out[n, c, h, u] = Σ_w x[n, c, h, w] · y[n, w, h, u]
//   "chw,whr->chr"    (rank 3): the same without n.
// n and h broadcast when one side has size 1. Each (n, h) pair is one strided matrix product.

#include <algorithm>
#include <climits>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"

namespace platform::ml::program {

namespace {

/// The rank (3 or 4) of a supported equation, or 0.
int equationRank(std::string equation) {
    // Spaces are stripped first, so "nchw, nwhu -> nchu" parses the same as the compact form.
    equation.erase(std::remove(equation.begin(), equation.end(), ' '), equation.end());
    const size_t comma = equation.find(',');
    const size_t arrow = equation.find("->");
    // An equation with no comma, no arrow, or a comma after the arrow is rejected; for example
    // "chw->chr" gives 0.
    if (comma == std::string::npos || arrow == std::string::npos || comma > arrow) return 0;
    const std::string a = equation.substr(0, comma);
    const std::string b = equation.substr(comma + 1, arrow - comma - 1);
    const std::string out = equation.substr(arrow + 2);
    // Only ASCII letters count as subscripts, so digits, dots or an ellipsis make the equation
    // unsupported.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (const std::string* part : {&a, &b, &out})
        if (!std::all_of(part->begin(), part->end(), letter)) return 0;
    if (a.size() == 4 && b.size() == 4 && out.size() == 4) {
        // a = n c h w, b = n w h u, out = n c h u, five distinct letters.
        const std::string letters{a[0], a[1], a[2], a[3], b[3]};
        std::string sorted = letters;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return 0;
        // b must be a's n, w, h followed by a new letter, and out must be a's n, c, h followed by
        // that same letter. For example "abcd,adce->abce" gives 4, while "abcd,adce->abec" gives
        // 0.
        if (b[0] == a[0] && b[1] == a[3] && b[2] == a[2] && out == std::string{a[0], a[1], a[2], b[3]})
            return 4;
        return 0;
    }
    if (a.size() == 3 && b.size() == 3 && out.size() == 3) {
        // a = c h w, b = w h r, out = c h r.
        std::string sorted{a[0], a[1], a[2], b[2]};
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return 0;
        // For example "xyz,zyq->xyq" gives 3. Any other layout falls through to 0, including
        // operands of rank 4 and 3 mixed together.
        if (b[0] == a[2] && b[1] == a[1] && out == std::string{a[0], a[1], b[2]}) return 3;
    }
    return 0;
}

class EinsumKernel final : public Kernel {
public:
    explicit EinsumKernel(int rank) : rank_(rank) {}

    // The output rank is rank_ even when an operand's rank is unknown; only its sizes are then
    // unknown.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        const ValueInfo& y = inputs[1];
        requireFloat(x, "values[0]");
        if (y.dataType != x.dataType) shapeError("the einsum operands differ in type");
        // A known rank other than rank_ is an error, while an unknown rank passes this check.
        if ((x.rankKnown && x.rank() != rank_) || (y.rankKnown && y.rank() != rank_))
            shapeError("the equation needs operands of rank " + std::to_string(rank_));
        if (!x.rankKnown || !y.rankKnown) {
            outputs[0] =
                ValueInfo{x.dataType, Shape(static_cast<size_t>(rank_), kUnknownDimension), true, {}};
            return;
        }
        const Dims d = dims(x.shape, y.shape);
        // Negative sizes are unknown. Two known sizes that differ and are both not 1 are an error.
        // A size of 1 yields the other side, even if that side is unknown; otherwise the known
        // side wins. For example (1, 5) gives 5, (-1, 5) gives 5, (1, -1) gives -1, and (3, 5) is
        // an error.
        auto broadcast = [](int64_t a, int64_t b, const char* what) {
            if (a >= 0 && b >= 0 && a != b && a != 1 && b != 1)
                shapeError(std::string("einsum operands differ in ") + what);
            if (a == 1) return b;
            if (b == 1) return a;
            return a >= 0 ? a : b;
        };
        // w is not broadcast: it is compared only when both sizes are known.
        if (d.w >= 0 && d.yw >= 0 && d.w != d.yw) shapeError("einsum operands differ in the contracted size");
        const int64_t n = broadcast(d.n, d.yn, "the leading dimension");
        const int64_t h = broadcast(d.h, d.yh, "the shared dimension");
        // c comes from x alone and u from y alone; only n and h are merged.
        Shape shape = rank_ == 4 ? Shape{n, d.c, h, d.u} : Shape{d.c, h, d.u};
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& xTensor = *call.inputs[0];
        const Tensor& yTensor = *call.inputs[1];
        const Dims d = dims(xTensor.shape(), yTensor.shape());
        // The side that broadcasts has size 1, so max gives the loop count. For example d.n = 1
        // and d.yn = 4 gives 4 passes, each reading x's batch 0.
        const int64_t n = std::max(d.n, d.yn);
        const int64_t h = std::max(d.h, d.yh);
        FloatInput x(xTensor);
        FloatInput y(yTensor);
        FloatOutput out(call.outputs[0]);
        // An output with no elements has nothing to write, so the loops and finish are skipped.
        if (call.outputs[0].elementCount() == 0) return;
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < h; ++j) {
                // x[n, c, h, w]: rows c (stride H·W); y[n, w, h, u]: rows w (stride H·U); out rows c (H·U).
                const float* a = x.data() + ((d.n == 1 ? 0 : i) * d.c * d.h + (d.h == 1 ? 0 : j)) * d.w;
                // y is stored as [n, w, h, u], so (i, 0, j, 0) sits at (i·W·YH + j)·U. This uses
                // x's w, which infer requires to equal y's.
                const float* b = y.data() + ((d.yn == 1 ? 0 : i) * d.w * d.yh + (d.yh == 1 ? 0 : j)) * d.u;
                // The output has the full broadcast n and h, so its offset never collapses an
                // index.
                float* c = out.data() + (i * d.c * h + j) * d.u;
                // With w = 0 the sum over w is empty. Each of the c output rows of length u is
                // zeroed directly; rows lie h·u apart, matching the output stride.
                if (d.w == 0) {
                    for (int64_t row = 0; row < d.c; ++row)
                        std::fill_n(c + row * h * d.u, d.u, 0.0f);
                    continue;
                }
                // One call forms the c×u block from the c×w slice of x and the w×u slice of y. The
                // strides are the row steps given above, so the slices are read where they lie in
                // the full tensors.
                multiplyMatrices(false, false, d.c, d.u, d.w, 1.0f, a, d.h * d.w, b, d.yh * d.u, 0.0f, c,
                                 h * d.u);
            }
        }
        out.finish();
    }

private:
    // x's and y's sizes are kept apart so infer can compare and broadcast them. n and yn default
    // to 1, so a rank-3 equation runs as a single batch.
    struct Dims {
        int64_t n = 1, c = 0, h = 0, w = 0, yn = 1, yw = 0, yh = 0, u = 0;
    };

    Dims dims(const Shape& x, const Shape& y) const {
        Dims d;
        // o skips the leading n for rank 4. A rank-3 shape [c, h, w] starts at index 0.
        const size_t o = rank_ == 4 ? 1 : 0;
        if (rank_ == 4) {
            d.n = x[0];
            d.yn = y[0];
        }
        d.c = x[o];
        d.h = x[o + 1];
        d.w = x[o + 2];
        d.yw = y[o];
        d.yh = y[o + 1];
        d.u = y[o + 2];
        return d;
    }

    int rank_;
};

// Two operands and a supported equation are both required. Rank 0 throws an unsupported-feature
// error naming the equation, rather than going through builder.fail.
std::unique_ptr<Kernel> makeEinsum(KernelBuilder& builder) {
    const std::vector<int> values = builder.inputList("values");
    if (values.size() != 2) builder.fail("einsum takes two operands");
    const std::string equation = builder.stringParameter("equation");
    const int rank = equationRank(equation);
    if (rank == 0)
        throw ProgramError::unsupportedFeature("einsum equation \"" + equation +
                                               "\" (only \"nchw,nwhu->nchu\" and \"chw,whr->chr\" forms)");
    return std::make_unique<EinsumKernel>(rank);
}

}  // namespace

void registerEinsumKernels(KernelTable& table) {
    table["einsum"] = {makeEinsum, Opset::iOS15};
}

}  // namespace platform::ml::program
