// A package whose program holds a while_loop with a list loop variable: compiled to a bundle, it
// predicts like the same program written as text.

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ModelCompilation.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ProtoWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::ProtoWriter;
using tessaphone::testing::TemporaryDirectory;

constexpr int kBool = 1;
constexpr int kString = 2;
constexpr int kFp32 = 11;
constexpr int kInt32 = 23;
constexpr int64_t kArrayFloat32 = 65568;

// ---- Pieces of a model file ----

ProtoWriter tensorValueType(int dataType, const std::vector<int64_t>& dimensions) {
    ProtoWriter type;
    type.varint(1, static_cast<uint64_t>(dataType)).int64(2, static_cast<int64_t>(dimensions.size()));
    for (int64_t size : dimensions)
        type.message(3, ProtoWriter().message(1, ProtoWriter().varint(1, static_cast<uint64_t>(size))));
    return ProtoWriter().message(1, type);
}

/// list<tensor<fp32, [2]>, ?>
ProtoWriter rowListType() {
    ProtoWriter list;
    list.message(1, tensorValueType(kFp32, {2})).message(2, ProtoWriter().message(2, ProtoWriter()));
    return ProtoWriter().message(2, list);
}

ProtoWriter named(const std::string& name, const ProtoWriter& type) {
    return ProtoWriter().bytes(1, name).message(2, type);
}

ProtoWriter entry(const std::string& key, const ProtoWriter& value) {
    return ProtoWriter().bytes(1, key).message(2, value);
}

ProtoWriter immediate(int dataType, const std::vector<int64_t>& shape, uint32_t field,
                      const ProtoWriter& values) {
    return ProtoWriter()
        .message(2, tensorValueType(dataType, shape))
        .message(3, ProtoWriter().message(1, ProtoWriter().message(field, values)));
}

ProtoWriter stringValue(const std::string& text) {
    return immediate(kString, {}, 4, ProtoWriter().bytes(1, text));
}

ProtoWriter int32Value(const std::vector<int64_t>& shape, std::initializer_list<int64_t> values) {
    return immediate(kInt32, shape, 2, ProtoWriter().packedVarints(1, values));
}

ProtoWriter boolValue(bool value) {
    return immediate(kBool, {}, 3, ProtoWriter().packedVarints(1, {value ? 1 : 0}));
}

/// An argument bound to variables (by name) and literals, in order.
struct Binding {
    Binding(const char* variable) : name(variable) {}  // NOLINT: bindings read like the text form
    Binding(const ProtoWriter& literal) : value(literal) {}

    std::string name;
    std::optional<ProtoWriter> value;
};

ProtoWriter argument(const std::vector<Binding>& bindings) {
    ProtoWriter result;
    for (const auto& binding : bindings)
        result.message(1, binding.value ? ProtoWriter().message(2, *binding.value)
                                        : ProtoWriter().bytes(1, binding.name));
    return result;
}

struct Op {
    Op(std::string type, std::vector<std::pair<std::string, std::vector<Binding>>> inputs,
       std::vector<ProtoWriter> outputs, std::string name, std::optional<ProtoWriter> constant = std::nullopt,
       std::vector<ProtoWriter> blocks = {})
        : type(std::move(type)),
          inputs(std::move(inputs)),
          outputs(std::move(outputs)),
          name(std::move(name)),
          constant(std::move(constant)),
          blocks(std::move(blocks)) {}

    std::string type;
    std::vector<std::pair<std::string, std::vector<Binding>>> inputs;
    std::vector<ProtoWriter> outputs;
    std::string name;
    std::optional<ProtoWriter> constant;
    std::vector<ProtoWriter> blocks;

    ProtoWriter encode() const {
        ProtoWriter op;
        op.bytes(1, type);
        for (const auto& [parameter, bindings] : inputs)
            op.message(2, entry(parameter, argument(bindings)));
        for (const auto& output : outputs)
            op.message(3, output);
        for (const auto& block : blocks)
            op.message(4, block);
        op.message(5, entry("name", stringValue(name)));
        if (constant) op.message(5, entry("val", *constant));
        return op;
    }
};

