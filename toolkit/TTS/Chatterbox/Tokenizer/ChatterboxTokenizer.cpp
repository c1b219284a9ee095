/*
 * Loads a tokenizers-style JSON file into a vocabulary map, a merge-rank map and a length-sorted
 * added-token list, then turns text into embedding ids. encode prepares the text, splitAddedTokens
 * cuts out added tokens such as language tags and "[SPACE]", the split regex breaks the rest into
 * word and punctuation runs, and bpe merges each run's scalars by rank before looking the pieces
 * up, with unkId_ for misses. puncNorm is a separate static clean-up for raw text, and validate
 * checks every loaded id against an embedding table size. All state is set in the constructor and
 * only read afterwards.
 */
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/ByteLevelBpe.hpp"

namespace tessaphone {

namespace {

// Reads the whole file and parses it keeping key order, so the vocab loop sees entries as written;
// read and parse errors propagate to the caller.
nlohmann::ordered_json readJson(const std::filesystem::path& url) {
    return nlohmann::ordered_json::parse(platform::sys::readFile(url));
}

// Rewrites every non-overlapping occurrence of a non-empty find, scanning left to right; for
// example "a...b" with "..." to ", " gives "a, b". When nothing matched, start is still 0 and text
// is left as it was.
void replaceAll(std::string& text, std::string_view find, std::string_view with) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(find, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out += with;
        start = at + find.size();
    }
    if (start == 0) return;
    out.append(text, start);
    text = std::move(out);
}

/// The text's Unicode scalars, each as its own UTF-8 string.
std::vector<std::string> scalarStrings(std::string_view text) {
    std::vector<std::string> out;
    for (const char32_t scalar : platform::text::scalars(text)) out.push_back(platform::text::fromScalar(scalar));
    return out;
}

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    const auto json = readJson(tokenizerJsonURL);
    if (!json.is_object() || !json.contains("model") || !json["model"].is_object() ||
        !json["model"].contains("vocab") || !json["model"]["vocab"].is_object()) {
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    }
    const auto& model = json["model"];
    // vocab_ serves lookups while vocabOrder_ keeps the same pairs in file order for validate's
    // messages.
    for (const auto& [key, value] : model["vocab"].items()) {
        if (!value.is_number_integer()) {
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + key + "'");
        }
        const auto id = value.get<int64_t>();
        vocab_[key] = id;
        vocabOrder_.emplace_back(key, id);
    }
    if (json.contains("added_tokens") && json["added_tokens"].is_array()) {
        for (const auto& token : json["added_tokens"]) {
            if (!token.is_object() || !token.contains("content") || !token["content"].is_string() ||
                !token.contains("id") || !token["id"].is_number_integer()) {
                throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
            }
            addedTokens_.emplace_back(token["content"].get<std::string>(), token["id"].get<int64_t>());
        }
        // Sorted longest first by grapheme count, and stable so equal lengths keep file order;
        // splitAddedTokens takes the first token that matches, so a longer token wins over a
        // shorter one that is its prefix.
        std::stable_sort(addedTokens_.begin(), addedTokens_.end(), [](const auto& a, const auto& b) {
            return platform::text::characterCount(a.first) > platform::text::characterCount(b.first);
        });
        // addedTokenCharacters_ runs parallel to the sorted addedTokens_, caching each token's
        // grapheme count for splitAddedTokens.
        for (const auto& [content, id] : addedTokens_) {
            addedTokenCharacters_.push_back(platform::text::characterCount(content));
        }
    }
    // Merges may be "a b" strings or two-element arrays joined with one space, giving the same key
    // form; rank is the position in the list and still advances past entries of any other shape.
    if (model.contains("merges") && model["merges"].is_array()) {
        int64_t rank = 0;
        for (const auto& merge : model["merges"]) {
            if (merge.is_string()) {
                mergeRank_[merge.get<std::string>()] = rank;
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
            }
            ++rank;
        }
    }
    // Without an "[UNK]" vocabulary entry the fallback id is 1.
    const auto unk = vocab_.find("[UNK]");
    unkId_ = unk == vocab_.end() ? 1 : unk->second;
    // Matches runs of word characters or runs of characters that are neither word nor white space;
    // white space between matches is dropped.
    splitRegex_ = std::make_unique<platform::text::Regex>("[\\w]+|[^\\w\\s]+");
}

ChatterboxTokenizer::~ChatterboxTokenizer() = default;

// Every id encode can emit comes from vocab_, addedTokens_ or unkId_, so all three are checked
// against 0 ..< embeddingRows, and the first id outside that range throws.
void ChatterboxTokenizer::validate(int64_t embeddingRows) const {
    const std::string bound = std::to_string(embeddingRows);
    for (const auto& [key, id] : vocabOrder_) {
        if (id < 0 || id >= embeddingRows) {
            throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" + key +
                                                  "' outside 0..<" + bound);
        }
    }
    for (const auto& [content, id] : addedTokens_) {
        if (id < 0 || id >= embeddingRows) {
            throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(id) + " for '" +
                                                  content + "' outside 0..<" + bound);
        }
    }
    if (unkId_ < 0 || unkId_ >= embeddingRows) {
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
    }
}

