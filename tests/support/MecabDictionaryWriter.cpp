/*
 * Builds MeCab binary dictionary images in memory and writes them out for tests. mecabLexiconBytes
 * groups the words by surface, lays out 16-byte token records and a feature string table, and
 * indexes the surfaces with a double-array trie that DoubleArray builds recursively over the
 * sorted keys. The result gets a 72-byte header in front. mecabCharBytes and mecabMatrixBytes
 * write the character table and the cost matrix, and writeJapaneseToneAssets combines them into
 * one folder of fixed test data.
 */
#include "tests/support/MecabDictionaryWriter.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace tessaphone::testing {

namespace {

// Writes little-endian, low byte first, so 0x1234 gives the bytes 0x34, 0x12. put32 writes the low
// half first, then the high half.
void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

// A double array built depth first: each node's children take the first base, at or past `nextCheck`,
// whose slots are all free. `nextCheck` moves forward past regions that are almost full, so the
// search does not rescan the packed front of the array for every node.
struct DoubleArray {
    // Per-slot base: for an inner node, the offset that its children's codes are added to; for a
    // key's end slot, a negative value that holds the key's payload.
    std::vector<int32_t> base{0};
    // Per-slot check: the base of the parent that placed a child in this slot. Slot 0, the root,
    // keeps 0.
    std::vector<uint32_t> check{0};
    // Whether a slot holds a child. Slot 0 is the root and counts as used from the start.
    std::vector<bool> used{true};
    // Indexed by base, not by slot: it marks bases already given to a node, so no two nodes share
    // one. Base 0 is marked from the start.
    std::vector<bool> baseTaken{true};
    // The slot where findBase starts looking; it never moves backwards, because each search starts
    // at or past it.
    size_t nextCheck = 1;

    // Grows the three slot vectors to cover `index`, at least doubling them, with the new slots
    // free and zeroed. baseTaken is grown separately in build.
    void reserve(size_t index) {
        if (index >= base.size()) {
            const size_t size = std::max(index + 1, base.size() * 2);
            base.resize(size, 0);
            check.resize(size, 0);
            used.resize(size, false);
        }
    }

    // One distinct code under a node: 0 for a key that ends at this depth, otherwise the next byte
    // plus 1 (1 to 256).
    struct Child {
        int code;
        size_t begin, end;  // the key range below it
    };

    // The first base of the children's codes (ascending) whose slots are all free.
    int32_t findBase(const std::vector<Child>& children) {
        const auto firstCode = static_cast<size_t>(children.front().code);
        // Starts one before the first candidate because the loop increments first. With first code
        // 3 and nextCheck 1, the first slot tried is 4, which means base 1.
        size_t position = std::max(firstCode + 1, nextCheck) - 1;
        size_t usedSeen = 0;
        bool freeSeen = false;
        for (;;) {
            ++position;
            reserve(position);
            if (used[position]) {
                ++usedSeen;
                continue;
            }
            // The first free slot met in this scan becomes the start for later searches.
            if (!freeSeen) {
                nextCheck = position;
                freeSeen = true;
            }
            // The candidate base puts the first child at `position`; the remaining children land
            // at b + code and are checked below.
            const size_t b = position - firstCode;
            // A base that another node already owns is skipped even when its slots are free, since
            // check stores only the base and could not tell the two nodes' children apart.
            if (b < baseTaken.size() && baseTaken[b]) continue;
            bool fits = true;
            for (size_t i = 1; i < children.size() && fits; ++i) {
                reserve(b + static_cast<size_t>(children[i].code));
                fits = !used[b + static_cast<size_t>(children[i].code)];
            }
            if (!fits) continue;
            // Past a stretch at least 95 % full, later searches start here.
            if (usedSeen * 20 >= (position - nextCheck + 1) * 19) nextCheck = position;
            return static_cast<int32_t>(b);
        }
    }

