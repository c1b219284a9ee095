// lstm, gru and rnn: one layer over a sequence-first input [S, B, I], computed in fp32.
//
// The input projections of every time step are one matrix product before the loop; each step then
// multiplies the hidden state by the recurrent weights (OpenBLAS) and applies the gates. Gate order in
// the stacked weights: lstm "i f o z" (input, forget, output, cell candidate), gru "r o z" (reset,
// candidate, update). A reverse direction stores its outputs in processing order; the backward half of
// a bidirectional lstm is aligned with input time. lstm `clip` clamps the cell state after its update.
// gru (iOS18): `input_bias` is the input-side bias and `bias` the hidden-side one; with reset_after the
// candidate is a(W_o x + ib_o + r ⊙ (R_o h + b_o)), without it both biases are simply added to the
// pre-activations and the reset gate multiplies h before R_o. Missing initial states are zeros.

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"

namespace platform::ml::program {

namespace {

enum class Cell { lstm, gru, rnn };

enum class Activation { sigmoid, tanh, relu, linear, hardSigmoid };

// scaled_tanh maps to plain tanh with no scaling, and sigmoid_hard is accepted as hard_sigmoid.
// Nothing is returned after builder.fail, so an unknown name depends on fail not returning.
Activation activationNamed(const KernelBuilder& builder, const std::string& name) {
    if (name == "sigmoid") return Activation::sigmoid;
    if (name == "tanh" || name == "scaled_tanh") return Activation::tanh;
    if (name == "relu") return Activation::relu;
    if (name == "linear") return Activation::linear;
    if (name == "hard_sigmoid" || name == "sigmoid_hard") return Activation::hardSigmoid;
    builder.fail("unknown activation \"" + name + "\"");
}

// Hard sigmoid is clamp(0.2x + 0.5, 0, 1): x = 1 gives 0.7, and x = 3 or above gives 1. The final
// return is reached only for a value outside the enum.
float activate(Activation activation, float x) {
    switch (activation) {
        case Activation::sigmoid:
            return 1.0f / (1.0f + std::exp(-x));
        case Activation::tanh:
            return std::tanh(x);
        case Activation::relu:
            return x > 0.0f ? x : 0.0f;
        case Activation::linear:
            return x;
        case Activation::hardSigmoid:
            return std::min(std::max(0.2f * x + 0.5f, 0.0f), 1.0f);
    }
    return x;
}

/// y[m, n] (row stride ldy) = x[m, k] · w[n, k]ᵀ + (accumulate ? y : 0); w rows are ldw apart.
void multiplyTransposed(const float* x, int64_t m, int64_t k, const float* w, int64_t n, int64_t ldw,
                        float* y, int64_t ldy, bool accumulate) {
    // Empty outputs need no work. With k = 0 the product is all zeros, so y is cleared, or left
    // alone when accumulating, and multiplyMatrices is never called with an empty inner dimension.
    // For example, inputSize 0 leaves projected all zero.
    if (m == 0 || n == 0) return;
    if (k == 0) {
        if (!accumulate)
            for (int64_t row = 0; row < m; ++row)
                std::fill(y + row * ldy, y + row * ldy + n, 0.0f);
        return;
    }
    // The second operand is transposed. A beta of 1 or 0 adds to y or overwrites it.
    multiplyMatrices(false, true, m, n, k, 1.0f, x, k, w, ldw, accumulate ? 1.0f : 0.0f, y, ldy);
}

/// Positions of the operation's parameters in the kernel's input list (-1 when absent).
struct Parameters {
    // These are the indices returned by the builder for each named input. -1 marks an optional
    // input that was not given, and the *Back fields are used only by a bidirectional lstm.
    int x = -1, initialH = -1, initialC = -1;
    int weightIh = -1, weightHh = -1, bias = -1, peephole = -1, inputBias = -1;
    int weightIhBack = -1, weightHhBack = -1, biasBack = -1, peepholeBack = -1;
};

/// The fp32 weights of one direction.
struct DirectionWeights {
    // An empty vector means the input was absent. inputBias is read from the same input for both
    // directions, since collect ignores `back` for it.
    std::vector<float> ih, hh, bias, peephole, inputBias;
};

class RecurrentKernel final : public Kernel {
public:
    struct Settings {
        Cell cell = Cell::lstm;
        Opset opset = Opset::iOS15;
        Parameters parameters;
        bool reverse = false;
        bool bidirectional = false;
        bool outputSequence = false;
        Activation recurrent = Activation::sigmoid;
        Activation cellActivation = Activation::tanh;
        Activation activation = Activation::tanh;
        bool clip = false;
        float clipValue = 0.0f;
        bool resetAfter = false;
    };

