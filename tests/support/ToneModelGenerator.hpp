#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/MlBundleWriter.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedModelFamily.hpp"

/// Tone models: small recognizer model sets whose output is known, so that tests and benchmarks can
/// run a recognizer's whole road (log-mel front end, the ML interpreter, decoding, merging,
/// vocabulary) on real audio.
///
/// The idea: every vocabulary piece owns one frequency; a "sentence" is audio made of tone bursts,
/// one burst per piece, separated by silences; the encoder turns the log-mel energy of those
/// frequencies into per-frame "onset" features; the joint (or a CTC head) maps the onset of each
/// band to its token and everything else to blank. So the audio of `alphabet.spell("the cat sat")`
/// transcribes to "the cat sat", with each token on the encoder frame where its burst begins.
///
/// The shared primitives, for any recognizer family (the family writers live in files of their own,
/// `ToneModelGenerator+<Family>.cpp`):
///
/// 1. `ToneAlphabet`: the pieces and their frequencies. Piece i has token id i. Each frequency sits
///    exactly on a DFT bin of the 512-point front end (16 kHz, 31.25 Hz per bin) at the peak of one
///    of the 128 Slaney mel bands (`melBand(i)`), at least 8 bins from its neighbours and clear of
///    their band filters (with the window's main lobe), from about 300 Hz to 7.5 kHz: at most
///    `ToneAlphabet::maximumSize()` pieces. `spell(text)` cuts a text into pieces (greedy longest match; a
///    word's first piece carries the word marker "▁").
///
/// 2. `synthesizeTones`: the audio of a piece sequence. Every band of the alphabet carries a quiet
///    "pilot" tone all the time, whose level alternates between two values every half period
///    (`ToneTiming::pilotPeriodSeconds`, the same pattern for every band); a piece is a loud burst of
///    its band's tone (raised-cosine ramps). The pilot matters: the recognizers normalise each mel
///    band over the window (zero mean, unit variance), which would blow the faint leakage of other
///    bands' bursts up into a full-size signal in a band without bursts of its own; the pilot's
///    level steps dominate that leakage, and a band that only carries the pilot normalises to values
///    of about ±1. A burst band normalises to about sqrt((1 - p) / p) during its bursts, p being the
///    share of the window's frames the band's bursts cover: keep p under a quarter (a burst of
///    0.24 s in a window of at least 1 s; long sentences have p far below that). The result carries
///    the samples and each piece's burst start and end.
///    A piece may not follow itself directly (the joint tells a repeated token from the same token
///    asked again in the same frame only by the previous token): `spell` and `synthesizeTones` throw
///    `std::invalid_argument` for such a sequence.
///
/// 3. `appendToneEncoder`: MIL statements (and weights, into the given bundle writer) that turn
///    normalised log-mel features [1, nMels, frames] (bands first) into onset features
///    [1, alphabet size, ceil(frames / 8)], one encoder frame per 8 mel frames (1,280 samples):
///      x = mean over the frame's 8 mel frames of the band's value,
///      a = sigmoid(30 × (x - 1.5))           (the band is on),
///      onset = max(0, a(t) - a(t - 1))       (it just came on; a(-1) = 0).
///    A burst gives one frame with onset about 1 (or two adjacent frames sharing it), everything else
///    about 0. With `int8Weights` the averaging weights are stored as int8 with a per-band scale
///    (`constexpr_affine_dequantize`), like an 8-bit encoder.
///
/// 4. `appendToneHead`: MIL statements computing class logits [rows, classCount] from onset rows
///    [rows, alphabet size] (a CTC head, one row per frame), or, with `withPrevious`, from rows
///    [rows, 2 × alphabet size] that hold the onsets followed by the previous token's one-hot (a
///    transducer joint):
///      logit(token i) = 10 × onset_i - 20 × previous_i,
///      logit(blank)   = 4 (so a token wins when its onset exceeds 0.4),
///      every other class = -100.
///    `appendToneTokenEmbedding` gives the previous-token one-hot: a row of `classCount` × alphabet
///    size whose row `tokenId(i)` is the one-hot of piece i and every other row (blank included) is
///    zero.
///
/// 5. Bundles are written with `MlBundleWriter` and `writeMinimalMlMetadata` (fp32 features, int32
///    lengths and ids), plus a placeholder "coremldata.bin" (`writeToneBundleMarker`: the model
///    cache counts a compiled bundle without one as damaged; our runtime never reads it);
///    `writeToneVocabulary` writes "vocab.json" in the object form (id text to piece).
///
/// The unified family's set (`writeUnifiedToneModelSet`): the family's exact bundle names, feature
/// names and shapes, "vocab.json" and a "metadata.json", with D = alphabet size hidden values per
/// encoder frame and a pass-through prediction-network state of the configured shape.
namespace tessaphone::testing {

/// The word marker, U+2581.
inline constexpr std::string_view toneWordMarker = "\xE2\x96\x81";

class ToneAlphabet {
public:
    /// How many bands fit between about 300 Hz and 7.5 kHz.
    static size_t maximumSize();

    /// Piece i gets token id i and the i-th band. Throws `std::invalid_argument` for more than
    /// `maximumSize` pieces, an empty or duplicated piece.
    explicit ToneAlphabet(std::vector<std::string> pieces);

    /// An alphabet of whole words: "▁" + word for each word.
    static ToneAlphabet ofWords(const std::vector<std::string>& words);

    size_t size() const { return pieces_.size(); }
    const std::vector<std::string>& pieces() const { return pieces_; }
    const std::string& piece(size_t symbol) const { return pieces_.at(symbol); }
    int64_t tokenId(size_t symbol) const { return static_cast<int64_t>(symbol); }
    /// The tone's frequency in Hz (a multiple of 31.25).
    double frequency(size_t symbol) const { return frequencies_.at(symbol); }
    /// The mel band (of 128, Slaney scale, 0 to 8 kHz) whose filter peaks at the tone.
    int64_t melBand(size_t symbol) const { return melBands_.at(symbol); }
    /// The symbol of a piece, or nothing.
    std::optional<size_t> symbolOf(std::string_view piece) const;

    /// The pieces of a text: words separated by spaces, each cut greedily into the longest pieces
    /// that match, the first carrying the word marker. Throws `std::invalid_argument` when a word
    /// cannot be spelled or a piece would follow itself (unless `allowRepeats`: a word repeated after a
    /// pause, which a transducer joint that suppresses the previous token cannot hear).
    std::vector<size_t> spell(std::string_view text, bool allowRepeats = false) const;

private:
    std::vector<std::string> pieces_;
    std::vector<double> frequencies_;
    std::vector<int64_t> melBands_;
};

/// The timing and levels of synthesized tone audio.
struct ToneTiming {
    double sampleRate = 16000;
    /// Pilot only, before the first burst and after the last one.
    double leadSeconds = 0.5;
    double tailSeconds = 0.5;
    double burstSeconds = 0.24;
    /// Between two pieces of one word, and before a piece that starts a word.
    double pieceGapSeconds = 0.16;
    double wordGapSeconds = 0.4;
    /// Raised-cosine attack and release of a burst (inside `burstSeconds`).
    double rampSeconds = 0.02;
    float burstAmplitude = 0.2f;
    float pilotAmplitude = 0.01f;
    /// The pilot's amplitude is pilotAmplitude × (1 ± pilotDepth), changing every half period.
    float pilotDepth = 0.2f;
    double pilotPeriodSeconds = 0.16;
    /// Lets a piece follow itself (a word repeated after a pause).
    bool allowRepeats = false;
};

/// One burst of synthesized audio.
struct ToneEvent {
    size_t symbol = 0;
    int64_t tokenId = 0;
    std::string piece;
    double startSeconds = 0;
    double endSeconds = 0;
};

struct ToneRecording {
    std::vector<float> samples;
    std::vector<ToneEvent> events;
    double sampleRate = 16000;

