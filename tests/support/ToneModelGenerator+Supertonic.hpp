#pragma once

// Supertonic3 speech engine (ToneModelGenerator+Supertonic.cpp)

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/ToneModelGenerator.hpp"

namespace tessaphone::testing {

/// What `SupertonicToneModels::writeRepository` writes.
struct SupertonicRepositoryOptions {
    std::string quantization = "int4";
    /// Every estimator bundle is the counting variant.
    bool countingEstimator = false;
    /// Leave "Vocoder.mlmodelc" out.
    bool withoutVocoder = false;
};

/// A designed Supertonic3 model set whose speech spells its input text in tones, with the real file
/// names, feature names and shapes (C = 144 latent channels, 3072 samples per latent frame, 44.1 kHz).
///
/// - "unicode_indexer.json" (128 entries) gives printable ASCII scalar v the id v - 31 (1 to 95),
///   every other scalar below 128 the id 0; id i is latent channel i, whose tone sits on bin
///   `toneBin(i)` of a 3072-sample frame (a whole number of periods per frame).
/// - Duration predictor: "duration" [1] = 0.06 s × unmasked tokens × style_dp[0, 0, 0].
/// - Text encoder: "text_emb" [1, 256, 128] = the one-hot of each token's id (ids below 0 give a
///   zero column).
/// - Vector estimator (flexible "?" frames, or fixed 128/256/512 frames): with L unmasked tokens and
///   T unmasked frames, the target of frame t < T is channel id(token ⌊t·L/T⌋) at level
///   style_ttl[0, 0, 0]; it returns x + mask × (target − x) / (total_step − current_step), so after
///   the last step every unmasked frame is exactly its target, whatever the noise. The counting
///   variant instead returns x + (2^current_step + 256 × total_step) on channel 0 only, so N steps
///   numbered 0 ... N − 1 leave channel 0 at noise + 2^N − 1 + 256 N² and every other channel at the
///   noise.
/// - Vocoder: "wav" [1, 3072 T], frame t being Σ_c latent[c, t] × cos(2π toneBin(c) s / 3072).
/// - Voices (style files "voice_styles/<F1..M5>.json", [1, 50, 256] and [1, 8, 16]): voice i (in the
///   order F1 ... F5, M1 ... M5) speaks `framesPerToken(i)` latent frames per token at level
///   `voiceLevel(i)`. A chunk of L tagged scalars thus lasts L × framesPerToken × 3072 samples (one
///   less when the duration rounds down), and its frame f spells scalar f / framesPerToken.
struct SupertonicToneModels {
    static constexpr int64_t channels = 144;
    static constexpr int64_t samplesPerFrame = 3072;
    static constexpr int64_t indexerLength = 128;
    static constexpr int64_t sampleRate = 44100;

    static int64_t idOf(char32_t scalar);
    /// The scalar of a channel, or nothing for channel 0 and channels above 95.
    static std::optional<char32_t> scalarOf(int64_t channel);
    static int64_t toneBin(int64_t channel) { return 16 + 8 * channel; }
    /// Voice index 0 ... 9 (F1 ... M5).
    static int64_t framesPerToken(int64_t voice) { return 1 + voice % 3; }
    static float voiceLevel(int64_t voice) { return 0.3f + 0.05f * static_cast<float>(voice); }

    /// The whole repository folder: the three shared bundles, "VectorEstimator_v2.mlmodelc",
    /// "VectorEstimatorVariants/" with the flexible and L128/L256/L512 bundles of one quantization,
    /// "tts.json" (with a member the engine ignores), "unicode_indexer.json" and the ten style files.
    static void writeRepository(const std::filesystem::path& folder, const SupertonicRepositoryOptions& options = {});

    static void writeDurationPredictor(const std::filesystem::path& bundle);
    static void writeTextEncoder(const std::filesystem::path& bundle);
    /// `frames` nothing: flexible length.
    static void writeVectorEstimator(const std::filesystem::path& bundle, std::optional<int64_t> frames, bool counting);
    static void writeVocoder(const std::filesystem::path& bundle);
    static void writeVoiceStyle(const std::filesystem::path& file, int64_t voice);

    /// Benchmark stand-ins with the real names, features and shapes and random weights, in a
    /// repository folder like `writeRepository`'s: a text encoder (one-hot of 256 ids, two linear
    /// layers of 256), a duration predictor that always predicts `seconds`, vector estimators of
    /// `depth` residual linear layers of `width` with one cross-attention over the text embedding
    /// (flexible and L128/L256/L512, quantization "int4"), and a vocoder of linear layers
    /// 144 → width → width → 3072 per latent frame.
    struct BenchmarkShape {
        int64_t width = 512;
        int64_t depth = 6;
        float seconds = 10.0f;
    };
    static void writeBenchmarkRepository(const std::filesystem::path& folder, const BenchmarkShape& shape);
    /// Floating-point operations of one estimator step over `frames` latent frames, and of the
    /// vocoder.
    static double estimatorStepFlops(const BenchmarkShape& shape, int64_t frames);
    static double vocoderFlops(const BenchmarkShape& shape, int64_t frames);

    /// The real part of each tone's bin in each whole frame from `offset`, scaled to the latent value
    /// (frames aligned on the vocoder's): [frame][channel].
    static std::vector<std::vector<float>> readLatent(std::span<const float> samples, size_t offset = 0);

    /// The strongest tone of one 3072-sample frame starting at `offset` (zero-padded at the end),
    /// by magnitude: its channel and amplitude.
    struct Tone {
        int64_t channel = 0;
        float amplitude = 0;
    };
    static Tone strongestTone(std::span<const float> samples, size_t offset);

    /// The text spelled by `tokens` tokens of `framesPerToken` frames each from `offset` (the
    /// middle frame of each token is read); channels without a scalar read as U+FFFD.
    static std::string readText(std::span<const float> samples, size_t offset, int64_t tokens, int64_t framesPerToken,
                                float* level = nullptr);
};

}  // namespace tessaphone::testing
