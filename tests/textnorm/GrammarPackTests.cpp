/*
 * Checks packGrammar, which reads a transducer written as tab-separated text lines and returns one
 * gzip member. The tests check the member's header fields and stored name, and that the unpacked
 * bytes load through load_binary or load_gz and apply as the lines say. They also check which
 * inputs it refuses, each with a runtime_error naming the reason.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/compress/Gzip.hpp"
#include "textnorm/fst/Grammar.hpp"
#include "textnorm/fst/tools/GrammarPack.hpp"

namespace {

using wordshaper::fst::tools::packGrammar;

std::string pack(const std::string& att, const std::string& name = "x.fst") {
    std::istringstream in(att);
    return packGrammar(in, name);
}

// Returns the message of the runtime_error that packing raised, or an empty string when packing
// succeeded; exceptions of any other type pass through.
std::string refusal(const std::string& att) {
    try {
        pack(att);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(GrammarPack, WritesOneMemberThatTheLoaderReadsAndAppliesOverBytes) {
    // "é" to "e", any other two-byte character kept, a space kept, and a final weight that was
    // pushed onto the state (moved onto an epsilon arc).
    const std::string member = pack(
        "0\t1\té\te\t0.5\n"
        "0\t2\tUTF8L2\tUTF8L2\t1\n"
        "2\t1\tUTF8C\tUTF8C\t0\n"
        "1\t0\t@_SPACE_@\t@_SPACE_@\n"
        "1\t2.5\n",
        "en_test.fst");
    // Ten fixed header bytes, then the eleven-character name and its terminating NUL.
    ASSERT_GE(member.size(), 10u + 12u);
    EXPECT_EQ(member.substr(0, 4), std::string("\x1f\x8b\x08\x08", 4));  // gzip, deflate, name
    EXPECT_EQ(member.substr(4, 4), std::string(4, '\0'));                 // modification time 0
    EXPECT_EQ(static_cast<unsigned char>(member[9]), 3);                  // Unix
    EXPECT_EQ(member.substr(10, 12), std::string("en_test.fst\0", 12));

    const std::string binary = platform::compress::gunzipMember(member);
    EXPECT_EQ(binary.substr(0, 4), std::string("\xd6\xfd\xb2\x7e", 4));
    const auto loaded = wordshaper::fst::load_binary(binary);
    ASSERT_TRUE(loaded.grammar) << loaded.error;
    using wordshaper::fst::engine::apply;
    // é has two paths: the direct arc at 0.5, and the byte-range path through state 2 at 1 + 0 =
    // 1. The lower total wins, so é becomes e.
    EXPECT_EQ(apply(*loaded.grammar, "é"), "e");
    // ñ goes from state 0 to 2 to 1 unchanged, the space arc returns to state 0, and é is then
    // read as before, ending in final state 1.
    EXPECT_EQ(apply(*loaded.grammar, "ñ é"), "ñ e");
    EXPECT_EQ(apply(*loaded.grammar, "€"), std::nullopt);  // a three-byte character is not in the range
}

TEST(GrammarPack, RefusesWhatTheEngineCannotRunOrThatHidesAMistake) {
    const struct {
        const char* att;
        const char* reason;
    } cases[] = {
        {"0\t1\t@_IDENTITY_SYMBOL_@\t@_IDENTITY_SYMBOL_@\n1\n", "not one character"},
        {"0\t1\ta\tMAJS\n1\n", "not one character"},
        {"0\t1\tUTF8C\tUTF8L2\n1\n", "byte-range symbol"},
        {"0\t1\ta\ta\n1\t0\tb\tb\t-1\n1\n", "negative weight"},
        {"0\t1\ta\ta\n1\t0\t@0@\tb\t1\n0\t1\t@0@\tc\t1\n1\n", "reads no input"},
        {"0\t1\tõ\tõ\n1\n", ""},  // F5 is above 244, but õ is C3 B5: accepted
        {"0\t1\tUTF8L4\tUTF8L4\n1\n", ""},
        {"0\t1\ta\ta\n", "accepts nothing"},
    };
    for (const auto& c : cases) {
        const std::string why = refusal(c.att);
        // An empty reason means the lines must pack without error.
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(why, "") << c.att;
        } else {
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.att << " gave: " << why;
        }
    }
}

TEST(GrammarPack, KeepsNegativeWeightsOutsideCycles) {
    // The -1000 arc lies on no cycle, so it is kept, and its path beats the weight-1 alternative.
    const std::string member = pack("0\t1\ta\tx\t-1000\n0\t1\ta\ty\t1\n1\n");
    const auto loaded = wordshaper::fst::load_gz(member);
    ASSERT_TRUE(loaded.grammar) << loaded.error;
    EXPECT_EQ(wordshaper::fst::engine::apply(*loaded.grammar, "a"), "x");
}

}  // namespace
