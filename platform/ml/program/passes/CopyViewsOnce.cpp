// A chain of steps that only pick, reorder or convert elements,
//
//     s = slice_by_index(x = cache, begin, end, ...)       (constant indices)
//     f = reshape(x = s, shape)
//     t = transpose(x = f, perm)
//     h = cast(x = t, dtype = "fp16")
//
// (the keys of a cache read for an attention in the heads' layout and precision) runs as one step
// that reads each element of the chain's source once, where the chain's result takes it from, and
// writes the result converted, instead of each step writing its whole value for the next. The chain
// is taken from the steps as the plan runs them: slice_by_index with indices known at load,
// reshape of a value whose elements are still in row-major order, transpose, and at most one cast,
// fp32 to fp16, fp16 to fp32 or to its own type (the conversions the cast kernel makes, so the
// result is the same, bit for bit). Only top-level steps of fixed shapes, each intermediate read by
// the next step of the chain alone and not returned, and only chains of at least two steps that
// move or convert elements (reshapes alone cost nothing).
//
// Where such a chain over an fp32 value gives the key or the value of an attention of few query
// rows (a decoder step over its cache) and that attention alone reads its result (it is not
// returned either), the chain goes altogether: the attention reads the keys or values where they lie
// in the fp32 value, through the chain's view (kernels/StridedCacheAttention.hpp), rather than a
// copy made at every step. Its other operand of the two is read so too, through a chain of its own
// or as the fp32 value it is; when that operand is neither (a copy another step also reads, or one
// of another type), the attention stays as it was. A narrowing to fp16 in the chain is then not
// made: the attention reads the fp32 elements themselves.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/AttentionKernels.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/SliceGeometry.hpp"
#include "platform/ml/program/kernels/StridedCacheAttention.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Elements of a row-major source: element idx of the view is source element base + Σ idx[d]·strides[d].
struct View {
    int64_t base = 0;
    Shape shape;
    std::vector<int64_t> strides;
    DataType type = DataType::float32;  // the elements' type as the chain has them
    bool converted = false;             // a cast to another type is in the chain
    int movers = 0;                     // slices, transposes and casts taken
};

/// Copies a view of its input into its result, converting fp32 to fp16 or back on the way.
class ViewCopyKernel final : public Kernel {
public:
    ViewCopyKernel(View view, const Shape& source, DataType from)
        : view_(std::move(view)), source_(source), from_(from) {
        for (size_t d = 0; d < view_.shape.size(); ++d)
            reach_ += (view_.shape[d] - 1) * view_.strides[d];
        rowStrides_ = rowMajorStrides(view_.shape);
        for (size_t d = 0; d + 1 < view_.shape.size(); ++d)
            order_.push_back(d);
        std::stable_sort(order_.begin(), order_.end(),
                         [&](size_t a, size_t b) { return view_.strides[a] > view_.strides[b]; });
    }