std::string ChatterboxTokenizer::puncNorm(const std::string& input) {
    // Empty input yields a fixed prompt sentence rather than an empty string.
    if (input.empty()) return "You need to add some text for me to talk.";
    std::string text = input;
    const auto characters = platform::text::characters(text);
    const std::string first(characters.front());
    // True only for a character that uppercasing changes and lowercasing leaves alone, such as a
    // lowercase letter; this runs before white space is collapsed, so text starting with white
    // space is not capitalised.
    if (platform::text::uppercased(first) != first && platform::text::lowercased(first) == first) {
        text = platform::text::uppercased(first) + text.substr(first.size());
    }
    std::string joined;
    std::string piece;
    // Collapses each run of white space to one space and drops it at both ends: "a \n b " becomes
    // "a b".
    for (const auto character : platform::text::characters(text)) {
        if (platform::text::isWhitespace(character)) {
            if (!piece.empty()) {
                if (!joined.empty()) joined += ' ';
                joined += piece;
                piece.clear();
            }
        } else {
            piece += character;
        }
    }
    if (!piece.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        {"...", ", "},         {"\u2026", ", "}, {":", ","},          {" - ", ", "},
        {";", ", "},           {"\u2014", "-"},  {"\u2013", "-"},     {" ,", ","},
        {"\u201C", "\""},      {"\u201D", "\""}, {"\u2018", "'"},     {"\u2019", "'"},
    };
    // Applied in table order, so later entries see earlier output: "wait ..." becomes "wait , "
    // and then the " ," rule turns it into "wait, ", whose trailing space is trimmed below.
    for (const auto& [find, with] : replacements) replaceAll(joined, find, with);
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    // Only input made entirely of white space reaches an empty result here.
    if (joined.empty()) return ".";
    static const std::string_view enders[] = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
    // The last grapheme is compared whole, so multi-byte enders such as the full-width ones match;
    // continuing the example, "wait," already ends with "," and is returned unchanged.
    const auto last = platform::text::characters(joined).back();
    for (const auto ender : enders) {
        if (last == ender) return joined;
    }
    return joined + ".";
}

std::vector<int64_t> ChatterboxTokenizer::encode(const std::string& text, const std::string& languageId) const {
    // Lowercasing precedes NFKD; for example languageId "EN" and text "Hi there" give "[en]hi
    // there", and after the space replacement "[en]hi[SPACE]there".
    std::string prepared =
        "[" + platform::text::lowercased(languageId) + "]" + platform::text::nfkd(platform::text::lowercased(text));
    replaceAll(prepared, " ", "[SPACE]");
    std::vector<int64_t> ids;
    // Added segments contribute their id directly; "[en]" and "[SPACE]" become single ids only if
    // they appear in added_tokens, otherwise they go through the regex and BPE like any other
    // text.
    for (const auto& segment : splitAddedTokens(prepared)) {
        if (segment.isAdded) {
            ids.push_back(segment.id);
            continue;
        }
        // Each regex match is encoded on its own, so merges never join a word run with a
        // punctuation run.
        for (const auto& match : splitRegex_->matches(segment.text)) {
            const auto word = std::string_view(segment.text).substr(match.range.location, match.range.length);
            const auto pieces = bpe(std::string(word));
            ids.insert(ids.end(), pieces.begin(), pieces.end());
        }
    }
    return ids;
}

// Walks the text grapheme by grapheme and tries the added tokens, longest first, only at a "[", so
// a token not starting with "[" is never split out. A match first flushes pending plain text as
// its own segment, keeping order: "[en]hi[SPACE]there" gives added, "hi", added, "there".
std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(const std::string& text) const {
    const auto characters = platform::text::characters(text);
    std::vector<Segment> segments;
    std::string pending;
    size_t i = 0;
    while (i < characters.size()) {
        bool matched = false;
        if (characters[i] == "[") {
            for (size_t t = 0; t < addedTokens_.size() && !matched; ++t) {
                const auto count = static_cast<size_t>(addedTokenCharacters_[t]);
                // Skips empty tokens and tokens that would run past the end of the text.
                if (count == 0 || i + count > characters.size()) continue;
                std::string candidate;
                for (size_t k = i; k < i + count; ++k) candidate += characters[k];
                if (candidate != addedTokens_[t].first) continue;
                if (!pending.empty()) segments.push_back({false, 0, std::move(pending)});
                pending.clear();
                segments.push_back({true, addedTokens_[t].second, {}});
                i += count;
                matched = true;
            }
        }
        if (!matched) pending += characters[i++];
    }
    if (!pending.empty()) segments.push_back({false, 0, std::move(pending)});
    return segments;
}

std::vector<int64_t> ChatterboxTokenizer::bpe(const std::string& word) const {
    // The word is split into Unicode scalars rather than graphemes before merging, so a combining
    // mark left by NFKD starts as its own symbol.
    const std::vector<std::string> symbols = ByteLevelBpe::mergeByRank(scalarStrings(word), mergeRank_);
    std::vector<int64_t> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) {
        const auto found = vocab_.find(symbol);
        // Any merged symbol missing from the vocabulary becomes unkId_, so encode never fails on
        // unknown text.
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    return ids;
}

}  // namespace tessaphone
