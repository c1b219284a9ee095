// A classifier package compiles to a bundle whose metadata.json describes the label and probabilities
// outputs (kinds, dictionary key type, predicted feature names) and whose model predicts through them.

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ModelCompilation.hpp"
#include "tests/support/ProtoWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::ProtoWriter;
using tessaphone::testing::TemporaryDirectory;

constexpr int kString = 2;
constexpr int kFp32 = 11;
constexpr int kFp64 = 12;
constexpr int kInt64 = 24;

ProtoWriter scalarType(int dataType) {
    return ProtoWriter().message(1, ProtoWriter().varint(1, static_cast<uint64_t>(dataType)).int64(2, 0));
}

ProtoWriter vectorType(int dataType, std::vector<int64_t> dimensions) {
    ProtoWriter tensor;
    tensor.varint(1, static_cast<uint64_t>(dataType)).int64(2, static_cast<int64_t>(dimensions.size()));
    for (int64_t size : dimensions)
        tensor.message(3, ProtoWriter().message(1, ProtoWriter().varint(1, static_cast<uint64_t>(size))));
    return ProtoWriter().message(1, tensor);
}

ProtoWriter named(const std::string& name, const ProtoWriter& type) {
    return ProtoWriter().bytes(1, name).message(2, type);
}

ProtoWriter entry(const std::string& key, const ProtoWriter& value) {
    return ProtoWriter().bytes(1, key).message(2, value);
}

ProtoWriter stringValue(const std::string& text) {
    return ProtoWriter()
        .message(2, scalarType(kString))
        .message(3, ProtoWriter().message(1, ProtoWriter().message(4, ProtoWriter().bytes(1, text))));
}

ProtoWriter int64Value(int64_t number) {
    return ProtoWriter()
        .message(2, scalarType(kInt64))
        .message(
            3, ProtoWriter().message(1, ProtoWriter().message(5, ProtoWriter().packedVarints(1, {number}))));
}

/// A package whose main function classifies its input p [1, 3] with string or int64 labels.
std::string classifierModel(bool stringLabels) {
    const int labelType = stringLabels ? kString : kInt64;
    ProtoWriter list;
    if (stringLabels) {
        for (const char* label : {"cat", "dog", "owl"})
            list.message(1, stringValue(label));
    } else {
        for (int64_t label : {5, 6, 7})
            list.message(1, int64Value(label));
    }
    const ProtoWriter listType =
        ProtoWriter().message(2, ProtoWriter()
                                     .message(1, scalarType(labelType))
                                     .message(2, ProtoWriter().message(1, ProtoWriter().varint(1, 3))));
    const ProtoWriter classes = ProtoWriter().message(2, listType).message(3, ProtoWriter().message(3, list));
    const ProtoWriter dictType = ProtoWriter().message(
        4, ProtoWriter().message(1, scalarType(labelType)).message(2, scalarType(kFp64)));

    ProtoWriter classify;
    classify.bytes(1, "classify")
        .message(2, entry("probabilities", ProtoWriter().message(1, ProtoWriter().bytes(1, "p"))))
        .message(2, entry("classes", ProtoWriter().message(1, ProtoWriter().message(2, classes))))
        .message(3, named("label", scalarType(labelType)))
        .message(3, named("probs", dictType))
        .message(5, entry("name", stringValue("classify_0")));
    ProtoWriter block;
    block.bytes(2, "label").bytes(2, "probs").message(3, classify);
    ProtoWriter function;
    function.message(1, named("p", vectorType(kFp32, {1, 3})))
        .bytes(2, "CoreML7")
        .message(3, entry("CoreML7", block));
    ProtoWriter program;
    program.varint(1, 1).message(2, entry("main", function));

    ProtoWriter input;
    input.bytes(1, "p").message(
        3, ProtoWriter().message(5, ProtoWriter().packedVarints(1, {1, 3}).int64(2, 65568)));
    ProtoWriter description;
    description.message(1, input)
        .message(10, ProtoWriter()
                         .bytes(1, "label")
                         .message(3, ProtoWriter().message(stringLabels ? 3 : 1, ProtoWriter())))
        .message(10, ProtoWriter().bytes(1, "probs").message(3, ProtoWriter().message(6, ProtoWriter())))
        .bytes(11, "label")
        .bytes(12, "probs");
    return ProtoWriter().varint(1, 8).message(2, description).message(502, program).data();
}

fs::path writePackage(const fs::path& path, const std::string& model) {
    const nlohmann::json manifest = {{"fileFormatVersion", "1.0.0"},
                                     {"itemInfoEntries",
                                      {{"8C2F1A52-0D4E-4B7A-9B1E-3A5F6C7D8E9F",
                                        {{"author", "tests"},
                                         {"description", "The model program"},
                                         {"name", "model.mlmodel"},
                                         {"path", "com.apple.CoreML/model.mlmodel"}}}}},
                                     {"rootModelIdentifier", "8C2F1A52-0D4E-4B7A-9B1E-3A5F6C7D8E9F"}};
    fs::create_directories(path / "Data/com.apple.CoreML");
    std::ofstream(path / "Manifest.json") << manifest.dump(2);
    std::ofstream(path / "Data/com.apple.CoreML/model.mlmodel", std::ios::binary) << model;
    return path;
}

TEST(ClassifierCompilationTest, CompiledClassifiersDescribeAndPredictTheirOutputs) {
    for (bool stringLabels : {true, false}) {
        SCOPED_TRACE(stringLabels ? "string labels" : "int64 labels");
        TemporaryDirectory folder;
        const fs::path bundle = compileModel(
            writePackage(folder / "Classifier.mlpackage", classifierModel(stringLabels)), folder.path());

        std::ifstream file(bundle / "metadata.json");
        const nlohmann::json metadata = nlohmann::json::parse(file).at(0);
        EXPECT_EQ(metadata.at("predictedFeatureName"), "label");
        EXPECT_EQ(metadata.at("predictedProbabilitiesName"), "probs");
        const nlohmann::json& outputs = metadata.at("outputSchema");
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[0].at("type"), stringLabels ? "String" : "Int64");
        EXPECT_EQ(outputs[1].at("type"), "Dictionary");
        EXPECT_EQ(outputs[1].at("keyType"), stringLabels ? "String" : "Int64");

        const auto model = MLModel::load(bundle);
        EXPECT_EQ(model->modelDescription().predictedFeatureName, "label");
        EXPECT_EQ(model->modelDescription().predictedProbabilitiesName, "probs");
        auto p = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, MLMultiArrayDataType::float32);
        (*p)[0] = 0.25f;
        (*p)[1] = 0.25f;
        (*p)[2] = 0.5f;
        const auto output = model->prediction(
            MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"p", p}}));
        const MLFeatureValue label = *output->featureValue("label");
        const MLFeatureValue probs = *output->featureValue("probs");
        if (stringLabels) {
            EXPECT_EQ(label.stringValue(), "owl");
            EXPECT_EQ(probs.dictionaryValue(),
                      (MLFeatureValue::Dictionary{{"cat", 0.25}, {"dog", 0.25}, {"owl", 0.5}}));
        } else {
            EXPECT_EQ(label.int64Value(), 7);
            EXPECT_EQ(probs.int64KeyedDictionaryValue(),
                      (MLFeatureValue::Int64KeyedDictionary{{5, 0.25}, {6, 0.25}, {7, 0.5}}));
        }
    }
}

}  // namespace
}  // namespace platform::ml
