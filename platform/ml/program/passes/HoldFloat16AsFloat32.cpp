// Values the program types fp16 are held and computed as fp32 between the top-level steps that can
// take them so: such a step's kernel is asked (infer) whether it accepts fp32 in place of every fp16
// operand and then gives fp32 exactly where it gave fp16; if so, it runs on fp32 values (fp16
// constants get an fp32 copy made here). Real fp16 values (inputs, states, casts to fp16, results of
// steps that cannot take fp32) are converted where an fp32 step reads them, and fp32-held values are
// rounded to fp16 where a step that needs fp16 reads them (control flow, lists, states, the
// function's results). A cast of a real fp16 value to fp32 stays as it is: it is that conversion.
// An attention takes real fp16 keys and values as they are (kernels/AttentionKernels.hpp).
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/AttentionKernels.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/passes/PlanPasses.hpp"

namespace platform::ml::program {

namespace {

/// Converts between the fp16 a program declares and the fp32 the plan holds such values in.
class PrecisionKernel final : public Kernel {
public:
    explicit PrecisionKernel(DataType target) : target_(target) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        outputs[0] = ValueInfo{target_, inputs[0].shape, inputs[0].rankKnown, {}};
    }
    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        void* target = call.outputs[0].mutableRawData();
        constexpr int64_t kGrain = int64_t{1} << 17;
        parallelFor(x.elementCount(), kGrain, [&](int64_t begin, int64_t end) {
            const auto count = static_cast<size_t>(end - begin);
            if (target_ == DataType::float32)
                halfToFloat(x.data<uint16_t>() + begin, static_cast<float*>(target) + begin, count);
            else
                floatToHalf(x.data<float>() + begin, static_cast<uint16_t*>(target) + begin, count);
        });
    }
    bool foldable() const override { return false; }

private:
    DataType target_;
};

/// Unary operations whose result on any fp16 value is itself an fp16 value (no rounding).
bool exactOnFloat16(const std::string& operation) {
    static constexpr std::string_view kExact[] = {"relu", "relu6", "abs", "sign", "floor", "ceil", "round"};
    return std::find(std::begin(kExact), std::end(kExact), operation) != std::end(kExact);
}

}  // namespace

std::unique_ptr<Kernel> makePrecisionConversion(DataType target) {
    return std::make_unique<PrecisionKernel>(target);
}

