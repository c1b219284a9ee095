// Packages compiled to bundles: the compiled model predicts like the same program written as a bundle
// directly; flexible shapes declared in the package are enforced; malformed packages are refused.

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ModelCompilation.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/MlPackageProto.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using namespace tessaphone::testing;

// ---- Pieces of a model file ----

ProtoWriter blobValue(const std::vector<int64_t>& shape, uint64_t offset) {
    // Field 2 gives the value's fp32 type and field 5 refers to the weight file by path and byte
    // offset, so the weight is read from the blob rather than stored inline.
    return ProtoWriter()
        .message(2, valueType(kFp32, shape))
        .message(5, ProtoWriter().bytes(1, "@model_path/weights/weight.bin").varint(2, offset));
}

/// The flexibility of input x: none, ranges (lower, upper per dimension) or enumerated shapes.
struct Flexibility {
    // One (lower, upper) pair per dimension; the unbounded case passes an upper of -1.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // Each entry is one whole allowed shape; with both members empty the input has only its fixed
    // shape.
    std::vector<std::vector<int64_t>> shapes;
};

/// A float32 array feature described as "the <name>", with the flexibility `flex`.
ProtoWriter describedArrayFeature(const std::string& name, std::initializer_list<int64_t> shape,
                                  const Flexibility& flex, bool optional = false) {
    ProtoWriter array;
    // An empty shape omits field 1 entirely, as the output y does.
    if (shape.size() > 0) array.packedVarints(1, shape);
    array.int64(2, kArrayFloat32);
    // Ranges go in field 31 and enumerated shapes in field 21; the tests set at most one of them.
    if (!flex.ranges.empty()) {
        ProtoWriter ranges;
        // The lower bound is written as a varint and the upper as an int64, so an upper of -1 is
        // encoded as a negative int64.
        for (const auto& [lower, upper] : flex.ranges)
            ranges.message(1, ProtoWriter().varint(1, static_cast<uint64_t>(lower)).int64(2, upper));
        array.message(31, ranges);
    }
    if (!flex.shapes.empty()) {
        ProtoWriter shapes;
        for (const auto& s : flex.shapes) {
            ProtoWriter one;
            // Each dimension is its own field-1 varint rather than one packed list, so compilation
            // is exercised on the unpacked encoding.
            for (int64_t d : s)
                one.varint(1, static_cast<uint64_t>(d));  // unpacked on purpose
            shapes.message(1, one);
        }
        array.message(21, shapes);
    }
    ProtoWriter type;
    type.message(5, array);
    // Setting field 1000 to 1 is what the optional-input test uses to mark a feature optional.
    if (optional) type.varint(1000, 1);
    // Field 1 is the name, field 2 the short description read back as "the x", and field 3 the
    // type.
    return ProtoWriter().bytes(1, name).bytes(2, "the " + name).message(3, type);
}

// Row-major [2, 3]: row 0 is [1, 2, 3] and row 1 is [-1, -2, -3].
const std::vector<float> kWeight = {1, 2, 3, -1, -2, -3};

