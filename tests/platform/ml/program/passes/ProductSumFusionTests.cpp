// An add of two products read by it alone (a cache blended with its new row by one-hot masks,
// cache·keep + write·row) runs as one step that makes both products on the way: it gives what the
// three steps give apart, for operands that broadcast in every way the muls allow and for results
// large enough to be cut into parts on the pool; a product another reader sees, or one the add
// broadcasts, keeps the steps apart (the plan's step count shows which happened). A cache kept in
// fp16 is read and written where it lies: its widening and the rounding of the sum go into the
// step, unless something else reads the widened cache or the fp32 sum. Each element of the fused sum
// is exactly a·b + c·d rounded as the vector level rounds it, on the calling thread and in parts on the
// pool, fp16 lanes converted in registers or through memory.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ml/program/kernels/VectorLoops.hpp"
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
std::string sumProgram(const Case& c, bool returnProducts) {
    return "program(1.3)\n{\n    func main<ios17>(" + tensorType(c.a) + " a, " + tensorType(c.b) + " b, " +
           tensorType(c.c) + " c, " + tensorType(c.d) + " d) {\n" + "        " + tensorType(c.x) +
           " x = mul(x = a, y = b)[name = string(\"x\")];\n" + "        " + tensorType(c.y) +
           " y = mul(x = c, y = d)[name = string(\"y\")];\n" + "        " + tensorType(c.out) +
           " out = add(x = x, y = y)[name = string(\"out\")];\n    } -> (out" +
           (returnProducts ? ", x, y" : "") + ");\n}\n";
}

std::vector<Case> sumCases() {
    return {
        {"a cache blended with its new row by masks over the positions",
         {1, 3, 37, 20},
         {1, 1, 37, 1},
         {1, 1, 37, 1},
         {1, 3, 1, 20},
         {1, 3, 37, 20},
         {1, 3, 37, 20},
         {1, 3, 37, 20},
         1},
        {"one shape throughout, runs with a remainder",
         {6, 37},
         {6, 37},
         {6, 37},
         {6, 37},
         {6, 37},
         {6, 37},
         {6, 37},
         1},
        {"scalars and lower ranks", {1}, {5, 7, 9}, {9}, {5, 7, 1}, {5, 7, 9}, {5, 7, 9}, {5, 7, 9}, 1},
        // 9 × 131 × 257 elements: parts of the first dimension on the pool, a and d running along it,
        // b and c held over it.
        {"parts on the pool",
         {9, 131, 257},
         {1, 1, 257},
         {1, 131, 1},
         {9, 1, 257},
         {9, 131, 257},
         {9, 131, 257},
         {9, 131, 257},
         1},
        {"leading ones before the parts",
         {1, 1, 9, 131, 257},
         {9, 131, 1},
         {1, 9, 1, 257},
         {1, 1, 1, 131, 1},
         {1, 1, 9, 131, 257},
         {1, 1, 9, 131, 257},
         {1, 1, 9, 131, 257},
         1},
        {"one long run, converted in parts, c held",
         {3, 1100},
         {3, 1100},
         {1},
         {3, 1100},
         {3, 1100},
         {3, 1100},
         {3, 1100},
         1},
        {"the add broadcasts a product: apart", {6, 1}, {6, 1}, {6, 37}, {37}, {6, 1}, {6, 37}, {6, 37}, 3},
    };
}

TEST(ProductSumFusion, AnAddOfTwoProductsGivesWhatItsStepsGiveApart) {
    const std::vector<Case> cases = sumCases();
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NamedInput> inputs;
        for (const auto& [name, shape] : {std::pair{"a", c.a}, {"b", c.b}, {"c", c.c}, {"d", c.d}})
            inputs.push_back(
                {name, f32(shape, normalValues(static_cast<size_t>(elements(shape)), 1.0f, seed++))});
        const auto fused = programFromText(sumProgram(c, false));
        const auto apart = programFromText(sumProgram(c, true));
        EXPECT_EQ(fused->function("main").stepCount(), c.fusedSteps);
        EXPECT_EQ(apart->function("main").stepCount(), 3u);
        const Tensor expected = runMain(*apart, inputs).at(0);
        const Tensor got = runMain(*fused, inputs).at(0);
        EXPECT_EQ(got.shape(), c.out);
        expectValues(got, expected.toFloat32(), 1e-5f);
    }
}

std::string typed(const std::string& type, const Shape& shape) {
    return "tensor<" + type + ", " + listText(std::vector<int64_t>(shape.begin(), shape.end())) + ">";
}

/// How the program holds its fp16 cache `a`: an fp32 program that casts it to fp32 and its sum back
/// to fp16 (returned), or an fp16 program throughout (the plan holds it as fp32 and rounds the
/// result); with `sumElsewhere` the sum is also squared and returned, with `cacheElsewhere` the
/// widened cache is also returned (or squared) itself.
struct Float16Form {
    std::string name;
    bool float16Program, sumElsewhere, cacheElsewhere;
    size_t extraSteps;  // beside the fused step
};

