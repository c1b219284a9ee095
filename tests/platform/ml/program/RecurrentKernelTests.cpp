// lstm, gru and rnn against a hand-computed step and a plain reference loop written here.

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

#include "platform/ml/program/ProgramError.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

// Prints each float with %.9g, which round-trips a float exactly, so program constants equal the
// reference values bit for bit. For example, "tensor<fp32, [2]>" with {1, 0.5} gives "tensor<fp32,
// [2]>([1, 0.5])".
std::string literal(const std::string& type, const std::vector<float>& values) {
    std::string text = type + "([";
    char buffer[32];
    for (size_t i = 0; i < values.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(values[i]));
        text += (i ? ", " : "") + std::string(buffer);
    }
    return text + "])";
}

std::string tensorType(const std::string& dtype, const Shape& shape) {
    // Only "fp16" maps to float16; any other name gives fp32.
    return toString(Type::tensor(dtype == "fp16" ? DataType::float16 : DataType::float32, shape));
}

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

/// Row `r` of a [rows, columns] matrix times a vector.
float dot(const std::vector<float>& matrix, int64_t columns, int64_t r, const float* v) {
    float sum = 0;
    for (int64_t j = 0; j < columns; ++j)
        sum += matrix[static_cast<size_t>(r * columns + j)] * v[j];
    return sum;
}

// steps are kept in processing order, so in a reverse run steps[0] belongs to the last input time.
struct Sequence {
    std::vector<std::vector<float>> steps;  // per processed step: [B, H]
    std::vector<float> h, c;                // final
};

/// One lstm direction, step by step as the operation is defined (gates i f o z).
Sequence referenceLstm(const std::vector<float>& x, int64_t s, int64_t b, int64_t in, int64_t hidden,
                       std::vector<float> h, std::vector<float> c, const std::vector<float>& wih,
                       const std::vector<float>& whh, const std::vector<float>& bias,
                       const std::vector<float>& peephole, float clip, bool reverse) {
    // x is [s, b, in] row-major, while h and c are [b, hidden] and are copied in and updated. The
    // weights hold four row blocks at gate * hidden, in the order i, f, o, z. The peephole holds
    // three blocks for i, f and o. An empty bias or peephole adds zero, and a clip of 0 or less
    // disables clamping.
    Sequence out;
    for (int64_t k = 0; k < s; ++k) {
        const int64_t t = reverse ? s - 1 - k : k;
        std::vector<float> nh(h.size()), nc(c.size());
        for (int64_t n = 0; n < b; ++n) {
            const float* xv = x.data() + (t * b + n) * in;
            const float* hv = h.data() + n * hidden;
            for (int64_t j = 0; j < hidden; ++j) {
                // Gate pre-activation for unit j: the input product plus the recurrent product
                // plus the optional bias, all on row gate * hidden + j.
                auto pre = [&](int64_t gate) {
                    const int64_t row = gate * hidden + j;
                    return dot(wih, in, row, xv) + dot(whh, hidden, row, hv) +
                           (bias.empty() ? 0.0f : bias[static_cast<size_t>(row)]);
                };
                auto peep = [&](int64_t gate, float cell) {
                    return peephole.empty() ? 0.0f : peephole[static_cast<size_t>(gate * hidden + j)] * cell;
                };
                // The input and forget peepholes use the previous cell. The output gate's peephole
                // uses the new, already clamped cell, so o has to be computed after the clamp.
                const float previous = c[static_cast<size_t>(n * hidden + j)];
                const float i = sigmoid(pre(0) + peep(0, previous));
                const float f = sigmoid(pre(1) + peep(1, previous));
                const float z = std::tanh(pre(3));
                float cell = f * previous + i * z;
                if (clip > 0) cell = std::clamp(cell, -clip, clip);
                const float o = sigmoid(pre(2) + peep(2, cell));
                nc[static_cast<size_t>(n * hidden + j)] = cell;
                nh[static_cast<size_t>(n * hidden + j)] = o * std::tanh(cell);
            }
        }
        // h and c are replaced only after every batch row is done, because pre reads hv from the
        // old h.
        h = nh;
        c = nc;
        out.steps.push_back(h);
    }
    out.h = h;
    out.c = c;
    return out;
}