    // Builds the node of the keys [begin, end) (sorted, sharing `depth` bytes); returns its base.
    int32_t build(const std::vector<std::pair<std::string, uint32_t>>& keys, size_t begin, size_t end, size_t depth) {
        // Sorted keys give the codes in ascending order (a key that ends here, code 0, first).
        std::vector<Child> children;
        for (size_t i = begin; i < end; ++i) {
            // The byte is read unsigned, so 0xE6 gets code 0xE7 = 231. A key exactly `depth` bytes
            // long gets code 0.
            const int code = keys[i].first.size() == depth ? 0 : static_cast<uint8_t>(keys[i].first[depth]) + 1;
            // Keys that share a code are adjacent because the range is sorted, so each child
            // covers one contiguous run [begin, end).
            if (children.empty() || children.back().code != code) {
                children.push_back({code, i, i + 1});
            } else {
                children.back().end = i + 1;
            }
        }
        const int32_t b = findBase(children);
        const auto taken = static_cast<size_t>(b);
        // baseTaken grows by doubling, like the slot vectors.
        if (taken >= baseTaken.size()) baseTaken.resize(std::max(taken + 1, baseTaken.size() * 2), false);
        baseTaken[taken] = true;
        // All children are claimed before any of them is expanded, so the recursive calls below
        // cannot place a grandchild in a sibling's slot.
        for (const auto& child : children) {
            used[static_cast<size_t>(b + child.code)] = true;
            check[static_cast<size_t>(b + child.code)] = static_cast<uint32_t>(b);
        }
        for (const auto& child : children) {
            const auto slot = static_cast<size_t>(b + child.code);
            if (child.code == 0) {
                // A key end stores -(payload) - 1, so payload 0 becomes -1 and every leaf base is
                // negative, while inner bases from findBase are at least 1.
                base[slot] = -static_cast<int32_t>(keys[child.begin].second) - 1;
            } else {
                // The recursion goes one level per byte, so its depth is the longest surface's
                // length plus one.
                base[slot] = build(keys, child.begin, child.end, depth + 1);
            }
        }
        return b;
    }

    // The units up to the last one in use.
    size_t size() const {
        // Drops the trailing free slots left by the doubling in reserve; the root slot always
        // stays.
        size_t n = used.size();
        while (n > 1 && !used[n - 1]) --n;
        return n;
    }
};

}  // namespace

std::string mecabLexiconBytes(const std::vector<MecabWord>& words, uint32_t leftSize, uint32_t rightSize) {
    // std::map orders its keys with char_traits<char>, which compares bytes as unsigned. That is
    // the ascending code order the trie needs. Words with the same surface keep their input order.
    std::map<std::string, std::vector<const MecabWord*>> bySurface;
    for (const auto& word : words) bySurface[word.surface].push_back(&word);
    std::string tokens;
    std::string features;
    std::vector<std::pair<std::string, uint32_t>> keys;
    uint32_t tokenIndex = 0;
    for (const auto& [surface, list] : bySurface) {
        // The token count lives in the low 8 bits of the trie payload, so one surface can hold at
        // most 255 tokens.
        if (list.size() > 255) throw std::invalid_argument("too many tokens for one key");
        // The payload is the index of the surface's first token shifted left 8, OR its token
        // count. For example, a surface whose two tokens start at token 5 gets 5 << 8 | 2 = 1282.
        keys.emplace_back(surface, (tokenIndex << 8) | static_cast<uint32_t>(list.size()));
        for (const auto* word : list) {
            // Each token record is 16 bytes: left ID, right ID, a zero, the cost, the feature's
            // byte offset in the feature table, and a zero word.
            put16(tokens, word->leftID);
            put16(tokens, word->rightID);
            put16(tokens, 0);
            put16(tokens, static_cast<uint16_t>(word->cost));
            put32(tokens, static_cast<uint32_t>(features.size()));
            put32(tokens, 0);
            // Features are NUL-terminated and packed back to back, so each offset points at the
            // start of its own string.
            features += word->feature;
            features += '\0';
            ++tokenIndex;
        }
    }
    DoubleArray array;
    // With no words, the root keeps base 0 and the trie is the single root unit.
    if (!keys.empty()) array.base[0] = array.build(keys, 0, keys.size(), 0);
    std::string trie;
    const size_t units = array.size();
    // Each unit is 8 bytes: the base as its two's-complement bits, then the check.
    for (size_t i = 0; i < units; ++i) {
        put32(trie, static_cast<uint32_t>(array.base[i]));
        put32(trie, array.check[i]);
    }
    // An empty feature table is written as one zero byte.
    if (features.empty()) features = std::string(1, '\0');
    std::string out;
    // Ten 32-bit header words follow: the constant 0xEF718F77, 102, 0, the token count (at least
    // 1), the two context sizes, the byte sizes of the trie, token and feature sections, and 0.
    put32(out, 0xEF718F77);
    put32(out, 102);
    put32(out, 0);
    put32(out, std::max<uint32_t>(tokenIndex, 1));
    put32(out, leftSize);
    put32(out, rightSize);
    put32(out, static_cast<uint32_t>(trie.size()));
    put32(out, static_cast<uint32_t>(tokens.size()));
    put32(out, static_cast<uint32_t>(features.size()));
    put32(out, 0);
    // The charset name is zero-padded to 32 bytes, so the sections start at byte 72 (40 header
    // bytes plus 32).
    std::string charset = "UTF-8";
    charset.resize(32, '\0');
    out += charset + trie + tokens + features;
    return out;
}