void holdFloat16AsFloat32(PlanGraph& graph) {
    std::vector<PlanStep> steps = std::move(graph.steps);
    graph.steps.clear();
    std::vector<bool> widened(graph.slots.size(), false);  // computed as fp32, typed fp16
    std::unordered_map<int32_t, int32_t> wide, narrow;     // slot -> its fp32 / fp16 twin
    auto isFloat16 = [&](int32_t slot) {
        const PlanSlot& entry = graph.slot(slot);
        return !entry.list && entry.info.dataType == DataType::float16;
    };
    auto isWidened = [&](int32_t slot) {
        return static_cast<size_t>(slot) < widened.size() && widened[static_cast<size_t>(slot)];
    };
    auto convert = [&](int32_t slot, DataType target, const std::string& subject) {
        const ValueInfo& source = graph.info(slot);
        PlanStep step;
        step.kernel = makePrecisionConversion(target);
        step.inputs = {slot};
        ValueInfo result{target, source.shape, source.rankKnown, {}};
        step.fixedShapes = result.hasFixedShape();
        step.declared = {Type::tensor(target, result.shape)};
        step.subject = subject;
        step.operationType = target == DataType::float32 ? kWidenedFloat16 : kRoundedToFloat16;
        PlanSlot computed;
        computed.info = result;
        const int32_t index = graph.addSlot(std::move(computed));
        step.outputs = {index};
        step.outputInfos = {std::move(result)};
        graph.steps.push_back(std::move(step));
        return index;
    };
    // The fp32 form of an fp16 operand.
    auto wideOf = [&](int32_t slot, const std::string& subject) {
        if (isWidened(slot)) return slot;
        if (const auto found = wide.find(slot); found != wide.end()) return found->second;
        int32_t twin;
        if (graph.slot(slot).kind == PlanSlot::Kind::constant) {
            const Tensor& value = graph.info(slot).value;
            PlanSlot constant;
            constant.kind = PlanSlot::Kind::constant;
            constant.info = ValueInfo::of(Tensor::fromFloat32(value.shape(), value.toFloat32()));
            twin = graph.addSlot(std::move(constant));
        } else {
            twin = convert(slot, DataType::float32, subject);
        }
        wide[slot] = twin;
        return twin;
    };
    // The fp16 form of a value held as fp32.
    auto narrowOf = [&](int32_t slot, const std::string& subject) {
        if (!isWidened(slot)) return slot;
        if (const auto found = narrow.find(slot); found != narrow.end()) return found->second;
        const int32_t twin = convert(slot, DataType::float16, subject);
        narrow[slot] = twin;
        return twin;
    };

    for (auto& step : steps) {
        if (step.kind != PlanStep::Kind::kernel) {
            std::vector<int32_t> uses;
            collectUses(step, uses);
            std::unordered_map<int32_t, int32_t> remap;
            for (int32_t slot : uses)
                if (isWidened(slot)) remap[slot] = narrowOf(slot, step.subject);
            if (!remap.empty()) remapUses(step, remap);
            graph.steps.push_back(std::move(step));
            continue;
        }
        bool anyFloat16 = false;
        for (int32_t slot : step.inputs)
            anyFloat16 = anyFloat16 || isFloat16(slot);
        for (const auto& output : step.outputInfos)
            anyFloat16 = anyFloat16 || output.dataType == DataType::float16;
        bool widen = anyFloat16;
        // A cast of a real fp16 value to fp32 is the conversion itself: widened, it would convert
        // the value and then copy it (a whole key/value cache every step).
        if (step.operationType == "cast" && step.inputs.size() == 1 && isFloat16(step.inputs[0]) &&
            !isWidened(step.inputs[0]) && step.outputInfos.size() == 1 &&
            step.outputInfos[0].dataType == DataType::float32)
            widen = false;
        // A step that is exact on fp16 (relu and the like: its result on an fp16 value is an fp16
        // value) stays on a real fp16 value: widened, it would convert the value to fp32 and its
        // result back around a single pass over it, for the same numbers.
        if (exactOnFloat16(step.operationType) && step.inputs.size() == 1 && isFloat16(step.inputs[0]) &&
            !isWidened(step.inputs[0]) && graph.slot(step.inputs[0]).kind != PlanSlot::Kind::constant &&
            step.outputInfos.size() == 1 && step.outputInfos[0].dataType == DataType::float16)
            widen = false;
        std::vector<ValueInfo> wideOutputs(step.outputs.size());
        if (widen) {
            std::vector<ValueInfo> inputs;
            for (int32_t slot : step.inputs) {
                ValueInfo input = graph.info(slot);
                if (isFloat16(slot)) {
                    input.dataType = DataType::float32;
                    if (input.hasValue())
                        input.value = Tensor::fromFloat32(input.value.shape(), input.value.toFloat32());
                }
                inputs.push_back(std::move(input));
            }
            try {
                WidenedFloat16Scope scope;
                step.kernel->infer(inputs, wideOutputs);
            } catch (const ProgramError&) {
                widen = false;
            }
            for (size_t i = 0; widen && i < wideOutputs.size(); ++i) {
                const ValueInfo& before = step.outputInfos[i];
                const DataType expected =
                    before.dataType == DataType::float16 ? DataType::float32 : before.dataType;
                widen = wideOutputs[i].dataType == expected && !wideOutputs[i].hasValue() &&
                        (!wideOutputs[i].rankKnown || wideOutputs[i].shape.size() == before.shape.size());
                for (size_t d = 0; widen && wideOutputs[i].rankKnown && d < before.shape.size(); ++d)
                    widen = wideOutputs[i].shape[d] < 0 || wideOutputs[i].shape[d] == before.shape[d];
            }
        }
        if (widen) {
            // An attention reads real fp16 keys and values (caches, as a rule) where they lie, a tile
            // at a time: widened first, a whole cache would be converted at every step.
            const bool attention = step.operationType == "scaled_dot_product_attention";
            for (size_t k = 0; k < step.inputs.size(); ++k) {
                int32_t& slot = step.inputs[k];
                if (!isFloat16(slot) || (attention && (k == 1 || k == 2) && !isWidened(slot))) continue;
                slot = wideOf(slot, step.subject);
            }
            if (attention) step.kernel = makeStoredCacheAttention(step.inputs.size() > 3, AttentionReading{});
            step.widened = true;
            for (size_t i = 0; i < step.outputs.size(); ++i) {
                if (step.outputInfos[i].dataType != DataType::float16) continue;
                step.outputInfos[i].dataType = DataType::float32;
                step.declared[i].dataType = DataType::float32;
                const auto slot = static_cast<size_t>(step.outputs[i]);
                if (widened.size() <= slot) widened.resize(graph.slots.size(), false);
                widened[slot] = true;
            }
        } else {
            for (auto& slot : step.inputs)
                slot = narrowOf(slot, step.subject);
        }
        graph.steps.push_back(std::move(step));
    }
    for (auto& slot : graph.results)
        slot = narrowOf(slot, graph.functionName + " result");
}

}  // namespace platform::ml::program
