/*
 * Turns lexicon text into a map from words to validated tokens and looks up the longest word
 * starting at a Character position. load checks for UTF-8, parse splits the text into lines and
 * items, and fromRawEntries turns each item into a token through parseToken. The constructor
 * records the longest word's Character count, and that count bounds every lookup. Every rejection
 * goes through fail, so it surfaces as one error kind.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>
#include <set>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinTextSupport.hpp"

namespace tessaphone {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw DuvozaVirError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Holds each Character of every phoneme symbol, plus the tone digits and the allowed punctuation.
// An "@" token may use only Characters that the phoneme output can hold.
const std::set<std::string, std::less<>>& allowedBopomofoCharSet() {
    static const auto set = [] {
        std::set<std::string, std::less<>> characters;
        const auto addAll = [&](std::string_view text) {
            for (const auto character : platform::text::characters(text)) characters.emplace(character);
        };
        for (const auto& [initial, symbol] : MandarinBopomofoMap::initialMap()) addAll(symbol);
        for (const auto& [final, symbol] : MandarinBopomofoMap::finalMap()) addAll(symbol);
        addAll("12345");
        for (const auto& mark : MandarinBopomofoMap::allowedPunctuation()) addAll(mark);
        return characters;
    }();
    return set;
}

// A token starting with "@" is kept as written once each Character passes the set check. Any other
// token must parse as tone-digit pinyin and then encode. For example, "zi4" passes. "xx4" parses
// but fails, because "x" has no final symbol.
MandarinCustomLexicon::Token parseToken(const std::string& token, const std::string& word) {
    if (token.empty()) fail("'" + word + "' has an empty token");
    if (token.front() == '@') {
        const std::string rest = token.substr(1);
        if (rest.empty()) fail("'" + word + "' has a bare '@' token");
        for (const auto character : platform::text::characters(rest)) {
            if (!allowedBopomofoCharSet().contains(character)) {
                fail("'" + word + "' bopomofo token contains char '" + std::string(character) +
                     "' that is not in the v1.1-zh vocab");
            }
        }
        return MandarinCustomLexicon::Bopomofo{rest};
    }
    const auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable) {
        fail("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    }
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
        fail("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    }
    return *syllable;
}

// Splits at runs of White_Space scalars.
std::vector<std::string> items(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    size_t at = 0;
    while (at < line.size()) {
        const auto decoded = platform::text::decodeScalar(line, at);
        if (platform::text::scalar::isWhitespace(decoded.scalar)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.append(line.substr(at, decoded.length));
        }
        at += decoded.length;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace

// The longest word is measured in Characters, not bytes, because longestMatch counts Characters.
MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    for (const auto& [word, tokens] : entries_) {
        maxKeyCharCount_ = std::max(maxKeyCharCount_, platform::text::characterCount(word));
    }
}

MandarinCustomLexicon MandarinCustomLexicon::fromRawEntries(
    const std::map<std::string, std::vector<std::string>>& entries) {
    Entries parsed;
    for (const auto& [word, rawTokens] : entries) {
        if (word.empty()) fail("empty word");
        if (rawTokens.empty()) fail("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        for (const auto& raw : rawTokens) tokens.push_back(parseToken(raw, word));
        parsed.emplace(word, std::move(tokens));
    }
    return MandarinCustomLexicon(std::move(parsed));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::map<std::string, std::vector<std::string>> raw;
    size_t start = 0;
    int64_t lineNumber = 0;
    // Using <= runs the loop once more after the last newline. A final line with no newline is
    // therefore still read, and a trailing newline only adds an empty line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++lineNumber;
        const std::string_view line = mandarin_text::trimLineSpace(text.substr(start, end - start));
        start = end + 1;
        // Comment lines are recognised only after trimming, and only by "#" as their first
        // Character.
        if (line.empty() || line.front() == '#') continue;
        auto parts = items(line);
        if (parts.size() < 2) fail("line " + std::to_string(lineNumber) + " has no tokens: '" + std::string(line) + "'");
        std::string word = parts.front();
        // A repeated word is an error rather than an override, and the error gives the line number
        // counted from 1.
        if (raw.contains(word)) fail("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        parts.erase(parts.begin());
        raw.emplace(std::move(word), std::move(parts));
    }
    return fromRawEntries(raw);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& url) {
    const std::string bytes = platform::sys::readFile(url);
    if (!platform::text::isValidUtf8(bytes)) fail("file is not valid UTF-8 at " + url.string());
    return parse(bytes);
}

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

// Tries lengths from the shorter of the remaining Characters and the longest word down to 1, and
// returns the first hit. For example, with a longest word of 3 Characters and 5 Characters left,
// it tries keys of 3, then 2, then 1. Match length is the number of Characters consumed.
std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& chars,
                                                                                size_t start) const {
    if (entries_.empty() || start >= chars.size()) return std::nullopt;
    const size_t longest = std::min(chars.size() - start, static_cast<size_t>(maxKeyCharCount_));
    for (size_t length = longest; length >= 1; --length) {
        std::string key;
        for (size_t i = start; i < start + length; ++i) key += chars[i];
        if (const auto found = entries_.find(key); found != entries_.end()) {
            return Match{static_cast<int64_t>(length), found->second};
        }
    }
    return std::nullopt;
}

// The constructor runs again, so the longest-word count reflects the merged entries.
MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    Entries entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries[word] = tokens;
    return MandarinCustomLexicon(std::move(entries));
}

}  // namespace tessaphone