    RecurrentKernel(Settings settings, std::vector<DirectionWeights> cached)
        : s_(std::move(settings)), cached_(std::move(cached)) {}

    // lstm has three outputs (sequence, final h, final c). gru and rnn lack the cell state, so
    // they have two.
    size_t outputCount() const override { return s_.cell == Cell::lstm ? 3 : 2; }

    // H comes from weight_hh's column count. With lstm, H = 8 and I = 5, the shapes are weight_ih
    // [32, 5], weight_hh [32, 8], bias [32] and peephole [24]. Checks whose sizes are unknown are
    // skipped.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const Parameters& p = s_.parameters;
        const ValueInfo& x = inputs[static_cast<size_t>(p.x)];
        requireFloat(x, "x");
        if (s_.opset < Opset::iOS17 && x.dataType != DataType::float32)
            shapeError("recurrent layers take fp32 values before iOS17");
        if (x.rankKnown && x.rank() != 3) shapeError("x must have shape [sequence, batch, input]");
        const int64_t gates = gateCount();
        const ValueInfo& hh = inputs[static_cast<size_t>(p.weightHh)];
        const ValueInfo& ih = inputs[static_cast<size_t>(p.weightIh)];
        requireFloat(hh, "weight_hh");
        requireFloat(ih, "weight_ih");
        if (hh.rank() != 2 || ih.rank() != 2) shapeError("weights must have rank 2");
        const int64_t hidden = hh.shape[1];
        const int64_t inputSize = x.rankKnown ? x.shape[2] : kUnknownDimension;
        auto known = [](int64_t a, int64_t b) { return a >= 0 && b >= 0; };
        auto checkMatrix = [&](const ValueInfo& w, int64_t columns, const std::string& what) {
            if (w.rank() != 2) shapeError(what + " must have rank 2");
            if (known(w.shape[0], hidden) && w.shape[0] != gates * hidden)
                shapeError(what + " must have " + std::to_string(gates) + "·H rows");
            if (known(w.shape[1], columns) && w.shape[1] != columns)
                shapeError(what + " has " + std::to_string(w.shape[1]) + " columns, expected " +
                           std::to_string(columns));
        };
        auto checkVector = [&](int position, int64_t size, const std::string& what) {
            if (position < 0) return;
            const ValueInfo& v = inputs[static_cast<size_t>(position)];
            requireFloat(v, what);
            if (v.rank() != 1 || (known(v.shape[0], size) && v.shape[0] != size))
                shapeError(what + " must be a vector of " + std::to_string(size) + " values");
        };
        checkMatrix(ih, inputSize, "weight_ih");
        checkMatrix(hh, hidden, "weight_hh");
        // Both biases have one entry per gate row, G·H. When H is unknown the size is unknown, so
        // only the rank is checked.
        const int64_t gateRows = hidden >= 0 ? gates * hidden : kUnknownDimension;
        checkVector(p.bias, gateRows, "bias");
        checkVector(p.inputBias, gateRows, "input_bias");
        checkVector(p.peephole, hidden >= 0 ? 3 * hidden : kUnknownDimension, "peephole");
        if (s_.bidirectional) {
            if (p.weightIhBack < 0 || p.weightHhBack < 0)
                shapeError("a bidirectional lstm needs weight_ih_back and weight_hh_back");
            checkMatrix(inputs[static_cast<size_t>(p.weightIhBack)], inputSize, "weight_ih_back");
            checkMatrix(inputs[static_cast<size_t>(p.weightHhBack)], hidden, "weight_hh_back");
            checkVector(p.biasBack, gateRows, "bias_back");
            checkVector(p.peepholeBack, hidden >= 0 ? 3 * hidden : kUnknownDimension, "peephole_back");
        }
        const int64_t directions = s_.bidirectional ? 2 : 1;
        const int64_t width = hidden >= 0 ? directions * hidden : kUnknownDimension;
        const int64_t sequence = x.rankKnown ? x.shape[0] : kUnknownDimension;
        int64_t batch = x.rankKnown ? x.shape[1] : kUnknownDimension;
        // Initial states are [B, D·H], with both directions side by side in each row. When x
        // leaves the batch size unknown, the first state with a known batch size supplies it.
        for (int position : {p.initialH, p.initialC}) {
            if (position < 0) continue;
            const ValueInfo& state = inputs[static_cast<size_t>(position)];
            requireFloat(state, "initial state");
            if (state.rankKnown && state.rank() != 2)
                shapeError("initial states must have shape [batch, D·H]");
            if (!state.rankKnown) continue;
            if (known(state.shape[1], width) && state.shape[1] != width)
                shapeError("initial states must have " + std::to_string(width) + " columns");
            if (known(state.shape[0], batch) && state.shape[0] != batch)
                shapeError("initial states and x differ in batch size");
            if (batch < 0) batch = state.shape[0];
        }
        // Output 0 is [S, B, D·H] with output_sequence, and [1, B, D·H] otherwise. Final h and c
        // are [B, D·H].
        const int64_t rows = s_.outputSequence ? sequence : 1;
        outputs[0] = ValueInfo{x.dataType, Shape{rows, batch, width}, true, {}};
        for (size_t i = 1; i < outputs.size(); ++i)
            outputs[i] = ValueInfo{x.dataType, Shape{batch, width}, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Parameters& p = s_.parameters;
        const Tensor& xTensor = *call.inputs[static_cast<size_t>(p.x)];
        const int64_t sequence = xTensor.shape()[0];
        const int64_t batch = xTensor.shape()[1];
        const int64_t inputSize = xTensor.shape()[2];
        const int64_t hidden = call.inputs[static_cast<size_t>(p.weightHh)]->shape()[1];
        const int64_t directions = s_.bidirectional ? 2 : 1;
        const int64_t width = directions * hidden;
        const int64_t gates = gateCount();

        FloatInput x(xTensor);
        // Missing initial states are zero-filled vectors of B·D·H values. c0 is also prepared for
        // gru and rnn, but only lstm reads c.
        std::vector<float> h0(static_cast<size_t>(batch * width), 0.0f);
        std::vector<float> c0(h0.size(), 0.0f);
        if (p.initialH >= 0) h0 = call.inputs[static_cast<size_t>(p.initialH)]->toFloat32();
        if (p.initialC >= 0) c0 = call.inputs[static_cast<size_t>(p.initialC)]->toFloat32();

        FloatOutput sequenceOut(call.outputs[0]);
        FloatOutput finalH(call.outputs[1]);
        std::unique_ptr<FloatOutput> finalC;
        if (s_.cell == Cell::lstm) finalC = std::make_unique<FloatOutput>(call.outputs[2]);

        // Scratch shared by the directions (one allocation per call, none per step).
        std::vector<float> projected(static_cast<size_t>(sequence * batch * gates * hidden));
        std::vector<float> recurrent(static_cast<size_t>(batch * gates * hidden));
        // h and c hold one direction's [B, H] state. scratch holds 2·B·H values: gru's reset gate
        // followed by r ⊙ h.
        std::vector<float> h(static_cast<size_t>(batch * hidden)), c(h.size()), scratch(2 * h.size());

        for (int64_t d = 0; d < directions; ++d) {
            DirectionWeights converted;
            // `converted` lives for the rest of this iteration, so the reference stays valid even
            // when the weights are converted per call.
            const DirectionWeights& w = weights(call, d, converted);
            // projected[t, b, :] = W_ih x[t, b] + (input-side biases)
            multiplyTransposed(x.data(), sequence * batch, inputSize, w.ih.data(), gates * hidden, inputSize,
                               projected.data(), gates * hidden, false);
            // gru adds only its input-side bias here, and its hidden-side `bias` enters each step.
            // lstm and rnn have a single bias, so it is folded into the projection once for all
            // time steps.
            const std::vector<float>& inputSideBias = s_.cell == Cell::gru ? w.inputBias : w.bias;
            if (!inputSideBias.empty())
                for (int64_t row = 0; row < sequence * batch; ++row)
                    for (int64_t j = 0; j < gates * hidden; ++j)
                        projected[static_cast<size_t>(row * gates * hidden + j)] +=
                            inputSideBias[static_cast<size_t>(j)];
            // Direction d's state is columns d·H through d·H + H − 1 of each batch row. In a
            // bidirectional layer with H = 4, direction 1 of batch 0 reads elements 4 through 7.
            for (int64_t b = 0; b < batch; ++b)
                for (int64_t j = 0; j < hidden; ++j) {
                    const auto from = static_cast<size_t>(b * width + d * hidden + j);
                    const auto to = static_cast<size_t>(b * hidden + j);
                    h[to] = h0[from];
                    c[to] = c0[from];
                }
            // A reverse layer, and the second half of a bidirectional one, walk t from S − 1 down
            // to 0.
            const bool backward = s_.reverse || d == 1;
            for (int64_t k = 0; k < sequence; ++k) {
                const int64_t t = backward ? sequence - 1 - k : k;
                const float* in = projected.data() + t * batch * gates * hidden;
                switch (s_.cell) {
                    case Cell::lstm:
                        lstmStep(w, in, batch, hidden, h, c, recurrent);
                        break;
                    case Cell::gru:
                        gruStep(w, in, batch, hidden, h, scratch, recurrent);
                        break;
                    case Cell::rnn:
                        rnnStep(w, in, batch, hidden, h, recurrent);
                        break;
                }
                if (s_.outputSequence) {
                    // Reverse alone stores in processing order; the backward half of bidirectional by time.
                    const int64_t row = d == 1 ? t : k;
                    for (int64_t b = 0; b < batch; ++b)
                        std::copy_n(h.data() + b * hidden, hidden,
                                    sequenceOut.data() + (row * batch + b) * width + d * hidden);
                }
            }
            // The final states are written after the last step. Without output_sequence, the
            // single output row also holds the final h.
            for (int64_t b = 0; b < batch; ++b) {
                std::copy_n(h.data() + b * hidden, hidden, finalH.data() + b * width + d * hidden);
                if (finalC)
                    std::copy_n(c.data() + b * hidden, hidden, finalC->data() + b * width + d * hidden);
                if (!s_.outputSequence)
                    std::copy_n(h.data() + b * hidden, hidden, sequenceOut.data() + b * width + d * hidden);
            }
        }
        sequenceOut.finish();
        finalH.finish();
        if (finalC) finalC->finish();
    }

private:
    int64_t gateCount() const { return s_.cell == Cell::lstm ? 4 : s_.cell == Cell::gru ? 3 : 1; }

