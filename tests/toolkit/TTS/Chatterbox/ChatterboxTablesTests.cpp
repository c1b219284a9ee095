// Safetensors tables and voice of the Chatterbox engines: format checks with their exact details,
// float16/float32/int32 reading and the dimension checks of the multilingual model.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/Float16.hpp"
#include "tests/support/SafetensorsWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "toolkit/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using testing::float32Bytes;
using testing::safetensorsFile;
using testing::safetensorsWithHeader;

// Fixture that writes byte strings into a temporary directory and turns a SafetensorsFile failure
// into the detail text of its malformed-asset error.
class ChatterboxTablesTest : public ::testing::Test {
protected:
    // Writes the content unchanged in binary mode under the fixture's directory. The default name
    // is the prefix of the header details, as in "t.safetensors: truncated header".
    fs::path write(const std::string& content, const std::string& name = "t.safetensors") {
        const fs::path path = directory_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    /// The malformed-asset detail of opening the file and reading `tensor` as `how`.
    std::string detailOf(const std::string& content, const std::string& tensor = "x", const std::string& how = "table") {
        // Opening the file comes first, so header and entry faults surface from the constructor,
        // while dtype, alignment and size faults surface from the read. `how` selects table,
        // int32Values or floatValues; any other value only opens the file.
        try {
            const SafetensorsFile file(write(content));
            if (how == "table") file.table(tensor);
            if (how == "int") file.int32Values(tensor);
            if (how == "float") file.floatValues(tensor);
        } catch (const ChatterboxError& error) {
            // Every caught error must be malformedAsset and its what() must be the fixed prefix
            // plus the payload, so the cases below compare payloads alone.
            EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
            EXPECT_EQ(std::string(error.what()), "Chatterbox asset is malformed: " + error.payload());
            return error.payload();
        }
        // "accepted" only means no ChatterboxError was thrown; any other exception type passes
        // through to the test, as the parse_error case relies on.
        return "accepted";
    }

    // Builds an 8-byte little-endian length followed by `rest`, with the length free to disagree
    // with `rest`. For example, a length of 3 with "{}" claims one header byte more than the file
    // holds.
    static std::string lengthPrefixed(uint64_t length, const std::string& rest) {
        std::string bytes(8, '\0');
        // Byte i takes bits 8i to 8i+7, lowest first. For 1 << 63 only the last byte is nonzero
        // (0x80), which gives a header length far past any file.
        for (int i = 0; i < 8; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
        return bytes + rest;
    }

    // Every file written by the fixture lives here.
    testing::TemporaryDirectory directory_;
};

// Each case pairs whole file bytes with the detail expected when tensor "x" is read as a table.
TEST_F(ChatterboxTablesTest, HeaderAndEntryFaultsCarryTheirDetails) {
    // Four zero bytes are the payload of a one-element F32 tensor.
    const std::string four(4, '\0');
    // Seven bytes cannot hold the length prefix. A length past the file's end, or a JSON array
    // instead of an object, is a bad JSON header. data_offsets with three values, reversed or past
    // the payload, a negative dimension or a non-string dtype fault entry x. A string
    // "__metadata__" beside the tensors is accepted. A 15-byte F64 payload is reported as not
    // 2-aligned.
    const struct {
        std::string content;
        std::string detail;
    } cases[] = {
        {std::string(7, '\0'), "t.safetensors: truncated header"},
        {lengthPrefixed(3, "{}"), "t.safetensors: bad JSON header"},
        {lengthPrefixed(uint64_t{1} << 63, "{}"), "t.safetensors: bad JSON header"},
        {lengthPrefixed(2, "[]"), "t.safetensors: bad JSON header"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4,4]}})", four), "t.safetensors: entry x"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", four), "t.safetensors: entry x"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,5]}})", four), "t.safetensors: entry x"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", four), "t.safetensors: entry x"},
        {safetensorsWithHeader(R"({"x":{"dtype":7,"shape":[1],"data_offsets":[0,4]}})", four), "t.safetensors: entry x"},
        {safetensorsWithHeader(R"({"__metadata__":"free text","x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", four), "accepted"},
        {safetensorsWithHeader(R"({"y":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", four), "missing tensor 'x'"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F64","shape":[2],"data_offsets":[0,16]}})", std::string(16, '\0')), "tensor 'x': unsupported dtype F64"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F64","shape":[2],"data_offsets":[0,15]}})", std::string(15, '\0')), "tensor 'x': 15 bytes not 2-aligned"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[2],"data_offsets":[0,6]}})", std::string(6, '\0')), "tensor 'x': 6 bytes not 4-aligned"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", std::string(8, '\0')), "tensor 'x' shape/data mismatch"},
        {safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[4294967296,4294967296,2],"data_offsets":[0,8]}})", std::string(8, '\0')), "tensor 'x': shape overflow"},
    };
    // substr(8) skips the length prefix, so a failing case prints its header JSON.
    for (const auto& c : cases) EXPECT_EQ(detailOf(c.content), c.detail) << c.content.substr(8);
    // End exactly at the payload's end is accepted; an int tensor must be I32 before any size check.
    EXPECT_EQ(detailOf(safetensorsWithHeader(R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})", four), "x", "int"),
              "tensor 'x': expected I32, got F32");
    // With dtype I32 the dtype check passes, so the 6-byte payload now reaches the 4-byte
    // alignment check.
    EXPECT_EQ(detailOf(safetensorsWithHeader(R"({"x":{"dtype":"I32","shape":[1],"data_offsets":[0,6]}})", std::string(6, '\0')), "x", "int"),
              "tensor 'x': 6 bytes not 4-aligned");
    // An empty header text is no JSON: the parser's own error.
    EXPECT_THROW(SafetensorsFile(write(lengthPrefixed(0, ""))), nlohmann::json::parse_error);
}