    bool foldable() const override { return false; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        if (inputs[0].dataType != from_ || inputs[0].shape != source_)
            throw ProgramError::invalidProgram("", "the copied value is not of its planned type");
        outputs[0] = ValueInfo{view_.type, view_.shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        if (x.dataType() != from_ || x.shape() != source_)
            throw ProgramError::executionFailed("", "the copied value is not of its planned type");
        Tensor& y = call.outputs[0];
        if (y.elementCount() == 0) return;
        if (view_.base + reach_ >= x.elementCount())
            throw ProgramError::executionFailed("", "the copied view lies outside its value");
        if (from_ == view_.type) {
            stridedCopy(x.rawData(), view_.base, view_.shape, view_.strides, y.mutableRawData(),
                        elementSize(from_));
            return;
        }
        const int64_t run = view_.shape.empty() ? 1 : view_.shape.back();
        const int64_t step = view_.shape.empty() ? 1 : view_.strides.back();
        const int64_t rows = y.elementCount() / run;
        constexpr int64_t kGrain = int64_t{1} << 14;
        parallelFor(rows, std::max<int64_t>(1, kGrain / run), [&](int64_t begin, int64_t end) {
            float widened[kPiece];
            uint16_t narrowed[kPiece];
            for (int64_t row = begin; row < end; ++row) {
                // Rows go in the order they lie in the source (a transposed view is read front to
                // back and written in scattered rows, rather than read in scattered rows).
                int64_t offset = view_.base, target = 0;
                for (size_t k = order_.size(), rest = static_cast<size_t>(row); k-- > 0;) {
                    const size_t d = order_[k];
                    const auto size = static_cast<size_t>(view_.shape[d]);
                    const auto index = static_cast<int64_t>(rest % size);
                    rest /= size;
                    offset += index * view_.strides[d];
                    target += index * rowStrides_[d];
                }
                if (from_ == DataType::float32)
                    convertRow(x.data<float>() + offset, step, run, y.mutableData<uint16_t>() + target,
                               widened, [](const float* s, uint16_t* t, size_t n) { floatToHalf(s, t, n); });
                else
                    convertRow(x.data<uint16_t>() + offset, step, run, y.mutableData<float>() + target,
                               narrowed, [](const uint16_t* s, float* t, size_t n) { halfToFloat(s, t, n); });
            }
        });
    }

private:
    static constexpr int64_t kPiece = 256;

    /// Converts `count` elements `step` apart (gathered a piece at a time into `buffer` unless they
    /// lie side by side) into `target`.
    template <class From, class To, class Convert>
    static void convertRow(const From* source, int64_t step, int64_t count, To* target, From* buffer,
                           Convert convert) {
        if (step == 1) return convert(source, target, static_cast<size_t>(count));
        for (int64_t begin = 0; begin < count; begin += kPiece) {
            const int64_t n = std::min(kPiece, count - begin);
            for (int64_t i = 0; i < n; ++i)
                buffer[i] = source[(begin + i) * step];
            convert(buffer, target + begin, static_cast<size_t>(n));
        }
    }

    View view_;
    Shape source_;
    DataType from_;
    int64_t reach_ = 0;
    Shape rowStrides_;           // the result's
    std::vector<size_t> order_;  // the result's axes but the last, by falling source stride
};

bool fixedKernelStep(const PlanStep& step) {
    return step.kind == PlanStep::Kind::kernel && step.operation != nullptr && step.kernel != nullptr &&
           step.fixedShapes && step.outputs.size() == 1 && !step.inputs.empty() &&
           step.outputInfos[0].hasFixedShape();
}

bool rowMajor(const View& view) {
    int64_t expected = 1;
    for (size_t d = view.shape.size(); d-- > 0;) {
        if (view.shape[d] == 1) continue;
        if (view.strides[d] != expected) return false;
        expected *= view.shape[d];
    }
    return true;
}

/// The view after `step` (a slice_by_index, reshape, transpose or cast reading the view as its x),
/// or nothing when the step is not one the chain can take.
std::optional<View> extend(PlanGraph& graph, const PlanStep& step, const View& view) {
    const std::string& type = step.operationType;
    const ValueInfo& result = step.outputInfos[0];
    if (type != "cast" && result.dataType != view.type) return std::nullopt;
    View next = view;
    if (type == "slice_by_index") {
        KernelBuilder builder(*step.operation, graph.opset, graph.source);
        builder.input("x");
        const SliceIndexing indexing(builder);
        std::vector<ValueInfo> inputs;
        inputs.push_back(ValueInfo{view.type, view.shape, true, {}});
        for (size_t k = 1; k < step.inputs.size(); ++k)
            inputs.push_back(graph.info(step.inputs[k]));
        if (!indexing.valuesKnown(inputs)) return std::nullopt;
        const std::vector<DimensionSlice> slices = indexing.slices(view.shape, inputs);
        if (slices.size() != view.shape.size()) return std::nullopt;
        next.shape.clear();
        next.strides.clear();
        for (size_t d = 0; d < slices.size(); ++d) {
            if (slices[d].count == 0) return std::nullopt;
            next.base += slices[d].start * view.strides[d];
            if (slices[d].squeeze) continue;
            next.shape.push_back(slices[d].count);
            next.strides.push_back(slices[d].step * view.strides[d]);
        }
        ++next.movers;
    } else if (type == "reshape") {
        if (!rowMajor(view)) return std::nullopt;
        next.shape = result.shape;
        next.strides = rowMajorStrides(next.shape);
    } else if (type == "transpose") {
        KernelBuilder builder(*step.operation, graph.opset, graph.source);
        std::vector<int64_t> perm = builder.intsParameter("perm");
        const auto rank = static_cast<int64_t>(view.shape.size());
        if (static_cast<int64_t>(perm.size()) != rank) return std::nullopt;
        std::vector<bool> seen(static_cast<size_t>(rank), false);
        for (size_t d = 0; d < perm.size(); ++d) {
            const int64_t axis = perm[d] < 0 ? perm[d] + rank : perm[d];
            if (axis < 0 || axis >= rank || seen[static_cast<size_t>(axis)]) return std::nullopt;
            seen[static_cast<size_t>(axis)] = true;
            next.shape[d] = view.shape[static_cast<size_t>(axis)];
            next.strides[d] = view.strides[static_cast<size_t>(axis)];
        }
        ++next.movers;
    } else if (type == "cast") {
        if (step.widened) return std::nullopt;
        const DataType to = result.dataType;
        if (to != view.type) {
            const bool convertible = (view.type == DataType::float32 && to == DataType::float16) ||
                                     (view.type == DataType::float16 && to == DataType::float32);
            if (!convertible || view.converted) return std::nullopt;
            next.converted = true;
        }
        next.type = to;
        ++next.movers;
    } else {
        return std::nullopt;
    }
    if (next.shape != result.shape) return std::nullopt;
    return next;
}

struct Chain {
    int32_t source = -1;
    View view;
    std::vector<size_t> steps;  // the chain's steps, in order
};

/// The attentions of few query rows whose keys or values whole chains over fp32 values make, each
/// read by the attention alone and not returned, made to read them through the chains' views; those
/// chains' steps are marked in `removed` and their entries in `chains` cleared.
void attendThroughViews(PlanGraph& graph, const NeighbourFusion& facts,
                        const std::unordered_map<int32_t, size_t>& producers,
                        std::vector<std::optional<Chain>>& chains, const std::vector<bool>& extended,
                        std::vector<bool>& removed) {
    auto& steps = graph.steps;
    auto returned = [&](int32_t slot) {
        return std::find(graph.results.begin(), graph.results.end(), slot) != graph.results.end();
    };
    for (size_t a = 0; a < steps.size(); ++a) {
        PlanStep& step = steps[a];
        if (step.kind != PlanStep::Kind::kernel || !step.kernel || !step.fixedShapes ||
            step.inputs.size() < 3 || step.outputs.size() != 1 || !step.outputInfos[0].hasFixedShape())
            continue;
        const auto form = attentionFormOf(*step.kernel);
        if (!form || step.inputs.size() != (form->hasMask ? 4u : 3u)) continue;
        const ValueInfo& query = facts.effective(step.inputs[0]);
        if (graph.slot(step.inputs[0]).list || !query.hasFixedShape() || query.shape.size() < 3 ||
            query.shape[query.shape.size() - 2] > kAttentionLoopRows)
            continue;
        // Key and value: the source each is read from, its view, and the chain that goes.
        int32_t sources[2];
        CacheView views[2];
        size_t gone[2] = {steps.size(), steps.size()};
        bool readable = true;
        for (size_t k = 0; k < 2 && readable; ++k) {
            const int32_t slot = step.inputs[k + 1];
            const auto found = producers.find(slot);
            const size_t made = found == producers.end() ? steps.size() : found->second;
            if (made < a && chains[made] && !extended[made] && facts.readers(slot) == 1 && !returned(slot)) {
                const Chain& chain = *chains[made];
                const ValueInfo& source = facts.effective(chain.source);
                if (source.dataType == DataType::float32) {
                    sources[k] = chain.source;
                    views[k] = CacheView{chain.view.base, chain.view.shape, chain.view.strides, source.shape};
                    gone[k] = made;
                    continue;
                }
            }
            // Read as the fp32 value it is.
            const ValueInfo& value = facts.effective(slot);
            readable = !graph.slot(slot).list && value.hasFixedShape() && value.dataType == DataType::float32;
            sources[k] = slot;
            views[k] = CacheView{0, value.shape, rowMajorStrides(value.shape), value.shape};
        }
        if (!readable || (gone[0] == steps.size() && gone[1] == steps.size())) continue;
        auto kernel = makeStridedCacheAttention(views[0], views[1], *form);
        if (!kernel) continue;
        step.kernel = std::move(kernel);
        step.inputs[1] = sources[0];
        step.inputs[2] = sources[1];
        step.operationType = "attention";
        for (size_t made : gone) {
            if (made == steps.size()) continue;
            for (size_t j : chains[made]->steps)
                removed[j] = true;
            chains[made].reset();
        }
    }
}

}  // namespace

