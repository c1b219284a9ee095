#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/TokenTiming.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedConfig.hpp"

/// Shared pieces of the unified recognizer tests.
namespace tessaphone::testing {

/// The application's configuration for a family.
inline UnifiedConfig unifiedConfig(UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish()) {
    return UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true, family);
}

/// One word piece per word of the test sentences.
inline ToneAlphabet sentenceAlphabet() {
    return ToneAlphabet::ofWords({"the",     "quick", "brown", "fox",    "jumps",  "over",  "lazy",
                                  "dog",     "while", "seven", "wise",   "owls",   "watch", "calm",
                                  "river",   "under", "a",     "pale",   "silver", "moon",  "and",
                                  "nothing", "else",  "moves", "tonight"});
}

/// The long test sentence: 27 words, 23 s with the default gaps widened to 0.6 s, so it crosses the
/// seam of the first two 15 s windows (12.96 s to 14.96 s) with words inside the overlap.
inline const char* longSentence() {
    return "the quick brown fox jumps over the lazy dog while seven wise owls watch the calm river under a "
           "pale "
           "silver moon and nothing else moves tonight";
}

inline ToneTiming longSentenceTiming() {
    ToneTiming timing;
    timing.wordGapSeconds = 0.6;
    return timing;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/// One timing per burst, in order, with the burst's token, starting within two encoder frames of
/// the burst's start (the onset frame holds it), ends not before starts, starts increasing.
inline void expectTimingsMatch(const std::vector<TokenTiming>& timings, const ToneRecording& recording) {
    ASSERT_EQ(timings.size(), recording.events.size());
    for (size_t i = 0; i < timings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(timings[i].tokenId, recording.events[i].tokenId);
        EXPECT_EQ(timings[i].token,
                  " " + recording.events[i].piece.substr(std::string(toneWordMarker).size()));
        EXPECT_NEAR(timings[i].startTime, recording.events[i].startSeconds, 0.16);
        EXPECT_GE(timings[i].endTime, timings[i].startTime);
        EXPECT_LE(timings[i].endTime, recording.durationSeconds());
        if (i > 0) {
            EXPECT_GT(timings[i].startTime, timings[i - 1].startTime);
        }
        EXPECT_GT(timings[i].confidence, 0.9f);
    }
}

}  // namespace tessaphone::testing
