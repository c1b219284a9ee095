// The peer benchmark's converter (bench/ml/peer/mil_to_onnx.py) must give ONNX Runtime its fastest
// dynamic int8 form, the one a user of its dynamic quantiser runs: every product of a weight
// (linear layers, 1×1 convolutions) as DynamicQuantizeLinear + MatMulInteger, which ONNX Runtime
// fuses, and the true convolutions kept in float, since it runs ConvInteger several times slower
// than its float convolution. A product left in float, or any ConvInteger, would make our fast int8
// path look faster than it is.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::ChildProcess;
using tessaphone::testing::ConformerSize;
using tessaphone::testing::ConformerWeights;

/// Debian's Python, where python3-onnx installs, else the first python3 on the PATH: the first
/// that imports onnx and numpy, or empty.
fs::path pythonWithOnnx() {
    for (const fs::path& candidate :
         {fs::path("/usr/bin/python3"), tessaphone::testing::findProgram("python3")}) {
        if (candidate.empty() || !fs::exists(candidate)) continue;
        ChildProcess::Options options;
        options.arguments = {candidate.string(), "-c", "import onnx, numpy"};
        ChildProcess check(options);
        if (check.waitForExit(std::chrono::minutes(1)) == 0) return candidate;
    }
    return {};
}

std::map<std::string, int> histogram(const fs::path& path) {
    std::map<std::string, int> counts;
    std::ifstream file(path);
    std::string op;
    int count = 0;
    while (file >> op >> count)
        counts[op] = count;
    return counts;
}

/// Lists every convolution node of an ONNX model that is an integer convolution, or a float one
/// whose float32 weight is a product over the channels (one tap, group 1, no stride, no padding),
/// read from the model itself rather than the converter's histogram; prints one line per node and
/// "checked N" (the float convolutions) at the end.
const char* const kFindProducts = R"(
import sys, onnx
model = onnx.load(sys.argv[1], load_external_data=False)
weights = {t.name: t for t in model.graph.initializer}
checked = 0
for node in model.graph.node:
    if node.op_type == "ConvInteger":
        print("integer convolution:", node.name)
    if node.op_type != "Conv":
        continue
    checked += 1
    attributes = {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}
    weight = weights[node.input[1]]
    if weight.data_type != onnx.TensorProto.FLOAT:
        print("convolution weight not float32:", node.name)
    kernel = list(weight.dims)[2:]
    if attributes.get("group", 1) == 1 and all(k == 1 for k in kernel) and \
       all(s == 1 for s in attributes.get("strides", [1])) and not any(attributes.get("pads", [0])):
        print("product written as Conv:", node.name)
print("checked", checked)
)";

TEST(PeerModelConverter, DynamicModelWritesProductsAsMatMulIntegerAndKeepsTrueConvolutionsInFloat) {
    const fs::path python = pythonWithOnnx();
    if (python.empty())
        GTEST_SKIP() << "no Python with the onnx package (scripts/install-deps installs python3-onnx)";
    tessaphone::testing::TemporaryDirectory folder;
    ConformerSize size = ConformerSize::small();
    size.blocks = 1;
    size.frames = 8;
    const auto bundle =
        tessaphone::testing::writeConformerBundle(folder / "int8.mlmodelc", size, ConformerWeights::int8);

    ChildProcess::Options convert;
    convert.arguments = {python.string(), TESSAPHONE_PEER_CONVERTER, bundle.root.string(),
                         (folder / "onnx").string()};
    convert.outputFile = folder / "convert.log";
    ChildProcess converter(convert);
    ASSERT_EQ(converter.waitForExit(std::chrono::minutes(2)), 0) << converter.output();

    // The front end has one linear and two pointwise convolutions, each block eight linears (two
    // feed-forwards, q, k, v, out) and two pointwise convolutions: products. The front end's three
    // 3×3 convolutions and each block's depthwise convolution are true convolutions.
    const int products = 1 + 2 + size.blocks * (8 + 2);
    const int convolutions = 3 + size.blocks;
    auto dynamic = histogram(folder / "onnx" / "dynamic_int8.nodes");
    EXPECT_EQ(dynamic["MatMulInteger"], products);
    EXPECT_EQ(dynamic["ConvInteger"], 0);
    EXPECT_EQ(dynamic["DynamicQuantizeLinear"], products);
    EXPECT_EQ(dynamic["Conv"], convolutions);
    for (const char* exact : {"fp32", "int8"}) {
        auto counts = histogram(folder / "onnx" / (std::string(exact) + ".nodes"));
        EXPECT_EQ(counts["MatMulInteger"] + counts["ConvInteger"] + counts["DynamicQuantizeLinear"], 0)
            << exact;
        EXPECT_EQ(counts["Conv"], convolutions + 2 + 2 * size.blocks) << exact;
    }

    ChildProcess::Options inspect;
    inspect.arguments = {python.string(), "-c", kFindProducts,
                         (folder / "onnx" / "dynamic_int8.onnx").string()};
    inspect.outputFile = folder / "inspect.log";
    ChildProcess inspector(inspect);
    ASSERT_EQ(inspector.waitForExit(std::chrono::minutes(1)), 0) << inspector.output();
    EXPECT_EQ(inspector.output(), "checked " + std::to_string(convolutions) + "\n");
}

