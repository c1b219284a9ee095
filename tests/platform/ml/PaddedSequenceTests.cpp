// Predictions of a decoder given its whole padded sequence at every step, with the promise that only
// the rows before the position are read (MLPredictionOptions::paddedSequence): those rows as a
// prediction without the promise gives them, the others finite; the cross-attention's keys over a
// context of as many rows as the sequence computed whole; values kept between runs never taken from
// a padded run; and the option checked.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

// Enough rows for products to keep rows between calls (KeptProductRows::kLeastRows) and for the
// padding to leave rows out, weights large enough to be prepared products (PreparedProduct::
// worthPreparing); the context has as many rows as the sequence.
constexpr int64_t kLength = 48, kWidth = 128, kHeads = 4, kFeedForward = 256, kVocabulary = 24;

std::string dims(std::initializer_list<int64_t> shape) {
    std::string text = "[";
    for (const int64_t size : shape)
        text += (text.size() > 1 ? ", " : "") + std::to_string(size);
    return text + "]";
}
std::string fp32(std::initializer_list<int64_t> shape) {
    return "tensor<fp32, " + dims(shape) + ">";
}

/// A two-layer pre-norm decoder: causal self-attention with the padding masked as keys,
/// cross-attention to a context of kLength rows, a feed-forward block.
class DecoderText {
public:
    explicit DecoderText(MlBundleWriter& writer) : writer_(writer) {}

    std::string text;

    void statement(const std::string& type, const std::string& name, const std::string& call) {
        text += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    }
    void constant(const std::string& name, std::initializer_list<int64_t> shape,
                  const std::vector<float>& values) {
        const auto type = fp32(shape);
        text += "        " + type + " " + name + " = const()[name = string(\"" + name +
                "\"), val = " + MlBundleWriter::blobValue(type, writer_.addFloat32(values)) + "];\n";
    }
    void weights(const std::string& name, std::initializer_list<int64_t> shape, float spread) {
        size_t count = 1;
        for (const int64_t size : shape)
            count *= static_cast<size_t>(size);
        std::uniform_real_distribution<float> value(-spread, spread);
        std::vector<float> values(count);
        for (float& v : values)
            v = value(random_);
        constant(name, shape, values);
    }
    std::string linear(const std::string& name, const std::string& x, int64_t in, int64_t out) {
        weights(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        weights(name + "_b", {out}, 0.1f);
        statement(fp32({1, kLength, out}), name,
                  "linear(bias = " + name + "_b, weight = " + name + "_w, x = " + x + ")");
        return name;
    }
    std::string norm(const std::string& name, const std::string& x) {
        statement(fp32({1, kLength, kWidth}), name,
                  "layer_norm(axes = tensor<int32, [1]>([-1]), epsilon = fp32(1e-5), x = " + x + ")");
        return name;
    }
    std::string heads(const std::string& name, const std::string& x) {
        const int64_t size = kWidth / kHeads;
        statement(
            fp32({1, kLength, kHeads, size}), name + "_4d",
            "reshape(shape = tensor<int32, [4]>(" + dims({1, kLength, kHeads, size}) + "), x = " + x + ")");
        statement(fp32({1, kHeads, kLength, size}), name,
                  "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + name + "_4d)");
        return name;
    }
    std::string attention(const std::string& name, const std::string& x, const std::string& context,
                          const std::string& mask) {
        const auto q = heads(name + "_qh", linear(name + "_q", x, kWidth, kWidth));
        const auto k = heads(name + "_kh", linear(name + "_k", context, kWidth, kWidth));
        const auto v = heads(name + "_vh", linear(name + "_v", context, kWidth, kWidth));
        const int64_t size = kWidth / kHeads;
        statement(fp32({1, kHeads, kLength, size}), name + "_att",
                  "scaled_dot_product_attention(" + (mask.empty() ? "" : "attn_mask = " + mask + ", ") +
                      "key = " + k + ", query = " + q + ", value = " + v + ")");
        statement(fp32({1, kLength, kHeads, size}), name + "_m4",
                  "transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + name + "_att)");
        statement(
            fp32({1, kLength, kWidth}), name + "_m",
            "reshape(shape = tensor<int32, [3]>(" + dims({1, kLength, kWidth}) + "), x = " + name + "_m4)");
        return linear(name + "_o", name + "_m", kWidth, kWidth);
    }

private:
    MlBundleWriter& writer_;
    std::mt19937 random_{7};
};

std::filesystem::path writeDecoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    DecoderText p(writer);
    std::vector<float> causal(static_cast<size_t>(kLength * kLength), 0.0f);
    for (int64_t i = 0; i < kLength; ++i)
        for (int64_t j = i + 1; j < kLength; ++j)
            causal[static_cast<size_t>(i * kLength + j)] = -1e4f;
    p.constant("causal", {kLength, kLength}, causal);
    p.weights("embedding", {kVocabulary, kWidth}, 1.0f);
    p.statement(fp32({1, kLength, kWidth}), "tokens",
                "gather(axis = int32(0), batch_dims = int32(0), indices = input_ids, x = embedding)");
    p.statement(fp32({1, kLength}), "gap", "sub(x = decoder_mask, y = fp32(1))");
    p.statement(fp32({1, kLength}), "pad_bias", "mul(x = gap, y = fp32(10000))");
    p.statement(fp32({kLength, kLength}), "self_mask", "add(x = causal, y = pad_bias)");
    std::string x = "tokens";
    for (int layer = 0; layer < 2; ++layer) {
        const auto l = "l" + std::to_string(layer);
        const auto normed = p.norm(l + "_n1", x);
        const auto self = p.attention(l + "_self", normed, normed, "self_mask");
        p.statement(fp32({1, kLength, kWidth}), l + "_x1", "add(x = " + x + ", y = " + self + ")");
        const auto cross = p.attention(l + "_cross", p.norm(l + "_n2", l + "_x1"), "context", "");
        p.statement(fp32({1, kLength, kWidth}), l + "_x2", "add(x = " + l + "_x1, y = " + cross + ")");
        const auto up = p.linear(l + "_up", p.norm(l + "_n3", l + "_x2"), kWidth, kFeedForward);
        p.statement(fp32({1, kLength, kFeedForward}), l + "_act", "relu(x = " + up + ")");
        const auto down = p.linear(l + "_down", l + "_act", kFeedForward, kWidth);
        p.statement(fp32({1, kLength, kWidth}), l + "_x3", "add(x = " + l + "_x2, y = " + down + ")");
        x = l + "_x3";
    }
    p.statement(fp32({1, kLength, kWidth}), "decoder", "identity(x = " + x + ")");
    writer.write("program(1.3)\n{\n    func main<ios18>(tensor<int32, " + dims({1, kLength}) +
                 "> input_ids, " + fp32({1, kLength}) + " decoder_mask, " + fp32({1, kLength, kWidth}) +
                 " context) {\n" + p.text + "    } -> (decoder);\n}\n");
    return bundle;
}