    double durationSeconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

/// The audio of a piece sequence: lead, bursts with their gaps, tail; pilots throughout.
ToneRecording synthesizeTones(const ToneAlphabet& alphabet, std::span<const size_t> symbols,
                              const ToneTiming& timing = {});
/// The same for `alphabet.spell(text)`.
ToneRecording synthesizeTones(const ToneAlphabet& alphabet, std::string_view text,
                              const ToneTiming& timing = {});

/// Encoder frames for `melFrames` mel frames: ceil(melFrames / 8).
int64_t toneEncoderFrames(int64_t melFrames);

struct ToneEncoderOptions {
    int64_t melBands = 128;
    int64_t melFrames = 1501;
    /// Store the averaging weights as int8 (dequantized at load).
    bool int8Weights = false;
};

/// Appends to `statements` the MIL statements that compute the onset features `outputName`
/// (fp32 [1, alphabet size, toneEncoderFrames(melFrames)]) from `melInput` (fp32 [1, melBands,
/// melFrames]); weights go into `writer`. Variable names made here start with `outputName` + "_".
void appendToneEncoder(std::string& statements, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                       const ToneEncoderOptions& options, std::string_view melInput,
                       std::string_view outputName);

struct ToneHeadOptions {
    /// Classes of the logits; token ids and the blank id must be below it.
    int64_t classCount = 0;
    int64_t blankId = 0;
    int64_t rows = 1;
    /// The input holds the previous token's one-hot after the onsets (a transducer joint).
    bool withPrevious = false;
};

/// Appends the statements computing fp32 logits `outputName` [rows, classCount] from `input`
/// (fp32 [rows, alphabet size], or [rows, 2 × alphabet size] with `withPrevious`).
void appendToneHead(std::string& statements, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                    const ToneHeadOptions& options, std::string_view input, std::string_view outputName);

/// Appends the statements computing the one-hot rows `outputName` (fp32 [n, alphabet size]) of
/// the token ids `indices` (int32 [n], each below `classCount`).
void appendToneTokenEmbedding(std::string& statements, MlBundleWriter& writer, const ToneAlphabet& alphabet,
                              int64_t classCount, std::string_view indices, std::string_view outputName);

/// Writes the placeholder "coremldata.bin" into a bundle folder.
void writeToneBundleMarker(const std::filesystem::path& bundle);

/// Writes "vocab.json": {"0": piece 0, "1": piece 1, ...}.
void writeToneVocabulary(const std::filesystem::path& path, const ToneAlphabet& alphabet);

/// The MIL text of a shape: "[1, 128, 1501]".
std::string toneShapeText(std::initializer_list<int64_t> shape);

/// A complete MIL program of one function "main" (opset ios17) around `statements`.
std::string toneProgram(std::string_view parameters, std::string_view statements, std::string_view results);

// ---------------------------------------------------------------------------------------------
// The unified transducer family.

struct UnifiedToneModelSetOptions {
    UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
    /// The offline encoders to write.
    std::vector<UnifiedEncoderPrecision> encoders = {UnifiedEncoderPrecision::int8,
                                                     UnifiedEncoderPrecision::fp16};
    /// The blank id the joint answers with; the family's when absent.
    std::optional<int64_t> blankIdx;
    /// The prediction network's state shape [layers, 1, hidden] (the application's configuration).
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 640;
    /// Added to every element of the state by each prediction-network run ("h_out" = "h_in" + step,
    /// the same for "c"), so tests can see which state a decoder committed; 0 passes it through.
    float decoderStateStep = 0;
    int64_t melFeatures = 128;
    /// Samples of one encoder window (zero padding included): 15 s at 16 kHz.
    int64_t windowSamples = 240000;
};

/// Writes into `folder` (created when missing) the family's offline encoder(s), decoder and joint
/// decision bundles, "vocab.json" and "metadata.json":
///   encoder: "mel" fp32 [1, melFeatures, windowSamples / 160 + 1], "mel_length" int32 [1]
///            (and "prompt_id" int32 [1] for the multilingual family, which it ignores)
///            -> "encoder" fp32 [1, D, frames], "encoder_length" int32 [1] = ceil(mel_length / 8);
///   decoder: "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" fp32
///            [layers, 1, hidden] -> "decoder" fp32 [1, D, 1] (one-hot of the token),
///            "h_out"/"c_out" (the state plus `decoderStateStep`);
///   joint decision: "encoder_step" fp32 [1, D, 1], "decoder_step" fp32 [1, D, 1]
///            -> "token_id" int32 [1], "token_prob" fp32 [1] (softmax probability of the choice).
void writeUnifiedToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                              const UnifiedToneModelSetOptions& options = {});

/// Writes one unified encoder bundle (the encoder of `writeUnifiedToneModelSet`) for windows of
/// `options.windowSamples` samples.
void writeUnifiedToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                             const UnifiedToneModelSetOptions& options, bool int8Weights);

// ---------------------------------------------------------------------------------------------
// Streaming sets (ToneModelGenerator+Streaming.cpp).

struct UnifiedStreamingToneModelSetOptions {
    static UnifiedToneModelSetOptions withoutOfflineEncoders() {
        UnifiedToneModelSetOptions options;
        options.encoders.clear();
        return options;
    }

    /// Family, decoder and mel shape; its `encoders` are the offline encoders to write besides
    /// (none by default) and its window size is ignored.
    UnifiedToneModelSetOptions unified = withoutOfflineEncoders();
    int64_t leftFrames = 70;
    int64_t chunkFrames = 13;
    int64_t rightFrames = 13;
    int64_t frameSamples = 1280;
    /// The streaming encoders to write.
    std::vector<UnifiedEncoderPrecision> streamingEncoders = {UnifiedEncoderPrecision::int8,
                                                              UnifiedEncoderPrecision::fp16};
};

/// The unified set of `writeUnifiedToneModelSet` plus the family's streaming encoder(s) named for
/// the context ("<prefix>_encoder_streaming_<left>_<chunk>_<right>[_int8].mlmodelc"), each taking
/// one window of (left + chunk + right) × frameSamples samples: "mel" fp32 [1, melFeatures,
/// window / 160 + 1], "mel_length" int32 [1] -> "encoder" fp32 [1, D, frames], "encoder_length".
void writeUnifiedStreamingToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                       const UnifiedStreamingToneModelSetOptions& options = {});

/// Scripted end-of-utterance transducer networks (the decoder's fixed ids: end of utterance 1024,
/// blank 1026), run by the interpreter. The joint reads its decision from the encoder frame: the
/// token is the argmax over the classes of encoder_step[c] - 20 × previous[c], previous being the
/// prediction network's one-hot of the last token. So a frame whose channel k holds 1 and whose
/// blank channel holds 0.5 says "token k, then blank" (k is suppressed once it is the last token);
/// channels a = 1 and b = 0.9 say "a, then b". The prediction network adds 1 to every element of
/// its hidden and cell state per step, so tests see how often the state advanced.
struct EouScriptedModels {
    static constexpr int64_t classCount = 1027;
    static constexpr int64_t eouId = 1024;
    static constexpr int64_t blankId = 1026;
    static constexpr int64_t hiddenSize = 640;

    /// "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" fp32 [1, 1, 640]
    /// -> "decoder" fp32 [1, classCount, 1], "h_out", "c_out".
    static void writeDecoder(const std::filesystem::path& bundle);
    /// "encoder_step" fp32 [1, classCount, 1], "decoder_step" fp32 [1, classCount, 1] -> "token_id".
    static void writeJoint(const std::filesystem::path& bundle);
    /// Both in one: "targets", "h_in", "c_in", "encoder_step" -> "token_id", "h_out", "c_out".
    static void writeFused(const std::filesystem::path& bundle);

    /// An encoder output [1, classCount, frames]: per frame, the channels given with their values
    /// and the blank channel at 0.5.
    static std::vector<float> encoderFrames(
        const std::vector<std::vector<std::pair<int64_t, float>>>& frames);
};

/// An end-of-utterance model folder of the tone alphabet for one chunk size: the scripted decoder,
/// joint (and fused model) above, "vocab.json", and a cache-aware streaming encoder that maps the
/// raw log-mel window "audio_signal" [1, 128, melFrames] (with "audio_length" and the four caches
/// "pre_cache" [1, 128, preCacheSize], "cache_last_channel" [17, 1, 70, 512], "cache_last_time"
/// [17, 1, 512, 8], "cache_last_channel_len" int32 [1]) to "encoded_output" [1, 1027,
/// validOutputLen]: encoder frame j covers mel frames [j·m, (j+1)·m) of the window's first
/// shiftSamples (m = shiftSamples / 160 / validOutputLen); channel i of piece i holds whether its
/// tone sounds there (sigmoid of the band's loudest log-mel value against a threshold between the
/// pilot and a burst), the end-of-utterance channel 0.6 × (1 - the loudest piece's level) and the
/// blank channel 0.5. So a sounding piece is emitted once, and silence after speech decodes to the
/// end-of-utterance token. "new_cache_last_channel_len" counts the chunks (len + 1); the other
/// caches pass through unchanged.
struct EouToneModelSetOptions {
    int64_t melFrames = 17;
    int64_t validOutputLen = 2;
    int64_t shiftSamples = 1280;
    int64_t preCacheSize = 16;
    bool fused = false;
};
void writeEouToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const EouToneModelSetOptions& options);

// ---------------------------------------------------------------------------------------------
// The English cache-aware streaming Nemotron family (ToneModelGenerator+Nemotron.cpp).

/// A raw log-mel level (of the shared 16 kHz front end, no normalisation) halfway between a band's
/// pilot and its burst, averaged over the alphabet's lowest and highest band.
float toneLevelThreshold(const ToneAlphabet& alphabet);

/// One Nemotron tone set: the geometry of one chunk size and the optional parts. The defaults are
/// the small widths of the tests (A = alphabet size): decoder state [2, 1, 16], channel cache
/// [1, 2, 4, A], time cache [1, 2, A, 2]. Empty cache shapes mean those defaults.
struct NemotronToneModelSetOptions {
    int64_t chunkMelFrames = 112;
    int64_t chunkMs = 1120;
    int64_t preEncodeCache = 9;
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 16;
    std::vector<int64_t> cacheChannelShape;
    /// [1, L, W, K] with W ≥ A.
    std::vector<int64_t> cacheTimeShape;
    /// Writes "decoder_joint.mlmodelc" (the hub's file list requires it).
    bool fused = true;
    /// Writes "metadata.json"; without it the recognizer keeps its own geometry, so the set must
    /// then be written for that geometry.
    bool metadata = true;
    /// The encoder's "encoded" is all zeros (an encoder that failed to instantiate).
    bool zeroEncoder = false;

