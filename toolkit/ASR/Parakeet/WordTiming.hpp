#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "toolkit/ASR/Parakeet/TokenTiming.hpp"

namespace tessaphone {

/// One recognized word with its place in time.
struct WordTiming {
    std::string word = {};
    double startTime = 0;  ///< seconds from the start of the audio
    double endTime = 0;    ///< seconds from the start of the audio

    bool operator==(const WordTiming&) const = default;
};

/// Groups token timings into words. A token whose text begins with "▁" or a
/// blank starts a new word (the mark itself is dropped); any other token
/// extends the current word, or starts one when there is none. Tokens whose
/// text is empty, "<blank>" or "<pad>" are skipped. A word is trimmed of
/// blanks and tabs at both ends (line breaks stay) and left out when nothing
/// remains; it spans from its first token's start to its last token's end.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

/// JSON object with the keys "word", "startTime", "endTime", in that order,
/// all required on reading. A time that is not finite is written as null and
/// read back as 0.
void to_json(nlohmann::ordered_json& json, const WordTiming& timing);
void to_json(nlohmann::json& json, const WordTiming& timing);
void from_json(const nlohmann::json& json, WordTiming& timing);
void from_json(const nlohmann::ordered_json& json, WordTiming& timing);

}  // namespace tessaphone
