/*
 * Tests the pieces of a small pack without running a model: model names and repo folders, the
 * arch.json and pocket_state.json descriptors, the constant tables, and the two forms of voice
 * file. One form is the key/value snapshot in constants_bin, the other the conditioning embedding
 * in voices. Pack writes a minimal valid pack into a temporary directory, and each case overwrites
 * or removes one file to trigger a specific LoadError or RuvediDEVError. The tests then check that
 * error's kind, message, and expected and actual sizes. failureOf turns a thrown error of one
 * chosen type into an optional so that table-driven cases can loop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/AtomicFile.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/Small/RuvediDevSmallConstants.hpp"

namespace tessaphone {
namespace {

using testing::float32Ramp;
using testing::int64Bytes;
using testing::SafetensorsEntry;
using testing::safetensorsFile;
using LoadError = RuvediDevConstantsLoader::LoadError;
using Kind = LoadError::Kind;

// The tokenizer fixture comes from the folder that the build defines as POCKET_TOKENIZER_FIXTURES.
const std::filesystem::path fixtures = POCKET_TOKENIZER_FIXTURES;

// The smallest consistent architecture has d_model 4 and a text vocabulary of 3, so the text
// embedding table must hold 3 × 4 = 12 floats. Two layers with two key/value heads of width 3 give
// the [2, 1, n, 2, 3] voice cache shape, and the 24000 Hz sample rate with a 1920-sample frame
// sets the fade-in lengths tested below.
nlohmann::json archJson() {
    return {{"model_id", "tiny"},         {"d_model", 4},          {"num_layers", 2},
            {"num_heads", 2},             {"num_kv_heads", 2},     {"head_dim", 3},
            {"attn_dim", 4},              {"kv_dim", 4},           {"ff_dim", 8},
            {"z_dim", 2},                 {"ldim", 2},             {"flow_type", "lsd"},
            {"rope_max_period", 10000.0}, {"eos_threshold", -4.0}, {"temperature", 0.7},
            {"min_frames_before_eos", 2}, {"text_vocab", 3},       {"insert_bos_before_voice", false},
            {"sample_rate", 24000},       {"frame_size", 1920},    {"upsample_stride", 1920},
            {"mimi_decoder_dim", 8},      {"mimi_decoder_layers", 1}, {"mimi_decoder_heads", 1},
            {"mimi_decoder_head_dim", 8}, {"mimi_decoder_context", 250}};
}

// The functions list includes generate_decode, which makes hasFusedGenerateDecode true. The
// kv_cache_len of 64 appears as "L 64" in the inconsistency message, and a capacity of 4 at 1
// token per frame fits the 8 phases.
nlohmann::json stateJson() {
    return {{"functions", {"prefill", "generate", "generate_decode"}},
            {"kv_cache_len", 64},
            {"cond_prefill_t_max", 16},
            {"mimi_phases", 8},
            {"mimi_capacity", 4},
            {"mimi_tokens_per_frame", 1},
            {"mimi_conv_io", nlohmann::json::object()},
            {"mimi_state", {{"attn0_cache", {1, 2, 3}}}}};
}

/// A pack folder with small descriptors (d_model 4, 3 tokens, 2 layers of 2 x 3 key/value heads).
class Pack {
public:
    // Writes the minimum files a load needs: both descriptors, a 2-float bos embedding ramp
    // starting at 1, the 12-float text embedding table and the tokenizer.
    Pack() {
        writeJson("arch.json", archJson());
        writeJson("pocket_state.json", stateJson());
        write("constants_bin/bos_emb.bin", float32Ramp(2, 1));
        write("constants_bin/text_embed_table.bin", float32Ramp(12));
        write("constants_bin/tokenizer.model",
              platform::sys::readFile(fixtures / "tokenizer-bytefallback-false.model"));
    }
    const std::filesystem::path& path() const { return directory_.path(); }
    void write(const std::string& name, const std::string& bytes) const {
        // Creating the parent folders first lets nested names such as voices/x.safetensors be
        // written into a fresh directory.
        std::filesystem::create_directories((path() / name).parent_path());
        platform::sys::writeFileAtomically(path() / name, bytes);
    }
    void writeJson(const std::string& name, const nlohmann::json& json) const { write(name, json.dump()); }
    RuvediDevSmallConstants load() const { return RuvediDevSmallConstants::load(path()); }

private:
    // The directory is removed together with the Pack, so each table case starts from an untouched
    // pack.
    testing::TemporaryDirectory directory_;
};

/// A key/value voice of two layers of n positions; `edit` may change layer entries before writing.
std::string kvVoice(int64_t n, const std::function<void(std::vector<SafetensorsEntry>&)>& edit = {}) {
    std::vector<SafetensorsEntry> entries;
    for (int layer = 0; layer < 2; ++layer) {
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        entries.push_back({prefix + "cache", "F32", {2, 1, n, 2, 3},
                           float32Ramp(static_cast<std::size_t>(2 * n * 6), static_cast<float>(100 * layer))});
        entries.push_back({prefix + "offset", "I64", {}, int64Bytes(n)});
    }
    if (edit) edit(entries);
    return safetensorsFile(entries);
}

template <class Failure>
std::optional<Failure> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& error) {
        return error;
    }
    return std::nullopt;
}

TEST(RuvediDevSmallModelTest, NamesAndFolders) {
    const struct {
        std::string name;
        std::optional<RuvediDevSmallModel> model;
    } cases[] = {
        {"English_18M", RuvediDevSmallModel::english18m},
        {"english_7m_refl", RuvediDevSmallModel::english7mRefl},
        {"KESTROM-31M-EN", RuvediDevSmallModel::kestrom31m},
        {"kestrom31m", RuvediDevSmallModel::kestrom31m},
        {"2m", RuvediDevSmallModel::english2m},
        {"english_2m_refl_2026-10", RuvediDevSmallModel::english2mRefl},
        {"english_18m_2026_10", std::nullopt},
        {"31m", std::nullopt},
        {"", std::nullopt},
    };
    // Case and the choice of "-" or "_" do not matter, and "kestrom31m" and "2m" also resolve. A
    // date with underscores, a bare "31m" and the empty name resolve to nothing.
    for (const auto& c : cases) EXPECT_EQ(smallModelNamed(c.name), c.model) << c.name;

    // The order of allCases matters here: seven models, with english18m first.
    const auto all = platform::allCases<RuvediDevSmallModel>();
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(repoSubdirectory(all[0]), "v3/english_18m_2026-10");
    EXPECT_EQ(repoSubdirectory(RuvediDevSmallModel::english2m), "v3/english_2m_2026-10");
    EXPECT_EQ(repoSubdirectory(RuvediDevSmallModel::kestrom31m), "kestrom/kestrom-31m-en");
    EXPECT_EQ(defaultVoice(RuvediDevSmallModel::english7m), "alba");
    EXPECT_EQ(defaultVoice(RuvediDevSmallModel::kestrom31m), "default");
    // Every model survives a round trip through its raw value.
    for (const auto model : all) EXPECT_EQ(platform::fromRawValue<RuvediDevSmallModel>(rawValue(model)), model);

    EXPECT_EQ(platform::fromRawValue<RuvediDevSmallMimiPrecision>("fp16-fused"), RuvediDevSmallMimiPrecision::fp16Fused);
    EXPECT_EQ(platform::fromRawValue<RuvediDevSmallMimiPrecision>("fp32"), RuvediDevSmallMimiPrecision::fp32);
    // Only "fp16-fused" and "fp32" are raw values of the precision, so "fp16" alone is rejected.
    EXPECT_EQ(platform::fromRawValue<RuvediDevSmallMimiPrecision>("fp16"), std::nullopt);
}

TEST(RuvediDevSmallArchTest, OptionalKeysRampsAndRoundTrip) {
    Pack pack;
    // Without the optional keys there is a tail of 2 extra frames after end-of-speech and no
    // fade-in ramp.
    auto arch = RuvediDevSmallArch::load(pack.path());
    EXPECT_EQ(arch.framesAfterEosExtra(), 2);
    EXPECT_TRUE(arch.fadeInRamp().empty());
    EXPECT_FLOAT_EQ(arch.eosThreshold, -4.0f);
    // Encoding and then decoding must give back an equal arch, both before and after the optional
    // fields are set.
    EXPECT_EQ(RuvediDevSmallArch::decode(arch.encode()), arch);

    arch.eosTailExtra = 5;
    arch.fadeIn = true;
    arch.fadeInMs = 5;
    EXPECT_EQ(arch.framesAfterEosExtra(), 5);
    EXPECT_EQ(RuvediDevSmallArch::decode(arch.encode()), arch);
    // At 24000 Hz, 5 ms is 120 samples, and the linear ramp is i / 120, so it starts at exactly 0
    // and never reaches 1.
    auto ramp = arch.fadeInRamp();
    ASSERT_EQ(ramp.size(), 120u);
    EXPECT_EQ(ramp[0], 0.0f);
    EXPECT_FLOAT_EQ(ramp[1], 1.0f / 120);
    EXPECT_FLOAT_EQ(ramp[119], 119.0f / 120);

    arch.fadeInShape = "cosine";
    // The cosine shape is (1 − cos(π·i/120)) / 2, so index 60 lands at the midpoint of the curve.
    ramp = arch.fadeInRamp();
    ASSERT_EQ(ramp.size(), 120u);
    EXPECT_EQ(ramp[0], 0.0f);
    EXPECT_FLOAT_EQ(ramp[60], (1.0f - std::cos(0.5f * 3.1415925f)) * 0.5f);
    EXPECT_LT(ramp[119], 1.0f);

    const struct {
        double ms;
        std::size_t size;
    } lengths[] = {{100, 1920}, {1e300, 1920}, {0, 0}, {-5, 0}, {0.01, 0}};
    for (const auto& length : lengths) {
        arch.fadeInMs = length.ms;
        EXPECT_EQ(arch.fadeInRamp().size(), length.size) << length.ms;
    }
    arch.fadeInMs = 5;
    arch.fadeIn = false;
    EXPECT_TRUE(arch.fadeInRamp().empty());
}

TEST(RuvediDevSmallArchTest, MissingKeysAndInconsistentWidths) {
    Pack pack;
    auto json = archJson();
    json.erase("sample_rate");
    pack.writeJson("arch.json", json);
    // A missing required key or a wrong value type fails as a decoding error rather than as a
    // RuvediDEVError.
    EXPECT_TRUE(failureOf<RuvediDevSmallDecodingError>([&] { RuvediDevSmallArch::load(pack.path()); }));
    json = archJson();
    json["d_model"] = "wide";
    pack.writeJson("arch.json", json);
    EXPECT_TRUE(failureOf<RuvediDevSmallDecodingError>([&] { RuvediDevSmallArch::load(pack.path()); }));

    const struct {
        const char* key;
        int64_t value;
    } zeroes[] = {{"d_model", 0},     {"text_vocab", 0},   {"ldim", 0},     {"frame_size", 0},
                  {"sample_rate", 0}, {"num_kv_heads", 0}, {"head_dim", -1}, {"num_layers", -1}};
    for (const auto& zero : zeroes) {
        json = archJson();
        json[zero.key] = zero.value;
        pack.writeJson("arch.json", json);
        const auto error = failureOf<RuvediDEVError>([&] { RuvediDevSmallArch::load(pack.path()); });
        ASSERT_TRUE(error) << zero.key;
        EXPECT_EQ(error->kind(), RuvediDEVError::Kind::processingFailed);
        EXPECT_EQ(error->payload(), std::string("arch.json is inconsistent: ") + zero.key);
    }
    json = archJson();
    // With key/value heads and head width each at 2^40, their product overflows 64 bits, so the
    // full load must fail instead of wrapping to a small size.
    json["num_kv_heads"] = int64_t(1) << 40;
    json["head_dim"] = int64_t(1) << 40;
    pack.writeJson("arch.json", json);
    EXPECT_TRUE(failureOf<RuvediDEVError>([&] { pack.load(); }));

    std::filesystem::remove(pack.path() / "arch.json");
    const auto missing = failureOf<RuvediDEVError>([&] { RuvediDevSmallArch::load(pack.path()); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), RuvediDEVError::Kind::modelNotFound);
    // A missing descriptor is reported as modelNotFound, with the pack folder in the payload.
    EXPECT_EQ(missing->payload(), "arch.json missing in " + pack.path().string());
}

TEST(RuvediDevSmallStateInfoTest, GeometryAndPhases) {
    Pack pack;
    const struct {
        int64_t capacity, tokens, phases;
        bool valid;
    } cases[] = {{250, 25, 20, true}, {250, 25, 10, false}, {250, 0, 0, false},
                 {250, 30, 16, false}, {4, 1, 8, true},     {0, 1, 0, false}};
    for (const auto& c : cases) {
        auto json = stateJson();
        json["mimi_capacity"] = c.capacity;
        json["mimi_tokens_per_frame"] = c.tokens;
        json["mimi_phases"] = c.phases;
        pack.writeJson("pocket_state.json", json);
        const auto error = failureOf<RuvediDEVError>([&] { RuvediDevSmallStateInfo::load(pack.path()); });
        EXPECT_EQ(!error, c.valid) << c.capacity << " " << c.tokens << " " << c.phases;
        if (error) {
            EXPECT_EQ(error->payload(), "pocket_state.json is inconsistent: capacity " + std::to_string(c.capacity) +
                                            ", tokens/frame " + std::to_string(c.tokens) + ", phases " +
                                            std::to_string(c.phases) + ", L 64");
        }
    }
    for (const char* key : {"kv_cache_len", "cond_prefill_t_max"}) {
        auto json = stateJson();
        // A zero kv_cache_len or a zero cond_prefill_t_max also makes the state descriptor fail to
        // load.
        json[key] = 0;
        pack.writeJson("pocket_state.json", json);
        EXPECT_TRUE(failureOf<RuvediDEVError>([&] { RuvediDevSmallStateInfo::load(pack.path()); })) << key;
    }

    RuvediDevSmallStateInfo info;
    info.mimiCapacity = 4;
    info.mimiTokensPerFrame = 1;
    std::vector<int64_t> phases;
    // With 4 frames of capacity, frames 0..7 map to themselves, and after that the phase cycles
    // through the upper half, 4..7, so frame 12 maps to 4.
    for (int64_t frame = 0; frame < 13; ++frame) phases.push_back(info.mimiPhase(frame));
    EXPECT_EQ(phases, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4}));
    info.mimiCapacity = 250;
    info.mimiTokensPerFrame = 25;
    // With 10 frames of capacity, frames up to 19 keep their own number, and frame 20 wraps back
    // to 10.
    EXPECT_EQ(info.mimiPhase(9), 9);
    EXPECT_EQ(info.mimiPhase(10), 10);
    EXPECT_EQ(info.mimiPhase(19), 19);
    EXPECT_EQ(info.mimiPhase(20), 10);
    // A default-constructed info has no fused generate_decode, whereas the fixture's functions
    // list includes one.
    EXPECT_FALSE(info.hasFusedGenerateDecode());
    EXPECT_TRUE(RuvediDevSmallStateInfo::load(Pack().path()).hasFusedGenerateDecode());
}

TEST(RuvediDevSmallConstantsTest, LoadsTablesAndEmbeds) {
    Pack pack;
    auto constants = pack.load();
    // The optional tables bos_before_voice and speaker_proj_weight load as empty vectors when
    // their files are absent.
    EXPECT_EQ(constants.bosEmbedding, (std::vector<float>{1, 2}));
    EXPECT_TRUE(constants.bosBeforeVoice.empty());
    EXPECT_TRUE(constants.speakerProjWeight.empty());
    EXPECT_EQ(constants.constantsBinDirectory, pack.path() / "constants_bin");
    EXPECT_EQ(constants.voicesDirectory, pack.path() / "voices");
    const std::vector<int64_t> tokens = {-3, 0, 8, 1};
    // Each token selects one 4-float row of the table, and ids outside 0..2 still map to a row: -3
    // gives row 0 and 8 gives the last row, 8..11.
    EXPECT_EQ(constants.embed(tokens), (std::vector<float>{0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7}));
    EXPECT_TRUE(constants.embed({}).empty());

    pack.write("constants_bin/bos_before_voice.bin", float32Ramp(4));
    pack.write("constants_bin/speaker_proj_weight.bin", float32Ramp(8));
    constants = pack.load();
    EXPECT_EQ(constants.bosBeforeVoice.size(), 4u);
    EXPECT_EQ(constants.speakerProjWeight.size(), 8u);
}

TEST(RuvediDevSmallConstantsTest, TableFailures) {
    const struct {
        std::string file;
        std::string bytes;  ///< written, or removed when "-"
        Kind kind;
        std::string message;
        int64_t expected, actual;
    } cases[] = {
        {"text_embed_table.bin", float32Ramp(8), Kind::invalidSize, "text_embed_table.bin", 12, 8},
        {"bos_emb.bin", "-", Kind::fileNotFound, "bos_emb.bin", 0, 0},
        {"bos_emb.bin", float32Ramp(3), Kind::invalidSize, "bos_emb.bin", 2, 3},
        {"bos_before_voice.bin", float32Ramp(5), Kind::invalidSize, "bos_before_voice.bin", 4, 5},
        {"speaker_proj_weight.bin", "", Kind::invalidSize, "speaker_proj_weight.bin", 4, 0},
        {"speaker_proj_weight.bin", float32Ramp(6), Kind::invalidSize, "speaker_proj_weight.bin", 4, 6},
        {"tokenizer.model", "-", Kind::fileNotFound, "tokenizer.model", 0, 0},
    };
    for (const auto& c : cases) {
        Pack pack;
        // The marker "-" deletes the file instead of writing it, and a missing file must report
        // fileNotFound with zero sizes.
        if (c.bytes == "-") {
            std::filesystem::remove(pack.path() / "constants_bin" / c.file);
        } else {
            pack.write("constants_bin/" + c.file, c.bytes);
        }
        const auto error = failureOf<LoadError>([&] { pack.load(); });
        ASSERT_TRUE(error) << c.file;
        EXPECT_EQ(error->kind(), c.kind) << c.file;
        EXPECT_STREQ(error->what(), c.message.c_str());
        EXPECT_EQ(error->expected(), c.expected) << c.file;
        EXPECT_EQ(error->actual(), c.actual) << c.file;
    }
}

TEST(RuvediDevSmallVoicesTest, ListsAndReadsBothForms) {
    Pack pack;
    EXPECT_TRUE(pack.load().voiceNames().empty());
    // A .safetensors file in constants_bin counts as a voice, whereas notes.txt is ignored.
    pack.write("constants_bin/alba.safetensors", kvVoice(5));
    pack.write("constants_bin/notes.txt", "x");
    auto constants = pack.load();
    EXPECT_EQ(constants.voiceNames(), (std::vector<std::string>{"alba"}));  // no "voices" folder
    pack.write("voices/alba.safetensors", safetensorsFile({{"emb", "F32", {1, 2, 4}, float32Ramp(8)}}));
    pack.write("voices/speaker.safetensors", safetensorsFile({{"speaker", "F32", {1, 3, 4}, float32Ramp(12, 7)}}));
    // The list is read again after the load, so voices written later still appear, and "alba",
    // present in both folders, is listed once.
    EXPECT_EQ(constants.voiceNames(), (std::vector<std::string>{"alba", "speaker"}));
    // "a/lba" is treated as "alba", as the loaded voice name below shows, and "speaker" has no
    // key/value snapshot because it exists only in voices.
    EXPECT_TRUE(constants.hasKVSnapshot("a/lba"));
    EXPECT_FALSE(constants.hasKVSnapshot("speaker"));

    const auto voice = constants.loadVoice("a/lba");
    EXPECT_EQ(voice.name, "alba");
    // The prompt length comes from the offset of 5, and each layer holds n × 6 = 30 floats per key
    // or value.
    EXPECT_EQ(voice.promptLength, 5);
    ASSERT_EQ(voice.kLayers.size(), 2u);
    ASSERT_EQ(voice.vLayers[1].size(), 30u);
    EXPECT_EQ(voice.kLayers[0][0], 0.0f);
    EXPECT_EQ(voice.vLayers[0][0], 30.0f);
    EXPECT_EQ(voice.kLayers[1][29], 129.0f);

    // The conditioning rows come back flat with a row count of 3 taken from the [1, 3, 4] shape.
    // The file still loads although its only tensor is not named emb.
    const auto [rows, count] = constants.loadVoiceConditioning("speaker");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(rows.front(), 7.0f);
    EXPECT_EQ(rows.size(), 12u);
}

TEST(RuvediDevSmallVoicesTest, KeyValueVoiceErrors) {
    using Entries = std::vector<SafetensorsEntry>;
    const struct {
        std::string file;
        Kind kind;
        std::string message;
    } cases[] = {
        {kvVoice(4, [](Entries& e) { e.pop_back(); }), Kind::malformed, "v.safetensors: missing layer 1"},
        {kvVoice(4, [](Entries& e) { e[0].shape = {2, 1, 4, 3, 2}; }), Kind::malformed,
         "v.safetensors: layer 0 cache shape [2, 1, 4, 3, 2] does not match [2,1,n,2,3] F32"},
        {kvVoice(4, [](Entries& e) { e[0].dtype = "F16"; }), Kind::malformed,
         "v.safetensors: layer 0 cache shape [2, 1, 4, 2, 3] does not match [2,1,n,2,3] F32"},
        {kvVoice(4, [](Entries& e) { e[0].bytes.resize(e[0].bytes.size() - 4); }), Kind::invalidSize,
         "v.safetensors layer 0 cache"},
        // 8 n heads width wraps to the tensor's own size: must not pass.
        {kvVoice(4, [](Entries& e) { e[2].shape = {2, 1, int64_t(1) << 62, 2, 3}; }), Kind::invalidSize,
         "v.safetensors layer 1 cache"},
        {kvVoice(4, [](Entries& e) { e[1].dtype = "I32"; }), Kind::malformed,
         "v.safetensors: layer 0 offset is not an I64 scalar"},
        {kvVoice(4, [](Entries& e) { e[3].bytes = int64Bytes(3); }), Kind::malformed,
         "v.safetensors: layer 1 offset 3 != cache length 4"},
        {kvVoice(4,
                 [](Entries& e) {
                     // Layer 1 stays internally consistent at n = 5, holding 60 = 2 × 5 × 6 floats
                     // with an offset of 5, so the only fault left is the length mismatch between
                     // layers.
                     e[2].shape[2] = 5;
                     e[2].bytes = float32Ramp(60);
                     e[3].bytes = int64Bytes(5);
                 }),
         Kind::malformed, "v.safetensors: layers differ in length"},
    };
    for (const auto& c : cases) {
        Pack pack;
        pack.write("constants_bin/v.safetensors", c.file);
        const auto error = failureOf<LoadError>([&] { pack.load().loadVoice("v"); });
        ASSERT_TRUE(error) << c.message;
        EXPECT_EQ(error->kind(), c.kind) << c.message;
        EXPECT_EQ(error->what(), c.message);
    }
    const auto missing = failureOf<LoadError>([&] { Pack().load().loadVoice("nobody"); });
    ASSERT_TRUE(missing);
    // A missing key/value voice is named by its file alone, while a missing conditioning voice
    // below carries the voices/ prefix.
    EXPECT_STREQ(missing->what(), "nobody.safetensors");
}

TEST(RuvediDevSmallVoicesTest, ConditioningVoiceErrors) {
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {safetensorsFile({{"a", "F32", {1, 4}, float32Ramp(4)}, {"b", "F32", {1, 4}, float32Ramp(4)}}),
         "voices/v.safetensors: no emb tensor"},
        {safetensorsFile({{"emb", "F16", {2, 4}, std::string(16, '\0')}}),
         "voices/v.safetensors: emb [2, 4] F16, expected [..., 4] F32"},
        {safetensorsFile({{"emb", "F32", {2, 3}, float32Ramp(6)}}),
         "voices/v.safetensors: emb [2, 3] F32, expected [..., 4] F32"},
    };
    for (const auto& c : cases) {
        Pack pack;
        pack.write("voices/v.safetensors", c.file);
        const auto error = failureOf<LoadError>([&] { pack.load().loadVoiceConditioning("v"); });
        ASSERT_TRUE(error) << c.message;
        EXPECT_EQ(error->kind(), Kind::malformed);
        EXPECT_EQ(error->what(), c.message);
    }
    const auto missing = failureOf<LoadError>([&] { Pack().load().loadVoiceConditioning("nobody"); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), Kind::fileNotFound);
    EXPECT_STREQ(missing->what(), "voices/nobody.safetensors");
}

}  // namespace
}  // namespace tessaphone
