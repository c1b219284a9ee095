/*
 * Builds a token-to-id table from a tab-separated vocabulary file and maps phoneme text or token
 * lists to encoder ids. The constructor reads the whole file at once, rejects invalid UTF-8,
 * parses each non-empty line as token, tab and id, refuses duplicate tokens and requires the pad
 * token "_". After construction the two tokenIds overloads only read the table: the string
 * overload looks up one code point at a time and reports unknown symbols, while the list overload
 * looks up whole strings and drops unknown ones.
 */
#include "toolkit/TTS/VantryTts/VantryTtsTokenizer.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsError.hpp"
#include "toolkit/TTS/VantryTts/VantryTtsInteger.hpp"

namespace tessaphone {

namespace {

// A function-local static builds the logger once, on first use, and shares it between all
// tokenizers.
const AppLogger& logger() {
    static const AppLogger instance("VantryTtsTokenizer");
    return instance;
}

// An id the encoder's 32-bit "tokens" input can hold without wrapping into another token.
std::optional<int64_t> parseId(std::string_view text) {
    const auto value = readVantryTtsInteger(text);
    // Negative ids and ids above the int32 maximum both give nullopt, so "2147483648" makes the
    // line malformed.
    if (!value || *value < 0 || *value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return value;
}

}  // namespace

VantryTtsTokenizer::VantryTtsTokenizer(const std::filesystem::path& tokensFileURL) {
    std::ifstream file(tokensFileURL, std::ios::binary);
    std::string text;
    if (file) {
        std::ostringstream buffer;
        buffer << file.rdbuf();
        text = buffer.str();
    }
    // Testing the stream after the read catches both a failed open and a failed read; when errno
    // is zero, ENOENT stands in, so the message still names a reason.
    if (!file) {
        throw VantryTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": " +
                                              std::strerror(errno != 0 ? errno : ENOENT));
    }
    if (!platform::text::isValidUtf8(text)) {
        throw VantryTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() +
                                              ": the file is not valid UTF-8 text");
    }
    std::size_t start = 0;
    // The `<=` lets a last line without a trailing newline be read. For "a\t1\n" (size 4), the
    // first pass reads "a\t1" and sets start to 4, and the second pass sees an empty line and
    // stops at 5.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        // The first tab splits the line, so a token cannot contain a tab, and everything after
        // that tab must parse as the id.
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            throw VantryTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        }
        const auto id = parseId(line.substr(tab + 1));
        if (!id) throw VantryTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string token(line.substr(0, tab));
        // emplace would quietly keep the first entry, so duplicates are detected beforehand and
        // rejected instead.
        if (tokenToId_.count(token) != 0) throw VantryTtsError::tokenizerFailed("duplicate token: " + token);
        tokenToId_.emplace(std::move(token), *id);
    }
    // The pad id is resolved here once, so a file without "_" fails at load rather than on first
    // use.
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw VantryTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<int64_t> VantryTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<int64_t> ids;
    // The scalar count is an upper bound on the output, since each code point yields at most one
    // id.
    ids.reserve(platform::text::scalarCount(phonemes));
    // A std::set removes repeats and sorts the unknown symbols, so each appears once in the single
    // warning.
    std::set<std::string> skipped;
    std::string symbol;
    for (std::size_t at = 0; at < phonemes.size();) {
        const auto decoded = platform::text::decodeScalar(phonemes, at);
        symbol.clear();
        // The decoded scalar is re-encoded as UTF-8 to match the file's keys; table tokens of more
        // than one code point never match in this overload.
        platform::text::appendUtf8(symbol, decoded.scalar);
        at += decoded.length;
        const auto found = tokenToId_.find(symbol);
        if (found != tokenToId_.end()) {
            ids.push_back(found->second);
        } else {
            skipped.insert(symbol);
        }
    }
    if (!skipped.empty()) {
        std::string message = "Skipped OOV phoneme tokens:";
        for (const auto& s : skipped) message += " " + s;
        logger().warning(message);
    }
    return ids;
}

// Unlike the phoneme overload, unknown strings here are dropped without a warning.
std::vector<int64_t> VantryTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto found = tokenToId_.find(token);
        if (found != tokenToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace tessaphone
