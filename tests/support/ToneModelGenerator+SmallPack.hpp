#pragma once

// Pocket small packs (ToneModelGenerator+SmallPack.cpp)

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaphone::testing {

/// A small Pocket pack with a counting stateful bundle, for the engine's bookkeeping:
/// - "prefill" adds valid_len to every k_cache/v_cache element and returns new_position;
/// - "generate" adds 1 to every cache element, gives latent_final = sequence + latent_init and
///   is_eos = position;
/// - "generate_decode" does the same and also decodes: audio sample j = latent[j mod ldim] x
///   (1 + 0.01 phase) + 0.001 conv0[0], with the explicit state conv0_out = conv0 + 1 and the
///   model-state Mimi buffer "attn0_cache" growing by 1;
/// - "mimi_decoder.mlmodelc" decodes the same way from "latent", "phase" and "conv0", so both modes
///   give identical audio.
struct SmallPackCounterModels {
    struct Geometry {
        int64_t layers = 2;
        int64_t kvHeads = 2;
        int64_t headDim = 16;
        int64_t cacheLen = 512;
        int64_t dModel = 64;
        int64_t ldim = 32;
        int64_t frameSize = 1920;
        int64_t framesInContext = 4;  ///< P: the phase input has 2P values
        int64_t prefillRows = 64;
    };
    static void writeStateful(const std::filesystem::path& bundle, const Geometry& geometry);
    static void writeMimiDecoder(const std::filesystem::path& bundle, const Geometry& geometry, int64_t latentCount);
    /// A whole pack folder: both bundles, "arch.json", "pocket_state.json" and "constants_bin" with the
    /// Pocket tone tokenizer and a key/value voice "alba" of 4 positions.
    static void writePack(const std::filesystem::path& folder, const Geometry& geometry);
    /// The descriptors as JSON text.
    static std::string archJson(const Geometry& geometry);
    static std::string stateJson(const Geometry& geometry);
};

/// The designed small packs "v3/english_2m_2026-10" and "kestrom/kestrom-31m-en": the real file, function,
/// feature and state names, with a tiny computation whose audio is known (d_model 64, 2 layers of 2 x 16
/// key/value heads, ldim 32, 1920-sample frames at 24000 Hz, a 512-slot cache, prefill windows of 64,
/// P = 4 so 8 Mimi phases; the Kestrom pack adds a 5 ms cosine fade-in).
/// - Cache rows: every key row p holds (value, marker, 0...) in its first two of 32 lanes, the value
///   row the same; the step reads markers from the keys and values from the values. Text rows are
///   (tone, 1) with tone = `toneFrequency(id)`; voice rows (shift, 2); a generated step writes (0, 4).
/// - "prefill" writes its valid conditioning rows (their first 32 of 64 values) at the position.
/// - "generate" finds the voice rows, the n text rows and the end e of the text; with s = position - e
///   it speaks token floor(s / 3): latent (tone + the voices' mean shift, 0.001 x noise[1], 0...), 0
///   past the text; "is_eos" is +10 once s >= 3n, else -10 (the pack's threshold is -4).
/// - The Mimi decoding ("generate_decode", or the float32 "mimi_decoder.mlmodelc" after "generate")
///   turns latent[0] = f into a frame A sin(2 pi (f t + c + k / 4)) with A = 0.5 (1 + 0.01 phase) for
///   a voiced frame (0 for f = 0): the sine's running phase c (cycles) is the explicit state "conv0"
///   [1, 1] (next c = frac(c + 0.08 f + 0.1)), the frames k decoded in the utterance are the Mimi buffer
///   "attn0_cache" [1, 1] (float16 in the model state when fused, explicit float32 in the decoder).
///   Both modes give identical audio; the amplitude reads back the phase cycle 0..3, 4..7, 4..7...
/// - Voices: the key/value voice "alba" (English) or "default" (Kestrom) with shift 0 over
///   `voiceRows` positions, and the conditioning voice "marius" ("voices/marius.safetensors", rows
///   (50, 2)).
struct SmallPackToneSet {
    /// "<unk>", "\u2581", ".", ",", "!", "?", then the words (the Kestrom normaliser's among them),
    /// then capitalised sentence starts.
    static const std::vector<std::string>& pieces();
    static float toneFrequency(int64_t tokenId);        ///< 200 + 25 id Hz
    static float voiceShift(const std::string& voice);  ///< "marius" 50, every other voice 0
    static constexpr int64_t voiceRows = 4;
    static constexpr int64_t conditioningRows = 3;
    static constexpr int64_t framesInContext = 4;  ///< P

    /// One pack folder; `kestrom` picks the Kestrom pack's descriptor and default voice.
    static void writePack(const std::filesystem::path& folder, bool kestrom);
    /// Both packs at their repository paths under `root`.
    static void writeRepository(const std::filesystem::path& root);
    /// One repository written by `writeRepository` for the whole test process.
    static const std::filesystem::path& sharedRepository();

    static void writeStateful(const std::filesystem::path& bundle);
    static void writeMimiDecoder(const std::filesystem::path& bundle);
    static std::string archJson(bool kestrom);
    static std::string stateJson();
    static std::string tokenizerModel();

    /// The pieces the audio speaks with the voice's shift taken off (three frames a token, silent
    /// frames skipped); "?" for a pitch that is no piece.
    static std::vector<std::string> readPieces(const std::vector<float>& samples, float shift);
    /// The pieces as words: "\u2581" prefixes removed, lone "\u2581" pieces dropped.
    static std::vector<std::string> readWords(const std::vector<float>& samples, float shift);
    /// The Mimi phase of each whole frame, read from its amplitude; none for a silent frame.
    static std::vector<std::optional<int64_t>> readPhases(const std::vector<float>& samples);
};

}  // namespace tessaphone::testing