// Writes the category count, each name truncated or zero-padded to 32 bytes, then one info word
// per code point.
std::string mecabCharBytes(const std::vector<std::string>& names, const std::function<uint32_t(char32_t)>& info) {
    std::string out;
    put32(out, static_cast<uint32_t>(names.size()));
    for (auto name : names) {
        name.resize(32, '\0');
        out += name;
    }
    // The loop stops before 0xFFFF, giving 65535 words, one for each of U+0000 to U+FFFE.
    for (char32_t c = 0; c < 0xFFFF; ++c) put32(out, info(c));
    return out;
}

// Bits 0 to 17 hold the category mask, 18 to 25 the default category, 26 to 29 the length, bit 30
// group and bit 31 invoke. Each field is masked so an oversized value cannot spill into the next.
// Example: (0b1000, 3, 1, false, true) gives 8 | 3 << 18 | 1 << 26 | 1 << 31 = 0x840C0008.
uint32_t mecabCharInfo(uint32_t categoryMask, uint32_t defaultCategory, uint32_t length, bool group, bool invoke) {
    return (categoryMask & 0x3FFFF) | ((defaultCategory & 0xFF) << 18) | ((length & 0xF) << 26) |
           (group ? 1u << 30 : 0u) | (invoke ? 1u << 31 : 0u);
}

std::string mecabMatrixBytes(uint16_t leftSize, uint16_t rightSize, const std::function<int16_t(int, int)>& cost) {
    std::string out;
    put16(out, leftSize);
    put16(out, rightSize);
    // The outer index runs to rightSize and the inner one to leftSize, so the inner index varies
    // fastest and each value is cost(inner, outer). In the 4 x 4 matrix below, the second value
    // written is cost(1, 0).
    for (int left = 0; left < rightSize; ++left) {
        for (int right = 0; right < leftSize; ++right) put16(out, static_cast<uint16_t>(cost(right, left)));
    }
    return out;
}

