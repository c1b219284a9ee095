/*
 * Exercises the Jieba HMM tables and segmenter. Tables are built in memory and encoded into three
 * binary images (start, trans and emit). These are then parsed or loaded from files, and the
 * decoded values are compared. MandarinJiebaHmm then segments text using designed tables whose
 * costs force a known cut pattern. The sizes pinned here are 16 bytes for start and 64 for trans,
 * that is four and sixteen 4-byte values, and 20 bytes per emit record; three records give the 60
 * bytes checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinJiebaHmm.hpp"

namespace tessaphone {
namespace {

using Row = MandarinJiebaHmmTables::Row;

// Tables under which runs of neutral characters pair up: start at begin, begin goes to end, end to
// begin. (Characters the table lacks cannot be cut by the transitions: their emission value dwarfs
// every transition in double precision, so all paths tie.)
MandarinJiebaHmmTables pairingTables() {
    // The first array is the start row, the second the 4 by 4 transitions, and the third the
    // per-character emission rows. 人 scores -20 in three states and 0 in the fourth, and the 人人天花
    // case shows each 人 coming out as a word of its own.
    return MandarinJiebaHmmTables({0, -20, -20, -10}, {{{-20, -10, 0, -20}, {-20, -10, -5, -20},
                                                        {0, -20, -20, -10}, {-5, -20, -20, -10}}},
                                  {{"你", {-1, -9, -9, -0.5}}, {"好", {-9, -9, -9, -0.5}}, {"天", {0, 0, 0, 0}}, {"花", {0, 0, 0, 0}},
                                   {"重", {0, 0, 0, 0}}, {"庆", {0, 0, 0, 0}}, {"业", {0, 0, 0, 0}},
                                   {"人", {-20, -20, -20, 0}}});
}

// Joins the words with | so a whole segmentation compares as one string; an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : "|") + word;
    return out;
}

TEST(MandarinJiebaHmmTests, MalformedImagesAreRefused) {
    const auto images = pairingTables().encoded();
    // Overwrites the 4-byte code point field of the first emit record. Both replacements are
    // values that the expected messages show being refused.
    std::string badCodePoint = images.emit;
    badCodePoint.replace(0, 4, std::string("\x00\xD8\x00\x00", 4));
    std::string beyond = images.emit;
    beyond.replace(0, 4, std::string("\x00\x00\x11\x00", 4));
    const struct {
        std::string start, trans, emit, message;
    } cases[] = {
        {images.start.substr(0, 15), images.trans, images.emit, "Jieba HMM table start has size 15 bytes, expected 16"},
        {images.start, images.trans.substr(0, 63), images.emit, "Jieba HMM table trans has size 63 bytes, expected 64"},
        {images.start, images.trans, images.emit + "x", "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {images.start, images.trans, badCodePoint, "Jieba HMM table emit codepoint U+d800 is truncated"},
        {images.start, images.trans, beyond, "Jieba HMM table emit codepoint U+110000 is truncated"},
    };
    for (const auto& c : cases) {
        try {
            MandarinJiebaHmmTables::parse(c.start, c.trans, c.emit);
            ADD_FAILURE() << c.message;
        } catch (const MandarinJiebaHmmTables::LoadError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // An empty emit image parses to an empty emission map instead of failing.
    EXPECT_TRUE(MandarinJiebaHmmTables::parse(images.start, images.trans, "").emit().empty());
}

TEST(MandarinJiebaHmmTests, EncodedImagesReadBack) {
    // The values include -1e30 and -3.14e38, which still fit a float, along with 0.3 and 16.5.
    // Read-back is compared after a float round trip, because the images store 4-byte floats and
    // the reader widens them to double.
    const MandarinJiebaHmmTables tables({0.1, -1e30, -2, -3.14e38}, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12},
                                                                      {13, 14, 15, 16.5}}},
                                        {{"好", {0.3, 0, 0, 1}}, {"你", {-1, -2, -3, -4}}, {"a", {1, 1, 1, 1}}});
    const auto images = tables.encoded();
    EXPECT_EQ(images.emit.size(), 60u);
    // The first record is "a" although it was listed last. Records are written in code point
    // order, each starting with its code point as four bytes, low byte first.
    EXPECT_EQ(images.emit.substr(0, 4), std::string("a\0\0\0", 4));  // sorted by code point
    testing::TemporaryDirectory dir;
    std::ofstream(dir / "jieba_hmm_start.bin", std::ios::binary) << images.start;
    std::ofstream(dir / "jieba_hmm_trans.bin", std::ios::binary) << images.trans;
    std::ofstream(dir / "jieba_hmm_emit.bin", std::ios::binary) << images.emit;
    const auto read = MandarinJiebaHmmTables::load(dir.path());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read.start()[i], static_cast<double>(static_cast<float>(tables.start()[i])));
        for (size_t j = 0; j < 4; ++j) EXPECT_EQ(read.trans()[i][j], static_cast<float>(tables.trans()[i][j]));
    }
    EXPECT_EQ(read.emit().at("好")[0], static_cast<double>(0.3f));
    EXPECT_EQ(read.emit().at("你")[3], -4.0);
    std::filesystem::remove(dir / "jieba_hmm_emit.bin");
    // With one of the three files gone, load throws std::system_error rather than a LoadError.
    EXPECT_THROW(MandarinJiebaHmmTables::load(dir.path()), std::system_error);
}

TEST(MandarinJiebaHmmTests, Segments) {
    const MandarinJiebaHmm pairing(pairingTables());
    // No transitions and no emissions, so every character is one the table lacks.
    const MandarinJiebaHmm flat(MandarinJiebaHmmTables({0, 0, 0, 0}, {}, {}));
    const struct {
        const MandarinJiebaHmm* hmm;
        std::string text;
        std::string expected;
    } cases[] = {
        {&pairing, "", ""},
        {&pairing, "天", "天"},
        {&pairing, "天花重庆", "天花|重庆"},
        {&pairing, "天花重庆业", "天花|重庆|业"},
        {&pairing, "你好天花", "你好|天花"},
        {&pairing, "人人天花", "人|人|天花"},
        {&pairing, "甲乙丙", "甲|乙丙"},
        {&flat, "天花", "天花"},
        {&flat, "天花重", "天|花重"},
    };
    // Besides matching the expected cuts, the words must concatenate back to the input, so segment
    // loses and repeats no bytes.
    for (const auto& c : cases) {
        const auto words = c.hmm->segment(c.text);
        EXPECT_EQ(joined(words), c.expected) << c.text;
        std::string whole;
        for (const auto& word : words) whole += word;
        EXPECT_EQ(whole, c.text);
    }
}

}  // namespace
}  // namespace tessaphone
