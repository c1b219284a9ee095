/*
 * Tests the SentencePiece model reader and the tokenizer built on it. Some model files are
 * assembled by hand with ProtoWriter, using field 1 for piece records and field 2 for trainer
 * settings; they check how records become score, piece and byte tables and how Viterbi search
 * segments text. Other cases feed truncated or malformed bytes and expect a specific ParseError
 * kind for each. One test compares against real trainer output: two fixture models, with byte
 * fallback on and off, and sample lines whose expected ids are read from the fixtures directory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FailureOf.hpp"
#include "tests/support/ProtoWriter.hpp"
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceProto.hpp"
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceTokenizer.hpp"

namespace tessaphone {
namespace {

using testing::ProtoWriter;
using Type = SentencePieceProto::PieceType;
using ParseKind = SentencePieceProto::ParseError::Kind;

const std::filesystem::path fixtures = POCKET_TOKENIZER_FIXTURES;

// Views the string's bytes without copying, so the span is valid only while that string lives;
// temporaries passed straight into a call last to the end of the full expression.
std::span<const uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

std::string readFile(const std::filesystem::path& path) {
    // A missing file yields an empty string, not an error; callers catch that with
    // ASSERT_FALSE(data.empty()).
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    // Splits on newlines without keeping them; a missing file gives no lines.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// One piece record: text (field 1), score (field 2), type number (field 3), each left out when absent.
ProtoWriter pieceRecord(std::optional<std::string> text, std::optional<float> score, std::optional<uint64_t> type) {
    ProtoWriter record;
    if (text) record.bytes(1, *text);
    if (score) record.floatValue(2, *score);
    if (type) record.varint(3, *type);
    return record;
}

struct PieceSpec {
    // Unlike pieceRecord, every spec writes all three fields.
    std::string text;
    float score;
    Type type;
};

// With byteFallback unset, no trainer block is written. Otherwise one trainer message carries
// field 35 as the flag (1 or 0) alongside field 3, so the flag is never the block's only field.
std::string modelFile(const std::vector<PieceSpec>& pieces, std::optional<bool> byteFallback = std::nullopt) {
    ProtoWriter model;
    for (const auto& piece : pieces) {
        model.message(1, pieceRecord(piece.text, piece.score, static_cast<uint64_t>(piece.type)));
    }
    if (byteFallback) model.message(2, ProtoWriter().varint(3, 8000).varint(35, *byteFallback ? 1 : 0));
    return model.data();
}

SentencePieceProto::ParseError::Kind parseFailure(const std::string& data) {
    // Returns the kind of ParseError that parseModel throws on these bytes, through the
    // testing::kindOf helper.
    return testing::kindOf<SentencePieceProto::ParseError>([&] { SentencePieceProto::parseModel(bytesOf(data)); },
                                                           ParseKind::invalidData);
}

TEST(SentencePieceTokenizerTests, TrainedModelsGiveTheTrainersIds) {
    const auto samples = readLines(fixtures / "samples.txt");
    ASSERT_FALSE(samples.empty());
    // Each fixture is parsed twice: raw, to check the fallback flag and that the first two pieces
    // are unknown and control, and then through the tokenizer, whose encode output must match the
    // trainer's ids line by line.
    for (const bool fallback : {true, false}) {
        const std::string name = std::string("tokenizer-bytefallback-") + (fallback ? "true" : "false");
        const std::string data = readFile(fixtures / (name + ".model"));
        ASSERT_FALSE(data.empty()) << name;
        const auto model = SentencePieceProto::parseModel(bytesOf(data));
        EXPECT_EQ(model.byteFallback, fallback) << name;
        ASSERT_GT(model.pieces.size(), 3U);
        EXPECT_EQ(model.pieces[0].type, Type::unknown);
        EXPECT_EQ(model.pieces[1].type, Type::control);

        const SentencePieceTokenizer tokenizer(bytesOf(data));
        EXPECT_EQ(tokenizer.scores().size(), model.pieces.size());
        EXPECT_EQ(tokenizer.unknownId(), 0);
        // With fallback on, every one of the 256 byte values must have its own piece.
        EXPECT_EQ(tokenizer.byteToId().size(), fallback ? 256U : 0U) << name;
        const auto expected = readLines(fixtures / (name + ".ids"));
        ASSERT_EQ(expected.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            std::vector<int64_t> ids;
            std::istringstream line(expected[i]);
            // Each ids line is whitespace-separated integers; an empty line means encode must
            // return no ids.
            for (int64_t id = 0; line >> id;) ids.push_back(id);
            EXPECT_EQ(tokenizer.encode(samples[i]), ids) << name << ": " << samples[i];
        }
    }
}

TEST(SentencePieceTokenizerTests, BuildsTablesFromPieceRecords) {
    // An empty file is a model with nothing in it.
    const SentencePieceTokenizer empty(bytesOf(""));
    EXPECT_TRUE(empty.scores().empty());
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_EQ(empty.unknownId(), std::nullopt);
    // With no pieces at all, the unknown score falls back to -10.
    EXPECT_EQ(empty.unknownScore(), -10.0F);
    EXPECT_TRUE(empty.encode("").empty());

    ProtoWriter file;
    // Type numbers as read here: 1 normal, 2 unknown, 3 control, 4 user-defined, 5 unused, 6 byte,
    // and anything else (9) is normal. Ids follow record order.
    file.message(1, pieceRecord("<unk>", 0, 2))        // 0: unknown
        .message(1, pieceRecord("<s>", 0, 3))          // 1: control
        .message(1, pieceRecord("word", -7, 4))        // 2: user-defined, stored score ignored
        .message(1, pieceRecord("\u2581", -2, 4))      // 3: user-defined, three bytes
        .message(1, pieceRecord("héllo", -3, 9))       // 4: unknown type number reads as normal
        .message(1, pieceRecord(std::nullopt, std::nullopt, std::nullopt))  // 5: "" normal, score 0
        .message(1, pieceRecord("<0xc3>", -1, 6))      // 6: byte, lower-case hex
        .message(1, pieceRecord("<0x1G>", -1, 6))      // 7: byte piece with a bad number
        .message(1, pieceRecord("<0xC3>", -1, 6))      // 8: duplicate byte: overwrites 6
        .message(1, pieceRecord("<unk2>", 0, 2))       // 9: a second unknown piece is ignored
        .message(1, pieceRecord("x", -4.5F, 1))        // 10
        .message(1, pieceRecord("x", -1, 5))           // 11: unused, not a piece
        .message(2, ProtoWriter().varint(35, 1));
    const SentencePieceTokenizer tokenizer(bytesOf(file.data()));
    // User-defined pieces get 0.3 and 0.2 regardless of their stored -7 and -2. Unknown, control
    // and the empty piece score 0, while byte and unused pieces keep their stored -1.
    const std::vector<float> scores = {0, 0, 0.3F, 0.2F, -3, 0, -1, -1, -1, 0, -4.5F, -1};
    ASSERT_EQ(tokenizer.scores().size(), scores.size());
    for (size_t id = 0; id < scores.size(); ++id) EXPECT_FLOAT_EQ(tokenizer.scores()[id], scores[id]) << id;
    EXPECT_EQ(tokenizer.unknownId(), 0);
    // Consistent with the lowest score, -4.5, minus 10, and with -10 for the empty model.
    EXPECT_FLOAT_EQ(tokenizer.unknownScore(), -14.5F);
    EXPECT_EQ(tokenizer.maxPieceLength(), 5);  // "héllo" in scalars, not bytes
    // Only normal and user-defined pieces, the empty one included, are matchable; unknown,
    // control, byte and unused pieces stay out, so id 11's "x" does not displace id 10.
    const SentencePieceTokenizer::PieceTable pieces = {{"word", 2}, {"\u2581", 3}, {"héllo", 4}, {"", 5}, {"x", 10}};
    EXPECT_EQ(tokenizer.pieceToId(), pieces);
    // "<0x1G>" is dropped, while "<0xc3>" and "<0xC3>" both parse to 0xC3, so the later id 8 wins.
    EXPECT_EQ(tokenizer.byteToId(), (std::unordered_map<uint8_t, int64_t>{{0xC3, 8}}));

    // Byte pieces stay out of the table when the trainer switched fallback off, even if an earlier
    // block of trainer settings switched it on; a later block without the switch changes nothing.
    const std::string off = modelFile({{"<0x41>", 0, Type::byte}}, true) +
                            ProtoWriter().message(2, ProtoWriter().varint(35, 0)).data() +
                            ProtoWriter().message(2, ProtoWriter().varint(3, 1)).data();
    EXPECT_FALSE(SentencePieceProto::parseModel(bytesOf(off)).byteFallback);
    EXPECT_TRUE(SentencePieceTokenizer(bytesOf(off)).byteToId().empty());
}

TEST(SentencePieceTokenizerTests, EncodesByViterbiSearch) {
    const std::vector<PieceSpec> pieces = {
        {"<unk>", 0, Type::unknown},   // 0
        {"\u2581", -1, Type::normal},  // 1
        {"a", -2, Type::normal},       // 2
        {"b", -2, Type::normal},       // 3
        {"ab", -4, Type::normal},      // 4: ties with "a" + "b"
        {"\u2581a", -2.5F, Type::normal},  // 5
        {"<0xC3>", 0, Type::byte},     // 6
        {"<0xA9>", 0, Type::byte},     // 7
        {"c", -20, Type::normal},      // 8: dearer than an unknown span, yet a piece
    };
    const SentencePieceTokenizer withFallback(bytesOf(modelFile(pieces, true)));
    const SentencePieceTokenizer withoutFallback(bytesOf(modelFile(pieces, false)));
    // Turning piece 0 into a control piece leaves the model without any unknown id.
    auto noUnknown = pieces;
    noUnknown[0].type = Type::control;
    const SentencePieceTokenizer withoutUnknown(bytesOf(modelFile(noUnknown, false)));
    struct Case {
        // Points at the tokenizers above, which outlive the loop.
        const SentencePieceTokenizer* tokenizer;
        std::string text;
        std::vector<int64_t> ids;
    };
    // Text gets a leading "▁", and each space becomes one, before the search. For "ab" that gives
    // "▁ab": "▁a"(-2.5)+"b"(-2) = -4.5 beats "▁"(-1)+"ab"(-4) = -5. For "bab", "▁"+"b"+"ab" and
    // "▁"+"b"+"a"+"b" both total -7, and the tie goes to the longer piece.
    const std::vector<Case> cases = {
        {&withFallback, "", {}},
        {&withFallback, " ", {1, 1}},                 // a single space searches two "▁"
        {&withFallback, "ab", {5, 3}},                // "▁a" + "b" beats "▁" + "ab"
        {&withFallback, "bab", {1, 3, 4}},            // "a" + "b" ties "ab": the longer piece wins
        {&withFallback, "a ab", {5, 5, 3}},
        {&withFallback, "a  b", {5, 1, 1, 3}},        // each space is one "▁"
        {&withFallback, "\u00e9", {1, 6, 7}},         // é: its two UTF-8 bytes' pieces
        {&withoutFallback, "\u00e9", {1, 0}},
        {&withFallback, "xyz", {1, 0}},               // bytes without pieces: one unknown for the run
        {&withFallback, "xaz", {1, 0, 2, 0}},         // a known piece splits the run
        {&withFallback, "x\u00e9y", {1, 0, 6, 7, 0}}, // so do byte pieces
        {&withFallback, "a\tb\n", {5, 0, 3, 0}},      // tabs and newlines are not spaces
        {&withFallback, "c", {1, 8}},
        {&withFallback, std::string("a\xC3"), {5, 0}},   // ill-formed UTF-8 reads as U+FFFD
        {&withoutUnknown, "xaz", {1, 2}},             // no unknown piece: unknown spans vanish
    };
    for (const auto& c : cases) EXPECT_EQ(c.tokenizer->encode(c.text), c.ids) << c.text;

    // Without any normal piece every scalar is an unknown span.
    const SentencePieceTokenizer onlyUnknown(bytesOf(modelFile({{"<unk>", 0, Type::unknown}})));
    // Even the leading "▁" and the space have no piece here, so the whole text collapses into one
    // unknown span.
    EXPECT_EQ(onlyUnknown.encode("abc d"), std::vector<int64_t>{0});
}

TEST(SentencePieceTokenizerTests, RejectsMalformedFiles) {
    const std::string validPiece = ProtoWriter().message(1, pieceRecord("ab", -1, 1)).data();
    struct Case {
        const char* name;
        std::string data;
        ParseKind kind;
    };
    // Truncated input is unexpectedEnd. A varint longer than ten bytes, a length past int64, group
    // wire types (3, 4) and wire types 6 and 7 are invalidData, as is a type number past int64.
    // Malformed UTF-8 or a surrogate in piece text is invalidUtf8.
    const std::vector<Case> cases = {
        {"eleven-byte varint", std::string(11, '\xFF'), ParseKind::invalidData},
        {"tenth varint byte continues", "\x08" + std::string(9, '\x80') + "\x80\x01", ParseKind::invalidData},
        {"length beyond int64", "\x0A" + std::string(9, '\xFF') + "\x01", ParseKind::invalidData},
        {"file ends inside a piece record", validPiece.substr(0, validPiece.size() - 2), ParseKind::unexpectedEnd},
        {"varint cut short", "\x08\x80", ParseKind::unexpectedEnd},
        {"tag without value", "\x08", ParseKind::unexpectedEnd},
        {"fixed64 cut short", "\x09" + std::string(7, '\0'), ParseKind::unexpectedEnd},
        {"fixed32 cut short", "\x0D\x01\x02", ParseKind::unexpectedEnd},
        {"group at the top", "\x0B", ParseKind::invalidData},
        {"wire type 7 at the top", "\x0F", ParseKind::invalidData},
        {"group in a piece", ProtoWriter().bytes(1, "\x1C").data(), ParseKind::invalidData},
        {"wire type 6 in the trainer", ProtoWriter().bytes(2, "\x0E").data(), ParseKind::invalidData},
        {"score cut short in a piece", ProtoWriter().bytes(1, "\x15\x00\x00").data(), ParseKind::unexpectedEnd},
        {"text past the piece record", ProtoWriter().bytes(1, "\x0A\x05" "ab").data(), ParseKind::unexpectedEnd},
        {"type number beyond int64",
         ProtoWriter().message(1, ProtoWriter().varint(3, UINT64_MAX)).data(), ParseKind::invalidData},
        {"ill-formed piece text", ProtoWriter().message(1, pieceRecord("a\xC3(", 0, 1)).data(),
         ParseKind::invalidUtf8},
        {"surrogate in piece text", ProtoWriter().message(1, pieceRecord("\xED\xA0\x80", 0, 1)).data(),
         ParseKind::invalidUtf8},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFailure(c.data), c.kind) << c.name;

    // Unknown fields of every wire type are skipped at each level.
    ProtoWriter tolerant;
    // Unknown fields are skipped at the top level (7, 8, 9, 3), inside a piece (9, 8, 5) and
    // inside the trainer block (4, 5, 6). Field 1 sent as a varint is skipped too, instead of
    // being read as a piece record.
    tolerant.varint(7, 1).fixed64(8, 2).fixed32(9, 3).bytes(3, "normaliser")
        .message(1, ProtoWriter().varint(9, 1).fixed64(8, 1).bytes(5, "x").bytes(1, "ab").floatValue(2, -1))
        .message(2, ProtoWriter().fixed32(4, 1).fixed64(5, 1).bytes(6, "y").varint(35, 1))
        .varint(1, 5);  // field 1 with another wire type: skipped, no piece
    const auto model = SentencePieceProto::parseModel(bytesOf(tolerant.data()));
    ASSERT_EQ(model.pieces.size(), 1U);
    EXPECT_EQ(model.pieces[0].piece, "ab");
    EXPECT_FLOAT_EQ(model.pieces[0].score, -1);
    EXPECT_TRUE(model.byteFallback);
    // The tokenizer constructor lets ParseError escape rather than falling back to an empty model.
    EXPECT_THROW(SentencePieceTokenizer(bytesOf(std::string(11, '\xFF'))), SentencePieceProto::ParseError);
}

}  // namespace
}  // namespace tessaphone
