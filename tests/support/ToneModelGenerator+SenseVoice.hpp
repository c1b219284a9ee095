#pragma once

// The SenseVoice family (ToneModelGenerator+SenseVoice.cpp).

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// Samples per SenseVoice feature frame (60 ms).
inline constexpr int64_t senseVoiceToneFrameSamples = 960;

/// The tag pieces of the vocabulary, ids 1 to 6 in this order (id 0 is the blank "<blank>"):
/// "<|en|>", "<|ja|>", "<|NEUTRAL|>", "<|Speech|>", "<|withitn|>", "<|woitn|>".
const std::vector<std::string>& senseVoiceToneTags();
/// The vocabulary id of the alphabet's piece `symbol` (after the blank and the tags).
int64_t senseVoiceTonePieceId(size_t symbol);

struct SenseVoiceToneModelSetOptions {
    /// The encoder bundles to write (by model name).
    std::vector<std::string> encoders = {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"};
};

/// "waveform" fp32 [1, N] (a range: any N) -> "features" fp32 [1, N / 960, 560]: per 960-sample frame,
/// channel i holds ln(1 + the power of tone i's frequency under a Hann window) (about 28.5 in a
/// burst, 22.5 in the pilot, for waveforms scaled by 32768); the other channels hold 0.
void writeSenseVoiceTonePreprocessor(const std::filesystem::path& bundle, const ToneAlphabet& alphabet);

/// "speech" fp32 [1, B, 560] (B one of the enumerated 128, 256, 512, 1024, 1800), "speech_lengths",
/// "language", "textnorm" int32 [1] -> "ctc_logits" fp32 [1, B + 4, V]. Query frame 0 says "<|ja|>"
/// when language is 3 and "<|en|>" otherwise, frames 1 and 2 "<|NEUTRAL|>" and "<|Speech|>", frame 3
/// "<|woitn|>" when textnorm is 15 and "<|withitn|>" otherwise. Audio frame t says piece i where tone
/// i's band comes on (token logit 10 × onset against the blank's 4) and blank elsewhere; frames at or
/// past speech_lengths say the alphabet's first piece loudly, so a decoder that reads them shows it.
void writeSenseVoiceToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet);

/// The preprocessor, the encoders and "vocab.json" (array form: blank, tags, then the pieces).
void writeSenseVoiceToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                 const SenseVoiceToneModelSetOptions& options = {});

}  // namespace tessaphone::testing