// Here y and hn are the same single step, and cn holds the cell.
TEST(RecurrentKernelTest, LstmSingleStepMatchesHandComputation) {
    // x = 1, h0 = c0 = 0, input weights i f o z = 1 2 3 4: c = σ(1)·tanh(4), h = σ(3)·tanh(c).
    const std::string call =
        "lstm(initial_c = c0, initial_h = h0, weight_hh = " + literal("tensor<fp32, [4, 1]>", {5, 6, 7, 8}) +
        ", weight_ih = " + literal("tensor<fp32, [4, 1]>", {1, 2, 3, 4}) + ", x = x)";
    const auto program = programFromText(
        "program(1.3)\n{\n    func main<ios15>(tensor<fp32, [1, 1, 1]> x, tensor<fp32, [1, 1]> h0, "
        "tensor<fp32, [1, 1]> c0) {\n        tensor<fp32, [1, 1, 1]> y, tensor<fp32, [1, 1]> hn, "
        "tensor<fp32, [1, 1]> cn = " +
        call + "[name = string(\"op\")];\n    } -> (y, hn, cn);\n}\n");
    const auto out =
        runMain(*program, {{"x", f32({1, 1, 1}, {1})}, {"h0", f32({1, 1}, {0})}, {"c0", f32({1, 1}, {0})}});
    // i = σ(1) = 0.7311 and z = tanh(4) = 0.9993, so c = 0.7306. Then o = σ(3) = 0.9526, and h =
    // 0.9526 * tanh(0.7306) = 0.5938. The recurrent weights multiply h0 = 0, so they do not affect
    // the result.
    expectValues(out[0], {0.59384698f});
    expectValues(out[1], {0.59384698f});
    expectValues(out[2], {0.73056826f});
}

// A clip of 0 means no clip, and half selects fp16 for the inputs, weights and program types.
struct LstmCase {
    std::string direction;
    bool outputSequence;
    bool peephole;
    float clip;
    bool half;
};

