// Classifier bundles (softmax → classify) through the model API: the predicted label comes back as a
// string or int64 feature and the class probabilities as a dictionary keyed by the labels.

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

// Class lists as program literals, three entries each to match the [1, 3] logits.
const std::string kStringClasses = "list<string, 3>([\"cat\", \"dog\", \"owl\"])";
const std::string kIntegerClasses = "list<int64, 3>([10, 20, 30])";

/// logits [1, 3] → softmax → classify; results `classLabel` and `classLabel_probs`.
std::string classifierProgram(const std::string& classes, const std::string& labelType,
                              const std::string& dictType,
                              const std::string& inputType = "tensor<fp32, [1, 3]>") {
    // The label and dictionary types are spliced in as given, so callers can declare types that
    // contradict the classes and check that loading refuses them; inputType sets the type of both
    // logits and the softmax result p.
    return "program(1.3)\n{\n    func main<ios17>(" + inputType +
           " logits) {\n"
           "        " +
           inputType +
           " p = softmax(axis = int32(-1), x = logits)[name = string(\"softmax\")];\n"
           "        " +
           labelType + " classLabel, " + dictType + " classLabel_probs = classify(classes = " + classes +
           ", probabilities = p)[name = string(\"classify\")];\n"
           "    } -> (classLabel, classLabel_probs);\n}\n";
}

// MlBundleWriter writes the program into root, and root is returned so a load can be chained onto
// it.
fs::path writeBundle(const fs::path& root, const std::string& program) {
    MlBundleWriter(root).write(program);
    return root;
}

/// metadata.json with the input `logits` and the two outputs described as given.
void writeMetadata(const fs::path& root, const nlohmann::ordered_json& outputs,
                   const nlohmann::ordered_json& extra = nlohmann::ordered_json::object()) {
    // Only the input is fixed here; each caller decides how the outputs are described, including
    // descriptions that contradict the program.
    nlohmann::ordered_json model = {
        {"metadataOutputVersion", "3.0"},
        {"specificationVersion", 8},
        {"inputSchema",
         {{{"name", "logits"}, {"type", "MultiArray"}, {"dataType", "Float32"}, {"shape", "[1, 3]"}}}},
        {"outputSchema", outputs},
        {"stateSchema", nlohmann::ordered_json::array()}};
    // Keys in extra are set after the schemas, overwriting any entry of the same name.
    for (const auto& [key, value] : extra.items())
        model[key] = value;
    // The file holds an array with the single model entry, indented by two spaces.
    std::ofstream(root / "metadata.json") << nlohmann::ordered_json::array({model}).dump(2);
}

// Wraps the values as the input named logits, the name the program declares.
MLDictionaryFeatureProvider logits(std::vector<float> values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, MLMultiArrayDataType::float32);
    for (size_t i = 0; i < values.size(); ++i)
        (*array)[static_cast<int64_t>(i)] = values[i];
    return MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"logits", array}});
}

// Reference softmax computed in double, for comparing the model's probabilities within a
// tolerance.
std::vector<double> softmax(const std::vector<float>& x) {
    double sum = 0;
    std::vector<double> result;
    for (float v : x)
        sum += std::exp(static_cast<double>(v));
    for (float v : x)
        result.push_back(std::exp(static_cast<double>(v)) / sum);
    return result;
}

