/*
 * Tests grammar loading and application. BinaryWriter builds transducer files byte by byte, so
 * each malformed field can be tried on its own. load_binary and load_gz must return either a
 * grammar or an error whose fixed prefix names the layer that failed. engine::apply is checked for
 * path choice, tie-breaking, output clean-up, negative cycles and shared use from many threads.
 * GrammarHolder is checked for building once under concurrent first use and for logging a failed
 * build once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/compress/Gzip.hpp"
#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TestGrammars.hpp"
#include "textnorm/fst/Grammar.hpp"
#include "textnorm/fst/GrammarHolder.hpp"
#include "textnorm/fst/Languages.hpp"

namespace {

using namespace tessaphone::testing;
using wordshaper::fst::GrammarHolder;
using wordshaper::fst::load_binary;
using wordshaper::fst::load_gz;
namespace engine = wordshaper::fst::engine;

// A hand-written OpenFST binary vector transducer (little-endian).
struct BinaryWriter {
    // The file built so far; each call appends to its end, so fields must be written in file
    // order.
    std::string bytes;
    template <class T>
    BinaryWriter& put(T value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    // Writes a 32-bit length followed by the characters, with no terminating NUL.
    BinaryWriter& text(std::string_view s) {
        put<std::int32_t>(static_cast<std::int32_t>(s.size()));
        bytes.append(s);
        return *this;
    }
    // Writes the fixed header: the leading constant the loader checks, the transducer and arc type
    // strings, version 2 and the fields after it, then the start state, the state count and a
    // final zero, 66 bytes in all.
    BinaryWriter& header(std::int64_t start, std::int64_t states) {
        put<std::int32_t>(2125659606).text("vector").text("standard");
        put<std::int32_t>(2).put<std::int32_t>(0).put<std::uint64_t>(3);
        return put<std::int64_t>(start).put<std::int64_t>(states).put<std::int64_t>(0);
    }
    // A state record is its final weight and its transition count, and exactly that many arc
    // records must follow it.
    BinaryWriter& state(float final, std::int64_t arcs) { return put(final).put(arcs); }
    // Each transition takes 16 bytes: input label, output label, weight and target, 4 bytes each.
    BinaryWriter& arc(std::int32_t in, std::int32_t out, float weight, std::int32_t target) {
        return put(in).put(out).put(weight).put(target);
    }
};

// An infinite final weight marks a state as not final.
constexpr float kInf = std::numeric_limits<float>::infinity();

// State 0 reads "a" and writes "b" into state 1 (final); state 1 has no transitions.
BinaryWriter aToB() {
    BinaryWriter w;
    w.header(0, 2).state(kInf, 1).arc('a', 'b', 0.5F, 1).state(0, 0);
    return w;
}

TEST(GrammarLoading, ReadsHandWrittenAndLibraryWrittenFiles) {
    const auto bytes = aToB().bytes;
    // 66 header bytes, 12 bytes for each of the two states, and 16 for the single transition.
    EXPECT_EQ(bytes.size(), 66u + 12u * 2 + 16u * 1);
    const auto loaded = load_gz(platform::compress::gzipMember(bytes, "a_to_b.fst"));
    ASSERT_TRUE(loaded.grammar) << loaded.error;
    EXPECT_EQ(loaded.grammar->stateCount(), 2);
    EXPECT_EQ(engine::apply(*loaded.grammar, "a"), "b");
    // State 0 has an arc only for a, so b is rejected.
    EXPECT_EQ(engine::apply(*loaded.grammar, "b"), std::nullopt);

    // A grammar written by the transducer library itself reads back with the same behaviour.
    const auto map = grammars::stringMap({{"twelve", "12"}, {"one", "1"}});
    // Packs the library-built grammar into a gzip member and loads it back through the same path
    // as the hand-written file.
    const auto again = load_gz(grammars::gzipped(*map, "map.fst"));
    ASSERT_TRUE(again.grammar) << again.error;
    EXPECT_EQ(again.grammar->transitionCount(), map->transitionCount());
    EXPECT_EQ(engine::apply(*again.grammar, "twelve"), "12");
    EXPECT_EQ(engine::apply(*again.grammar, "one"), "1");
}

TEST(GrammarLoading, RefusesDefectiveGzipWithTheGzipMessage) {
    const std::string good = platform::compress::gzipMember(aToB().bytes, "g.fst");
    std::string badCrc = good;
    // The gzip trailer is a CRC-32 followed by a 4-byte length, so the eighth byte from the end is
    // the first byte of the CRC.
    badCrc[badCrc.size() - 8] ^= 0x01;
    std::string corrupt = good;
    // The header is 10 bytes and the stored name g.fst with its NUL ends at byte 16, so byte 20
    // lies in the compressed data.
    corrupt[20] = static_cast<char>(0xFF);
    for (const std::string& member :
         {std::string(), std::string("not gzip at all"), good.substr(0, good.size() - 3), badCrc,
          corrupt, good + "x"}) {
        const auto loaded = load_gz(member);
        EXPECT_FALSE(loaded.grammar);
        // Every defect, from an empty member to one trailing byte, must be reported under the gzip
        // prefix rather than reach the binary reader.
        EXPECT_TRUE(loaded.error.starts_with("bundled grammar is valid gzip: ")) << loaded.error;
    }
}

TEST(GrammarLoading, RefusesMalformedTransducersBeforeAllocating) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated by one byte", aToB().bytes.substr(0, aToB().bytes.size() - 1)});
    cases.push_back({"one byte too many", aToB().bytes + "x"});
    cases.push_back({"header only", aToB().bytes.substr(0, 66)});
    {
        BinaryWriter w;  // claims a billion states in a tiny file
        // A billion 12-byte states cannot fit in the few bytes that follow, so the count has to be
        // checked against the remaining data before anything is sized from it.
        w.header(0, 1'000'000'000).state(0, 0);
        cases.push_back({"state count larger than the data", w.bytes});
    }
    {
        BinaryWriter w;  // claims 2^40 transitions
        w.header(0, 1).state(0, std::int64_t{1} << 40);
        cases.push_back({"transition count larger than the data", w.bytes});
    }
    {
        BinaryWriter w;
        w.header(0, 1).state(0, 1).arc('a', 'b', 0, 5);
        cases.push_back({"target out of range", w.bytes});
    }
    {
        BinaryWriter w;
        // Input labels must fit in a byte; 256 is one above that range.
        w.header(0, 1).state(0, 1).arc(256, 'b', 0, 0);
        cases.push_back({"input label above 255", w.bytes});
    }
    {
        BinaryWriter w;
        w.header(0, 1).state(0, 1).arc('a', -1, 0, 0);
        cases.push_back({"negative output label", w.bytes});
    }
    {
        BinaryWriter w;
        w.header(0, 1).state(0, 1).arc('a', 'a', std::nanf(""), 0);
        cases.push_back({"NaN transition weight", w.bytes});
    }
    {
        BinaryWriter w;
        w.header(0, 1).state(std::nanf(""), 0);
        cases.push_back({"NaN final weight", w.bytes});
    }
    {
        BinaryWriter w;
        w.header(3, 1).state(0, 0);
        cases.push_back({"start out of range", w.bytes});
    }
    {
        BinaryWriter w;
        w.header(-1, 0);
        cases.push_back({"no states", w.bytes});
    }
    {
        std::string bytes = aToB().bytes;
        // Zeroing the first byte breaks the leading constant.
        bytes[0] = 0;
        cases.push_back({"wrong magic", bytes});
    }
    {
        BinaryWriter w;
        w.put<std::int32_t>(2125659606).text("const").text("standard");
        w.put<std::int32_t>(2).put<std::int32_t>(0).put<std::uint64_t>(3);
        w.put<std::int64_t>(0).put<std::int64_t>(1).put<std::int64_t>(0).state(0, 0);
        cases.push_back({"not a vector transducer", w.bytes});
    }
    {
        BinaryWriter w;
        w.put<std::int32_t>(2125659606).text("vector").text("log");
        w.put<std::int32_t>(2).put<std::int32_t>(0).put<std::uint64_t>(3);
        w.put<std::int64_t>(0).put<std::int64_t>(1).put<std::int64_t>(0).state(0, 0);
        cases.push_back({"not standard arcs", w.bytes});
    }
    {
        BinaryWriter w;
        w.put<std::int32_t>(2125659606).text("vector").text("standard");
        // This header differs from what header() writes only in the version field.
        w.put<std::int32_t>(1).put<std::int32_t>(0).put<std::uint64_t>(3);
        w.put<std::int64_t>(0).put<std::int64_t>(1).put<std::int64_t>(0).state(0, 0);
        cases.push_back({"version 1", w.bytes});
    }
    {
        BinaryWriter w;
        // A type string length of 2^30 with nothing after it must fail without reading past the
        // end of the data.
        w.put<std::int32_t>(2125659606).put<std::int32_t>(1 << 30);
        cases.push_back({"type string longer than the data", w.bytes});
    }
    for (const Case& c : cases) {
        const auto loaded = load_binary(c.bytes);
        EXPECT_FALSE(loaded.grammar) << c.what;
        // Each case must carry the OpenFST prefix, which tells a defect in the binary apart from
        // one in the gzip layer.
        EXPECT_TRUE(loaded.error.starts_with("bundled grammar is valid OpenFST binary: "))
            << c.what << ": " << loaded.error;
    }
    // A non-final state (infinite final weight) and a state without transitions are valid.
    BinaryWriter ok;
    // States 0 and 1 are not final, and state 2, the only final one, cannot be reached, so reading
    // x ends in state 1.
    ok.header(0, 3).state(kInf, 1).arc('x', 'y', 0, 1).state(kInf, 0).state(0, 0);
    const auto loaded = load_binary(ok.bytes);
    ASSERT_TRUE(loaded.grammar) << loaded.error;
    EXPECT_EQ(engine::apply(*loaded.grammar, "x"), std::nullopt);  // reaches only a non-final state
}

TEST(TransducerApplication, ChoosesTheBestPathAndReadsItsOutput) {
    struct Case {
        const char* what;
        std::vector<grammars::Mapping> mappings;
        std::string text;
        std::optional<std::string> expected;
    };
    using M = grammars::Mapping;
    // An empty output counts as no result. Of two paths with equal totals, the one ending in the
    // lower-numbered final state is chosen. A stray continuation byte in the output comes back as
    // the three-byte replacement character.
    const std::vector<Case> cases = {
        {"rejected text", {M{"abc", "x"}}, "abd", std::nullopt},
        {"epsilon-only output", {M{"abc", ""}}, "abc", std::nullopt},
        {"empty text accepted with output", {M{"", "empty"}}, "", "empty"},
        {"empty text rejected", {M{"a", "b"}}, "", std::nullopt},
        {"lower total wins", {M{"a", "cheap", 1}, M{"a", "dear", 2}}, "a", "cheap"},
        {"negative weight wins as its total says", {M{"a", "pos", 100}, M{"a", "neg", -1000}}, "a", "neg"},
        {"equal totals: lowest-numbered final state", {M{"a", "first"}, M{"a", "second"}}, "a", "first"},
        {"multi-byte character across transitions", {M{"e", "\xC3\xA9t\xC3\xA9"}}, "e", "\xC3\xA9t\xC3\xA9"},
        {"lone continuation byte", {M{"q", "a\x80z"}}, "q", "a\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        const auto grammar = grammars::stringMap(c.mappings);
        EXPECT_EQ(engine::apply(*grammar, c.text), c.expected) << c.what;
    }
    const auto identity = grammars::passThrough();
    EXPECT_EQ(engine::apply(*identity, "any text, ünïcode"), "any text, ünïcode");
    EXPECT_EQ(engine::apply(*identity, ""), std::nullopt);  // accepted, but writes nothing
    // A state first reached at a high total is improved later; what it reached is improved too.
    EXPECT_EQ(engine::apply(*grammars::cheaperDetourFoundLater(), "a"), "yzwq");
    EXPECT_EQ(engine::apply(*grammars::cheaperDetourFoundLater(), "b"), std::nullopt);
}

TEST(TransducerApplication, NegativeCyclesEndWithoutAResult) {
    // The loop's back pointers close on themselves; the walk gives up after as many steps as
    // there are states instead of running forever.
    EXPECT_EQ(engine::apply(*grammars::negativeCycle(), "a"), std::nullopt);
    EXPECT_EQ(engine::apply(*grammars::negativeCycle(), "b"), std::nullopt);
    // Nothing relaxes into the start state, so its own negative loop is never taken.
    EXPECT_EQ(engine::apply(*grammars::negativeLoopOnStart(), ""), std::nullopt);
}

TEST(TransducerApplication, SharedGrammarServesManyThreads) {
    const auto grammar = grammars::stringMap({{"one", "1"}, {"two", "2"}, {"three", "3"}});
    std::vector<std::jthread> threads;
    // Atomic because all eight threads may add to it at once.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread alternates between the two inputs, offset by its index, so the
                // threads mix both texts.
                const bool odd = (i + t) % 2 == 1;
                if (engine::apply(*grammar, odd ? "two" : "three") != (odd ? "2" : "3")) ++wrong;
            }
        });
    }
    // Clearing the jthreads joins them all before the count is read.
    threads.clear();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(GrammarHolders, BuildOnceUnderConcurrentFirstUse) {
    const std::string member =
        grammars::gzipped(*grammars::stringMap({{"hi", "hello"}}), "hi_verbalize.fst");
    GrammarHolder holder("test.fst", member);
    std::vector<const wordshaper::fst::Grammar*> seen(8, nullptr);
    {
        // The threads join when this vector leaves the block, before seen is checked.
        std::vector<std::jthread> threads;
        // All eight threads ask for the grammar at once, and each writes only its own slot.
        for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = holder.get(); });
    }
    // Only one build despite eight first calls, and every thread received the same pointer.
    EXPECT_EQ(holder.builds(), 1);
    ASSERT_NE(seen[0], nullptr);
    for (const auto* grammar : seen) EXPECT_EQ(grammar, seen[0]);
    EXPECT_EQ(engine::apply(*seen[0], "hi"), "hello");
}

TEST(GrammarHolders, DefectiveMemberStaysFailedAndLogsOnce) {
    RecordingLogSink sink;
    // Routes log output into sink while scoped lives, so the holder's messages can be counted.
    platform::log::ScopedLogSink scoped(sink);
    GrammarHolder holder("broken.fst", "definitely not gzip");
    EXPECT_EQ(holder.get(), nullptr);
    // A second call returns the stored failure, with no new build and no second log entry.
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(holder.builds(), 1);
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].message.find("bundled grammar is valid gzip"), std::string::npos);
}

}  // namespace
