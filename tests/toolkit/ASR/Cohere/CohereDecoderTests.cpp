// The Cohere decoder's helpers (cache probe, masks, logits, penalties) and the pipeline's token and
// text helpers (stream merging, byte fallback, vocabulary keys).

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/Float16.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Variant = CoherePipeline::DecoderVariant;

// Tests CoherePipeline's static helpers, several against small model bundles written on the fly.
// Bundles are built in a TemporaryDirectory with MlBundleWriter and writeMinimalMlMetadata;
// declareRange then edits the written metadata to make one input flexible. writeProbeBundle gives
// probeCacheLength a cache and a mask to read, and writeEchoDecoder makes a decoder whose chosen
// ids encode what each step was fed, so decodeCacheExternal's feeding can be checked id by id.
// Pure helpers (masks, logits, penalties, frame scaling, stream merging, text assembly, vocabulary
// loading) are checked against tables of inputs and outputs. constraint() builds a float16
// constraint with an optional flexible shape.
ml::MLMultiArrayConstraint constraint(std::vector<int64_t> shape, ml::MLMultiArrayShapeConstraint flexible = {}) {
    return {std::move(shape), ml::MLMultiArrayDataType::float16, std::move(flexible)};
}

TEST(CohereDecoderTest, MaxExtent) {
    using Type = ml::MLMultiArrayShapeConstraintType;
    // Axis 2 is the cache length. An enumerated constraint gives the largest value any listed
    // shape has there, 108 against 64.
    const ml::MLMultiArrayShapeConstraint enumerated{Type::enumerated, {{1, 8, 64, 128}, {1, 8, 108, 128}}, {}};
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}, enumerated), 2), 108);
    const ml::MLMultiArrayShapeConstraint ranged{Type::range, {}, {{1, 1}, {8, 1}, {1, 200}, {128, 1}}};
    // A bounded range gives its upper bound on that axis, 200, even though the declared shape says
    // 64.
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}, ranged), 2), 200);
    // An unbounded range counts as no range at all.
    const ml::MLMultiArrayShapeConstraint open{Type::range, {}, {{1, 1}, {8, 1}, ml::MLSizeRange::fromBounds(1, -1), {128, 1}}};
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}, open), 2), 64);
    // A range given for fewer dimensions, or none: the declared shape.
    const ml::MLMultiArrayShapeConstraint shortRange{Type::range, {}, {{1, 1}}};
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}, shortRange), 2), 64);
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}), 2), 64);
    // An axis outside the shape (4, or -1) gives 0 instead of indexing out of range.
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}), 4), 0);
    EXPECT_EQ(CoherePipeline::maxExtent(constraint({1, 8, 64, 128}), -1), 0);
}

/// Declares in the bundle's metadata.json a range per dimension of `input` ("[lower, upper]" text).
void declareRange(const fs::path& bundle, const std::string& input, const std::string& ranges) {
    // The whole metadata.json is read before it is rewritten, because the same file is opened
    // again with truncation below; ordered_json keeps the key order of the existing document.
    std::stringstream content;
    content << std::ifstream(bundle / "metadata.json").rdbuf();
    auto document = nlohmann::ordered_json::parse(content.str());
    // Only features in the first entry's "inputSchema" whose name matches are marked flexible,
    // with the range stored as text.
    for (auto& feature : document[0]["inputSchema"]) {
        if (feature["name"] != input) continue;
        feature["hasShapeFlexibility"] = "1";
        feature["shapeRange"] = ranges;
    }
    std::ofstream(bundle / "metadata.json", std::ios::trunc) << document.dump(2);
}