ProtoWriter block(const std::vector<ProtoWriter>& inputs, const std::vector<Op>& operations,
                  const std::vector<std::string>& outputs) {
    ProtoWriter result;
    for (const auto& input : inputs)
        result.message(1, input);
    for (const auto& output : outputs)
        result.bytes(2, output);
    for (const auto& operation : operations)
        result.message(3, operation.encode());
    return result;
}

ProtoWriter arrayFeature(const std::string& name, std::initializer_list<int64_t> shape) {
    ProtoWriter array;
    if (shape.size() > 0) array.packedVarints(1, shape);
    array.int64(2, kArrayFloat32);
    return ProtoWriter().bytes(1, name).message(3, ProtoWriter().message(5, array));
}

/// The package form of kLoopProgram.
std::string loopModel() {
    const ProtoWriter scalar = tensorValueType(kInt32, {});
    const ProtoWriter row = tensorValueType(kFp32, {2});
    const ProtoWriter rows = rowListType();
    const Op condition{"less",
                       {{"x", {"i"}}, {"y", {{int32Value({}, {3})}}}},
                       {named("go", tensorValueType(kBool, {}))},
                       "go"};
    const std::vector<Op> body = {
        {"add", {{"x", {"j"}}, {"y", {{int32Value({}, {1})}}}}, {named("next", scalar)}, "next"},
        {"add", {{"x", {"b"}}, {"y", {"b"}}}, {named("more", row)}, "more"},
        {"list_write",
         {{"ls", {"m"}}, {"index", {"j"}}, {"value", {"more"}}},
         {named("written", rows)},
         "written"},
    };
    const std::vector<Op> main = {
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
         {named("y", tensorValueType(kFp32, {3, 2}))},
         "y"},
    };
    ProtoWriter function;
    function.message(1, named("x", row))
        .bytes(2, "CoreML7")
        .message(3, entry("CoreML7", block({}, main, {"y", "total"})));
    ProtoWriter program;
    program.varint(1, 1).message(2, entry("main", function));
    ProtoWriter description;
    description.message(1, arrayFeature("x", {2}))
        .message(10, arrayFeature("y", {}))
        .message(10, arrayFeature("total", {}));
    ProtoWriter model;
    model.varint(1, 8).message(2, description).message(502, program);
    return model.data();
}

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

void writeFile(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

fs::path writePackage(const fs::path& path) {
    const nlohmann::json manifest = {{"fileFormatVersion", "1.0.0"},
                                     {"itemInfoEntries",
                                      {{"5D0A3C1E-2B4F-4E6A-8C9D-1F2E3A4B5C6D",
                                        {{"author", "com.apple.CoreML"},
                                         {"description", "The model program"},
                                         {"name", "model.mlmodel"},
                                         {"path", "com.apple.CoreML/model.mlmodel"}}}}},
                                     {"rootModelIdentifier", "5D0A3C1E-2B4F-4E6A-8C9D-1F2E3A4B5C6D"}};
    writeFile(path / "Manifest.json", manifest.dump(2));
    writeFile(path / "Data/com.apple.CoreML/model.mlmodel", loopModel());
    return path;
}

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
    const fs::path compiled = compileModel(writePackage(folder / "Loop.mlpackage"), folder / "out");
    std::ifstream text(compiled / "model.mil");
    const std::string printed((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("while_loop"), std::string::npos);

    MlBundleWriter writer(folder / "Direct.mlmodelc");
    writer.write(kLoopProgram);
    const auto fromPackage = MLModel::load(compiled);
    const auto direct = MLModel::load(folder / "Direct.mlmodelc");
    for (const std::vector<float>& x : {std::vector<float>{1, -2}, std::vector<float>{0.25f, 3}}) {
        const auto expected = predict(*direct, x);
        EXPECT_EQ(predict(*fromPackage, x), expected);
        EXPECT_EQ(expected.at("y"),
                  (std::vector<float>{2 * x[0], 2 * x[1], 4 * x[0], 4 * x[1], 8 * x[0], 8 * x[1]}));
        EXPECT_EQ(expected.at("total"), (std::vector<float>{8 * x[0], 8 * x[1]}));
    }
}

}  // namespace
}  // namespace platform::ml
