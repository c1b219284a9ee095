// Printing programs in the text syntax: what the parser reads back is the same program.

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/ProgramPrinter.hpp"

namespace platform::ml::program {
namespace {

// Every construct of the syntax: two functions, attributes of every kind, tuple arguments, literals of
// many element types (fp16 values that decimal text would round, sub-byte integers, escaped strings,
// empty tensors), weight references, several and no results, a state, unknown dimensions and a nested
// block with inputs.
const char* const kProgram = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremltools-version", "8.1"}, {"tab\there", "quote\"back\\slash"}})]
{
    func main<ios18>(tensor<fp16, [1, ?]> x, state<tensor<fp16, [1, 4]>> cache) [FlexibleShapeInformation = tuple<tuple<string, dict<string, list<int32, ?>>>>(("DefaultShapes", {{"x", [1, 4]}}))] {
            tensor<fp16, [1, 4]> c = read_state(input = cache)[name = string("read")];
            tensor<fp16, [3]> h = const()[name = string("h"), val = tensor<fp16, [3]>([0x1.554p-2, -inf, 0x1p-24])];
            tensor<fp32, [2, 2]> w = const()[name = string("w"), val = tensor<fp32, [2, 2]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(64)))];
            tensor<int4, [2, 3]> q = const()[name = string("q"), val = tensor<int4, [2, 3]>([[-8, 7, 0], [1, -1, 3]])];
            tensor<uint64, []> big = const()[name = string("big"), val = uint64(18446744073709551615)];
            tensor<bool, [2]> flags = const()[name = string("flags"), val = tensor<bool, [2]>([true, false])];
            tensor<fp32, [0, 3]> none = const()[name = string("none"), val = tensor<fp32, [0, 3]>()];
            tensor<string, [2]> modes = const()[name = string("modes"), val = tensor<string, [2]>(["a\nb", "\x01"])];
            tensor<fp16, [1, ?]> joined = concat(axis = int32(-1), interleave = false, values = (x, c))[name = string("cat")];
            tensor<fp16, [1, 2]> a, tensor<fp16, [1, ?]> b = split(num_splits = int32(2), x = joined)[name = string("split")];
            write_state(data = c, input = cache)[name = string("write")];
            tensor<int32, []> n = const()[name = string("n"), val = int32(3)];
            tensor<int32, []> out = while_loop(loop_vars = (n))[name = string("loop")] (tensor<int32, []> i) {
                    tensor<bool, []> go = greater(x = i, y = int32(0))[name = string("cond")];
                } -> (go) (tensor<int32, []> j) {
                    tensor<int32, []> k = sub(x = j, y = int32(1))[name = string("dec")];
                } -> (k);
        } -> (a, b, out);
    func second<ios16>(tensor<fp32, [2]> y) {
            tensor<fp32, [2]> z = relu(x = y)[name = string("r")];
        } -> (z, y);
}
)";