// Creates the parent folders first, then writes the bytes unchanged in binary mode.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::vector<MecabWord>& japaneseToneWords() {
    // Built once on the first call and returned by reference. 行っ and 時 each have two entries,
    // which become one trie key with two consecutive tokens.
    static const std::vector<MecabWord> list = {
        {"学校", 1, 1, 100, "名詞,ガッコー,ガッコウ"}, {"東京", 1, 1, 100, "名詞,トーキョー,トウキョウ"},
        {"東", 1, 1, 300, "名詞,ヒガシ,ヒガシ"},       {"の", 2, 2, 50, "助詞,ノ,ノ"},
        {"行っ", 1, 3, 80, "動詞,イッ,イッ"},          {"行っ", 1, 3, 90, "動詞,オコナッ"},
        {"た", 2, 2, 40, "助動詞,*,タ"},               {"らーめん", 1, 1, 10, "名詞,,ラーメン"},
        {"へ", 2, 2, 50, "助詞,エ,ヘ"},                {"時", 1, 1, 70, "名詞,ジ,ジ"},
        {"時", 1, 1, 70, "名詞,トキ,トキ"},            {"さん", 1, 1, 60, "名詞,サン,サン"},
        {"から", 2, 2, 40, "助詞,カラ,カラ"},          {"ご", 1, 1, 60, "名詞,ゴ,ゴ"},
        {"ほん", 1, 1, 60, "名詞,ホン,ホン"},          {"ばこ", 1, 1, 60, "名詞,バコ,バコ"},
    };
    return list;
}

namespace {

uint32_t charInfoOf(char32_t c) {
    // Order matters here: the katakana range is tested first, so the long vowel mark ー (U+30FC) in
    // らーめん counts as katakana. The mask bit and default index follow the names' positions in
    // writeJapaneseToneAssets; for example, KATAKANA is name 7, with bit 7 and default 7.
    if (c >= 0x30A1 && c <= 0x30FF) return mecabCharInfo(0b10000000, 7, 0, true, true);
    if (c == U'※') return mecabCharInfo(0b1, 40, 0, true, false);
    if (c == U'〓') return mecabCharInfo(0b1, 20, 0, false, false);
    if (c == U'。' || c == U'、' || c == U'「' || c == U'」' || c == U'（' || c == U'）')
        return mecabCharInfo(0b1000, 3, 1, false, true);
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return mecabCharInfo(0b100000, 5, 0, true, true);
    if (c == U' ') return mecabCharInfo(0b10, 1, 0, true, false);
    // Hiragana and CJK ideographs get length 2. Anything unmatched falls to DEFAULT, with invoke
    // set.
    if (c >= 0x3041 && c <= 0x309F) return mecabCharInfo(0b1000000, 6, 2, true, false);
    if (c >= 0x4E00 && c <= 0x9FFF) return mecabCharInfo(0b100, 2, 2, false, false);
    return mecabCharInfo(0b1, 0, 1, false, true);
}

}  // namespace

void writeJapaneseToneAssets(const std::filesystem::path& dir, uint32_t sysContexts, uint32_t unkContexts) {
    writeBytes(dir / "sys.dic", mecabLexiconBytes(japaneseToneWords(), sysContexts, sysContexts));
    // The unknown-word lexicon uses the category names as surfaces, one token each.
    writeBytes(dir / "unk.dic",
                        mecabLexiconBytes({{"DEFAULT", 0, 0, 1000, "記号,*,*"},
                                                    {"HIRAGANA", 3, 3, 1000, "名詞,ナニ,ナニ"},
                                                    {"KANJI", 1, 1, 2000, "名詞,*,*"},
                                                    {"KATAKANA", 1, 1, 500, "名詞,*,*"},
                                                    {"SYMBOL", 0, 0, 100, "記号,*,*"},
                                                    {"ALPHA", 1, 1, 300, "名詞,*,*"}},
                                                   unkContexts, unkContexts));
    writeBytes(dir / "char.bin",
                        mecabCharBytes({"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA",
                                                 "HIRAGANA", "KATAKANA"},
                                                charInfoOf));
    // cost(right, left) = right * 10 + left, so cost(2, 3) is 23.
    writeBytes(dir / "matrix.bin",
                        mecabMatrixBytes(4, 4, [](int right, int left) { return int16_t(right * 10 + left); }));
    // The word list mixes CRLF, an empty line, a leading tab, a trailing space and U+2028 around
    // its three words.
    writeBytes(dir / "ja_words.txt", "ほんばこ\r\n\n\t東京の \u2028らーめん\n");
}

}  // namespace tessaphone::testing