/// The graph's inputs and outputs with their element types ("NAME TYPE" lines, inputs first, then
/// "--"), after ONNX's own shape inference in strict mode with type checks: an operator given
/// operands of mixed element types or of the wrong rank fails there.
const char* const kInterface = R"(
import sys, onnx
from onnx import shape_inference, TensorProto
model = onnx.load(sys.argv[1])
shape_inference.infer_shapes(model, check_type=True, strict_mode=True)
name = lambda t: TensorProto.DataType.Name(t.type.tensor_type.elem_type)
for value in model.graph.input:
    print(value.name, name(value))
print("--")
for value in model.graph.output:
    print(value.name, name(value))
)";

// An engine's step as the peer benchmark converts it: a float16 cache state written at a computed
// position, a float16 input and weight, an integer position. In ONNX the state must be an input of
// its own type and its new value an output NAME__next of the same type (runner.js feeds and saves
// them by these names); the float16 input becomes float32, and every operator must get operands of
// one element type.
TEST(PeerModelConverter, StepNetworkKeepsItsStateAsAnInputAndAnOutputOfItsType) {
    const fs::path python = pythonWithOnnx();
    if (python.empty())
        GTEST_SKIP() << "no Python with the onnx package (scripts/install-deps installs python3-onnx)";
    tessaphone::testing::TemporaryDirectory folder;
    tessaphone::testing::MlBundleWriter writer(folder / "step.mlmodelc");
    const std::vector<float> weight(3 * 3, 0.25f);
    const std::string weightType = "tensor<fp16, [3, 3]>";
    const std::string program =
        "program(1.3)\n{\n    func main<ios18>(tensor<fp16, [1, 3]> x, tensor<int32, [1]> pos, "
        "state<tensor<fp16, [1, 4, 3]>> cache) {\n"
        "        " + weightType + " w = const()[name = string(\"w\"), val = " +
        tessaphone::testing::MlBundleWriter::blobValue(weightType, writer.addFloat16(weight)) + "];\n"
        "        tensor<fp16, [1, 3]> y = linear(weight = w, x = x)[name = string(\"y\")];\n"
        "        tensor<fp16, [1, 1, 3]> row = reshape(shape = tensor<int32, [3]>([1, 1, 3]), x = y)[name = string(\"row\")];\n"
        "        tensor<int32, [1]> zero = fill(shape = tensor<int32, [1]>([1]), value = int32(0))[name = string(\"zero\")];\n"
        "        tensor<int32, [3]> begin = concat(axis = int32(0), interleave = bool(false), values = (zero, pos, zero))[name = string(\"begin\")];\n"
        "        tensor<int32, [3]> end = add(x = begin, y = tensor<int32, [3]>([1, 1, 3]))[name = string(\"end\")];\n"
        "        tensor<fp16, [1, 4, 3]> old = read_state(input = cache)[name = string(\"old\")];\n"
        "        tensor<fp16, [1, 4, 3]> new = slice_update(begin = begin, end = end, update = row, x = old)[name = string(\"new\")];\n"
        "        write_state(data = new, input = cache)[name = string(\"write\")];\n"
        "        tensor<fp16, [1, 4, 3]> wide = cast(dtype = string(\"fp32\"), x = new)[name = string(\"wide\")];\n"
        "        tensor<fp32, [1, 3]> out = reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(false), x = wide)[name = string(\"out\")];\n"
        "    } -> (out);\n}\n";
    writer.write(program, true);

    ChildProcess::Options convert;
    convert.arguments = {python.string(), TESSAPHONE_PEER_CONVERTER, "--forms=fp32", (folder / "step.mlmodelc").string(),
                         (folder / "onnx").string()};
    convert.outputFile = folder / "convert.log";
    ChildProcess converter(convert);
    ASSERT_EQ(converter.waitForExit(std::chrono::minutes(2)), 0) << converter.output();

    std::ifstream inputs(folder / "onnx" / "fp32.inputs");
    const std::string listed{std::istreambuf_iterator<char>(inputs), std::istreambuf_iterator<char>()};
    EXPECT_EQ(listed, "x float32 1,3 input\npos int32 1 input\ncache float16 1,4,3 state\n");

    ChildProcess::Options inspect;
    inspect.arguments = {python.string(), "-c", kInterface, (folder / "onnx" / "fp32.onnx").string()};
    inspect.outputFile = folder / "inspect.log";
    ChildProcess inspector(inspect);
    ASSERT_EQ(inspector.waitForExit(std::chrono::minutes(1)), 0) << inspector.output();
    EXPECT_EQ(inspector.output(), "x FLOAT\npos INT32\ncache FLOAT16\n--\nout FLOAT\ncache__next FLOAT16\n");
}

}  // namespace
