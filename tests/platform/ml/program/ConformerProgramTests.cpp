// The interpreter on a whole (small) conformer encoder, as the converter writes one in each weight
// form: the three bundles hold the same network, so their outputs must agree to the precision of
// the form.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/program/LoadedProgram.hpp"
#include "platform/ml/program/Tensor.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using platform::ml::program::Int8Arithmetic;
using platform::ml::program::LoadedProgram;
using platform::ml::program::Tensor;
using platform::ml::program::testing::relativeL2;
using tessaphone::testing::ConformerSize;
using tessaphone::testing::ConformerWeights;

std::vector<float> encode(ConformerWeights form, const std::vector<float>& mel,
                          const ConformerSize& size = ConformerSize::small(),
                          Int8Arithmetic arithmetic = Int8Arithmetic::exact) {
    tessaphone::testing::TemporaryDirectory folder;
    const auto bundle = tessaphone::testing::writeConformerBundle(folder / "encoder.mlmodelc", size, form);
    LoadedProgram::Options options;
    options.int8Arithmetic = arithmetic;
    const auto program = LoadedProgram::load(bundle.root, options);
    const std::vector<Tensor> inputs = {Tensor::fromFloat32(bundle.inputShape, mel)};
    const auto outputs = program->function("main").run(inputs);
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs.front().shape(),
              (std::vector<int64_t>(bundle.outputShape.begin(), bundle.outputShape.end())));
    return outputs.front().toFloat32();
}

TEST(ConformerProgram, WeightFormsOfOneNetworkAgree) {
    const ConformerSize size = ConformerSize::small();
    std::vector<float> mel(static_cast<size_t>(size.melBins) * static_cast<size_t>(size.melFrames()));
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    for (auto& value : mel)
        value = normal(random);

    const auto reference = encode(ConformerWeights::float32, mel);
    ASSERT_EQ(reference.size(), static_cast<size_t>(size.frames) * static_cast<size_t>(size.width));
    for (float value : reference)
        ASSERT_TRUE(std::isfinite(value));
    // Each frame leaves the final layer norm with spread about its gamma (1 ± 0.1): a broken
    // network (zeros, a constant) would not.
    double squares = 0;
    for (float value : reference)
        squares += double(value) * value;
    EXPECT_GT(std::sqrt(squares / double(reference.size())), 0.5);

    EXPECT_LT(relativeL2(encode(ConformerWeights::int8, mel), reference), 1e-5);
    EXPECT_LT(relativeL2(encode(ConformerWeights::float16, mel), reference), 5e-3);

    // The integer arithmetic (int8 weights times activations quantised per row, once or twice as the
    // plan chooses) stays within 1.5 % of the exact products (0.5 % here, 1.1 % with the 7-bit
    // activations taken without VNNI; a peer runtime's dynamic int8 is 2–3.5 % off on the large
    // encoder), and is really taken: its result is not the exact one.
    const double integer =
        relativeL2(encode(ConformerWeights::int8, mel, size, Int8Arithmetic::integer), reference);
    EXPECT_LT(integer, 0.015);
    if (platform::ml::program::PreparedProduct::integerArithmeticAvailable()) {
        EXPECT_GT(integer, 0.0);
    }
}

// Through the public API, the compute units choose the int8 arithmetic: cpuOnly and cpuAndGPU give the
// exact products of the dequantised weights, the units with the Neural Engine the integer ones.
TEST(ConformerProgram, ComputeUnitsWithTheNeuralEngineMultiplyInt8InIntegers) {
    using platform::ml::MLComputeUnits;
    const ConformerSize size = ConformerSize::small();
    std::vector<float> mel(static_cast<size_t>(size.melBins) * static_cast<size_t>(size.melFrames()));
    std::mt19937 random(4);
    std::normal_distribution<float> normal;
    for (auto& value : mel)
        value = normal(random);
    tessaphone::testing::TemporaryDirectory folder;
    const auto bundle =
        tessaphone::testing::writeConformerBundle(folder / "encoder.mlmodelc", size, ConformerWeights::int8);
    const auto exact = LoadedProgram::load(bundle.root)
                           ->function("main")
                           .run(std::vector<Tensor>{Tensor::fromFloat32(bundle.inputShape, mel)})
                           .front()
                           .toFloat32();
    auto input = std::make_shared<platform::ml::MLMultiArray>(bundle.inputShape,
                                                              platform::ml::MLMultiArrayDataType::float32);
    for (size_t i = 0; i < mel.size(); ++i)
        (*input)[static_cast<int64_t>(i)] = mel[i];
    const platform::ml::MLDictionaryFeatureProvider features(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{bundle.inputName, input}});
    for (const auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all,
                             MLComputeUnits::cpuAndNeuralEngine}) {
        SCOPED_TRACE(std::string(platform::ml::caseName(units)));
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        const auto model = platform::ml::MLModel::load(bundle.root, configuration);
        const auto output = model->prediction(features)->featureValue(bundle.outputName)->multiArrayValue();
        std::vector<float> encoded(static_cast<size_t>(output->count()));
        for (int64_t i = 0; i < output->count(); ++i)
            encoded[static_cast<size_t>(i)] = (*output)[i].floatValue();
        const double distance = relativeL2(encoded, exact);
        // Processors without AVX2 keep the exact products on every unit.
        if (units == MLComputeUnits::cpuOnly || units == MLComputeUnits::cpuAndGPU ||
            !platform::ml::program::PreparedProduct::integerArithmeticAvailable()) {
            EXPECT_EQ(distance, 0.0);
        } else {
            EXPECT_GT(distance, 0.0);
            EXPECT_LT(distance, 0.03);
        }
    }
}

// A bundle whose input is longer or shorter than the front end's own length crops or zero-pads the
// frames at the end: the same network as on the input cut or padded by hand.
TEST(ConformerProgram, ChosenInputLengthIsCroppedOrPaddedAtTheEnd) {
    const ConformerSize native = ConformerSize::small();
    const auto bins = static_cast<size_t>(native.melBins);
    const auto nativeFrames = static_cast<size_t>(native.melFrames());
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (const int inputFrames : {native.melFrames() + 6, native.melFrames() - 4}) {
        SCOPED_TRACE(inputFrames);
        ConformerSize size = native;
        size.inputMelFrames = inputFrames;
        ASSERT_EQ(size.melFrames(), inputFrames);
        const auto frames = static_cast<size_t>(inputFrames);
        std::vector<float> mel(bins * frames), fitted(bins * nativeFrames, 0.0f);
        for (auto& value : mel)
            value = normal(random);
        for (size_t bin = 0; bin < bins; ++bin)
            for (size_t t = 0; t < std::min(frames, nativeFrames); ++t)
                fitted[bin * nativeFrames + t] = mel[bin * frames + t];

        const auto reference = encode(ConformerWeights::float32, fitted);
        const auto chosen = encode(ConformerWeights::float32, mel, size);
        ASSERT_EQ(chosen.size(), reference.size());
        EXPECT_LT(relativeL2(chosen, reference), 1e-6);
    }
}

}  // namespace