    static constexpr int64_t blankId = 1024;
    static constexpr int64_t classCount = 1025;

    /// The options of a published chunk size: 560 (56 chunk frames), 1120 (112) or 2240 (224).
    static NemotronToneModelSetOptions forChunkMs(int64_t chunkMs);
};

/// Writes into `folder` a Nemotron tone set with the family's file layout: "metadata.json",
/// "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc"
/// (optional), "tokenizer.json" (the alphabet in the object form) and the catalogue's stand-in
/// "preprocessor.mlmodelc".
///   encoder: "mel" [1, 128, P + C], "mel_length", "cache_channel", "cache_time", "cache_len"
///       -> "encoded" [1, A, C / 8], "cache_channel_out" (unchanged), "cache_time_out",
///       "cache_len_out" (= cache_len + 1). Over the C new frames (after the P kept ones), each
///       band's raw log-mel level is thresholded (sigmoid of 4 × (loudest value of the 8 frames of
///       an encoder frame - `toneLevelThreshold`), leaving out the chunk's first and last frame,
///       whose windows straddle the chunk's zero padding) and "encoded" holds its rises (onsets). Frame 0
///       rises against the previous chunk's last levels, carried in cache_time[0, :, 0 ... A-1, :]:
///       a burst across a chunk seam gives one onset, and a time cache committed twice or not at
///       all shows as a lost or repeated word.
///   decoder: "token" int32 [1, 1], "token_length" int32 [1], "h_in"/"c_in" [layers, 1, hidden]
///       -> "decoder_out" [1, A, 1] (the token's one-hot; zero for the blank), "h_out" = h_in + 1,
///       "c_out" = c_in.
///   joint: "encoder" [1, A, 1], "decoder" [1, A, 1] -> "logits" [1, 1025]: the tone head with the
///       previous token (a token wins when its onset exceeds 0.4 and it is not the previous one).
///   decoder_joint: the decoder's inputs and "encoder" -> "logits", "h_out", "c_out", the same values.
void writeNemotronToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                               const NemotronToneModelSetOptions& options = {});

// ---------------------------------------------------------------------------------------------
// The multilingual cache-aware streaming Nemotron family (ToneModelGenerator+Nemotron.cpp).

/// One multilingual tone set. The alphabet's pieces in angle brackets ("<en>", "<de>", "<ja>") are the
/// language tags ("lang_tag_token_ids"); vocab_size and the blank id are the alphabet size A; the
/// prompts are {auto 101 (default), en 1, de 2, ja 3, xx `silencingPromptId`}. Decode forms are chosen by
/// flags; every one is the same tone head: logit(piece i) = 10 × onset_i - 20 × previous_i, blank 4,
/// and with `twin` = (X, Y) also logit(Y) = 10 × onset_X - 2 - 20 × previous_Y, X and Y each
/// suppressing the other as previous token (so X wins by 2 logits unless a bias favours Y).
struct NemotronMultilingualToneModelSetOptions {
    int64_t chunkMelFrames = 56;
    int64_t chunkMs = 560;
    int64_t preEncodeCache = 9;
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 16;
    /// The encoder keeps its time cache in a model state (no cache inputs, no metadata.json).
    bool stateful = false;
    /// "decoder.mlmodelc" and "joint.mlmodelc".
    bool bare = true;
    bool decoderJoint = false;          ///< "decoder_joint.mlmodelc" (B1)
    bool argmax = false;                ///< "decoder_joint_argmax.mlmodelc" (B2)
    bool noEncProj = false;             ///< "decoder_joint_noencproj.mlmodelc" (B3)
    bool batched = false;               ///< "joint_noencproj_batched.mlmodelc"
    int64_t batchK = 4;
    std::optional<std::pair<std::string, std::string>> twin;
    /// "tokenizer.json" maps a second id (A + 7) to "<blank>" (the defect the download repairs).
    bool duplicateBlank = false;
    /// The prompt id for which the encoder gives no onsets.
    int64_t silencingPromptId = 7;
    /// Channels of the encoder's "encoder_proj" (the decoders expect 640).
    int64_t projectionWidth = 640;

    /// 560 ms: 56 chunk frames; 1120 ms: 112.
    static NemotronMultilingualToneModelSetOptions forChunkMs(int64_t chunkMs);
};

/// Writes into `folder` the family's files: "metadata.json", "encoder.mlmodelc", the decode forms of the
/// options and "tokenizer.json" (the alphabet, "<blank>" at A).
///   encoder: "mel" [1, 128, P + C], "mel_length", "cache_channel", "cache_time", "cache_len", "prompt_id"
///       -> "encoded" [1, A, C / 8] (the onsets of the English set, times (prompt_id != silencing)),
///       "encoder_proj" [1, C / 8, 640] (the same onsets, then zeros), "cache_channel_out",
///       "cache_time_out", "cache_len_out".
///   decoder: "token", "token_length", "h_in", "c_in" -> "decoder_out" [1, 640, 1] (the token's one-hot,
///       then zeros), "h_out" = h_in + 1, "c_out" = c_in.
///   joint: "encoder" [1, A, 1], "decoder" [1, 640, 1] -> "logits" [1, A + 1].
///   decoder_joint / decoder_joint_argmax / decoder_joint_noencproj: the decoder's inputs and "encoder"
///       [1, A, 1] (or "encoder_proj" [1, 1, 640]) -> "logits" (or "token_id" int32 [1]), "h_out", "c_out".
///   joint_noencproj_batched: "encoder_proj" [1, K, 640], "decoder" [1, 640, 1] -> "logits" [1, K, 1, A + 1].
void writeNemotronMultilingualToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                           const NemotronMultilingualToneModelSetOptions& options = {});

/// The family's "tokenizer.json" text for the alphabet.
std::string nemotronMultilingualTokenizerJson(const ToneAlphabet& alphabet, bool duplicateBlank = false);

// ---------------------------------------------------------------------------------------------
// The token-and-duration transducer family (ToneModelGenerator+Tdt.cpp).

/// Scripted token-and-duration networks for the greedy decoder's tests, run by the interpreter.
///
/// The scripted joint network reads its decision from the encoder frame it is given:
///   channel 0            "speak": emit the token whose id equals the prediction network's step count
///                        (so every extra or missing prediction-network step shows in the ids);
///   channels 1 ... V     "say token k" (channel k + 1) with strength 1;
///   channels V+1 ... V+5 duration class 0 ... 4 (one-hot; none means class 0);
///   channel V+6          added to the reported token probability (to script odd probabilities);
/// a frame with none of the first V + 1 channels set decides blank.
/// The prediction network counts its steps in its cell state (every step adds 1 to every element)
/// and reports the count as its projection, [1, 640, 1].
struct TdtScriptedModels {
    /// Tokens 0 ... V - 1; the blank is V.
    static constexpr int64_t vocabularySize = 40;
    static constexpr int64_t blankId = vocabularySize;
    static constexpr int64_t hiddenSize = vocabularySize + 8;
    static constexpr int64_t speakChannel = 0;
    static constexpr int64_t durationChannel = vocabularySize + 1;
    static constexpr int64_t probabilityChannel = vocabularySize + 6;

    /// Writes the prediction network ("Decoder") with `layers` state layers.
    static void writeDecoder(const std::filesystem::path& bundle, int64_t layers = 2);
    /// Writes the joint network; with `topK` > 0 it also returns "top_k_ids" and "top_k_logits" of
    /// that many candidates.
    static void writeJoint(const std::filesystem::path& bundle, int64_t topK = 0);

    /// One encoder frame's decision.
    struct Frame {
        enum Kind { blank, speak, say } kind = blank;
        int64_t token = 0;          ///< for `say`
        int64_t durationClass = 0;  ///< 0 ... 4
        float extraProbability = 0;
    };
    /// An encoder output [1, hiddenSize, frames] (or [1, frames, hiddenSize] when `timeMajor`) holding
    /// the frames' decisions.
    static std::vector<float> encoderFrames(const std::vector<Frame>& frames, bool timeMajor = false);
};

/// The files and shape of a token-and-duration model set written by writeTdtToneModelSet (pass the
/// names a version uses).
struct TdtToneModelSetOptions {
    std::string preprocessorFile = "Preprocessor.mlmodelc";
    /// Nothing for a fused front end.
    std::optional<std::string> encoderFile = "Encoder.mlmodelc";
    std::string decoderFile = "Decoder.mlmodelc";
    std::string jointFile = "JointDecision.mlmodelc";
    std::string vocabularyFile = "parakeet_vocab.json";
    int64_t decoderLayers = 2;
    /// The joint's blank id; the vocabulary holds every id below it (the alphabet's pieces, then
    /// filler pieces "<id>").
    int64_t blankId = 1024;
    /// Adds "CtcHead.mlmodelc" (a tone CTC head over the encoder frames).
    bool ctcHead = false;
    /// Fixed-length encoder functions "enc_<ms>ms" (of ms / 10 + 1 mel frames) besides "main".
    std::vector<int64_t> ladderMilliseconds;
    /// Mel frames of the encoder's default function.
    int64_t melFrames = 1501;
    /// Channels of the encoder output (the version's encoder hidden size: 512 for tdtCtc110m).
    int64_t encoderHiddenSize = 1024;
    /// The vocabulary as an object keyed by id instead of an array.
    bool vocabularyAsObject = false;
    bool withoutVocabulary = false;
};

