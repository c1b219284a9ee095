// The Kokoro engine's values: constants and versions, vocabulary and voice packs, results, tensors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Float16.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirVocab.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirArrays.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirComputeUnits.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirStage.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirSynthesizer.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirVoicePack.hpp"

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaphone {
namespace {

// Replaces the whole file with the given bytes. Binary mode keeps them untranslated, and trunc
// lets a test rewrite one path with shorter content, as the voice-pack size cases below do.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Raw values are matched exactly and case-sensitively, so "English", "V3" and "zh" all fail to
// parse, and so does the empty string.
TEST(KokoroConstantsTest, VariantsVersionsAndVoices) {
    EXPECT_EQ(platform::fromRawValue<DuvozaVirVariant>("mandarin"), DuvozaVirVariant::mandarin);
    // Streaming raw into the assertion names the rejected string when a case fails.
    for (const char* raw : {"English", "zh", ""}) EXPECT_EQ(platform::fromRawValue<DuvozaVirVariant>(raw), std::nullopt) << raw;
    EXPECT_EQ(platform::fromRawValue<DuvozaVirVersion>("v3"), DuvozaVirVersion::v3);
    EXPECT_EQ(platform::fromRawValue<DuvozaVirVersion>("V3"), std::nullopt);
    EXPECT_EQ(platform::allCases<DuvozaVirVersion>().size(), 2u);

    // One row of expected per-variant facts: which repository it downloads from, its default
    // voice, how many voices it knows, and whether voice files sit in a subdirectory.
    struct Row {
        DuvozaVirVariant variant;
        Repo repository;
        const char* voice;
        size_t voices;
        bool voicesSubdir;
    };
    // English, Spanish and French share the base repository and keep voices at its top level,
    // while Mandarin and Japanese each have their own repository and use a voices subdirectory.
    for (const auto& row : {Row{DuvozaVirVariant::english, Repo::duvozaVir, "af_heart", 54, false},
                            Row{DuvozaVirVariant::mandarin, Repo::duvozaVirZh, "zf_001", 103, true},
                            Row{DuvozaVirVariant::japanese, Repo::duvozaVirJa, "jf_alpha", 5, true},
                            Row{DuvozaVirVariant::spanish, Repo::duvozaVir, "ef_dora", 3, false},
                            Row{DuvozaVirVariant::french, Repo::duvozaVir, "ff_siwis", 1, false}}) {
        // Adds the variant's raw name to every failure message raised inside this loop iteration.
        SCOPED_TRACE(std::string(rawValue(row.variant)));
        EXPECT_EQ(repo(row.variant), row.repository);
        EXPECT_EQ(defaultVoice(row.variant), row.voice);
        EXPECT_EQ(knownVoices(row.variant).size(), row.voices);
        // The default voice must also be one of the variant's known voices, or selecting the
        // default would fail later.
        EXPECT_NE(std::find(knownVoices(row.variant).begin(), knownVoices(row.variant).end(), row.voice),
                  knownVoices(row.variant).end());
        EXPECT_EQ(useVoicesSubdir(row.variant), row.voicesSubdir);
    }
    // The Mandarin list opens with three voices from other prefixes before zf_001. The index 3 +
    // 55 therefore skips those three and lands on the 56th Mandarin-prefixed entry, which is
    // zm_009.
    const auto& mandarin = DuvozaVirConstants::mandarinVoices();
    EXPECT_EQ((std::vector<std::string>(mandarin.begin(), mandarin.begin() + 4)),
              (std::vector<std::string>{"af_maple", "af_sol", "bf_vale", "zf_001"}));
    EXPECT_EQ(mandarin[3 + 55], "zm_009");
    EXPECT_EQ(mandarin.back(), "zm_100");
    // The token limit leaves room for the two boundary zeros that encode adds around the phonemes:
    // 510 phonemes become 512 ids in the vocabulary test.
    EXPECT_EQ(DuvozaVirConstants::maxPhonemeLength + 2, DuvozaVirConstants::maxInputTokens);
    // 510 rows of 256 floats gives 130560 elements, or 522240 bytes as fp32. That is the size the
    // voice-pack and voice-download tests expect.
    EXPECT_EQ(DuvozaVirConstants::voicePackRows * DuvozaVirConstants::voicePackCols, 130560);
    EXPECT_EQ(DuvozaVirConstants::g2pPinyinSingleRemoteFile, DuvozaVirConstants::g2pPinyinSingleFile);
    EXPECT_EQ(DuvozaVirConstants::japaneseG2PFiles().front(), "sys.dic");
}

// Each preset assigns a compute unit per pipeline stage. The default preset equals aneTailCpu,
// which runs noise and tail on the CPU and the vocoder on the CPU plus Neural Engine.
TEST(KokoroConstantsTest, ComputeUnitPresets) {
    using Units = platform::ml::MLComputeUnits;
    const auto tailCpu = DuvozaVirComputeUnits::aneTailCpu();
    EXPECT_EQ(tailCpu.noise, Units::cpuOnly);
    EXPECT_EQ(tailCpu.tail, Units::cpuOnly);
    EXPECT_EQ(tailCpu.vocoder, Units::cpuAndNeuralEngine);
    EXPECT_EQ(DuvozaVirComputeUnits::aneTailGpu().tail, Units::cpuAndGPU);
    EXPECT_EQ(DuvozaVirComputeUnits::fromPreset(TtsComputeUnitPreset::default_), tailCpu);
    EXPECT_EQ(DuvozaVirComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly).albert, Units::cpuOnly);
    EXPECT_EQ(DuvozaVirComputeUnits::fromPreset(TtsComputeUnitPreset::allAne).noise, Units::cpuAndNeuralEngine);
    EXPECT_EQ(DuvozaVirComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu).alignment, Units::cpuAndGPU);
}

