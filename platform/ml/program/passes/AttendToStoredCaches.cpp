// Attention reads its key/value caches where they lie, in their storage precision:
//
//     k = cast(k16, fp32)      or  k = dequantize(k8, scale, zero_point)     (either or both of k, v)
//     out = scaled_dot_product_attention(q, k, v, mask)
//
// or attention written as its parts,
//
//     scores = matmul(x = q, y = k, transpose_y = true)
//     scaled = mul(scores, c)                           (optional; c a constant fp32 scalar)
//     masked = add(scaled, mask)                        (optional; an fp32 or fp16 mask that
//                                                        broadcasts to the scores)
//     p = softmax(masked, axis = last)
//     out = matmul(x = p, y = v)
//
// becomes one attention step at the attention's (the second product's) place
// (kernels/AttentionKernels.hpp) that takes k16 or k8 and v16 or v8 as they are and converts a tile
// of rows at a time, instead of each step widening whole caches (and, for the parts, writing out the
// scores and weights). A dequantize is taken only with a scalar constant scale and zero point, an
// int8 input and an fp32 result (the codes then read exactly as it gives them). Only for top-level
// steps of fixed shapes; for the parts only with rank 3 or more, q, k and v sharing their batch
// dimensions (no broadcasting) and fp32 q and results; each intermediate (the casts included) read
// only by the next step of the chain and not returned, except the weights p over cast or dequantized
// caches, which the attention step then writes as its second result when no other reader of them
// comes before it (a model that returns its attention weights); and only when one of k and v is such a cast
// or dequantize, or when k and v are fp32 (an encoder's self-attention: the attention step then
// makes the scores a block of query rows at a time in the cache instead of writing them out, and
// reads the heads through the transposes around it; a decoder step's few query rows: its heads run
// on the pool, where each head's two small products ran one after another on one thread);
// otherwise nothing changes. The result differs from the parts' only in rounding (the scores are
// summed in another order, the softmax's exponential is the kernels' vector one).
#include <algorithm>
#include <unordered_map>

#include "platform/ml/program/kernels/AttentionKernels.hpp"
#include "platform/ml/program/passes/NeighbourFusion.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

bool fixedStep(const PlanStep& step, std::string_view operation) {
    return step.kind == PlanStep::Kind::kernel && step.operation != nullptr && step.operationType == operation &&
           step.fixedShapes && step.outputs.size() == 1 && step.outputInfos[0].hasFixedShape() &&
           step.outputInfos[0].dataType == DataType::float32;
}

/// Whether a step after `from` and before `to` reads `slot` (its nested blocks included).
bool readBetween(const std::vector<PlanStep>& steps, size_t from, size_t to, int32_t slot) {
    std::vector<int32_t> uses;
    for (size_t t = from + 1; t < to; ++t) {
        uses.clear();
        collectUses(steps[t], uses);
        if (std::find(uses.begin(), uses.end(), slot) != uses.end()) return true;
    }
    return false;
}

struct Chain {
    size_t scores, scaling, masking, softmax;  // scaling, masking == steps.size() when absent
    int32_t mask = -1;
    float scale = 1.0f;
    int32_t query = -1, key = -1, value = -1;  // the operands the attention reads
    size_t keyCast, valueCast;                  // the casts or dequantizes that go, or steps.size()
};

}  // namespace