TEST(ClassifierModelTest, PredictsTheLabelAndTheProbabilityOfEveryClass) {
    const std::vector<float> input = {0.5f, 2.0f, -1.0f};
    // For {0.5, 2.0, -1.0} the exponentials are about 1.649, 7.389 and 0.368, summing to 9.406, so
    // expected is about {0.175, 0.786, 0.039}.
    const std::vector<double> expected = softmax(input);
    TemporaryDirectory folder;

    {
        SCOPED_TRACE("string classes");
        const auto model = MLModel::load(writeBundle(
            folder / "Strings.mlmodelc", classifierProgram(kStringClasses, "string", "dict<string, fp64>")));
        const MLModelDescription& description = model->modelDescription();
        EXPECT_EQ(description.outputDescriptionsByName.at("classLabel").type, MLFeatureType::string);
        const MLFeatureDescription& probs = description.outputDescriptionsByName.at("classLabel_probs");
        EXPECT_EQ(probs.type, MLFeatureType::dictionary);
        // The dictionary's key type follows the string classes.
        EXPECT_EQ(probs.dictionaryConstraint, MLDictionaryConstraint{MLFeatureType::string});
        EXPECT_EQ(description.predictedFeatureName, "classLabel");
        EXPECT_EQ(description.predictedProbabilitiesName, "classLabel_probs");

        const auto output = model->prediction(logits(input));
        EXPECT_EQ(output->featureValue("classLabel")->type(), MLFeatureType::string);
        // The largest logit, 2.0, is the second entry, so the label is "dog".
        EXPECT_EQ(output->featureValue("classLabel")->stringValue(), "dog");
        const MLFeatureValue::Dictionary probabilities =
            output->featureValue("classLabel_probs")->dictionaryValue();
        // The size is checked first, so a missing or extra class stops the case before the
        // lookups.
        ASSERT_EQ(probabilities.size(), 3u);
        EXPECT_NEAR(probabilities.at("cat"), expected[0], 1e-6);
        EXPECT_NEAR(probabilities.at("dog"), expected[1], 1e-6);
        EXPECT_NEAR(probabilities.at("owl"), expected[2], 1e-6);
    }
    {
        SCOPED_TRACE("int64 classes, fp16 program");
        // The program takes fp16 input, so softmax runs in half precision, while logits() still
        // hands over a float32 array.
        const auto model = MLModel::load(writeBundle(
            folder / "Integers.mlmodelc",
            classifierProgram(kIntegerClasses, "int64", "dict<int64, fp64>", "tensor<fp16, [1, 3]>")));
        EXPECT_EQ(
            model->modelDescription().outputDescriptionsByName.at("classLabel_probs").dictionaryConstraint,
            MLDictionaryConstraint{MLFeatureType::int64});
        const auto output = model->prediction(logits({3.0f, 1.0f, 2.0f}));
        EXPECT_EQ(output->featureValue("classLabel")->type(), MLFeatureType::int64);
        // For {3, 1, 2} the first logit is largest, so the label is the first class, 10.
        EXPECT_EQ(output->featureValue("classLabel")->int64Value(), 10);
        const auto value = *output->featureValue("classLabel_probs");
        EXPECT_EQ(value.type(), MLFeatureType::dictionary);
        // With int64 keys the string-keyed view is empty; the probabilities are found only in the
        // int64-keyed one.
        EXPECT_TRUE(value.dictionaryValue().empty());
        const MLFeatureValue::Int64KeyedDictionary probabilities = value.int64KeyedDictionaryValue();
        // Reference about {0.665, 0.090, 0.245}: exponentials 20.09, 2.72 and 7.39 over their sum
        // 30.19.
        const std::vector<double> reference = softmax({3.0f, 1.0f, 2.0f});
        ASSERT_EQ(probabilities.size(), 3u);
        // fp16 softmax: about three significant digits.
        EXPECT_NEAR(probabilities.at(10), reference[0], 2e-3);
        EXPECT_NEAR(probabilities.at(20), reference[1], 2e-3);
        EXPECT_NEAR(probabilities.at(30), reference[2], 2e-3);
    }
}

