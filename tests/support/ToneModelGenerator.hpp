#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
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
/// The shared primitives, for any recognizer family (each family's writers live in files of their own,
/// `ToneModelGenerator+<Family>.hpp` and `.cpp`, whose headers this one includes at its end):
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
/// 6. `ToneModelBuilder.hpp` holds the building steps the families' writers share (MIL statement text,
///    blob constants, random stand-in layers, small files, edits of "metadata.json"), so that a
///    family's file holds only its own names, shapes and networks.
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

/// The words a recording speaks, separated by spaces: each burst's piece without its word marker,
/// of the bursts that end by `endSeconds`.
std::string spokenWords(const ToneRecording& recording,
                        double endSeconds = std::numeric_limits<double>::infinity());

/// `count` of `words` in a fixed pseudo-random order, never the same word twice in a row (a piece
/// may not follow itself): a linear congruential walk from `seed` picks each word by the state's
/// bits from `shift` up.
std::string shuffledWords(const std::vector<std::string>& words, size_t count, uint32_t seed,
                          unsigned shift = 8);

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

}  // namespace tessaphone::testing

// The families' writers, one header each (next to its ToneModelGenerator+<Family>.cpp).
#include "tests/support/ToneModelGenerator+Unified.hpp"
#include "tests/support/ToneModelGenerator+Streaming.hpp"
#include "tests/support/ToneModelGenerator+Nemotron.hpp"
#include "tests/support/ToneModelGenerator+Tdt.hpp"
#include "tests/support/ToneModelGenerator+Voice.hpp"
#include "tests/support/ToneModelGenerator+SenseVoice.hpp"
#include "tests/support/ToneModelGenerator+Canary.hpp"
#include "tests/support/ToneModelGenerator+Paraformer.hpp"
#include "tests/support/ToneModelGenerator+Speakers.hpp"
#include "tests/support/ToneModelGenerator+Sortformer.hpp"
#include "tests/support/ToneModelGenerator+Cohere.hpp"
#include "tests/support/ToneModelGenerator+TranscribeLite.hpp"
#include "tests/support/ToneModelGenerator+EndToEndDiarizers.hpp"
#include "tests/support/ToneModelGenerator+OfflineDiarizer.hpp"
#include "tests/support/ToneModelGenerator+G2P.hpp"
#include "tests/support/ToneModelGenerator+G2PZh.hpp"
#include "tests/support/ToneModelGenerator+Pocket.hpp"
#include "tests/support/ToneModelGenerator+SmallPack.hpp"
#include "tests/support/ToneModelGenerator+StyleTTS2.hpp"
#include "tests/support/ToneModelGenerator+Vantry.hpp"
#include "tests/support/ToneModelGenerator+Kokoro.hpp"
#include "tests/support/ToneModelGenerator+Chatterbox.hpp"
#include "tests/support/ToneModelGenerator+Supertonic.hpp"
#include "tests/support/ToneModelGenerator+Kokoro.hpp"
#include "tests/support/ToneModelGenerator+Tolvane.hpp"
#include "tests/support/ToneModelGenerator+ChatterboxNano.hpp"
#include "tests/support/ToneModelGenerator+NeuTts.hpp"
