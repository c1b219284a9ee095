// The SenseVoice family's tone model set.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Width of every feature frame; only the first alphabet.size() channels carry tone power, so the
// alphabet must fit in 560 channels.
constexpr int64_t featureDim = 560;
// The encoder puts this many query frames before the audio frames, so the default 128-frame input
// declares 132 output frames.
constexpr int64_t queryFrames = 4;
/// A burst frame's log power is about 28.5, a pilot frame's about 22.5.
constexpr double onThreshold = 25.5;
// Passed with onThreshold to appendBandOnsets; the threshold of 25.5 sits midway between the burst
// and pilot levels.
constexpr double onSlope = 3;

// fp32("[1, 1, 9]") gives "tensor<fp32, [1, 1, 9]>".
std::string fp32(const std::string& dims) { return "tensor<fp32, " + dims + ">"; }

/// A vocabulary row: `value` at `id`, `rest` elsewhere.
std::vector<float> row(int64_t classes, int64_t id, float value, float rest) {
    // id must be below classes: row(9, 7, 100, 0) gives eight zeros with 100 at index 7.
    std::vector<float> values(static_cast<size_t>(classes), rest);
    values[static_cast<size_t>(id)] = value;
    return values;
}

}  // namespace

// Built once; the order fixes the ids, since a tag's id is 1 plus its index: "<|en|>" is 1 and
// "<|woitn|>" is 6.
const std::vector<std::string>& senseVoiceToneTags() {
    static const std::vector<std::string> tags{"<|en|>",    "<|ja|>",      "<|NEUTRAL|>",
                                               "<|Speech|>", "<|withitn|>", "<|woitn|>"};
    return tags;
}

int64_t senseVoiceTonePieceId(size_t symbol) {
    // Skips the blank and the six tags: symbol 0 maps to 7 and symbol 2 to 9, and passing the
    // alphabet size gives the vocabulary size.
    return static_cast<int64_t>(1 + senseVoiceToneTags().size() + symbol);
}

