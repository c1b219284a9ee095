/*
 * Checks how BundleMetadata parsing turns a compiled model bundle's metadata.json into a model
 * description. That description holds input, output and state features, shape constraints and
 * creator metadata. The parser must accept flags as strings, numbers or booleans and shapes as
 * text or arrays. It must also take a bare object as well as a one-element array, and it picks
 * per-function schemas by name. Malformed files throw MLModelError of kind invalidDescription with
 * the file path and the failing part in the message, and a file missing from disk throws kind io.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/ml/BundleMetadata.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

using Type = MLMultiArrayDataType;
using ConstraintType = MLMultiArrayShapeConstraintType;

/// A compiled bundle's metadata.json as the compiler writes it: string flags, shapes as text.
constexpr const char* realisticMetadata = R"json([
  {
    "metadataOutputVersion" : "3.0",
    "shortDescription" : "Joint network",
    "author" : "Speech team",
    "license" : "Apache-2.0",
    "version" : "2.1",
    "userDefinedMetadata" : {
      "com.github.apple.coremltools.source" : "torch==2.5.1",
      "com.github.apple.coremltools.version" : "8.1",
      "vocab_size" : 1025
    },
    "availability" : { "macOS" : "13.0", "iOS" : "16.0" },
    "inputSchema" : [
      {
        "hasShapeFlexibility" : "0",
        "isOptional" : "0",
        "dataType" : "Float32",
        "formattedType" : "MultiArray (Float32 1 × 1024 × 1)",
        "shortDescription" : "",
        "shape" : "[1, 1024, 1]",
        "name" : "encoder_step",
        "type" : "MultiArray"
      },
      {
        "hasShapeFlexibility" : "1",
        "isOptional" : "1",
        "dataType" : "Float16",
        "formattedType" : "MultiArray (Float16 1 × 1...448)",
        "shape" : "[]",
        "shapeRange" : "[[1, 1], [1, 448]]",
        "shapeFlexibility" : "1 × 1...448",
        "name" : "tokens",
        "type" : "MultiArray"
      },
      {
        "hasShapeFlexibility" : true,
        "isOptional" : false,
        "dataType" : "Int32",
        "shape" : "[1, 3]",
        "enumeratedShapes" : "[[1, 3], [1, 5]]",
        "name" : "lengths",
        "type" : "MultiArray"
      }
    ],
    "outputSchema" : [
      {
        "hasShapeFlexibility" : "0",
        "isOptional" : "0",
        "dataType" : "Int32",
        "formattedType" : "MultiArray (Int32 1 × 1 × 1)",
        "shape" : "[1, 1, 1]",
        "name" : "token_id",
        "type" : "MultiArray"
      },
      { "name" : "scores", "type" : "MultiArray", "dataType" : "Double", "shape" : "" }
    ],
    "stateSchema" : [
      { "name" : "k_cache", "type" : "State", "dataType" : "Float16", "shape" : "[1, 4, 448, 64]",
        "isOptional" : "0", "hasShapeFlexibility" : "0" }
    ],
    "modelParameters" : [],
    "specificationVersion" : 7,
    "computePrecision" : "Float16",
    "isUpdatable" : "0",
    "mlProgramOperationTypeHistogram" : { "Ios16.mul" : 2, "Ios16.linear" : 1 },
    "modelType" : { "name" : "MLModelType_mlProgram" },
    "generatedClassName" : "JointDecision",
    "method" : "predict"
  }
])json";

// The file path argument is used only in error messages. Here parsing succeeds, so only the parsed
// content is checked.
TEST(BundleMetadataTest, ReadsARealisticFile) {
    const BundleMetadata metadata = parseBundleMetadata(realisticMetadata, "Joint.mlmodelc/metadata.json");
    const MLModelDescription& description = metadata.description;
    EXPECT_TRUE(metadata.hasFeatureSchemas);

    const MLFeatureDescription& step = description.inputDescriptionsByName.at("encoder_step");
    EXPECT_EQ(step.type, MLFeatureType::multiArray);
    EXPECT_FALSE(step.isOptional);
    EXPECT_EQ(step.multiArrayConstraint->dataType, Type::float32);
    EXPECT_EQ(step.multiArrayConstraint->shape, (std::vector<int64_t>{1, 1024, 1}));
    // A feature without flexibility gets the unspecified constraint type, and its single fixed
    // shape is stored in shape.
    EXPECT_EQ(step.multiArrayConstraint->shapeConstraint.type, ConstraintType::unspecified);

    // A flexible optional input without a default shape takes the lower bounds.
    const MLFeatureDescription& tokens = description.inputDescriptionsByName.at("tokens");
    EXPECT_TRUE(tokens.isOptional);
    EXPECT_EQ(tokens.multiArrayConstraint->dataType, Type::float16);
    EXPECT_EQ(tokens.multiArrayConstraint->shape, (std::vector<int64_t>{1, 1}));
    const auto& ranges = tokens.multiArrayConstraint->shapeConstraint;
    EXPECT_EQ(ranges.type, ConstraintType::range);
    ASSERT_EQ(ranges.sizeRangeForDimension.size(), 2u);
    // For the range [1, 448] the dimension stores location 1 and length 448, and upperBound()
    // reports 448.
    EXPECT_EQ(ranges.sizeRangeForDimension[1].location, 1);
    EXPECT_EQ(ranges.sizeRangeForDimension[1].length, 448);
    EXPECT_EQ(ranges.sizeRangeForDimension[1].upperBound(), 448);

    const auto& lengths = *description.inputDescriptionsByName.at("lengths").multiArrayConstraint;
    EXPECT_EQ(lengths.dataType, Type::int32);
    // enumeratedShapes arrives as a string and is parsed into a list of shapes. Here the flags are
    // real booleans rather than strings.
    EXPECT_EQ(lengths.shapeConstraint.type, ConstraintType::enumerated);
    EXPECT_EQ(lengths.shapeConstraint.enumeratedShapes, (std::vector<std::vector<int64_t>>{{1, 3}, {1, 5}}));

    EXPECT_EQ(description.outputDescriptionsByName.at("token_id").multiArrayConstraint->shape,
              (std::vector<int64_t>{1, 1, 1}));
    const auto& scores = *description.outputDescriptionsByName.at("scores").multiArrayConstraint;
    // The dataType "Double" maps to float64, and an empty shape string gives an empty shape
    // instead of an error.
    EXPECT_EQ(scores.dataType, Type::float64);
    EXPECT_TRUE(scores.shape.empty());

    // Entries in stateSchema land in stateDescriptionsByName with a state constraint, and their
    // shape is stored as bufferShape.
    const MLFeatureDescription& cache = description.stateDescriptionsByName.at("k_cache");
    EXPECT_EQ(cache.type, MLFeatureType::state);
    ASSERT_TRUE(cache.stateConstraint.has_value());
    EXPECT_EQ(cache.stateConstraint->bufferShape, (std::vector<int64_t>{1, 4, 448, 64}));
    EXPECT_EQ(cache.stateConstraint->dataType, Type::float16);

    EXPECT_EQ(description.metadata.author, "Speech team");
    EXPECT_EQ(description.metadata.description, "Joint network");
    EXPECT_EQ(description.metadata.versionString, "2.1");
    EXPECT_EQ(description.metadata.license, "Apache-2.0");
    // userDefinedMetadata becomes creatorDefined, with non-string values stored as text, so the
    // number 1025 becomes "1025".
    EXPECT_EQ(description.metadata.creatorDefined.at("com.github.apple.coremltools.version"), "8.1");
    EXPECT_EQ(description.metadata.creatorDefined.at("vocab_size"), "1025");
    EXPECT_EQ(description.specificationVersion, 7);
    EXPECT_EQ(description.computePrecision, "Float16");
    EXPECT_EQ(description.operationTypeHistogram.at("Ios16.mul"), 2);
}

TEST(BundleMetadataTest, ShapeConstraintsDecideWhichShapesAreAllowed) {
    const MLModelDescription description =
        parseBundleMetadata(realisticMetadata, "metadata.json").description;
    const auto& fixed = *description.inputDescriptionsByName.at("encoder_step").multiArrayConstraint;
    const auto& ranged = *description.inputDescriptionsByName.at("tokens").multiArrayConstraint;
    const auto& enumerated = *description.inputDescriptionsByName.at("lengths").multiArrayConstraint;
    struct Case {
        const MLMultiArrayConstraint* constraint;
        std::vector<int64_t> shape;
        bool allowed;
    };
    // For the range constraint [1, 1] x [1, 448]: {1, 449} fails the upper bound, {2, 10} fails
    // the first dimension, and {1, 10, 1} has the wrong rank. The enumerated constraint accepts
    // only its listed shapes, and the fixed one only an exact match.
    const Case cases[] = {
        {&fixed, {1, 1024, 1}, true}, {&fixed, {1, 1, 1024}, false}, {&ranged, {1, 448}, true},
        {&ranged, {1, 449}, false},   {&ranged, {2, 10}, false},     {&ranged, {1, 10, 1}, false},
        {&enumerated, {1, 5}, true},  {&enumerated, {1, 4}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.constraint->allowsShape(c.shape), c.allowed) << formatShape(c.shape);
    }
    // The descriptions show a fixed shape as is, a range as "low...high", and enumerated shapes as
    // "one of" followed by the list.
    EXPECT_EQ(fixed.allowedShapesDescription(), "[1, 1024, 1]");
    EXPECT_EQ(ranged.allowedShapesDescription(), "[1, 1...448]");
    EXPECT_EQ(enumerated.allowedShapesDescription(), "one of [1, 3], [1, 5]");
}

TEST(BundleMetadataTest, UnboundedRangesAndBareObjects) {
    // A bare object with no enclosing array is accepted. The flexibility flag may be the number 1,
    // and shapes may be JSON arrays rather than text.
    const auto metadata = parseBundleMetadata(R"({"inputSchema": [{"name": "x", "dataType": "Float32",
        "hasShapeFlexibility": 1, "shape": [1, 16], "shapeRange": [[1, 1], [16, -1]]}]})",
                                              "metadata.json");
    const auto& constraint = *metadata.description.inputDescriptionsByName.at("x").multiArrayConstraint;
    // An upper bound of -1 marks the dimension as unbounded, so any size from 16 upward is
    // allowed.
    EXPECT_TRUE(constraint.shapeConstraint.sizeRangeForDimension[1].isUnbounded());
    EXPECT_TRUE(constraint.allowsShape({1, 100000}));
    EXPECT_FALSE(constraint.allowsShape({1, 15}));
    EXPECT_EQ(constraint.allowedShapesDescription(), "[1, 16...]");
    // A missing outputSchema gives an empty map, not an error.
    EXPECT_TRUE(metadata.description.outputDescriptionsByName.empty());
}

TEST(BundleMetadataTest, FunctionsPickTheirOwnSchemas) {
    const char* text = R"([{"defaultFunctionName": "prefill",
        "inputSchema": [{"name": "top", "dataType": "Float32", "shape": "[1]"}],
        "functions": [
          {"name": "prefill", "inputSchema": [{"name": "rows", "dataType": "Float16", "shape": "[1, 8]"}]},
          {"name": "generate", "inputSchema": [{"name": "step", "dataType": "Float16", "shape": "[1, 1]"}]}]}])";
    // A named function's own schema replaces the top-level one.
    EXPECT_TRUE(
        parseBundleMetadata(text, "m.json", "generate").description.inputDescriptionsByName.contains("step"));
    // With no name given, defaultFunctionName decides, and here that is "prefill", whose input is
    // "rows".
    EXPECT_TRUE(parseBundleMetadata(text, "m.json").description.inputDescriptionsByName.contains("rows"));
    // An unknown function name leaves hasFeatureSchemas false instead of throwing.
    EXPECT_FALSE(parseBundleMetadata(text, "m.json", "missing").hasFeatureSchemas);

    const char* single = R"([{"inputSchema": [{"name": "x", "dataType": "Float32", "shape": "[1]"}]}])";
    // Without a functions list, "main" picks the top-level schema, and any other name finds no
    // schemas.
    EXPECT_TRUE(parseBundleMetadata(single, "m.json", "main").hasFeatureSchemas);
    EXPECT_FALSE(parseBundleMetadata(single, "m.json", "decode").hasFeatureSchemas);
}

TEST(BundleMetadataTest, MalformedFilesNameTheFileAndFeature) {
    struct Case {
        const char* text;
        const char* mentions;
    };
    // Each case pairs a malformed file with a fragment its error message must contain. The cases
    // cover syntax, an empty array, a non-object entry, missing or unknown fields, bad shapes, a
    // duplicate name, an inverted range and a schema that is not an array.
    const Case cases[] = {
        {"[{\"inputSchema\": [", "not valid JSON"},
        {"", "not valid JSON"},
        {"[]", "empty"},
        {"[3]", "not an object"},
        {R"([{"inputSchema": [{"dataType": "Float32"}]}])", "inputSchema entry 0 has no name"},
        {R"([{"inputSchema": [{"name": "x", "dataType": "Float8", "shape": "[1]"}]}])",
         "\"x\" has an unknown dataType"},
        {R"([{"inputSchema": [{"name": "x", "shape": "[1]"}]}])", "\"x\" has no dataType"},
        {R"([{"inputSchema": [{"name": "x", "dataType": "Int32", "shape": "[1, y]"}]}])",
         "\"x\" shape is not a list"},
        {R"([{"inputSchema": [{"name": "x", "dataType": "Int32", "shape": "[1, -2]"}]}])",
         "negative dimension"},
        {R"([{"inputSchema": [{"name": "x", "dataType": "Int32", "isOptional": "maybe"}]}])", "isOptional"},
        {R"([{"inputSchema": [{"name": "x", "type": "Tensor", "dataType": "Int32"}]}])",
         "unknown type \"Tensor\""},
        {R"([{"outputSchema": [{"name": "y", "dataType": "Int32"}, {"name": "y", "dataType": "Int32"}]}])",
         "twice"},
        {R"([{"inputSchema": [{"name": "x", "dataType": "Int32", "shapeRange": "[[4, 2]]"}]}])",
         "not a valid range"},
        {R"([{"inputSchema": {"name": "x"}}])", "inputSchema is not an array"},
    };
    for (const Case& c : cases) {
        try {
            // The path must appear in every message, so the error names the file as well as the
            // problem.
            parseBundleMetadata(c.text, "/models/Encoder.mlmodelc/metadata.json");
            // Reaching this line means the malformed text parsed without throwing.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), MLModelError::Kind::invalidDescription);
            const std::string message = error.what();
            EXPECT_NE(message.find("/models/Encoder.mlmodelc/metadata.json"), std::string::npos) << message;
            EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
        }
    }
}

TEST(BundleMetadataTest, ReadsFromDiskAndReportsMissingFiles) {
    tessaphone::testing::TemporaryDirectory directory;
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read back.
    std::ofstream(directory / "metadata.json") << realisticMetadata;
    // The realistic file declares three inputs: encoder_step, tokens and lengths.
    EXPECT_EQ(readBundleMetadata(directory / "metadata.json").description.inputDescriptionsByName.size(), 3u);
    try {
        readBundleMetadata(directory / "absent.json");
        ADD_FAILURE() << "missing file accepted";
    } catch (const MLModelError& error) {
        // A missing file is an io error rather than invalidDescription, and its message still
        // names the file.
        EXPECT_EQ(error.kind(), MLModelError::Kind::io);
        EXPECT_NE(std::string(error.what()).find("absent.json"), std::string::npos);
    }
}

}  // namespace
}  // namespace platform::ml
