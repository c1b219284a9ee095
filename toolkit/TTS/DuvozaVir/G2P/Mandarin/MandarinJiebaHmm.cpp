/*
 * Reads and writes the segmentation tables as little-endian 32-bit fields and tags characters with
 * a four-state Viterbi search. parse requires a 16-byte start row and a 64-byte 4×4 transition
 * matrix, plus emission records of 20 bytes: a code point followed by four floats. encoded writes
 * the same layout back, with the emission records sorted by code point. segment scores each
 * character under begin, middle, end and single, allowing only the listed predecessor states. It
 * backtracks the best tag path and closes a word after each end or single tag.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <sstream>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

// The value is assembled little-endian on any host; the caller must guarantee four bytes from at.
uint32_t loadU32(std::string_view data, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24);
}

// The float bit pattern is widened to double for the in-memory tables.
double loadFloat(std::string_view data, size_t at) { return std::bit_cast<float>(loadU32(data, at)); }

void storeU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Values are narrowed to float, so a round trip keeps only float precision.
void storeFloat(std::string& out, double value) { storeU32(out, std::bit_cast<uint32_t>(static_cast<float>(value))); }

// Listed in enum order 0 to 3, so static_cast of a state gives its table index.
constexpr JiebaHmmState kStates[] = {JiebaHmmState::begin, JiebaHmmState::middle, JiebaHmmState::end,
                                     JiebaHmmState::single};

// The states that may come before each state, in tie-breaking order.
constexpr std::array<std::array<int, 2>, 4> kAllowedPredecessors = {{
    {2, 3},  // begin: end, single
    {1, 0},  // middle: middle, begin
    {0, 1},  // end: begin, middle
    {3, 2},  // single: single, end
}};

}  // namespace

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
    return LoadError(Kind::truncated, "Jieba HMM table " + name + " is truncated", name);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name, int64_t expected,
                                                                               int64_t actual) {
    return LoadError(Kind::wrongSize,
                     "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                         std::to_string(expected),
                     name);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans,
                                               std::unordered_map<std::string, Row> emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables MandarinJiebaHmmTables::parse(std::string_view startData, std::string_view transData,
                                                     std::string_view emitData) {
    // Exactly four start floats. The sixteen transition floats are read row-major, with value i
    // going to trans[i / 4][i % 4], so trans[p][s] scores the move from p to s.
    if (startData.size() != 16) throw LoadError::wrongSize("start", 16, static_cast<int64_t>(startData.size()));
    Row start{};
    for (size_t i = 0; i < 4; ++i) start[i] = loadFloat(startData, 4 * i);
    if (transData.size() != 64) throw LoadError::wrongSize("trans", 64, static_cast<int64_t>(transData.size()));
    std::array<Row, 4> trans{};
    for (size_t i = 0; i < 16; ++i) trans[i / 4][i % 4] = loadFloat(transData, 4 * i);
    // Empty emission data gives an empty table.
    if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    std::unordered_map<std::string, Row> emit;
    for (size_t at = 0; at < emitData.size(); at += 20) {
        const uint32_t codePoint = loadU32(emitData, at);
        // Code points above U+10FFFF or in the surrogate range are refused. A repeated code point
        // overwrites the earlier record.
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            std::ostringstream hex;
            hex << std::hex << codePoint;
            throw LoadError::truncated("emit codepoint U+" + hex.str());
        }
        Row row{};
        for (size_t i = 0; i < 4; ++i) row[i] = loadFloat(emitData, at + 4 + 4 * i);
        emit[platform::text::fromScalar(codePoint)] = row;
    }
    return MandarinJiebaHmmTables(start, trans, std::move(emit));
}

// Files are read in order start, trans, emit; a read error stops before parsing.
MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const std::string start = platform::sys::readFile(directory / "jieba_hmm_start.bin");
    const std::string trans = platform::sys::readFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = platform::sys::readFile(directory / "jieba_hmm_emit.bin");
    return parse(start, trans, emit);
}

MandarinJiebaHmmTables::Images MandarinJiebaHmmTables::encoded() const {
    Images images;
    for (const double value : start_) storeFloat(images.start, value);
    for (const auto& row : trans_) {
        for (const double value : row) storeFloat(images.trans, value);
    }
    std::vector<std::pair<uint32_t, const Row*>> entries;
    for (const auto& [character, row] : emit_) {
        // An empty key is written as code point 0; for other keys only the first scalar is
        // encoded.
        const uint32_t codePoint = character.empty() ? 0 : platform::text::decodeScalar(character, 0).scalar;
        entries.emplace_back(codePoint, &row);
    }
    // Sorting makes the output order independent of hash-map iteration; keys that share a first
    // scalar keep their relative order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [codePoint, row] : entries) {
        storeU32(images.emit, codePoint);
        for (const double value : *row) storeFloat(images.emit, value);
    }
    return images;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    return segment(platform::text::characters(text));
}

std::vector<std::string> MandarinJiebaHmm::segment(const std::vector<std::string_view>& characters) const {
    const size_t n = characters.size();
    // No characters give no words; one character is one word, with no scoring.
    if (n == 0) return {};
    if (n == 1) return {std::string(characters[0])};
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    // An unknown character gets the same huge negative score in every state, so only start and
    // transition scores separate the states there.
    static const MandarinJiebaHmmTables::Row unknownRow = {
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](size_t t) -> const MandarinJiebaHmmTables::Row& {
        const auto found = tables_.emit().find(std::string(characters[t]));
        return found == tables_.emit().end() ? unknownRow : found->second;
    };
    std::vector<std::array<double, 4>> score(n);
    std::vector<std::array<int, 4>> back(n);
    const auto& first = emission(0);
    for (const auto state : kStates) {
        const int s = static_cast<int>(state);
        const bool canStart = state == JiebaHmmState::begin || state == JiebaHmmState::single;
        // At position 0 only begin or single may start a word; middle and end start at minus
        // infinity.
        score[0][s] = canStart ? tables_.start()[s] + first[s] : minusInfinity;
        back[0][s] = s;
    }
    for (size_t t = 1; t < n; ++t) {
        const auto& row = emission(t);
        for (const auto state : kStates) {
            const int s = static_cast<int>(state);
            // The initial 0 is never compared, since the first predecessor is always taken. A
            // later one wins only if strictly better, so each predecessor pair's order breaks
            // ties.
            double best = 0;
            int bestPredecessor = -1;
            for (const int p : kAllowedPredecessors[s]) {
                // The emission of s is added to the predecessor's score plus the transition from p
                // to s.
                const double candidate = row[s] + (score[t - 1][p] + tables_.trans()[p][s]);
                if (bestPredecessor < 0 || candidate > best) {
                    best = candidate;
                    bestPredecessor = p;
                }
            }
            score[t][s] = best;
            back[t][s] = bestPredecessor;
        }
    }
    const int endState = static_cast<int>(JiebaHmmState::end);
    const int singleState = static_cast<int>(JiebaHmmState::single);
    std::vector<int> tags(n);
    // The last tag must close a word, so only end or single is considered; a tie goes to end.
    tags[n - 1] = score[n - 1][endState] >= score[n - 1][singleState] ? endState : singleState;
    // Back pointers from position t give the tag at t − 1, walked from the last character to the
    // first.
    for (size_t t = n - 1; t > 0; --t) tags[t - 1] = back[t][tags[t]];
    std::vector<std::string> words;
    std::string current;
    for (size_t t = 0; t < n; ++t) {
        current += characters[t];
        // A word closes after an end or single tag, so the words concatenate back to the input.
        if (tags[t] == endState || tags[t] == singleState) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace tessaphone