void copyViewsOnce(PlanGraph& graph) {
    auto& steps = graph.steps;
    const NeighbourFusion facts(graph);
    const auto producers = producerSteps(graph);
    std::vector<std::optional<Chain>> chains(steps.size());
    std::vector<bool> extended(steps.size(), false);
    auto returned = [&](int32_t slot) {
        return std::find(graph.results.begin(), graph.results.end(), slot) != graph.results.end();
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const PlanStep& step = steps[i];
        if (!fixedKernelStep(step)) continue;
        const int32_t input = step.inputs[0];
        if (std::count(step.inputs.begin(), step.inputs.end(), input) != 1 || graph.slot(input).list)
            continue;
        // Continue the chain that made the input, when only this step reads it.
        if (const auto found = producers.find(input); found != producers.end() && found->second < i) {
            const size_t j = found->second;
            if (chains[j] && facts.readers(input) == 1 && !returned(input)) {
                if (auto view = extend(graph, step, chains[j]->view)) {
                    Chain chain = *chains[j];
                    chain.view = std::move(*view);
                    chain.steps.push_back(i);
                    chains[i] = std::move(chain);
                    extended[j] = true;
                    continue;
                }
            }
        }
        const ValueInfo& given = facts.effective(input);
        if (!given.hasFixedShape() || given.dataType == DataType::string || isSubByte(given.dataType))
            continue;
        View start;
        start.shape = given.shape;
        start.strides = rowMajorStrides(start.shape);
        start.type = given.dataType;
        if (auto view = extend(graph, step, start)) chains[i] = Chain{input, std::move(*view), {i}};
    }
    std::vector<bool> removed(steps.size(), false);
    attendThroughViews(graph, facts, producers, chains, extended, removed);
    for (size_t i = 0; i < steps.size(); ++i) {
        // Whole chains only, and only those that save a pass over their elements.
        if (!chains[i] || extended[i] || chains[i]->steps.size() < 2 || chains[i]->view.movers < 2) continue;
        const Chain& chain = *chains[i];
        std::string names;
        for (size_t j : chain.steps) {
            names += (names.empty() ? "" : "+") + steps[j].operationType;
            if (j != i) removed[j] = true;
        }
        const ValueInfo& given = facts.effective(chain.source);
        PlanStep& last = steps[i];
        PlanStep fused;
        fused.kernel = std::make_unique<ViewCopyKernel>(chain.view, given.shape, given.dataType);
        fused.inputs = {chain.source};
        fused.outputs = last.outputs;
        fused.outputInfos = last.outputInfos;
        fused.declared = last.declared;
        fused.fixedShapes = true;
        fused.subject = last.subject;
        fused.operationType = std::move(names);
        last = std::move(fused);
    }
    eraseRemoved(steps, removed);
}

}  // namespace platform::ml::program