// Each load call overwrites the same vocab.json in the fixture's temporary directory, so one test
// can try several documents in turn.
class KokoroVocabTest : public ::testing::Test {
protected:
    DuvozaVirVocab load(const std::string& json) {
        writeFile(directory_.path() / "vocab.json", json);
        return DuvozaVirVocab::load(directory_.path() / "vocab.json");
    }
    testing::TemporaryDirectory directory_;
};

// Only single-character keys with integer values are kept, so just "a" and "ˈ" survive. The
// multi-character key, the string value, the array value and the empty key are all dropped without
// an error.
TEST_F(KokoroVocabTest, EncodingAndItsLimits) {
    const auto vocab = load(R"({"a": 5, "ˈ": 7, "ab": 9, "b": "x", "c": [1], "": 3})");
    EXPECT_EQ(vocab.map.size(), 2u);
    struct Case {
        std::string phonemes;
        std::vector<int32_t> ids;
    };
    // Encoding wraps the ids in boundary zeros, so the empty string gives {0, 0}. The multibyte
    // "ˈ" counts as one character and maps to 7. The unknown "?" in "a?a" is skipped, not encoded.
    for (const auto& c : {Case{"", {0, 0}}, Case{"aˈ", {0, 5, 7, 0}}, Case{"a?a", {0, 5, 5, 0}}}) {
        EXPECT_EQ(vocab.encode(c.phonemes), c.ids) << c.phonemes;
    }
    // 510 phonemes plus the two boundary zeros give exactly the 512-id maximum.
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    // Unknown scalars count toward the limit too.
    EXPECT_EQ(testing::failureOf([&] { vocab.encode(std::string(510, 'a') + "?"); }),
              "DuvozaVir phoneme sequence has 511 characters (max 510).");
    // Length is counted in Unicode scalars, not bytes: "həlˈO" is 7 bytes of UTF-8 but 5 scalars.
    EXPECT_EQ(DuvozaVirVocab::phonemeLength("həlˈO"), 5);
}