    // The cache is used only when it has an entry for this direction with both weight matrices
    // present. Otherwise the weights are converted from this call's inputs. The backward direction
    // has no cache entry when cached_ holds only the forward one.
    const DirectionWeights& weights(const KernelCall& call, int64_t direction,
                                    DirectionWeights& converted) const {
        const auto d = static_cast<size_t>(direction);
        if (d < cached_.size() && !cached_[d].ih.empty() && !cached_[d].hh.empty()) return cached_[d];
        converted =
            collect([&](int position) { return call.inputs[static_cast<size_t>(position)]->toFloat32(); },
                    s_.parameters, direction == 1);
        return converted;
    }

    /// Adds h · R_gᵀ for the gates [first, first + count) into recurrent[b, first·H …].
    void project(const DirectionWeights& w, const float* h, int64_t batch, int64_t hidden, int64_t first,
                 int64_t count, std::vector<float>& recurrent) const {
        // Gate g's block of R is H rows of H values, so it starts at g·H·H. Its results go to
        // columns g·H onward of rows G·H apart. For gru with H = 2, gate 2 reads from offset 8 and
        // writes columns 4 and 5. Those columns are overwritten, not accumulated.
        const int64_t gates = gateCount();
        multiplyTransposed(h, batch, hidden, w.hh.data() + first * hidden * hidden, count * hidden, hidden,
                           recurrent.data() + first * hidden, gates * hidden, false);
    }