// The three values are exactly representable in half precision, so converting each to
// platform::Float16 and copying its two bytes must read back equal.
TEST_F(ChatterboxTablesTest, ReadsFloat16Float32AndInt32Tensors) {
    const std::vector<float> row = {1.5f, -2.0f, 0.25f};
    std::string halves(6, '\0');
    for (size_t i = 0; i < 3; ++i) {
        const auto half = static_cast<platform::Float16>(row[i]);
        std::memcpy(halves.data() + 2 * i, &half, 2);
    }
    const int32_t ints[] = {7, -1};
    std::string intBytes(8, '\0');
    std::memcpy(intBytes.data(), ints, 8);
    std::vector<float> scalar = {4.0f};
    std::vector<float> vector192(192, 0.5f);
    // h has shape {1,1,3} and reads as 1 row by 3 columns. s has an empty shape and reads as 1 by
    // 1. v has shape {192} and reads as 1 by 192.
    const SafetensorsFile file(write(safetensorsFile({{"h", "F16", {1, 1, 3}, halves},
                                                      {"i", "I32", {2}, intBytes},
                                                      {"s", "F32", {}, float32Bytes(scalar)},
                                                      {"v", "F32", {192}, float32Bytes(vector192)}})));
    const auto h = file.table("h");
    EXPECT_EQ(h.rows, 1);
    EXPECT_EQ(h.cols, 3);
    EXPECT_EQ(h.values, row);
    EXPECT_EQ(file.int32Values("i"), (std::vector<int32_t>{7, -1}));
    const auto s = file.table("s");
    EXPECT_EQ(s.rows, 1);
    EXPECT_EQ(s.cols, 1);
    const auto v = file.table("v");
    EXPECT_EQ(v.rows, 1);
    EXPECT_EQ(v.cols, 192);
}

// Zero-filled table of rows x cols; the product is taken in int64 before the cast to size_t.
ChatterboxTables::Table table(int64_t rows, int64_t cols) {
    return {rows, cols, std::vector<float>(static_cast<size_t>(rows * cols))};
}