std::string float16Program(const Case& c, const Float16Form& form, bool returnProducts) {
    const std::string value = form.float16Program ? "fp16" : "fp32";
    auto line = [](const std::string& type, const std::string& name, const std::string& expression) {
        return "        " + type + " " + name + " = " + expression + "[name = string(\"" + name + "\")];\n";
    };
    std::string body;
    std::string cache = "a";
    std::string results = form.float16Program ? "out" : "out16";
    if (!form.float16Program) {
        body += line(typed("fp32", c.a), "a32", "cast(dtype = string(\"fp32\"), x = a)");
        cache = "a32";
        if (form.cacheElsewhere) results += ", a32";
    } else if (form.cacheElsewhere) {
        body += line(typed("fp16", c.a), "aa", "mul(x = a, y = a)");
        results += ", aa";
    }
    body += line(typed(value, c.x), "x", "mul(x = " + cache + ", y = b)");
    body += line(typed(value, c.y), "y", "mul(x = c, y = d)");
    body += line(typed(value, c.out), "out", "add(x = x, y = y)");
    if (!form.float16Program)
        body += line(typed("fp16", c.out), "out16", "cast(dtype = string(\"fp16\"), x = out)");
    if (form.sumElsewhere) {
        body += line(typed(value, c.out), "twice", "mul(x = out, y = out)");
        results += ", twice";
    }
    if (returnProducts) results += ", x, y";
    return "program(1.3)\n{\n    func main<ios17>(" + typed("fp16", c.a) + " a, " + typed(value, c.b) +
           " b, " + typed(value, c.c) + " c, " + typed(value, c.d) + " d) {\n" + body + "    } -> (" +
           results + ");\n}\n";
}

TEST(ProductSumFusion, AFloat16CacheIsReadAndWrittenWhereItLies) {
    const std::vector<Float16Form> forms = {
        {"cast around", false, false, false, 0},
        {"cast around, the sum read elsewhere", false, true, false, 1},
        {"cast around, the widened cache read elsewhere", false, false, true, 1},
        {"fp16 program", true, false, false, 0},
        {"fp16 program, the sum read elsewhere", true, true, false, 2},
        {"fp16 program, the cache read elsewhere", true, false, true, 3},
    };
    uint32_t seed = 41;
    for (const Float16Form& form : forms) {
        for (const Case& c : sumCases()) {
            SCOPED_TRACE(form.name + ": " + c.name);
            std::vector<NamedInput> inputs;
            for (const auto& [name, shape] : {std::pair{"a", c.a}, {"b", c.b}, {"c", c.c}, {"d", c.d}}) {
                auto values = normalValues(static_cast<size_t>(elements(shape)), 1.0f, seed++);
                const bool half = form.float16Program || std::string(name) == "a";
                inputs.push_back({name, half ? f16(shape, values) : f32(shape, values)});
            }
            const auto fused = programFromText(float16Program(c, form, false));
            const auto apart = programFromText(float16Program(c, form, true));
            if (c.fusedSteps == 1) {
                EXPECT_EQ(fused->function("main").stepCount(), 1 + form.extraSteps);
            }
            const auto expected = runMain(*apart, inputs);
            const auto got = runMain(*fused, inputs);
            ASSERT_EQ(got.size() + 2, expected.size());
            EXPECT_EQ(got[0].dataType(), DataType::float16);
            EXPECT_EQ(got[0].shape(), c.out);
            // The sums are rounded to fp16 once either way; the products may be rounded once less.
            for (size_t k = 0; k < got.size(); ++k)
                expectValues(got[k], expected[k].toFloat32(), 2e-3f);
        }
    }
}

/// Element `index` of the result of `shape` read from `values` of `operand`, broadcast to it.
float broadcastValue(const std::vector<float>& values, const Shape& operand, const Shape& shape,
                     int64_t index) {
    int64_t offset = 0, stride = 1;
    for (size_t d = shape.size(), e = operand.size(); d-- > 0;) {
        const int64_t position = index % shape[d];
        index /= shape[d];
        if (e == 0) continue;
        const int64_t size = operand[--e];
        if (size != 1) offset += position * stride;
        stride *= size;
    }
    return values[static_cast<size_t>(offset)];
}

