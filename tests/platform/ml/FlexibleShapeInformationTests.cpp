// The program's FlexibleShapeInformation attribute: its plausible spellings are read, what cannot be
// read is ignored with a log line, and it completes (never overrides) what metadata.json says.

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/log/LogSink.hpp"
#include "platform/ml/FlexibleShapeInformation.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/program/Parser.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::RecordingLogSink;
using tessaphone::testing::TemporaryDirectory;

/// y = relu(x), x declared [1, ?], with the function attribute list `attributes` ("" for none).
std::string program(const std::string& attributes) {
    // The attribute list goes in brackets between the parameters and the body; x's second
    // dimension is left open, which the flexible shape information then constrains.
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?]> x)" +
           (attributes.empty() ? std::string() : " [" + attributes + "]") +
           " {\n        tensor<fp32, [1, ?]> y = relu(x = x)[name = string(\"act\")];\n    } -> (y);\n}\n";
}

// Spellings of the attribute.
const std::string kTupleOfRanges =
    "FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [2]>>>, tuple<string, "
    "dict<string, tensor<int32, [2, 2]>>>>((\"DefaultShapes\", {{\"x\", [1, 4]}}), (\"RangeDims\", {{\"x\", "
    "[[1, 1], [2, 8]]}}))";
// The members of the outer tuple in a parenthesized group of their own.
const std::string kGroupedTupleWithLists =
    "FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, "
    "dict<string, list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", {{\"x\", [1, 4]}}), (\"RangeDims\", "
    "{{\"x\", [[1, 1], [1, 16]]}})))";
// No DefaultShapes section, so the expected default shape is empty.
const std::string kDictOfEnumerated =
    "FlexibleShapeInformation = dict<string, dict<string, tensor<int32, [?, 2]>>>({{\"EnumeratedShapes\", "
    "{{\"x\", [[1, 2], [1, 5]]}}}})";
// The default is given as pairs nested in tuples, and the enumerated shapes as a dict of named
// shapes whose names the expected result drops.
const std::string kListsAndNamedShapes =
    "FlexibleShapeInformation = tuple<tuple<string, tuple<tuple<string, list<int32, 2>>>>, tuple<string, "
    "dict<string, dict<string, tensor<int32, [2]>>>>>((\"DefaultShapes\", ((\"x\", [1, 3]))), "
    "(\"EnumeratedShapes\", {{\"x\", {{\"small\", [1, 3]}, {\"large\", [1, 6]}}}}))";
// The upper bound -1 is kept as given in the expected range.
const std::string kUnboundedRange =
    "FlexibleShapeInformation = tuple<tuple<string, dict<string, list<tensor<int32, [2]>, "
    "2>>>>((\"RangeDims\", "
    "{{\"x\", [[1, 1], [1, -1]]}}))";

// Every case reads the first function of the parsed program, main.
program::Program parse(const std::string& text) {
    return program::parseProgram(text, program::ParseOptions{"test.mil", {}});
}

// A range constraint with no enumerated shapes.
MLMultiArrayShapeConstraint ranges(std::vector<MLSizeRange> sizes) {
    return {MLMultiArrayShapeConstraintType::range, {}, std::move(sizes)};
}

// An enumerated constraint with no ranges.
MLMultiArrayShapeConstraint enumerated(std::vector<std::vector<int64_t>> shapes) {
    return {MLMultiArrayShapeConstraintType::enumerated, std::move(shapes), {}};
}

TEST(FlexibleShapeInformationTest, ReadsThePlausibleSpellings) {
    struct Case {
        const char* name;
        std::string attribute;
        FlexibleInputShape expected;
    };
    const std::vector<Case> cases = {
        {"tuple of (name, dict) sections",
         kTupleOfRanges,
         {{1, 4}, ranges({MLSizeRange::fromBounds(1, 1), MLSizeRange::fromBounds(2, 8)})}},
        {"grouped tuple, list of ranges",
         kGroupedTupleWithLists,
         {{1, 4}, ranges({MLSizeRange::fromBounds(1, 1), MLSizeRange::fromBounds(1, 16)})}},
        {"dict of sections", kDictOfEnumerated, {{}, enumerated({{1, 2}, {1, 5}})}},
        {"lists, nested pairs and named shapes",
         kListsAndNamedShapes,
         {{1, 3}, enumerated({{1, 3}, {1, 6}})}},
        {"unbounded range",
         kUnboundedRange,
         {{}, ranges({MLSizeRange::fromBounds(1, 1), MLSizeRange::fromBounds(1, -1)})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const program::Program parsed = parse(program(c.attribute));
        const auto shapes = readFlexibleShapeInformation(parsed.functions.at(0));
        // Exactly one entry, for the single input x.
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes.at("x"), c.expected);
    }
}

TEST(FlexibleShapeInformationTest, IgnoresWhatItCannotReadWithALogLine) {
    RecordingLogSink sink;
    log::ScopedLogSink scoped(sink);
    const std::vector<std::string> unreadable = {
        "FlexibleShapeInformation = string(\"DefaultShapes: x [1, 4]\")",
        "FlexibleShapeInformation = tuple<string, int32>(\"RangeDims\", 5)",
        // Ranges that are not [lower, upper] pairs, and an upper bound below the lower one.
        "FlexibleShapeInformation = dict<string, dict<string, tensor<int32, [3]>>>({{\"RangeDims\", {{\"x\", "
        "[1, 2, 3]}}}})",
        "FlexibleShapeInformation = dict<string, dict<string, tensor<int32, [1, 2]>>>({{\"RangeDims\", "
        "{{\"x\", "
        "[[5, 2]]}}}})",
        "FlexibleShapeInformation = dict<string, dict<string, tensor<fp32, [2]>>>({{\"DefaultShapes\", "
        "{{\"x\", "
        "[1.0, 4.0]}}}})",
    };
    for (const std::string& attribute : unreadable) {
        SCOPED_TRACE(attribute);
        // Counting entries before each parse shows the log line comes from this attribute and not
        // from an earlier case.
        const size_t before = sink.entries().size();
        const program::Program parsed = parse(program(attribute));
        EXPECT_TRUE(readFlexibleShapeInformation(parsed.functions.at(0)).empty());
        const auto entries = sink.entries();
        ASSERT_GT(entries.size(), before);
        // The category and the word "ignored" mark the entry as the reader dropping the attribute.
        EXPECT_EQ(entries.back().category, "FlexibleShapeInformation");
        EXPECT_NE(entries.back().message.find("ignored"), std::string::npos) << entries.back().message;
    }
    // Forms the parser cannot read at all are skipped with the attribute, and the program still loads.
    for (const std::string& attribute :
         {std::string("FlexibleShapeInformation = shapes<x, [1, ?]>(DefaultShapes), next = int32(2)"),
          std::string("FlexibleShapeInformation = tuple<string, string>(\"RangeDims\", x)"),
          std::string("FlexibleShapeInformation = tuple<string, dims<4>>(\"RangeDims\", dims(1, [2, 3])), "
                      "next = int32(2)")}) {
        SCOPED_TRACE(attribute);
        const program::Program parsed = parse(program(attribute));
        EXPECT_TRUE(readFlexibleShapeInformation(parsed.functions.at(0)).empty());
        // When an attribute follows the unreadable one, it alone survives, so parsing resumed
        // after skipping the bad value.
        if (attribute.find("next") != std::string::npos) {
            ASSERT_EQ(parsed.functions.at(0).attributes.size(), 1u);
            EXPECT_EQ(parsed.functions.at(0).attributes[0].name, "next");
        }
    }
    // No attribute, no entries and nothing to say.
    const size_t before = sink.entries().size();
    // An empty attribute text yields a function without attributes, and reading it logs nothing.
    EXPECT_TRUE(readFlexibleShapeInformation(parse(program("")).functions.at(0)).empty());
    EXPECT_EQ(sink.entries().size(), before);
}

TEST(FlexibleShapeInformationTest, KeepsOnlyWhatFitsTheDeclaredType) {
    // Declared [1, ?]: the first dimension is fixed at 1 and the second, -1, is open.
    const std::vector<int64_t> declared = {1, -1};
    const auto range = ranges({MLSizeRange::fromBounds(1, 1), MLSizeRange::fromBounds(2, 8)});
    struct Case {
        const char* name;
        FlexibleInputShape given;
        std::optional<FlexibleInputShape> kept;
    };
    // A default of rank 1 is dropped while the range stays; a first range of 2...3 excludes the
    // fixed 1, so the ranges go and the default stays; one enumerated shape of rank 3 discards the
    // whole set even though [1, 2] fits, and with nothing left the result is nullopt; a first
    // dimension of 2 fails the fixed 1 for both default and shapes.
    const std::vector<Case> cases = {
        {"all fits", {{1, 4}, range}, FlexibleInputShape{{1, 4}, range}},
        {"default of another rank", {{4}, range}, FlexibleInputShape{{}, range}},
        {"range excluding the fixed size",
         {{1, 4}, ranges({MLSizeRange::fromBounds(2, 3), MLSizeRange::fromBounds(2, 8)})},
         FlexibleInputShape{{1, 4}, {}}},
        {"enumerated shape of another rank", {{}, enumerated({{1, 2}, {1, 2, 3}})}, std::nullopt},
        {"enumerated shape with another fixed size", {{2, 2}, enumerated({{1, 2}, {2, 2}})}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fittedToDeclaredShape(c.given, declared, "main.x"), c.kept);
    }
}

// ---- Through MLModel ----

/// metadata.json for input x (`inputEntry` completed with name and type) and output y.
void writeMetadata(const fs::path& root, nlohmann::ordered_json inputEntry) {
    // Callers give only shape and flexibility keys; name, type and dataType are filled in here.
    inputEntry["name"] = "x";
    inputEntry["type"] = "MultiArray";
    inputEntry["dataType"] = "Float32";
    nlohmann::ordered_json model = {
        {"metadataOutputVersion", "3.0"},
        {"inputSchema", nlohmann::ordered_json::array({inputEntry})},
        {"outputSchema", {{{"name", "y"}, {"type", "MultiArray"}, {"dataType", "Float32"}, {"shape", "[]"}}}},
        {"stateSchema", nlohmann::ordered_json::array()}};
    std::ofstream(root / "metadata.json") << nlohmann::ordered_json::array({model}).dump(2);
}

fs::path bundle(const fs::path& root, const std::string& attribute,
                const std::optional<nlohmann::ordered_json>& inputEntry) {
    MlBundleWriter(root).write(program(attribute));
    // With no entry no metadata.json is written, so only the program describes x.
    if (inputEntry) writeMetadata(root, *inputEntry);
    return root;
}

/// Runs the model on x of shape `shape`; returns the error's message, or "" when it ran.
std::string run(const MLModel& model, const std::vector<int64_t>& shape) {
    // x is filled with -1, 0, 1, ... in order; only y's shape is compared, and relu keeps it equal
    // to x's.
    auto x = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < x->count(); ++i)
        (*x)[i] = -1.0f + static_cast<float>(i);
    try {
        const auto y = model
                           .prediction(MLDictionaryFeatureProvider(
                               std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", x}}))
                           ->featureValue("y")
                           ->multiArrayValue();
        EXPECT_EQ(y->shape(), shape);
        return {};
    } catch (const MLModelError& error) {
        // A refused shape must be reported as invalid input, not as any other error kind.
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput) << error.what();
        return error.what();
    }
}

TEST(FlexibleShapeInformationTest, TheProgramConstrainsInputsMetadataLeavesOpen) {
    // Flexibility is flagged with a shape of [1, 4] but neither ranges nor enumerated shapes, so
    // any constraint has to come from the program.
    const nlohmann::ordered_json flexibleWithoutConstraint = {{"shape", "[1, 4]"},
                                                              {"hasShapeFlexibility", "1"}};
    const nlohmann::ordered_json flexibleWithoutShape = {{"hasShapeFlexibility", "1"}};
    struct Case {
        const char* name;
        std::string attribute;
        std::optional<nlohmann::ordered_json> input;  // nothing: no metadata.json
        std::vector<int64_t> defaultShape;
        std::vector<std::vector<int64_t>> accepted;
        std::vector<std::vector<int64_t>> refused;
        std::string allowed;  // in the refusal message
    };
    // In the first case [1, 1] is refused because the program's second range starts at 2; with
    // enumerated shapes the default stays metadata's [1, 4] although [1, 4] itself is refused;
    // when metadata lists enumerated shapes, [1, 8] fits the program's range yet is refused;
    // without metadata.json the default is [1, 1] and the second dimension accepts any size.
    const std::vector<Case> cases = {
        {"ranges from the program",
         kTupleOfRanges,
         flexibleWithoutConstraint,
         {1, 4},
         {{1, 2}, {1, 8}},
         {{1, 1}, {1, 9}, {2, 4}},
         "[1, 2...8]"},
        {"enumerated shapes from the program",
         kDictOfEnumerated,
         flexibleWithoutConstraint,
         {1, 4},
         {{1, 2}, {1, 5}},
         {{1, 3}, {1, 4}},
         "one of [1, 2], [1, 5]"},
        {"the program's default shape where metadata gives none",
         kListsAndNamedShapes,
         flexibleWithoutShape,
         {1, 3},
         {{1, 3}, {1, 6}},
         {{1, 4}},
         "one of [1, 3], [1, 6]"},
        {"metadata's constraint wins",
         kTupleOfRanges,
         nlohmann::ordered_json{
             {"shape", "[1, 3]"}, {"hasShapeFlexibility", "1"}, {"enumeratedShapes", "[[1, 3], [1, 9]]"}},
         {1, 3},
         {{1, 3}, {1, 9}},
         {{1, 4}, {1, 8}},
         "one of [1, 3], [1, 9]"},
        {"an unreadable attribute changes nothing",
         "FlexibleShapeInformation = tuple<string, int32>(\"RangeDims\", 5)",
         flexibleWithoutConstraint,
         {1, 4},
         {{1, 1}, {1, 30}},
         {{2, 4}},
         "[1, ?]"},
        {"without metadata.json the declared type governs",
         kTupleOfRanges,
         std::nullopt,
         {1, 1},
         {{1, 1}, {1, 30}},
         {{2, 4}},
         "[1, 0...]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder and log sink per case, so the override check only sees this case's log
        // lines.
        TemporaryDirectory folder;
        RecordingLogSink sink;
        log::ScopedLogSink scoped(sink);
        const auto model = MLModel::load(bundle(folder / "Flexible.mlmodelc", c.attribute, c.input));
        // The default shape comes from metadata.json when it gives one, otherwise from the program
        // or the declared type.
        EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
                  c.defaultShape);
        for (const auto& shape : c.accepted)
            EXPECT_EQ(run(*model, shape), "") << formatShape(shape);
        for (const auto& shape : c.refused) {
            const std::string message = run(*model, shape);
            // The refusal must quote the input name, the refused shape and the allowed shapes as
            // text.
            EXPECT_NE(message.find("\"x\""), std::string::npos) << message;
            EXPECT_NE(message.find(formatShape(shape)), std::string::npos) << message;
            EXPECT_NE(message.find(c.allowed), std::string::npos) << message;
        }
        // Only in the override case must a log line say that metadata.json won over the program.
        if (std::string(c.name) == "metadata's constraint wins") {
            bool logged = false;
            for (const auto& entry : sink.entries())
                logged = logged || entry.message.find("metadata.json wins") != std::string::npos;
            EXPECT_TRUE(logged);
        }
    }
}

}  // namespace
}  // namespace platform::ml
