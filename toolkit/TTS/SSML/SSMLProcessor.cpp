#include "toolkit/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>
#include <ranges>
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
    if (character.size() == 1) {
        // An ASCII character: letters, digits, the apostrophe, and "#" and "*" (Emoji property).
        const char c = character[0];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' ||
               c == '#' || c == '*';
    }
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

bool isAsciiByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Whether a character boundary at `offset` is certain from the bytes around it alone: between two
// ASCII bytes other than "\r\n", or at the end. No grapheme rule looks back across such a
// boundary, so the text after it can be segmented on its own.
bool isCertainBoundary(std::string_view text, std::size_t offset) {
    if (offset == text.size()) return true;
    return offset > 0 && isAsciiByte(text[offset - 1]) && isAsciiByte(text[offset]) &&
           !(text[offset - 1] == '\r' && text[offset] == '\n');
}

// The end of the stretch that starts at `offset` (a certain boundary) and reaches the next
// certain boundary: one ASCII byte, or a run holding non-ASCII text to be segmented by ICU.
std::size_t stretchEnd(std::string_view text, std::size_t offset) {
    std::size_t end = offset + 1;
    while (!isCertainBoundary(text, end)) ++end;
    return end;
}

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
    // character (boundaries before a position depend only on the text up to one scalar past it).
    // The text is walked in stretches between certain boundaries: ASCII bytes one by one, and
    // runs with other text segmented on their own, so the walk stays linear.
    std::vector<int64_t> counts;
    counts.reserve(indices.size());
    WordCounter counter;
    std::size_t next = 0;
    const auto indexAt = [&](std::size_t i) { return std::min(indices[i], text.size()); };
    for (std::size_t offset = 0; next < indices.size();) {
        while (next < indices.size() && indexAt(next) <= offset) {
            counts.push_back(counter.count);
            ++next;
        }
        if (offset >= text.size()) break;
        const std::size_t end = stretchEnd(text, offset);
        const std::string_view stretch = text.substr(offset, end - offset);
        if (stretch.size() == 1) {
            counter.add(stretch);
        } else {
            for (const auto character : platform::text::characters(stretch)) {
                const std::size_t characterStart = offset + static_cast<std::size_t>(character.data() - stretch.data());
                const std::size_t characterEnd = characterStart + character.size();
                while (next < indices.size() && indexAt(next) < characterEnd) {
                    WordCounter partial = counter;
                    if (indexAt(next) > characterStart) partial.add(text.substr(characterStart, indexAt(next) - characterStart));
                    counts.push_back(partial.count);
                    ++next;
                }
                counter.add(character);
            }
        }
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
    const auto parsed = SSMLTagParser::parse(text);
    const auto tags = std::views::reverse(parsed);  // first element first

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