    void lstmStep(const DirectionWeights& w, const float* in, int64_t batch, int64_t hidden,
                  std::vector<float>& h, std::vector<float>& c, std::vector<float>& recurrent) const {
        // The gate blocks follow the stacked order i, f, o, z (offsets 0, H, 2H, 3H). The
        // peephole's thirds apply to i and f with the previous cell state, and to o with the
        // updated one.
        project(w, h.data(), batch, hidden, 0, 4, recurrent);
        const bool peephole = !w.peephole.empty();
        for (int64_t b = 0; b < batch; ++b) {
            const float* pre = in + b * 4 * hidden;
            const float* rec = recurrent.data() + b * 4 * hidden;
            for (int64_t j = 0; j < hidden; ++j) {
                const auto at = static_cast<size_t>(b * hidden + j);
                const float previous = c[at];
                const float pi = peephole ? w.peephole[static_cast<size_t>(j)] * previous : 0.0f;
                const float pf = peephole ? w.peephole[static_cast<size_t>(hidden + j)] * previous : 0.0f;
                const float i = activate(s_.recurrent, pre[j] + rec[j] + pi);
                const float f = activate(s_.recurrent, pre[hidden + j] + rec[hidden + j] + pf);
                const float z = activate(s_.cellActivation, pre[3 * hidden + j] + rec[3 * hidden + j]);
                float cell = f * previous + i * z;
                // The builder ensures clipValue ≥ 0, which keeps clamp's lower bound no higher
                // than its upper one.
                if (s_.clip) cell = std::clamp(cell, -s_.clipValue, s_.clipValue);
                const float po = peephole ? w.peephole[static_cast<size_t>(2 * hidden + j)] * cell : 0.0f;
                const float o = activate(s_.recurrent, pre[2 * hidden + j] + rec[2 * hidden + j] + po);
                c[at] = cell;
                h[at] = o * activate(s_.activation, cell);
            }
        }
    }

