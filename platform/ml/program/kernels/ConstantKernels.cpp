// const, identity and the constexpr operations that expand stored weights.
#include <cstring>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

/// The result is the input itself (no copy): const, identity.
class PassThroughKernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        outputs[0] = inputs[0];
    }
    void compute(const KernelCall& call) const override { call.outputs[0] = *call.inputs[0]; }
    bool allocatesOutputs() const override { return true; }
};

std::unique_ptr<Kernel> makeConst(KernelBuilder& builder) {
    if (!builder.operation().arguments.empty()) builder.fail("const takes no arguments");
    builder.input("val");
    return std::make_unique<PassThroughKernel>();
}

std::unique_ptr<Kernel> makeIdentity(KernelBuilder& builder) {
    builder.input("x");
    return std::make_unique<PassThroughKernel>();
}

/// out = scale · (q − zero_point), per index along `axis` for vector parameters.
class AffineDequantizeKernel final : public Kernel {
public:
    explicit AffineDequantizeKernel(int64_t axis) : axis_(axis) {}

    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& data = inputs[0];
        requireType(data, {DataType::uint8, DataType::int8}, "quantized_data");
        requireType(inputs[1], {DataType::uint8, DataType::int8, DataType::float32}, "zero_point");
        requireFloat(inputs[2], "scale");
        if (data.rank() < 1) shapeError("quantized_data must have rank 1 or more");
        const int64_t axis = normalizeAxis(axis_, data.rank());
        for (int i = 1; i <= 2; ++i) {
            const ValueInfo& parameter = inputs[static_cast<size_t>(i)];
            if (parameter.rank() > 1) shapeError("scale and zero_point must be scalars or vectors");
            if (parameter.rank() == 1 && parameter.shape[0] != 1 &&
                data.shape[static_cast<size_t>(axis)] >= 0 &&
                parameter.shape[0] != data.shape[static_cast<size_t>(axis)])
                shapeError("scale or zero_point length does not match the axis size");
        }
        outputs[0] = ValueInfo{inputs[2].dataType, data.shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& data = *call.inputs[0];
        const std::vector<float> zeroPoint = call.inputs[1]->toFloat32();
        const std::vector<float> scale = call.inputs[2]->toFloat32();
        const int64_t axis = normalizeAxis(axis_, data.rank());
        const int64_t size = data.shape()[static_cast<size_t>(axis)];
        const int64_t inner = product(data.shape(), static_cast<size_t>(axis) + 1, data.shape().size());
        FloatOutput out(call.outputs[0]);
        float* target = out.data();
        const int64_t count = data.elementCount();
        const bool isSigned = data.dataType() == DataType::int8;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t channel = size > 0 ? (i / inner) % size : 0;
            const float q = isSigned ? static_cast<float>(data.data<int8_t>()[i])
                                     : static_cast<float>(data.data<uint8_t>()[i]);
            const float s = scale.size() == 1 ? scale[0] : scale[static_cast<size_t>(channel)];
            const float z = zeroPoint.size() == 1 ? zeroPoint[0] : zeroPoint[static_cast<size_t>(channel)];
            target[i] = s * (q - z);
        }
        out.finish();
    }

private:
    int64_t axis_;
};

std::unique_ptr<Kernel> makeAffineDequantize(KernelBuilder& builder) {
    builder.input("quantized_data");
    builder.input("zero_point");
    builder.input("scale");
    return std::make_unique<AffineDequantizeKernel>(builder.intParameter("axis"));
}

class CastToFloat32Kernel final : public Kernel {
public:
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        requireType(inputs[0], {DataType::float16}, "source_val");
        outputs[0] = ValueInfo{DataType::float32, inputs[0].shape, true, {}};
    }
    void compute(const KernelCall& call) const override {
        const Tensor& source = *call.inputs[0];
        halfToFloat(source.data<uint16_t>(), call.outputs[0].mutableData<float>(),
                    static_cast<size_t>(source.elementCount()));
    }
};

std::unique_ptr<Kernel> makeConstexprCast(KernelBuilder& builder) {
    builder.input("source_val");
    const std::string target = builder.stringParameter("output_dtype");
    if (target != "fp32") builder.fail("constexpr_cast only produces fp32, not " + target);
    return std::make_unique<CastToFloat32Kernel>();
}

}  // namespace

void registerConstantKernels(KernelTable& table) {
    table["const"] = {makeConst, Opset::iOS15};
    table["identity"] = {makeIdentity, Opset::iOS15};
    table["constexpr_affine_dequantize"] = {makeAffineDequantize, Opset::iOS16};
    table["constexpr_cast"] = {makeConstexprCast, Opset::iOS16};
}

}  // namespace platform::ml::program