TEST(RecurrentKernelTest, LstmMatchesReferenceLoop) {
    // Covers each direction with and without output_sequence, with peepholes, with clipping, and
    // in fp16.
    const std::vector<LstmCase> cases = {
        {"forward", true, false, 0, false},       {"forward", false, true, 0, false},
        {"reverse", true, false, 0, false},       {"reverse", false, false, 0.05f, false},
        {"forward", true, true, 0.1f, true},      {"bidirectional", true, true, 0, false},
        {"bidirectional", false, false, 0, true},
    };
    const int64_t s = 4, b = 2, in = 3, hidden = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction + (c.outputSequence ? " sequence" : " last") +
                     (c.peephole ? " peephole" : "") + (c.clip > 0 ? " clip" : "") + (c.half ? " fp16" : ""));
        const bool bi = c.direction == "bidirectional";
        // A bidirectional lstm joins both directions along the last axis, giving d * hidden values
        // per batch row, with the forward half first.
        const int64_t d = bi ? 2 : 1;
        // In fp16 cases the inputs and weights are rounded to half before use, so the reference
        // and the kernel start from the same values.
        auto round = [&](std::vector<float> v) { return c.half ? roundedToHalf(v) : v; };
        const auto x = round(ramp(s * b * in, 0.3f));
        const auto h0 = round(ramp(b * d * hidden, 0.2f));
        const auto c0 = round(ramp(b * d * hidden, -0.25f));
        std::vector<std::vector<float>> wih, whh, bias, peep;
        for (int64_t k = 0; k < d; ++k) {
            // The backward direction's weights are scaled by -0.7, so a mixed-up direction would
            // give different results.
            const float f = k == 0 ? 1.0f : -0.7f;
            wih.push_back(round(ramp(4 * hidden * in, 0.15f * f)));
            whh.push_back(round(ramp(4 * hidden * hidden, -0.2f * f)));
            bias.push_back(round(ramp(4 * hidden, 0.1f * f)));
            peep.push_back(c.peephole ? round(ramp(3 * hidden, 0.3f * f)) : std::vector<float>{});
        }
        // The reference per direction, then laid out as the operation lays it out.
        const int64_t rows = c.outputSequence ? s : 1;
        std::vector<float> ySeq(static_cast<size_t>(rows * b * d * hidden)),
            hn(static_cast<size_t>(b * d * hidden)), cn(hn.size());
        for (int64_t k = 0; k < d; ++k) {
            // Takes direction k's slice of h0 and c0: element (n, k * hidden + j) of the [b, d *
            // hidden] layout.
            std::vector<float> hk, ck;
            for (int64_t n = 0; n < b; ++n)
                for (int64_t j = 0; j < hidden; ++j) {
                    hk.push_back(h0[static_cast<size_t>(n * d * hidden + k * hidden + j)]);
                    ck.push_back(c0[static_cast<size_t>(n * d * hidden + k * hidden + j)]);
                }
            // The backward half of a bidirectional run is always processed in reverse.
            const bool reverse = c.direction == "reverse" || k == 1;
            const Sequence r = referenceLstm(x, s, b, in, hidden, hk, ck, wih[static_cast<size_t>(k)],
                                             whh[static_cast<size_t>(k)], bias[static_cast<size_t>(k)],
                                             peep[static_cast<size_t>(k)], c.clip, reverse);
            for (int64_t n = 0; n < b; ++n)
                for (int64_t j = 0; j < hidden; ++j) {
                    const auto at = static_cast<size_t>(n * d * hidden + k * hidden + j);
                    hn[at] = r.h[static_cast<size_t>(n * hidden + j)];
                    cn[at] = r.c[static_cast<size_t>(n * hidden + j)];
                    for (int64_t row = 0; row < rows; ++row) {
                        // Processing order, except the backward half of bidirectional: by input time.
                        const int64_t step = !c.outputSequence ? s - 1 : (k == 1 ? s - 1 - row : row);
                        ySeq[static_cast<size_t>(row * b * d * hidden) + at] =
                            r.steps[static_cast<size_t>(step)][static_cast<size_t>(n * hidden + j)];
                    }
                }
        }
        const std::string dt = c.half ? "fp16" : "fp32";
        auto w = [&](const std::string& name, const std::vector<float>& v, Shape shape) {
            return name + " = " + literal(tensorType(dt, shape), v) + ", ";
        };
        // Arguments are appended in alphabetical order of their names. The _back bias, peephole
        // and weights of the second direction are added only for bidirectional cases.
        std::string args = "activation = string(\"tanh\"), " + w("bias", bias[0], {4 * hidden});
        if (bi) {
            args += w("bias_back", bias[1], {4 * hidden});
            if (c.peephole) args += w("peephole_back", peep[1], {3 * hidden});
            args += w("weight_hh_back", whh[1], {4 * hidden, hidden}) +
                    w("weight_ih_back", wih[1], {4 * hidden, in});
        }
        // The clip is written in the program's dtype; std::to_string gives six decimals, so 0.05
        // becomes "0.050000".
        if (c.clip > 0) args += "clip = " + dt + "(" + std::to_string(c.clip) + "), ";
        args += "direction = string(\"" + c.direction +
                "\"), initial_c = c0, initial_h = h0, output_sequence = bool(" +
                (c.outputSequence ? "true" : "false") + "), ";
        if (c.peephole) args += w("peephole", peep[0], {3 * hidden});
        args +=
            w("weight_hh", whh[0], {4 * hidden, hidden}) + w("weight_ih", wih[0], {4 * hidden, in}) + "x = x";
        const auto program =
            programFromText("program(1.3)\n{\n    func main<ios17>(" + tensorType(dt, {s, b, in}) + " x, " +
                            tensorType(dt, {b, d * hidden}) + " h0, " + tensorType(dt, {b, d * hidden}) +
                            " c0) {\n        " + tensorType(dt, {rows, b, d * hidden}) + " y, " +
                            tensorType(dt, {b, d * hidden}) + " hn, " + tensorType(dt, {b, d * hidden}) +
                            " cn = lstm(" + args + ")[name = string(\"op\")];\n    } -> (y, hn, cn);\n}\n");
        auto tensor = [&](Shape shape, const std::vector<float>& v) {
            return c.half ? f16(shape, v) : f32(shape, v);
        };
        const auto out = runMain(*program, {{"x", tensor({s, b, in}, x)},
                                            {"h0", tensor({b, d * hidden}, h0)},
                                            {"c0", tensor({b, d * hidden}, c0)}});
        // fp16 cases allow 4e-3 for half-precision rounding across four steps; fp32 cases allow
        // 1e-5.
        const float tolerance = c.half ? 4e-3f : 1e-5f;
        expectValues(out[0], ySeq, tolerance);
        expectValues(out[1], hn, tolerance);
        expectValues(out[2], cn, tolerance);
    }
}