    void gruStep(const DirectionWeights& w, const float* in, int64_t batch, int64_t hidden,
                 std::vector<float>& h, std::vector<float>& scratch, std::vector<float>& recurrent) const {
        const int64_t stride = 3 * hidden;
        auto bias = [&](int64_t j) { return w.bias.empty() ? 0.0f : w.bias[static_cast<size_t>(j)]; };
        // With reset_after, all three gates are multiplied by h now. Otherwise only the reset and
        // update gates are multiplied now; the candidate gate waits for r ⊙ h.
        if (s_.resetAfter) {
            project(w, h.data(), batch, hidden, 0, 3, recurrent);
        } else {
            project(w, h.data(), batch, hidden, 0, 1, recurrent);
            project(w, h.data(), batch, hidden, 2, 1, recurrent);
        }
        // scratch holds the reset gate r, then r ⊙ h for the candidate when the reset applies first.
        float* r = scratch.data();
        float* resetHidden = scratch.data() + h.size();
        for (int64_t b = 0; b < batch; ++b)
            for (int64_t j = 0; j < hidden; ++j) {
                const float* pre = in + b * stride;
                const float* rec = recurrent.data() + b * stride;
                const auto at = static_cast<size_t>(b * hidden + j);
                // r = act(input part + R_r h + b_r), computed for every batch row before the
                // candidate needs it.
                r[at] = activate(s_.recurrent, pre[j] + rec[j] + bias(j));
            }
        if (!s_.resetAfter) {
            // R_o (r ⊙ h): the reset gate applies before the recurrent product.
            for (size_t i = 0; i < h.size(); ++i)
                resetHidden[i] = r[i] * h[i];
            project(w, resetHidden, batch, hidden, 1, 1, recurrent);
        }
        for (int64_t b = 0; b < batch; ++b) {
            const float* pre = in + b * stride;
            const float* rec = recurrent.data() + b * stride;
            for (int64_t j = 0; j < hidden; ++j) {
                const auto at = static_cast<size_t>(b * hidden + j);
                // The update gate z blends the states: z = 1 keeps the previous h, and z = 0 takes
                // the candidate n.
                const float z =
                    activate(s_.recurrent, pre[2 * hidden + j] + rec[2 * hidden + j] + bias(2 * hidden + j));
                const float candidateRecurrent = rec[hidden + j] + bias(hidden + j);
                const float n = s_.resetAfter
                                    ? activate(s_.activation, pre[hidden + j] + r[at] * candidateRecurrent)
                                    : activate(s_.activation, pre[hidden + j] + candidateRecurrent);
                h[at] = (1.0f - z) * n + z * h[at];
            }
        }
    }