void attendToStoredCaches(PlanGraph& graph) {
    auto& steps = graph.steps;
    const NeighbourFusion facts(graph);
    const size_t none = steps.size();
    const auto producers = producerSteps(graph);
    auto producerOf = [&](int32_t slot) {
        const auto found = producers.find(slot);
        return found == producers.end() ? none : found->second;
    };
    auto once = [&](int32_t slot) {
        if (facts.readers(slot) != 1) return false;
        return std::find(graph.results.begin(), graph.results.end(), slot) == graph.results.end();
    };
    auto parameter = [&](const PlanStep& step, std::string_view name, bool fallback) {
        KernelBuilder builder(*step.operation, graph.opset, graph.source);
        return builder.boolParameter(name, fallback);
    };
    auto scalarOf = [&](int32_t slot) -> std::optional<float> {
        const PlanSlot& entry = graph.slot(slot);
        if (entry.kind != PlanSlot::Kind::constant || entry.list) return std::nullopt;
        const ValueInfo& value = graph.info(slot);
        if (!value.hasValue() || value.value.elementCount() != 1) return std::nullopt;
        return value.value.toFloat32()[0];
    };
    std::vector<bool> removed(steps.size(), false);
    // The value that a cast of fp16 to fp32, or a per-tensor dequantize of int8 to fp32, read, when
    // `slot` is such a step's result read once (`made` is then that step, and `reading` how the int8
    // codes read); else `slot`.
    auto stored = [&](int32_t slot, size_t& made, AttentionDequantization& reading) {
        made = none;
        const size_t producer = producerOf(slot);
        if (producer == none || removed[producer] || !once(slot)) return slot;
        const PlanStep& step = steps[producer];
        if (step.inputs.empty()) return slot;
        const int32_t source = step.inputs[0];
        const ValueInfo& from = facts.effective(source);
        if (graph.slot(source).list || !from.hasFixedShape() || from.shape != step.outputInfos[0].shape)
            return slot;
        if (fixedStep(step, "cast") && !step.widened && step.inputs.size() == 1 &&
            from.dataType == DataType::float16) {
            made = producer;
            return source;
        }
        if (fixedStep(step, "dequantize") && from.dataType == DataType::int8 && step.inputs.size() >= 2) {
            const auto scale = scalarOf(step.inputs[1]);
            const auto zero = step.inputs.size() > 2 ? scalarOf(step.inputs[2]) : std::optional<float>(0.0f);
            if (!scale || !zero) return slot;
            reading = AttentionDequantization{*scale, *zero};
            made = producer;
            return source;
        }
        return slot;
    };

    // The operation, its key and value read where they lie.
    for (PlanStep& step : steps) {
        if (step.kind != PlanStep::Kind::kernel || step.operationType != "scaled_dot_product_attention" ||
            !step.fixedShapes || step.inputs.size() < 3 || step.outputs.size() != 1)
            continue;
        AttentionReading reading;
        size_t keyMade, valueMade;
        const int32_t key = stored(step.inputs[1], keyMade, reading.key);
        const int32_t value = stored(step.inputs[2], valueMade, reading.value);
        if (keyMade == none && valueMade == none) continue;
        if (facts.effective(step.inputs[0]).dataType != step.outputInfos[0].dataType) continue;
        step.inputs[1] = key;
        step.inputs[2] = value;
        step.kernel = makeStoredCacheAttention(step.inputs.size() > 3, reading);
        for (size_t gone : {keyMade, valueMade})
            if (gone != none) removed[gone] = true;
    }

    // The operation written as its parts.
    for (size_t d = 0; d < steps.size(); ++d) {
        PlanStep& product = steps[d];
        if (!fixedStep(product, "matmul") || product.inputs.size() != 2) continue;
        if (parameter(product, "transpose_x", false) || parameter(product, "transpose_y", false)) continue;
        Chain chain{};
        const int32_t weights = product.inputs[0];
        chain.softmax = producerOf(weights);
        if (chain.softmax == none || removed[chain.softmax] || graph.slot(weights).list) continue;
        // Weights read elsewhere too (a model that returns them) are written by the attention step,
        // when none of their other readers comes before it.
        const bool weightsRead = !once(weights);
        if (weightsRead && readBetween(steps, chain.softmax, d, weights)) continue;
        const PlanStep& softmax = steps[chain.softmax];
        if (!fixedStep(softmax, "softmax") || softmax.inputs.size() != 1) continue;
        const int64_t rank = static_cast<int64_t>(softmax.outputInfos[0].shape.size());
        {
            KernelBuilder builder(*softmax.operation, graph.opset, graph.source);
            const int64_t axis = builder.intParameter("axis", -1);
            if (axis != -1 && axis != rank - 1) continue;
        }
        int32_t scores = softmax.inputs[0];
        if (!once(scores)) continue;
        chain.scaling = none;
        chain.masking = none;
        size_t made = producerOf(scores);
        if (made != none && fixedStep(steps[made], "add") && steps[made].inputs.size() == 2) {
            // The operand made by a product or a scaling is the scores; the other is the mask.
            const PlanStep& add = steps[made];
            auto scoresLike = [&](int32_t slot) {
                const size_t producer = producerOf(slot);
                return producer != none &&
                       (fixedStep(steps[producer], "matmul") || fixedStep(steps[producer], "mul"));
            };
            const bool first = scoresLike(add.inputs[0]), second = scoresLike(add.inputs[1]);
            if (first == second) continue;
            const int32_t summed = add.inputs[first ? 0 : 1];
            chain.mask = add.inputs[first ? 1 : 0];
            const ValueInfo& mask = facts.effective(chain.mask);
            if (!once(summed) || graph.slot(chain.mask).list || !mask.hasFixedShape() ||
                (mask.dataType != DataType::float32 && mask.dataType != DataType::float16) ||
                mask.shape.size() > static_cast<size_t>(rank) ||
                facts.effective(summed).shape != softmax.outputInfos[0].shape)
                continue;
            const Shape& scoreShape = softmax.outputInfos[0].shape;
            bool broadcasts = true;
            for (size_t i = 0; i < mask.shape.size(); ++i) {
                const int64_t size = scoreShape[scoreShape.size() - mask.shape.size() + i];
                broadcasts = broadcasts && (mask.shape[i] == 1 || mask.shape[i] == size);
            }
            if (!broadcasts) continue;
            chain.masking = made;
            scores = summed;
            made = producerOf(scores);
        }
        if (made != none && fixedStep(steps[made], "mul") && steps[made].inputs.size() == 2) {
            const PlanStep& mul = steps[made];
            std::optional<float> factor;
            int32_t scaled = -1;
            for (size_t k = 0; k < 2 && !factor; ++k)
                if (auto value = facts.scalarConstant(mul.inputs[1 - k])) {
                    factor = value;
                    scaled = mul.inputs[k];
                }
            if (!factor || !once(scaled)) continue;
            chain.scaling = made;
            chain.scale = *factor;
            scores = scaled;
            made = producerOf(scores);
        }
        if (made == none || !fixedStep(steps[made], "matmul") || steps[made].inputs.size() != 2) continue;
        chain.scores = made;
        const PlanStep& first = steps[chain.scores];
        if (parameter(first, "transpose_x", false) || !parameter(first, "transpose_y", false)) continue;
        chain.query = first.inputs[0];
        AttentionReading reading{chain.scale, {}, {}};
        chain.key = stored(first.inputs[1], chain.keyCast, reading.key);
        chain.value = stored(product.inputs[1], chain.valueCast, reading.value);
        const bool cached = chain.keyCast != none || chain.valueCast != none;
        // Shapes: q [B…, L, E], k [B…, S, E], v [B…, S, Ev], the same B…; the scores [B…, L, S].
        const ValueInfo& q = facts.effective(chain.query);
        const ValueInfo& k = facts.effective(chain.key);
        const ValueInfo& v = facts.effective(chain.value);
        if (graph.slot(chain.query).list || q.dataType != DataType::float32 || !q.hasFixedShape() ||
            !k.hasFixedShape() || !v.hasFixedShape() || rank < 3 || q.shape.size() != static_cast<size_t>(rank) ||
            k.shape.size() != q.shape.size() || v.shape.size() != q.shape.size())
            continue;
        const auto r = static_cast<size_t>(rank);
        if (!std::equal(q.shape.begin(), q.shape.end() - 2, k.shape.begin()) ||
            !std::equal(q.shape.begin(), q.shape.end() - 2, v.shape.begin()) || q.shape[r - 1] != k.shape[r - 1] ||
            k.shape[r - 2] != v.shape[r - 2])
            continue;
        Shape expected(q.shape.begin(), q.shape.end() - 1);
        expected.push_back(v.shape[r - 1]);
        if (product.outputInfos[0].shape != expected) continue;
        if (weightsRead && !cached) continue;
        if (!cached && (k.dataType != DataType::float32 || v.dataType != DataType::float32 ||
                        graph.slot(chain.key).list || graph.slot(chain.value).list))
            continue;

        PlanStep attention;
        const bool masked = chain.masking != none;
        attention.kernel =
            cached ? makeStoredCacheAttention(masked, reading, weightsRead) : makeFloatAttention(reading, masked);
        attention.inputs = {chain.query, chain.key, chain.value};
        if (masked) attention.inputs.push_back(chain.mask);
        attention.outputs = product.outputs;
        attention.outputInfos = product.outputInfos;
        attention.declared = product.declared;
        if (weightsRead) {
            attention.outputs.push_back(weights);
            attention.outputInfos.push_back(softmax.outputInfos[0]);
            attention.declared.push_back(softmax.declared[0]);
        }
        attention.fixedShapes = true;
        attention.widened = product.widened;
        attention.subject = product.subject;
        attention.operationType = "attention";
        product = std::move(attention);
        for (size_t gone :
             {chain.scores, chain.scaling, chain.masking, chain.softmax, chain.keyCast, chain.valueCast})
            if (gone != none) removed[gone] = true;
    }
    eraseRemoved(steps, removed);
}

}  // namespace platform::ml::program