/// One gru step sequence (gates r o z), with the reset before or after the recurrent product.
std::vector<float> referenceGru(const std::vector<float>& x, int64_t s, int64_t b, int64_t in, int64_t hidden,
                                std::vector<float> h, const std::vector<float>& wih,
                                const std::vector<float>& whh, const std::vector<float>& bias,
                                const std::vector<float>& inputBias, bool resetAfter, bool reverse,
                                std::vector<float>& sequence) {
    // Gate rows come in three blocks: r at 0, the candidate o at hidden, and z at 2 * hidden.
    // inputBias is added beside the input product and bias beside the recurrent product. Each
    // processed step appends a [b, hidden] state to sequence in processing order, and the final
    // state is returned.
    for (int64_t k = 0; k < s; ++k) {
        const int64_t t = reverse ? s - 1 - k : k;
        std::vector<float> nh(h.size());
        for (int64_t n = 0; n < b; ++n) {
            const float* xv = x.data() + (t * b + n) * in;
            const float* hv = h.data() + n * hidden;
            std::vector<float> r(static_cast<size_t>(hidden)), rh(static_cast<size_t>(hidden));
            auto ib = [&](int64_t row) {
                return inputBias.empty() ? 0.0f : inputBias[static_cast<size_t>(row)];
            };
            auto hb = [&](int64_t row) { return bias.empty() ? 0.0f : bias[static_cast<size_t>(row)]; };
            for (int64_t j = 0; j < hidden; ++j) {
                // All reset values for the batch row are computed first, because the reset-before
                // form needs the whole r ⊙ h vector before any candidate is formed.
                r[static_cast<size_t>(j)] =
                    sigmoid(dot(wih, in, j, xv) + ib(j) + dot(whh, hidden, j, hv) + hb(j));
                rh[static_cast<size_t>(j)] = r[static_cast<size_t>(j)] * hv[j];
            }
            for (int64_t j = 0; j < hidden; ++j) {
                const int64_t zr = 2 * hidden + j, orow = hidden + j;
                const float z = sigmoid(dot(wih, in, zr, xv) + ib(zr) + dot(whh, hidden, zr, hv) + hb(zr));
                // With resetAfter, r scales the recurrent product together with its bias.
                // Otherwise the recurrent weights are applied to r ⊙ h and the bias is added
                // unscaled.
                const float candidate =
                    resetAfter
                        ? std::tanh(dot(wih, in, orow, xv) + ib(orow) +
                                    r[static_cast<size_t>(j)] * (dot(whh, hidden, orow, hv) + hb(orow)))
                        : std::tanh(dot(wih, in, orow, xv) + ib(orow) + dot(whh, hidden, orow, rh.data()) +
                                    hb(orow));
                // z = 1 keeps the old state unchanged, and z = 0 takes the candidate.
                nh[static_cast<size_t>(n * hidden + j)] = (1 - z) * candidate + z * hv[j];
            }
        }
        h = nh;
        sequence.insert(sequence.end(), h.begin(), h.end());
    }
    return h;
}

