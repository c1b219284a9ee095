#pragma once

#include <cstdint>
#include <string_view>

namespace tessaphone {

/// The constants of the long-window CTC recognizer (Nemotron 3.5 Transcribe Lite) and of its
/// speaker labelling.
namespace NemotronTranscribeLiteConfig {

inline constexpr int64_t sampleRate = 16000;
/// Mel hop in samples (10 ms); valid mel frames = samples / hopLength.
inline constexpr int64_t hopLength = 160;
inline constexpr int64_t nFFT = 512;
/// Analysis window in samples; also the size of the window table.
inline constexpr int64_t winLength = 400;
inline constexpr int64_t nMels = 128;
/// Mel frames per encoder frame.
inline constexpr int64_t stack = 8;
inline constexpr int64_t coreMelFrames = 4000;
inline constexpr int64_t contextMelFrames = 400;
inline constexpr int64_t windowMelFrames = 4800;
inline constexpr int64_t coreEncoderFrames = 500;
inline constexpr int64_t contextEncoderFrames = 50;
inline constexpr int64_t windowEncoderFrames = 600;
inline constexpr int64_t encoderChannels = 1280;
inline constexpr double encoderFrameSeconds = 0.08;
/// One CTC step; two per encoder frame.
inline constexpr double ctcFrameSeconds = 0.04;
/// The CTC blank, equal to the vocabulary size.
inline constexpr int64_t blankId = 23862;
inline constexpr int64_t vocabularySize = blankId;
/// Word-start marker, U+2581.
inline constexpr std::string_view wordStart = "\xE2\x96\x81";
/// Window and filter-bank table sizes.
inline constexpr int64_t melWindowValues = winLength;
inline constexpr int64_t melFilterbankValues = nMels * (nFFT / 2 + 1);
inline constexpr float speakerActivityThreshold = 0.5f;
inline constexpr int64_t minSpeakerFrames = 25;
inline constexpr int64_t speakerSearchFrames = 12;
inline constexpr int64_t speakerCount = 8;

}  // namespace NemotronTranscribeLiteConfig

}  // namespace tessaphone