/// The decoder's inputs as a greedy loop holds them: ids and mask filled up to the position.
struct Sequence {
    std::shared_ptr<MLMultiArray> ids =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, kLength}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> mask =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, kLength}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> context = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{1, kLength, kWidth}, MLMultiArrayDataType::float32);
    MLDictionaryFeatureProvider provider{std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"input_ids", ids}, {"decoder_mask", mask}, {"context", context}}};

    Sequence() {
        std::mt19937 random(3);
        std::normal_distribution<float> normal;
        for (int64_t i = 0; i < context->count(); ++i)
            static_cast<float*>(context->dataPointer())[i] = normal(random);
    }
    /// Token `position` of the sequence is `id`, and rows up to it are open.
    void set(int64_t position, int32_t id) {
        static_cast<int32_t*>(ids->dataPointer())[position] = id;
        static_cast<float*>(mask->dataPointer())[position] = 1.0f;
    }
};

std::vector<float> rows(const MLFeatureProvider& outputs) {
    const auto array = outputs.featureValue("decoder")->multiArrayValue();
    const auto* data = static_cast<const float*>(array->dataPointer());
    return std::vector<float>(data, data + array->count());
}

MLPredictionOptions padded(int64_t valid) {
    MLPredictionOptions options;
    options.paddedSequence = MLPaddedSequence{"input_ids", kLength, valid};
    return options;
}

