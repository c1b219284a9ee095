// Steps that only pick, reorder or convert elements (slice_by_index, reshape, transpose, cast) in a
// chain run as one strided copy: the result equals, bit for bit, what the steps give one after
// another (the same program returning every value of the chain, which keeps them apart), for
// the layouts the copy walks differently (rows read in place, columns gathered, rows taken in the
// source's order) and each conversion; a chain that gains nothing keeps its steps. A decoder step's
// attention that alone reads the chains over its cache reads the cache through them instead.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

struct Case {
    std::string name;
    std::string input;  // the type of the input x
    /// The chain's lines; the first makes "a", the last "out".
    std::vector<std::string> lines;
    Tensor x;
    size_t fusedSteps;
};

/// The chain; `keepApart` returns every value of it, which keeps each step on its own.
std::string program(const Case& c, bool keepApart) {
    std::string text = "program(1.3)\n{\n    func main<ios18>(" + c.input + " x) {\n";
    std::string results = "out";
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const std::string& line = c.lines[i];
        text += "        " + line + "\n";
        const size_t name = line.find("]> ") + 3;
        if (keepApart && i + 1 < c.lines.size()) results += ", " + line.substr(name, line.find(" = ") - name);
    }
    return text + "    } -> (" + results + ");\n}\n";
}

std::vector<float> values(int64_t count, uint32_t seed) {
    return normalValues(static_cast<size_t>(count), 3.0f, seed);
}