/// A decoder stand-in that declares "k_cache_0" and "attention_mask" of the given shapes (ranges
/// given per dimension as "[lower, upper]" text when flexible) and answers with "logits".
void writeProbeBundle(const fs::path& bundle, const std::vector<int64_t>& cacheShape,
                      const std::vector<int64_t>& maskShape, const std::string& cacheRange = {}) {
    // The logits are an identity of attention_mask, so the bundle runs and its output shape
    // follows the mask.
    testing::MlBundleWriter writer(bundle);
    auto text = [](const std::vector<int64_t>& shape) { return ml::formatShape(shape); };
    writer.write(testing::toneProgram("tensor<fp16, " + text(cacheShape) + "> k_cache_0, tensor<fp16, " + text(maskShape) +
                                          "> attention_mask",
                                      "        tensor<fp16, " + text(maskShape) +
                                          "> logits = identity(x = attention_mask)[name = string(\"logits\")];\n",
                                      "logits"));
    testing::writeMinimalMlMetadata(bundle, {{"k_cache_0", "Float16", cacheShape}, {"attention_mask", "Float16", maskShape}},
                                    {{"logits", "Float16", maskShape}});
    // The range is added after writeMinimalMlMetadata, since declareRange edits the file that call
    // wrote.
    if (!cacheRange.empty()) declareRange(bundle, "k_cache_0", cacheRange);
}

