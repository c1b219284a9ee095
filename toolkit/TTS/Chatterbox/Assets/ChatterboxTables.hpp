#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaphone {

/// The parts of the Chatterbox language models that run outside the ML runtime, read from
/// safetensors files (SafetensorsFile): the token and position embedding tables and the
/// conditioning of a voice. Loads either return complete values or throw (ChatterboxError
/// malformedAsset for every format or dimension fault).
struct ChatterboxTables {
    /// A dense row-major matrix of floats.
    struct Table {
        int64_t rows = 0;
        int64_t cols = 0;
        std::vector<float> values;

        const float* row(int64_t index) const { return values.data() + index * cols; }
    };

    /// The conditioning of one voice.
    struct Voice {
        Table condEmb;                     ///< one row per conditioning position
        std::vector<int32_t> promptTokens; ///< the reference audio's speech tokens
        Table promptFeat;                  ///< its mel frames: 80 values per row, two rows per prompt token
        std::vector<float> embedding;      ///< the 192-value speaker embedding
    };

    /// The tables of the Nano model.
    struct Nano {
        Table textEmb;
        Table speechEmb;

        /// "text_emb", "speech_emb".
        static Nano load(const std::filesystem::path& tablesURL);
        /// Widths 768, at least 50276 text and 6563 speech rows; then the voice (width 768).
        static void validate(const Nano& tables, const Voice& voice);
    };

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    /// "text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb", in this order.
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    /// "t3_cond_emb", "prompt_feat", "prompt_token" (I32), "embedding" (values only), in this order.
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    /// The multilingual model's checks: every table 1024 wide with at least 2454 text, 8194 speech,
    /// 256 text-position and 1024 speech-position rows ("tables dimensions mismatch"); then the voice
    /// ("voice dimensions mismatch").
    static void validate(const ChatterboxTables& tables, const Voice& voice);
    /// The voice checks shared by both models, for conditioning rows of `hiddenSize` values: 80 mel
    /// values per row, at most 1000 rows and two per prompt token, 192 embedding values, and every
    /// prompt token a speech token (0 to 6560).
    static void validateVoice(const Voice& voice, int64_t hiddenSize);
};

}  // namespace tessaphone