/// Writes a token-and-duration model set of the tone alphabet into `folder`:
///   preprocessor: a stand-in program ("audio_signal" [1, 16] -> "mel"), for the file set only;
///   encoder (unless fused): the tone encoder, "mel" fp32 [1, 128, melFrames] -> "encoder"
///     [1, D, frames], with one function per ladder length;
///   decoder: "targets" int32 [1, 1], "target_length" int32 [1], "h_in"/"c_in" fp32
///     [decoderLayers, 1, 640] -> "decoder" fp32 [1, 640, 1] (the token's one-hot in its first D
///     values), "h_out"/"c_out" (the cell state counts the steps);
///   joint: "encoder_step" fp32 [1, D, 1], "decoder_step" fp32 [1, 640, 1] -> "token_id" int32,
///     "token_prob" fp32, "duration" int32 [1, 1, 1] (the tone head with the previous token; duration
///     class 1);
/// and the vocabulary. Every bundle carries the marker file of compiled bundles.
void writeTdtToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const TdtToneModelSetOptions& options);

/// Writes a bundle of one trivial program (input "x" [1, 4] to output "y").
void writeTrivialBundle(const std::filesystem::path& bundle);
// The CTC keyword-spotter family (ToneModelGenerator+Ctc.cpp).

struct CtcToneModelSetOptions {
    /// Samples of the mel front end's fixed audio input: 15 s at 16 kHz.
    int64_t windowSamples = 240000;
    /// The encoder's output feature: "ctc_head_raw_output" or "ctc_head_output".
    std::string outputName = "ctc_head_raw_output";
};

/// The blank class of the tone CTC head: the class after the alphabet's pieces.
int64_t ctcToneBlankId(const ToneAlphabet& alphabet);

/// Writes into `folder` (created when missing) the CTC keyword-spotter set:
///   "MelSpectrogram.mlmodelc": "audio" fp32 [1, windowSamples], "audio_length" int32 [1]
///       -> "melspectrogram_features" fp32 [1, 128, windowSamples / 160 + 1], "mel_length" int32 [1]
///       (= audio_length / 160 + 1). Each tone's band holds log(|DFT|² + 2^-24) of the tone's own bin
///       (400-sample Hann window, hop 160, centred), normalised to zero mean and unit variance over the
///       valid frames; every other band and every frame past mel_length is 0.
///   "AudioEncoder.mlmodelc": "melspectrogram_features", "mel_length" int32 [1], "input_1" fp16
///       [1, 1, 1, 1] (both ignored) -> `outputName` fp32 [1, frames, alphabet size + 1]: the tone
///       encoder and a CTC tone head with the blank `ctcToneBlankId`, its logits scaled by 5 so that a
///       token off its onset is about e^-20 less likely than the blank (spotting thresholds are -15).
///   Each bundle holds a placeholder "coremldata.bin", which the model cache requires.
///   "vocab.json" (the pieces; the blank has no entry) and "tokenizer.json" (writeToneTokenizer).
void writeCtcToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const CtcToneModelSetOptions& options = {});

/// The feature names of the tone mel front end (the CTC set's "MelSpectrogram.mlmodelc").
struct ToneMelFrontEndNames {
    std::string audio = "audio";
    std::string audioLength = "audio_length";
    std::string features = "melspectrogram_features";
    std::string featuresLength = "mel_length";
};

/// The CTC set's mel front end under the given feature names: audio fp32 [1, windowSamples], its
/// length int32 [1] -> features fp32 [1, 128, windowSamples / 160 + 1], their length int32 [1].
void writeToneMelFrontEnd(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t windowSamples,
                          const ToneMelFrontEndNames& names = {});

/// Writes a BPE "tokenizer.json" whose vocabulary is the alphabet (piece i has id i) and whose merges
/// build every piece from its characters left to right (the rules of word-initial pieces first), so
/// that a text made of the alphabet's words encodes into their pieces ("▁" + word starts a word).
void writeToneTokenizer(const std::filesystem::path& path, const ToneAlphabet& alphabet);

// ---------------------------------------------------------------------------------------------
// Voice activity, echo cancellation and option scoring (ToneModelGenerator+Voice.cpp). Every bundle
// has the family's exact feature names, a metadata.json and the compiled-bundle marker.

/// The neural voice-activity model: "audio_input" [1, 4160], "hidden_state" and "cell_state"
/// [1, 128] -> `probabilityName` [1, 1] = clip(2√2 × RMS of the last 4096 samples, 0, 1) (a whole
/// number of periods of a sine of amplitude A reads 2A: 0.45 gives 0.9), "new_hidden_state" and
/// "new_cell_state" = the first `stateOutputSize` values of the state plus 1 (they count chunks).
/// `outputType` "fp16", "int32" casts the three outputs.
struct VadToneModelOptions {
    std::string probabilityName = "vad_output";
    int64_t stateOutputSize = 128;
    std::string outputType = "fp32";
};
void writeVadToneModel(const std::filesystem::path& bundle, const VadToneModelOptions& options = {});

/// The FSMN detector's pair: "FsmnVadPreprocessor.mlmodelc" ("waveform" [1, n], n from 1 to 488,320
/// -> "features" [1, ⌊n / frameStride⌋, featureWidth], every value of a frame its mean energy) and
/// "FsmnVad.mlmodelc" ("feats" [1, T, 400], T of 512, 1024, 2048, 3072 -> "scores" [1, T, 2], the
/// first the silence clip(1 - 20 × RMS, 0, 1), the RMS taken back to the ±1 scale). A sine burst of
/// amplitude 0.2 on 10 ms boundaries gives frames of silence exactly 0, digital silence exactly 1.
struct FsmnToneModelOptions {
    int64_t featureWidth = 400;
    int64_t frameStride = 160;
};
void writeFsmnTonePreprocessor(const std::filesystem::path& bundle, const FsmnToneModelOptions& options = {});
void writeFsmnToneScorer(const std::filesystem::path& bundle);
void writeFsmnToneModelSet(const std::filesystem::path& folder, const FsmnToneModelOptions& options = {});

/// An echo canceller: "mic", "ref" [1, n], states "in_tail" [1, 256] and "in_calls" [1, 1] ->
/// "enhanced" = (mic - ref) delayed by 256 samples through the tail, "out_tail", "out_calls" =
/// calls + 1. So with mic = speech + ref the stream returns exactly the speech (for values whose
/// sums are exact in float32). `enhancedLength` (0: n) makes "enhanced" shorter (cut) or longer
/// (zeros appended); `unmatchedState` adds an input "in_h" without "out_h".
struct OndrelToneModelOptions {
    int64_t samplesPerCall = 4096;
    int64_t enhancedLength = 0;
    bool unmatchedState = false;
};
void writeOndrelToneModel(const std::filesystem::path& bundle, const OndrelToneModelOptions& options = {});
/// The four bundles of the family's names (v1.3 and v1.2, 256 ms and 16 ms) into `folder`.
void writeOndrelToneModelSet(const std::filesystem::path& folder);

/// The option scorer: "context_ids" int32 [1, 224], "option_ids" int32 [1, 32, 96], "option_mask"
/// int32 [1, 32] -> "logits" [1, 32]: for slot i the number of positions among the first 96 where its
/// ids equal the context's (-10,000 for an empty slot), "probabilities" [1, 32] = their softmax (0 for
/// empty slots). Variants that break the contract: an extra "temperature" input, fp16 "option_ids",
/// "logits" of shape [32], "probabilities" described as Double.
struct PelloraToneModelOptions {
    bool temperatureInput = false;
    bool float16OptionIds = false;
    bool flatLogits = false;
    bool float64Probabilities = false;
};
void writePelloraToneModel(const std::filesystem::path& bundle, const PelloraToneModelOptions& options = {});

/// A model package (`X.mlpackage`) of one trivial program: "x" [1, 4] -> "y" = relu(x).
void writeTrivialPackage(const std::filesystem::path& package);

/// Benchmark stand-ins of realistic size with random weights (no known output). The voice-activity
/// model (about 300 k parameters): three strided convolutions over the 4160-sample input, two dense
/// layers, a 128-wide LSTM cell carried in "hidden_state"/"cell_state", a sigmoid head.
void writeVadStandInModel(const std::filesystem::path& bundle, uint32_t seed = 1);
/// The echo canceller (about 4.8 M parameters at 256-sample blocks): a projection of mic and ref, a
/// 560-wide LSTM cell in "in_h"/"in_c" (-> "out_h"/"out_c"), a mask over the microphone.
void writeOndrelStandInModel(const std::filesystem::path& bundle, int64_t samplesPerCall, uint32_t seed = 1);

// ---------------------------------------------------------------------------------------------
// The SenseVoice family (ToneModelGenerator+SenseVoice.cpp).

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