/// y = relu(x · Wᵀ + b) with W = [[1, 2, 3], [-1, -2, -3]] (from the weight file) and b = [0.5, 0.25]
/// (immediate), x of shape [?, 3]: the package form of the bundle written by writeDenseBundle.
std::string denseModel(uint64_t weightOffset, const Flexibility& flex, int specificationVersion = 8) {
    // For x = [1, 1, 1]: h = [6 + 0.5, -6 + 0.25] = [6.5, -5.75], and relu gives [6.5, 0], the
    // value checked later.
    const ProtoWriter body =
        block({},
              {{"const", {}, {named("w", valueType(kFp32, {2, 3}))}, "w", blobValue({2, 3}, weightOffset)},
               {"const", {}, {named("b", valueType(kFp32, {2}))}, "b", float32Value({2}, {0.5f, 0.25f})},
               {"linear",
                {{"x", {"x"}}, {"weight", {"w"}}, {"bias", {"b"}}},
                {named("h", valueType(kFp32, {-1, 2}))},
                "dense"},
               {"relu", {{"x", {"h"}}}, {named("y", valueType(kFp32, {-1, 2}))}, "act"}},
              {"y"});
    // The function declares x as [-1, 3]; the -1 first dimension is the one the feature
    // description's flexibility bounds.
    ProtoWriter program =
        mlProgram({{"main", mlFunction({named("x", valueType(kFp32, {-1, 3}))}, "CoreML7", body)}});
    program.message(4, entry("note", stringValue("kept as a program attribute")));

    // Field 3 is the author, 2 the version string and 100 a creator-defined key and value, all
    // read back from the compiled model's description.
    ProtoWriter metadata;
    metadata.bytes(3, "Test author")
        .bytes(2, "1.2")
        .message(100, ProtoWriter().bytes(1, "source").bytes(2, "unit test"));
    ProtoWriter description;
    // x declares the default shape [1, 3] and takes its allowed shapes from flex; y is given no
    // shape.
    description.message(1, describedArrayFeature("x", {1, 3}, flex))
        .message(10, describedArrayFeature("y", {}, {}))
        .message(100, metadata);
    return modelFile(specificationVersion, description, program);
}

// By default, 1 to 4 rows of exactly 3 columns.
MlPackage densePackage(const Flexibility& flex = {{{1, 4}, {3, 3}}, {}}) {
    // Only the writer's weight bytes and the offset of kWeight are used; nothing is written under
    // its root.
    MlBundleWriter blobs("unused");
    const uint64_t offset = blobs.addFloat32(kWeight);
    return MlPackage{packageManifest(), denseModel(offset, flex), blobs.weightBytes()};
}

/// The same program as a compiled bundle written by hand (no metadata.json: derived from the program).
fs::path writeDenseBundle(const fs::path& root) {
    MlBundleWriter writer(root);
    const uint64_t offset = writer.addFloat32(kWeight);
    // The same program in textual form, with the weight at the same offset, so the reference model
    // does not go through compileModel.
    writer.write(
        "program(1.0)\n{\n    func main<ios17>(tensor<fp32, [?, 3]> x) {\n"
        "        tensor<fp32, [2, 3]> w = const()[name = string(\"w\"), val = " +
        MlBundleWriter::blobValue("tensor<fp32, [2, 3]>", offset) +
        "];\n"
        "        tensor<fp32, [2]> b = const()[name = string(\"b\"), val = tensor<fp32, [2]>([0.5, 0.25])];\n"
        "        tensor<fp32, [?, 2]> h = linear(bias = b, weight = w, x = x)[name = string(\"dense\")];\n"
        "        tensor<fp32, [?, 2]> y = relu(x = h)[name = string(\"act\")];\n"
        "    } -> (y);\n}\n");
    return root;
}

// Fills a float32 array of the given shape with x in linear order, runs one prediction and returns
// y flattened; more values than the array holds would make the indexing throw.
std::vector<float> predict(const MLModel& model, const std::vector<int64_t>& shape,
                           const std::vector<float>& x) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    for (size_t i = 0; i < x.size(); ++i)
        (*array)[static_cast<int64_t>(i)] = x[i];
    MLDictionaryFeatureProvider provider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", array}});
    const auto y = model.prediction(provider)->featureValue("y")->multiArrayValue();
    std::vector<float> values;
    for (int64_t i = 0; i < y->count(); ++i)
        values.push_back((*y)[i].floatValue());
    return values;
}

