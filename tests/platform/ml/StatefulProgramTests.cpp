// States and multifunction bundles through the model API, on the program interpreter.

#include <gtest/gtest.h>
#include <vector>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelAsset.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> result;
    for (int64_t i = 0; i < array.count(); ++i)
        result.push_back(array[i].floatValue());
    return result;
}

std::shared_ptr<MLMultiArray> half(const std::vector<float>& data) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{static_cast<int64_t>(data.size())},
                                                MLMultiArrayDataType::float16);
    for (size_t i = 0; i < data.size(); ++i)
        (*array)[static_cast<int64_t>(i)] = data[i];
    return array;
}

std::vector<float> predict(const MLModel& model, MLState& state, const std::vector<float>& x) {
    const MLDictionaryFeatureProvider input(Arrays{{"x", half(x)}});
    return values(*model.prediction(input, state)->featureValue("y")->multiArrayValue());
}

/// Two functions sharing the state `cache` [4]:
///   main(x [2]):  cache[0:2] = x, returns cache;
///   tail(x [3]):  cache[1:4] = x, count += 1, returns cache.
/// `main` is written second so that the default is found by name, not position.
std::filesystem::path writeCacheBundle(const std::filesystem::path& root,
                                       const std::string& mainName = "main",
                                       const std::string& extraOperation = "") {
    MlBundleWriter writer(root);
    writer.write(
        "program(1.3)\n"
        "{\n"
        "    func tail<ios18>(tensor<fp16, [3]> x, state<tensor<fp16, [4]>> cache, state<tensor<fp16, [1]>> "
        "count) {\n"
        "        tensor<fp16, [4]> old = read_state(input = cache)[name = string(\"r\")];\n"
        "        tensor<fp16, [4]> upd = slice_update(begin = tensor<int32, [1]>([1]), end = tensor<int32, "
        "[1]>([4]), "
        "update = x, x = old)[name = string(\"u\")];\n"
        "        write_state(data = upd, input = cache)[name = string(\"w\")];\n"
        "        tensor<fp16, [1]> n = read_state(input = count)[name = string(\"rn\")];\n"
        "        tensor<fp16, [1]> n1 = add(x = n, y = fp16(1))[name = string(\"inc\")];\n"
        "        write_state(data = n1, input = count)[name = string(\"wn\")];\n"
        "        tensor<fp16, [4]> y = read_state(input = cache)[name = string(\"now\")];\n"
        "    } -> (y);\n"
        "    func " +
        mainName +
        "<ios18>(tensor<fp16, [2]> x, state<tensor<fp16, [4]>> cache) {\n"
        "        tensor<fp16, [4]> old = read_state(input = cache)[name = string(\"r\")];\n"
        "        tensor<fp16, [4]> upd = slice_update(begin = tensor<int32, [1]>([0]), end = tensor<int32, "
        "[1]>([2]), "
        "update = x, x = old)[name = string(\"u\")];\n"
        "        write_state(data = upd, input = cache)[name = string(\"w\")];\n" +
        extraOperation +
        "        tensor<fp16, [4]> y = read_state(input = cache)[name = string(\"now\")];\n"
        "    } -> (y);\n"
        "}\n");
    return root;
}

