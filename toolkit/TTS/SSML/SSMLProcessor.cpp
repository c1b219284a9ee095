#include "toolkit/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>
#include <variant>

#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/SSML/SSMLTagParser.hpp"
#include "toolkit/TTS/SSML/SSMLText.hpp"
#include "toolkit/TTS/SSML/SayAsInterpreter.hpp"

namespace tessaphone::SSMLProcessor {

namespace {

bool isPhoneticApostrophe(std::string_view character) {
    return character == "'" || character == "\u02BC" || character == "\u201B" || character == "\u2035" ||
           character == "\u2032";
}

bool isWordCharacter(std::string_view character) {
    if (character.empty()) return false;
    const char32_t first = platform::text::decodeScalar(character, 0).scalar;
    if (platform::text::scalar::isAlphabetic(first)) return true;
    if (platform::text::scalar::numericType(first).has_value()) return true;
    if (isPhoneticApostrophe(character)) return true;
    return isEmoji(character);
}

// The running state of the word count: words closed so far and whether one is open.
struct WordCounter {
    int64_t count = 0;
    bool inWord = false;

    void add(std::string_view character) {
        if (isWordCharacter(character)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
    }
};

}  // namespace

bool isEmoji(std::string_view character) {
    for (std::size_t offset = 0; offset < character.size();) {
        const auto decoded = platform::text::decodeScalar(character, offset);
        if (platform::text::scalar::isEmojiPresentation(decoded.scalar) || platform::text::scalar::isEmoji(decoded.scalar)) {
            return true;
        }
        offset += decoded.length;
    }
    return false;
}

int64_t countWordsBeforeIndex(std::string_view text, std::size_t index) {
    WordCounter counter;
    for (const auto character : platform::text::characters(text.substr(0, std::min(index, text.size())))) {
        counter.add(character);
    }
    return counter.count;
}

std::vector<int64_t> countWordsBeforeIndices(std::string_view text, std::span<const std::size_t> indices) {
    // Characters of a prefix are the characters of the whole text that end within it, plus, when
    // a character of the whole text straddles the prefix's end, the straddled part as one
    // character (boundaries before a position depend only on the text up to one scalar past them).
    std::vector<int64_t> counts;
    counts.reserve(indices.size());
    WordCounter counter;
    std::size_t offset = 0;
    std::size_t next = 0;
    while (next < indices.size()) {
        const std::size_t index = std::min(indices[next], text.size());
        if (offset >= index) {
            counts.push_back(counter.count);
            ++next;
            continue;
        }
        const std::size_t end = platform::text::characterBoundaryAfter(text, offset);
        if (end > index) {
            while (next < indices.size() && std::min(indices[next], text.size()) < end) {
                WordCounter partial = counter;
                partial.add(text.substr(offset, std::min(indices[next], text.size()) - offset));
                counts.push_back(partial.count);
                ++next;
            }
        }
        counter.add(text.substr(offset, end - offset));
        offset = end;
    }
    return counts;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmed = SSMLText::trimSpacesAndTabs(ph);
    if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start) tokens.emplace_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

SSMLProcessingResult process(std::string_view text) {
    if (text.find('<') == std::string_view::npos) return SSMLProcessingResult(std::string(text), {});
    auto tags = SSMLTagParser::parse(text);
    std::reverse(tags.begin(), tags.end());  // first element first

    // Word indexes count the input before each phoneme element: markup of earlier elements is
    // still there at that point, because later elements are applied first.
    std::vector<std::size_t> phonemeStarts;
    for (const auto& tag : tags) {
        if (std::holds_alternative<SSMLParsedTag::Phoneme>(tag.type)) phonemeStarts.push_back(tag.range.lowerBound);
    }
    const auto wordIndexes = countWordsBeforeIndices(text, phonemeStarts);

    std::string output;
    output.reserve(text.size());
    std::vector<TtsPhoneticOverride> overrides;
    std::size_t copied = 0;
    std::size_t phonemeNumber = 0;
    for (const auto& tag : tags) {
        output.append(text.substr(copied, tag.range.lowerBound - copied));
        copied = tag.range.upperBound;
        if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            output += phoneme->content;
            std::vector<std::string> scalarTokens;
            for (std::size_t offset = 0; offset < phoneme->ph.size();) {
                const auto decoded = platform::text::decodeScalar(phoneme->ph, offset);
                scalarTokens.push_back(phoneme->ph.substr(offset, decoded.length));
                offset += decoded.length;
            }
            overrides.emplace_back(wordIndexes[phonemeNumber++], tokenizePhonemes(phoneme->ph), std::move(scalarTokens),
                                   phoneme->ph, std::string(SSMLText::trimSpacesAndTabs(phoneme->content)));
        } else if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            output += sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            output += SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        }
    }
    output.append(text.substr(copied));
    // The overrides were made first element first; the order among equal indexes is that of the
    // elements from last to first.
    std::reverse(overrides.begin(), overrides.end());
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
    return SSMLProcessingResult(std::move(output), std::move(overrides));
}

}  // namespace tessaphone::SSMLProcessor
