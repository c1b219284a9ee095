// The peer benchmark's converter (bench/ml/peer/mil_to_onnx.py) must give ONNX Runtime its fastest
// dynamic int8 form, the one a user of its dynamic quantiser runs: every product of a weight
// (linear layers, 1×1 convolutions) as DynamicQuantizeLinear + MatMulInteger, which ONNX Runtime
// fuses, and the true convolutions kept in float, since it runs ConvInteger several times slower
// than its float convolution. A product left in float, or any ConvInteger, would make our fast int8
// path look faster than it is.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ConformerWriter.hpp"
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

}  // namespace