TEST(ClassifierModelTest, MetadataDescribesTheClassifierOutputs) {
    using json = nlohmann::ordered_json;
    const json label = {{"name", "classLabel"}, {"type", "String"}};
    // probs gives no keyType, yet the loaded constraint still comes out as string keys, taken from
    // the program.
    const json probs = {{"name", "classLabel_probs"},
                        {"type", "Dictionary"},
                        {"formattedType", "Dictionary (String \u2192 Double)"}};
    TemporaryDirectory folder;
    const std::string program = classifierProgram(kStringClasses, "string", "dict<string, fp64>");

    const fs::path good = writeBundle(folder / "Good.mlmodelc", program);
    // extra adds both predicted-name keys beside the schemas.
    writeMetadata(
        good, json::array({label, probs}),
        {{"predictedFeatureName", "classLabel"}, {"predictedProbabilitiesName", "classLabel_probs"}});
    const auto model = MLModel::load(good);
    EXPECT_EQ(model->modelDescription().predictedFeatureName, "classLabel");
    EXPECT_EQ(model->modelDescription().outputDescriptionsByName.at("classLabel_probs").dictionaryConstraint,
              MLDictionaryConstraint{MLFeatureType::string});
    // With logits {0, 0, 1} the third class wins.
    EXPECT_EQ(model->prediction(logits({0, 0, 1}))->featureValue("classLabel")->stringValue(), "owl");

    // An output backing is for multi-arrays only.
    MLPredictionOptions options;
    // A float32 backing for the string label output; prediction must refuse it as invalid input
    // instead of writing into it.
    options.outputBackings["classLabel"] =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::float32);
    // The call must throw; reaching ADD_FAILURE means the backing was accepted.
    try {
        (void)model->prediction(logits({0, 0, 1}), options);
        ADD_FAILURE() << "backed a string output";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput) << error.what();
    }

    // metadata.json promising other kinds than the program makes.
    struct Case {
        const char* name;
        json outputs;
    };
    // Each case keeps the program unchanged and alters one output's description so that it
    // contradicts what classify produces.
    const std::vector<Case> mismatches = {
        {"label as a multi-array",
         json::array(
             {{{"name", "classLabel"}, {"type", "MultiArray"}, {"dataType", "Float32"}, {"shape", "[1]"}},
              probs})},
        {"label as int64", json::array({{{"name", "classLabel"}, {"type", "Int64"}}, probs})},
        {"probabilities keyed by int64",
         json::array({label, {{"name", "classLabel_probs"}, {"type", "Dictionary"}, {"keyType", "Int64"}}})},
    };
    for (const Case& c : mismatches) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bundle directory, named after the case.
        const fs::path bundle = writeBundle(folder / (std::string(c.name) + ".mlmodelc"), program);
        writeMetadata(bundle, c.outputs);
        try {
            (void)MLModel::load(bundle);
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), MLModelError::Kind::invalidDescription) << error.what();
            // The message must name metadata.json as the source of the contradiction.
            EXPECT_NE(std::string(error.what()).find("metadata.json describes output"), std::string::npos)
                << error.what();
        }
    }
}

// No metadata.json is written here; each program contradicts itself, and loading must refuse it as
// an invalid description.
TEST(ClassifierModelTest, MalformedClassifiersAreRefusedAtLoad) {
    struct Case {
        const char* name;
        std::string program;
        const char* mentions;
    };
    // Each case breaks one rule: two classes for three probabilities, classes as a tensor instead
    // of a list, a label type other than the class type, and dictionary keys not of the class
    // type; mentions is text the error message must contain.
    const std::vector<Case> cases = {
        {"length mismatch",
         classifierProgram("list<string, 2>([\"cat\", \"dog\"])", "string", "dict<string, fp64>"), "classes"},
        {"classes not a list",
         classifierProgram("tensor<string, [3]>([\"cat\", \"dog\", \"owl\"])", "string",
                           "dict<string, fp64>"),
         "list"},
        {"label declared int64 for string classes",
         classifierProgram(kStringClasses, "int64", "dict<string, fp64>"), "classLabel"},
        {"probabilities declared keyed by int64",
         classifierProgram(kStringClasses, "string", "dict<int64, fp64>"), "dict<string, fp64>"},
    };
    TemporaryDirectory folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)MLModel::load(writeBundle(folder / (std::string(c.name) + ".mlmodelc"), c.program));
            ADD_FAILURE() << "loaded";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), MLModelError::Kind::invalidDescription) << error.what();
            // The fragment ties the refusal to the part of the program that is wrong.
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace platform::ml
