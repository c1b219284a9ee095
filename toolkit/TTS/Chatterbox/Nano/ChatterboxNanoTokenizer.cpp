/*
 * Builds the Chatterbox Nano tokenizer from a JSON vocabulary, a merges text and a JSON object of
 * added tokens. The public constructor reads and orders these, then hands them to the private one,
 * which records the longest entry in bytes. puncNorm tidies raw text for encode. encode splits out
 * added tokens and passes the text between them through the byte-level BPE, and validate checks
 * every id against a table's row count.
 */
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

namespace tessaphone {

namespace {

/// The members of a JSON object of integer ids, in the file's order.
std::vector<std::pair<std::string, int64_t>> readIdObject(const std::filesystem::path& url) {
    // ordered_json keeps the file's member order, so equal-length added tokens keep that order
    // after the stable sort.
    const auto json = nlohmann::ordered_json::parse(platform::sys::readFile(url));
    const std::string name = url.filename().string();
    if (!json.is_object()) throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, int64_t>> members;
    members.reserve(json.size());
    for (const auto& [key, value] : json.items()) {
        if (!value.is_number_integer()) {
            throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'");
        }
        members.emplace_back(key, value.get<int64_t>());
    }
    return members;
}

// Ranks count kept lines only: blank lines and lines starting with '#' use no rank, and a repeated
// line keeps its later rank. Example: '# header', 'a b', 'c d' give 'a b' rank 0 and 'c d' rank 1.
std::unordered_map<std::string, int64_t> readMerges(const std::filesystem::path& url) {
    const std::string text = platform::sys::readFile(url);
    std::unordered_map<std::string, int64_t> ranks;
    int64_t rank = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#') ranks[line] = rank++;
        start = end + 1;
    }
    return ranks;
}

void replaceAll(std::string& text, std::string_view find, std::string_view with) {
    size_t at = 0;
    while ((at = text.find(find, at)) != std::string::npos) {
        text.replace(at, find.size(), with);
        at += with.size();
    }
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : ChatterboxNanoTokenizer(
          [&] {
              std::unordered_map<std::string, int64_t> vocab;
              for (auto& [key, id] : readIdObject(vocabURL)) vocab[key] = id;
              return ByteLevelBpe(std::move(vocab), readMerges(mergesURL), splitPattern);
          }(),
          [&] {
              auto added = readIdObject(addedTokensURL);
              // Sorted longest first by character count, so encode's first-match scan takes the
              // longest added token at each position; equal lengths keep file order.
              std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) {
                  return platform::text::characterCount(a.first) > platform::text::characterCount(b.first);
              });
              return added;
          }()) {}

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(ByteLevelBpe core,
                                                 std::vector<std::pair<std::string, int64_t>> addedTokens)
    : core_(std::move(core)), addedTokens_(std::move(addedTokens)), longestEntryBytes_(core_.longestEntryBytes()) {
    for (const auto& token : addedTokens_) {
        longestEntryBytes_ = std::max(longestEntryBytes_, static_cast<int64_t>(token.first.size()));
    }
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view input) {
    // Empty input becomes a fixed sentence, while whitespace-only input comes out empty further
    // down.
    if (input.empty()) return "You need to add some text for me to talk.";
    std::string text(input);
    // Only a lowercase first character is uppercased: 'hello' becomes 'Hello'. With leading
    // whitespace the first character is a space, so ' hello' ends up 'hello.'.
    const auto characters = platform::text::characters(text);
    const std::string first(characters.front());
    if (platform::text::isLowercase(first)) text = platform::text::uppercased(first) + text.substr(first.size());
    std::string joined;
    std::string piece;
    // Whitespace runs collapse to one space and the edges are dropped: '  a \n b ' becomes 'a b'
    // at this step.
    const auto flush = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += piece;
        piece.clear();
    };
    for (const auto character : platform::text::characters(text)) {
        if (platform::text::isWhitespace(character)) {
            flush();
        } else {
            piece += character;
        }
    }
    flush();
    static const std::pair<std::string_view, std::string_view> replacements[] = {
        {"\u2026", ", "}, {":", ","},     {"\u2014", "-"},  {"\u2013", "-"}, {" ,", ","},
        {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
    };
    // Applied in table order over the whole text, so spaces left before commas are removed: 'A :
    // b' becomes 'A , b', then 'A, b'. A trailing '…' leaves ', ', hence the trim.
    for (const auto& [find, with] : replacements) replaceAll(joined, find, with);
    while (!joined.empty() && joined.back() == ' ') joined.pop_back();
    if (joined.empty()) return joined;
    // Text already ending in one of these is kept; otherwise a period is added: 'Hello' becomes
    // 'Hello.', and 'Wait …' becomes 'Wait,'.
    static const std::string_view enders[] = {".", "!", "?", "-", ","};
    const auto last = platform::text::characters(joined).back();
    for (const auto ender : enders) {
        if (last == ender) return joined;
    }
    return joined + ".";
}

std::vector<int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    std::vector<int64_t> ids;
    std::string plain;
    size_t position = 0;
    // Greedy scan: where an added token starts, the pending plain text goes through BPE first,
    // then the token's id is added. Otherwise one whole character joins the pending text, so
    // multi-byte characters are never split.
    while (position < text.size()) {
        const auto rest = text.substr(position);
        const auto match = std::find_if(addedTokens_.begin(), addedTokens_.end(), [&](const auto& token) {
            // Empty content would match without advancing, so it is skipped.
            return !token.first.empty() && rest.starts_with(token.first);
        });
        if (match != addedTokens_.end()) {
            if (!plain.empty()) core_.encodeInto(plain, ids);
            plain.clear();
            ids.push_back(match->second);
            position += match->first.size();
            continue;
        }
        const size_t next = platform::text::characterBoundaryAfter(text, position);
        plain.append(text.substr(position, next - position));
        position = next;
    }
    if (!plain.empty()) core_.encodeInto(plain, ids);
    return ids;
}

// Ids must lie in 0..embeddingRows-1: with 1000 rows, id 1000 and any negative id fail, naming
// their token.
void ChatterboxNanoTokenizer::validate(int64_t embeddingRows) const {
    const std::string bound = " outside 0..<" + std::to_string(embeddingRows);
    for (const auto& [token, id] : core_.vocab()) {
        if (id < 0 || id >= embeddingRows) {
            throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" + token + "'" + bound);
        }
    }
    for (const auto& [content, id] : addedTokens_) {
        if (id < 0 || id >= embeddingRows) {
            throw ChatterboxError::malformedAsset("added-token id " + std::to_string(id) + " for '" + content + "'" +
                                                  bound);
        }
    }
}

}  // namespace tessaphone