    void rnnStep(const DirectionWeights& w, const float* in, int64_t batch, int64_t hidden,
                 std::vector<float>& h, std::vector<float>& recurrent) const {
        // rnn has one gate, so projected and recurrent both have row stride H. The bias was
        // already added to projected.
        project(w, h.data(), batch, hidden, 0, 1, recurrent);
        for (int64_t b = 0; b < batch; ++b)
            for (int64_t j = 0; j < hidden; ++j) {
                const auto at = static_cast<size_t>(b * hidden + j);
                h[at] = activate(s_.activation, in[b * hidden + j] + recurrent[at]);
            }
    }

public:
    /// The weights of one direction, read through `get` (a position → fp32 values).
    template <class Get>
    static DirectionWeights collect(Get&& get, const Parameters& p, bool back) {
        DirectionWeights w;
        auto read = [&](int position) { return position >= 0 ? get(position) : std::vector<float>{}; };
        w.ih = read(back ? p.weightIhBack : p.weightIh);
        w.hh = read(back ? p.weightHhBack : p.weightHh);
        w.bias = read(back ? p.biasBack : p.bias);
        w.peephole = read(back ? p.peepholeBack : p.peephole);
        w.inputBias = read(p.inputBias);
        return w;
    }

private:
    Settings s_;
    // Empty, or one entry (forward) or two entries (forward and backward), filled by
    // makeRecurrent.
    std::vector<DirectionWeights> cached_;  // fp32 copies of constant weights, per direction
};

std::unique_ptr<Kernel> makeRecurrent(KernelBuilder& builder, Cell cell) {
    RecurrentKernel::Settings s;
    s.cell = cell;
    s.opset = builder.opset();
    Parameters& p = s.parameters;
    p.x = builder.input("x");
    p.initialH = builder.optionalInput("initial_h");
    if (cell == Cell::lstm) p.initialC = builder.optionalInput("initial_c");
    p.weightIh = builder.input("weight_ih");
    p.weightHh = builder.input("weight_hh");
    p.bias = builder.optionalInput("bias");
    const std::string direction = builder.stringParameter("direction", "forward");
    // "bidirectional" is accepted only for lstm. For gru and rnn it falls through to the
    // unknown-direction failure.
    if (direction == "reverse") {
        s.reverse = true;
    } else if (direction == "bidirectional" && cell == Cell::lstm) {
        s.bidirectional = true;
    } else if (direction != "forward") {
        builder.fail("unknown direction \"" + direction + "\"");
    }
    if (cell == Cell::lstm) {
        p.peephole = builder.optionalInput("peephole");
        if (s.bidirectional) {
            p.weightIhBack = builder.input("weight_ih_back");
            p.weightHhBack = builder.input("weight_hh_back");
            p.biasBack = builder.optionalInput("bias_back");
            p.peepholeBack = builder.optionalInput("peephole_back");
        }
        s.cellActivation = activationNamed(builder, builder.stringParameter("cell_activation", "tanh"));
        // Clipping is on only when clip is given. A NaN or negative clip fails the negated
        // comparison.
        if (builder.has("clip")) {
            s.clip = true;
            s.clipValue = static_cast<float>(builder.floatParameter("clip"));
            if (!(s.clipValue >= 0.0f)) builder.fail("clip must not be negative");
        }
    }
    // reset_after and input_bias are read only for gru at opset iOS18 or later. Earlier gru layers
    // keep resetAfter false and have no input bias.
    if (cell == Cell::gru && builder.opset() >= Opset::iOS18) {
        s.resetAfter = builder.boolParameter("reset_after", false);
        p.inputBias = builder.optionalInput("input_bias");
    }
    // rnn never reads recurrent_activation, since its step uses only `activation`.
    if (cell != Cell::rnn)
        s.recurrent = activationNamed(builder, builder.stringParameter("recurrent_activation", "sigmoid"));
    s.activation = activationNamed(builder, builder.stringParameter("activation", "tanh"));
    s.outputSequence = builder.boolParameter("output_sequence", false);

    // Constant weights are converted to fp32 once; a direction with a weight known only at run time
    // converts per call.
    std::vector<DirectionWeights> cached;
    // An absent input (position -1) counts as known, so optional inputs that were not given do not
    // prevent caching.
    auto allKnown = [&](std::initializer_list<int> positions) {
        for (int position : positions)
            if (position >= 0 && !builder.info(position).hasValue()) return false;
        return true;
    };
    auto get = [&](int position) { return floatCopy(builder.info(position).value); };
    // The backward weights are cached only if the forward ones were, because cached_ is indexed by
    // direction. When the backward weights are not all constant, cached_ has one entry and the
    // backward direction converts on each call.
    if (allKnown({p.weightIh, p.weightHh, p.bias, p.peephole, p.inputBias})) {
        cached.push_back(RecurrentKernel::collect(get, p, false));
        if (s.bidirectional && allKnown({p.weightIhBack, p.weightHhBack, p.biasBack, p.peepholeBack}))
            cached.push_back(RecurrentKernel::collect(get, p, true));
    }
    return std::make_unique<RecurrentKernel>(std::move(s), std::move(cached));
}

}  // namespace

// Each cell type maps to makeRecurrent with its own Cell value, paired with Opset::iOS15.
void registerRecurrentKernels(KernelTable& table) {
    table["lstm"] = {[](KernelBuilder& b) { return makeRecurrent(b, Cell::lstm); }, Opset::iOS15};
    table["gru"] = {[](KernelBuilder& b) { return makeRecurrent(b, Cell::gru); }, Opset::iOS15};
    table["rnn"] = {[](KernelBuilder& b) { return makeRecurrent(b, Cell::rnn); }, Opset::iOS15};
}

}  // namespace platform::ml::program