TEST(CohereDecoderTest, ProbeReadsTheCacheAndRefusesUnusableDecoders) {
    testing::TemporaryDirectory directory;
    struct Row {
        const char* name;
        std::vector<int64_t> cache;
        std::vector<int64_t> mask;
        std::string range;
        Variant variant;
        int64_t slots;  // 0: refused with `message`
        std::string message;
    };
    // "mask64" is refused for v2, whose static mask must match the 108 slots, yet accepted for v1,
    // which does not use a static mask; "unbounded" has an upper bound of -1 and falls back to the
    // declared 108; 5000 slots is refused as an empty cache.
    const std::vector<Row> rows{
        {"fixed", {1, 8, 108, 128}, {1, 1, 1, 108}, {}, Variant::v3, 108, {}},
        {"rank3", {8, 108, 128}, {1, 1, 1, 108}, {}, Variant::v3, 0, " is not cache-external (missing rank-4 k_cache_0)."},
        {"mask64", {1, 8, 108, 128}, {1, 1, 1, 64}, {}, Variant::v2, 0,
         ": static attention_mask length does not match the 108-slot KV cache (variant v2)."},
        {"mask64v1", {1, 8, 108, 128}, {1, 1, 1, 64}, {}, Variant::v1, 108, {}},
        {"unbounded", {1, 8, 108, 128}, {1, 1, 1, 108}, "[[1, 1], [8, 8], [1, -1], [128, 128]]", Variant::v3, 108, {}},
        {"huge", {1, 8, 5000, 128}, {1, 1, 1, 5000}, {}, Variant::v1, 0,
         " declares an empty KV cache (k_cache_0 shape [1, 8, 5000, 128])."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bundle = directory / (std::string(row.name) + ".mlmodelc");
        writeProbeBundle(bundle, row.cache, row.mask, row.range);
        const auto decoder = ml::MLModel::load(bundle);
        if (row.slots > 0) {
            // An accepted row is checked for its slot count and skips the refusal branch; "P" is
            // the label that appears in the error text.
            EXPECT_EQ(CoherePipeline::probeCacheLength(*decoder, row.variant, "P"), row.slots);
            continue;
        }
        try {
            CoherePipeline::probeCacheLength(*decoder, row.variant, "P");
            ADD_FAILURE() << "accepted";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
            EXPECT_EQ(error.what(), "Decoding failed: Decoder at P" + row.message);
        }
    }
}

TEST(CohereDecoderTest, Masks) {
    using Type = ml::MLMultiArrayDataType;
    // Each mask is checked in all three float types. The cross mask opens the first `valid` of 438
    // frames with 0 and closes the rest with -10000; a valid count above the length opens them
    // all, and a negative one closes them all.
    for (const auto type : {Type::float16, Type::float32, Type::float64}) {
        const auto cross = CoherePipeline::buildCrossAttentionMask(438, 100, type);
        ASSERT_EQ(cross->shape(), (std::vector<int64_t>{1, 1, 1, 438}));
        for (int64_t i = 0; i < 438; ++i) ASSERT_EQ(cross->value(i), i < 100 ? 0.0 : -10000.0) << i;
        EXPECT_EQ(CoherePipeline::buildCrossAttentionMask(438, 500, type)->value(437), 0.0);
        EXPECT_EQ(CoherePipeline::buildCrossAttentionMask(438, -3, type)->value(0), -10000.0);

        // A static self mask is always as long as the cache; at step 0 only slot 0 is open.
        const auto fixed = CoherePipeline::buildSelfAttentionMask(0, 108, true, type);
        ASSERT_EQ(fixed->shape(), (std::vector<int64_t>{1, 1, 1, 108}));
        EXPECT_EQ(fixed->value(0), 0.0);
        for (int64_t i = 1; i < 108; ++i) ASSERT_EQ(fixed->value(i), -10000.0);
        // A growing mask at step 5 is 5 + 1 = 6 long and all open.
        const auto growing = CoherePipeline::buildSelfAttentionMask(5, 108, false, type);
        ASSERT_EQ(growing->shape(), (std::vector<int64_t>{1, 1, 1, 6}));
        for (int64_t i = 0; i < 6; ++i) ASSERT_EQ(growing->value(i), 0.0);
    }
    // zeroFill must clear every element of a float16 array.
    ml::MLMultiArray filled({2, 3}, Type::float16);
    for (int64_t i = 0; i < 6; ++i) filled.setValue(i, 1.5);
    CoherePipeline::zeroFill(filled);
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(filled.value(i), 0.0);
}

/// A decoder whose choice shows what each step was fed: the token id chosen is the fed token + the
/// sum of the encoder states + "position_id" + element 0 of "k_cache_0" + the number of open
/// self-attention slots − 1; every cache comes back with 1 added to each element. Fed the right
/// token, position and mask, and given back the caches it returned, step D chooses the fed token +
/// the states' sum + 3·D.
void writeEchoDecoder(const fs::path& bundle, int64_t slots, bool staticMask) {
    // With 4 frames of width 6 the states hold 24 values. The program text is built one statement
    // at a time by `statement`, each output named after its variable.
    constexpr int64_t frames = 4, width = 6, vocabulary = CohereAsrConfig::vocabSize;
    auto dims = [](std::initializer_list<int64_t> shape) { return testing::toneShapeText(shape); };
    const std::string cache = "tensor<fp16, " + dims({1, 8, slots, 128}) + ">";
    const std::string maskDims = staticMask ? dims({1, 1, 1, slots}) : "[1, 1, 1, ?]";
    std::string s;
    auto statement = [&](const std::string& type, const std::string& name, const std::string& call) {
        s += "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
    };
    statement("tensor<fp32, [1, 1]>", "token", "cast(dtype = string(\"fp32\"), x = input_id)");
    statement("tensor<fp32, [1, 1]>", "position", "cast(dtype = string(\"fp32\"), x = position_id)");
    statement("tensor<fp16, [1, 1, 1, 1]>", "first_slot",
              "slice_by_index(begin = tensor<int32, [4]>([0, 0, 0, 0]), end = tensor<int32, [4]>([1, 1, 1, 1]), x = k_cache_0)");
    statement("tensor<fp32, [1, 1, 1, 1]>", "first_f", "cast(dtype = string(\"fp32\"), x = first_slot)");
    statement("tensor<fp32, [1, 1]>", "handed", "reshape(shape = tensor<int32, [2]>([1, 1]), x = first_f)");
    statement("tensor<fp32, " + maskDims + ">", "mask_f", "cast(dtype = string(\"fp32\"), x = attention_mask)");
    // A slot counts as open when its mask value is above -1, so 0 counts and -10000 does not.
    statement("tensor<bool, " + maskDims + ">", "open_hit", "greater(x = mask_f, y = fp32(-1))");
    statement("tensor<fp32, " + maskDims + ">", "open", "cast(dtype = string(\"fp32\"), x = open_hit)");
    statement("tensor<fp32, [1, 1, 1, 1]>", "open_sum",
              "reduce_sum(axes = tensor<int32, [4]>([0, 1, 2, 3]), keep_dims = bool(true), x = open)");
    statement("tensor<fp32, [1, 1]>", "open_count", "reshape(shape = tensor<int32, [2]>([1, 1]), x = open_sum)");
    statement("tensor<fp32, [1, 1, 1]>", "states_total",
              "reduce_sum(axes = tensor<int32, [3]>([0, 1, 2]), keep_dims = bool(true), x = encoder_hidden_states)");
    statement("tensor<fp32, [1, 1]>", "states_sum", "reshape(shape = tensor<int32, [2]>([1, 1]), x = states_total)");
    statement("tensor<fp32, [1, 1]>", "sum_0", "add(x = token, y = states_sum)");
    statement("tensor<fp32, [1, 1]>", "sum_a", "add(x = sum_0, y = position)");
    statement("tensor<fp32, [1, 1]>", "sum_b", "add(x = sum_a, y = handed)");
    statement("tensor<fp32, [1, 1]>", "sum_c", "add(x = sum_b, y = open_count)");
    // At step D the cache's element 0 has had 1 added D times since the zeroed start, and D + 1
    // slots are open, so D + D + (D + 1) − 1 adds 3·D to the fed token and the states' sum.
    statement("tensor<fp32, [1, 1]>", "choice_f", "sub(x = sum_c, y = fp32(1))");
    statement("tensor<int32, [1, 1]>", "choice", "cast(dtype = string(\"int32\"), x = choice_f)");
    // The choice becomes a one-hot row over the whole vocabulary, so the highest logit is exactly
    // the chosen id.
    statement("tensor<fp32, [1, 1, " + std::to_string(vocabulary) + "]>", "logits",
              "one_hot(axis = int32(-1), indices = choice, off_value = fp32(0), on_value = fp32(1), one_hot_vector_size = int32(" +
                  std::to_string(vocabulary) + "))");
    std::string parameters = "tensor<int32, [1, 1]> input_id, tensor<int32, [1, 1]> position_id, tensor<fp32, " +
                             dims({1, frames, width}) + "> encoder_hidden_states, tensor<fp16, " + dims({1, 1, 1, frames}) +
                             "> cross_attention_mask, tensor<fp16, " + maskDims + "> attention_mask";
    std::string results = "logits";
    std::vector<testing::MlFeature> inputs{{"input_id", "Int32", {1, 1}},
                                           {"position_id", "Int32", {1, 1}},
                                           {"encoder_hidden_states", "Float32", {1, frames, width}},
                                           {"cross_attention_mask", "Float16", {1, 1, 1, frames}},
                                           {"attention_mask", "Float16", {1, 1, 1, staticMask ? slots : 1}}};
    std::vector<testing::MlFeature> outputs{{"logits", "Float32", {1, 1, vocabulary}}};
    // Every decoder layer gets a k and a v cache as input and a matching "_out" output that is the
    // cache plus 1.
    for (int64_t layer = 0; layer < CohereAsrConfig::numDecoderLayers; ++layer) {
        for (const std::string side : {"k_cache_", "v_cache_"}) {
            const std::string name = side + std::to_string(layer);
            parameters += ", " + cache + " " + name;
            statement(cache, name + "_out", "add(x = " + name + ", y = fp16(1))");
            results += ", " + name + "_out";
            inputs.push_back({name, "Float16", {1, 8, slots, 128}});
            outputs.push_back({name + "_out", "Float16", {1, 8, slots, 128}});
        }
    }
    testing::MlBundleWriter writer(bundle);
    writer.write(testing::toneProgram(parameters, s, results));
    testing::writeMinimalMlMetadata(bundle, inputs, outputs);
    // A growing mask is declared as "?" in the program, and its metadata range allows 1 up to
    // `slots` on the last axis.
    if (!staticMask) declareRange(bundle, "attention_mask", "[[1, 1], [1, 1], [1, 1], [1, " + std::to_string(slots) + "]]");
}

// Each step is fed the token chosen at the step before (the prompt while it lasts), its own
// position, a mask open up to its slot and the caches the step before returned, with either
// kind of self-attention mask, and a second decode starts again from zeroed caches.
TEST(CohereDecoderTest, EachStepIsFedItsTokenPositionMaskAndTheCachesHandedOn) {
    // With 16 slots, the runs below end at either the maxNewTokens limit or the cache limit,
    // depending on maxNewTokens.
    testing::TemporaryDirectory directory;
    constexpr int64_t slots = 16;
    const auto prompt = promptSequence(CohereAsrConfig::Language::english);
    for (const bool staticMask : {true, false}) {
        SCOPED_TRACE(staticMask ? "static mask" : "growing mask");
        const auto bundle = directory / (staticMask ? "static.mlmodelc" : "growing.mlmodelc");
        writeEchoDecoder(bundle, slots, staticMask);
        const auto decoder = ml::MLModel::load(bundle);
        const auto variant = staticMask ? Variant::v3 : Variant::v1;
        ASSERT_EQ(CoherePipeline::probeCacheLength(*decoder, variant, "E"), slots);
        // The decoder takes fp32 states; fp16 ones are converted for it.
        for (const auto& [maxNewTokens, statesType] : {std::pair{int64_t{4}, ml::MLMultiArrayDataType::float32},
                                                      std::pair{int64_t{7}, ml::MLMultiArrayDataType::float16}}) {
            SCOPED_TRACE(maxNewTokens);
            const auto states = std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{1, 4, 6}, statesType);
            // 0.25 × (0 + 1 + … + 23) = 0.25 × 276 = 69.
            for (int64_t i = 0; i < states->count(); ++i) states->setValue(i, 0.25 * static_cast<double>(i));  // sum 69
            // Steps 0 … 8 feed the prompt; step D >= 9 chooses what it was fed + 3·D.
            const int64_t steps = std::min<int64_t>(slots, static_cast<int64_t>(prompt.size()) + maxNewTokens - 1);
            std::vector<int64_t> expected;
            int64_t fed = prompt.back();
            // Steps before the last prompt token only feed the prompt and their choices are
            // dropped; from there on, each kept id is fed + 69 + 3·step, and it becomes the next
            // fed token.
            for (int64_t step = static_cast<int64_t>(prompt.size()) - 1; step < steps; ++step) {
                fed += 69 + 3 * step;
                expected.push_back(fed);
            }
            const auto output = CoherePipeline::decodeCacheExternal(
                states, 4, CohereAsrConfig::Language::english, maxNewTokens, 1.0f, 0, *decoder, slots,
                ml::MLMultiArrayDataType::float16, staticMask);
            // Matching ids show that each step got its token, its position, a mask open up to its
            // slot and the previous caches; the second run in the loop starting over from zeroed
            // caches is why its ids follow the same formula.
            EXPECT_EQ(output.tokens, expected);
            EXPECT_TRUE(output.hitCap);
        }
    }
}

