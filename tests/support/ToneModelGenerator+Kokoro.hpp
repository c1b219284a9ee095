#pragma once

// The Kokoro speech engine's models (ToneModelGenerator+Kokoro.cpp).
//
// Not recognizers but the same idea turned around: a Kokoro repository whose seven stage models
// speak a known tone per phoneme, run by the real interpreter, so that a reader can take the audio
// back apart into phonemes, the voice's shift and durations.
//
// Vocabulary ("vocab.json"): the twelve phonemes of `kokoroTonePhonemes()` with ids 1..12; id 0
// (the boundary id) is silence. Phoneme id p owns the tone f_p = 200 + 160 (p - 1) Hz (a multiple of
// 40 Hz, so it sits on a bin of a 600-sample frame at 24 kHz) and lasts d_p = 2 + 2 (p mod 2) frames
// (id 0: 2 frames) at speed 1. One acoustic frame is 600 samples (two F0 values of 300 samples).
//
// Stages (exact bundle, feature names, element types and shapes of the chain):
//   Albert      input_ids, attention_mask int32 [1, T] -> bert_dur [1, T, 768], the ids' one-hot.
//   PostAlbert  bert_dur fp16 [1, T, 768], input_ids, attention_mask, style_s fp16 [1, 128], speed fp16 [1]
//               -> duration [1, T] = d_p / speed; d [1, T, 16] (the one-hot's first 16 columns);
//               t_en [1, 16, T] (its transpose).
//   Alignment   pred_dur int32 [1, T], d fp16, t_en fp16 -> en, asr [1, 16, F]: each token's row repeated
//               over its frames (cumsum, range_1d, less_equal, gather).
//   Prosody     en fp16, style_s fp16 -> F0 [1, 2F] = f_p + style_s[0] for phonemes, 0 for id 0 (twice per
//               frame); N [1, 2F] zeros.
//   Noise       F0_curve fp32 [1, 2F], style_timbre fp32 [1, 128] -> x_source_0 = F0, x_source_1 zeros.
//   Vocoder     asr, F0_curve, N_pred, x_source_0, x_source_1 fp16, style_timbre fp16 ->
//               x_pre [1, 600F] = style_timbre[0] * sin(cumsum(2 pi F0 / 24000)), F0 repeated 300 times and
//               the sum restarted at each frame (every tone fits whole periods into a frame).
//   Tail        x_pre fp32 -> audio [1, 600F], unchanged.
// Voice packs: row values 0 (timbre) is the amplitude, value 128 (prosody) the shift in Hz:
// "af_heart", "ef_dora" and "ff_siwis" 0 Hz, "af_bella" +80 Hz, "af_sky" (JSON only, "voices/af_sky.json") +40 Hz, "zf_001" and
// "jf_alpha" 0 Hz; amplitude 0.5.

#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Assets.hpp"

namespace tessaphone::testing {

struct KokoroToneOptions {
    /// Write the stage bundles without the flexible-shape marker in "model.mil" (an outdated cache).
    bool withoutFlexibleShapeMarker = false;
    /// A tail whose "audio" is NaN everywhere.
    bool nanAudio = false;
};

/// The twelve phonemes, ids 1..12: h ə l ˈ O , (space) w ɜ ɹ d .
const std::vector<std::string>& kokoroTonePhonemes();
/// f_p in Hz (0 for id 0).
double kokoroToneFrequency(int32_t id);
/// d_p in frames at speed 1.
int32_t kokoroToneDuration(int32_t id);

/// A voice pack (510 x 256 floats) whose rows carry the amplitude and the shift.
std::vector<float> kokoroToneVoicePack(float shiftHz, float amplitude = 0.5f);
std::string kokoroToneVoicePackBinary(float shiftHz, float amplitude = 0.5f);
std::string kokoroToneVoicePackJSON(float shiftHz, float amplitude = 0.5f);

/// "vocab.json" of the twelve phonemes.
void writeKokoroToneVocabulary(const std::filesystem::path& file);
/// The seven stage bundles in `folder`.
void writeKokoroToneStages(const std::filesystem::path& folder, const KokoroToneOptions& options = {});
/// The whole published repository: the grapheme-to-phoneme assets at its top (writeKokoroG2PRepository),
/// "voices/af_sky.json", and "ANE" (stages, "vocab.json", "af_heart.bin", "af_bella.bin", "ef_dora.bin",
/// "ff_siwis.bin"), "ANE-zh"
/// (stages, "vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc", "assets/" dictionaries) and
/// "ANE-ja" (stages, "vocab.json", "voices/jf_alpha.bin").
void writeKokoroToneRepository(const std::filesystem::path& folder, const KokoroToneOptions& options = {});

/// The version-3 model folders as compiled bundles (the pipeline takes a compiled bundle as it takes a
/// package it has compiled): "base" (the seven stages above), "fast" ("KokoroAlbert_<n>" for each
/// text bucket, "KokoroSourceGenerator", "native-source.json") and "decoder" ("KokoroDecoderPre_<n>" for
/// each frame bucket). The decoders pass F0 on as "features" (float16 [1, 2D]); the source generator
/// renders the tones as the vocoder does, times an envelope that opens where the spectrum "har" of the
/// harmonic source carries AC energy (bins 1..10), so that the audio depends on the native source.
/// "native-source.json" mixes the first harmonic alone (weight 1, no bias) and analyses with a plain
/// 20-tap DFT basis.
struct KokoroToneV3Options {
    std::vector<int64_t> albertBuckets = {32, 64};
    std::vector<int64_t> decoderBuckets = {120, 200};
};
void writeKokoroToneV3Folders(const std::filesystem::path& root, const KokoroToneV3Options& options = {});
/// A published version-3 drop in `published` (the grapheme-to-phoneme assets at its top, and, as
/// repository-relative paths: "ANE-v3/manifest.json", the
/// v3 packages, "fast/native-source.json" and "vocab.json" under "ANE-v3/", the base bundles under "ANE/",
/// "ANE/vocab.json", "ANE/af_heart.bin", "voices/af_bella.json"), with the compiled bundles of every
/// model in `compiled` ("base", "fast", "decoder"). Only the two base bundles the drop ships compiled
/// ("KokoroProsody_v2", "KokoroTail_v2") are real in the drop; its packages are placeholders whose
/// compiled forms are those of `compiled` (copy them beside the packages, as a compile would leave them).
/// Returns the drop's pins.
DuvozaVirV3Pins writeKokoroToneV3Drop(const std::filesystem::path& published, const std::filesystem::path& compiled,
                                      const std::string& repositoryId);
/// The text of the designed "native-source.json".
std::string kokoroToneNativeSourceJSON();

/// One run of equal frames read back from audio.
struct KokoroToneRun {
    int32_t id = 0;
    int32_t shiftHz = 0;
    int64_t frames = 0;
    bool operator==(const KokoroToneRun&) const = default;
};
/// The runs of 600-sample frames (each frame's strongest DFT bin, silence below a small level).
std::vector<KokoroToneRun> readKokoroToneRuns(std::span<const float> samples);
/// The runs the ids should give with a voice's shift and the durations (equal neighbours merged).
std::vector<KokoroToneRun> expectedKokoroToneRuns(const std::vector<int32_t>& ids, int32_t shiftHz,
                                                  const std::vector<int32_t>& durations);
/// d_p / speed rounded half away from zero, at least 1.
std::vector<int32_t> kokoroToneDurations(const std::vector<int32_t>& ids, float speed);
std::ostream& operator<<(std::ostream& stream, const KokoroToneRun& run);

}  // namespace tessaphone::testing
