// classify: the arg-max class of a probability vector and the probability of every class.
//
// The interpreter has no dictionary values: the second result, declared `dict<K, fp64>`, is
// carried as an fp64 vector holding the probability of each class in the order of `classes`
// (ClassLabels.hpp); the model API pairs it with the labels. The first result is a rank-0
// string or int64 tensor. Ties go to the first class; NaN probabilities never win.
#include <cmath>
#include <memory>
#include <utility>

#include "platform/ml/program/ClassLabels.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

class ClassifyKernel final : public Kernel {
public:
    explicit ClassifyKernel(ClassLabels labels) : labels_(std::move(labels)) {}

    size_t outputCount() const override { return 2; }
    bool allocatesOutputs() const override { return true; }

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& probabilities = inputs[0];
        requireFloat(probabilities, "probabilities");
        const auto count = static_cast<int64_t>(labels_.size());
        if (probabilities.rankKnown) {
            // A vector, possibly with leading sizes of 1 ([N], [1, N], …).
            if (probabilities.rank() == 0) shapeError("probabilities must be a vector, not a scalar");
            for (size_t d = 0; d + 1 < probabilities.shape.size(); ++d)
                if (probabilities.shape[d] != 1 && probabilities.shape[d] != kUnknownDimension)
                    shapeError("probabilities must be a vector ([N] or [1, N]), not " +
                               toString(Type::tensor(probabilities.dataType, probabilities.shape)));
            const int64_t last = probabilities.shape.back();
            if (last != kUnknownDimension && last != count)
                shapeError("probabilities hold " + std::to_string(last) + " values for " +
                           std::to_string(count) + " classes");
        }
        outputs[0] = ValueInfo{labels_.dataType, {}, true, {}};
        outputs[1] = ValueInfo{DataType::float64, {count}, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& probabilities = *call.inputs[0];
        const FloatInput values(probabilities);
        const int64_t count = probabilities.elementCount();
        if (count != static_cast<int64_t>(labels_.size()))
            throw ProgramError::executionFailed("", "probabilities do not match the classes");

        Tensor dictionary = Tensor::allocate(DataType::float64, {count});
        auto* target = dictionary.mutableData<double>();
        int64_t best = 0;
        for (int64_t i = 0; i < count; ++i) {
            target[i] = static_cast<double>(values.data()[i]);
            // A NaN so far loses to any number; a NaN never replaces one.
            if (target[i] > target[best] || (std::isnan(target[best]) && !std::isnan(target[i]))) best = i;
        }
        const auto index = static_cast<size_t>(best);
        if (labels_.dataType == DataType::string) {
            call.outputs[0] = Tensor::strings({}, {labels_.strings[index]});
        } else {
            Tensor label = Tensor::allocate(DataType::int64, {});
            label.mutableData<int64_t>()[0] = labels_.integers[index];
            call.outputs[0] = std::move(label);
        }
        call.outputs[1] = std::move(dictionary);
    }

private:
    ClassLabels labels_;
};

/// Fails unless `declared` is `dict<K, fp64>` with K the labels' type.
void checkDictionaryResult(const KernelBuilder& builder, const Type& declared, DataType labelType) {
    const bool fits = declared.kind == Type::Kind::dict && declared.members.size() == 2 &&
                      declared.members[0].isScalar() && declared.members[0].dataType == labelType &&
                      declared.members[1].isScalar() && declared.members[1].dataType == DataType::float64;
    if (!fits)
        builder.fail("classify gives dict<" + std::string(rawValue(labelType)) + ", fp64> probabilities, " +
                     toString(declared) + " declared");
}

std::unique_ptr<Kernel> makeClassify(KernelBuilder& builder) {
    builder.input("probabilities");
    ClassLabels labels = classLabelsOf(builder.operation());
    if (builder.resultCount() == 2)
        checkDictionaryResult(builder, builder.operation().results[1].type, labels.dataType);
    return std::make_unique<ClassifyKernel>(std::move(labels));
}

}  // namespace

void registerClassifierKernels(KernelTable& table) {
    table["classify"] = {makeClassify, Opset::iOS15};
}

}  // namespace platform::ml::program