// ---------------------------------------------------------------------------------------------
// The Canary family (ToneModelGenerator+Canary.cpp).
//
// Piece i of the alphabet has vocabulary id 1000 + i, its "partner" (its translation) id
// 1000 + A + i (A the alphabet size); "vocab.json" also holds the special tokens of the prompt
// ("<|endoftext|>" 3, "<|startoftranscript|>" 4, "<|en|>" 64, "<|de|>" 78, ...).
//   "Preprocessor.mlmodelc": the CTC set's tone front end under Canary's names ("audio_signal"
//     [1, 240000], "audio_length" -> "processed" [1, 128, 1501], "processed_length").
//   "Encoder[Int4|Int8].mlmodelc": "features", "features_length" -> "encoder" [1, 1024, 188] (the
//     tone encoder's onset of piece i in channel i, zeros above A), "encoder_length" = ceil(len / 8).
//   "Decoder[Int4|Int8].mlmodelc": "input_ids" int32 [1, L], "decoder_mask" [1, L],
//     "encoder_embeddings" [1, 188, 1024], "encoder_mask" [1, 188] -> "decoder" [1, L, 1024]. An
//     event is an encoder frame (within the mask) where a piece's onset first exceeds 0.4; events are
//     counted in time order. The state at position j is the one-hot of event j − 9's piece (channel
//     i; channel A + i, its partner, when "input_ids"[5] is not English's 64), but only when
//     "input_ids"[j] is the id the previous position stands for (13 for j = 9, else the id of event
//     j − 10 in the same table) and "decoder_mask"[j] is 1; otherwise zeros.
//   "Projection.mlmodelc": "hidden" [1, 1024] -> "logits" [1, 16384]: 10 × hidden_c at id 1000 + c
//     (c < 2A), 4 at the end token 3, -100 elsewhere; so a zero state ends the decoding.
// So the tone audio of a sentence transcribes, window by window, into its pieces, and with another
// target language into their partners; a wrongly fed token or mask ends the window's text there.

struct CanaryToneModelSetOptions {
    /// The partner of each piece (its "translation"); piece + "_de" when empty.
    std::vector<std::string> partners{};
    /// The decoder's declared sequence length L.
    int64_t decoderLength = 48;
    /// Designed faults: an encoder output one frame short ([1, 1024, 187]), a decoder output one
    /// position short ([1, L - 1, 1024]), no "encoder_length" output.
    bool encoderFrameShort = false;
    bool decoderPositionShort = false;
    bool withoutEncoderLength = false;
};

/// The vocabulary id of piece `symbol` and of its partner.
int64_t canaryTonePieceId(size_t symbol);
int64_t canaryTonePartnerId(const ToneAlphabet& alphabet, size_t symbol);

/// Writes the preprocessor, the projection, the encoder and decoder of every precision and
/// "vocab.json" into `folder`.
void writeCanaryToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                             const CanaryToneModelSetOptions& options = {});

// ---------------------------------------------------------------------------------------------
// The Paraformer family (ToneModelGenerator+Paraformer.cpp).
//
// Piece i has vocabulary id 3 + i ("vocab.json" in array form: "<blank>", "<s>", "</s>", then the
// pieces); a piece may end in "@@" to continue into the next one.
//   "ParaformerPreprocessor.mlmodelc": the SenseVoice tone front end ("waveform" [1, N] ->
//     "features" [1, N / 960, 560]: channel i holds tone i's log power per 60 ms frame).
//   "ParaformerEncoder[_int8].mlmodelc": "speech" [1, B, 560] (B enumerated: 128, 256, 512, 1024,
//     1800), "speech_lengths" -> "enc_out" [1, B, 512]: channel i the level of tone i (a sigmoid of
//     its log power, on during a burst), channel A + i its onset (the rise of the level).
//   "ParaformerCifAlphas.mlmodelc": "enc_out" -> "alphas" [1, B]: 1 exactly on the frame where a
//     piece's onset first exceeds 0.4, 0 elsewhere; so integrate-and-fire fires once per burst, on its
//     frame, with that frame's encoder row as the embedding.
//   "ParaformerDecoder[_int8].mlmodelc": "enc" [1, 512, 512], "elen", "ac" [1, 128, 512], "tn" ->
//     "logits" [1, 128, 3 + A]: at position p, 10 × onset of piece i (from "ac" row p) for id 3 + i,
//     4 for the blank, -100 for "<s>" and "</s>".
// Designed faults: outputs one frame (or position) short of what the recognizer reads.

struct ParaformerToneModelSetOptions {
    bool encoderFrameShort = false;   ///< "enc_out" [1, speech_lengths - 1, 512]
    bool alphasFrameShort = false;    ///< "alphas" [1, speech_lengths - 1]
    bool logitsPositionShort = false; ///< "logits" [1, tn - 1, V]
};

int64_t paraformerTonePieceId(size_t symbol);

/// Writes the four bundles of both precisions and "vocab.json" into `folder`.
void writeParaformerToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                 const ParaformerToneModelSetOptions& options = {});

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Speakers: the segmentation diarizer's and the CAM++ embedder's model sets
// (ToneModelGenerator+Speakers.cpp).
//
// Each speaker is one pure tone (`speakerToneFrequency`) and owns a known unit vector: u_k of 256
// values for the diarizer (one-hot, except that a configured "similar" speaker b gets
// 0.5 u_a + (√3/2) e_b, at cosine 0.5 from its partner a) and v_k of 192 values for CAM++ (one-hot).
// The networks measure each tone's energy per frame with a strided front end (rectangular window of
// 991 samples, hop 270, padded by 495 samples in front so that frame t is centred on sample 270 t):
//   segmentation ("pyannote_segmentation.mlmodelc": "audio" [1, 1, 160000] -> "segments"
//     [1, 589, 7]): a band is on in a frame when its tone fills more than half the window
//     (sigmoid of the log energy against a quarter of a full burst's); slot s is on when a band of
//     its group (speakers s, s + 3, ...) is; class score = Σ over the class's slots of
//     (slot activity − 0.5), so the arg-max class is exactly the set of active slots.
//   embedding ("wespeaker_v2.mlmodelc": "waveform" [3, 160000], "mask" [3, 589] -> "embedding"
//     [3, 256]): row i = 5 × Σ_k (band k's share of row i's masked energy) × u_k.
//   CAM++ ("CamPlusPreprocessor.mlmodelc": flexible "waveform" [1, N ≥ 991] -> "features" [1, K],
//     the bands' energies over the whole input; "CamPlusPlus.mlmodelc": "feats" [1, K] ->
//     "embedding" [1, 192] = Σ_k share_k · v_k).
// So a recording of bursts diarizes into one speaker per tone, with segments within a frame of the
// bursts; two equal tones at once embed (CAM++) as (v_a + v_b)/√2.

struct SpeakerToneOptions {
    size_t speakers = 6;
    /// A speaker pair (a, b) whose diarizer vectors lie at cosine 0.5.
    std::optional<std::pair<size_t, size_t>> similarPair;
    /// The burst amplitude the segmentation's threshold is set for.
    float burstAmplitude = 0.3f;
};

/// 500 Hz + 375 Hz × speaker.
double speakerToneFrequency(size_t speaker);
/// u_k (256 values, unit length).
std::vector<float> speakerToneVector(const SpeakerToneOptions& options, size_t speaker);
/// v_k (192 values, one-hot).
std::vector<float> campPlusToneVector(size_t speaker);

struct SpeakerBurst {
    size_t speaker = 0;
    double startSeconds = 0;
    double endSeconds = 0;
};

/// `totalSeconds` of 16 kHz audio: silence with each burst's tone at `amplitude` (2 ms ramps).
std::vector<float> synthesizeSpeakerBursts(const std::vector<SpeakerBurst>& bursts, double totalSeconds,
                                           float amplitude = 0.3f);

