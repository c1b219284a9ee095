#pragma once

// Pocket speech engine (ToneModelGenerator+Pocket.cpp)

#include <string>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// Small stand-ins for the Pocket conditioner and flow-LM step bundles with the real feature names
/// and the unified cache layout ("cache<i>" [2, 1, 512, 16, 64], "position<i>" [1]). Their updated
/// caches carry generated names ("new_cache_<2i+1>_x"), positions "var_<10+i>", so the engine finds
/// them by shape.
/// - Conditioner: "conditioning" [1, rows, 1024] (rows 256 for the batched model, which also takes
///   "valid_len" [1]); every cache element grows by the sum of all conditioning values, every
///   position by valid_len (batched) or 1 (single step).
/// - Flow step: "sequence" [1, 1, 32] and "bos_emb" [1, 32]; "transformer_out" [1, 1, 1024] is the
///   sequence repeated 32 times, "eos_logit" [1, 1, 1] the sum of sequence and bos_emb; every cache
///   element grows by 1 and every position by 1.
struct PocketToneModels {
    /// What every flow step of the unified cache layout begins with: "sequence" [1, 1, 32] and "bos_emb"
    /// [32] in, "transformer_out" [1, 1, 1024] and "eos_logit" [1, 1, 1] out, as parameter text,
    /// features and result names (each layer appends its own).
    struct FlowStepHead {
        std::string parameters;
        std::vector<MlFeature> inputs;
        std::vector<MlFeature> outputs;
        std::string results;
    };
    static FlowStepHead flowStepHead();
    static void writeConditioner(const std::filesystem::path& bundle, int64_t layers, bool batched);
    static void writeFlowStep(const std::filesystem::path& bundle, int64_t layers);
    /// The stateful bundle: functions "prefill" and "generate" sharing float16 states "k_cache<i>" and
    /// "v_cache<i>" [1, 512, 16, 64]. "prefill" adds valid_len to every cache element and returns
    /// "new_position" = position + valid_len; "generate" adds 1 to every element and returns
    /// "latent_final" [1, 32] = sequence + latent_in and "is_eos" [1] = position.
    static void writeStateful(const std::filesystem::path& bundle, int64_t layers);
    /// A Mimi encoder: "audio" [1, 1, 240000] to "conditioning" [1, 125, 1024]. Each 1920-sample frame
    /// becomes a voice row (shift, 2) for the strongest of the candidate pitches (`encoderPitches`),
    /// whose shifts are `encoderShifts`.
    static void writeEncoder(const std::filesystem::path& bundle);
    static const std::vector<float>& encoderPitches();  ///< 300, 400, 500 Hz
    static const std::vector<float>& encoderShifts();   ///< 0, 50, 100 Hz
    /// A 1024 x 32 row-major matrix that is the identity on the first 32 dimensions (both projection
    /// files), as raw float32 bytes.
    static std::string identityProjection();
    /// A flow step of the cache layout above whose "transformer_out" is `tone` in every lane and whose
    /// "eos_logit" is `eos` at every step ("bos_emb" [32], as the designed set's step takes it).
    static void writeFixedFlowStep(const std::filesystem::path& bundle, int64_t layers, float tone, float eos);
    /// An encoder whose "conditioning" is its "audio" [1, 1, 240000] reshaped to `shape`.
    static void writeReshapingEncoder(const std::filesystem::path& bundle, const std::vector<int64_t>& shape);
};

}  // namespace tessaphone::testing

namespace tessaphone::testing {

/// The designed Pocket model set: the real file and feature names, a tiny computation whose output is
/// known. Every key cache row p holds (value, marker, 0...) in its first two lanes:
///   - text rows (f_t, 1): the token's tone, `pocketToneFrequency(id)`;
///   - voice rows (shift, 2): "alba" shifts by 0 Hz, "marius" by +50 Hz;
///   - the row before a cloned voice ("bos_before_voice.bin") is (0, 3); a generated step is (0, 4).
/// The conditioners write each valid conditioning row at the position and advance it. The step models
/// find the voice rows (v), the text rows (n) and the end e of the text; with s = position - e they
/// speak token floor(s / 3): "transformer_out"[0] = its tone + the voices' mean shift (0 past the text),
/// the EOS logit is +10 once s >= 3n, else -10, and they write their step row at the position. The flow
/// decoder gives latent (transformer_out[0], 0.001 * noise[1], 0...). The Mimi decoder turns latent[0]
/// into 1920 samples of 0.5 sin with its phase (in cycles) carried in the state input "attn0_offset".
/// The stateful bundle does the same over float16 state buffers.
struct PocketToneSet {
    /// The tokenizer's pieces in id order: "<unk>", "\u2581", ".", ",", "!", "?", then the words,
    /// then a few capitalised sentence starts.
    static const std::vector<std::string>& pieces();
    static float toneFrequency(int64_t tokenId);  ///< 200 + 25 id Hz
    static float voiceShift(const std::string& voice);  ///< "alba" 0, "marius" 50
    static constexpr int64_t voiceRows = 4;  ///< positions a shipped voice fills
    static constexpr int64_t englishLayers = 6;

