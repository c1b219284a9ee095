#pragma once

#include <map>
#include <string>

namespace tessaphone {

/// A diarization error rate and its parts, in seconds of speaker time (overlapping speech counts
/// once per speaker).
struct DERResult {
    /// (confusion + false alarm + miss) / total reference speech; 0 without scored reference speech.
    double der = 0;
    /// Scored time where a reference speaker is covered by a hypothesis speaker not mapped to it.
    double confusion = 0;
    /// Hypothesis speech beyond the reference speaker count.
    double falseAlarm = 0;
    /// Reference speech beyond the hypothesis speaker count.
    double miss = 0;
    /// Scored reference speaker time.
    double totalRefSpeech = 0;
    /// Hypothesis label → the reference label it was mapped to (mapped speakers only).
    std::map<std::string, std::string> mapping;
};

}  // namespace tessaphone