TEST(StatefulProgramTest, StateIsCarriedAcrossPredictionsAndSharedByTheFunctions) {
    TemporaryDirectory directory;
    const auto bundle = writeCacheBundle(directory.path() / "Cache.mlmodelc");
    const auto main = MLModel::load(bundle);
    MLModelConfiguration tailConfiguration;
    tailConfiguration.functionName = "tail";
    const auto tail = MLModel::load(bundle, tailConfiguration);

    // One state for both functions, made by the model whose function lacks `count`.
    const auto state = main->makeState();
    EXPECT_EQ(state->stateNames(), (std::vector<std::string>{"cache", "count"}));
    state->withMultiArray("cache",
                          [](MLMultiArray& cache) { EXPECT_EQ(values(cache), (std::vector<float>(4, 0))); });

    EXPECT_EQ(predict(*main, *state, {1, 2}), (std::vector<float>{1, 2, 0, 0}));
    EXPECT_EQ(predict(*tail, *state, {7, 8, 9}), (std::vector<float>{1, 7, 8, 9}));
    EXPECT_EQ(predict(*main, *state, {5, 6}), (std::vector<float>{5, 6, 8, 9}));
    EXPECT_EQ(predict(*tail, *state, {-1, -2, -3}), (std::vector<float>{5, -1, -2, -3}));
    state->withMultiArray("count",
                          [](MLMultiArray& count) { EXPECT_EQ(values(count), (std::vector<float>{2})); });

    // Direct fp16 access: a write through the buffer is seen by the next prediction.
    state->withMultiArray("cache", [](MLMultiArray& cache) {
        ASSERT_EQ(cache.dataType(), MLMultiArrayDataType::float16);
        auto* elements = static_cast<Float16*>(cache.dataPointer());
        elements[3] = static_cast<Float16>(0.5f);
    });
    EXPECT_EQ(predict(*main, *state, {3, 4}), (std::vector<float>{3, 4, -2, 0.5f}));

    // A second state starts from zeros and is independent.
    const auto other = tail->makeState();
    EXPECT_EQ(predict(*tail, *other, {1, 1, 1}), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(predict(*main, *state, {0, 0}), (std::vector<float>{0, 0, -2, 0.5f}));
}

TEST(StatefulProgramTest, AccumulatorCountsFromAFreshZeroState) {
    // The converter-side coreml_update_state (write, then read back as the result) and plain read_state.
    TemporaryDirectory directory;
    MlBundleWriter writer(directory.path() / "Acc.mlmodelc");
    writer.write(
        "program(1.3)\n{\n    func main<ios18>(tensor<fp16, [2]> x, state<tensor<fp16, [2]>> acc) {\n"
        "        tensor<fp16, [2]> old = read_state(input = acc)[name = string(\"r\")];\n"
        "        tensor<fp16, [2]> sum = add(x = old, y = x)[name = string(\"a\")];\n"
        "        tensor<fp16, [2]> y = coreml_update_state(state = acc, value = sum)[name = string(\"u\")];\n"
        "    } -> (y);\n}\n");
    const auto model = MLModel::load(directory.path() / "Acc.mlmodelc");
    const auto state = model->makeState();
    for (float expected : {1.0f, 2.0f, 3.0f, 4.0f})
        EXPECT_EQ(predict(*model, *state, {1, -1}), (std::vector<float>{expected, -expected}));
    // Without a state a stateful model refuses to predict.
    const MLDictionaryFeatureProvider input(Arrays{{"x", half({1, 1})}});
    EXPECT_THROW(model->prediction(input), MLModelError);
}

TEST(StatefulProgramTest, FunctionsOfDifferentInputLengthsAndTheirNames) {
    TemporaryDirectory directory;
    const auto bundle = writeCacheBundle(directory.path() / "Cache.mlmodelc");
    const auto asset = MLModelAsset::load(bundle);
    EXPECT_EQ(asset->functionNames(), (std::vector<std::string>{"tail", "main"}));
    EXPECT_EQ(asset->defaultFunctionName(), "main");

    // Each function's model describes its own input length.
    const auto main = MLModel::load(bundle);
    MLModelConfiguration configuration;
    configuration.functionName = "tail";
    const auto tail = MLModel::load(bundle, configuration);
    EXPECT_EQ(main->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              (std::vector<int64_t>{2}));
    EXPECT_EQ(tail->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              (std::vector<int64_t>{3}));
    const auto state = tail->makeState();
    try {
        predict(*main, *state, {1, 2, 3});
        ADD_FAILURE() << "a [3] input was accepted by the [2] function";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput);
    }

    // Without "main" the first function is the default.
    const auto renamed = writeCacheBundle(directory.path() / "Renamed.mlmodelc", "head");
    EXPECT_EQ(MLModelAsset::load(renamed)->defaultFunctionName(), "tail");
    EXPECT_EQ(MLModel::load(renamed)
                  ->modelDescription()
                  .inputDescriptionsByName.at("x")
                  .multiArrayConstraint->shape,
              (std::vector<int64_t>{3}));
}

TEST(StatefulProgramTest, OnlyTheChosenFunctionIsPlannedAndUnknownNamesAreRefused) {
    TemporaryDirectory directory;
    // `main` uses an operation the runtime lacks; `tail` is fine.
    const auto bundle =
        writeCacheBundle(directory.path() / "Mixed.mlmodelc", "main",
                         "        tensor<fp16, [4]> odd = frobnicate(x = upd)[name = string(\"f\")];\n");
    MLModelConfiguration configuration;
    configuration.functionName = "tail";
    EXPECT_NO_THROW(MLModel::load(bundle, configuration));
    try {
        MLModel::load(bundle);
        ADD_FAILURE() << "main loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::unsupportedOperation);
        EXPECT_NE(std::string(error.what()).find("frobnicate"), std::string::npos) << error.what();
    }
    configuration.functionName = "middle";
    try {
        MLModel::load(bundle, configuration);
        ADD_FAILURE() << "an unknown function loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput);
        EXPECT_NE(std::string(error.what()).find("\"middle\""), std::string::npos) << error.what();
    }
    EXPECT_THROW(MLModelAsset::load(directory.path() / "Missing.mlmodelc"), MLModelError);
}

}  // namespace
}  // namespace platform::ml