TEST(CohereDecoderTest, LogitsPenaltiesAndBans) {
    ml::MLMultiArray half({1, 1, 4}, ml::MLMultiArrayDataType::float16);
    for (int64_t i = 0; i < 4; ++i) half.setValue(i, static_cast<double>(i) - 1.5);
    // Values like ±0.5 and ±1.5 are exact in float16, so the copy to float32 can be compared
    // exactly.
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(half), (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));

    std::vector<float> scores{4, -4, 3, 1};
    const std::vector<int64_t> history{0, 1, 0, 0, 99, -1};
    // Positive scores are divided by the penalty and negative ones multiplied (4 → 2, -4 → -8);
    // each id counts once, and the ids 99 and -1, which are outside the four scores, are ignored.
    CoherePipeline::applyRepetitionPenalty(scores, history, 2.0f);
    EXPECT_EQ(scores, (std::vector<float>{2, -8, 3, 1}));  // id 0 penalised once though seen three times
    // A penalty of 1.0 leaves the scores as they were.
    CoherePipeline::applyRepetitionPenalty(scores, history, 1.0f);
    EXPECT_EQ(scores, (std::vector<float>{2, -8, 3, 1}));

    struct Row {
        std::vector<int64_t> history;
        int64_t n;
        std::vector<int64_t> banned;
    };
    // The last n − 1 ids are looked up earlier in the history, and the id that followed each match
    // is banned with -1e9. For {5, 6, 7, 5, 6} with n = 3 the tail 5, 6 was followed by 7; n = 1
    // bans every id seen; n = 0, or a history shorter than n, bans nothing; 20 lies outside the 10
    // logits and is not banned.
    for (const auto& row : std::vector<Row>{{{5, 6, 7, 5, 6}, 3, {7}},
                                            {{5, 6, 5}, 2, {6}},
                                            {{5, 6, 5}, 1, {5, 6}},
                                            {{5, 6, 5}, 0, {}},
                                            {{5}, 3, {}},
                                            {{5, 6, 7, 5, 6, 8, 5, 6}, 3, {7, 8}},
                                            {{9, 20, 9}, 2, {}}}) {
        std::vector<float> logits(10, 0.0f);
        CoherePipeline::applyNoRepeatNgram(logits, row.history, row.n);
        std::vector<int64_t> banned;
        for (int64_t id = 0; id < 10; ++id)
            if (logits[static_cast<size_t>(id)] == -1e9f) banned.push_back(id);
        EXPECT_EQ(banned, row.banned) << row.n;
    }
}