// The bundle is named after the package and placed in the output folder, and the weight file is
// copied at the same size.
TEST(ModelCompilationTest, CompiledPackagePredictsLikeTheBundleWrittenDirectly) {
    TemporaryDirectory folder;
    const fs::path package = densePackage().write(folder / "Dense.mlpackage");
    const fs::path compiled = compileModel(package, folder / "out");
    EXPECT_EQ(compiled, folder / "out" / "Dense.mlmodelc");
    EXPECT_TRUE(fs::is_regular_file(compiled / "model.mil"));
    EXPECT_TRUE(fs::is_regular_file(compiled / "metadata.json"));
    EXPECT_EQ(fs::file_size(compiled / "weights/weight.bin"),
              fs::file_size(package / "Data/com.apple.CoreML/weights/weight.bin"));

    const auto fromPackage = MLModel::load(compiled);
    const auto direct = MLModel::load(writeDenseBundle(folder / "Direct.mlmodelc"));
    // Batches of 1, 2 and 4 rows span the declared range for the first dimension.
    const std::vector<std::pair<std::vector<int64_t>, std::vector<float>>> inputs = {
        {{1, 3}, {1, 1, 1}},
        {{2, 3}, {-1, 0, 2, 0.5f, -4, 1}},
        {{4, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -2, -3}}};
    for (const auto& [shape, x] : inputs) {
        const std::vector<float> expected = predict(*direct, shape, x);
        EXPECT_EQ(predict(*fromPackage, shape, x), expected);
    }
    // The worked value of the dense model for an input of ones.
    EXPECT_EQ(predict(*fromPackage, {1, 3}, {1, 1, 1}), (std::vector<float>{6.5f, 0.0f}));

    const MLModelDescription& description = fromPackage->modelDescription();
    EXPECT_EQ(description.metadata.author, "Test author");
    EXPECT_EQ(description.metadata.versionString, "1.2");
    EXPECT_EQ(description.metadata.creatorDefined.at("source"), "unit test");
    EXPECT_EQ(description.specificationVersion, 8);
    const MLFeatureDescription& x = description.inputDescriptionsByName.at("x");
    EXPECT_EQ(x.shortDescription, "the x");
    // The default shape and the per-dimension ranges survive compilation; the second dimension has
    // the fixed range 3..3.
    EXPECT_EQ(x.multiArrayConstraint->shape, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(x.multiArrayConstraint->shapeConstraint.type, MLMultiArrayShapeConstraintType::range);
    EXPECT_EQ(x.multiArrayConstraint->shapeConstraint.sizeRangeForDimension,
              (std::vector<MLSizeRange>{MLSizeRange::fromBounds(1, 4), MLSizeRange::fromBounds(3, 3)}));
}

TEST(ModelCompilationTest, RecompilingReplacesTheBundleAndLeavesNoTemporaryFolders) {
    TemporaryDirectory folder;
    const fs::path package = densePackage().write(folder / "Dense.mlpackage");
    compileModel(package, folder / "out");
    // A stray file inside the compiled bundle must vanish on recompilation, so the bundle is
    // replaced whole rather than merged.
    writeFile(folder / "out/Dense.mlmodelc/stale.txt", "old");
    const fs::path compiled = compileModel(package, folder / "out");
    EXPECT_FALSE(fs::exists(compiled / "stale.txt"));
    EXPECT_TRUE(fs::exists(compiled / "model.mil"));
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder / "out"))
        names.push_back(item.path().filename().string());
    // Only the bundle remains in the output folder, with no working folders left by either
    // compilation.
    EXPECT_EQ(names, (std::vector<std::string>{"Dense.mlmodelc"}));
}

