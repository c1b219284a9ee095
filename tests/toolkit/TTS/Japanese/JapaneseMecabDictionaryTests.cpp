/*
 * Checks the MeCab-format dictionary reader and the lattice tokenizer on assets written by the
 * test helpers. sys.dic lookups give entries shortest key first with costs and features, char.bin
 * gives per-scalar category info, and matrix.bin gives connection costs. Malformed or mismatched
 * files are refused with kind modelNotLoaded and a fixed message. Random keys check the
 * double-array trie, and patched header words check that extreme trie values stay in bounds. A
 * reference lattice written the straightforward way is compared with JapaneseTokenizer on
 * generated text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/MecabDictionaryWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTokenizer.hpp"

namespace tessaphone {
namespace {

using testing::MecabWord;

// The word list that mecabLexiconBytes packs into sys.dic below.
const std::vector<MecabWord>& words() { return testing::japaneseToneWords(); }

// Both context counts default to 4, the size the matrix is written with. The refusal test passes
// other counts to force a mismatch.
void writeDictionary(const std::filesystem::path& dir, uint32_t sysContexts = 4, uint32_t unkContexts = 4) {
    testing::writeJapaneseToneAssets(dir, sysContexts, unkContexts);
}

// Returns name() of the DuvozaVirError the action throws, after checking its kind. It returns ""
// and records a failure when nothing is thrown. Other exception types are not caught and fail the
// test.
std::string expectRefusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const DuvozaVirError& error) {
        EXPECT_EQ(error.kind(), DuvozaVirError::Kind::modelNotLoaded);
        return error.name();
    }
    ADD_FAILURE() << "no error";
    return "";
}

// Writes the value in host byte order at byte offset at, with no bounds check, so at + 4 must lie
// within bytes.
void patch32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

TEST(JapaneseMecabDictionaryTests, LooksUpWordsFeaturesCategoriesAndCosts) {
    testing::TemporaryDirectory dir;
    writeDictionary(dir.path());
    const JapaneseMecabDictionary dictionary(dir.path());
    EXPECT_EQ(dictionary.categoryNames().size(), 8u);
    EXPECT_EQ(dictionary.categoryNames()[7], "KATAKANA");

    const std::string text = "東京の学校へ行った";
    const auto& system = dictionary.system();
    // entries(text, 0) is a prefix search from byte 0, giving one entry per key that starts there.
    const auto atStart = system.entries(text, 0);
    ASSERT_EQ(atStart.size(), 2u);  // 東, then 東京: shortest key first
    // byteLength counts UTF-8 bytes: 東 is 3 and 東京 is 6.
    EXPECT_EQ(atStart[0].byteLength, 3);
    EXPECT_EQ(atStart[0].cost, 300);
    EXPECT_EQ(atStart[1].byteLength, 6);
    EXPECT_EQ(system.feature(atStart[1].featureOffset),
              (JapaneseMecabDictionary::Feature{"名詞", "トーキョー", "トウキョウ"}));
    // Without a position, entries looks up the whole string as one key.
    const auto itta = system.entries("行っ");
    ASSERT_EQ(itta.size(), 2u);  // one key with two tokens, in token order
    EXPECT_EQ(itta[1].cost, 90);
    EXPECT_EQ(system.feature(itta[1].featureOffset), (JapaneseMecabDictionary::Feature{"動詞", "オコナッ", ""}));
    EXPECT_EQ(system.feature(system.entries("た")[0].featureOffset), (JapaneseMecabDictionary::Feature{"助動詞", "", "タ"}));
    EXPECT_EQ(system.feature(system.entries("らーめん")[0].featureOffset).pron, "");
    // An offset equal to featuresLength, one past the last feature, gives an empty Feature instead
    // of failing.
    EXPECT_EQ(system.feature(system.featuresLength()), JapaneseMecabDictionary::Feature{});
    // 行 is only a prefix of the key 行っ, not a key of its own, so the exact lookup finds nothing.
    EXPECT_TRUE(system.entries("行").empty());
    EXPECT_TRUE(system.entries(text, 9).size() == 1);  // の
    EXPECT_EQ(dictionary.unknown().entries("DEFAULT").size(), 1u);

    EXPECT_EQ(dictionary.charInfo(U'の'), (JapaneseMecabDictionary::CharInfo{0b1000000, 6, 2, true, false}));
    // A BMP noncharacter and a scalar above U+FFFF both resolve to the same info as scalar 0.
    EXPECT_EQ(dictionary.charInfo(0xFFFF), dictionary.charInfo(0));
    EXPECT_EQ(dictionary.charInfo(0x1F600), dictionary.charInfo(0));
    EXPECT_TRUE(dictionary.charInfo(0).invoke);
    EXPECT_EQ(dictionary.connectionCost(3, 2), 32);
    // Context 4 lies outside the 4×4 matrix, and the lookup gives 0 instead of failing.
    EXPECT_EQ(dictionary.connectionCost(4, 0), 0);
}

TEST(JapaneseMecabDictionaryTests, MalformedFilesAreRefused) {
    testing::TemporaryDirectory dir;
    // A complete sys.dic image for 4×4 contexts. Its first 72 bytes are the header, so 71 bytes
    // are truncated.
    const std::string good = testing::mecabLexiconBytes(words(), 4, 4);
    std::string version = good.substr(0, 72);
    patch32(version, 4, 101);
    std::string oddDarts = good;
    // The header word at offset 24 is the one the wrapping case below treats as D. Set to 12, it
    // makes the reader report an empty section.
    patch32(oddDarts, 24, 12);
    // 72 + D + T + F wraps in 32 bits to the real size.
    std::string wrapping = good;
    // d is 2^31 plus half the remaining bytes, rounded down to a multiple of 8.
    const uint32_t d = 0x80000000u + static_cast<uint32_t>(good.size() - 72 - 16 - 8) / 2 / 8 * 8;
    patch32(wrapping, 24, d);
    patch32(wrapping, 28, 16);
    // F is chosen so that 72 + D + 16 + F equals the file size plus 2^32. In 32 bits that sum
    // equals the real size, so only a 64-bit sum catches it, and the message prints that 64-bit
    // value.
    patch32(wrapping, 32, static_cast<uint32_t>(0x100000000ull - d + (good.size() - 72 - 16)));
    const uint64_t wrappedSum = 72ull + d + 16 + (0x100000000ull - d + (good.size() - 72 - 16));
    const struct {
        std::string name, bytes, message;
    } cases[] = {
        {"sys.dic", good.substr(0, 71), "MeCab dictionary sys.dic is truncated"},
        {"sys.dic", version, "MeCab dictionary sys.dic has version 101, expected 102"},
        {"sys.dic", oddDarts, "MeCab dictionary sys.dic has an empty section"},
        {"unk.dic", good + "x", "MeCab dictionary unk.dic is " + std::to_string(good.size() + 1) +
                                    " bytes, header implies " + std::to_string(good.size())},
        {"sys.dic", wrapping, "MeCab dictionary sys.dic is " + std::to_string(good.size()) + " bytes, header implies " +
                                  std::to_string(wrappedSum)},
        {"char.bin", "abc", "MeCab char.bin is truncated"},
        {"char.bin", std::string(262144, '\0'), "MeCab char.bin is 262144 bytes with 0 categories"},
        {"char.bin", std::string("\x02\0\0\0", 4) + std::string(262207 - 4, '\0'),
         "MeCab char.bin is 262207 bytes with 2 categories"},
        {"matrix.bin", "ab", "MeCab matrix.bin is truncated"},
        {"matrix.bin", std::string("\x02\0\x03\0", 4) + std::string(11, '\0'), "MeCab matrix.bin is 15 bytes for 2\u00D73 contexts"},
        // 2 x 65535 x 32769 wraps in 32 bits to 65534.
        {"matrix.bin", std::string("\xFF\xFF\x01\x80", 4) + std::string(65534, '\0'),
         "MeCab matrix.bin is 65538 bytes for 65535\u00D732769 contexts"},
        {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
    };
    // Each case overwrites the file under its name, then validates it by that name.
    for (const auto& c : cases) {
        testing::writeBytes(dir / c.name, c.bytes);
        EXPECT_EQ(expectRefusal([&] { JapaneseMecabDictionary::validateAsset(c.name, dir / c.name); }), c.message);
    }
    testing::writeBytes(dir / "matrix.bin", std::string("\x02\0\x03\0", 4) + std::string(12, '\0'));
    // 16 bytes is accepted: a 4-byte header for 2×3 contexts plus 6 two-byte costs. In the refused
    // case, 65535 × 32769 × 2 is 4295032830, which exceeds 2^32 by 65534.
    JapaneseMecabDictionary::validateAsset("matrix.bin", dir / "matrix.bin");
    testing::writeBytes(dir / "other.txt", "x");
    // A name the validator does not know passes with no checks.
    JapaneseMecabDictionary::validateAsset("other.txt", dir / "other.txt");
    // A missing file surfaces as std::system_error, not as a refusal.
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", dir / "none.dic"), std::system_error);

    // sys.dic is written for 5 contexts while matrix.bin keeps 4. The second call below does the
    // same for unk.dic with 3.
    writeDictionary(dir.path(), 5, 4);
    EXPECT_EQ(expectRefusal([&] { JapaneseMecabDictionary dictionary(dir.path()); }),
              "MeCab dictionary contexts 5\u00D75 do not match matrix.bin 4\u00D74");
    writeDictionary(dir.path(), 4, 3);
    EXPECT_EQ(expectRefusal([&] { JapaneseMecabDictionary dictionary(dir.path()); }),
              "MeCab dictionary contexts 3\u00D73 do not match matrix.bin 4\u00D74");
}

// Thousands of keys with shared prefixes, of characters of one to four bytes, packed into one double
// array: each key finds its own token, every prefix search finds exactly the keys it passes, and
// strings that are no key find nothing.
TEST(JapaneseMecabDictionaryTests, EveryWrittenKeyIsFoundAndNoOther) {
    // A fixed seed makes the 3000 keys and 2000 probes the same on every run.
    std::mt19937 random(5);
    // The scalars take one to four UTF-8 bytes: é 2, の, 東, ー and ｱ 3, U+20000 4, plus single ASCII
    // letters.
    std::vector<std::string> alphabet = {"\u00E9", "の", "東", "ー", "ｱ", "\U00020000"};
    for (char c = 'a'; c <= 'p'; ++c) alphabet.emplace_back(1, c);
    const auto randomText = [&](size_t maxCharacters) {
        std::string text;
        for (size_t k = 0, n = 1 + random() % maxCharacters; k < n; ++k)
            text += alphabet[random() % alphabet.size()];
        return text;
    };
    std::map<std::string, int16_t> costs;
    while (costs.size() < 3000) costs.emplace(randomText(5), static_cast<int16_t>(costs.size()));
    std::vector<MecabWord> keys;
    for (const auto& [key, cost] : costs) keys.push_back({key, 1, 2, cost, "名詞,*,*"});
    testing::TemporaryDirectory dir;
    testing::writeBytes(dir / "sys.dic", testing::mecabLexiconBytes(keys, 4, 4));
    const JapaneseMecabDictionary::Lexicon lexicon(dir / "sys.dic");

    for (const auto& [key, cost] : costs) {
        const auto found = lexicon.entries(key);
        ASSERT_EQ(found.size(), 1u) << key;
        EXPECT_EQ(found[0].cost, cost) << key;
        EXPECT_EQ(found[0].byteLength, static_cast<int64_t>(key.size())) << key;
    }
    for (int probe = 0; probe < 2000; ++probe) {
        const std::string text = randomText(8);
        std::vector<int64_t> expected;
        // The oracle tries every byte length of the probe in ascending order, matching the
        // shortest-first order of entries.
        for (size_t length = 1; length <= text.size(); ++length) {
            if (costs.count(text.substr(0, length))) expected.push_back(static_cast<int64_t>(length));
        }
        std::vector<int64_t> lengths;
        for (const auto& entry : lexicon.entries(text, 0)) lengths.push_back(entry.byteLength);
        EXPECT_EQ(lengths, expected) << text;
        // A probe that is not itself a key must find nothing on exact lookup, even when some
        // prefix of it is a key.
        if (!costs.count(text)) {
            EXPECT_TRUE(lexicon.entries(text).empty()) << text;
        }
    }
}

TEST(JapaneseMecabDictionaryTests, ExtremeTrieValuesStayInsideTheUnits) {
    testing::TemporaryDirectory dir;
    writeDictionary(dir.path());
    std::string bytes = testing::mecabLexiconBytes(words(), 4, 4);
    // The root's base near the top of the signed range: b + byte must not wrap to a valid index.
    std::string high = bytes;
    // The word at offset 72 is the root's base. Near INT32_MAX, adding a byte value would wrap if
    // done in 32 bits.
    patch32(high, 72, 0x7FFFFFF0u);
    testing::writeBytes(dir / "sys.dic", high);
    {
        const JapaneseMecabDictionary dictionary(dir.path());
        EXPECT_TRUE(dictionary.system().entries("東京", 0).empty());
    }
    // The root's base negative; its own unit a leaf with the smallest base, whose value -base - 1
    // does not fit 32 bits.
    std::string low = bytes;
    // 0x80000000 makes the root's base INT32_MIN.
    patch32(low, 72, 0x80000000u);
    testing::writeBytes(dir / "sys.dic", low);
    {
        const JapaneseMecabDictionary dictionary(dir.path());
        EXPECT_TRUE(dictionary.system().entries("東京", 0).empty());
    }
    std::string leaf = bytes;
    // The root's base becomes 1, and the unit 8 bytes on is patched to base INT32_MIN with 1 in
    // its next word.
    patch32(leaf, 72, 1);
    patch32(leaf, 72 + 8, 0x80000000u);
    patch32(leaf, 72 + 12, 1);
    testing::writeBytes(dir / "sys.dic", leaf);
    const JapaneseMecabDictionary dictionary(dir.path());
    const auto hits = dictionary.system().commonPrefixSearch("", 0);
    ASSERT_EQ(hits.size(), 1u);
    // The leaf value is -base - 1 computed in 64 bits: -(-2147483648) - 1 = 2147483647.
    EXPECT_EQ(hits[0].first, 2147483647);
    // That value, used as a token index, lies past the token table, so entries returns nothing.
    EXPECT_TRUE(dictionary.system().entries("", 0).empty());  // token indices past the end are skipped
}

// The tokenizer as first written: the group run rescanned from every scalar, and the end-table
// list copied forward over white space. The real one must agree with it.
std::vector<JapaneseTokenizer::Word> literalTokenize(const JapaneseMecabDictionary& dictionary, std::string_view text) {
    struct Node {
        size_t start, end;
        int64_t cost, rightID, featureOffset;
        bool isUnknown;
        int64_t charType, previous;
    };
    if (text.empty()) return {};
    // Node 0 is the start of text: it ends at byte 0 with cost 0 and right context 0, and has no
    // previous node.
    std::vector<Node> nodes = {{0, 0, 0, 0, -1, false, 0, -1}};
    // table maps each byte end position to the indices of nodes ending there.
    std::map<size_t, std::vector<int64_t>> table = {{0, {0}}};
    std::vector<std::pair<size_t, char32_t>> scalars;
    for (size_t at = 0; at < text.size();) {
        const auto decoded = platform::text::decodeScalar(text, at);
        scalars.emplace_back(at, decoded.scalar);
        at += decoded.length;
    }
    for (size_t i = 0; i < scalars.size(); ++i) {
        const auto [p, value] = scalars[i];
        const size_t n = (i + 1 < scalars.size() ? scalars[i + 1].first : text.size()) - p;
        // A position that no path reaches gets no nodes.
        if (table[p].empty()) continue;
        // White space adds no node. Every path ending before it is carried to the byte after it,
        // so the scalars on either side connect directly.
        if (platform::text::scalar::isWhitespace(value)) {
            auto copy = table[p];
            table[p + n].insert(table[p + n].end(), copy.begin(), copy.end());
            continue;
        }
        struct Candidate {
            int64_t length, left, right, cost, feature;
            bool unknown;
        };
        std::vector<Candidate> candidates;
        for (const auto& e : dictionary.system().entries(text, p)) {
            candidates.push_back({e.byteLength, e.leftID, e.rightID, e.cost, e.featureOffset, false});
        }
        const auto info = dictionary.charInfo(value);
        // Unknown-word candidates are added when no dictionary key starts here, or when the
        // scalar's category has invoke set even if keys exist.
        if (candidates.empty() || info.invoke) {
            // The mask is the bit of the scalar's default category. Categories from 32 up give an
            // empty mask, so belongs is false and only the one-scalar fallback remains.
            const int64_t mask = info.defaultCategory < 32 ? (int64_t{1} << info.defaultCategory) : 0;
            const auto belongs = [&](size_t k) { return (dictionary.charInfo(scalars[k].second).categoryMask & mask) != 0; };
            const auto endOf = [&](size_t k) { return k < scalars.size() ? scalars[k].first : text.size(); };
            std::set<int64_t> lengths;
            // With group set, the whole run of scalars in the category gives one candidate length.
            // For example, ぬぬぬぬぬ becomes a single unknown word.
            if (info.group) {
                size_t k = i;
                while (k < scalars.size() && belongs(k)) ++k;
                if (endOf(k) > p) lengths.insert(static_cast<int64_t>(endOf(k) - p));
            }
            // Lengths of 1 up to info.length scalars are added, stopping at the first scalar
            // outside the category. The set drops duplicates and keeps the lengths in ascending
            // order.
            for (int64_t l = 1; l <= info.length; ++l) {
                const size_t k = i + static_cast<size_t>(l) - 1;
                if (k >= scalars.size() || !belongs(k)) break;
                lengths.insert(static_cast<int64_t>(endOf(k + 1) - p));
            }
            if (lengths.empty()) lengths.insert(static_cast<int64_t>(n));
            const auto& names = dictionary.categoryNames();
            // A category index past the name list falls back to the DEFAULT entries.
            const auto name = static_cast<size_t>(info.defaultCategory) < names.size()
                                  ? names[static_cast<size_t>(info.defaultCategory)]
                                  : std::string("DEFAULT");
            for (const auto length : lengths) {
                for (const auto& e : dictionary.unknown().entries(name)) {
                    candidates.push_back({length, e.leftID, e.rightID, e.cost, e.featureOffset, true});
                }
            }
        }
        for (const auto& c : candidates) {
            int64_t best = -1, bestCost = 0;
            for (const auto index : table[p]) {
                const auto& node = nodes[static_cast<size_t>(index)];
                const int64_t cost = node.cost + c.cost + dictionary.connectionCost(node.rightID, c.left);
                // Each candidate links to the cheapest predecessor by path cost plus word cost
                // plus connection cost. The strict < keeps the earliest index on a tie.
                if (best < 0 || cost < bestCost) best = index, bestCost = cost;
            }
            nodes.push_back({p, p + static_cast<size_t>(c.length), bestCost, c.right, c.feature, c.unknown,
                             info.defaultCategory, best});
            table[p + static_cast<size_t>(c.length)].push_back(static_cast<int64_t>(nodes.size() - 1));
        }
    }
    int64_t last = -1, lastCost = 0;
    for (const auto index : table[text.size()]) {
        // Skipping node 0 means empty or all-white-space text leaves last at -1 and yields no
        // words.
        if (index == 0) continue;
        const int64_t cost = nodes[static_cast<size_t>(index)].cost +
                             dictionary.connectionCost(nodes[static_cast<size_t>(index)].rightID, 0);
        if (last < 0 || cost < lastCost) last = index, lastCost = cost;
    }
    std::vector<JapaneseTokenizer::Word> words;
    // The path is followed back through previous and each word is inserted at the front, so words
    // come out in text order.
    for (int64_t index = last; index > 0; index = nodes[static_cast<size_t>(index)].previous) {
        const auto& node = nodes[static_cast<size_t>(index)];
        JapaneseTokenizer::Word word{std::string(text.substr(node.start, node.end - node.start)), "", "",
                                     node.charType, node.isUnknown};
        // Unknown words keep empty pron and kana.
        if (!node.isUnknown) {
            const auto feature = dictionary.system().feature(node.featureOffset);
            word.pron = feature.pron;
            word.kana = feature.kana;
        }
        words.insert(words.begin(), word);
    }
    return words;
}

// Joins surfaces with "|" and marks unknown words with "?".
std::string surfaces(const std::vector<JapaneseTokenizer::Word>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : "|") + word.surface + (word.isUnknown ? "?" : "");
    return out;
}

TEST(JapaneseTokenizerTests, FindsTheCheapestPath) {
    testing::TemporaryDirectory dir;
    writeDictionary(dir.path());
    const JapaneseTokenizer tokenizer(std::make_shared<JapaneseMecabDictionary>(dir.path()));
    const auto words = tokenizer.tokenize("東京の学校へ行った");
    const std::vector<JapaneseTokenizer::Word> expected = {
        {"東京", "トーキョー", "トウキョウ", 2, false}, {"の", "ノ", "ノ", 6, false},
        {"学校", "ガッコー", "ガッコウ", 2, false},     {"へ", "エ", "ヘ", 6, false},
        {"行っ", "イッ", "イッ", 2, false},            {"た", "", "タ", 6, false},
    };
    EXPECT_EQ(words, expected);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  \n\u3000", ""},
        {" 東京  の\n", "東京|の"},
        {"時", "時"},  // two equally cheap readings: the first token stays
        {"ぬぬぬぬぬ", "ぬぬぬぬぬ?"},
        {"東京abc", "東京|abc?"},
        {"1+2", "1?|+?|2?"},
        {"ラーメン", "ラーメン?"},
        {"※※", "※?|※?"},
        {"〓", "〓?"},
        {"\U0001F600", "\U0001F600?"},
        {"京", "京?"},
    };
    for (const auto& [text, expectedSurfaces] : cases) EXPECT_EQ(surfaces(tokenizer.tokenize(text)), expectedSurfaces) << text;
    EXPECT_EQ(tokenizer.tokenize("時")[0].pron, "ジ");
    EXPECT_EQ(tokenizer.tokenize("ぬぬ")[0].pron, "");  // unknown words carry no reading
}

TEST(JapaneseTokenizerTests, AgreesWithTheLiteralLatticeOnGeneratedText) {
    testing::TemporaryDirectory dir;
    writeDictionary(dir.path());
    const JapaneseMecabDictionary dictionary(dir.path());
    // The no-op deleter lets the shared_ptr borrow the local dictionary, which is declared first
    // and so outlives the tokenizer.
    const JapaneseTokenizer tokenizer(std::shared_ptr<const JapaneseMecabDictionary>(&dictionary, [](const auto*) {}));
    // The pieces mix dictionary words, unknown scalars and runs of white space, so the generated
    // text exercises grouping, invoke and white-space carrying together.
    const std::vector<std::string> pieces = {"東", "京", "の", "学", "校", "へ", "行っ", "た", "時", "ぬ", "ラ",
                                             "ー", "a", " ", "  ", "\n", "※", "〓", "らーめん", "x"};
    uint32_t seed = 12345;
    for (int round = 0; round < 40; ++round) {
        std::string text;
        for (int i = 0; i < 60; ++i) {
            // The same generator constants as the grouping test, with another seed.
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % pieces.size()];
        }
        EXPECT_EQ(tokenizer.tokenize(text), literalTokenize(dictionary, text)) << text;
    }
}

}  // namespace
}  // namespace tessaphone
