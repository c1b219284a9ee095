// random_bernoulli, random_uniform, random_normal and random_categorical.
//
// Results cannot match another runtime bit for bit: the generator here is a 64-bit
// Mersenne Twister with the standard library's distributions. A non-negative seed
// makes an operation deterministic: every run of the plan yields the same values.
// Seed −1 draws from a per-thread engine seeded from std::random_device. These
// kernels are never folded at load time.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/KernelSupport.hpp"

namespace platform::ml::program {

namespace {

// Each thread owns one engine, seeded once from std::random_device the first time that thread
// calls this; later calls on the same thread continue its sequence, so unseeded draws differ from
// call to call.
std::mt19937_64& unseededEngine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// Picks the branch in RandomFillKernel::compute; the kernel's a_ and b_ are its two parameters:
// probability and an unused 0 for bernoulli, low and high for uniform, mean and stddev for normal.
enum class Distribution { bernoulli, uniform, normal };

/// Draws a tensor of the shape given by the `shape` input.
class RandomFillKernel final : public Kernel {
public:
    RandomFillKernel(Distribution distribution, DataType type, double a, double b, int64_t seed)
        : distribution_(distribution), type_(type), a_(a), b_(b), seed_(seed) {}

    // Neither kernel here is evaluated at load time, and both report themselves non-deterministic
    // even when a seed fixes their values.
    bool foldable() const override { return false; }
    bool deterministic() const override { return false; }

    // Three cases, from most to least known. Shape values [2, 3] give an output of exactly [2, 3].
    // A shape input of length 4 with unknown values gives rank 4 with every dimension unknown.
    // Otherwise the rank is unknown too.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& shape = inputs[0];
        if (!isInteger(shape.dataType) || (shape.rankKnown && shape.rank() != 1))
            shapeError("shape must be a vector of integers");
        if (shape.hasValue()) {
            Shape sizes = toInt64(shape.value);
            for (int64_t size : sizes)
                if (size < 0) shapeError("shape holds a negative size");
            outputs[0] = ValueInfo{type_, sizes, true, {}};
        } else if (shape.rankKnown && shape.shape[0] >= 0) {
            outputs[0] =
                ValueInfo{type_, Shape(static_cast<size_t>(shape.shape[0]), kUnknownDimension), true, {}};
        } else {
            outputs[0] = ValueInfo::unknownRank(type_);
        }
    }

