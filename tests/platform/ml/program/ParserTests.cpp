#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/Parser.hpp"
#include "platform/ml/program/ProgramError.hpp"

namespace platform::ml::program {
namespace {

// Returns an operation from the first function's body. at() throws when the function or index is
// missing, so a wrong count fails the test instead of reading past the end.
const Operation& onlyOperation(const Program& program, size_t index = 0) {
    return program.functions.at(0).body.operations.at(index);
}

std::string wrap(std::string_view statements, std::string_view parameters = "tensor<fp32, [2]> x",
                 std::string_view outputs = "x") {
    return "program(1.3)\n{\n  func main<ios17>(" + std::string(parameters) + ") {\n" +
           std::string(statements) + "\n  } -> (" + std::string(outputs) + ");\n}\n";
}

TEST(ParserTest, ReadsTheVersion10FileLayout) {
    const auto program = parseProgram(R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremltools-version", "8.1"}, {"coremlc-version", "3402.4.1"}})]
{
    func main<ios16>(tensor<fp16, [1, 10]> x, tensor<fp16, [1, 10]> y) {
            tensor<fp16, [1, 10]> var_3 = mul(x = x, y = y)[name = tensor<string, []>("op_3_cast_fp16")];
        } -> (var_3);
}
)");
    EXPECT_EQ(program.versionMajor, 1);
    EXPECT_EQ(program.versionMinor, 0);
    ASSERT_EQ(program.attributes.size(), 1u);
    // Dictionaries are stored flat as key, value, key, value. Two entries therefore give four
    // elements, and index 3 is the second value.
    const Value& buildInfo = program.attributes[0].value;
    EXPECT_EQ(buildInfo.type.kind, Type::Kind::dict);
    ASSERT_EQ(buildInfo.elements.size(), 4u);
    EXPECT_EQ(buildInfo.elements[2].stringValue(), "coremlc-version");
    EXPECT_EQ(buildInfo.elements[3].stringValue(), "3402.4.1");

    ASSERT_EQ(program.functions.size(), 1u);
    const Function& main = program.functions[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.opset, Opset::iOS16);
    ASSERT_EQ(main.parameters.size(), 2u);
    EXPECT_EQ(main.parameters[1].name, "y");
    EXPECT_EQ(main.parameters[1].type, Type::tensor(DataType::float16, {1, 10}));
    const Operation& mul = onlyOperation(program);
    EXPECT_EQ(mul.type, "mul");
    ASSERT_EQ(mul.arguments.size(), 2u);
    EXPECT_EQ(mul.argument("y")->bindings.at(0).variable, "y");
    EXPECT_EQ(mul.name(), "op_3_cast_fp16");
    ASSERT_EQ(mul.results.size(), 1u);
    EXPECT_EQ(mul.results[0].name, "var_3");
    // Locations are 1-based. The operation is on the fifth line of the raw string after 12 spaces,
    // so it starts at column 13.
    EXPECT_EQ(mul.location.line, 5u);
    EXPECT_EQ(mul.location.column, 13u);
    EXPECT_EQ(main.body.outputs, std::vector<std::string>{"var_3"});
}

// Pairs a literal's source text with a callback that checks the parsed Value.
struct LiteralCase {
    const char* text;
    std::function<void(const Value&)> check;
};

// Each type is accepted in both the short spelling, such as int32(1), and the tensor<int32, []>
// spelling. Floats accept hex, decimal, integer, inf and nan forms, with inf and nan in either
// case.
TEST(ParserTest, ReadsLiteralsInBothSpellings) {
    // Sub-byte types pack the first element into the lowest bits. For uint2 [1, 2, 3, 0] this
    // gives 1 + 2*4 + 3*16 = 0b00111001. For int4 [-1, 7] the low nibble is 0xf and the high
    // nibble is 0x7, giving 0x7f.
    const std::vector<LiteralCase> cases = {
        {"int32(1)", [](const Value& v) { EXPECT_EQ(v.tensor.data<int32_t>()[0], 1); }},
        {"tensor<int32, []>(-7)", [](const Value& v) { EXPECT_EQ(v.tensor.data<int32_t>()[0], -7); }},
        {"fp16(0x1p-3)",
         [](const Value& v) { EXPECT_EQ(v.tensor.data<uint16_t>()[0], floatToHalf(0.125f)); }},
        {"fp32(-0x1.4p+3)", [](const Value& v) { EXPECT_EQ(v.tensor.data<float>()[0], -10.0f); }},
        {"fp32(0x0p+0)", [](const Value& v) { EXPECT_EQ(v.tensor.data<float>()[0], 0.0f); }},
        {"fp32(1e-05)", [](const Value& v) { EXPECT_EQ(v.tensor.data<float>()[0], 1e-05f); }},
        {"fp32(3)", [](const Value& v) { EXPECT_EQ(v.tensor.data<float>()[0], 3.0f); }},
        {"fp32(-inf)", [](const Value& v) { EXPECT_EQ(v.tensor.data<float>()[0], -INFINITY); }},
        {"fp32(INF)", [](const Value& v) { EXPECT_EQ(v.tensor.data<float>()[0], INFINITY); }},
        {"fp16(nan)",
         [](const Value& v) { EXPECT_TRUE(std::isnan(halfToFloat(v.tensor.data<uint16_t>()[0]))); }},
        {"fp64(0.1)", [](const Value& v) { EXPECT_EQ(v.tensor.data<double>()[0], 0.1); }},
        {"bool(true)", [](const Value& v) { EXPECT_EQ(v.tensor.data<uint8_t>()[0], 1); }},
        {"uint64(18446744073709551615)",
         [](const Value& v) { EXPECT_EQ(v.tensor.data<uint64_t>()[0], UINT64_MAX); }},
        {"string(\"a\\\"b\\\\c\\n\\x41\")", [](const Value& v) { EXPECT_EQ(v.stringValue(), "a\"b\\c\nA"); }},
        {"tensor<string, []>(\"valid\")", [](const Value& v) { EXPECT_EQ(v.stringValue(), "valid"); }},
        {"tensor<int32, [2, 2]>([[0, 1], [2, 3]])",
         [](const Value& v) {
             // Nested rows are stored row-major, so element 2 is the first entry of the second
             // row.
             EXPECT_EQ(v.tensor.shape(), (Shape{2, 2}));
             EXPECT_EQ(v.tensor.data<int32_t>()[2], 2);
         }},
        {"tensor<int32, [2, 2]>([4, 5, 6, 7])",
         [](const Value& v) { EXPECT_EQ(v.tensor.data<int32_t>()[3], 7); }},
        {"tensor<int32, [?, 3]>([[1, 2, 3]])",
         [](const Value& v) {
             // The '?' dimension takes its size from the data, one row here.
             EXPECT_EQ(v.type.shape, (Shape{1, 3}));
         }},
        {"tensor<fp32, [0]>([])", [](const Value& v) { EXPECT_EQ(v.tensor.elementCount(), 0); }},
        {"tensor<fp32, [2, 0]>([[], []])",
         [](const Value& v) {
             // A zero-sized inner dimension is kept in the shape even though no element is stored.
             EXPECT_EQ(v.tensor.shape(), (Shape{2, 0}));
         }},
        {"tensor<uint2, [4]>([1, 2, 3, 0])",
         [](const Value& v) { EXPECT_EQ(v.tensor.data<uint8_t>()[0], 0b00111001); }},
        {"tensor<int4, [2]>([-1, 7])", [](const Value& v) { EXPECT_EQ(v.tensor.data<uint8_t>()[0], 0x7f); }},
        {"tensor<fp16, [2]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = "
         "uint64(128)))",
         [](const Value& v) {
             // A BLOBFILE literal records only the path and offset, so no tensor data is held and
             // the tensor is not valid.
             ASSERT_TRUE(v.blob.has_value());
             EXPECT_EQ(v.blob->path, "@model_path/weights/weight.bin");
             EXPECT_EQ(v.blob->offset, 128u);
             EXPECT_FALSE(v.tensor.valid());
         }},
        {"tensor<fp32, [3]>(BLOBFILE(path = tensor<string, []>(\"w.bin\"), offset = tensor<uint64, []>(64)))",
         [](const Value& v) {
             // Path and offset may also use the tensor<..., []> spelling.
             EXPECT_EQ(v.blob, (BlobReference{"w.bin", 64}));
         }},
        {"tuple<int32, string>(1, \"x\")",
         [](const Value& v) {
             // Tuple elements keep their order, each with its own type.
             ASSERT_EQ(v.elements.size(), 2u);
             EXPECT_EQ(v.elements[1].stringValue(), "x");
         }},
        {"list<int32, ?>([1, 2, 3])", [](const Value& v) { EXPECT_EQ(v.elements.size(), 3u); }},
        {"dict<string, tensor<int32, [?]>>({{\"a\", [1, 2]}, {\"b\", tensor<int32, [1]>([3])}})",
         [](const Value& v) { EXPECT_EQ(v.elements.size(), 4u); }},
        {"tuple<>()", [](const Value& v) { EXPECT_TRUE(v.elements.empty()); }},
    };
    for (const auto& testCase : cases) {
        // Adds the literal text to every failure inside the loop, including failures raised in the
        // check callback.
        SCOPED_TRACE(testCase.text);
        Value value;
        // ASSERT_NO_THROW ends the whole test at the first literal that throws, so later cases are
        // not run.
        ASSERT_NO_THROW(value = parseValue(testCase.text)) << testCase.text;
        testCase.check(value);
    }
}

TEST(ParserTest, ReadsStatementForms) {
    // Covers two comma-separated results, parenthesised results, an operation with no results, a
    // list argument, and attributes on both the function and an operation. It also covers a cond
    // with two blocks and a while_loop whose blocks declare inputs, followed by a second function
    // with no parameters or outputs.
    const auto program = parseProgram(R"(program(1.3)
[buildInfo = dict<string, string>({{"coremltools-version", "8.1"}})]
{
    func main<ios18>(tensor<fp16, [1, ?]> x, state<tensor<fp16, [2]>> cache) [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>(("DefaultShapes", {{"x", [1, 1]}}))] {
        // a comment
        tensor<fp16, [1, ?]> a, tensor<fp16, [1, ?]> b = split(axis = int32(1), num_splits = int32(2), x = x)[name = string("s")];
        (tensor<fp16, [1, ?]> c, tensor<fp16, [1, ?]> d) = split(axis = int32(1), num_splits = int32(2), x = x)[name = string("t")];
        tensor<fp16, [2]> old = read_state(input = cache)[name = string("r")];
        write_state(data = old, input = cache)[name = string("w")];
        tensor<fp16, [2, ?]> joined = concat(axis = int32(0), interleave = false_value, values = (a, d))[name = string("j"), weird = tuple<int32>((1, 2))];
        bool p = const()[name = string("p"), val = bool(true)];
        tensor<fp16, [1, ?]> chosen = cond(pred = p)[name = string("c")] {
            tensor<fp16, [1, ?]> inner = relu(x = a)[name = string("i")];
        } -> (inner) {
        } -> (b);
        tensor<int32, []> n = while_loop(loop_vars = (i0))[name = string("loop")] (tensor<int32, []> i) {
            bool go = less(x = i, y = int32(3))[name = string("g")];
        } -> (go) (tensor<int32, []> j) {
            tensor<int32, []> k = add(x = j, y = int32(1))[name = string("k")];
        } -> (k);
    } -> (chosen, x);
    func other<ios15>() {
    } -> ();
}
)");
    ASSERT_EQ(program.functions.size(), 2u);
    const Function& main = program.functions[0];
    EXPECT_EQ(main.opset, Opset::iOS18);
    // A '?' dimension is stored as kUnknownDimension.
    EXPECT_EQ(main.parameters[0].type.shape, (Shape{1, kUnknownDimension}));
    EXPECT_EQ(main.parameters[1].type.kind, Type::Kind::state);
    ASSERT_EQ(main.attributes.size(), 1u);
    EXPECT_EQ(main.attributes[0].name, "FlexibleShapeInformation");

    const auto& operations = main.body.operations;
    // The comment line is not an operation. The eight are split, split, read_state, write_state,
    // concat, const, cond and while_loop.
    ASSERT_EQ(operations.size(), 8u);
    EXPECT_EQ(operations[0].results.size(), 2u);
    EXPECT_EQ(operations[1].results.at(1).name, "d");
    // A literal argument is bound through literal rather than through variable.
    EXPECT_EQ(operations[0].argument("axis")->bindings.at(0).literal->tensor.data<int32_t>()[0], 1);
    EXPECT_TRUE(operations[3].results.empty());
    EXPECT_EQ(operations[3].type, "write_state");

    const Operation& concat = operations[4];
    const Argument* values = concat.argument("values");
    ASSERT_NE(values, nullptr);
    // values = (a, d) becomes a list argument with one binding per name.
    EXPECT_TRUE(values->isList);
    ASSERT_EQ(values->bindings.size(), 2u);
    EXPECT_EQ(values->bindings[1].variable, "d");
    // An attribute whose literal does not fit its type is skipped.
    EXPECT_EQ(concat.attribute("weird"), nullptr);
    EXPECT_EQ(concat.name(), "j");

    const Operation& cond = operations[6];
    // cond holds a first block with one operation and a second block that only forwards b.
    ASSERT_EQ(cond.blocks.size(), 2u);
    EXPECT_EQ(cond.blocks[0].operations.size(), 1u);
    EXPECT_EQ(cond.blocks[1].outputs, std::vector<std::string>{"b"});
    const Operation& loop = operations[7];
    // while_loop holds a block taking i that yields go and a block taking j that yields k, each
    // block with its own inputs.
    ASSERT_EQ(loop.blocks.size(), 2u);
    EXPECT_EQ(loop.blocks[0].inputs.at(0).name, "i");
    EXPECT_EQ(loop.blocks[1].inputs.at(0).name, "j");
    EXPECT_EQ(loop.blocks[1].outputs, std::vector<std::string>{"k"});
    EXPECT_EQ(main.body.outputs, (std::vector<std::string>{"chosen", "x"}));

    EXPECT_EQ(program.functions[1].name, "other");
    EXPECT_TRUE(program.functions[1].parameters.empty());
    EXPECT_TRUE(program.functions[1].body.outputs.empty());
}

// Expected outcome for one refused input. A line of 0 skips the location check, and a column of 0
// skips only the column check.
struct RefusedCase {
    std::string text;
    ProgramError::Kind kind;
    uint32_t line;
    uint32_t column;
};

TEST(ParserTest, RefusesMalformedTextWithItsLocation) {
    using Kind = ProgramError::Kind;
    const std::string deep =
        "program(1.0) { func main<ios15>(tensor<int32, [1]> x) { tensor<int32, [1]> y = const()[val = " +
        std::string(80, '(') + "]; } -> (y); }";
    // Worked columns: "program(1.0) {" is 14 characters, so the end-of-input error falls at column
    // 15. In "    tensor<fp32, [2]> y = add(x = x, x = x);" the repeated x is the 38th character,
    // where the duplicate-argument error points.
    const std::vector<RefusedCase> cases = {
        {"func main", Kind::malformedFile, 1, 1},
        {"program(1.0) {", Kind::malformedFile, 1, 15},
        {"program(2.0) {}", Kind::unsupportedFeature, 0, 0},
        {"program(1.0) {} extra", Kind::malformedFile, 1, 17},
        {"program(1.0) { func main<ios99>() {} -> (); }", Kind::unsupportedFeature, 0, 0},
        {wrap("    tensor<fp32, [2]> y = relu(x = x)[name = string(\"r)];"), Kind::malformedFile, 4, 53},
        {wrap("    tensor<fp32, [2]> y = relu(x = x)"), Kind::malformedFile, 5, 3},
        {wrap("    tensor<fp99, [2]> y = relu(x = x);"), Kind::unsupportedFeature, 0, 0},
        {wrap("    tensor<fp32, [2]> y = relu(x = x) $;"), Kind::malformedFile, 4, 39},
        {wrap("    tensor<int32, [3]> y = const()[val = tensor<int32, [3]>([1, 2])];"), Kind::invalidProgram,
         4, 61},
        {wrap("    int8 y = const()[val = int8(300)];"), Kind::invalidProgram, 4, 33},
        {wrap("    int32 y = const()[val = int32(1.5)];"), Kind::invalidProgram, 4, 35},
        {wrap("    fp32 y = const()[val = fp32(0x1.8)];"), Kind::malformedFile, 4, 33},
        {wrap("    fp32 y = const()[val = fp32(12abc)];"), Kind::malformedFile, 4, 33},
        {wrap("    tensor<fp32, [2]> y = add(x = x, x = x);"), Kind::invalidProgram, 4, 38},
        {wrap("    tensor<fp32, [2]> y = concat(values = ((x, x)));"), Kind::malformedFile, 4, 44},
        {wrap("    tensor<fp32, [2]> y = relu(x = 1);"), Kind::malformedFile, 4, 36},
        {wrap("    tensor<fp32, [-2]> y = relu(x = x);"), Kind::malformedFile, 4, 19},
        {wrap("    tensor<fp32, [2]> y = relu(x = x) -> ;"), Kind::malformedFile, 4, 39},
        {wrap("    tensor<fp32, [2]> y = relu(x = x)[name = string(\"\\q\")];"), Kind::malformedFile, 4, 54},
        {deep, Kind::malformedFile, 1, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        try {
            // The first ParseOptions member names the file that error.file() reports, and the
            // limits are left at their defaults.
            parseProgram(testCase.text, ParseOptions{"test.mil", {}});
            // Reached only if parsing returns normally. An exception other than ProgramError is
            // not caught here and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), testCase.kind) << error.what();
            if (testCase.line != 0) {
                ASSERT_TRUE(error.location().has_value()) << error.what();
                EXPECT_EQ(error.location()->line, testCase.line) << error.what();
                if (testCase.column != 0) {
                    EXPECT_EQ(error.location()->column, testCase.column) << error.what();
                }
                EXPECT_EQ(error.file(), "test.mil");
            }
        }
    }
}

TEST(ParserTest, MessagesNameFileLineAndColumn) {
    try {
        parseProgram("program(1.0)\n{\n  func main<ios15>() {\n  } -> (;\n}", ParseOptions{"m.mil", {}});
        FAIL();
    } catch (const ProgramError& error) {
        // The message gives the kind text, then file:line:column, then what was expected and what
        // was found.
        EXPECT_EQ(std::string(error.what()),
                  "malformed program m.mil:4:9: expected a result name, found ';'");
    }
}

TEST(ParserTest, LiteralLimitsHoldAgainstHugeDeclarations) {
    ParseOptions options;
    options.limits.maxTensorElements = 1000;
    options.limits.maxLiteralNodes = 50;
    // A declared size far beyond the limit is refused before anything is allocated.
    EXPECT_THROW(parseValue("tensor<fp32, [1000000000000]>([1])", options), ProgramError);
    // The 100 elements stay under maxTensorElements of 1000, so the element limit is not what
    // refuses this value; the 100 literal items exceed maxLiteralNodes of 50.
    std::string many = "tensor<int32, [100]>([";
    for (int i = 0; i < 100; ++i)
        many += (i ? ",1" : "1");
    many += "])";
    try {
        parseValue(many, options);
        FAIL();
    } catch (const ProgramError& error) {
        // A limit breach is reported as malformedFile, the same kind as bad syntax.
        EXPECT_EQ(error.kind(), ProgramError::Kind::malformedFile);
    }
}

}  // namespace
}  // namespace platform::ml::program
