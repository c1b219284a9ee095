/*
 * Groups token timings into words and converts words to and from JSON. `buildWordTimings` walks
 * the tokens once, keeping one open word in `current`, which `flush` trims and appends. The
 * plain-json overloads go through the ordered ones (writing) or the ordered ones through the plain
 * ones (reading), so each direction has one implementation.
 */
#include "toolkit/ASR/Parakeet/WordTiming.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/text/CharacterSet.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/JSONFloat.hpp"

namespace tessaphone {

namespace {

/// The length of the word mark ("▁" or a blank) the text begins with; 0 when none.
size_t wordMarkLength(std::string_view text) {
    // The "▁" mark is tested first, since it is several bytes long and is not a blank.
    if (text.starts_with(ASRConstants::sentencePieceWordBoundary)) {
        return ASRConstants::sentencePieceWordBoundary.size();
    }
    return text.starts_with(' ') ? 1 : 0;
}

}  // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    WordTiming current;
    // `flush` does not clear `current`. The caller overwrites it right after, or the loop has
    // ended.
    auto flush = [&] {
        std::string trimmed =
            platform::text::trimmingCharacters(current.word, platform::text::CharacterSet::whitespaces());
        if (!trimmed.empty()) words.push_back({std::move(trimmed), current.startTime, current.endTime});
    };

    for (const TokenTiming& timing : tokenTimings) {
        const std::string& text = timing.token;
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const size_t mark = wordMarkLength(text);
        // A token whose mark leaves empty text, such as "▁" alone, opens a word with no text. The
        // next unmarked token then starts a new word with its own start time: "▁" then "a" gives
        // "a" timed by "a".
        if (mark == 0 && !current.word.empty()) {
            current.word += text;
            current.endTime = timing.endTime;
            continue;
        }
        flush();
        // For example, "▁he", "llo", "▁world" give "hello" (start of "▁he" to end of "llo") and
        // "world".
        current = {text.substr(mark), timing.startTime, timing.endTime};
    }
    // Closes the last open word, which no later marked token would flush.
    flush();
    return words;
}

void to_json(nlohmann::ordered_json& json, const WordTiming& timing) {
    json = nlohmann::ordered_json::object();
    json["word"] = timing.word;
    json["startTime"] = finiteJsonNumber(timing.startTime);
    json["endTime"] = finiteJsonNumber(timing.endTime);
}

void to_json(nlohmann::json& json, const WordTiming& timing) {
    json = nlohmann::ordered_json(timing);
}

void from_json(const nlohmann::json& json, WordTiming& timing) {
    // Decodes into a local, so a missing key or a wrong "word" type throws before `timing` is
    // touched.
    WordTiming decoded;
    json.at("word").get_to(decoded.word);
    decoded.startTime = numberOrDefault(json.at("startTime"), 0.0);
    decoded.endTime = numberOrDefault(json.at("endTime"), 0.0);
    timing = std::move(decoded);
}

void from_json(const nlohmann::ordered_json& json, WordTiming& timing) {
    from_json(nlohmann::json(json), timing);
}

}  // namespace tessaphone
