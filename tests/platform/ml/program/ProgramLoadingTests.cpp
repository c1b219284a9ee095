/*
 * Tests loading compiled model bundles. A helper builds program text whose single constant takes
 * any literal. Each test writes a bundle through MlBundleWriter into a temporary directory and
 * loads it back. The tests check that loadProgram fills blob references with weight data without
 * copying it, that resolveWeightPath keeps weight paths inside the bundle, and that a missing
 * bundle or weight file raises a ProgramError of its own kind.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramLoading.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml::program {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

// The literal goes verbatim into the val attribute, so it can be a blob reference or an inline
// tensor; main returns the constant w and never uses x.
std::string programWithConstant(const std::string& literal) {
    return "program(1.0)\n{\n  func main<ios17>(tensor<fp32, [3]> x) {\n"
           "    tensor<fp32, [3]> w = const()[name = tensor<string, []>(\"w\"), val = " +
           literal + "];\n  } -> (w);\n}\n";
}

TEST(ProgramLoadingTest, ResolvesWeightReferencesIntoTheMapping) {
    TemporaryDirectory folder;
    MlBundleWriter writer(folder / "m.mlmodelc");
    const std::vector<float> values = {4, 5, 6};
    const uint64_t offset = writer.addFloat32(values);
    // The constant points at the offset addFloat32 returned, so the loaded value must read back 4,
    // 5, 6.
    writer.write(programWithConstant(MlBundleWriter::blobValue("tensor<fp32, [3]>", offset, false)));

    const Program program = loadProgram(writer.root());
    const Value* value = program.functions.at(0).body.operations.at(0).attribute("val");
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->hasData());
    EXPECT_EQ(value->tensor.data<float>()[2], 6.0f);
    // Not owned: the tensor views the mapped weight file instead of holding a copy.
    EXPECT_FALSE(value->tensor.isOwned());
}

TEST(ProgramLoadingTest, RefusesPathsLeavingTheBundle) {
    const fs::path root = "/bundle";
    // Results are relative to the bundle root: the @model_path prefix is dropped and "." and ".."
    // segments collapse, so a/../w.bin becomes w.bin.
    EXPECT_EQ(resolveWeightPath(root, "@model_path/weights/weight.bin"), fs::path("weights/weight.bin"));
    EXPECT_EQ(resolveWeightPath(root, "weights/./weight.bin"), fs::path("weights/weight.bin"));
    EXPECT_EQ(resolveWeightPath(root, "@model_path/a/../w.bin"), fs::path("w.bin"));
    // Each of these climbs above the root, is absolute, lacks the prefix's separator, or names no
    // file inside the bundle.
    for (const char* path : {"@model_path/../other/weight.bin", "/etc/passwd", "@model_path",
                             "@model_pathx/w.bin", "a/../../w.bin", "", "."}) {
        SCOPED_TRACE(path);
        try {
            resolveWeightPath(root, path);
            // ADD_FAILURE rather than FAIL, so the remaining paths are still checked.
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), ProgramError::Kind::invalidProgram);
        }
    }
}

TEST(ProgramLoadingTest, ReportsMissingFilesByKind) {
    TemporaryDirectory folder;
    try {
        // A bundle directory that does not exist is a malformed file, not a weights error.
        loadProgram(folder / "absent.mlmodelc");
        FAIL();
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::malformedFile);
    }
    MlBundleWriter writer(folder / "m.mlmodelc");
    // The program references offset 64, but no weights were added, so the weight file is absent
    // and the error names it relative to the bundle.
    writer.write(programWithConstant(MlBundleWriter::blobValue("tensor<fp32, [3]>", 64)));
    try {
        loadProgram(writer.root());
        FAIL();
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::malformedWeights);
        EXPECT_EQ(error.file(), "weights/weight.bin");
    }
}

}  // namespace
}  // namespace platform::ml::program
