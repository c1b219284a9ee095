// A package whose program holds a while_loop with a list loop variable: compiled to a bundle, it
// predicts like the same program written as text.

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ModelCompilation.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/MlPackageProto.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using namespace tessaphone::testing;

/// list<tensor<fp32, [2]>, ?>
ProtoWriter rowListType() {
    // The same list type serves the make_list result, the loop's list variables and list_write's
    // result, so all three declare the same type.
    ProtoWriter list;
    list.message(1, valueType(kFp32, {2})).message(2, ProtoWriter().message(2, ProtoWriter()));
    return ProtoWriter().message(2, list);
}

/// The package form of kLoopProgram.
std::string loopModel() {
    const ProtoWriter scalar = valueType(kInt32, {});
    const ProtoWriter row = valueType(kFp32, {2});
    const ProtoWriter rows = rowListType();
    // Condition block: keep looping while the counter i is below 3, so the body runs for i = 0, 1
    // and 2.
    const Operation condition{
        "less", {{"x", {"i"}}, {"y", {{int32Value({}, {3})}}}}, {named("go", valueType(kBool, {}))}, "go"};
    // Body: bump the counter, double the running row, and write the doubled row into the list at
    // the old counter value.
    const std::vector<Operation> body = {
        {"add", {{"x", {"j"}}, {"y", {{int32Value({}, {1})}}}}, {named("next", scalar)}, "next"},
        {"add", {{"x", {"b"}}, {"y", {"b"}}}, {named("more", row)}, "more"},
        {"list_write",
         {{"ls", {"m"}}, {"index", {"j"}}, {"value", {"more"}}},
         {named("written", rows)},
         "written"},
    };
    // Loop variables start as zero, the input x and an empty growable list of fp32 [2] rows;
    // list_gather then stacks elements 0 to 2 into y [3, 2].
    const std::vector<Operation> main = {
        {"const", {}, {named("zero", scalar)}, "zero", int32Value({}, {0})},
        {"make_list",
         {{"dtype", {{stringValue("fp32")}}},
          {"dynamic_length", {{boolValue(true)}}},
          {"elem_shape", {{int32Value({}, {2})}}},
          {"init_length", {{int32Value({}, {0})}}}},
         {named("empty", rows)},
         "empty"},
        {"while_loop",
         {{"loop_vars", {"zero", "x", "empty"}}},
         {named("count", scalar), named("total", row), named("filled", rows)},
         "loop",
         std::nullopt,
         {block({named("i", scalar), named("a", row), named("l", rows)}, {condition}, {"go"}),
          block({named("j", scalar), named("b", row), named("m", rows)}, body, {"next", "more", "written"})}},
        {"list_gather",
         {{"ls", {"filled"}}, {"indices", {{int32Value({3}, {0, 1, 2})}}}},
         {named("y", valueType(kFp32, {3, 2}))},
         "y"},
    };
    // main returns y and total; the final count stays internal.
    const ProtoWriter program =
        mlProgram({{"main", mlFunction({named("x", row)}, "CoreML7", block({}, main, {"y", "total"}))}});
    ProtoWriter description;
    // Of the three features only the input x carries a shape, [2].
    description.message(1, arrayFeature("x", {2}))
        .message(10, arrayFeature("y", {}))
        .message(10, arrayFeature("total", {}));
    return modelFile(8, description, program);
}

// The same program in text form, the reference the compiled package must match.
const char* const kLoopProgram = R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [2]> x) {
        int32 zero = const()[name = string("zero"), val = int32(0)];
        list<tensor<fp32, [2]>, ?> empty = make_list(dtype = string("fp32"), dynamic_length = bool(true), elem_shape = (int32(2)), init_length = int32(0))[name = string("empty")];
        int32 count, tensor<fp32, [2]> total, list<tensor<fp32, [2]>, ?> filled = while_loop(loop_vars = (zero, x, empty))[name = string("loop")] (int32 i, tensor<fp32, [2]> a, list<tensor<fp32, [2]>, ?> l) {
            bool go = less(x = i, y = int32(3))[name = string("go")];
        } -> (go) (int32 j, tensor<fp32, [2]> b, list<tensor<fp32, [2]>, ?> m) {
            int32 next = add(x = j, y = int32(1))[name = string("next")];
            tensor<fp32, [2]> more = add(x = b, y = b)[name = string("more")];
            list<tensor<fp32, [2]>, ?> written = list_write(index = j, ls = m, value = more)[name = string("written")];
        } -> (next, more, written);
        tensor<fp32, [3, 2]> y = list_gather(indices = tensor<int32, [3]>([0, 1, 2]), ls = filled)[name = string("y")];
    } -> (y, total);
}
)";

fs::path writePackage(const fs::path& path) {
    return MlPackage{.model = loopModel(), .writeWeights = false}.write(path);
}

// Runs the model on x and flattens both outputs into float vectors keyed by name, so two models'
// results compare with one equality.
std::map<std::string, std::vector<float>> predict(const MLModel& model, const std::vector<float>& x) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::float32);
    for (size_t i = 0; i < x.size(); ++i)
        (*array)[static_cast<int64_t>(i)] = x[i];
    MLDictionaryFeatureProvider provider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", array}});
    const auto outputs = model.prediction(provider);
    std::map<std::string, std::vector<float>> values;
    for (const std::string name : {"y", "total"}) {
        const auto result = outputs->featureValue(name)->multiArrayValue();
        for (int64_t i = 0; i < result->count(); ++i)
            values[name].push_back((*result)[i].floatValue());
    }
    return values;
}

TEST(ControlFlowPackageTest, CompiledLoopPackagePredictsLikeTheProgramText) {
    TemporaryDirectory folder;
    // The compiled bundle goes to folder/out, apart from the package.
    const fs::path compiled = compileModel(writePackage(folder / "Loop.mlpackage"), folder / "out");
    std::ifstream text(compiled / "model.mil");
    const std::string printed((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // The printed model.mil must still hold the loop as a while_loop operation.
    EXPECT_NE(printed.find("while_loop"), std::string::npos);

    MlBundleWriter writer(folder / "Direct.mlmodelc");
    writer.write(kLoopProgram);
    const auto fromPackage = MLModel::load(compiled);
    const auto direct = MLModel::load(folder / "Direct.mlmodelc");
    for (const std::vector<float>& x : {std::vector<float>{1, -2}, std::vector<float>{0.25f, 3}}) {
        const auto expected = predict(*direct, x);
        // Exact float equality holds because every step only doubles a value, which is exact for
        // these inputs.
        EXPECT_EQ(predict(*fromPackage, x), expected);
        // Trace for x = {1, -2}: pass 0 writes 2x = {2, -4} at index 0, pass 1 writes 4x at 1,
        // pass 2 writes 8x at 2, then i reaches 3 and the loop ends; total is the last row, 8x.
        EXPECT_EQ(expected.at("y"),
                  (std::vector<float>{2 * x[0], 2 * x[1], 4 * x[0], 4 * x[1], 8 * x[0], 8 * x[1]}));
        EXPECT_EQ(expected.at("total"), (std::vector<float>{8 * x[0], 8 * x[1]}));
    }
}

}  // namespace
}  // namespace platform::ml