TEST(ProductSumFusion, EachSumIsTheFusedProductsRoundedOnce) {
    // A decoder's self cache updated by masks (runs of its head width) and long runs, on the calling
    // thread below 2^14 elements and in parts on the pool above; runs that are and are not whole groups
    // of 16 lanes, an fp16 operand held over a run.
    std::vector<Case> cases = {
        {"masks, below the pool",
         {1, 2, 9, 20},
         {1, 1, 9, 1},
         {1, 1, 9, 1},
         {1, 2, 1, 20},
         {},
         {},
         {1, 2, 9, 20},
         1},
        {"one run just below the pool",
         {127, 129},
         {127, 129},
         {127, 129},
         {127, 129},
         {},
         {},
         {127, 129},
         1},
        {"a self cache of 8 heads, 108 slots, width 128",
         {1, 8, 108, 128},
         {1, 1, 108, 1},
         {1, 1, 108, 1},
         {1, 8, 1, 128},
         {},
         {},
         {1, 8, 108, 128},
         1},
        {"masks, runs of 37 on the pool",
         {1, 24, 40, 37},
         {1, 1, 40, 1},
         {1, 1, 40, 1},
         {1, 24, 1, 37},
         {},
         {},
         {1, 24, 40, 37},
         1},
        {"long runs in parts, c held", {5, 7001}, {5, 7001}, {1}, {5, 7001}, {}, {}, {5, 7001}, 1},
        {"the cache held over runs", {1}, {3, 6000}, {3, 6000}, {6000}, {}, {}, {3, 6000}, 1},
    };
    for (Case& c : cases)
        c.x = c.y = c.out;  // the products as large as the sum
    const bool fused = vectorLevel() != VectorLevel::baseline;
    SCOPED_TRACE(fused ? "fused multiply-adds" : "products rounded apart");
    // The cache `a` fp16 in each form, the other operands as the form's program has them.
    const std::vector<Float16Form> forms = {{"fp32 throughout", false, false, false, 0},
                                            {"fp16 cache cast around", false, false, false, 0},
                                            {"fp16 program", true, false, false, 0}};
    uint32_t seed = 71;
    for (const Case& c : cases) {
        for (size_t f = 0; f < forms.size(); ++f) {
            const Float16Form& form = forms[f];
            SCOPED_TRACE(form.name + ": " + c.name);
            const bool halfCache = f > 0;
            std::vector<NamedInput> inputs;
            std::vector<std::vector<float>> values;
            for (const auto& [name, shape] : {std::pair{"a", c.a}, {"b", c.b}, {"c", c.c}, {"d", c.d}}) {
                auto drawn = normalValues(static_cast<size_t>(elements(shape)), 1.0f, seed++);
                const bool half = form.float16Program || (halfCache && std::string(name) == "a");
                if (half) drawn = roundedToHalf(drawn);
                inputs.push_back({name, half ? f16(shape, drawn) : f32(shape, drawn)});
                values.push_back(std::move(drawn));
            }
            const auto program =
                programFromText(halfCache ? float16Program(c, form, false) : sumProgram(c, false));
            ASSERT_EQ(program->function("main").stepCount(), 1u);
            const Tensor got = runMain(*program, inputs).at(0);
            ASSERT_EQ(got.shape(), c.out);
            ASSERT_EQ(got.dataType(), halfCache ? DataType::float16 : DataType::float32);
            const std::vector<float> sums = got.toFloat32();
            int64_t wrong = 0, firstWrong = -1;
            for (int64_t i = 0; i < elements(c.out); ++i) {
                const float x = broadcastValue(values[0], c.a, c.out, i);
                const float y = broadcastValue(values[1], c.b, c.out, i);
                const float z = broadcastValue(values[2], c.c, c.out, i);
                const float w = broadcastValue(values[3], c.d, c.out, i);
                const float zw = z * w;
                const float xy = x * y;
                // With fused multiply-adds the fp16 register path takes a·b exactly into the sum,
                // fma(a, b, c·d), and so do the fp32 loops where the compiler contracts them; an
                // unoptimised build's loops round both products apart. Either is accepted there.
                float apart = xy + zw;
                float once = fused ? std::fma(x, y, zw) : apart;
                if (halfCache) {
                    apart = halfToFloat(floatToHalf(apart));
                    once = halfToFloat(floatToHalf(once));
                }
                const float sum = sums[static_cast<size_t>(i)];
                if (sum != once && sum != apart && wrong++ == 0) firstWrong = i;
            }
            EXPECT_EQ(wrong, 0) << "first at " << firstWrong;
        }
    }
}

// The products read elsewhere keep their steps: one of them returned, or read by a second step.
TEST(ProductSumFusion, ProductsSeenElsewhereStayApart) {
    const std::string shape = tensorType({4, 5});
    const std::string head = "program(1.3)\n{\n    func main<ios17>(" + shape + " a, " + shape + " b, " +
                             shape + " c, " + shape + " d) {\n        " + shape +
                             " x = mul(x = a, y = b)[name = string(\"x\")];\n        " + shape +
                             " y = mul(x = c, y = d)[name = string(\"y\")];\n        " + shape +
                             " out = add(x = x, y = y)[name = string(\"out\")];\n";
    const auto returned = programFromText(head + "    } -> (out, y);\n}\n");
    EXPECT_EQ(returned->function("main").stepCount(), 3u);
    const auto readTwice =
        programFromText(head + "        " + shape +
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
