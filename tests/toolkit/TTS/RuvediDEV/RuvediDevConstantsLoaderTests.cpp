/*
 * Tests RuvediDevConstantsLoader on files written into temporary directories. load reads a
 * language folder's constants_bin (bos embedding, text embedding table, optional bos_before_voice
 * and tokenizer model), parseSafetensors reads a safetensors header into named byte spans, and
 * loadVoice reads a voice's per-layer cache snapshot. Each rejection is checked through the
 * LoadError it throws: its kind and message, and for invalidSize its expected and actual numbers.
 * ConstantsPack builds a valid pack, and each case then breaks one file of it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/AtomicFile.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevConstantsLoader.hpp"

namespace tessaphone {
namespace {

using testing::float32Ramp;
using testing::int64Bytes;
using testing::SafetensorsEntry;
using testing::safetensorsFile;
using testing::safetensorsWithHeader;
using Loader = RuvediDevConstantsLoader;
using Kind = Loader::LoadError::Kind;

// Fixture folder set by the build; it supplies a real tokenizer model.
const std::filesystem::path fixtures = POCKET_TOKENIZER_FIXTURES;

// A copy of a caught LoadError, so it can be compared after the try block.
struct Failure {
    Kind kind;
    std::string message;
    int64_t expected = 0;
    int64_t actual = 0;
};

// Returns nullopt when the action throws nothing; any exception other than LoadError propagates
// and fails the test.
std::optional<Failure> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Loader::LoadError& error) {
        return Failure{error.kind(), error.what(), error.expected(), error.actual()};
    }
    return std::nullopt;
}

// expected and actual are compared only for invalidSize, the one kind whose cases carry sizes.
void expectFailure(const std::function<void()>& action, Kind kind, const std::string& message, int64_t expected = 0,
                   int64_t actual = 0) {
    const auto failure = failureOf(action);
    ASSERT_TRUE(failure.has_value()) << "no error, wanted: " << message;
    EXPECT_EQ(failure->kind, kind) << failure->message;
    EXPECT_EQ(failure->message, message);
    if (kind == Kind::invalidSize) {
        EXPECT_EQ(failure->expected, expected) << message;
        EXPECT_EQ(failure->actual, actual) << message;
    }
}

// A language folder with a complete constants_bin, removed together with its temporary directory.
class ConstantsPack {
public:
    // Writes the three required files: 32 bos floats ramping from 1, 2 × 1024 table floats ramping
    // from 0, and the fixture tokenizer.
    ConstantsPack() {
        std::filesystem::create_directories(constants());
        write("bos_emb.bin", float32Ramp(32, 1));
        write("text_embed_table.bin", float32Ramp(2 * 1024));
        write("tokenizer.model", platform::sys::readFile(fixtures / "tokenizer-bytefallback-false.model"));
    }
    std::filesystem::path language() const { return directory_ / "english"; }
    // Every constant lives under language/constants_bin, while load is given the language folder.
    std::filesystem::path constants() const { return language() / "constants_bin"; }
    void write(const std::string& name, const std::string& bytes) const {
        // Overwrites any file of that name, so a test can replace one constant after construction.
        platform::sys::writeFileAtomically(constants() / name, bytes);
    }
    void remove(const std::string& name) const { std::filesystem::remove(constants() / name); }

private:
    testing::TemporaryDirectory directory_;
};

TEST(RuvediDevConstantsLoaderTests, LoadsTheConstantsBundle) {
    const ConstantsPack pack;
    pack.write("bos_emb.bin", float32Ramp(32, 1) + "\x01\x02");  // trailing bytes are ignored
    auto bundle = Loader::load(pack.language());
    ASSERT_EQ(bundle.bosEmbedding.size(), 32U);
    EXPECT_EQ(bundle.bosEmbedding[31], 32.0F);
    EXPECT_EQ(bundle.textEmbedTable.size(), 2048U);
    EXPECT_EQ(bundle.textEmbedTable[1500], 1500.0F);
    // bos_before_voice is optional; without the file there is no value.
    EXPECT_FALSE(bundle.bosBeforeVoice.has_value());
    EXPECT_FALSE(bundle.tokenizer.encode("the quick brown fox").empty());

    // A ramp of 1024 floats from 7 ends at 7 + 1023 = 1030.
    pack.write("bos_before_voice.bin", float32Ramp(1024, 7));
    bundle = Loader::load(pack.language());
    ASSERT_TRUE(bundle.bosBeforeVoice.has_value());
    EXPECT_EQ(bundle.bosBeforeVoice->back(), 1030.0F);
}

TEST(RuvediDevConstantsLoaderTests, RejectsMissingAndMisSizedConstants) {
    struct Case {
        const char* file;
        std::optional<std::string> bytes;  // nothing: the file is removed
        Kind kind;
        std::string message;
        int64_t expected = 0;
        int64_t actual = 0;
    };
    // For invalidSize, actual is the float count: 124 bytes are 31 floats, and 3 bytes make none.
    // The table needs a multiple of 1024 floats (1025 fails, 3 × 1024 below passes), and
    // bos_before_voice fails at 1023 of 1024. An unreadable tokenizer gives tokenizerLoadFailed.
    const std::vector<Case> cases = {
        {"bos_emb.bin", std::string(124, '\0'), Kind::invalidSize, "bos_emb", 32, 31},
        {"bos_emb.bin", std::nullopt, Kind::fileNotFound, "bos_emb"},
        {"text_embed_table.bin", std::string(3, '\0'), Kind::invalidSize, "text_embed_table", 1024, 0},
        {"text_embed_table.bin", float32Ramp(1025), Kind::invalidSize, "text_embed_table", 1024, 1025},
        {"text_embed_table.bin", std::nullopt, Kind::fileNotFound, "text_embed_table"},
        {"tokenizer.model", std::nullopt, Kind::fileNotFound, "tokenizer.model"},
        {"tokenizer.model", std::string(11, '\xFF'), Kind::tokenizerLoadFailed, "invalidData"},
        {"bos_before_voice.bin", float32Ramp(1023), Kind::invalidSize, "bos_before_voice", 1024, 1023},
    };
    for (const auto& c : cases) {
        // A fresh pack per case, so each case breaks exactly one file.
        const ConstantsPack pack;
        if (c.bytes) {
            pack.write(c.file, *c.bytes);
        } else {
            pack.remove(c.file);
        }
        expectFailure([&] { Loader::load(pack.language()); }, c.kind, c.message, c.expected, c.actual);
    }
    const ConstantsPack pack;
    pack.write("text_embed_table.bin", float32Ramp(3 * 1024));
    EXPECT_EQ(Loader::load(pack.language()).textEmbedTable.size(), 3U * 1024U);
}

TEST(RuvediDevConstantsLoaderTests, ReadsTheSafetensorsContainer) {
    const std::string file = safetensorsFile({{"a", "F32", {2}, float32Ramp(2)}, {"b", "I64", {}, int64Bytes(5)}});
    const auto tensors = Loader::parseSafetensors(file, "x");
    // The two tensors' 16 data bytes end the file, and offsets are absolute file positions: a
    // starts 16 bytes before the end and b 8 bytes after a.
    const int64_t dataStart = static_cast<int64_t>(file.size()) - 16;
    ASSERT_EQ(tensors.size(), 2U);
    EXPECT_EQ(tensors.at("a"), (Loader::SafetensorsTensor{"F32", {2}, dataStart, 8}));
    EXPECT_EQ(tensors.at("b"), (Loader::SafetensorsTensor{"I64", {}, dataStart + 8, 8}));

    // A metadata entry and a non-object value are skipped, not rejected, leaving no tensors.
    const std::string ignored = R"({"__metadata__":{"format":"pt"},"count":3})";
    EXPECT_TRUE(Loader::parseSafetensors(safetensorsWithHeader(ignored), "x").empty());
    // An empty tensor starts right after the 8-byte length prefix and the header.
    const std::string empty = R"({"e":{"dtype":"F32","shape":[0],"data_offsets":[0,0]}})";
    EXPECT_EQ(Loader::parseSafetensors(safetensorsWithHeader(empty), "x").at("e"),
              (Loader::SafetensorsTensor{"F32", {0}, 8 + static_cast<int64_t>(empty.size()), 0}));
    // A fractional dimension is truncated: 2.7 reads as 2.
    const std::string fraction = R"({"f":{"dtype":"F32","shape":[2.7],"data_offsets":[0,4]}})";
    EXPECT_EQ(Loader::parseSafetensors(safetensorsWithHeader(fraction, "abcd"), "x").at("f").shape,
              std::vector<int64_t>{2});

    // Wraps an entry body as tensor t, followed by four data bytes.
    const auto entry = [](const std::string& body) { return safetensorsWithHeader(R"({"t":)" + body + "}", "0123"); };
    // Only the top bit of the last prefix byte is set, so the length reads as 2^63, one above the
    // largest int64.
    std::string hugeLength(8, '\0');
    hugeLength[7] = '\x80';
    struct Case {
        std::string data;
        Kind kind;
        std::string message;
        int64_t expected = 0;
        int64_t actual = 0;
    };
    // Under 8 bytes cannot hold the length prefix, and the cut row keeps only 9 bytes of a file
    // that needs 10 (an 8-byte prefix and a 2-byte header). Entries missing fields, with wrongly
    // typed shapes or offsets, negative offsets, offsets too large, or an end before the start are
    // rejected.
    const std::vector<Case> cases = {
        {"1234567", Kind::invalidSize, "v.safetensors: too small", 8, 7},
        {hugeLength + "{}", Kind::invalidSize, "v.safetensors: header length 9223372036854775808 exceeds Int.max",
         INT64_MAX, 10},
        {safetensorsWithHeader("{}").substr(0, 9), Kind::invalidSize, "v.safetensors: header overflow", 9, 2},
        {safetensorsWithHeader("[1]"), Kind::malformed, "v.safetensors: header is not a JSON object"},
        {entry("{}"), Kind::malformed, "v.safetensors: malformed entry 't'"},
        {entry(R"({"dtype":1,"shape":[],"data_offsets":[0,4]})"), Kind::malformed,
         "v.safetensors: malformed entry 't'"},
        {entry(R"({"dtype":"F32","shape":[],"data_offsets":[0]})"), Kind::malformed,
         "v.safetensors: malformed entry 't'"},
        {entry(R"({"dtype":"F32","shape":["2"],"data_offsets":[0,4]})"), Kind::malformed,
         "v.safetensors: bad shape for 't'"},
        {entry(R"({"dtype":"F32","shape":[],"data_offsets":[0,"4"]})"), Kind::malformed,
         "v.safetensors: bad offsets for 't'"},
        {entry(R"({"dtype":"F32","shape":[],"data_offsets":[-4,4]})"), Kind::malformed,
         "v.safetensors: bad offsets for 't'"},
        {entry(R"({"dtype":"F32","shape":[],"data_offsets":[0,9223372036854775807]})"), Kind::malformed,
         "v.safetensors: bad offsets for 't'"},
        {entry(R"({"dtype":"F32","shape":[],"data_offsets":[8,4]})"), Kind::invalidSize,
         "v.safetensors: negative span for 't'", 8, 4},
    };
    for (const auto& c : cases) {
        expectFailure([&] { Loader::parseSafetensors(c.data, "v"); }, c.kind, c.message, c.expected, c.actual);
    }
    // A header that is not JSON fails with a fixed prefix followed by the parser's own text, so
    // only the prefix is compared.
    const auto parseFailure = failureOf([] { Loader::parseSafetensors(safetensorsWithHeader("{oops"), "v"); });
    ASSERT_TRUE(parseFailure.has_value());
    EXPECT_EQ(parseFailure->message.rfind("v.safetensors: header JSON parse failed: ", 0), 0U);

    // A tensor may end exactly at the end of the file, not a byte further.
    const std::string fits = entry(R"({"dtype":"F32","shape":[1],"data_offsets":[0,4]})");
    EXPECT_EQ(Loader::parseSafetensors(fits, "v").at("t").byteCount, 4);
    // Offsets 1..5 on four data bytes end one byte past the file, and the error reports the file
    // size and the end it reached.
    const std::string over = entry(R"({"dtype":"F32","shape":[1],"data_offsets":[1,5]})");
    expectFailure([&] { Loader::parseSafetensors(over, "v"); }, Kind::invalidSize,
                  "v.safetensors: tensor 't' overflows file", static_cast<int64_t>(over.size()),
                  static_cast<int64_t>(over.size()) + 1);
}

// Builds a cache entry and an offset entry for each listed layer: layer i's cache ramps from 10·i
// and its offset holds seq + i.
std::vector<SafetensorsEntry> voiceLayers(std::vector<int> indices, int64_t seq = 3) {
    std::vector<SafetensorsEntry> entries;
    for (const int i : indices) {
        const std::string name = "transformer.layers." + std::to_string(i) + ".self_attn/";
        entries.push_back({name + "cache", "F32", {2, 1, seq, 16, 64},
                           float32Ramp(static_cast<std::size_t>(2 * seq * 1024), static_cast<float>(i * 10))});
        entries.push_back({name + "offset", "I64", {1}, int64Bytes(seq + i)});
    }
    return entries;
}

// Beside layers 0 and 1, the file holds entries with a non-numeric index, a name other than cache
// or offset, and no self_attn part; none of them break the load. All four names load the same alba
// file.
TEST(RuvediDevConstantsLoaderTests, LoadsShippedVoices) {
    testing::TemporaryDirectory directory;
    const auto constants = directory / "constants_bin";
    std::filesystem::create_directories(constants);
    auto entries = voiceLayers({0, 1});
    entries.push_back({"transformer.layers.x.self_attn/cache", "F32", {1}, float32Ramp(1)});
    entries.push_back({"transformer.layers.0.self_attn/value", "F32", {1}, float32Ramp(1)});
    entries.push_back({"transformer.layers.0", "F32", {1}, float32Ramp(1)});
    platform::sys::writeFileAtomically(constants / "alba.safetensors", safetensorsFile(entries));
    for (const char* name : {"alba", "al ba", "al/ba", "../alba"}) {
        const auto voice = Loader::loadVoice(name, directory.path());
        // A shipped voice carries a cache snapshot instead of an audio prompt.
        EXPECT_TRUE(voice.audioPrompt.empty());
        EXPECT_EQ(voice.promptLength, 0);
        ASSERT_TRUE(voice.cacheSnapshot.has_value()) << name;
        const auto& snapshot = *voice.cacheSnapshot;
        EXPECT_EQ(snapshot.cacheSeqLen, 3);
        ASSERT_EQ(snapshot.layers.size(), 2U);
        EXPECT_EQ(snapshot.layers[1].cache.size(), 6U * 1024U);
        // Layer 1's ramp starts at 10, so its element 5 is 15.
        EXPECT_EQ(snapshot.layers[1].cache[5], 15.0F);
        // Offsets are seq + i: 3 for layer 0 and 4 for layer 1.
        EXPECT_EQ(snapshot.layers[0].offset, 3);
        EXPECT_EQ(snapshot.layers[1].offset, 4);
    }
    // A name that leaves nothing usable is rejected before any file is opened.
    expectFailure([&] { Loader::loadVoice("./..//", directory.path()); }, Kind::fileNotFound,
                  "invalid voice name: ./..//");
    expectFailure([&] { Loader::loadVoice("marius", directory.path()); }, Kind::fileNotFound, "marius.safetensors");
}

TEST(RuvediDevConstantsLoaderTests, RejectsInconsistentVoiceSnapshots) {
    // withShape and withDtype change one entry of a copy; entry 2k is layer k's cache and 2k + 1
    // its offset.
    auto withShape = [](std::vector<SafetensorsEntry> entries, std::size_t at, std::vector<int64_t> shape) {
        entries[at].shape = std::move(shape);
        return entries;
    };
    auto withDtype = [](std::vector<SafetensorsEntry> entries, std::size_t at, std::string dtype) {
        entries[at].dtype = std::move(dtype);
        return entries;
    };
    auto shortOffset = voiceLayers({0});
    // Four bytes where the offset needs an eight-byte int64.
    shortOffset[1].bytes = "\x01\x02\x03\x04";
    auto firstOnly = voiceLayers({0, 1});
    // Erasing index 3 removes layer 1's offset, leaving caches [0, 1] and offsets [0].
    firstOnly.erase(firstOnly.begin() + 3);
    auto layer1 = voiceLayers({0, 1}, 100);
    // Layer 1's cache claims 99 positions against layer 0's 100.
    layer1[2].shape = {2, 1, 99, 16, 64};
    struct Case {
        std::vector<SafetensorsEntry> entries;
        Kind kind;
        std::string message;
        int64_t expected = 0;
        int64_t actual = 0;
    };
    // A gap reports the index expected and the one found. A cache shape other than [2, 1, seq, 16,
    // 64] is rejected, and all layers must agree on seq.
    const std::vector<Case> cases = {
        {{{"transformer.layers.x.self_attn/cache", "F32", {1}, float32Ramp(1)}}, Kind::invalidSize,
         "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
        {voiceLayers({0, 1, 3}), Kind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
        {firstOnly, Kind::malformed, "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"},
        {withShape(voiceLayers({0}), 0, {2, 1, 3, 8, 128}), Kind::malformed,
         "v.safetensors: unexpected cache shape [2, 1, 3, 8, 128]"},
        {layer1, Kind::malformed,
         "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 99, 16, 64] vs [2, 1, 100, 16, 64])"},
        {withDtype(voiceLayers({0}), 0, "F16"), Kind::malformed, "v.safetensors: layer 0 cache dtype F16 (want F32)"},
        {withDtype(voiceLayers({0}), 1, "I32"), Kind::malformed,
         "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"},
        {shortOffset, Kind::malformed, "v.safetensors: layer 0 offset holds 4 bytes (want 8)"},
    };
    for (const auto& c : cases) {
        // Each case writes voice v into its own fresh directory.
        testing::TemporaryDirectory directory;
        std::filesystem::create_directories(directory / "constants_bin");
        platform::sys::writeFileAtomically(directory / "constants_bin" / "v.safetensors", safetensorsFile(c.entries));
        expectFailure([&] { Loader::loadVoice("v", directory.path()); }, c.kind, c.message, c.expected, c.actual);
    }
}

}  // namespace
}  // namespace tessaphone