TEST(CohereDecoderTest, EncoderValidFrames) {
    // The first count is scaled by the ratio of the fourth to the third and rounded up: 100 × 438
    // / 3500 = 12.51 gives 13. The result is at least 1, even for 0, and at most the second
    // argument, so 438 is capped to 400.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(100, 438, 3500, 438), 13);  // ceil(12.51)
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
}

TEST(CohereTokensTest, MergeTokenStreams) {
    using Ids = std::vector<int64_t>;
    struct Row {
        Ids prefix, suffix;
        Ids merged;
    };
    Ids deepPrefix, deepSuffix;
    // A shared run of 5 that sits 40 ids before the end of the prefix and 20 ids into the suffix:
    // 40 + 25 > 48, so the streams are only concatenated.
    for (int64_t i = 0; i < 45; ++i) deepPrefix.push_back(i < 5 ? 500 + i : 100 + i);
    // deepPrefix is 500…504 followed by 105…144, and deepSuffix is 300…319 followed by 500…504.
    for (int64_t i = 0; i < 25; ++i) deepSuffix.push_back(i >= 20 ? 500 + (i - 20) : 300 + i);
    Ids deepConcatenated = deepPrefix;
    deepConcatenated.insert(deepConcatenated.end(), deepSuffix.begin(), deepSuffix.end());
    // With a limit of 48 and a minimum run of 4, the four ids 3, 4, 5, 6 are enough to merge, but
    // the two-id overlap 2, 3 is only concatenated; an empty side gives the other side unchanged.
    for (const auto& row : std::vector<Row>{
             {{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
             {{1, 2, 3}, {2, 3, 9}, {1, 2, 3, 2, 3, 9}},
             {{}, {4, 5}, {4, 5}},
             {{4, 5}, {}, {4, 5}},
             // The extra ids around the run are dropped: the prefix's after it, the suffix's before.
             {{1, 2, 3, 4, 5, 6, 77}, {88, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
             // Two equally long runs: the one ending later in the tail wins.
             {{1, 2, 3, 4, 9, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 9, 1, 2, 3, 4, 5}},
             {deepPrefix, deepSuffix, deepConcatenated}}) {
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(row.prefix, row.suffix, 48, 4), row.merged);
    }
}

TEST(CohereTokensTest, TextAssembly) {
    // Ids 1, 2, 4 and 99 are not in the map and disappear; "<unk>" and the "<|…|>" tokens are
    // dropped too; "\xE2\x96\x81" becomes a space.
    const std::map<int64_t, std::string> vocabulary{
        {0, "<unk>"},  {3, "<|endoftext|>"}, {5, "<|pnc|>"},   {10, "\xE2\x96\x81" "caf"}, {11, "<0xC3>"},
        {12, "<0xA9>"}, {13, "\xE2\x96\x81" "bar"}, {14, ""},  {15, "<0xZZ>"},  {16, "\xE2\x96\x81"},
        {17, "<0x41>"}, {18, "\t"}};
    struct Row {
        std::vector<int64_t> ids;
        std::string text;
    };
    // Byte tokens <0xC3><0xA9> join into é. A lone <0xC3> followed by an ordinary token becomes
    // U+FFFD. <0xZZ> is not hex and stays literal. Leading and trailing spaces and tabs are
    // trimmed, so "▁A▁" gives "A".
    for (const auto& row : std::vector<Row>{{{}, ""},
                                            {{0, 1, 2, 3, 4, 10, 11, 12}, "caf\xC3\xA9"},
                                            {{10, 11, 13}, "caf\xEF\xBF\xBD bar"},
                                            {{5, 14, 99, 13}, "bar"},
                                            {{15}, "<0xZZ>"},
                                            {{16, 17, 16}, "A"},
                                            {{18, 10, 18}, "caf"}}) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(row.ids, vocabulary), row.text);
    }
    // Lowercase hex is accepted; three hex digits, or a prefix other than "<0x", gives no byte.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xff>"), uint8_t{255});
    EXPECT_FALSE(CoherePipeline::parseByteFallback("<0xfff>"));
    EXPECT_FALSE(CoherePipeline::parseByteFallback("<1x41>"));
}

TEST(CohereTokensTest, VocabularyKeysAndFormat) {
    testing::TemporaryDirectory directory;
    // Keys must be whole integers and may carry a sign ("+8" is 8, "-2" is -2); "abc", "9x" and
    // the empty key are skipped and do not cause an error.
    std::ofstream(directory / "vocab.json") << R"({"7": "a", "+8": "b", "-2": "c", "abc": "d", "9x": "e", "": "f"})";
    const auto vocabulary = CoherePipeline::loadVocabulary(directory.path());
    EXPECT_EQ(vocabulary, (std::map<int64_t, std::string>{{-2, "c"}, {7, "a"}, {8, "b"}}));
    // A top-level array, or a value that is not a string, is refused as modelNotFound with
    // "Invalid vocab.json format".
    for (const char* content : {R"(["a", "b"])", R"({"1": 5})"}) {
        std::ofstream(directory / "vocab.json", std::ios::trunc) << content;
        try {
            CoherePipeline::loadVocabulary(directory.path());
            ADD_FAILURE() << content;
        } catch (const CohereAsrError& error) {
            EXPECT_STREQ(error.what(), "Model not found: Invalid vocab.json format");
        }
    }
    std::ofstream(directory / "vocab.json", std::ios::trunc) << "{";
    // Malformed JSON lets nlohmann's parse_error through, and a missing folder gives
    // std::filesystem's error instead of a CohereAsrError.
    EXPECT_THROW(CoherePipeline::loadVocabulary(directory.path()), nlohmann::json::parse_error);
    EXPECT_THROW(CoherePipeline::loadVocabulary(directory / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace tessaphone