TEST(RecurrentKernelTest, GruBothResetPlacementsMatchReferenceLoop) {
    struct Case {
        std::string opset;
        bool resetAfter;
        bool inputBias;
        std::string direction;
        bool half;
    };
    // reset_after is written into the program only for ios18, so the ios17 cases use only the
    // reset-before form.
    const std::vector<Case> cases = {
        {"ios17", false, false, "forward", false}, {"ios17", false, false, "reverse", true},
        {"ios18", false, true, "forward", false},  {"ios18", true, true, "forward", false},
        {"ios18", true, false, "reverse", true},
    };
    const int64_t s = 3, b = 2, in = 2, hidden = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opset + (c.resetAfter ? " reset_after" : "") + (c.inputBias ? " input_bias" : "") +
                     " " + c.direction + (c.half ? " fp16" : ""));
        auto round = [&](std::vector<float> v) { return c.half ? roundedToHalf(v) : v; };
        const auto x = round(ramp(s * b * in, 0.4f));
        const auto h0 = round(ramp(b * hidden, 0.15f));
        const auto wih = round(ramp(3 * hidden * in, 0.2f));
        const auto whh = round(ramp(3 * hidden * hidden, -0.3f));
        const auto bias = round(ramp(3 * hidden, 0.1f));
        // An empty inputBias makes ib contribute zero, and the input_bias argument is then left
        // out of the call.
        const auto inputBias = c.inputBias ? round(ramp(3 * hidden, -0.2f)) : std::vector<float>{};
        std::vector<float> sequence;
        const auto hn = referenceGru(x, s, b, in, hidden, h0, wih, whh, bias, inputBias, c.resetAfter,
                                     c.direction == "reverse", sequence);
        const std::string dt = c.half ? "fp16" : "fp32";
        std::string args = "bias = " + literal(tensorType(dt, {3 * hidden}), bias) +
                           ", direction = string(\"" + c.direction + "\"), initial_h = h0, ";
        if (c.inputBias) args += "input_bias = " + literal(tensorType(dt, {3 * hidden}), inputBias) + ", ";
        args += "output_sequence = bool(true), ";
        if (c.opset == "ios18")
            args += std::string("reset_after = bool(") + (c.resetAfter ? "true" : "false") + "), ";
        args += "weight_hh = " + literal(tensorType(dt, {3 * hidden, hidden}), whh) +
                ", weight_ih = " + literal(tensorType(dt, {3 * hidden, in}), wih) + ", x = x";
        const auto program =
            programFromText("program(1.3)\n{\n    func main<" + c.opset + ">(" + tensorType(dt, {s, b, in}) +
                            " x, " + tensorType(dt, {b, hidden}) + " h0) {\n        " +
                            tensorType(dt, {s, b, hidden}) + " y, " + tensorType(dt, {b, hidden}) +
                            " hn = gru(" + args + ")[name = string(\"op\")];\n    } -> (y, hn);\n}\n");
        auto tensor = [&](Shape shape, const std::vector<float>& v) {
            return c.half ? f16(shape, v) : f32(shape, v);
        };
        const auto out = runMain(*program, {{"x", tensor({s, b, in}, x)}, {"h0", tensor({b, hidden}, h0)}});
        const float tolerance = c.half ? 4e-3f : 1e-5f;
        // y is compared against the states in processing order, so a reverse run's first row is
        // the step that read input time s - 1.
        expectValues(out[0], sequence, tolerance);
        expectValues(out[1], hn, tolerance);
    }
}