/// Writes "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc" into `folder`.
void writeDiarizerToneModelSet(const std::filesystem::path& folder, const SpeakerToneOptions& options = {});
/// Writes "CamPlusPreprocessor.mlmodelc" and "CamPlusPlus.mlmodelc" into `folder`.
void writeCampPlusToneModelSet(const std::filesystem::path& folder, const SpeakerToneOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Sortformer diarizers: the streaming and offline model sets (ToneModelGenerator+Sortformer.cpp).
//
// Speakers 0-3 are four pure tones and band 4 is the offline model's "key"; each tone sits on the
// peak of one mel band of the shared 16 kHz front end (`sortformerToneMelBand`), far apart from the
// others. Bursts have no ramps and silence is digital zero, so a burst that starts and ends on 80 ms
// boundaries fills exactly its model frames. Both networks measure each band's activity per model
// frame (8 mel frames) as
//     a_k = sigmoid(mean log-mel of band k over the frame's 8 mel frames - theta_k),
// theta_k midway between silence (ln 2^-24) and a burst's level; mel frames past the valid length
// count as silence. So a_k is about 1 in a burst's frames and about 0 elsewhere.
//   streaming ("chunk" [1, C, 128], "chunk_lengths", "spkcache" [1, S, 512], "spkcache_lengths",
//     "fifo" [1, F, 512], "fifo_lengths"; C = (chunk + left + right) x 8): the embedding of chunk
//     frame j holds a_0 ... a_3 in dims 0-3 and zeros elsewhere ("chunk_pre_encoder_embs_out"
//     [1, C / 8, 512]); "chunk_pre_encoder_lengths_out" = ceil(chunk_lengths / 8);
//     "speaker_preds_out" [1, S + F + C / 8, 4] packs the valid cache rows, the valid FIFO rows, then
//     the chunk rows, each row's predictions being dims 0-3 of its embedding. Slot k is speaker k
//     throughout, and the cache compression can be followed by hand. The metadata carries the
//     geometry ("chunk_len" ... "spkcache_len").
//   offline ("mel" [1, 128, 3072], "mel_length" -> "speaker_preds" [1, 384, 4]): the same
//     activities, except that when the key band sounds in the window's first frame the slot order is
//     reversed (slot k holds speaker 3 - k).

/// The key band of the offline model.
inline constexpr size_t sortformerToneKeyBand = 4;

/// The tone of speaker 0-3 or of the key (4), in Hz.
double sortformerToneFrequency(size_t band);
/// The mel band (of 128) that tone peaks in.
int64_t sortformerToneMelBand(size_t band);

struct SortformerToneBurst {
    /// 0-3, or `sortformerToneKeyBand`.
    size_t speaker = 0;
    double startSeconds = 0;
    double endSeconds = 0;
};

/// `totalSeconds` of audio at `sampleRate`: zeros, with each burst's tone at `amplitude` (no ramps).
std::vector<float> synthesizeSortformerBursts(const std::vector<SortformerToneBurst>& bursts, double totalSeconds,
                                              double sampleRate = 16000, float amplitude = 0.2f);

struct SortformerToneModelOptions {
    int64_t chunkLen = 6;
    int64_t chunkLeftContext = 1;
    int64_t chunkRightContext = 7;
    int64_t fifoLen = 40;
    int64_t spkcacheLen = 188;
    /// The metadata's values, as text, in the order "chunk_len", "chunk_left_context",
    /// "chunk_right_context", "fifo_len", "spkcache_len"; empty writes the geometry above, and a
    /// value of "<missing>" leaves its key out.
    std::vector<std::string> metadata;
    /// Names the outputs without the "_out" suffix.
    bool unsuffixedOutputs = false;
    /// Gives the embeddings as float16 ("chunk_pre_encoder_embs_out").
    bool float16Embeddings = false;
    /// A "chunk_pre_encoder_lengths_out" of this constant instead of ceil(chunk_lengths / 8).
    std::optional<int32_t> fixedChunkLength;
    /// Outputs left out of the program's results (by name).
    std::vector<std::string> omittedOutputs;
};

/// Writes the streaming tone bundle.
void writeSortformerToneModel(const std::filesystem::path& bundle, const SortformerToneModelOptions& options = {});
/// Writes the offline tone bundle.
void writeOfflineSortformerToneModel(const std::filesystem::path& bundle);
/// The repository's layout: "v3/fp16/Sortformer_v2.1.mlmodelc" and
/// "v3/fp16/SortformerOffline_v2.1.mlmodelc".
void writeSortformerToneModelSet(const std::filesystem::path& folder);

/// Benchmark stand-ins with the real input and output names and shapes and random weights: a
/// pre-encoder (8 mel frames of 128 to 512) and 18 transformer layers of width 512 (one attention
/// head, feed-forward 2048, one weight set shared by the layers, which costs the same) over the
/// packed frames (cache, FIFO and chunk: 242 rows for `fastV2_1`), then a sigmoid head of 4.
void writeSortformerStandInModel(const std::filesystem::path& bundle, const SortformerToneModelOptions& options,
                                 uint32_t seed = 1);
/// The offline stand-in: the same layers over the window's 384 frames.
void writeOfflineSortformerStandInModel(const std::filesystem::path& bundle, uint32_t seed = 1);
// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// The Cohere encoder-decoder family (ToneModelGenerator+Cohere.cpp).
//
// Encoder "cohere_encoder.mlmodelc": "input_features" fp32 [1, 128, 3500], "feature_length" int32 [1]
// (ignored) -> "hidden_states" fp32 [1, 438, D]: the tone encoder's onsets, frame by frame.
//
// Decoder (each variant's file name): "input_id", "position_id" int32 [1, 1], "encoder_hidden_states"
// fp32 [1, 438, D], "cross_attention_mask" fp16 [1, 1, 1, 438], "attention_mask" fp16 [1, 1, 1, L]
// (v1: [1, 1, 1, 1...L]), "k_cache_i"/"v_cache_i" fp16 [1, 8, L, 128] -> "logits" fp32 [1, 1, 16384]
// and "k_cache_i_out"/"v_cache_i_out" (the caches whole, slot position_id rewritten):
//   - k_cache_0's slot gets the marker 1 everywhere; v_cache_7's slot gets the fed token: head 0 the
//     one-hot of id / 128, head 1 the one-hot of id % 128 (so id = 128 × argmax(head 0) +
//     argmax(head 1)); every other cache's slot gets a constant of its own
//     (`cohereToneCacheConstant`);
//   - events: the onsets of the frames the cross-attention mask leaves open, summed over bands and
//     accumulated over time; event k is the frame where the sum passes k + 0.5, its piece the band
//     with the largest onset there;
//   - k = (the sum of k_cache_0's markers after the write) − 10; when event k exists and the
//     attention mask opens exactly position_id + 1 slots, the piece's token scores 20, the end token
//     -10 and everything else -10; otherwise the end token scores 10.
// So a decode that hands the caches back in place, layer by layer, says the pieces in order and then
// the end token; one that loses or swaps caches, or builds a wrong mask, ends early or says another
// piece. Piece i has token id `cohereTonePieceId(i)`.

/// The vocabulary id of piece `symbol` (1000 + symbol).
int64_t cohereTonePieceId(size_t symbol);
/// The constant a decoder step writes into cache `name` ("k_cache_3", ...); 1 for "k_cache_0" (the
/// marker), 0 for "v_cache_7" (which holds the token).
float cohereToneCacheConstant(std::string_view name);

struct CohereToneModelSetOptions {
    /// Cache slots of the decoders.
    int64_t cacheSlots = 64;
    /// The decoder variants to write: "v3", "v2", "v1".
    std::vector<std::string> variants = {"v3", "v2", "v1"};
};

void writeCohereToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet);
/// `staticMask`: the attention mask as long as the cache (v2, v3), else growing (v1).
void writeCohereToneDecoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t cacheSlots,
                            bool staticMask);
/// The encoder, the variants' decoders and "vocab.json" (controls, languages and the pieces, keyed
/// by id) into `folder`.
void writeCohereToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                             const CohereToneModelSetOptions& options = {});

/// Benchmark stand-in of the decoder at the model's full size with random fp16 weights (no known
/// output): token embedding of 16,384 × 1024, 8 layers of self-attention over the external caches
/// (8 heads of 128, `cacheSlots` slots, the step's key and value written at position_id),
/// cross-attention to "encoder_hidden_states" [1, 438, 1280] (keys and values projected every step),
/// a 4096-wide feed-forward block, and 16,384 logits ("logits" [1, 1, 16384]). Its inputs and
/// outputs are the family's (the static-mask form). The end token's logit row is zero, so a greedy
/// decode of random weights never stops early.
void writeCohereStandInDecoder(const std::filesystem::path& bundle, int64_t cacheSlots = 108, uint32_t seed = 1);

// ---------------------------------------------------------------------------------------------
// The long-window CTC family, Nemotron Transcribe Lite (ToneModelGenerator+TranscribeLite.cpp).
//
// "assets/mel_window.bin": a symmetric 400-point Hann window; "assets/mel_filterbank.bin": 128 × 257,
// row melBand(i) holding 1 at tone i's FFT bin, everything else 0; "assets/vocab.json": the pieces
// (id i = piece i), then fillers "<filler_i>" up to 23,862 entries.
// Encoder "coreml/lite_encoder_w48.mlmodelc": "mel" fp32 [1, 128, 4800], "enc_len" int32 [1]
// (ignored) -> "states" [1, 1280, 600] (fp32, or fp16 with `float16States`): the tone encoder's
// onsets in channels 0 ... D − 1, zeros in the rest.
// CTC head "coreml/lite_ctc_head_w48.mlmodelc": "states" fp32 [1, 1280, 600], "enc_len" int32 [1]
// (ignored) -> "token_ids" int32 [1, 1200]: the tone head's choice (piece i, or the blank 23862) of
// each frame, twice.

struct TranscribeLiteToneModelSetOptions {
    bool float16States = false;
};

void writeTranscribeLiteToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                     const TranscribeLiteToneModelSetOptions& options = {});