    struct PackOptions {
        int64_t layers = 6;
        bool gpu = true;         ///< cond_prefill, flowlm_step, flowlm_stepv2 (and cond_step)
        bool ane = true;         ///< cond_prefill_ane, flowlm_step_ane
        bool stateful = true;    ///< pocket_state
        bool bosBeforeVoice = true;
        bool speakerProjection = false;  ///< constants_bin/speaker_proj_weight.bin
        std::vector<std::string> voices = {"alba", "marius"};
        /// The Mimi decoder also takes "conv0_prev" [1, 512, 6], for which no output exists.
        bool unmatchedMimiState = false;
    };

    /// A language folder (models, "constants_bin").
    static void writePack(const std::filesystem::path& folder, const PackOptions& options);
    /// The published repository: "v2.1/english" (6 layers, every placement), "v2.1/german_24l"
    /// (24 layers, gpu only, no bos_before_voice.bin) and "encoder_recover_pinv.bin".
    static void writeRepository(const std::filesystem::path& root);
    /// One repository written by `writeRepository` for the whole test process (a temporary folder).
    static const std::filesystem::path& sharedRepository();

    /// The strongest 12.5 Hz bin of each whole 1920-sample frame (a tail shorter than a frame counts
    /// as one more frame); 0 for a silent frame.
    static std::vector<float> framePitches(const std::vector<float>& samples);
    /// The pieces the audio speaks with the voice's shift taken off: each token sounds for three
    /// frames; silent frames are skipped.
    static std::vector<std::string> readPieces(const std::vector<float>& samples, float shift);
    /// The pieces as words: "\u2581" prefixes removed, lone "\u2581" pieces dropped.
    static std::vector<std::string> readWords(const std::vector<float>& samples, float shift);

    static void writeConditioner(const std::filesystem::path& bundle, int64_t layers, int64_t rows, bool split);
    static void writeFlowStep(const std::filesystem::path& bundle, int64_t layers, bool split);
    static void writeFlowDecoder(const std::filesystem::path& bundle);
    /// `float16Audio`: the samples output "var_253" is float16.
    static void writeMimiDecoder(const std::filesystem::path& bundle, bool unmatchedState, bool float16Audio = false);
    static void writeStateful(const std::filesystem::path& bundle, int64_t layers);
    /// A Mimi encoder: "audio" [1, 1, 240000] to "conditioning" [1, 125, 1024]. Each 1920-sample frame
    /// becomes a voice row (shift, 2) for the strongest of the candidate pitches (`encoderPitches`),
    /// whose shifts are `encoderShifts`.
    static void writeEncoder(const std::filesystem::path& bundle);
    static const std::vector<float>& encoderPitches();  ///< 300, 400, 500 Hz
    static const std::vector<float>& encoderShifts();   ///< 0, 50, 100 Hz
    /// A 1024 x 32 row-major matrix that is the identity on the first 32 dimensions (both projection
    /// files), as raw float32 bytes.
    static std::string identityProjection();
    static std::string tokenizerModel();
    /// A SentencePiece model of the pieces in order (id 0 the unknown piece; words, longer than
    /// three bytes, cheaper than single marks), as the Pocket packs ship it.
    static std::string sentencePieceModel(const std::vector<std::string>& pieces);
    /// A shipped voice: `voiceRows` rows of (shift, 2) in every layer's keys.
    static std::string voiceFile(const std::string& voice, int64_t layers);

    /// The step's reading of the cache rows, shared with the small packs' step. `appendRowCounts`: from
    /// "markers" [512, 1], the text and voice row masks "is_text", "is_voice" and their counts
    /// "text_count", "voice_count" [1, 1]. `appendSpokenPitch`: from those, "values" [512, 1], the slot
    /// indices "slots" [512, 1] and the position "pos" [1, 1], "speaking", "eos" (+10 / -10) and
    /// "out0" (the spoken token's tone plus the voices' mean shift while speaking, else 0), all [1, 1].
    static void appendRowCounts(std::string& s);
    static void appendSpokenPitch(std::string& s);
};

}  // namespace tessaphone::testing
