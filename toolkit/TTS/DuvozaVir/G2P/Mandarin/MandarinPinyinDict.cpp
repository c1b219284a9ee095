/*
 * Parses the two binary pinyin dictionaries into hash maps keyed by code point and by phrase text,
 * then records the longest phrase length in characters. Both parsers walk their buffer record by
 * record and share readReadings for the list of readings that ends every record. They throw
 * LoadError, naming the record kind, at the first record that runs past the end or holds invalid
 * UTF-8.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"

namespace tessaphone {

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string name) {
    std::string message = "Mandarin G2P dict " + name + " is truncated";
    return LoadError(std::move(message), std::move(name));
}

namespace {

// Reads `count` length-prefixed UTF-8 readings from `q`; `what` names the record kind in errors.
std::vector<std::string> readReadings(std::string_view data, size_t& q, unsigned count, const std::string& what) {
    std::vector<std::string> readings;
    readings.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (q >= data.size()) throw MandarinPinyinDict::LoadError::truncated(what + " pinyin");
        // Each reading is a one-byte length followed by that many bytes, so it holds at most 255
        // bytes. q advances in place so the caller resumes at the next record.
        const size_t length = static_cast<uint8_t>(data[q]);
        if (q + 1 + length > data.size()) throw MandarinPinyinDict::LoadError::truncated(what + " pinyin payload");
        const std::string_view text = data.substr(q + 1, length);
        if (!platform::text::isValidUtf8(text)) throw MandarinPinyinDict::LoadError::truncated(what + " pinyin utf8");
        readings.emplace_back(text);
        q += 1 + length;
    }
    return readings;
}

}  // namespace

// A record is a four-byte little-endian code point, a one-byte reading count and the readings; a
// repeated code point keeps the later record's readings.
MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view data) {
    Singles singles;
    size_t p = 0;
    while (p < data.size()) {
        // Five bytes are the fixed header; a shorter tail counts as truncation.
        if (data.size() - p < 5) throw LoadError::truncated("singles");
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(data[i])); };
        const uint32_t codePoint = byte(p) | (byte(p + 1) << 8) | (byte(p + 2) << 16) | (byte(p + 3) << 24);
        const unsigned count = byte(p + 4);
        size_t q = p + 5;
        singles[codePoint] = readReadings(data, q, count, "singles");
        p = q;
    }
    return singles;
}

// A record is a two-byte little-endian phrase length, the phrase bytes, a one-byte reading count
// and the readings; the payload bound check includes the count byte.
MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view data) {
    Phrases phrases;
    size_t p = 0;
    while (p < data.size()) {
        if (data.size() - p < 3) throw LoadError::truncated("phrases");
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(data[p])) |
                              (static_cast<size_t>(static_cast<uint8_t>(data[p + 1])) << 8);
        if (p + 2 + length + 1 > data.size()) throw LoadError::truncated("phrases payload");
        const std::string_view phrase = data.substr(p + 2, length);
        if (!platform::text::isValidUtf8(phrase)) throw LoadError::truncated("phrases utf8");
        const unsigned count = static_cast<uint8_t>(data[p + 2 + length]);
        size_t q = p + 3 + length;
        phrases[std::string(phrase)] = readReadings(data, q, count, "phrases");
        p = q;
    }
    return phrases;
}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    for (const auto& [key, readings] : phrases_) {
        // The count starts at 1, so a dictionary with no phrases still reports 1.
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, platform::text::characterCount(key));
    }
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    // Singles are parsed first, so a bad singles file throws before the phrases file is read.
    Singles singles = parseSingles(platform::sys::readFile(singlesURL));
    Phrases phrases = parsePhrases(platform::sys::readFile(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace tessaphone
