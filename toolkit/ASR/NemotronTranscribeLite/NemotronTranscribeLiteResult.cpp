/*
 * Converts recognized words to and from JSON and derives the joined text, speaker turns and
 * real-time factor from a result's word list and timings.
 */
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"

#include <nlohmann/json.hpp>

namespace tessaphone {

namespace {

std::string joinWords(const std::vector<NemotronTranscribeLiteWord>& words) {
    std::string text;
    for (const auto& word : words) {
        // Spaces go only between words, so there is no leading or trailing space and an empty list
        // gives an empty string.
        if (!text.empty()) text += ' ';
        text += word.text;
    }
    return text;
}

}  // namespace

void to_json(nlohmann::json& json, const NemotronTranscribeLiteWord& word) {
    json = nlohmann::json{{"text", word.text}, {"start", word.start}};
    if (word.speaker) json["speaker"] = *word.speaker;
}

void from_json(const nlohmann::json& json, NemotronTranscribeLiteWord& word) {
    word.text = json.at("text").get<std::string>();
    word.start = json.at("start").get<double>();
    const auto speaker = json.find("speaker");
    // A missing or null speaker reads as absent.
    word.speaker = speaker != json.end() && !speaker->is_null() ? std::optional<int64_t>(speaker->get<int64_t>())
                                                                 : std::nullopt;
}

std::string NemotronTranscribeLiteResult::Turn::text() const { return joinWords(words); }

std::string NemotronTranscribeLiteResult::text() const { return joinWords(words); }

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
    std::vector<Turn> turns;
    for (const auto& word : words) {
        // A new turn opens whenever the speaker changes, so speakers 0, 0, 1, 0 give three turns;
        // each turn starts at its first word's time.
        if (turns.empty() || turns.back().speaker != word.speaker)
            turns.push_back(Turn{word.speaker, word.start, {}});
        turns.back().words.push_back(word);
    }
    return turns;
}

double NemotronTranscribeLiteResult::rtfx() const {
    // For 60 s of audio processed in 3 s this is 20.
    return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0;
}

}  // namespace tessaphone
