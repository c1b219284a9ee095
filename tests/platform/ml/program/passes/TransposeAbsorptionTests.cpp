// Transposes the plan removes because the neighbouring kernel reads or writes through them: the
// heads of an attention taken from and merged back into [T, heads, E] by the matrix products, and
// a pointwise convolution between two channel transposes reading and writing positions as rows.
// The plan runs fewer steps and gives what the operations give apart; a transpose that moves the
// last axis, or whose result is returned, stays.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

std::string shapeType(const Shape& shape) {
    return toString(Type::tensor(DataType::float32, shape));
}

std::string ints(const std::vector<int64_t>& values) {
    std::string text = "tensor<int32, [" + std::to_string(values.size()) + "]>([";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "])";
}

std::string line(const Shape& shape, const std::string& name, const std::string& call) {
    return "        " + shapeType(shape) + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

struct AttentionCase {
    std::string name;
    int64_t frames, heads, size;
    bool keyLastAxisMoved;  // k given as [1, H, E, T] (a transpose that moves the last axis)
    bool keyHeadsReturned;  // k's heads also a result of the function
    size_t steps;           // steps of the plan
    double scale = 1.0;     // the scores multiplied by it before the softmax (1: no multiplication)
    int mask = 0;  // added to the (scaled) scores: 0 none, 1 a band [T, T], 2 key padding [1, 1, 1, T]
    bool maskFirst = false;        // the add written as add(mask, scores)
    bool maskBeforeScale = false;  // the mask added to the scores before the multiplication
};

/// The additive mask of a case at query row i and key j: a band of frames within 3 of the row (finite
/// offsets inside it), or the last third of the keys left out.
double attentionMaskAt(const AttentionCase& c, int64_t i, int64_t j) {
    if (c.mask == 1) return std::abs(i - j) <= 3 ? 0.25 * static_cast<double>((i + 2 * j) % 3) : -INFINITY;
    if (c.mask == 2) return j < c.frames - c.frames / 3 ? 0.0 : -INFINITY;
    return 0.0;
}

/// softmax(q_h · k_hᵀ) · v_h per head h of q, k, v [T, H·E], merged back into [T, H·E].
std::vector<float> referenceAttention(const std::vector<float>& q, const std::vector<float>& k,
                                      const std::vector<float>& v, int64_t frames, int64_t heads,
                                      int64_t size, double scale, const AttentionCase& c) {
    const int64_t width = heads * size;
    auto index = [&](int64_t i, int64_t h, int64_t e) { return static_cast<size_t>(i * width + h * size + e); };
    auto split = [&](const std::vector<float>& x) {  // [T, H·E] -> [H, T, E]
        std::vector<float> y;
        for (int64_t h = 0; h < heads; ++h)
            for (int64_t i = 0; i < frames; ++i)
                for (int64_t e = 0; e < size; ++e)
                    y.push_back(x[index(i, h, e)]);
        return y;
    };
    const auto byHead =
        attentionInDouble(split(q), split(k), split(v), heads, frames, frames, size, size, scale,
                          [&](int64_t, int64_t i, int64_t j) {
                              // A mask added before the scale is scaled with the scores.
                              return attentionMaskAt(c, i, j) * (c.maskBeforeScale ? scale : 1.0);
                          });
    std::vector<float> out(byHead.size());
    size_t next = 0;
    for (int64_t h = 0; h < heads; ++h)
        for (int64_t i = 0; i < frames; ++i)
            for (int64_t e = 0; e < size; ++e)
                out[index(i, h, e)] = byHead[next++];
    return out;
}

TEST(TransposeAbsorption, AttentionHeadsAreReadAndWrittenInPlace) {
    // Unabsorbed: three reshapes and transposes, two matmuls, the softmax, a transpose and a reshape.
    // The products and the softmax are one attention step, which takes the transposes over as the
    // products do.
    const std::vector<AttentionCase> cases = {
        {"odd sizes", 5, 3, 7, false, false, 5},
        {"heads large enough to run in parallel", 130, 4, 64, false, false, 5},
        {"query rows in several blocks, scaled scores", 600, 2, 16, false, false, 5, 0.125},
        {"one head of a few hundred rows: blocks of rows over the threads", 243, 1, 40, false, false, 5, 0.2},
        {"scaled scores with a band mask", 243, 1, 40, false, false, 5, 0.2, 1},
        {"a key padding mask added first, heads in blocks", 600, 2, 16, false, false, 5, 0.125, 2, true},
        {"a band mask on unscaled scores", 130, 4, 64, false, false, 5, 1.0, 1, true},
        {"a mask added before the scale: left as its parts", 130, 2, 16, false, false, 8, 0.25, 1, false,
         true},
        {"few query rows (a decoder step's): one attention step too", 3, 2, 8, false, false, 5},
        {"key with its last axis moved", 9, 2, 6, true, false, 8},
        {"key heads returned", 9, 2, 6, false, true, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t t = c.frames, h = c.heads, e = c.size;
        const Shape flat{1, t, h * e}, split{1, t, h, e}, heads{1, h, t, e}, scores{1, h, t, t};
        std::string body;
        for (const std::string name : {"q", "k", "v"})
            body += line(split, name + "_split", "reshape(shape = " + ints(split) + ", x = " + name + ")");
        body += line(heads, "q_heads", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = q_split)");
        if (c.keyLastAxisMoved) {
            body +=
                line({1, h, e, t}, "k_heads", "transpose(perm = " + ints({0, 2, 3, 1}) + ", x = k_split)");
            body += line(
                scores, "scores",
                "matmul(transpose_x = bool(false), transpose_y = bool(false), x = q_heads, y = k_heads)");
        } else {
            body += line(heads, "k_heads", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = k_split)");
            body +=
                line(scores, "scores",
                     "matmul(transpose_x = bool(false), transpose_y = bool(true), x = q_heads, y = k_heads)");
        }
        body += line(heads, "v_heads", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = v_split)");
        std::string logits = "scores";
        const Shape maskShape = c.mask == 1 ? Shape{t, t} : Shape{1, 1, 1, t};
        if (c.maskBeforeScale) {
            body += line(scores, "masked", "add(x = scores, y = mask)");
            body += line(scores, "scaled", "mul(x = masked, y = fp32(" + std::to_string(c.scale) + "))");
            logits = "scaled";
        } else if (c.scale != 1.0) {
            body += line(scores, "scaled", "mul(x = scores, y = fp32(" + std::to_string(c.scale) + "))");
            logits = "scaled";
        }
        if (c.mask != 0 && !c.maskBeforeScale) {
            body +=
                line(scores, "masked",
                     c.maskFirst ? "add(x = mask, y = " + logits + ")" : "add(x = " + logits + ", y = mask)");
            logits = "masked";
        }
        body += line(scores, "weights", "softmax(axis = int32(-1), x = " + logits + ")");
        body +=
            line(heads, "context",
                 "matmul(transpose_x = bool(false), transpose_y = bool(false), x = weights, y = v_heads)");
        body += line(split, "context_t", "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = context)");
        body += line(flat, "out", "reshape(shape = " + ints(flat) + ", x = context_t)");
        const std::string results = c.keyHeadsReturned ? "out, k_heads" : "out";
        const std::string text = "program(1.3)\n{\n    func main<ios17>(" + shapeType(flat) + " q, " +
                                 shapeType(flat) + " k, " + shapeType(flat) + " v" +
                                 (c.mask != 0 ? ", " + shapeType(maskShape) + " mask" : std::string()) +
                                 ") {\n" + body + "    } -> (" + results + ");\n}\n";
        const auto q = normalValues(static_cast<size_t>(t * h * e), 0.5f, 1);
        const auto k = normalValues(static_cast<size_t>(t * h * e), 0.5f, 2);
        const auto v = normalValues(static_cast<size_t>(t * h * e), 1.0f, 3);
        const auto program = programFromText(text);
        EXPECT_EQ(program->function("main").stepCount(), c.steps);
        std::vector<NamedInput> inputs = {{"q", f32(flat, q)}, {"k", f32(flat, k)}, {"v", f32(flat, v)}};
        if (c.mask != 0) {
            std::vector<float> mask;
            for (int64_t i = 0; i < (c.mask == 1 ? t : 1); ++i)
                for (int64_t j = 0; j < t; ++j)
                    mask.push_back(static_cast<float>(attentionMaskAt(c, i, j)));
            inputs.push_back({"mask", f32(maskShape, mask)});
        }
        const auto out = runMain(*program, inputs);
        EXPECT_EQ(out.at(0).shape(), flat);
        expectValues(out.at(0), referenceAttention(q, k, v, t, h, e, c.scale, c), 1e-4f);
        if (c.keyHeadsReturned) {
            // The transposed key as the operation gives it.
            std::vector<float> expected;
            for (int64_t head = 0; head < h; ++head)
                for (int64_t i = 0; i < t; ++i)
                    for (int64_t j = 0; j < e; ++j)
                        expected.push_back(k[static_cast<size_t>(i * h * e + head * e + j)]);
            expectValues(out.at(1), expected, 0.0f);
        }
    }
}

struct PointwiseCase {
    std::string name;
    int64_t frames, channels, outputs, taps;
    size_t steps;
};

TEST(TransposeAbsorption, PointwiseConvolutionTakesPositionsAsRows) {
    // transpose, conv, transpose, add; absorbed, the conv also takes the residual add.
    const std::vector<PointwiseCase> cases = {
        {"pointwise", 19, 128, 160, 1, 1},
        {"pointwise over many positions", 1100, 128, 160, 1, 1},
        {"three taps: transposes stay", 19, 128, 160, 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t t = c.frames, ci = c.channels, co = c.outputs, taps = c.taps;
        const auto x = normalValues(static_cast<size_t>(t * ci), 1.0f, 4);
        const auto w = normalValues(static_cast<size_t>(co * ci * taps), 0.1f, 5);
        const auto b = normalValues(static_cast<size_t>(co), 0.5f, 6);
        const auto r = normalValues(static_cast<size_t>(t * co), 1.0f, 7);
        auto literal = [](const Shape& shape, const std::vector<float>& values) {
            std::string text = shapeType(shape) + "([";
            for (size_t i = 0; i < values.size(); ++i)
                text += (i ? ", " : "") + std::to_string(values[i]);
            return text + "])";
        };
        std::string body;
        body += line({1, ci, t}, "xc", "transpose(perm = " + ints({0, 2, 1}) + ", x = x)");
        body += line({1, co, t}, "yc",
                     "conv(bias = " + literal({co}, b) + ", pad_type = string(\"same\"), weight = " +
                         literal({co, ci, taps}, w) + ", x = xc)");
        body += line({1, t, co}, "y", "transpose(perm = " + ints({0, 2, 1}) + ", x = yc)");
        body += line({1, t, co}, "out", "add(x = r, y = y)");
        const std::string text = "program(1.3)\n{\n    func main<ios17>(" + shapeType({1, t, ci}) + " x, " +
                                 shapeType({1, t, co}) + " r) {\n" + body + "    } -> (out);\n}\n";
        // The values as std::to_string wrote them into the program.
        auto written = [](std::vector<float> values) {
            for (auto& value : values)
                value = std::stof(std::to_string(value));
            return values;
        };
        const auto wv = written(w), bv = written(b);
        std::vector<float> expected(static_cast<size_t>(t * co));
        for (int64_t p = 0; p < t; ++p)
            for (int64_t o = 0; o < co; ++o) {
                double sum = bv[static_cast<size_t>(o)] + r[static_cast<size_t>(p * co + o)];
                for (int64_t tap = 0; tap < taps; ++tap) {
                    const int64_t source = p + tap - (taps - 1) / 2;
                    if (source < 0 || source >= t) continue;
                    for (int64_t i = 0; i < ci; ++i)
                        sum += double(x[static_cast<size_t>(source * ci + i)]) *
                               wv[static_cast<size_t>((o * ci + i) * taps + tap)];
                }
                expected[static_cast<size_t>(p * co + o)] = static_cast<float>(sum);
            }
        const auto program = programFromText(text);
        EXPECT_EQ(program->function("main").stepCount(), c.steps);
        const auto out = runMain(*program, {{"x", f32({1, t, ci}, x)}, {"r", f32({1, t, co}, r)}});
        EXPECT_EQ(out.at(0).shape(), (Shape{1, t, co}));
        expectValues(out.at(0), expected, 1e-4f);
    }
}

// A transpose that moves only axes of size 1 leaves every value where it was, and is read as its
// source (its result shares the source's storage); one that changes the order of longer axes copies.
// Both give the transposed values, to their readers and as results.
TEST(TransposeAbsorption, TransposesKeepingTheOrderAreViews) {
    struct ViewCase {
        Shape shape;
        std::vector<int64_t> perm;
        bool view;
    };
    const std::vector<ViewCase> cases = {
        {{2, 1, 16, 8}, {0, 2, 1, 3}, true},        // a step's heads split across its one position
        {{2, 16, 1, 8}, {0, 2, 1, 3}, true},        // and merged back
        {{3, 4, 1}, {0, -1, 1}, true},              // the last axis moved
        {{1, 1}, {1, 0}, true},
        {{4, 1, 1, 6}, {3, 1, 2, 0}, false},        // the longer axes swapped
        {{1, 3, 1, 5}, {2, 0, 3, 1}, false},
        {{2, 1, 3, 1, 4}, {4, 1, 0, 3, 2}, false},
        {{2, 3}, {1, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape) + " by " + ::testing::PrintToString(c.perm));
        const auto rank = static_cast<int64_t>(c.shape.size());
        std::vector<int64_t> perm = c.perm;
        for (auto& axis : perm)
            axis = axis < 0 ? axis + rank : axis;
        Shape transposed;
        for (const int64_t axis : perm)
            transposed.push_back(c.shape[static_cast<size_t>(axis)]);
        std::string body;
        body += line(c.shape, "a", "mul(x = x, y = fp32(2))");
        body += line(transposed, "t", "transpose(perm = " + ints(c.perm) + ", x = a)");
        body += line(transposed, "u", "add(x = t, y = fp32(1))");
        const std::string text = "program(1.3)\n{\n    func main<ios17>(" + shapeType(c.shape) +
                                 " x) {\n" + body + "    } -> (a, t, u);\n}\n";
        int64_t count = 1;
        for (const int64_t size : c.shape)
            count *= size;
        const auto x = normalValues(static_cast<size_t>(count), 1.0f, 8);
        // t[j] = 2·x at the source index of j, walking t's indices in order.
        std::vector<float> expected(static_cast<size_t>(count)), plusOne(expected.size());
        std::vector<int64_t> index(static_cast<size_t>(rank), 0);
        for (size_t j = 0; j < expected.size(); ++j) {
            int64_t source = 0;
            for (int64_t axis = 0; axis < rank; ++axis) {
                int64_t stride = 1;
                for (int64_t inner = perm[static_cast<size_t>(axis)] + 1; inner < rank; ++inner)
                    stride *= c.shape[static_cast<size_t>(inner)];
                source += index[static_cast<size_t>(axis)] * stride;
            }
            expected[j] = 2 * x[static_cast<size_t>(source)];
            plusOne[j] = expected[j] + 1;
            for (int64_t axis = rank - 1; axis >= 0; --axis) {
                if (++index[static_cast<size_t>(axis)] < transposed[static_cast<size_t>(axis)]) break;
                index[static_cast<size_t>(axis)] = 0;
            }
        }
        const auto program = programFromText(text);
        for (int run = 0; run < 2; ++run) {
            const auto out = runMain(*program, {{"x", f32(c.shape, x)}});
            EXPECT_EQ(out.at(1).shape(), transposed);
            expectValues(out.at(1), expected);
            expectValues(out.at(2), plusOne);
            EXPECT_EQ(out.at(1).rawData() == out.at(0).rawData(), c.view);
        }
    }
}

}  // namespace
}  // namespace platform::ml::program