// With b = 1 the input row for time t starts at t * in, and the hidden state is a plain vector of
// hidden values.
TEST(RecurrentKernelTest, RnnMatchesReferenceLoop) {
    const int64_t s = 3, b = 1, in = 2, hidden = 2;
    const auto x = ramp(s * b * in, 0.5f);
    const auto h0 = ramp(b * hidden, 0.3f);
    const auto wih = ramp(hidden * in, 0.4f);
    const auto whh = ramp(hidden * hidden, -0.3f);
    const std::vector<float> bias = {0.1f, -0.2f};
    for (const std::string direction : {"forward", "reverse"}) {
        for (const std::string activation : {"tanh", "relu"}) {
            SCOPED_TRACE(direction + " " + activation);
            std::vector<float> h = h0, last;
            for (int64_t k = 0; k < s; ++k) {
                const int64_t t = direction == "reverse" ? s - 1 - k : k;
                std::vector<float> nh(h.size());
                for (int64_t j = 0; j < hidden; ++j) {
                    const float pre = dot(wih, in, j, x.data() + t * in) + dot(whh, hidden, j, h.data()) +
                                      bias[static_cast<size_t>(j)];
                    // relu is max(pre, 0), with no upper bound.
                    nh[static_cast<size_t>(j)] = activation == "tanh" ? std::tanh(pre) : std::max(pre, 0.0f);
                }
                h = nh;
            }
            const std::string call =
                "rnn(activation = string(\"" + activation +
                "\"), bias = " + literal("tensor<fp32, [2]>", bias) + ", direction = string(\"" + direction +
                "\"), initial_h = h0, weight_hh = " + literal("tensor<fp32, [2, 2]>", whh) +
                ", weight_ih = " + literal("tensor<fp32, [2, 2]>", wih) + ", x = x)";
            const auto program = programFromText(
                "program(1.3)\n{\n    func main<ios15>(tensor<fp32, [3, 1, 2]> x, tensor<fp32, [1, 2]> h0) "
                "{\n"
                "        tensor<fp32, [1, 1, 2]> y, tensor<fp32, [1, 2]> hn = " +
                call + "[name = string(\"op\")];\n    } -> (y, hn);\n}\n");
            const auto out = runMain(*program, {{"x", f32({s, b, in}, x)}, {"h0", f32({b, hidden}, h0)}});
            // Only the final state is compared: y is declared [1, 1, 2] without output_sequence,
            // so both y and hn must equal the last h.
            expectValues(out[0], h);
            expectValues(out[1], h);
        }
    }
}

TEST(RecurrentKernelTest, BadArgumentsAreRefusedAtLoad) {
    // Both weight literals have 4 rows (four gates of one hidden unit). weight_ih has 2 columns,
    // and x has 3 features.
    const std::string wih = literal("tensor<fp32, [4, 2]>", ramp(8)),
                      whh = literal("tensor<fp32, [4, 1]>", ramp(4));
    // Besides the column mismatch, these calls use an unknown direction string, the activation
    // "softsign", and a bidirectional direction with no _back weights. Each call must make loading
    // throw.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ios15", "lstm(initial_c = h0, initial_h = h0, weight_hh = " + whh + ", weight_ih = " + wih +
                      ", x = x)"},  // weight_ih has 2 columns, x has 3 features
        {"ios17", "lstm(direction = string(\"sideways\"), initial_c = h0, initial_h = h0, weight_hh = " +
                      whh + ", weight_ih = " + wih + ", x = x)"},
        {"ios17", "lstm(activation = string(\"softsign\"), initial_c = h0, initial_h = h0, weight_hh = " +
                      whh + ", weight_ih = " + wih + ", x = x)"},
        {"ios17", "lstm(direction = string(\"bidirectional\"), initial_c = h0, initial_h = h0, weight_hh = " +
                      whh + ", weight_ih = " + wih + ", x = x)"},
    };
    for (const auto& [opset, call] : cases) {
        SCOPED_TRACE(call.substr(0, 60));
        const std::string text =
            "program(1.3)\n{\n    func main<" + opset +
            ">(tensor<fp32, [2, 1, 3]> x, tensor<fp32, [1, 1]> h0) {\n"
            "        tensor<fp32, [1, 1, 1]> y, tensor<fp32, [1, 1]> hn, tensor<fp32, [1, 1]> cn = " +
            call + "[name = string(\"op\")];\n    } -> (y, hn, cn);\n}\n";
        // The error must come from programFromText, before any run.
        EXPECT_THROW(programFromText(text), ProgramError);
    }
}

}  // namespace
}  // namespace platform::ml::program
