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
#include "tests/support/MlPackageProto.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using namespace tessaphone::testing;

/// A package whose main function classifies its input p [1, 3] with string or int64 labels.
std::string classifierModel(bool stringLabels) {
    // One labelType serves both the label output and the dictionary key, so the label kind and the
    // probability keys always agree.
    const int labelType = stringLabels ? kString : kInt64;
    ProtoWriter list;
    if (stringLabels) {
        // Three labels match the three probabilities in p [1, 3], and classify pairs them with the
        // probabilities in this order.
        for (const char* label : {"cat", "dog", "owl"})
            list.message(1, stringValue(label));
    } else {
        for (int64_t label : {5, 6, 7})
            list.message(1, int64Value({}, {label}));
    }
    const ProtoWriter listType =
        ProtoWriter().message(2, ProtoWriter()
                                     .message(1, valueType(labelType, {}))
                                     .message(2, ProtoWriter().message(1, ProtoWriter().varint(1, 3))));
    // classes carries both a list type of length 3 and the list value built above.
    const ProtoWriter classes = ProtoWriter().message(2, listType).message(3, ProtoWriter().message(3, list));
    const ProtoWriter dictType = ProtoWriter().message(
        4, ProtoWriter().message(1, valueType(labelType, {})).message(2, valueType(kFp64, {})));

    // classify reads p as its probabilities and yields the label and the probability dictionary,
    // which the block returns in that order.
    const Operation classify{"classify",
                             {{"probabilities", {"p"}}, {"classes", {{classes}}}},
                             {named("label", valueType(labelType, {})), named("probs", dictType)},
                             "classify_0"};
    const ProtoWriter program =
        mlProgram({{"main", mlFunction({named("p", valueType(kFp32, {1, 3}))}, "CoreML7",
                                       block({}, {classify}, {"label", "probs"}))}});

    ProtoWriter description;
    // The label's description picks a different nested field for string and int64 labels, so the
    // compiled metadata reports "String" or "Int64" to match the program.
    description.message(1, arrayFeature("p", {1, 3}))
        .message(10, ProtoWriter()
                         .bytes(1, "label")
                         .message(3, ProtoWriter().message(stringLabels ? 3 : 1, ProtoWriter())))
        .message(10, ProtoWriter().bytes(1, "probs").message(3, ProtoWriter().message(6, ProtoWriter())))
        .bytes(11, "label")
        .bytes(12, "probs");
    return modelFile(8, description, program);
}

fs::path writePackage(const fs::path& path, const std::string& model) {
    // No weight file is written; every value the program uses is written inline.
    return MlPackage{.model = model, .writeWeights = false}.write(path);
}

// Both label kinds run through the same checks, and SCOPED_TRACE names the kind in any failure
// message.
TEST(ClassifierCompilationTest, CompiledClassifiersDescribeAndPredictTheirOutputs) {
    for (bool stringLabels : {true, false}) {
        SCOPED_TRACE(stringLabels ? "string labels" : "int64 labels");
        // A fresh directory for each kind keeps the two bundles apart.
        TemporaryDirectory folder;
        const fs::path bundle = compileModel(
            writePackage(folder / "Classifier.mlpackage", classifierModel(stringLabels)), folder.path());

        std::ifstream file(bundle / "metadata.json");
        // metadata.json holds an array of model entries; at(0) takes the first and throws if the
        // array is empty.
        const nlohmann::json metadata = nlohmann::json::parse(file).at(0);
        EXPECT_EQ(metadata.at("predictedFeatureName"), "label");
        EXPECT_EQ(metadata.at("predictedProbabilitiesName"), "probs");
        const nlohmann::json& outputs = metadata.at("outputSchema");
        // ASSERT stops the case here, so outputs[1] below is never read past the end.
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[0].at("type"), stringLabels ? "String" : "Int64");
        EXPECT_EQ(outputs[1].at("type"), "Dictionary");
        EXPECT_EQ(outputs[1].at("keyType"), stringLabels ? "String" : "Int64");

        const auto model = MLModel::load(bundle);
        EXPECT_EQ(model->modelDescription().predictedFeatureName, "label");
        EXPECT_EQ(model->modelDescription().predictedProbabilitiesName, "probs");
        // With probabilities 0.25, 0.25 and 0.5 the largest is at index 2, so the label is the
        // third class: "owl" or 7.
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
            // Each label keys its own probability, so the dictionary mirrors p in class order.
            EXPECT_EQ(probs.dictionaryValue(),
                      (MLFeatureValue::Dictionary{{"cat", 0.25}, {"dog", 0.25}, {"owl", 0.5}}));
        } else {
            EXPECT_EQ(label.int64Value(), 7);
            // Int64 labels come back through the int64-keyed accessor rather than dictionaryValue.
            EXPECT_EQ(probs.int64KeyedDictionaryValue(),
                      (MLFeatureValue::Int64KeyedDictionary{{5, 0.25}, {6, 0.25}, {7, 0.5}}));
        }
    }
}

}  // namespace
}  // namespace platform::ml