TEST(ModelCompilationTest, FlexibleShapesAreAcceptedWithinTheDeclaredSetAndRefusedOutside) {
    struct Case {
        const char* name;
        Flexibility flexibility;
        std::vector<std::vector<int64_t>> accepted;
        std::vector<std::vector<int64_t>> refused;
    };
    // The range case refuses 5 rows (above 4), 0 rows (below 1), 4 columns (fixed at 3) and a
    // one-dimensional shape; the unbounded one accepts 40 rows but still refuses 1, below its
    // lower bound 2; the enumerated one accepts only its listed shapes.
    const std::vector<Case> cases = {
        {"range", {{{1, 4}, {3, 3}}, {}}, {{1, 3}, {4, 3}}, {{5, 3}, {0, 3}, {2, 4}, {3}}},
        {"unbounded range", {{{2, -1}, {3, 3}}, {}}, {{2, 3}, {40, 3}}, {{1, 3}}},
        {"enumerated", {{}, {{1, 3}, {3, 3}}}, {{1, 3}, {3, 3}}, {{2, 3}, {4, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        MlBundleWriter blobs("unused");
        const uint64_t offset = blobs.addFloat32(kWeight);
        MlPackage package{packageManifest(), denseModel(offset, c.flexibility), blobs.weightBytes()};
        const auto model =
            MLModel::load(compileModel(package.write(folder / "Flex.mlpackage"), folder.path()));
        for (const auto& shape : c.accepted) {
            // With every input equal to 1, the first output of each row is the 6.5 worked out for
            // the dense model.
            const std::vector<float> x(static_cast<size_t>(shape[0] * shape[1]), 1.0f);
            const std::vector<float> y = predict(*model, shape, x);
            // Each input row yields two outputs.
            ASSERT_EQ(y.size(), static_cast<size_t>(shape[0] * 2));
            EXPECT_EQ(y[0], 6.5f);
        }
        // The allowed-shapes text from the description is expected verbatim in every refusal
        // message.
        const std::string allowed = model->modelDescription()
                                        .inputDescriptionsByName.at("x")
                                        .multiArrayConstraint->allowedShapesDescription();
        for (const auto& shape : c.refused) {
            // The element count of the refused shape, so the input fills its array exactly; a zero
            // dimension gives an empty input.
            int64_t count = 1;
            for (int64_t d : shape)
                count *= d;
            try {
                predict(*model, shape, std::vector<float>(static_cast<size_t>(count), 1.0f));
                ADD_FAILURE() << "a shape outside the allowed set was accepted";
            } catch (const MLModelError& error) {
                EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput);
                const std::string message = error.what();
                // Builds text such as "[5, 3]", the form in which the message is expected to name
                // the shape.
                std::string shapeText = "[";
                for (size_t i = 0; i < shape.size(); ++i)
                    shapeText += (i ? ", " : "") + std::to_string(shape[i]);
                shapeText += "]";
                EXPECT_NE(message.find("\"x\""), std::string::npos) << message;
                EXPECT_NE(message.find(shapeText), std::string::npos) << message;
                EXPECT_NE(message.find(allowed), std::string::npos) << message;
            }
        }
    }
}

TEST(ModelCompilationTest, MultiFunctionPackagesKeepEveryFunctionAndTheDefault) {
    // main: y = relu(x); twice: y = x + x; both on fp32 [2], the default being "twice".
    auto function = [](const std::string& type, bool binary) {
        // relu takes only x, while add binds both of its operands to the function input x,
        // doubling it.
        std::vector<std::pair<std::string, std::vector<Binding>>> inputs = {{"x", {"x"}}};
        if (binary) inputs.push_back({"y", {"x"}});
        return mlFunction({named("x", valueType(kFp32, {2}))}, "CoreML8",
                          block({}, {{type, inputs, {named("y", valueType(kFp32, {2}))}, "op"}}, {"y"}));
    };
    const ProtoWriter program =
        mlProgram({{"main", function("relu", false)}, {"twice", function("add", true)}});
    ProtoWriter description;
    // Field 20 holds one description per function, naming it and its x and y features.
    for (const char* name : {"main", "twice"})
        description.message(20, ProtoWriter()
                                    .bytes(1, name)
                                    .message(2, describedArrayFeature("x", {2}, {}))
                                    .message(3, describedArrayFeature("y", {2}, {})));
    // Field 21 names the default function.
    description.bytes(21, "twice");

    TemporaryDirectory folder;
    // No weights are given, since neither function has a constant.
    MlPackage package{packageManifest(), modelFile(9, description, program), {}, true, false};
    const fs::path compiled = compileModel(package.write(folder / "Multi.mlpackage"), folder.path());
    std::ifstream text(compiled / "model.mil");
    std::string firstLine;
    std::getline(text, firstLine);
    // A multi-function program is expected to be written as program version 1.3.
    EXPECT_EQ(firstLine, "program(1.3)");
    const auto metadata = nlohmann::json::parse(std::ifstream(compiled / "metadata.json"));
    // metadata.json is an array whose first entry names the default function and lists both
    // functions.
    EXPECT_EQ(metadata[0]["defaultFunctionName"], "twice");
    EXPECT_EQ(metadata[0]["functions"].size(), 2u);

    // For x = [-2, 3], main gives relu = [0, 3] and twice gives x + x = [-4, 6].
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::vector<float>>>{
             {"main", {0.0f, 3.0f}}, {"twice", {-4.0f, 6.0f}}}) {
        MLModelConfiguration configuration;
        // functionName chooses which function of the bundle is loaded.
        configuration.functionName = name;
        const auto loaded = MLModel::load(compiled, configuration);
        EXPECT_EQ(predict(*loaded, {2}, {-2.0f, 3.0f}), expected) << name;
    }
    // Without a function name the bundle's default function is loaded.
    EXPECT_EQ(predict(*MLModel::load(compiled), {2}, {-2.0f, 3.0f}), (std::vector<float>{-4.0f, 6.0f}));
}

TEST(ModelCompilationTest, OmittedOptionalInputsTakeTheirDefaultValue) {
    // y = x + o, where o is optional with the default value 1.5.
    const ProtoWriter body =
        block({}, {{"add", {{"x", {"x"}}, {"y", {"o"}}}, {named("y", valueType(kFp32, {2}))}, "op"}}, {"y"});
    // o is an ordinary function input; only its feature description makes it optional.
    const ProtoWriter program =
        mlProgram({{"main", mlFunction({named("x", valueType(kFp32, {2})), named("o", valueType(kFp32, {2}))},
                                       "CoreML7", body)}});
    ProtoWriter optionalArray;
    // Field 51 holds the default value 1.5, read back as o.defaultValue.
    optionalArray.packedVarints(1, {2}).int64(2, kArrayFloat32).floatValue(51, 1.5f);
    ProtoWriter description;
    // o is described by hand to attach that default, with field 1000 marking it optional.
    description.message(1, describedArrayFeature("x", {2}, {}))
        .message(1, ProtoWriter().bytes(1, "o").message(
                        3, ProtoWriter().message(5, optionalArray).varint(1000, 1)))
        .message(10, describedArrayFeature("y", {2}, {}));

    TemporaryDirectory folder;
    MlPackage package{packageManifest(), modelFile(8, description, program), {}, true, false};
    const auto loaded =
        MLModel::load(compileModel(package.write(folder / "Optional.mlpackage"), folder.path()));
    const MLFeatureDescription& o = loaded->modelDescription().inputDescriptionsByName.at("o");
    EXPECT_TRUE(o.isOptional);
    EXPECT_EQ(o.defaultValue, 1.5);
    // predict supplies only x, so o takes 1.5: [1 + 1.5, -2 + 1.5] = [2.5, -0.5].
    EXPECT_EQ(predict(*loaded, {2}, {1.0f, -2.0f}), (std::vector<float>{2.5f, -0.5f}));
}

TEST(ModelCompilationTest, MalformedPackagesAreRefusedWithClearErrors) {
    MlBundleWriter blobs("unused");
    const uint64_t offset = blobs.addFloat32(kWeight);
    const MlPackage good{packageManifest(), denseModel(offset, {}), blobs.weightBytes()};
    // A copy of the good model bytes for the cases that truncate or rewrite them.
    const std::string model = good.model;

    struct Case {
        const char* name;
        MlPackage package;
        MLModelError::Kind kind;
        const char* fragment;
    };
    std::vector<Case> cases;
    // Each case starts from a copy of the good package and changes one thing, so each refusal has
    // a single cause.
    auto add = [&](const char* name, auto mutate, MLModelError::Kind kind, const char* fragment) {
        MlPackage package = good;
        mutate(package);
        cases.push_back({name, package, kind, fragment});
    };
    using K = MLModelError::Kind;
    add(
        "no manifest", [](MlPackage& p) { p.writeManifest = false; }, K::invalidDescription, "Manifest.json");
    add(
        "manifest not JSON", [](MlPackage& p) { p.manifestText = "{\"fileFormatVersion\": "; },
        K::invalidDescription, "not valid JSON");
    add(
        "unknown root",
        [](MlPackage& p) { p.manifestText = packageManifest("00000000-0000-0000-0000-000000000000"); },
        K::invalidDescription, "names no item");
    add(
        "root outside the package",
        [](MlPackage& p) {
            // A root path containing .. must be refused for leaving the package folder.
            p.manifestText = packageManifest("8C2F1A52-0D4E-4B7A-9B1E-3A5F6C7D8E9F", "../../Manifest.json");
        },
        K::invalidDescription, "leaves the package");
    add(
        "newer format",
        [](MlPackage& p) {
            p.manifestText = packageManifest("8C2F1A52-0D4E-4B7A-9B1E-3A5F6C7D8E9F",
                                             "com.apple.CoreML/model.mlmodel", "2.0.0");
        },
        K::invalidDescription, "fileFormatVersion");
    // Cutting the serialized model in half leaves a truncated field, which must be reported as
    // malformed.
    add(
        "truncated model file", [&](MlPackage& p) { p.model = model.substr(0, model.size() / 2); },
        K::invalidDescription, "malformed");
    add(
        "empty model file", [](MlPackage& p) { p.model.clear(); }, K::invalidDescription, "no ML program");
    add(
        "neural network",
        [](MlPackage& p) {
            // A tiny model file with field 500 in place of a program; the refusal is expected to
            // name a neural network.
            p.model = ProtoWriter().varint(1, 4).message(500, ProtoWriter().varint(1, 1)).data();
        },
        K::unsupportedOperation, "neural network");
    add(
        "missing weights", [](MlPackage& p) { p.writeWeights = false; }, K::invalidDescription, "weight.bin");
    // A weight file cut to 100 bytes must be refused with an error that mentions the weight.
    add(
        "damaged weights", [](MlPackage& p) { p.weights.resize(100); }, K::invalidDescription, "weight");
    add(
        "unknown opset",
        [&](MlPackage& p) {
            const std::string from = "CoreML7";
            std::string changed = model;
            // Searching resumes one past each hit, so every occurrence is replaced; the
            // replacement has the same length, which keeps every length prefix in the file valid.
            for (size_t at = changed.find(from); at != std::string::npos; at = changed.find(from, at + 1))
                changed.replace(at, from.size(), "CoreML0");
            p.model = changed;
        },
        K::unsupportedOperation, "opset");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const fs::path package = c.package.write(folder / "Bad.mlpackage");
        try {
            compileModel(package, folder / "out");
            ADD_FAILURE() << "compiled";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.fragment), std::string::npos) << error.what();
        }
        // A refused compilation leaves no bundle, and leaves the output folder empty if it was
        // created at all.
        EXPECT_FALSE(fs::exists(folder / "out/Bad.mlmodelc"));
        if (fs::exists(folder / "out")) {
            EXPECT_TRUE(fs::is_empty(folder / "out"));
        }
    }
    // A package path that does not exist is refused as well.
    EXPECT_THROW(compileModel("/nonexistent/X.mlpackage", "/tmp"), MLModelError);
}

}  // namespace
}  // namespace platform::ml