    void compute(const KernelCall& call) const override {
        // The seeded engine is rebuilt from seed_ on every call, so a non-negative seed restarts
        // the same sequence each time. With seed -1 it is built but unused, and the thread's
        // engine is drawn from instead.
        std::mt19937_64 seeded(static_cast<uint64_t>(seed_));
        std::mt19937_64& engine = seed_ >= 0 ? seeded : unseededEngine();
        FloatOutput out(call.outputs[0]);
        // Every output element gets one draw, in flat order, so the values depend only on the seed
        // and the element count.
        const int64_t count = call.outputs[0].elementCount();
        float* target = out.data();
        switch (distribution_) {
            case Distribution::bernoulli: {
                // Each element is 1 with probability a_ and 0 otherwise; prob 0.25 gives about one
                // 1 in four elements.
                std::bernoulli_distribution draw(a_);
                for (int64_t i = 0; i < count; ++i)
                    target[i] = draw(engine) ? 1.0f : 0.0f;
                break;
            }
            case Distribution::uniform: {
                std::uniform_real_distribution<double> draw(a_, b_);
                for (int64_t i = 0; i < count; ++i) {
                    // Rounding to fp32 may reach `high`; keep the interval half-open.
                    float value = static_cast<float>(draw(engine));
                    // The replacement is the largest float below high. With low 0 and high 1, a
                    // draw of 0.99999999 rounds to 1.0f and becomes 0.99999994f.
                    if (value >= static_cast<float>(b_))
                        value = std::nextafter(static_cast<float>(b_), static_cast<float>(a_));
                    target[i] = value;
                }
                break;
            }
            case Distribution::normal: {
                std::normal_distribution<double> draw(a_, b_);
                for (int64_t i = 0; i < count; ++i)
                    target[i] = static_cast<float>(draw(engine));
                break;
            }
        }
        out.finish();
    }

private:
    Distribution distribution_;
    DataType type_;
    double a_, b_;
    int64_t seed_;
};

/// The element type of the result: that of the first given distribution parameter, else fp32.
DataType resultType(KernelBuilder& builder, std::initializer_list<std::string_view> parameters) {
    for (std::string_view name : parameters)
        if (const Tensor* value = builder.constant(name); value != nullptr) {
            if (!isFloat16Or32(value->dataType())) builder.fail(std::string(name) + " must be fp16 or fp32");
            return value->dataType();
        }
    return DataType::float32;
}

int64_t readSeed(KernelBuilder& builder) {
    // An absent seed reads as -1, which selects the per-thread engine.
    const int64_t seed = builder.intParameter("seed", -1);
    if (seed < -1) builder.fail("seed must be -1 or non-negative");
    return seed;
}

std::unique_ptr<Kernel> makeRandomBernoulli(KernelBuilder& builder) {
    builder.input("shape");
    const DataType type = resultType(builder, {"prob"});
    const double prob = builder.floatParameter("prob", 0.5);
    // The comparison is negated so that a NaN probability fails as well.
    if (!(prob >= 0.0 && prob <= 1.0)) builder.fail("prob must be in [0, 1]");
    return std::make_unique<RandomFillKernel>(Distribution::bernoulli, type, prob, 0.0, readSeed(builder));
}

std::unique_ptr<Kernel> makeRandomUniform(KernelBuilder& builder) {
    builder.input("shape");
    const DataType type = resultType(builder, {"low", "high"});
    const double low = builder.floatParameter("low", 0.0);
    const double high = builder.floatParameter("high", 1.0);
    // The negated test also rejects NaN and low equal to high. The finiteness test rejects
    // infinite bounds and spans that overflow double: low -1e308 with high 1e308 gives an infinite
    // difference.
    if (!(low < high) || !std::isfinite(high - low)) builder.fail("low must be below high");
    return std::make_unique<RandomFillKernel>(Distribution::uniform, type, low, high, readSeed(builder));
}

std::unique_ptr<Kernel> makeRandomNormal(KernelBuilder& builder) {
    builder.input("shape");
    const DataType type = resultType(builder, {"mean", "stddev"});
    const double mean = builder.floatParameter("mean", 0.0);
    const double stddev = builder.floatParameter("stddev", 1.0);
    // A NaN stddev fails the negated comparison, and an infinite mean or stddev fails the
    // finiteness tests.
    if (!(stddev >= 0.0) || !std::isfinite(stddev) || !std::isfinite(mean))
        builder.fail("stddev must be non-negative");
    return std::make_unique<RandomFillKernel>(Distribution::normal, type, mean, stddev, readSeed(builder));
}

/// Samples class indices from the last dimension of x (logits or probabilities).
class RandomCategoricalKernel final : public Kernel {
public:
    // logits_ tells whether x holds logits (exponentiated) or probabilities (used as given). size_
    // is the number of samples drawn per row.
    RandomCategoricalKernel(bool logits, int64_t size, int64_t seed)
        : logits_(logits), size_(size), seed_(seed) {}

    bool foldable() const override { return false; }
    bool deterministic() const override { return false; }

    // The output keeps x's float type and shape, except that the last dimension becomes size_. For
    // example, x [2, 5] with size 3 gives [2, 3]. The sampled indices are stored as float values.
    void infer(std::span<const ValueInfo> inputs, std::span<ValueInfo> outputs) const override {
        const ValueInfo& x = inputs[0];
        requireFloat(x, "x");
        if (!x.rankKnown) {
            outputs[0] = ValueInfo::unknownRank(x.dataType);
            return;
        }
        if (x.rank() < 1) shapeError("x must have rank 1 or more");
        Shape shape = x.shape;
        shape.back() = size_;
        outputs[0] = ValueInfo{x.dataType, shape, true, {}};
    }