// Round trip: parse the full program, print it, parse the print, and compare both structure and
// text.
TEST(ProgramPrinterTest, PrintedProgramsParseBackToTheSameProgram) {
    const Program original = parseProgram(kProgram);
    const std::string printed = printProgram(original);
    // Printing the reparsed program again must give the same text, so printing neither loses nor
    // alters anything.
    const Program reparsed = parseProgram(printed);
    // Printing is exact (types, values bit for bit, names, order), so equal texts mean equal programs.
    EXPECT_EQ(printProgram(reparsed), printed);

    ASSERT_EQ(reparsed.functions.size(), 2u);
    EXPECT_EQ(reparsed.versionMinor, 3);
    const Function& main = reparsed.functions[0];
    EXPECT_EQ(main.opset, Opset::iOS18);
    // The "?" dimension parses to kUnknownDimension and survives printing.
    EXPECT_EQ(main.parameters[0].type, Type::tensor(DataType::float16, {1, kUnknownDimension}));
    EXPECT_EQ(main.parameters[1].type.kind, Type::Kind::state);
    ASSERT_EQ(main.attributes.size(), 1u);
    EXPECT_EQ(main.attributes[0].name, "FlexibleShapeInformation");
    // Thirteen operations, indexed 0 to 12 in the order written: read through loop, with
    // write_state at 10 and while_loop at 12.
    ASSERT_EQ(main.body.operations.size(), 13u);

    const auto& ops = main.body.operations;
    // fp16 bit patterns survive: 1/3 rounded to fp16 is 0x3555, -inf 0xFC00, the smallest subnormal 0x0001.
    const Tensor& h = ops[1].attribute("val")->tensor;
    EXPECT_EQ(h.data<uint16_t>()[0], 0x3555);
    EXPECT_EQ(h.data<uint16_t>()[1], 0xFC00);
    EXPECT_EQ(h.data<uint16_t>()[2], 0x0001);
    // Blob values stay references; parsing keeps the path text and offset and loads no file.
    EXPECT_EQ(ops[2].attribute("val")->blob, (BlobReference{"@model_path/weights/weight.bin", 64}));
    // int4 elements come out signed in row-major order: element 0 is -8, and element 5 (row 1,
    // column 2) is 3.
    EXPECT_EQ(ops[3].attribute("val")->tensor.elementAsInt64(0), -8);
    EXPECT_EQ(ops[3].attribute("val")->tensor.elementAsInt64(5), 3);
    // UINT64_MAX must come through without passing through a signed or floating-point conversion.
    EXPECT_EQ(ops[4].attribute("val")->tensor.data<uint64_t>()[0], UINT64_MAX);
    // The empty-parentheses literal of shape [0, 3] holds zero elements.
    EXPECT_EQ(ops[6].attribute("val")->tensor.elementCount(), 0);
    // String escapes are decoded: "\n" becomes a newline and "\x01" the single byte 1.
    EXPECT_EQ(ops[7].attribute("val")->tensor.strings()[0], "a\nb");
    EXPECT_EQ(ops[7].attribute("val")->tensor.strings()[1], "\x01");
    // The parenthesised (x, c) argument is kept as a list, not a single value.
    EXPECT_TRUE(ops[8].argument("values")->isList);
    EXPECT_EQ(ops[9].results.size(), 2u);
    // write_state declares no results, and the printer must still emit it.
    EXPECT_TRUE(ops[10].results.empty());
    ASSERT_EQ(ops[12].blocks.size(), 2u);
    // while_loop keeps both blocks, condition then body, each with its own inputs; the body's
    // input is j.
    EXPECT_EQ(ops[12].blocks[1].inputs[0].name, "j");
    // Dictionary elements are flattened as key, value, key, value, so index 3 is the second
    // entry's value.
    EXPECT_EQ(reparsed.attributes[0].value.elements[3].stringValue(), "quote\"back\\slash");
    // Outputs may name a parameter directly; order is kept.
    EXPECT_EQ(reparsed.functions[1].body.outputs, (std::vector<std::string>{"z", "y"}));
}

TEST(ProgramPrinterTest, FloatsAreExactAndSpecialValuesReadable) {
    // These include the smallest fp32 subnormal and the largest finite fp32, both of which decimal
    // text easily rounds.
    const Value value = parseValue("tensor<fp32, [5]>([0.1, -1e-45, 3.4028235e38, nan, inf])");
    const std::string printed = printValue(value);
    const Value back = parseValue(printed);
    // Each value's bits are compared through memcpy, so even a sign or subnormal difference fails.
    for (int i = 0; i < 5; ++i) {
        uint32_t a, b;
        std::memcpy(&a, value.tensor.data<float>() + i, 4);
        std::memcpy(&b, back.tensor.data<float>() + i, 4);
        // NaN is checked only with isnan; its payload bits are not required to survive.
        if (i == 3) {
            EXPECT_TRUE(std::isnan(back.tensor.data<float>()[i]));
        } else {
            EXPECT_EQ(a, b) << printed;
        }
    }
    // The int32 shorthand prints in the canonical tensor form with an empty shape.
    EXPECT_EQ(printValue(parseValue("int32(-7)")), "tensor<int32, []>(-7)");
}

TEST(ProgramPrinterTest, NamesTheTextCannotHoldAreRefused) {
    Program program =
        parseProgram("program(1.0)\n{\n func main<ios16>(tensor<fp32, [1]> x) {\n } -> (x);\n}\n");
    // The parameter and the output are renamed together, so the program stays consistent and only
    // the space makes the name unprintable.
    program.functions[0].parameters[0].name = "x y";
    program.functions[0].body.outputs[0] = "x y";
    try {
        printProgram(program);
        FAIL() << "printed an invalid name";
    } catch (const ProgramError& error) {
        EXPECT_EQ(error.kind(), ProgramError::Kind::invalidProgram);
        // The error message must quote the offending name.
        EXPECT_NE(std::string(error.what()).find("x y"), std::string::npos);
    }
}

}  // namespace
}  // namespace platform::ml::program