// ---------------------------------------------------------------------------------------------
// End-to-end diarizers: the LS-EEND and Nemotron 3 model sets (ToneModelGenerator+LSEEND.cpp,
// ToneModelGenerator+Nemotron3Diarizer.cpp).
//
// Speaker k is a pure tone at `speakerToneFrequency(k)` (on a DFT bin of the 512-point front end)
// that lands in the 128-band Slaney mel band `eendToneBand(k)`. The audio carries a quiet pilot of
// every speaker's tone all the time; a speaker talks with a loud burst of its tone that starts and
// ends exactly (no ramp). The pilot keeps each band's log-mel level steady, far above the leakage of
// the other tones' switching edges, so a band reads "on" only during its own bursts.
//
// LS-EEND ("features" [1, melFrames, nMels] of running-mean-normalised base-10 log-mel, context
// frames included, "valid_mask" [chunkSize] and the six state tensors -> "probs" [1, chunkSize,
// maxSpeakers] and the six "…_new" states): activity of output frame r of the chunk, band k, is
//   a_k(r) = sigmoid(α × (mean over the frame's `subsampling` mel frames of band k's value − 1)),
// and "probs" row r is a(r − convDelay): "cnn_window" [1, nUnits, 2 × convDelay] carries the last
// activity columns (units 0 ... maxSpeakers − 1) from step to step, so the warm-up and the drained
// silence decide the alignment. "probs" rows are multiplied by "valid_mask"; "enc_scale_new" =
// "enc_scale" + 1 (a step counter); the other states pass through. The metadata rides in the
// creator-defined "config" entry.
//
// Nemotron 3: "learnable_sil_emb.bin" (512 floats: −30 in dims 0 to 3, the marker
// `nemotron3ToneSilenceMarker` in the last, zeros elsewhere) and "pre_encode_proj_t.bin" (1024 × 512:
// dim k < speakers is the mean over the 8 mel frames of band `eendToneBand(k)`). The monolithic
// model ("chunk", "chunk_lengths", "spkcache", "spkcache_lengths", "fifo", "fifo_lengths") makes
// "chunk_pre_encode_embs" with that projection, packs the valid cache rows, the valid FIFO rows and
// the chunk rows, and answers "speaker_preds" = sigmoid(α × (dim k − θ_k)) per packed row (zero for
// speakers past `speakers`) and "speaker_preds_10ms" = sigmoid(α × (band value − θ_k)) per mel frame
// of the chunk rows (zero elsewhere). θ_k lies halfway between the pilot's and a burst's log-mel
// level of band k under the diarizer's front end. The split model ("packed", "attn_bias",
// "output_mask") answers the same "speaker_preds" (times the mask) and repeats each row 8 times
// as "speaker_preds_10ms".

struct EendToneOptions {
    size_t speakers = 4;
    float burstAmplitude = 0.3f;
    float pilotAmplitude = 0.01f;
};

/// The mel band (of 128, Slaney, 0 to 8 kHz) whose filter holds most of speaker k's tone.
int64_t eendToneBand(size_t speaker);

/// `totalSeconds` of 16 kHz audio: the pilots of the first `options.speakers` tones throughout and
/// each burst's tone at `burstAmplitude`, switched on and off without ramps.
std::vector<float> synthesizeEendBursts(const std::vector<SpeakerBurst>& bursts, double totalSeconds,
                                        const EendToneOptions& options = {});

struct LSEENDToneModelOptions {
    EendToneOptions tones;
    int64_t chunkSize = 10;
    float frameDurationSeconds = 0.1f;
    int64_t subsampling = 10;
    int64_t hopLength = 160;
    int64_t winLength = 400;
    int64_t nMels = 128;
    int64_t contextSize = 10;
    int64_t convDelay = 2;
    int64_t nUnits = 8;
    int64_t nHeads = 2;
    int64_t maxNspks = 4;
    int64_t convKernelSize = 3;
    /// α of the activity.
    float sharpness = 6;
    /// Replaces the "config" entry's JSON text; `omitConfig` leaves the entry out.
    std::optional<std::string> configText;
    bool omitConfig = false;
};

/// The metadata JSON the model carries (camel-case keys, maxSpeakers = tones.speakers).
std::string lseendToneConfigText(const LSEENDToneModelOptions& options = {});
/// Writes one LS-EEND bundle (with "coremldata.bin") at `bundle`.
void writeLSEENDToneModel(const std::filesystem::path& bundle, const LSEENDToneModelOptions& options = {});

/// The last value of the silence embedding.
inline constexpr float nemotron3ToneSilenceMarker = 1234.5f;

struct Nemotron3ToneModelOptions {
    EendToneOptions tones;
    float sharpness = 4;
};

/// θ_k of the Nemotron 3 set for speaker k.
float nemotron3ToneThreshold(size_t speaker, const EendToneOptions& tones = {});
/// "learnable_sil_emb.bin" and "pre_encode_proj_t.bin" into `folder`.
void writeNemotron3ToneBuffers(const std::filesystem::path& folder, const Nemotron3ToneModelOptions& options = {});
/// A monolithic bundle of the configuration's geometry at `bundle` (the configuration type is
/// passed by its sizes: chunk encoder frames, FIFO and cache capacities).
void writeNemotron3ToneModel(const std::filesystem::path& bundle, int64_t chunkEncFrames, int64_t fifoLen,
                             int64_t spkcacheLen, const Nemotron3ToneModelOptions& options = {});
/// A split-graph bundle for `packedFrames` packed rows.
void writeNemotron3SplitToneModel(const std::filesystem::path& bundle, int64_t packedFrames,
                                  const Nemotron3ToneModelOptions& options = {});
