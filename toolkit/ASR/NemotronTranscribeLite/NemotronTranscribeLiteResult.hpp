#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessaphone {

/// One recognized word: its text without the word-start marker, its start in seconds and, when
/// transcribed with speakers, the speaker index (0 to 7).
struct NemotronTranscribeLiteWord {
    std::string text;
    double start = 0;
    std::optional<int64_t> speaker;

    bool operator==(const NemotronTranscribeLiteWord&) const = default;
};

/// Keys "text", "start" and "speaker" (left out when absent; may be missing on reading).
void to_json(nlohmann::json& json, const NemotronTranscribeLiteWord& word);
void from_json(const nlohmann::json& json, NemotronTranscribeLiteWord& word);

/// A transcription of the long-window CTC recognizer.
struct NemotronTranscribeLiteResult {
    /// Consecutive words of one speaker.
    struct Turn {
        std::optional<int64_t> speaker;
        double start = 0;
        std::vector<NemotronTranscribeLiteWord> words;

        /// The words' texts joined with single spaces.
        std::string text() const;
        bool operator==(const Turn&) const = default;
    };

    struct Timings {
        double encoderSeconds = 0;
        double ctcSeconds = 0;
        /// Absent without speakers.
        std::optional<double> diarizerSeconds;
        double totalSeconds = 0;
    };

    std::vector<NemotronTranscribeLiteWord> words;
    /// Sample count / 16000.
    double durationSeconds = 0;
    Timings timings;

    /// The words' texts joined with single spaces.
    std::string text() const;
    /// Words grouped into turns: a word joins the current turn when its speaker equals that of the
    /// turn's first word (two absent speakers are equal).
    std::vector<Turn> turns() const;
    /// durationSeconds / totalSeconds, 0 when no time was measured.
    double rtfx() const;
};

}  // namespace tessaphone