// Frames the waveform with a strided convolution of windowed cosines and sines, squares the
// result, sums each tone's two parts into one channel and takes ln(1 + power); frequencies are
// converted at 16 kHz.
void writeSenseVoiceTonePreprocessor(const std::filesystem::path& bundle, const ToneAlphabet& alphabet) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    // The frame length is both kernel width and stride, so frames never overlap and N samples give
    // floor(N / 960) frames: 16000 give 16, and fewer than 960 give none.
    const int64_t hop = senseVoiceToneFrameSamples;
    // One cosine and one sine row per tone under a Hann window of one frame.
    std::vector<float> dft(static_cast<size_t>(2 * tones * hop));
    for (int64_t i = 0; i < tones; ++i) {
        // Radians per sample at 16 kHz: a 1000 Hz tone gives 2π / 16.
        const double omega = 2 * std::numbers::pi * alphabet.frequency(static_cast<size_t>(i)) / 16000.0;
        for (int64_t n = 0; n < hop; ++n) {
            // A Hann window over exactly one frame: 0 at n = 0 and 1 at n = 480.
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / hop);
            // Cosines fill weight rows 0 to tones - 1 and sines rows tones to 2·tones - 1, in the
            // [out, in, kernel] layout of the [2·tones, 1, 960] weight.
            dft[static_cast<size_t>(i * hop + n)] = static_cast<float>(window * std::cos(omega * n));
            dft[static_cast<size_t>((tones + i) * hop + n)] = static_cast<float>(window * std::sin(omega * n));
        }
    }
    // Both squared parts of tone i go to feature channel i.
    std::vector<float> place(static_cast<size_t>(featureDim * 2 * tones), 0.0f);
    for (int64_t i = 0; i < tones; ++i) {
        // place_weight is [560, 2·tones, 1], so channel i sums inputs i and tones + i, cos² +
        // sin²; with 3 tones, channel 1 reads inputs 1 and 4.
        place[static_cast<size_t>(i * 2 * tones + i)] = 1.0f;
        place[static_cast<size_t>(i * 2 * tones + tones + i)] = 1.0f;
    }
    MlBundleWriter writer(bundle);
    std::string s;
    const std::string conv1 = "dilations = tensor<int32, [1]>([1]), groups = int32(1), pad_type = string(\"custom\"), ";
    constant(s, writer, fp32("[" + std::to_string(2 * tones) + ", 1, " + std::to_string(hop) + "]"), "dft_weight", dft);
    constant(s, writer, fp32("[560, " + std::to_string(2 * tones) + ", 1]"), "place_weight", place);
    statement(s, fp32("[1, 1, ?]"), "audio_3d", "expand_dims(axes = tensor<int32, [1]>([1]), x = waveform)");
    statement(s, fp32("[1, " + std::to_string(2 * tones) + ", ?]"), "dft",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([" +
                  std::to_string(hop) + "]), weight = dft_weight, x = audio_3d)");
    statement(s, fp32("[1, " + std::to_string(2 * tones) + ", ?]"), "dft_power", "square(x = dft)");
    statement(s, fp32("[1, 560, ?]"), "power",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([1]), " +
                  "weight = place_weight, x = dft_power)");
    // Adding 1 keeps silent frames and the unused channels at ln(1) = 0 instead of taking log(0).
    statement(s, fp32("[1, 560, ?]"), "floored", "add(x = power, y = fp32(1))");
    statement(s, fp32("[1, 560, ?]"), "log_power", "log(x = floored)");
    // Turns [1, 560, frames] into the [1, frames, 560] layout that the encoder's "speech" input
    // takes.
    statement(s, fp32("[1, ?, 560]"), "features", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = log_power)");
    writer.write(toneProgram("tensor<fp32, [1, ?]> waveform", s, "features"));
    // The metadata's one-second example: 16000 samples give 16 frames.
    writeMinimalMlMetadata(bundle, {{"waveform", "Float32", {1, 16000}}}, {{"features", "Float32", {1, 16, 560}}});
    // Lets the sample count range from 1 upward, with no upper bound (-1).
    markInputFlexible(bundle, "waveform", "shapeRange", "[[1, 1], [1, -1]]");
    writeToneBundleMarker(bundle);
}

void writeSenseVoiceToneEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    // classes = 7 + tones: the blank, six tags and one piece per tone.
    const int64_t classes = senseVoiceTonePieceId(alphabet.size());
    const auto& tags = senseVoiceToneTags();
    auto tagId = [&](const std::string& tag) {
        return static_cast<int64_t>(1 + (std::find(tags.begin(), tags.end(), tag) - tags.begin()));
    };
    const std::string V = std::to_string(classes), D = std::to_string(tones);

    // Onsets to logits: token logit 10 × onset, blank 4, tags far below.
    std::vector<float> weight(static_cast<size_t>(tones * classes), 0.0f);
    for (int64_t i = 0; i < tones; ++i)
        weight[static_cast<size_t>(i * classes + senseVoiceTonePieceId(static_cast<size_t>(i)))] = 10.0f;
    std::vector<float> bias(static_cast<size_t>(classes), 0.0f);
    // A piece beats the blank's 4 only when 10 × onset > 4, an onset above 0.4; a frame with onset
    // 0 goes to the blank, 4 to 0.
    bias[0] = 4.0f;
    for (const auto& tag : tags)
        bias[static_cast<size_t>(tagId(tag))] = -100.0f;
    // Frames past the audio hold the first piece, loudly.
    const auto loud = row(classes, senseVoiceTonePieceId(0), 100.0f, 0.0f);

    MlBundleWriter writer(bundle);
    std::string s;
    const std::string rowType = fp32("[1, 1, " + V + "]");
    constant(s, writer, fp32("[" + D + ", " + V + "]"), "head_weight", weight);
    constant(s, writer, fp32("[" + V + "]"), "head_bias", bias);
    constant(s, writer, rowType, "loud_row", loud);
    // Each tag row scores 20 on its tag and -20 on every other class, so its query frame decodes
    // to that tag.
    for (const auto& [name, tag] : std::vector<std::pair<std::string, std::string>>{
             {"en_row", "<|en|>"},
             {"ja_row", "<|ja|>"},
             {"neutral_row", "<|NEUTRAL|>"},
             {"speech_row", "<|Speech|>"},
             {"withitn_row", "<|withitn|>"},
             {"woitn_row", "<|woitn|>"}})
        constant(s, writer, rowType, name, row(classes, tagId(tag), 20.0f, -20.0f));

    // The bands of the tones switched on, and where they just came on.
    appendBandOnsets(s, "speech", D, "on", onThreshold, onSlope);
    // onset [1, frames, D] × head_weight [D, V]: frame t's class senseVoiceTonePieceId(i) gets 10
    // × tone i's onset, and every other class 0.
    statement(s, fp32("[1, ?, " + V + "]"), "scores", "matmul(transpose_x = bool(false), transpose_y = bool(false), "
                                                         "x = onset, y = head_weight)");
    statement(s, fp32("[1, ?, " + V + "]"), "audio_logits", "add(x = scores, y = head_bias)");

    // Frames at or past speech_lengths are padding.
    statement(s, "tensor<int32, [3]>", "speech_shape", "shape(x = speech)");
    // The bucket B is read from index 1 of the [1, B, 560] shape, so the mask follows whichever
    // enumerated shape came in.
    statement(s, "int32", "bucket",
              "slice_by_index(begin = tensor<int32, [1]>([1]), end = tensor<int32, [1]>([2]), "
              "squeeze_mask = tensor<bool, [1]>([true]), x = speech_shape)");
    statement(s, "tensor<int32, [?]>", "frame_index", "range_1d(end = bucket, start = int32(0), step = int32(1))");
    // With B = 128 and speech_lengths 100, frames 100 to 127 are padding.
    statement(s, "tensor<bool, [?]>", "is_padding", "greater_equal(x = frame_index, y = speech_lengths)");
    statement(s, "tensor<fp32, [?]>", "padding", "cast(dtype = string(\"fp32\"), x = is_padding)");
    statement(s, fp32("[1, ?, 1]"), "padding_column", "expand_dims(axes = tensor<int32, [2]>([0, 2]), x = padding)");
    // Padding frames gain 100 on the first piece, far above the blank's 4; audio frames add 0.
    statement(s, fp32("[1, ?, " + V + "]"), "padding_scores", "mul(x = padding_column, y = loud_row)");
    statement(s, fp32("[1, ?, " + V + "]"), "frame_logits", "add(x = audio_logits, y = padding_scores)");

    // The four query frames: language, emotion, event, text normalisation.
    statement(s, "tensor<bool, [1]>", "is_ja", "equal(x = language, y = int32(3))");
    statement(s, fp32("[1]"), "ja", "cast(dtype = string(\"fp32\"), x = is_ja)");
    statement(s, rowType, "ja_shift", "sub(x = ja_row, y = en_row)");
    statement(s, rowType, "ja_part", "mul(x = ja_shift, y = ja)");
    // en_row + ja × (ja_row - en_row) gives en_row when ja is 0 and ja_row when it is 1, a
    // selection without a branch.
    statement(s, rowType, "language_row", "add(x = en_row, y = ja_part)");
    // textnorm 15 picks "<|woitn|>" and any other value "<|withitn|>", blended the same way.
    statement(s, "tensor<bool, [1]>", "is_woitn", "equal(x = textnorm, y = int32(15))");
    statement(s, fp32("[1]"), "woitn", "cast(dtype = string(\"fp32\"), x = is_woitn)");
    statement(s, rowType, "itn_shift", "sub(x = woitn_row, y = withitn_row)");
    statement(s, rowType, "itn_part", "mul(x = itn_shift, y = woitn)");
    statement(s, rowType, "itn_row", "add(x = withitn_row, y = itn_part)");
    // The query rows come first along axis 1, so audio frame t lands at output frame t + 4.
    statement(s, fp32("[1, ?, " + V + "]"), "ctc_logits",
              "concat(axis = int32(1), interleave = bool(false), values = (language_row, neutral_row, speech_row, "
              "itn_row, frame_logits))");
    writer.write(toneProgram("tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths, "
                             "tensor<int32, [1]> language, tensor<int32, [1]> textnorm",
                             s, "ctc_logits"));
    // The metadata uses the smallest bucket: 128 input frames give 132 output frames.
    writeMinimalMlMetadata(bundle,
                           {{"speech", "Float32", {1, 128, 560}},
                            {"speech_lengths", "Int32", {1}},
                            {"language", "Int32", {1}},
                            {"textnorm", "Int32", {1}}},
                           {{"ctc_logits", "Float32", {1, 128 + queryFrames, classes}}});
    // B is limited to these five buckets.
    markInputFlexible(bundle, "speech", "enumeratedShapes",
                 "[[1, 128, 560], [1, 256, 560], [1, 512, 560], [1, 1024, 560], [1, 1800, 560]]");
    writeToneBundleMarker(bundle);
}

void writeSenseVoiceToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                 const SenseVoiceToneModelSetOptions& options) {
    std::filesystem::create_directories(folder);
    writeSenseVoiceTonePreprocessor(folder / "SenseVoicePreprocessor.mlmodelc", alphabet);
    // Every configured name gets an identical encoder; an empty list writes only the preprocessor
    // and the vocabulary.
    for (const auto& name : options.encoders)
        writeSenseVoiceToneEncoder(folder / (name + ".mlmodelc"), alphabet);
    // The array order gives the ids: "<blank>" 0, the tags 1 to 6, then piece i at
    // senseVoiceTonePieceId(i).
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::array({"<blank>"});
    for (const auto& tag : senseVoiceToneTags())
        vocabulary.push_back(tag);
    for (const auto& piece : alphabet.pieces())
        vocabulary.push_back(piece);
    // Written as compact JSON through a temporary stream that closes at the end of the statement.
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

}  // namespace tessaphone::testing
