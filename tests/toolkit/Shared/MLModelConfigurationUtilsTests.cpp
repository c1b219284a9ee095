/*
 * Checks the default model configuration, the default models directory, and `compatPrediction`.
 * The directory is built from `XDG_DATA_HOME` plus `Tessaphone/Models`, with one folder per `Repo`
 * value. The prediction test loads an `MLModel` from an empty `.mlmodelc` folder through a factory
 * that supplies `DoublingEngine`. It then checks both a successful result and the error for a
 * missing input.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/Shared/MLModel+Compat.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {
namespace {

namespace ml = platform::ml;

TEST(MLModelConfigurationUtilsTest, DefaultConfigurationAllowsLowPrecision) {
    const ml::MLModelConfiguration configuration =
        MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::all);
    EXPECT_EQ(configuration.computeUnits, ml::MLComputeUnits::all);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_FALSE(configuration.functionName.has_value());
    // Without an argument, the compute units default to `cpuAndNeuralEngine`.
    EXPECT_EQ(MLModelConfigurationUtils::defaultConfiguration().computeUnits,
              ml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST(MLModelConfigurationUtilsTest, ModelsLiveUnderApplicationSupport) {
    // Sets `XDG_DATA_HOME` for this test, so the expected paths are fixed.
    platform::sys::ScopedEnvironmentValue data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/srv/data/Tessaphone/Models");
    for (Repo repo : platform::allCases<Repo>()) {
        EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(repo),
                  std::filesystem::path("/srv/data/Tessaphone/Models") / folderName(repo))
            << rawValue(repo);
    }
}

/// A one-output engine: "y" = 2 * "x" (float32 [2]).
class DoublingEngine : public ml::ModelEngine {
public:
    const ml::ModelEngineSignature& signature() const override { return signature_; }
    // Reads the first input as two floats; inputs and states are otherwise ignored.
    std::vector<ml::EngineOutput> predict(std::span<const ml::EngineInput> inputs,
                                          std::span<const ml::EngineState>) const override {
        auto values = std::shared_ptr<float[]>(new float[2]);
        for (int i = 0; i < 2; ++i)
            values[i] = 2 * static_cast<const float*>(inputs[0].data)[i];
        // The aliasing `shared_ptr<void>` shares ownership of the float array while pointing at
        // its first element.
        return {{"y", ml::MLMultiArrayDataType::float32, {2}, std::shared_ptr<void>(values, values.get())}};
    }

private:
    ml::ModelEngineSignature signature_{{{"x", ml::MLMultiArrayDataType::float32, std::vector<int64_t>{2}}},
                                        {{"y", ml::MLMultiArrayDataType::float32, std::vector<int64_t>{2}}},
                                        {}};
};

TEST(MLModelCompatTest, CompatPredictionReturnsTheAsynchronousResultOrError) {
    testing::TemporaryDirectory directory;
    std::filesystem::create_directories(directory / "Double.mlmodelc");
    const auto model = ml::MLModel::load(
        directory / "Double.mlmodelc", MLModelConfigurationUtils::defaultConfiguration(),
        [](const ml::ModelEngineLoadRequest&) { return std::make_unique<DoublingEngine>(); });
    auto x = std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{2}, ml::MLMultiArrayDataType::float32);
    (*x)[0] = 1.5;
    (*x)[1] = -3;
    // The `x` values 1.5 and -3 should come back doubled as `y`.
    auto result = compatPrediction(*model,
                                   std::make_shared<ml::MLDictionaryFeatureProvider>(
                                       std::map<std::string, std::shared_ptr<ml::MLMultiArray>>{{"x", x}}),
                                   {});
    const auto y = result->featureValue("y")->multiArrayValue();
    EXPECT_EQ((*y)[0].floatValue(), 3.0f);
    EXPECT_EQ((*y)[1].floatValue(), -6.0f);

    // A provider without `x` makes the prediction fail with `MLModelError`.
    EXPECT_THROW(compatPrediction(*model,
                                  std::make_shared<ml::MLDictionaryFeatureProvider>(
                                      std::map<std::string, std::shared_ptr<ml::MLMultiArray>>{}),
                                  {}),
                 ml::MLModelError);
}

}  // namespace
}  // namespace tessaphone
