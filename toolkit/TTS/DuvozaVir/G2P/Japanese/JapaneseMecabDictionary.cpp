/*
 * Checks and reads the four compiled MeCab files in place. Each file is mapped, its byte size is
 * checked against the counts in its header, and every later read is a little-endian load at an
 * offset derived from those counts. A lexicon is a 72-byte header followed by three sections: a
 * double-array trie, 16-byte token records and NUL-terminated feature strings. commonPrefixSearch
 * walks the trie, entries turns each hit into token records, and feature reads the text a record
 * points to. The dictionary constructor loads both lexicons, the character-category table and the
 * connection matrix, and refuses lexicons whose context counts differ from the matrix.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"

namespace tessaphone {

namespace {

// All sizes and offsets below are computed in 64 bits: the header words are unsigned 32-bit and
// the trie's bases signed 32-bit, so sums and products of them must not wrap.

uint64_t loadU16(std::string_view data, uint64_t at) {
    // Little-endian: the byte at `at` is the low half, so bytes 0x34 0x12 give 0x1234. No bound is
    // checked here; the caller must keep at + 1 inside data.
    return static_cast<uint64_t>(static_cast<uint8_t>(data[at])) |
           (static_cast<uint64_t>(static_cast<uint8_t>(data[at + 1])) << 8);
}

uint64_t loadU32(std::string_view data, uint64_t at) {
    // Two 16-bit loads with the one at at + 2 shifted up, so bytes 78 56 34 12 read as 0x12345678.
    return loadU16(data, at) | (loadU16(data, at + 2) << 16);
}

// Every validation failure leaves through here as a modelNotLoaded error carrying the message.
[[noreturn]] void refuse(const std::string& message) { throw DuvozaVirError::modelNotLoaded(message); }

platform::sys::MappedFile mapFile(const std::filesystem::path& url) {
    return platform::sys::MappedFile::open(url);
}

// One 32-bit word for each of the 65535 scalars 0 to 0xFFFE that charInfo can index.
constexpr uint64_t kCharMapBytes = 4 * 65535;

}  // namespace

void JapaneseMecabDictionary::validateLexicon(std::string_view data, const std::string& name) {
    // The fixed header is 72 bytes, and every header load below reads a word at or before offset
    // 32.
    if (data.size() < 72) refuse("MeCab dictionary " + name + " is truncated");
    const uint64_t version = loadU32(data, 4);
    if (version != 102) refuse("MeCab dictionary " + name + " has version " + std::to_string(version) + ", expected 102");
    // Six header words, at 12, 16, 20, 24, 28 and 32, must all be non-zero; 16 and 20 are the
    // context counts, and 24 to 32 are the section sizes read next.
    for (uint64_t at = 12; at <= 32; at += 4) {
        if (loadU32(data, at) == 0) refuse("MeCab dictionary " + name + " has an empty section");
    }
    const uint64_t d = loadU32(data, 24);
    const uint64_t t = loadU32(data, 28);
    const uint64_t f = loadU32(data, 32);
    // Trie units are 8 bytes and token records 16, so their section sizes must be whole multiples
    // of those.
    if (d % 8 != 0 || t % 16 != 0) refuse("MeCab dictionary " + name + " has an empty section");
    // The sections follow the header with no gap or trailer: d = 800, t = 1600, f = 500 require
    // exactly 2972 bytes. The sum is taken in 64 bits, so three large 32-bit sizes cannot wrap to
    // a small total.
    const uint64_t implied = 72 + d + t + f;
    if (data.size() != implied) {
        refuse("MeCab dictionary " + name + " is " + std::to_string(data.size()) + " bytes, header implies " +
               std::to_string(implied));
    }
}

void JapaneseMecabDictionary::validateCharCategories(std::string_view data) {
    if (data.size() < 4) refuse("MeCab char.bin is truncated");
    const uint64_t n = loadU32(data, 0);
    // The file is a 32-bit category count, 32 bytes of name per category, then the fixed character
    // map; with 11 categories it must be 4 + 352 + 262140 = 262496 bytes.
    if (n == 0 || data.size() != 32 * n + 4 + kCharMapBytes) {
        refuse("MeCab char.bin is " + std::to_string(data.size()) + " bytes with " + std::to_string(n) + " categories");
    }
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::string_view data) {
    if (data.size() < 4) refuse("MeCab matrix.bin is truncated");
    const uint64_t l = loadU16(data, 0);
    const uint64_t r = loadU16(data, 2);
    // A 4-byte header of two 16-bit context counts, then one 16-bit cost per pair, so 3 × 2
    // contexts need 4 + 12 = 16 bytes.
    if (l == 0 || r == 0 || data.size() != 4 + 2 * l * r) {
        refuse("MeCab matrix.bin is " + std::to_string(data.size()) + " bytes for " + std::to_string(l) + "\u00D7" +
               std::to_string(r) + " contexts");
    }
}

// Dispatches on the file name alone. Any name other than the four known files only has to be
// non-empty, and an error from mapping the file is not caught here.
void JapaneseMecabDictionary::validateAsset(const std::string& name, const std::filesystem::path& url) {
    const auto file = mapFile(url);
    if (name == "sys.dic" || name == "unk.dic") {
        validateLexicon(file.text(), name);
    } else if (name == "char.bin") {
        validateCharCategories(file.text());
    } else if (name == "matrix.bin") {
        validateConnectionMatrix(file.text());
    } else if (file.empty()) {
        refuse("Japanese G2P asset " + name + " is empty");
    }
}

// file_ is declared before data_, so the mapping exists when the view into it is taken. The header
// is validated before any offset below is derived from it.
JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& url) : file_(mapFile(url)), data_(file_.text()) {
    validateLexicon(data_, url.filename().string());
    // The trie starts right after the header, the tokens follow the trie, and the features follow
    // the tokens.
    const auto d = static_cast<int64_t>(loadU32(data_, 24));
    const auto t = static_cast<int64_t>(loadU32(data_, 28));
    dartsUnits_ = d / 8;
    tokensOffset_ = 72 + d;
    tokenCount_ = t / 16;
    featuresOffset_ = 72 + d + t;
    featuresLength_ = static_cast<int64_t>(loadU32(data_, 32));
    leftSize_ = static_cast<int64_t>(loadU32(data_, 16));
    rightSize_ = static_cast<int64_t>(loadU32(data_, 20));
}

// Each unit is 8 bytes: a base reinterpreted as signed 32-bit, then a check kept unsigned.
std::pair<int32_t, uint32_t> JapaneseMecabDictionary::Lexicon::unit(int64_t index) const {
    const auto at = static_cast<uint64_t>(dartsOffset_ + 8 * index);
    return {static_cast<int32_t>(static_cast<uint32_t>(loadU32(data_, at))), static_cast<uint32_t>(loadU32(data_, at + 4))};
}

std::vector<std::pair<int64_t, int64_t>> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes,
                                                                                              size_t from) const {
    std::vector<std::pair<int64_t, int64_t>> hits;
    if (dartsUnits_ == 0) return hits;
    // A double-array walk. From base b, byte x leads to unit b + x + 1 when that unit's check
    // equals b. The unit at b itself, with check b and a negative base, marks a key ending here.
    // recordLeaf runs before each step and once after the last byte, so hits come out shortest
    // first, with lengths counted from `from`.
    int64_t b = unit(0).first;
    const auto recordLeaf = [&](size_t i) {
        if (b < 0 || b >= dartsUnits_) return;
        const auto [base, check] = unit(b);
        // A terminal base encodes its value as -value - 1, so a base of -6 yields the value 5.
        if (static_cast<int64_t>(check) == b && base < 0) {
            hits.emplace_back(-static_cast<int64_t>(base) - 1, static_cast<int64_t>(i - from));
        }
    };
    for (size_t i = from; i < bytes.size(); ++i) {
        recordLeaf(i);
        const int64_t c = b + static_cast<uint8_t>(bytes[i]);
        // An out-of-range or mismatched transition ends the search with the hits found so far. A
        // negative b is a leaf and has no children.
        if (c < -1 || c + 1 >= dartsUnits_) return hits;
        if (b < 0) return hits;
        const auto [base, check] = unit(c + 1);
        if (static_cast<int64_t>(check) != b) return hits;
        b = base;
    }
    recordLeaf(bytes.size());
    return hits;
}

JapaneseMecabDictionary::Token JapaneseMecabDictionary::Lexicon::token(int64_t index) const {
    // A 16-byte record: left context (u16 at 0), right context (u16 at 2), cost (signed 16-bit at
    // 6) and feature offset (u32 at 8). The other bytes are not read.
    const auto at = static_cast<uint64_t>(tokensOffset_ + 16 * index);
    return Token{static_cast<int64_t>(loadU16(data_, at)), static_cast<int64_t>(loadU16(data_, at + 2)),
                 static_cast<int64_t>(static_cast<int16_t>(static_cast<uint16_t>(loadU16(data_, at + 6)))),
                 static_cast<int64_t>(loadU32(data_, at + 8))};
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      size_t from) const {
    std::vector<Entry> result;
    for (const auto& [value, length] : commonPrefixSearch(bytes, from)) {
        // A trie value packs a run of tokens. The low 8 bits count them and the rest give the
        // first index, so 0x305 means tokens 3 to 7.
        const int64_t count = value & 255;
        const int64_t first = value >> 8;
        for (int64_t j = 0; j < count; ++j) {
            // Indices past the token section are skipped rather than read.
            if (first + j >= tokenCount_) continue;
            const auto t = token(first + j);
            result.push_back(Entry{length, t.leftID, t.rightID, t.cost, t.featureOffset});
        }
    }
    return result;
}

// Keeps only hits that cover the whole key; the tokenizer uses this to look up unknown-word
// templates by category name.
std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view exactKey) const {
    auto all = entries(exactKey, 0);
    std::erase_if(all, [&](const Entry& entry) { return entry.byteLength != static_cast<int64_t>(exactKey.size()); });
    return all;
}

// Offsets outside the feature section give three empty fields.
JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(int64_t offset) const {
    if (offset < 0 || offset >= featuresLength_) return {};
    const auto start = static_cast<size_t>(featuresOffset_ + offset);
    const auto limit = static_cast<size_t>(featuresOffset_ + featuresLength_);
    size_t end = start;
    while (end < limit && data_[end] != '\0') ++end;
    const std::string text = platform::text::repairUtf8(data_.substr(start, end - start));
    std::vector<std::string> fields;
    size_t fieldStart = 0;
    // Only the first three comma-separated fields are kept, "*" becomes empty, and missing fields
    // are padded. "a,*,b,c" gives a, empty, b; "a" gives a and two empties.
    while (fields.size() < 3) {
        const size_t comma = text.find(',', fieldStart);
        std::string field = text.substr(fieldStart, comma == std::string::npos ? std::string::npos : comma - fieldStart);
        fields.push_back(field == "*" ? "" : std::move(field));
        if (comma == std::string::npos) break;
        fieldStart = comma + 1;
    }
    fields.resize(3);
    return Feature{fields[0], fields[1], fields[2]};
}

// Each file is validated as it is loaded, so the error names the first bad file in the order
// sys.dic, unk.dic, char.bin, matrix.bin.
JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory) {
    system_ = std::make_unique<Lexicon>(directory / "sys.dic");
    unknown_ = std::make_unique<Lexicon>(directory / "unk.dic");
    charFile_ = mapFile(directory / "char.bin");
    charData_ = charFile_.text();
    // Validated before the names are read, because the loop below relies on the size check for its
    // 32-byte slices.
    validateCharCategories(charData_);
    const uint64_t n = loadU32(charData_, 0);
    for (uint64_t k = 0; k < n; ++k) {
        std::string_view name = charData_.substr(4 + 32 * k, 32);
        // Each name is a 32-byte slot cut at its first NUL; a name that fills all 32 bytes keeps
        // them all.
        name = name.substr(0, name.find('\0'));
        categoryNames_.push_back(platform::text::repairUtf8(name));
    }
    // The character map starts right after the last name slot.
    charMapOffset_ = static_cast<int64_t>(4 + 32 * n);
    matrixFile_ = mapFile(directory / "matrix.bin");
    matrix_ = matrixFile_.text();
    validateConnectionMatrix(matrix_);
    leftSize_ = static_cast<int64_t>(loadU16(matrix_, 0));
    rightSize_ = static_cast<int64_t>(loadU16(matrix_, 2));
    // Token context IDs become matrix indices, so both lexicons must declare the same counts as
    // matrix.bin.
    for (const Lexicon* lexicon : {system_.get(), unknown_.get()}) {
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_) {
            refuse("MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                   std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) +
                   "\u00D7" + std::to_string(rightSize_));
        }
    }
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    // Scalars from 0xFFFF up all share entry 0.
    const uint64_t index = scalar < 0xFFFF ? scalar : 0;
    const uint64_t word = loadU32(charData_, static_cast<uint64_t>(charMapOffset_) + 4 * index);
    // Bit layout: 0-17 category mask, 18-25 default category, 26-29 length, 30 group, 31 invoke.
    // For example, 0x80040003 gives mask 3, default category 1, length 0 and invoke set.
    return CharInfo{static_cast<int64_t>(word & 0x3FFFF), static_cast<int64_t>((word >> 18) & 0xFF),
                    static_cast<int64_t>((word >> 26) & 0xF), ((word >> 30) & 1) != 0, ((word >> 31) & 1) != 0};
}

int64_t JapaneseMecabDictionary::connectionCost(int64_t rightID, int64_t leftID) const {
    // rightID is bounded by the first matrix count and leftID by the second; IDs outside either
    // range cost 0.
    if (rightID < 0 || leftID < 0 || rightID >= leftSize_ || leftID >= rightSize_) return 0;
    // With leftSize_ 3, rightID 1 and leftID 2, the cost is read at byte 4 + 2 × (1 + 3 × 2) = 18.
    const auto at = static_cast<uint64_t>(4 + 2 * (rightID + leftSize_ * leftID));
    // Costs are stored as signed 16-bit, so they can be negative.
    return static_cast<int16_t>(static_cast<uint16_t>(loadU16(matrix_, at)));
}

}  // namespace tessaphone