// A file whose keys are all multi-character loads as an empty map rather than failing.
TEST_F(KokoroVocabTest, MalformedFiles) {
    EXPECT_EQ(load(R"({"ab": 1, "cd": 2})").map.size(), 0u);
    // Only a top-level JSON object is accepted; an array is reported as malformed.
    EXPECT_NE(testing::failureOf([&] { load("[1, 2]"); }).find("is malformed: expected top-level JSON object"), std::string::npos);
    // An id outside the 32-bit range is never wrapped: the file is refused.
    for (const char* json : {R"({"a": 2147483648})", R"({"a": -2147483649})", R"({"a": 18446744073709551615})"})
        EXPECT_NE(testing::failureOf([&] { load(json); }).find("is malformed"), std::string::npos) << json;
    // Both ends of the signed 32-bit range are kept exactly.
    EXPECT_EQ(load(R"({"a": 2147483647, "b": -2147483648})").map.at("b"), -2147483648);
    // A missing file is reported as not found, which is a different error from malformed content.
    EXPECT_NE(testing::failureOf([&] { DuvozaVirVocab::load(directory_.path() / "none.json"); }).find("vocab.json not found at"),
              std::string::npos);
}

// Each element is set to its own index, so any float read back from a slice shows exactly which
// offset it came from.
TEST(KokoroVoicePackTest, BinaryAndJsonForms) {
    testing::TemporaryDirectory directory;
    std::vector<float> values(130560);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    const DuvozaVirVoicePack pack(values);
    const auto file = directory.path() / "v.bin";
    // binaryData and load round-trip: both the floats and the serialized bytes come back
    // unchanged.
    writeFile(file, pack.binaryData());
    EXPECT_EQ(DuvozaVirVoicePack::load(file).storage(), values);
    EXPECT_EQ(DuvozaVirVoicePack::load(file).binaryData(), pack.binaryData());

    struct Case {
        size_t bytes;
        const char* message;
    };
    // 522236 bytes is 130559 floats, so the element count is wrong. 522241 is not divisible by 4,
    // and that size error is reported in place of a count. An empty file reports a count of 0.
    for (const auto& c : {Case{522236, "DuvozaVir voice pack is invalid: expected 130560 fp32 elements, got 130559"},
                          Case{522241, "DuvozaVir voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
                          Case{0, "DuvozaVir voice pack is invalid: expected 130560 fp32 elements, got 0"}}) {
        // A zero-filled file of the case's size; only its length matters to these checks.
        writeFile(file, std::string(c.bytes, '\0'));
        EXPECT_EQ(testing::failureOf([&] { DuvozaVirVoicePack::load(file); }), c.message);
    }

    // Rows 0 and 1 select row 0; 510 and 600 row 509; timbre first, prosody second.
    for (const auto& [count, row] : std::vector<std::pair<int64_t, size_t>>{{0, 0}, {1, 0}, {7, 6}, {510, 509}, {600, 509}}) {
        // slice takes row clamp(count - 1, 0, 509): the first 128 floats of that row are timbre
        // and the next 128 are styleS. For count 7 that is row 6, so timbre starts at 1536 and
        // styleS at 1664.
        const auto slice = pack.slice(count);
        EXPECT_EQ(slice.styleTimbre.front(), static_cast<float>(256 * row)) << count;
        EXPECT_EQ(slice.styleS.front(), static_cast<float>(256 * row + 128)) << count;
        EXPECT_EQ(slice.styleS.size(), 128u);
    }

    // Builds a JSON voice whose keys run "1" to last, each holding 256 copies of 0.25, except key
    // "7", which gets the given length.
    const auto rows = [](int last, size_t length) {
        nlohmann::json document = nlohmann::json::object();
        for (int k = 1; k <= last; ++k) document[std::to_string(k)] = std::vector<float>(k == 7 ? length : 256, 0.25f);
        return document;
    };
    // Key k fills row k - 1, so storage[256 * 509] comes from key "510". The extra key "511" does
    // not make the load fail.
    auto full = rows(511, 256);
    EXPECT_EQ(DuvozaVirVoicePack::loadFromJSON(full.dump()).storage()[256 * 509], 0.25f);
    // Rows are checked by key, so a document that stops at 509 fails at the first missing row,
    // 510.
    EXPECT_EQ(testing::failureOf([&] { DuvozaVirVoicePack::loadFromJSON(rows(509, 256).dump()); }),
              "DuvozaVir voice pack is invalid: JSON voice pack row 510 missing or not 256 numbers");
    // An empty object fails at the first row checked, which is row 1.
    EXPECT_EQ(testing::failureOf([&] { DuvozaVirVoicePack::loadFromJSON("{}"); }),
              "DuvozaVir voice pack is invalid: JSON voice pack row 1 missing or not 256 numbers");
    // A wrong-length row is reported by its own key even though every later row is present.
    EXPECT_EQ(testing::failureOf([&] { DuvozaVirVoicePack::loadFromJSON(rows(510, 255).dump()); }),
              "DuvozaVir voice pack is invalid: JSON voice pack row 7 missing or not 256 numbers");
    EXPECT_EQ(testing::failureOf([&] { DuvozaVirVoicePack::loadFromJSON("[]"); }),
              "DuvozaVir voice pack is invalid: JSON voice pack is not an object");
}

// Stage raw values are case-sensitive. totalMs sums all ten timing fields: 1 + 2 + … + 10 = 55.
TEST(KokoroResultTest, StagesTimingsAndJoinedResults) {
    EXPECT_EQ(platform::fromRawValue<DuvozaVirStage>("postAlbert"), DuvozaVirStage::postAlbert);
    EXPECT_EQ(platform::fromRawValue<DuvozaVirStage>("Albert"), std::nullopt);
    EXPECT_EQ(bundleName(DuvozaVirStage::prosody), "KokoroProsody_v2.mlmodelc");
    EXPECT_EQ(platform::allCases<DuvozaVirStage>().back(), DuvozaVirStage::tail);
    EXPECT_EQ((DuvozaVirStageTimings{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}.totalMs()), 55.0);

    // Joining no results still gives a usable value: the 24000 Hz rate, no fast vocoder and
    // all-zero timings.
    const auto empty = DuvozaVirSynthesisResult::concatenating({});
    EXPECT_EQ(empty.sampleRate, 24000);
    EXPECT_FALSE(empty.usedFastVocoder);
    EXPECT_EQ(empty.timings, DuvozaVirStageTimings{});

    DuvozaVirSynthesisResult a;
    a.samples = {1, 2};
    a.encoderTokens = 3;
    a.inputIds = {0, 4, 0};
    a.usedFastVocoder = true;
    a.timings.tail = 1;
    a.phonemes = "x";
    DuvozaVirSynthesisResult b;
    b.samples = {3};
    b.encoderTokens = 5;
    b.inputIds = {0, 1, 2, 3, 0};
    b.timings.tail = 2;
    // Joining sums encoderTokens (3 + 5 = 8) and the timing fields (tail 1 + 2 = 3), and appends
    // inputIds and samples in order. usedFastVocoder comes out false because b did not use it, and
    // a's phonemes are not carried over.
    const auto joined = DuvozaVirSynthesisResult::concatenating({a, b});
    EXPECT_EQ(joined.encoderTokens, 8);
    EXPECT_EQ(joined.inputIds, (std::vector<int32_t>{0, 4, 0, 0, 1, 2, 3, 0}));
    EXPECT_EQ(joined.samples, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(joined.timings.tail, 3.0);
    EXPECT_FALSE(joined.usedFastVocoder);
    EXPECT_EQ(joined.phonemes, "");
    // Three joined samples at 24000 Hz.
    EXPECT_EQ(joined.durationSeconds(), 3.0 / 24000);
}

TEST(KokoroResultTest, PredictedDurations) {
    EXPECT_EQ(DuvozaVirSynthesizer::predictedDurations({0.2f, 1.5f, 2.5f, -3.0f, 2600.4f}),
              (std::vector<int32_t>{1, 2, 3, 1, 2000}));
    // A NaN anywhere fails with a message that starts by naming the postAlbert stage and its
    // 'duration' output; rfind at position 0 checks that prefix.
    EXPECT_EQ(testing::failureOf([] { DuvozaVirSynthesizer::predictedDurations({1.0f, std::nanf(""), 2.0f}); })
                  .rfind("DuvozaVir stage 'postAlbert' returned non-finite values in 'duration'.", 0),
              0u);
    // An empty input gives an empty result without an error.
    EXPECT_TRUE(DuvozaVirSynthesizer::predictedDurations({}).empty());
}

// New arrays are row-major: shape {2, 3} has strides {3, 1}, and every element starts at zero.
TEST(KokoroArraysTest, LayoutAndCopies) {
    const auto array = DuvozaVirArrays::makeArray({2, 3}, MLMultiArrayDataType::float32);
    EXPECT_EQ(array->strides(), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(DuvozaVirArrays::readFloats(*array), std::vector<float>(6, 0.0f));
    // Six fp32 elements take 24 bytes, and every allocation adds 16384 spare bytes after them.
    EXPECT_EQ(DuvozaVirArrays::allocationSize({2, 3}, MLMultiArrayDataType::float32), 24u + 16384u);
    // The spare bytes after the elements are zero.
    const auto* bytes = static_cast<const unsigned char*>(array->dataPointer());
    EXPECT_TRUE(std::all_of(bytes, bytes + 24 + 16384, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(DuvozaVirArrays::makeArray({1}, MLMultiArrayDataType::float16)->strides(), (std::vector<int64_t>{1}));

    // Strided views: rows with gaps are not contiguous but read in row-major order; size-1 dimensions
    // are not compared.
    std::vector<float> storage = {1, 2, 3, -1, 4, 5, 6, -1};
    // A row stride of 4 over a shape whose rows hold 3 elements leaves a -1 gap after each row.
    // readFloats and the float16 copy both skip the gaps and yield 1 to 6 in row-major order.
    MLMultiArray gapped(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    EXPECT_FALSE(DuvozaVirArrays::isContiguous(gapped));
    EXPECT_EQ(DuvozaVirArrays::readFloats(gapped), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(DuvozaVirArrays::readFloats(*DuvozaVirArrays::float16Array({2, 3}, gapped)),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // The first dimension has size 1, so its stride of 7 is never used and the view still counts
    // as contiguous.
    MLMultiArray row(storage.data(), {1, 5}, MLMultiArrayDataType::float32, {7, 1});
    EXPECT_TRUE(DuvozaVirArrays::isContiguous(row));

    // All three values are exact in half precision, and 65504 is the largest finite float16, so
    // converting to float16 and back returns them unchanged.
    const std::vector<float> values = {1.0f, -2.5f, 65504.0f};
    const auto single = DuvozaVirArrays::float32Array({3}, values);
    const auto half = DuvozaVirArrays::float16Array({3}, *single);
    EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(DuvozaVirArrays::readFloats(*half), values);
    EXPECT_EQ(DuvozaVirArrays::readFloats(*DuvozaVirArrays::float32Array({3}, *half)), values);
    const std::vector<int32_t> ints = {7, -8};
    // Integer arrays read back as floats with the same values.
    EXPECT_EQ(DuvozaVirArrays::readFloats(*DuvozaVirArrays::int32Array({2}, ints)), (std::vector<float>{7, -8}));
}

}  // namespace
}  // namespace tessaphone
