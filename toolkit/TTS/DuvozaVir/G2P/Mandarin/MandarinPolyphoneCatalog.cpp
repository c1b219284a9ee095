/*
 * Builds two loaders for the polyphone model, both read through readUtf8File. One is a catalog
 * parsed from lines of a character and its bopomofo; the other is a character-level BERT tokenizer
 * parsed from a vocabulary file. The catalog sorts the distinct readings to get label ids, then
 * maps each character to its candidate ids, and the lookups only read these tables. The tokenizer
 * checks its four special tokens when built and turns a character list into fixed-length id, mask
 * and type vectors.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include <algorithm>
#include <set>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinTextSupport.hpp"

namespace tessaphone {

namespace {

using mandarin_text::trimLineSpace;

// Rejects text that is not valid UTF-8 with std::system_error carrying illegal_byte_sequence and
// the path, before either parser sees it.
std::string readUtf8File(const std::filesystem::path& path) {
    std::string text = platform::sys::readFile(path);
    if (!platform::text::isValidUtf8(text)) {
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                "not UTF-8 text: " + path.string());
    }
    return text;
}

}  // namespace

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(std::string message) {
    return LoadError("POLYPHONIC_CHARS.txt parse error: " + message, message);
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    // Lines end at either \r or \n, so a \r\n pair yields an empty line, which is skipped. The <=
    // bound lets a last line without a newline be parsed; start then passes the end.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimLineSpace(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        // Only an ASCII tab or space splits the columns; the second column is the trimmed rest of
        // the line, so inner spaces stay part of the reading.
        const size_t separator = line.find_first_of("\t ");
        if (separator == std::string_view::npos) {
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
        }
        const std::string_view first = line.substr(0, separator);
        const std::string_view second = trimLineSpace(line.substr(separator + 1));
        if (!platform::text::isSingleCharacter(first)) {
            throw LoadError::malformed("expected single hanzi in column 1, got '" + std::string(first) + "'");
        }
        if (second.empty()) throw LoadError::malformed("empty bopomofo for '" + std::string(first) + "'");
        pairs.emplace_back(first, second);
    }
    std::set<std::string> labelSet;
    std::set<std::string> charSet;
    for (const auto& [character, reading] : pairs) {
        labelSet.insert(reading);
        charSet.insert(character);
    }
    // std::string ordering compares bytes as unsigned, which for UTF-8 is the scalar order.
    labels_.assign(labelSet.begin(), labelSet.end());
    chars_.assign(charSet.begin(), charSet.end());
    for (const auto& [character, reading] : pairs) {
        // Every reading is in labels_, so lower_bound lands on its exact position, which is its
        // label id. A character that lists the same reading twice keeps one id, in first-seen
        // order.
        const auto id = static_cast<int64_t>(std::lower_bound(labels_.begin(), labels_.end(), reading) - labels_.begin());
        auto& candidates = candidatesByChar_[character];
        if (std::find(candidates.begin(), candidates.end(), id) == candidates.end()) candidates.push_back(id);
    }
    // A character's index is its position in the sorted chars_.
    for (size_t i = 0; i < chars_.size(); ++i) charIndex_[chars_[i]] = static_cast<int64_t>(i);
    // Same content under a transparent comparator, so candidates can search with a string_view
    // without building a std::string.
    candidatesByCharLookup_.insert(candidatesByChar_.begin(), candidatesByChar_.end());
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    return MandarinPolyphoneCatalog(readUtf8File(fileURL));
}

const std::vector<int64_t>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    const auto found = candidatesByCharLookup_.find(character);
    return found == candidatesByCharLookup_.end() ? nullptr : &found->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int64_t label) const {
    // Ids outside the label list give nullopt instead of indexing out of range.
    if (label < 0 || label >= static_cast<int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int64_t label) const {
    auto reading = bopomofo(label);
    if (!reading) return std::nullopt;
    return toneDigitForm(*reading);
}

// For example ㄏㄠˇ becomes ㄏㄠ3, and ㄇㄚ, which has no mark, becomes ㄇㄚ1; the body is everything
// before the last Character.
std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    if (reading.empty()) return std::string(reading);
    const size_t lastLength = platform::text::suffixLength(reading, 1);
    const std::string_view last = reading.substr(reading.size() - lastLength);
    const std::string_view body = reading.substr(0, reading.size() - lastLength);
    if (last.size() == 1 && last[0] >= '1' && last[0] <= '5') return std::string(reading);
    if (last == "\u02CA") return std::string(body) + "2";
    if (last == "\u02C7") return std::string(body) + "3";
    if (last == "\u02CB") return std::string(body) + "4";
    if (last == "\u02D9") return std::string(body) + "5";
    return std::string(reading) + "1";
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(std::string token) {
    return LoadError(Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'", token);
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& url) {
    return LoadError(Kind::emptyVocab, "BERT vocab at " + url.string() + " is empty", url.string());
}

// A tokenizer is only constructed once all four special ids are found.
MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, int32_t> vocab) : vocab_(std::move(vocab)) {
    const auto idOf = [this](const char* token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId_ = idOf("[CLS]");
    sepId_ = idOf("[SEP]");
    padId_ = idOf("[PAD]");
    unkId_ = idOf("[UNK]");
}

// A token's id is its 0-based line number, and empty lines count. A repeated token keeps the id of
// its last line. A trailing newline adds no empty token because the loop stops once start reaches
// the end.
std::unordered_map<std::string, int32_t> MandarinBertTokenizer::parseVocab(std::string_view text) {
    std::unordered_map<std::string, int32_t> vocab;
    int32_t id = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Drops the \r of a line ended by \r\n.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        vocab[std::string(line)] = id++;
        start = end + 1;
    }
    return vocab;
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string text = readUtf8File(vocabURL);
    // An empty file is reported here instead of surfacing as a missing-token error from an empty
    // map.
    if (text.empty()) throw LoadError::emptyVocab(vocabURL);
    return MandarinBertTokenizer(parseVocab(text));
}

// Example: three characters with maxLength 4 keep two, giving ids [CLS, c0, c1, SEP], mask [1, 1,
// 1, 1] and tokenPositionForChar [1, 2]. With maxLength 6 all three are kept, followed by one PAD
// with mask 0. Characters missing from the vocabulary take the UNK id.
MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                              int64_t maxLength) const {
    // A floor of 2 leaves room for CLS and SEP, so maxLength - 2 cannot go negative.
    maxLength = std::max<int64_t>(maxLength, 2);
    const size_t kept = std::min(chars.size(), static_cast<size_t>(maxLength - 2));
    Encoded encoded;
    encoded.inputIds.reserve(static_cast<size_t>(maxLength));
    encoded.inputIds.push_back(clsId_);
    for (size_t p = 0; p < kept; ++p) {
        encoded.tokenPositionForChar.push_back(static_cast<int64_t>(p) + 1);
        const auto found = vocab_.find(chars[p]);
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    encoded.inputIds.push_back(sepId_);
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(static_cast<size_t>(maxLength), padId_);
    encoded.attentionMask.resize(static_cast<size_t>(maxLength), 0);
    encoded.tokenTypeIds.assign(static_cast<size_t>(maxLength), 0);
    return encoded;
}

}  // namespace tessaphone
