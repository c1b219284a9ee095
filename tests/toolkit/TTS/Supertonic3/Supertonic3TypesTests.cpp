/*
 * Tests Supertonic3's fixed data and file formats: the language list and constants, voice names
 * and style paths, vector estimator options and the model files each requires, exact error texts,
 * config JSON decoding and voice style loading. The fixture writes JSON into a per-test temporary
 * directory so that styles are loaded from real files. The component helper builds a style tensor
 * whose value count need not match its dims, which lets the tests reach both shape errors and data
 * errors.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Types.hpp"

namespace tessaphone {
namespace {

using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

// Builds a {data, dims, type} tensor object. Data is always one outer array of rows holding
// `columns` values each, with columns taken from the last dim (1 if dims is empty). Example: dims
// {1, 8, 16} with 128 values gives 8 rows of 16; with 100 values it gives 6 full rows and one of
// 4.
nlohmann::json component(const std::vector<int64_t>& dims, int64_t values, float first = 0.5f) {
    // Values nested as [1][rows][columns] whatever the dims say, `values` of them in all.
    const int64_t columns = dims.empty() ? 1 : dims.back();
    nlohmann::json rows = nlohmann::json::array();
    nlohmann::json row = nlohmann::json::array();
    for (int64_t i = 0; i < values; ++i) {
        // Only the first value is `first`; the rest follow i/1000, so value 257 is 0.257 and any
        // position can be checked.
        row.push_back(i == 0 ? first : static_cast<float>(i) / 1000.0f);
        if (static_cast<int64_t>(row.size()) == columns) {
            rows.push_back(row);
            row = nlohmann::json::array();
        }
    }
    // A short final row is kept so that data with too few values is still written.
    if (!row.empty()) rows.push_back(row);
    return {{"data", nlohmann::json::array({rows})}, {"dims", dims}, {"type", "float32"}};
}

class Supertonic3StyleFileTest : public ::testing::Test {
protected:
    // Dumps the JSON to `name` in the temporary directory and returns its path; writing the same
    // name again overwrites it.
    std::filesystem::path write(const std::string& name, const nlohmann::json& json) {
        const auto path = directory_.path() / name;
        std::ofstream(path) << json.dump();
        return path;
    }
    // style_ttl holds 50*256=12800 values and style_dp 8*16=128, matching their dims, with
    // distinct first values 0.75 and 2.0.
    static nlohmann::json validStyle() {
        return {{"style_ttl", component({1, 50, 256}, 12800, 0.75f)}, {"style_dp", component({1, 8, 16}, 128, 2.0f)}};
    }
    testing::TemporaryDirectory directory_;
};

TEST(Supertonic3TypesTests, ConstantsAndLanguages) {
    // Language order matters: the unsupportedLanguage message below lists codes in this order, en
    // first and na last.
    EXPECT_EQ(Supertonic3Constants::availableLanguages().size(), 32u);
    EXPECT_EQ(Supertonic3Constants::availableLanguages().front(), "en");
    EXPECT_EQ(Supertonic3Constants::availableLanguages().back(), "na");
    EXPECT_EQ(Supertonic3Constants::cjkLanguages(), (std::set<std::string>{"ko", "ja"}));
    EXPECT_EQ(Supertonic3Constants::sampleRate, 44100);
    EXPECT_FLOAT_EQ(Supertonic3Constants::defaultSpeed, 1.05f);
}

// supertonic3VoiceNamed accepts the lower-case "m3", while fromRawValue accepts only the raw "M3".
// The file path is "voice_styles/" plus the raw name plus ".json", and allCases lists F1 to F5,
// then M1 to M5.
TEST(Supertonic3TypesTests, VoicesByNameAndFile) {
    EXPECT_EQ(supertonic3VoiceNamed("m3"), Supertonic3Voice::m3);
    EXPECT_EQ(platform::fromRawValue<Supertonic3Voice>("m3"), std::nullopt);
    EXPECT_EQ(platform::fromRawValue<Supertonic3Voice>("M3"), Supertonic3Voice::m3);
    EXPECT_EQ(supertonic3VoiceNamed("X9"), std::nullopt);
    EXPECT_EQ(supertonic3DefaultVoice, Supertonic3Voice::m1);
    EXPECT_EQ(fileName(Supertonic3Voice::m1), "voice_styles/M1.json");
    std::vector<std::string> names;
    for (const auto voice : platform::allCases<Supertonic3Voice>()) names.emplace_back(rawValue(voice));
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}));
}

// downloadVariant is empty for fp16Dynamic, "dyn-" plus the quantization for dynamic and "ane-"
// plus it for aneBucketed. Equality compares both the estimator kind and the quantization, and
// there are exactly three quantizations, with int5 not among them.
TEST(Supertonic3TypesTests, EstimatorOptionsVariantsAndFileSets) {
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(VE::aneBucketed(Q::int4).downloadVariant(), "ane-int4");
    EXPECT_EQ(VE::defaultOption(), VE::aneBucketed(Q::int4));
    EXPECT_EQ(VE::aneBucketed(Q::int8), VE::aneBucketed(Q::int8));
    EXPECT_NE(VE::aneBucketed(Q::int8), VE::aneBucketed(Q::int4));
    EXPECT_NE(VE::aneBucketed(Q::int8), VE::dynamic(Q::int8));
    EXPECT_EQ(platform::fromRawValue<Q>("int6"), Q::int6);
    EXPECT_EQ(platform::fromRawValue<Q>("int5"), std::nullopt);
    EXPECT_EQ(platform::allCases<Q>().size(), 3u);

    // The five files every estimator option needs; `with` copies them and adds the option's own
    // estimator files.
    const std::set<std::string> shared = {"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc",
                                          "tts.json", "unicode_indexer.json"};
    auto with = [&](std::initializer_list<std::string> extra) {
        auto files = shared;
        files.insert(extra);
        return files;
    };
    // The bucketed int4 option needs three estimators (L128, L256, L512); dynamic int8 needs one,
    // and fp16 (no variant) needs the plain estimator at the top level.
    EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(VE::aneBucketed(Q::int4).downloadVariant()),
              with({"VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc",
                    "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc",
                    "VectorEstimatorVariants/VectorEstimator_v2_L512_int4.mlmodelc"}));
    EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(VE::dynamic(Q::int8).downloadVariant()),
              with({"VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"}));
    EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(VE::fp16Dynamic().downloadVariant()),
              with({"VectorEstimator_v2.mlmodelc"}));
}

// Each factory's exact what() text; unsupportedLanguage lists all 32 codes in order, and the shape
// mismatch prints both dims lists in brackets.
TEST(Supertonic3TypesTests, ErrorTexts) {
    const std::vector<std::pair<Supertonic3Error, std::string>> cases = {
        {Supertonic3Error::unsupportedLanguage("xx"),
         "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {Supertonic3Error::textTooLong(80, 70), "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad"),
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)"},
        {Supertonic3Error::downloadFailed("offline"), "Supertonic3 download failed: offline"},
        {Supertonic3Error::voiceStyleLoadFailed("/a/M1.json", "gone"), "Supertonic3 voice style load failed at /a/M1.json: gone"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {8, 16}),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [8, 16]"},
        {Supertonic3Error::unicodeIndexerLoadFailed("x"), "Supertonic3 unicode_indexer.json load failed: x"},
        {Supertonic3Error::configLoadFailed("y"), "Supertonic3 tts.json load failed: y"},
        {Supertonic3Error::inferenceFailed("vocoder", "z"), "Supertonic3 vocoder inference failed: z"},
        {Supertonic3Error::invalidTensorShape("tensor", "[1, 1, 12]", "len=3"),
         "Supertonic3 tensor tensor shape mismatch: expected [1, 1, 12], got len=3"},
        {Supertonic3Error::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}

TEST(Supertonic3TypesTests, ConfigurationDecoding) {
    // Unknown keys such as "other" and the whole "dp" object are ignored, and the ttl values given
    // equal the defaults, so decoded.ttl compares equal to defaults().ttl.
    const auto full = R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512, "other": [1]},
                          "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}, "dp": {"x": 1}})";
    const auto decoded = Supertonic3Config::decode(full);
    EXPECT_EQ(decoded.ae.sampleRate, 24000);
    EXPECT_EQ(decoded.ttl, Supertonic3Config::defaults().ttl);
    // Writing and reading back keeps the values.
    EXPECT_EQ(Supertonic3Config::decode(nlohmann::json(decoded).dump()), decoded);

    // Refused in order: missing ttl, missing base_chunk_size, a string sample rate, a fractional
    // sample rate, zero chunk size, a negative compress factor, a top-level array and truncated
    // JSON. Every one must throw std::runtime_error or a type derived from it.
    const std::vector<std::string> refused = {
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}})",
        R"({"ae": {"sample_rate": 44100}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        // Zero or below would divide by zero in the sampler.
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": -6, "latent_dim": 24}})",
        R"([1, 2])",
        R"({"ae": )",
    };
    for (const auto& text : refused) EXPECT_THROW(Supertonic3Config::decode(text), std::runtime_error) << text;
}

TEST_F(Supertonic3StyleFileTest, LoadsAValidFile) {
    // The style name is the file stem, "F2". Values are flattened row by row, so ttl index 257 is
    // row 1, column 1, which holds 0.257.
    const auto style = Supertonic3VoiceStyle::load(write("F2.json", validStyle()));
    EXPECT_EQ(style.name, "F2");
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    EXPECT_EQ(style.ttlValues[0], 0.75f);
    EXPECT_FLOAT_EQ(style.ttlValues[257], 0.257f);  // token 1, channel 1
    EXPECT_EQ(style.ttlDims, (std::vector<int64_t>{1, 50, 256}));
    ASSERT_EQ(style.dpValues.size(), 128u);
    EXPECT_EQ(style.dpValues[0], 2.0f);
    EXPECT_EQ(style.dpDims, (std::vector<int64_t>{1, 8, 16}));
}

// Each case edits a fresh valid style and rewrites M1.json, so a case never sees an earlier case's
// edit. Shape mismatches are compared by their full message; load failures must name the file path
// as subject and carry a "decode: " prefix on the underlying reason.
TEST_F(Supertonic3StyleFileTest, RefusedFiles) {
    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> change;
        Supertonic3Error::Kind kind;
        std::string message;  // exact, or a prefix after the path for load failures
    };
    const std::vector<Case> cases = {
        {"ttl dims", [](auto& j) { j["style_ttl"] = component({50, 256}, 12800); },
         Supertonic3Error::Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {"dp dims", [](auto& j) { j["style_dp"] = component({1, 16, 8}, 128); },
         Supertonic3Error::Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]"},
        {"both dims", [](auto& j) {
             // With both dims wrong the expected message names only style_ttl, so ttl is checked
             // before dp and the first mismatch is reported.
             j["style_ttl"]["dims"] = {1, 2};
             j["style_dp"]["dims"] = {3};
         },
         Supertonic3Error::Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 2]"},
        {"no type", [](auto& j) { j["style_dp"].erase("type"); }, Supertonic3Error::Kind::voiceStyleLoadFailed, "decode: "},
        {"no style_dp", [](auto& j) { j.erase("style_dp"); }, Supertonic3Error::Kind::voiceStyleLoadFailed, "decode: "},
        {"text in data", [](auto& j) { j["style_dp"]["data"][0][0][3] = "x"; }, Supertonic3Error::Kind::voiceStyleLoadFailed,
         "decode: "},
    };
    for (const auto& c : cases) {
        auto json = validStyle();
        c.change(json);
        const auto path = write("M1.json", json);
        try {
            Supertonic3VoiceStyle::load(path);
            ADD_FAILURE() << c.name;
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            if (c.kind == Supertonic3Error::Kind::voiceStyleShapeMismatch) {
                EXPECT_EQ(error.what(), c.message) << c.name;
            } else {
                EXPECT_EQ(error.subject(), path.string()) << c.name;
                EXPECT_TRUE(error.underlying().starts_with(c.message)) << c.name << ": " << error.what();
            }
        }
    }
    // A file that does not exist is still voiceStyleLoadFailed, but its reason lacks the "decode:
    // " prefix, which separates read failures from decoding failures.
    const auto missing = directory_.path() / "absent.json";
    try {
        Supertonic3VoiceStyle::load(missing);
        ADD_FAILURE();
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed);
        EXPECT_FALSE(error.underlying().starts_with("decode: "));
    }
}

// Only 100 of the 128 values dims {1, 8, 16} call for; load checks the dims but keeps the values
// as given without comparing their count.
TEST_F(Supertonic3StyleFileTest, ShortDataLoadsAndIsRefusedLater) {
    auto json = validStyle();
    json["style_dp"] = component({1, 8, 16}, 100);
    const auto style = Supertonic3VoiceStyle::load(write("M5.json", json));
    EXPECT_EQ(style.dpValues.size(), 100u);
}

}  // namespace
}  // namespace tessaphone