/// Rows before `valid` equal (the rows recomputed may round differently in the last bit from a run of
/// another row count), rows from `valid` on finite.
void expectRowsRead(const std::vector<float>& got, const std::vector<float>& full, int64_t valid) {
    ASSERT_EQ(got.size(), full.size());
    for (int64_t m = 0; m < kLength; ++m)
        for (int64_t j = 0; j < kWidth; ++j) {
            const auto at = static_cast<size_t>(m * kWidth + j);
            if (m < valid)
                ASSERT_NEAR(got[at], full[at], 1e-4f * (1.0f + std::abs(full[at])))
                    << "row " << m << ", column " << j;
            else
                ASSERT_TRUE(std::isfinite(got[at])) << "row " << m << ", column " << j;
        }
}

TEST(PaddedSequence, RowsBeforeThePositionAreThoseOfTheWholePrediction) {
    TemporaryDirectory folder;
    const auto bundle = writeDecoder(folder / "Decoder.mlmodelc");
    // The same bundle twice: the whole predictions run on a model of their own, so that neither
    // model's rows kept between calls sees the other's.
    const auto decoder = MLModel::load(bundle), reference = MLModel::load(bundle);
    Sequence sequence;
    for (int64_t position = 0; position < 4; ++position)
        sequence.set(position, static_cast<int32_t>(position + 1));
    // Positions across several multiples of the row alignment, then a new sequence (shorter again),
    // as a decoder's windows follow each other.
    for (int window = 0; window < 2; ++window) {
        for (int64_t position = 4; position < (window == 0 ? 40 : 20); ++position) {
            SCOPED_TRACE(::testing::Message() << "window " << window << ", position " << position);
            const auto full = rows(*reference->prediction(sequence.provider));
            const auto got = rows(*decoder->prediction(sequence.provider, padded(position)));
            expectRowsRead(got, full, position);
            if (::testing::Test::HasFatalFailure()) return;
            sequence.set(position, static_cast<int32_t>((position * 7 + window) % kVocabulary));
        }
        for (int64_t position = 4; position < kLength; ++position) {
            static_cast<int32_t*>(sequence.ids->dataPointer())[position] = 0;
            static_cast<float*>(sequence.mask->dataPointer())[position] = 0.0f;
        }
    }
    // A prediction without the option on the model that ran padded ones gives every row.
    const auto full = rows(*reference->prediction(sequence.provider));
    expectRowsRead(rows(*decoder->prediction(sequence.provider)), full, kLength);
    // All rows valid: an ordinary prediction.
    expectRowsRead(rows(*decoder->prediction(sequence.provider, padded(kLength))), full, kLength);
}

TEST(PaddedSequence, ValuesKeptBetweenRunsAreNeverThoseOfAPaddedRun) {
    // Runs that change only the mask: what follows from the ids alone (the embedding, the first
    // layer's projections) is kept from the run before and its steps skipped. A padded run's rows past
    // the position must not be what a later prediction without the option takes.
    TemporaryDirectory folder;
    const auto bundle = writeDecoder(folder / "Decoder.mlmodelc");
    const auto decoder = MLModel::load(bundle), reference = MLModel::load(bundle);
    Sequence sequence;
    for (int64_t position = 0; position < kLength; ++position)
        static_cast<int32_t*>(sequence.ids->dataPointer())[position] =
            static_cast<int32_t>(position % kVocabulary);
    for (int64_t open = 1; open <= 6; ++open) {
        sequence.set(open - 1, static_cast<int32_t>((open - 1) % kVocabulary));
        (void)decoder->prediction(sequence.provider, padded(open));
    }
    sequence.set(6, 6);
    expectRowsRead(rows(*decoder->prediction(sequence.provider)),
                   rows(*reference->prediction(sequence.provider)), kLength);
}

TEST(PaddedSequence, RefusesAPromiseItCannotHold) {
    TemporaryDirectory folder;
    const auto decoder = MLModel::load(writeDecoder(folder / "Decoder.mlmodelc"));
    Sequence sequence;
    struct Case {
        std::string name;
        MLPaddedSequence padding;
    };
    const std::vector<Case> cases = {
        {"an input the model does not take", {"tokens", kLength, 3}},
        {"no rows", {"input_ids", 0, 0}},
        {"fewer than no valid rows", {"input_ids", kLength, -1}},
        {"more valid rows than the length", {"input_ids", kLength, kLength + 1}},
    };
    for (const Case& c : cases) {
        MLPredictionOptions options;
        options.paddedSequence = c.padding;
        try {
            (void)decoder->prediction(sequence.provider, options);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput) << c.name;
        }
    }
}

}  // namespace
}  // namespace platform::ml