    void compute(const KernelCall& call) const override {
        const Tensor& x = *call.inputs[0];
        const int64_t classes = x.shape().back();
        // With zero classes, rows is set to 0 to avoid dividing by zero. That case is an error
        // only when there are outputs to fill, such as size_ above 0 with a non-empty leading
        // shape.
        const int64_t rows = classes == 0 ? 0 : x.elementCount() / classes;
        if (classes == 0 && call.outputs[0].elementCount() > 0)
            throw ProgramError::executionFailed("", "cannot sample from zero classes");
        std::mt19937_64 seeded(static_cast<uint64_t>(seed_));
        std::mt19937_64& engine = seed_ >= 0 ? seeded : unseededEngine();
        FloatInput in(x);
        FloatOutput out(call.outputs[0]);
        std::vector<double> weights(static_cast<size_t>(classes));
        for (int64_t r = 0; r < rows; ++r) {
            const float* row = in.data() + r * classes;
            // The row maximum is subtracted before exp, so the largest logit maps to exp(0) = 1
            // and none overflows. Logits [1000, 999] give weights [1, about 0.368].
            double maximum = -INFINITY;
            for (int64_t k = 0; k < classes; ++k)
                maximum = std::max(maximum, static_cast<double>(row[k]));
            bool usable = false;
            for (int64_t k = 0; k < classes; ++k) {
                double w =
                    logits_ ? std::exp(static_cast<double>(row[k]) - maximum) : static_cast<double>(row[k]);
                // Negative, zero, NaN and infinite weights become 0. A row of all -inf logits
                // gives exp(-inf - -inf) = exp(NaN). Every weight is zeroed, so the row fails
                // below.
                if (!(w > 0.0) || !std::isfinite(w)) w = 0.0;
                weights[static_cast<size_t>(k)] = w;
                usable = usable || w > 0.0;
            }
            if (!usable) throw ProgramError::executionFailed("", "no class has a positive probability");
            // discrete_distribution normalizes the weights, so probabilities need not sum to 1.
            // Weights [2, 6] draw index 1 three times in four.
            std::discrete_distribution<int64_t> draw(weights.begin(), weights.end());
            for (int64_t s = 0; s < size_; ++s)
                out.data()[r * size_ + s] = static_cast<float>(draw(engine));
        }
        out.finish();
    }

private:
    bool logits_;
    int64_t size_;
    int64_t seed_;
};

std::unique_ptr<Kernel> makeRandomCategorical(KernelBuilder& builder) {
    builder.input("x");
    // The mode defaults to logits, and only "logits" or "probs" is accepted. size defaults to 1
    // and must lie in [0, 2^24].
    const std::string mode = builder.stringParameter("mode", "logits");
    if (mode != "logits" && mode != "probs") builder.fail("unknown mode " + mode);
    const int64_t size = builder.intParameter("size", 1);
    if (size < 0 || size > (int64_t{1} << 24)) builder.fail("size is out of range");
    return std::make_unique<RandomCategoricalKernel>(mode == "logits", size, readSeed(builder));
}

}  // namespace

// Each operation maps to its factory paired with Opset::iOS15.
void registerRandomKernels(KernelTable& table) {
    table["random_bernoulli"] = {makeRandomBernoulli, Opset::iOS15};
    table["random_uniform"] = {makeRandomUniform, Opset::iOS15};
    table["random_normal"] = {makeRandomNormal, Opset::iOS15};
    table["random_categorical"] = {makeRandomCategorical, Opset::iOS15};
}

}  // namespace platform::ml::program