TEST(ViewCopy, AChainOfMovesGivesWhatItsStepsGive) {
    const std::vector<Case> cases = {
        {"a cache's second half in the heads' layout, narrowed to fp16",
         "tensor<fp32, [2, 1, 6, 3, 4]>",
         {"tensor<fp32, [1, 1, 6, 3, 4]> a = slice_by_index(begin = tensor<int32, [5]>([1, 0, 0, 0, 0]), "
          "end = tensor<int32, [5]>([2, 1, 6, 3, 4]), x = x)[name = string(\"a\")];",
          "tensor<fp32, [1, 6, 3, 4]> f = reshape(shape = tensor<int32, [4]>([1, 6, 3, 4]), x = a)[name = "
          "string(\"f\")];",
          "tensor<fp32, [1, 3, 6, 4]> t = transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = f)[name = "
          "string(\"t\")];",
          "tensor<fp16, [1, 3, 6, 4]> out = cast(dtype = string(\"fp16\"), x = t)[name = string(\"out\")];"},
         f32({2, 1, 6, 3, 4}, values(144, 1)),
         1},
        {"every other column, transposed (gathered), narrowed",
         "tensor<fp32, [5, 9]>",
         {"tensor<fp32, [5, 4]> a = slice_by_index(begin = tensor<int32, [2]>([0, 1]), end = tensor<int32, "
          "[2]>([5, 9]), stride = tensor<int32, [2]>([1, 2]), x = x)[name = string(\"a\")];",
          "tensor<fp32, [4, 5]> t = transpose(perm = tensor<int32, [2]>([1, 0]), x = a)[name = "
          "string(\"t\")];",
          "tensor<fp16, [4, 5]> out = cast(dtype = string(\"fp16\"), x = t)[name = string(\"out\")];"},
         f32({5, 9}, values(45, 2)),
         1},
        {"three axes turned, rows read from the back, narrowed (rows taken in the source's order)",
         "tensor<fp32, [3, 4, 2, 5]>",
         {"tensor<fp32, [3, 4, 2, 5]> a = slice_by_index(begin = tensor<int32, [4]>([0, 0, 0, 0]), end = "
          "tensor<int32, [4]>([3, 4, 2, 5]), x = x)[name = string(\"a\")];",
          "tensor<fp32, [2, 3, 4, 5]> t = transpose(perm = tensor<int32, [4]>([2, 0, 1, 3]), x = a)[name = "
          "string(\"t\")];",
          "tensor<fp16, [2, 3, 4, 5]> out = cast(dtype = string(\"fp16\"), x = t)[name = string(\"out\")];"},
         f32({3, 4, 2, 5}, values(120, 3)),
         1},
        {"a squeezed plane of an fp32 input, transposed, cast to its own type",
         "tensor<fp32, [3, 4, 6]>",
         {"tensor<fp32, [4, 6]> a = slice_by_index(begin = tensor<int32, [3]>([2, 0, 0]), end = "
          "tensor<int32, "
          "[3]>([3, 4, 6]), squeeze_mask = tensor<bool, [3]>([true, false, false]), x = x)[name = "
          "string(\"a\")];",
          "tensor<fp32, [6, 4]> t = transpose(perm = tensor<int32, [2]>([1, 0]), x = a)[name = "
          "string(\"t\")];",
          "tensor<fp32, [6, 4]> out = cast(dtype = string(\"fp32\"), x = t)[name = string(\"out\")];"},
         f32({3, 4, 6}, values(72, 4)),
         1},
        {"int32 rows transposed, no conversion",
         "tensor<int32, [4, 6]>",
         {"tensor<int32, [2, 6]> a = slice_by_index(begin = tensor<int32, [2]>([1, 0]), end = tensor<int32, "
          "[2]>([3, 6]), x = x)[name = string(\"a\")];",
          "tensor<int32, [6, 2]> out = transpose(perm = tensor<int32, [2]>([1, 0]), x = a)[name = "
          "string(\"out\")];"},
         i32({4, 6}, arange(24)),
         1},
        {"a reshape of a transposed value breaks the chain: nothing gained, steps kept",
         "tensor<fp32, [4, 6]>",
         {"tensor<fp32, [6, 4]> a = transpose(perm = tensor<int32, [2]>([1, 0]), x = x)[name = "
          "string(\"a\")];",
          "tensor<fp32, [24]> r = reshape(shape = tensor<int32, [1]>([24]), x = a)[name = string(\"r\")];",
          "tensor<fp16, [24]> out = cast(dtype = string(\"fp16\"), x = r)[name = string(\"out\")];"},
         f32({4, 6}, values(24, 5)),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fused = programFromText(program(c, false));
        const auto apart = programFromText(program(c, true));
        EXPECT_EQ(fused->function("main").stepCount(), c.fusedSteps);
        EXPECT_EQ(apart->function("main").stepCount(), c.lines.size());
        const Tensor expected = runMain(*apart, {{"x", c.x}}).at(0);
        // Twice: a second run reuses the plan's storage.
        for (int run = 0; run < 2; ++run) {
            const Tensor got = runMain(*fused, {{"x", c.x}}).at(0);
            ASSERT_EQ(got.dataType(), expected.dataType());
            ASSERT_EQ(got.shape(), expected.shape());
            ASSERT_EQ(got.byteCount(), expected.byteCount());
            EXPECT_EQ(0, std::memcmp(got.rawData(), expected.rawData(), got.byteCount()));
        }
    }
}

// A copy large enough to be cut into parts on the pool (a cache of 64 positions of 8 heads of 32,
// half of it taken in the heads' layout) still gives the steps' result; an fp16 cache widened to
// fp32 the same way.
TEST(ViewCopy, LargeCachesSplitAcrossThePoolGiveWhatTheStepsGive) {
    for (const bool narrow : {true, false}) {
        SCOPED_TRACE(narrow ? "fp32 to fp16" : "fp16 to fp32");
        const std::string from = narrow ? "fp32" : "fp16", to = narrow ? "fp16" : "fp32";
        Case c{"",
               "tensor<" + from + ", [2, 1, 64, 8, 32]>",
               {"tensor<" + from +
                    ", [1, 1, 64, 8, 32]> a = slice_by_index(begin = tensor<int32, [5]>([0, 0, 0, 0, "
                    "0]), end = tensor<int32, [5]>([1, 1, 64, 8, 32]), x = x)[name = string(\"a\")];",
                "tensor<" + from +
                    ", [1, 64, 8, 32]> f = reshape(shape = tensor<int32, [4]>([1, 64, 8, 32]), x = "
                    "a)[name = string(\"f\")];",
                "tensor<" + from +
                    ", [1, 8, 64, 32]> t = transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = "
                    "f)[name = string(\"t\")];",
                "tensor<" + to + ", [1, 8, 64, 32]> out = cast(dtype = string(\"" + to +
                    "\"), x = t)[name = "
                    "string(\"out\")];"},
               narrow ? f32({2, 1, 64, 8, 32}, values(32768, 6)) : f16({2, 1, 64, 8, 32}, values(32768, 6)),
               1};
        const auto fused = programFromText(program(c, false));
        const auto apart = programFromText(program(c, true));
        const Tensor expected = runMain(*apart, {{"x", c.x}}).at(0);
        const Tensor got = runMain(*fused, {{"x", c.x}}).at(0);
        ASSERT_EQ(got.byteCount(), expected.byteCount());
        EXPECT_EQ(0, std::memcmp(got.rawData(), expected.rawData(), got.byteCount()));
        EXPECT_LT(fused->function("main").stepCount(), apart->function("main").stepCount());
    }
}

// A step's attention over its cache [2, 1, 24, 4, 16] (keys then values, positions outer), each taken
// into the heads' layout by a slice, reshape, transpose and a narrowing to fp16: when the attention
// alone reads both chains' results, they go and it reads the fp32 cache in place (two copies fewer,
// and the result as near the fp32 cache's as fp32 sums make it, where the fp16 copies are a hundred
// times further off); when a copy is also returned or read by another step, both copies stay. A
// chain without the narrowing goes too.
TEST(ViewCopy, AnAttentionThatAloneReadsTheViewsReadsTheCacheInPlace) {
    struct Case {
        std::string name;
        std::string type;        // of the chains' results and the query ("fp16" or "fp32")
        std::string extraLines;  // more lines of the function
        std::string extraResults;
        int64_t copies;  // view copies the plan keeps
        int64_t others;  // steps besides the attention, its result's cast and the copies
        float tolerance;
    };
    // fp16 queries and masks are widened by steps of their own (passes/HoldFloat16AsFloat32.cpp); the
    // sum read from the values' copy takes three steps with its conversions.
    const std::vector<Case> cases = {
        {"the attention alone reads both", "fp16", "", "", 0, 2, 2e-5f},
        {"the keys' copy is returned too", "fp16", "", ", kh", 2, 2, 4e-3f},
        {"another step reads the values' copy", "fp16",
         "        tensor<fp16, [1, 4, 1, 16]> vsum = reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = "
         "bool(true), x = vh)[name = string(\"vsum\")];\n",
         ", vsum", 2, 5, 4e-3f},
        {"fp32 chains", "fp32", "", "", 0, 0, 2e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& t = c.type;
        std::string text =
            "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2, 1, 24, 4, 16]> cache, tensor<" + t +
            ", [1, 4, 1, 16]> q, tensor<" + t + ", [1, 1, 1, 24]> mask) {\n";
        for (const auto& [part, half] : {std::pair<std::string, int>{"k", 0}, {"v", 1}}) {
            const std::string h = std::to_string(half), next = std::to_string(half + 1);
            text += "        tensor<fp32, [1, 1, 24, 4, 16]> " + part +
                    "s = slice_by_index(begin = tensor<int32, [5]>([" + h +
                    ", 0, 0, 0, 0]), end = tensor<int32, [5]>([" + next +
                    ", 1, 24, 4, 16]), x = cache)[name = "
                    "string(\"" +
                    part + "s\")];\n";
            text += "        tensor<fp32, [1, 24, 4, 16]> " + part +
                    "f = reshape(shape = tensor<int32, [4]>([1, 24, 4, "
                    "16]), x = " +
                    part + "s)[name = string(\"" + part + "f\")];\n";
            const std::string moved = t == "fp16" ? part + "t" : part + "h";
            text += "        tensor<fp32, [1, 4, 24, 16]> " + moved +
                    " = transpose(perm = tensor<int32, [4]>([0, 2, 1, "
                    "3]), x = " +
                    part + "f)[name = string(\"" + moved + "\")];\n";
            if (t == "fp16")
                text += "        tensor<fp16, [1, 4, 24, 16]> " + part +
                        "h = cast(dtype = string(\"fp16\"), x = " + part + "t)[name = string(\"" + part +
                        "h\")];\n";
        }
        text += "        tensor<" + t +
                ", [1, 4, 1, 16]> att = scaled_dot_product_attention(attn_mask = mask, key = kh, "
                "query = q, value = vh)[name = string(\"att\")];\n";
        text +=
            "        tensor<fp32, [1, 4, 1, 16]> out = cast(dtype = string(\"fp32\"), x = att)[name = "
            "string(\"out\")];\n";
        text += c.extraLines + "    } -> (out" + c.extraResults + ");\n}\n";
        const auto program = programFromText(text);

        const std::vector<float> cache = values(2 * 24 * 4 * 16, 11);
        std::vector<float> query = normalValues(64, 1.0f, 12);
        std::vector<float> mask;
        for (int j = 0; j < 24; ++j)
            mask.push_back(j > 20 ? -30000.0f : 0.25f * static_cast<float>(j % 3));
        if (t == "fp16") {
            query = roundedToHalf(query);
            mask = roundedToHalf(mask);
        }
        auto tensor = [&](Shape shape, const std::vector<float>& x) {
            return t == "fp16" ? f16(std::move(shape), x) : f32(std::move(shape), x);
        };
        const Tensor got = runMain(*program, {{"cache", f32({2, 1, 24, 4, 16}, cache)},
                                              {"q", tensor({1, 4, 1, 16}, query)},
                                              {"mask", tensor({1, 1, 1, 24}, mask)}})
                               .at(0);
        // The reference over the cache's fp32 elements in the heads' layout.
        std::vector<double> k, v;
        for (int64_t half = 0; half < 2; ++half)
            for (int64_t head = 0; head < 4; ++head)
                for (int64_t j = 0; j < 24; ++j)
                    for (int64_t x = 0; x < 16; ++x)
                        (half == 0 ? k : v)
                            .push_back(cache[static_cast<size_t>(((half * 24 + j) * 4 + head) * 16 + x)]);
        const auto expected = attentionInDouble(
            std::vector<double>(query.begin(), query.end()), k, v, 4, 1, 24, 16, 16, 0.25,
            [&](int64_t, int64_t, int64_t j) { return static_cast<double>(mask[static_cast<size_t>(j)]); });
        expectValues(got, expected, c.tolerance);
        EXPECT_EQ(program->function("main").stepCount(), static_cast<size_t>(2 + c.copies + c.others));
    }
}

}  // namespace
}  // namespace platform::ml::program