// The good tables are 2454 x 1024 text, 8194 x 1024 speech, 256 x 1024 text positions and 1024 x
// 1024 speech positions.
TEST_F(ChatterboxTablesTest, DimensionChecksOfTheMultilingualModel) {
    auto good = [] {
        ChatterboxTables tables{table(2454, 1024), table(8194, 1024), table(256, 1024), table(1024, 1024)};
        return tables;
    };
    // The voice has 34 x 1024 conditioning, `tokens` prompt tokens all equal to 5, featRows x 80
    // prompt features and a 192-value embedding.
    auto voice = [](int64_t tokens, int64_t featRows) {
        ChatterboxTables::Voice v;
        v.condEmb = table(34, 1024);
        v.promptTokens.assign(static_cast<size_t>(tokens), 5);
        v.promptFeat = table(featRows, 80);
        v.embedding.assign(192, 0.0f);
        return v;
    };
    auto detail = [](const ChatterboxTables& t, const ChatterboxTables::Voice& v) -> std::string {
        try {
            ChatterboxTables::validate(t, v);
        } catch (const ChatterboxError& error) {
            return error.payload();
        }
        return "accepted";
    };
    // 500 tokens with 1000 feature rows pass. 501 with 1002 fail although they keep the
    // two-rows-per-token ratio, and 10 with 21 fail because they break it.
    EXPECT_EQ(detail(good(), voice(500, 1000)), "accepted");
    EXPECT_EQ(detail(good(), voice(501, 1002)), "voice dimensions mismatch");
    EXPECT_EQ(detail(good(), voice(10, 21)), "voice dimensions mismatch");
    auto wrongEmbedding = voice(10, 20);
    wrongEmbedding.embedding.pop_back();
    EXPECT_EQ(detail(good(), wrongEmbedding), "voice dimensions mismatch");
    // A prompt token outside the speech vocabulary is a damaged voice.
    for (int32_t token : {-1, 6561}) {
        auto damaged = voice(10, 20);
        damaged.promptTokens[3] = token;
        EXPECT_EQ(detail(good(), damaged), "voice dimensions mismatch") << token;
    }
    // This voice fails its own check (10 tokens, 21 rows), yet each damaged table reports "tables
    // dimensions mismatch", so the tables are checked before the voice.
    auto bad = voice(10, 21);
    for (int which = 0; which < 5; ++which) {
        auto t = good();
        // Cases 0 to 3 remove one row from one table; case 4 narrows textPos to 1023 columns.
        ChatterboxTables::Table* tables[] = {&t.textEmb, &t.speechEmb, &t.textPos, &t.speechPos};
        if (which < 4) {
            *tables[which] = table(tables[which]->rows - 1, 1024);
        } else {
            t.textPos = table(256, 1023);
        }
        EXPECT_EQ(detail(t, bad), "tables dimensions mismatch") << which;
    }
}

// The generated set is loaded from its tables and default voice files and must pass validate. The
// cells read hold their row index, e.g. column 1 of textEmb row 41 is 41.
TEST_F(ChatterboxTablesTest, DesignedSetLoadsAndPassesItsChecks) {
    testing::writeChatterboxToneModelSet(directory_.path() / "set");
    const auto tables = ChatterboxTables::load(directory_.path() / "set/tables/tables.safetensors");
    const auto voice = ChatterboxTables::loadVoice(directory_.path() / "set/tables/voice-default.safetensors");
    ChatterboxTables::validate(tables, voice);
    EXPECT_EQ(tables.textEmb.row(41)[1], 41.0f);
    EXPECT_EQ(tables.textPos.row(7)[0], 7.0f);
    EXPECT_EQ(voice.promptTokens.size(), 150u);
    EXPECT_EQ(voice.promptFeat.rows, 300);
    EXPECT_EQ(voice.condEmb.rows, ChatterboxConstants::condLength);
    // Missing tensors are named, in reading order.
    const auto path = write(safetensorsFile({{"text_emb", "F32", {1}, float32Bytes(std::vector<float>{1})}}));
    try {
        ChatterboxTables::load(path);
        // Reached only if load returns without throwing.
        FAIL();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.payload(), "missing tensor 'speech_emb'");
    }
}

}  // namespace
}  // namespace tessaphone
