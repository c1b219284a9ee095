// An add of two products read by it alone (a cache blended with its new row by one-hot masks,
// cache·keep + write·row) runs as one step that makes both products on the way: it gives what the
// three steps give apart, for operands that broadcast in every way the muls allow and for results
// large enough to be cut into parts on the pool; a product another reader sees, or one the add
// broadcasts, keeps the steps apart (the plan's step count shows which happened).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

std::string tensorType(const Shape& shape) {
    return "tensor<fp32, " + listText(std::vector<int64_t>(shape.begin(), shape.end())) + ">";
}

int64_t elements(const Shape& shape) {
    int64_t count = 1;
    for (int64_t size : shape)
        count *= size;
    return count;
}

struct Case {
    std::string name;
    Shape a, b, c, d;  // x = a·b, y = c·d
    Shape x, y, out;   // the products' and the sum's shapes
    size_t fusedSteps;
};

/// x = mul(a, b), y = mul(c, d), out = add(x, y); with `returnProducts` x and y are returned too.
std::string program(const Case& c, bool returnProducts) {
    return "program(1.3)\n{\n    func main<ios17>(" + tensorType(c.a) + " a, " + tensorType(c.b) + " b, " +
           tensorType(c.c) + " c, " + tensorType(c.d) + " d) {\n" + "        " + tensorType(c.x) +
           " x = mul(x = a, y = b)[name = string(\"x\")];\n" + "        " + tensorType(c.y) +
           " y = mul(x = c, y = d)[name = string(\"y\")];\n" + "        " + tensorType(c.out) +
           " out = add(x = x, y = y)[name = string(\"out\")];\n    } -> (out" + (returnProducts ? ", x, y" : "") +
           ");\n}\n";
}

TEST(ProductSumFusion, AnAddOfTwoProductsGivesWhatItsStepsGiveApart) {
    const std::vector<Case> cases = {
        {"a cache blended with its new row by masks over the positions",
         {1, 3, 37, 20}, {1, 1, 37, 1}, {1, 1, 37, 1}, {1, 3, 1, 20},
         {1, 3, 37, 20}, {1, 3, 37, 20}, {1, 3, 37, 20}, 1},
        {"one shape throughout, runs with a remainder", {6, 37}, {6, 37}, {6, 37}, {6, 37},
         {6, 37}, {6, 37}, {6, 37}, 1},
        {"scalars and lower ranks", {1}, {5, 7, 9}, {9}, {5, 7, 1}, {5, 7, 9}, {5, 7, 9}, {5, 7, 9}, 1},
        // 9 × 131 × 257 elements: parts of the first dimension on the pool, a and d running along it,
        // b and c held over it.
        {"parts on the pool", {9, 131, 257}, {1, 1, 257}, {1, 131, 1}, {9, 1, 257},
         {9, 131, 257}, {9, 131, 257}, {9, 131, 257}, 1},
        {"leading ones before the parts", {1, 1, 9, 131, 257}, {9, 131, 1}, {1, 9, 1, 257}, {1, 1, 1, 131, 1},
         {1, 1, 9, 131, 257}, {1, 1, 9, 131, 257}, {1, 1, 9, 131, 257}, 1},
        {"the add broadcasts a product: apart", {6, 1}, {6, 1}, {6, 37}, {37}, {6, 1}, {6, 37}, {6, 37}, 3},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NamedInput> inputs;
        for (const auto& [name, shape] : {std::pair{"a", c.a}, {"b", c.b}, {"c", c.c}, {"d", c.d}})
            inputs.push_back({name, f32(shape, normalValues(static_cast<size_t>(elements(shape)), 1.0f, seed++))});
        const auto fused = programFromText(program(c, false));
        const auto apart = programFromText(program(c, true));
        EXPECT_EQ(fused->function("main").stepCount(), c.fusedSteps);
        EXPECT_EQ(apart->function("main").stepCount(), 3u);
        const Tensor expected = runMain(*apart, inputs).at(0);
        const Tensor got = runMain(*fused, inputs).at(0);
        EXPECT_EQ(got.shape(), c.out);
        expectValues(got, expected.toFloat32(), 1e-5f);
    }
}

// The products read elsewhere keep their steps: one of them returned, or read by a second step.
TEST(ProductSumFusion, ProductsSeenElsewhereStayApart) {
    const std::string shape = tensorType({4, 5});
    const std::string head = "program(1.3)\n{\n    func main<ios17>(" + shape + " a, " + shape + " b, " + shape +
                             " c, " + shape + " d) {\n        " + shape + " x = mul(x = a, y = b)[name = string(\"x\")];\n        " +
                             shape + " y = mul(x = c, y = d)[name = string(\"y\")];\n        " + shape +
                             " out = add(x = x, y = y)[name = string(\"out\")];\n";
    const auto returned = programFromText(head + "    } -> (out, y);\n}\n");
    EXPECT_EQ(returned->function("main").stepCount(), 3u);
    const auto readTwice = programFromText(head + "        " + shape +
                                           " twice = sub(x = out, y = x)[name = string(\"twice\")];\n    } -> (twice);\n}\n");
    EXPECT_EQ(readTwice->function("main").stepCount(), 4u);
    const auto values = normalValues(20, 1.0f, 3);
    const Tensor t = f32({4, 5}, values);
    const auto out = runMain(*readTwice, {{"a", t}, {"b", t}, {"c", t}, {"d", t}}).at(0);
    // (a·a + a·a) − a·a = a·a
    std::vector<float> squares;
    for (float v : values)
        squares.push_back(v * v);
    expectValues(out, squares, 1e-5f);
}

}  // namespace
}  // namespace platform::ml::program