/// The repository as the hub serves it: "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc",
/// "monolithic/v2/Nemotron3Diarizer_offline.mlmodelc", "split/Nemotron3Diarizer_s32_split.mlmodelc"
/// and both buffer files.
void writeNemotron3ToneRepository(const std::filesystem::path& folder, const Nemotron3ToneModelOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Stand-ins of realistic cost for the end-to-end diarizer benchmarks (random weights).

/// An LS-EEND step model (chunkSize 1, subsampling 10, contextSize 7, nMels 128, nUnits 256,
/// 4 heads, 4 encoder and 2 decoder layers, 4 speakers) with its metadata.
void writeLSEENDStandInModel(const std::filesystem::path& bundle, uint32_t seed = 1);
/// A monolithic Nemotron 3 model of the `offline` geometry (3040 mel frames, 684 packed rows of
/// 512) with `layers` transformer layers of width 512.
void writeNemotron3StandInModel(const std::filesystem::path& bundle, int64_t layers = 18, uint32_t seed = 1);

// ---------------------------------------------------------------------------------------------
// The offline diarizer (ToneModelGenerator+OfflineDiarizer.cpp).
//
// Speaker k is band 3k of the tone alphabet (`offlineSpeakerFrequency`; up to a third of its size): a quiet pilot all the
// time and a loud tone during its turns (`synthesizeOfflineSpeakerTurns`, overlaps allowed). Every
// network measures each band's level on the filter-bank grid (400-sample Hann window every 160
// samples, no padding: 998 frames per 160,000-sample window) as ln(power + 1e-6) minus a threshold
// halfway (in log power) between the pilot alone and a turn, so a band reads about +3 during its
// speaker's turns, about -3 on the pilot and about -17 in digital silence:
//   "Segmentation.mlmodelc": "audio" [n, 1, 160000] (n from 1 to 32) -> "segments" [n, 589, 7]:
//     the levels averaged onto 589 frames (each frame takes the filter-bank frames centred in it),
//     a_k = sigmoid(3 × level), slot j = clip(Σ a_k over k ≡ j mod 3), class scores = the log
//     probabilities of the powerset classes {}, {0}, {1}, {2}, {0,1}, {0,2}, {1,2} from independent
//     slots. So a frame's winning class is the set of slots whose speaker is in a turn (keep two
//     speakers of one slot more than a window apart).
//   "FBank.mlmodelc": "audio" [1, 1, 160000] -> "fbank_features" [1, 1, 80, 998]: row k holds band
//     k's level, the other rows 0.
//   "Embedding.mlmodelc": "fbank_features" [1, 1, 80, 998], "weights" [1, 589] -> "embedding"
//     [1, 256]: each filter-bank frame takes the weight of the segmentation frame its centre lies in;
//     e = Σ_k max(0, weighted mean of row k - 0.25) u_k, normalised (the margin keeps quiet bands at 0
//     when the extractor recentres a zero-padded window). A mask over one speaker's clean turn
//     therefore embeds to u_k (`offlineSpeakerVector`).
//   "PldaRho.mlmodelc": "embeddings" [N, 256] (N from 1 to 32) -> "rho" [N, rhoDimension]: the fixed
//     matrix `offlinePldaMatrix` (`offlinePldaRho` computes it for 128).
//   "plda-parameters.json": `tensors.psi.data_base64` holds `offlinePldaPsi()` (0.5 + i / 256).

inline constexpr int64_t offlineToneWindowSamples = 160000;
inline constexpr int64_t offlineToneFbankFrames = 998;
inline constexpr int64_t offlineToneSegmentationFrames = 589;

struct OfflineDiarizerToneOptions {
    size_t speakers = 4;
    float pilotAmplitude = 0.01f;
    float turnAmplitude = 0.2f;
    /// "segments" as 16-bit floats.
    bool segmentationFloat16 = false;
    /// The segmentation returns only its first windows, this many, whatever it was given.
    std::optional<int64_t> segmentationWindowsOut;
    /// Values per "rho" row.
    int64_t rhoDimension = 128;
    /// The fewest embeddings PldaRho takes at once (more than 1 refuses the transform's warm-up).
    int64_t pldaMinimumBatch = 1;
};

double offlineSpeakerFrequency(size_t speaker);
/// u_k: 0.6 and 0.8 at positions 5 + 37 k and 6 + 37 k.
std::vector<float> offlineSpeakerVector(size_t speaker);
/// The PldaRho map, rows × 256, row-major: 4 cos(0.37 (i + 1)(j + 1)), large enough that VBx
/// keeps the four speakers apart.
std::vector<float> offlinePldaMatrix(int64_t rhoDimension);
/// The 128-value PLDA projection of an embedding, in 64-bit arithmetic.
std::vector<double> offlinePldaRho(std::span<const float> embedding);
/// 128 values 0.5 + i / 256.
std::vector<float> offlinePldaPsi();
/// "plda-parameters.json" with `psi` as little-endian 32-bit floats in Base64.
std::string offlinePldaParametersJson(std::span<const float> psi);
/// The segmentation frame (of 589 over 10 s) a time into its window falls in.
int64_t offlineToneSegmentationFrame(double secondsIntoWindow);

/// `totalSeconds` of 16 kHz audio: every speaker's pilot, plus its turns (20 ms raised-cosine edges).
std::vector<float> synthesizeOfflineSpeakerTurns(const std::vector<SpeakerBurst>& turns, double totalSeconds,
                                                 const OfflineDiarizerToneOptions& options = {});

void writeOfflineSegmentationToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
void writeOfflineFbankToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
void writeOfflineEmbeddingToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
void writeOfflinePldaRhoToneModel(const std::filesystem::path& bundle, const OfflineDiarizerToneOptions& options = {});
/// A segmentation stand-in whose class scores are its input: "audio" [n, 1, frames × classCount] ->
/// "segments" [n, frames, classCount] (the samples of each window, row after row), or [frames,
/// classCount] for one window with `singleWindow`. Honours `segmentationFloat16` and
/// `segmentationWindowsOut`. Run it with windows of frames × classCount samples.
void writeOfflineScoresSegmentationModel(const std::filesystem::path& bundle, int64_t frames, int64_t classCount,
                                         const OfflineDiarizerToneOptions& options = {}, bool singleWindow = false);
/// The four bundles and "plda-parameters.json" into `folder`.
void writeOfflineDiarizerToneModelSet(const std::filesystem::path& folder, const OfflineDiarizerToneOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Grapheme-to-phoneme models of speech synthesis (ToneModelGenerator+G2P.cpp)
//
// Not tone models, but the same kind of designed set: a Kokoro repository whose neural models spell
// known phonemes for known words, run by the real interpreter.
//
// English ("g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"): "a".."z" and "'" have
// the input ids 4..30 (ids 1, 2, 3 start, end and unknown); each letter's id is also its output id,
// spelling `g2pLetterPhoneme(letter)` ("'" and the id 31 spell nothing). The encoder gives the
// one-hot rows of the ids ([1, L, 32]); the decoder reads, for its last position, the encoder row
// `position_ids - 1` (the next grapheme) through a [32, 32] table: a letter to itself, the end id to
// the end id, anything else to 31. So "cat" decodes to k æ t, and an unknown grapheme vanishes.
//
// Multilingual ("MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"): byte ids
// (byte + 3); the encoder gives their one-hot rows ([1, L, 259]); the decoder reads encoder row
// m - 1 + 7 (past a seven-byte tag such as "<fra>: "), answers the end id 1 once past the word (the
// mask's sum), and otherwise the byte through a table: "c" and "q" become "k", "h" becomes id 2
// (dropped), every other byte stays. So "chat" comes back "kat" and "été" stays "été".

struct G2PToneModelOptions {
    /// Write "bos_token_id", "eos_token_id" and "unk_token_id" (with their default values).
    bool optionalIds = true;
    /// The largest L the English encoder's "input_ids" accepts ([1, 1...bound]).
    int64_t maxInputLength = 64;
    /// An English decoder that picks the phoneme of "a" at every step (never the end id).
    bool decoderNeverEnds = false;
    /// A multilingual decoder that picks the byte "a" at every step (never the end id).
    bool multilingualNeverEnds = false;
};

/// The English model's phoneme token of a letter "a".."z" (a -> "æ", c -> "k", ...).
std::string g2pLetterPhoneme(char letter);
/// The concatenated phonemes the English model gives a lower-case word of "a".."z" and "'".
std::string g2pExpectedPhonemes(std::string_view word);

void writeG2PToneModel(const std::filesystem::path& folder, const G2PToneModelOptions& options = {});
void writeMultilingualG2PToneModel(const std::filesystem::path& folder, const G2PToneModelOptions& options = {});

/// A lexicon cache file: "lower" and "caseSensitive", each word's pronunciation cut into one token per
/// Unicode scalar.
void writeG2PLexiconCache(const std::filesystem::path& file,
                          const std::vector<std::pair<std::string, std::string>>& lower,
                          const std::vector<std::pair<std::string, std::string>>& caseSensitive,
                          const std::vector<std::string>& hAspire = {});

/// The Kokoro repository of grapheme-to-phoneme assets: both neural models and the lexicon caches
/// "us_lexicon_cache.json", "gb_lexicon_cache.json", "fr_lexicon_cache.json" and "es_lexicon_cache.json".
struct G2PLexiconEntries {
    std::vector<std::pair<std::string, std::string>> lower;
    std::vector<std::pair<std::string, std::string>> caseSensitive;
};
const G2PLexiconEntries& kokoroUsLexicon();
const G2PLexiconEntries& kokoroGbLexicon();
/// The French lexicon ("fr_lexicon_cache.json"), whose "hAspire" list is `kokoroFrHAspire`.
const G2PLexiconEntries& kokoroFrLexicon();
const std::vector<std::string>& kokoroFrHAspire();
/// The Spanish lexicon ("es_lexicon_cache.json").
const G2PLexiconEntries& kokoroEsLexicon();
void writeKokoroG2PRepository(const std::filesystem::path& folder, const G2PToneModelOptions& options = {});

}  // namespace tessaphone::testing

// ---------------------------------------------------------------------------------------------
// The Mandarin polyphone model (ToneModelGenerator+G2PZh.cpp).
//
// A g2pW folder whose classifier's choice is known: "probs" = "phoneme_mask" x (the row of a
// [vocab, labels] table picked by the token that follows the target, the id at "position_ids" + 1).
// So the next character picks the reading: 行 before 业 reads ㄏㄤˊ, otherwise ㄒㄧㄥˊ; 为 before 了
// reads ㄨㄟˋ, otherwise ㄨㄟˊ; 了 has a single label ㄅ that does not decode into a syllable.
//
// Files: "vocab.txt" ([PAD] [UNK] [CLS] [SEP], then g2pwToneCharacters()), "POLYPHONIC_CHARS.txt"
// and "g2pw.mlmodelc".
namespace tessaphone::testing {

struct G2pwToneModelOptions {
    /// The length of "input_ids" and the other sentence inputs.
    int64_t inputLength = 32;
    /// Whether the metadata declares the sentence inputs' shape (else the model keeps the length it is
    /// given).
    bool declareInputShape = true;
    /// The label count "probs" declares; 0 for the catalog's.
    int64_t declaredLabels = 0;
    /// Name the output "scores" instead of "probs" (a model the front end must refuse).
    bool withoutProbs = false;
};

/// The characters of the vocabulary after the four special tokens (ids 4, 5, ...).
const std::vector<std::string>& g2pwToneCharacters();
/// The text of the designed "POLYPHONIC_CHARS.txt".
std::string g2pwTonePolyphonicChars();
void writeG2pwToneModel(const std::filesystem::path& bundle, const G2pwToneModelOptions& options = {});
/// vocab.txt, POLYPHONIC_CHARS.txt and g2pw.mlmodelc in `folder`.
void writeG2pwToneModelSet(const std::filesystem::path& folder, const G2pwToneModelOptions& options = {});

/// The designed Mandarin dictionaries in `folder`: "pinyin_single.bin" (你 nǐ, 好 hǎo/hào, 行 xíng/háng,
/// 为 wéi/wèi, 了 le/liǎo, 一, 不, 个, 业, 天, 花, 儿, 重 zhòng/chóng, 庆, 点, 人, 们 and the number
/// hanzi), "pinyin_phrases.bin" (你好, 银行, 一点儿) and the three "jieba_hmm_*.bin" tables, under
/// which a run of known characters is cut into pairs.
void writeMandarinToneDictionaries(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------------------
// Pocket speech engine (ToneModelGenerator+Pocket.cpp)
// ---------------------------------------------------------------------------------------------------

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
    static void writeConditioner(const std::filesystem::path& bundle, int64_t layers, bool batched);
    static void writeFlowStep(const std::filesystem::path& bundle, int64_t layers);
    /// The stateful bundle: functions "prefill" and "generate" sharing float16 states "k_cache<i>" and
    /// "v_cache<i>" [1, 512, 16, 64]. "prefill" adds valid_len to every cache element and returns
    /// "new_position" = position + valid_len; "generate" adds 1 to every element and returns
    /// "latent_final" [1, 32] = sequence + latent_in and "is_eos" [1] = position.
    static void writeStateful(const std::filesystem::path& bundle, int64_t layers);
};

}  // namespace tessaphone::testing
