/*
 * Reads a BPE "tokenizer.json" under fixed size caps and turns short texts into token ids. load
 * reads the capped file and hands its bytes to parse, which checks the model type and fills the
 * vocabulary, the merge rules in file order, a pair-to-rank index over them and the optional added
 * tokens. encode normalises the text, marks word boundaries, splits it into characters, repeatedly
 * applies the lowest-ranked merge that fits an adjacent pair, and maps the final symbols to ids
 * through idOf. Nothing writes to the tables after parse returns.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"

namespace tessaphone {

BpeTokenizer::Error::Error(Kind kind, std::string detail, std::string message)
    : tessaphone::Error(std::move(message)), kind_(kind), detail_(std::move(detail)) {}

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& file) {
    return Error(Kind::fileNotFound, file.string(), "tokenizer.json not found at " + file.string());
}

BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(std::string text) {
    std::string message = "Invalid JSON: " + text;
    return Error(Kind::invalidJSON, std::move(text), std::move(message));
}

BpeTokenizer::Error BpeTokenizer::Error::missingField(std::string path) {
    std::string message = "Missing required field: " + path;
    return Error(Kind::missingField, std::move(path), std::move(message));
}

BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(std::string type) {
    std::string message = "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.";
    return Error(Kind::unsupportedTokenizerType, std::move(type), std::move(message));
}

BpeTokenizer::Error BpeTokenizer::Error::limitExceeded(std::string what) {
    std::string message = "Tokenizer file too large: " + what;
    return Error(Kind::limitExceeded, std::move(what), std::move(message));
}

// Mixes the second hash with shifted copies of the first, so the value depends on the order of the
// strings: ("a", "b") and ("b", "a") usually hash differently.
size_t BpeTokenizer::PairHash::operator()(const std::pair<std::string, std::string>& pair) const {
    const size_t first = std::hash<std::string>()(pair.first);
    return first ^
           (std::hash<std::string>()(pair.second) + 0x9E3779B97F4A7C15ULL + (first << 6) + (first >> 2));
}

namespace {

using Json = nlohmann::json;

// Accepts only JSON integers that fit in int64_t. An unsigned value above its maximum, a float
// such as 3.0, a string or any other type gives nullopt.
std::optional<int64_t> integerValue(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<uint64_t>();
        if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

// With maxEntries at 1 << 20, a merges array of 2000000 rules fails with detail "2000000 merges
// (at most 1048576)".
void checkCount(size_t count, std::string_view what) {
    if (count > BpeTokenizer::maxEntries)
        throw BpeTokenizer::Error::limitExceeded(std::to_string(count) + " " + std::string(what) +
                                                 " (at most " + std::to_string(BpeTokenizer::maxEntries) +
                                                 ")");
}

void checkPiece(const std::string& piece) {
    if (piece.size() > BpeTokenizer::maxPieceBytes)
        throw BpeTokenizer::Error::limitExceeded("a piece of " + std::to_string(piece.size()) +
                                                 " bytes (at most " +
                                                 std::to_string(BpeTokenizer::maxPieceBytes) + ")");
}

}  // namespace

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "tokenizer.json";
    std::error_code error;
    // exists is given an error_code, so a filesystem error during the check is reported as
    // fileNotFound rather than thrown.
    if (!std::filesystem::exists(file, error)) throw Error::fileNotFound(file);
    std::string bytes;
    try {
        // A read that fails with file_too_large becomes limitExceeded; every other system_error is
        // rethrown unchanged.
        bytes = platform::sys::readFile(file, maxFileBytes);
    } catch (const std::system_error& readError) {
        if (readError.code() == std::errc::file_too_large)
            throw Error::limitExceeded("more than " + std::to_string(maxFileBytes) + " bytes");
        throw;
    }
    return parse(bytes);
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::parse(std::string_view bytes) {
    if (bytes.size() > maxFileBytes)
        throw Error::limitExceeded("more than " + std::to_string(maxFileBytes) + " bytes");
    // Syntax errors throw nlohmann::json::parse_error here. The checks below run in the order
    // root, model, model.type, model.vocab, model.merges, so the first missing piece is the one
    // reported.
    const Json root = Json::parse(bytes);
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    std::shared_ptr<BpeTokenizer> tokenizer(new BpeTokenizer());

    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
    checkCount(vocab->size(), "vocabulary pieces");
    tokenizer->vocab_.reserve(vocab->size());
    // Every id must be an integer. One bad value fails the whole file as
    // missingField("model.vocab") rather than skipping the piece.
    for (const auto& [piece, value] : vocab->items()) {
        const auto id = integerValue(value);
        if (!id) throw Error::missingField("model.vocab");
        checkPiece(piece);
        tokenizer->vocab_[piece] = *id;
    }

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
    checkCount(merges->size(), "merges");
    // Every rule is checked to be a string before any is stored, so one bad rule anywhere fails
    // the file.
    for (const Json& rule : *merges)
        if (!rule.is_string()) throw Error::missingField("model.merges");
    tokenizer->merges_.reserve(merges->size());
    for (const Json& rule : *merges) {
        const auto& text = rule.get_ref<const std::string&>();
        checkPiece(text);
        // A rule is split at the first space after any leading spaces, and the right half keeps
        // everything after that space. " ab c" gives ("ab", "c"), while "ab" or "ab " has no right
        // half and is skipped without taking a rank.
        const size_t begin = text.find_first_not_of(' ');
        if (begin == std::string::npos) continue;
        const size_t space = text.find(' ', begin);
        if (space == std::string::npos || space + 1 >= text.size()) continue;
        std::pair<std::string, std::string> pair(text.substr(begin, space - begin), text.substr(space + 1));
        // The rank is the pair's index in merges_, so merges_[rank] recovers it. try_emplace keeps
        // the first rank of a repeated pair, and encode, which always picks the lowest rank, never
        // reaches a later copy.
        tokenizer->mergeRanks_.try_emplace(pair, tokenizer->merges_.size());
        tokenizer->merges_.push_back(std::move(pair));
    }

    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array()) {
        checkCount(added->size(), "added tokens");
        std::unordered_map<std::string, int64_t> addedTokens;
        bool allObjects = true;
        for (const Json& element : *added) {
            // The section is optional. One non-object element discards all of it, although the
            // contents seen before it still had to pass checkPiece.
            if (!element.is_object()) {
                allObjects = false;
                break;
            }
            const auto content = element.find("content");
            const auto id = element.find("id");
            // Entries without a string content or an integer id are skipped. A later entry with
            // the same content replaces an earlier one.
            if (content == element.end() || !content->is_string() || id == element.end()) continue;
            const auto value = integerValue(*id);
            if (!value) continue;
            checkPiece(content->get_ref<const std::string&>());
            addedTokens[content->get<std::string>()] = *value;
        }
        if (allObjects) tokenizer->addedTokens_ = std::move(addedTokens);
    }
    return tokenizer;
}

// Lookup order is added tokens, then the vocabulary, then "<unk>" in the same two tables, then 0,
// so encode never fails on an unknown symbol.
int64_t BpeTokenizer::idOf(const std::string& symbol) const {
    if (const auto found = addedTokens_.find(symbol); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find(symbol); found != vocab_.end()) return found->second;
    if (const auto found = addedTokens_.find("<unk>"); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find("<unk>"); found != vocab_.end()) return found->second;
    return 0;
}

std::vector<int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                          bool prependWordBoundary) const {
    // Lower-casing comes before NFKC. Only the ASCII space byte becomes wordBoundary; other
    // whitespace stays as ordinary characters.
    std::string normalized = platform::text::nfkc(platform::text::lowercased(text));
    std::string marked;
    marked.reserve(normalized.size() + 8);
    if (prependWordBoundary) marked.append(wordBoundary);
    for (const char c : normalized) {
        if (c == ' ')
            marked.append(wordBoundary);
        else
            marked.push_back(c);
    }

    std::vector<std::string> symbols = platform::text::characterStrings(marked);
    std::vector<std::string> rebuilt;
    std::pair<std::string, std::string> key;
    // Each pass finds the lowest rank among all adjacent pairs, then applies only that rule across
    // the whole sequence, left to right and without overlap. The loop ends when no adjacent pair
    // has a rule. With symbols a, a, a and a rule (a, a), one pass gives aa, a.
    while (symbols.size() >= 2 && !mergeRanks_.empty()) {
        std::optional<size_t> bestRank;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.first = symbols[i];
            key.second = symbols[i + 1];
            const auto found = mergeRanks_.find(key);
            if (found != mergeRanks_.end() && (!bestRank || found->second < *bestRank))
                bestRank = found->second;
        }
        if (!bestRank) break;
        const auto& [left, right] = merges_[*bestRank];
        rebuilt.clear();
        rebuilt.reserve(symbols.size());
        for (size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                rebuilt.push_back(symbols[i] + symbols[i + 1]);
                i += 2;
            } else {
                rebuilt.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols.swap(rebuilt);
    }

    std::vector<int64_t> ids;
    ids.reserve(symbols.size());
    for (const std::string& symbol : symbols)
        ids.push_back(idOf(symbol));
    return ids;
}

}  // namespace tessaphone
