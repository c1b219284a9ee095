// The CTC keyword-spotter family's tone model set.

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <string>

#include "platform/text/Graphemes.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// Writes the CTC keyword-spotter family's test models into one folder. A mel front end measures
// each alphabet tone's power in its own mel band and normalizes it per band. An audio encoder
// turns those 128-band features into per-frame CTC logits, with the blank as the last class. A BPE
// tokenizer and a vocabulary cover the alphabet's pieces. The front end's frame count (samples /
// 160 + 1) is also the encoder's input length, so both take it from the same windowSamples.
constexpr int64_t hop = 160;
constexpr int64_t windowLength = 400;
constexpr int64_t melBands = 128;
// Multiplies the tone head's logits before they leave the encoder; a larger value widens the gap
// between a token and the blank.
constexpr int ctcLogitScale = 5;

}  // namespace

// Builds the graph: audio, then a framed DFT at each tone's frequency, then power summed into the
// tone's mel band, then log, then per-band mean and variance normalization over the valid frames
// only, with invalid frames left at zero. Each frame is a 400-sample window every 160 samples.
void writeToneMelFrontEnd(const std::filesystem::path& bundle, const ToneAlphabet& alphabet, int64_t windowSamples,
                          const ToneMelFrontEndNames& names) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    const int64_t samples = windowSamples;
    // Matches the strided conv below: with 200 samples of padding on each side, (samples + 400 −
    // 400) / 160 + 1 windows fit, so 16000 samples give 101 frames.
    const int64_t frames = samples / hop + 1;

    // One cosine and one sine row per tone, under a symmetric Hann window of 400 samples.
    std::vector<float> dft(static_cast<size_t>(2 * tones * windowLength));
    for (int64_t i = 0; i < tones; ++i) {
        // Angular step per sample of tone i at a 16 kHz sample rate; each row correlates the
        // window with that one frequency, not a full spectrum.
        const double omega = 2 * std::numbers::pi * alphabet.frequency(static_cast<size_t>(i)) / 16000.0;
        for (int64_t n = 0; n < windowLength; ++n) {
            const double window =
                0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / (windowLength - 1));
            // Rows 0 to tones − 1 hold the cosines and rows tones to 2 × tones − 1 the sines of
            // the same tones, the order the band placement below relies on.
            dft[static_cast<size_t>(i * windowLength + n)] = static_cast<float>(window * std::cos(omega * n));
            dft[static_cast<size_t>((tones + i) * windowLength + n)] =
                static_cast<float>(window * std::sin(omega * n));
        }
    }
    // Both squared parts of tone i go to its mel band.
    std::vector<float> place(static_cast<size_t>(melBands * 2 * tones), 0.0f);
    for (int64_t i = 0; i < tones; ++i) {
        const int64_t band = alphabet.melBand(static_cast<size_t>(i));
        // Weights [band][i] and [band][tones + i] pick tone i's cosine and sine rows; tones that
        // share a band add their powers.
        place[static_cast<size_t>(band * 2 * tones + i)] = 1.0f;
        place[static_cast<size_t>(band * 2 * tones + tones + i)] = 1.0f;
    }

    MlBundleWriter writer(bundle);
    std::string s;
    const std::string features = fp32({1, melBands, frames});
    const std::string conv1 =
        "dilations = tensor<int32, [1]>([1]), groups = int32(1), pad_type = string(\"custom\"), ";
    constant(s, writer, fp32({2 * tones, 1, windowLength}), "dft_weight", dft);
    constant(s, writer, fp32({melBands, 2 * tones, 1}), "band_weight", place);
    statement(s, fp32({1, 1, samples}), "audio_3d",
              "reshape(shape = tensor<int32, [3]>([1, 1, " + std::to_string(samples) + "]), x = " + names.audio + ")");
    statement(s, fp32({1, 2 * tones, frames}), "dft",
              "conv(" + conv1 +
                  "pad = tensor<int32, [2]>([200, 200]), strides = tensor<int32, [1]>([160]), " +
                  "weight = dft_weight, x = audio_3d)");
    statement(s, fp32({1, 2 * tones, frames}), "dft_power", "square(x = dft)");
    statement(s, features, "power",
              "conv(" + conv1 + "pad = tensor<int32, [2]>([0, 0]), strides = tensor<int32, [1]>([1]), " +
                  "weight = band_weight, x = dft_power)");
    // The floor keeps the log finite for frames whose power is exactly zero.
    statement(s, features, "floored", "add(x = power, y = fp32(0x1p-24))");
    statement(s, features, "log_power", "log(x = floored)");
    statement(s, "tensor<int32, [1]>", "length_frames", "floor_div(x = " + names.audioLength + ", y = int32(160))");
    // The feature length counts frames the same way the conv does, so 8000 valid samples give 8000
    // / 160 + 1 = 51.
    statement(s, "tensor<int32, [1]>", names.featuresLength, "add(x = length_frames, y = int32(1))");
    statement(s, "tensor<int32, [" + std::to_string(frames) + "]>", "frame_index",
              "range_1d(end = int32(" + std::to_string(frames) + "), start = int32(0), step = int32(1))");
    statement(s, "tensor<bool, [" + std::to_string(frames) + "]>", "valid",
              "less(x = frame_index, y = " + names.featuresLength + ")");
    statement(s, fp32({frames}), "mask", "cast(dtype = string(\"fp32\"), x = valid)");
    statement(s, fp32({1}), "count", "cast(dtype = string(\"fp32\"), x = " + names.featuresLength + ")");
    statement(s, features, "masked", "mul(x = log_power, y = mask)");
    statement(s, fp32({1, melBands, 1}), "sum",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(true), x = masked)");
    // The mean covers valid frames only: masked frames add zero to the sum, and count is the
    // valid-frame number, not the tensor's length.
    statement(s, fp32({1, melBands, 1}), "mean", "real_div(x = sum, y = count)");
    statement(s, features, "centered", "sub(x = log_power, y = mean)");
    // Masking again zeroes the padded frames, so they come out as 0 and add nothing to the
    // variance.
    statement(s, features, "centered_valid", "mul(x = centered, y = mask)");
    statement(s, features, "squared", "square(x = centered_valid)");
    statement(s, fp32({1, melBands, 1}), "square_sum",
              "reduce_sum(axes = tensor<int32, [1]>([2]), keep_dims = bool(true), x = squared)");
    statement(s, fp32({1, melBands, 1}), "variance", "real_div(x = square_sum, y = count)");
    // The floor keeps a constant band (variance 0) from dividing by zero.
    statement(s, fp32({1, melBands, 1}), "variance_floored", "add(x = variance, y = fp32(0x1p-20))");
    statement(s, fp32({1, melBands, 1}), "deviation", "sqrt(x = variance_floored)");
    statement(s, features, names.features, "real_div(x = centered_valid, y = deviation)");
    writer.write(
        toneProgram("tensor<fp32, " + toneShapeText({1, samples}) + "> " + names.audio + ", tensor<int32, [1]> " +
                        names.audioLength,
                    s, names.features + ", " + names.featuresLength));
    writeMinimalMlMetadata(
        bundle, {{names.audio, "Float32", {1, samples}}, {names.audioLength, "Int32", {1}}},
        {{names.features, "Float32", {1, melBands, frames}}, {names.featuresLength, "Int32", {1}}});
}

namespace {

// The tone encoder's onsets [1, tones, frames] are transposed into one row per frame. The tone
// head turns each row into tones + 1 class logits, with the blank at ctcToneBlankId. The scaled
// logits are returned as [1, frames, classes] under options.outputName.
void writeAudioEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                       const CtcToneModelSetOptions& options) {
    const auto tones = static_cast<int64_t>(alphabet.size());
    const int64_t melFrames = options.windowSamples / hop + 1;
    const int64_t frames = toneEncoderFrames(melFrames);
    const int64_t classes = tones + 1;
    MlBundleWriter writer(bundle);
    std::string s;
    appendToneEncoder(s, writer, alphabet, {.melBands = melBands, .melFrames = melFrames},
                      "melspectrogram_features", "onset");
    statement(s, fp32({1, frames, tones}), "onset_by_frame",
              "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = onset)");
    statement(s, fp32({frames, tones}), "onset_rows",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({frames, tones}) + "), x = onset_by_frame)");
    appendToneHead(s, writer, alphabet,
                   {.classCount = classes, .blankId = ctcToneBlankId(alphabet), .rows = frames}, "onset_rows",
                   "logits");
    // A trained CTC head is sure of itself: scaled, a token away from its onset sits e^-20 below the blank.
    statement(s, fp32({frames, classes}), "sure_logits",
              "mul(x = logits, y = fp32(" + std::to_string(ctcLogitScale) + "))");
    statement(s, fp32({1, frames, classes}), options.outputName,
              "reshape(shape = tensor<int32, [3]>(" + toneShapeText({1, frames, classes}) + "), x = sure_logits)");
    writer.write(toneProgram("tensor<fp32, " + toneShapeText({1, melBands, melFrames}) +
                                 "> melspectrogram_features, tensor<int32, [1]> mel_length, "
                                 "tensor<fp16, [1, 1, 1, 1]> input_1",
                             s, options.outputName));
    writeMinimalMlMetadata(bundle,
                           {{"melspectrogram_features", "Float32", {1, melBands, melFrames}},
                            {"mel_length", "Int32", {1}},
                            {"input_1", "Float16", {1, 1, 1, 1}}},
                           {{options.outputName, "Float32", {1, frames, classes}}});
}

}  // namespace

// The blank is the last of the encoder's tones + 1 classes, one past the tones.
int64_t ctcToneBlankId(const ToneAlphabet& alphabet) {
    return static_cast<int64_t>(alphabet.size());
}

// Creates folder, then writes both bundles, their marker files, the vocabulary and the tokenizer.
// The front end gets its default input and output names.
void writeCtcToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                          const CtcToneModelSetOptions& options) {
    std::filesystem::create_directories(folder);
    writeToneMelFrontEnd(folder / "MelSpectrogram.mlmodelc", alphabet, options.windowSamples);
    writeAudioEncoder(folder / "AudioEncoder.mlmodelc", alphabet, options);
    // The model cache takes a bundle without it for a broken download.
    for (const char* bundle : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"})
        std::ofstream(folder / bundle / "coremldata.bin") << "tone model";
    writeToneVocabulary(folder / "vocab.json", alphabet);
    writeToneTokenizer(folder / "tokenizer.json", alphabet);
}

// Writes a BPE tokenizer.json. Its vocab maps each piece to its token id. Its merges rebuild each
// piece left to right, one element of characterStrings at a time: "gres" yields "g r", "gr e" and
// "gre s". A piece of one element, or none, adds no rule.
void writeToneTokenizer(const std::filesystem::path& path, const ToneAlphabet& alphabet) {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    for (size_t i = 0; i < alphabet.size(); ++i)
        vocab[alphabet.piece(i)] = alphabet.tokenId(i);
    // The rules of word-initial pieces rank first, so that a word's start is built from its marker
    // before the rules of inner pieces ("g r" of "gres") can take its letters.
    std::vector<std::string> merges;
    std::set<std::string> seen;
    for (const bool wordInitial : {true, false}) {
        for (size_t i = 0; i < alphabet.size(); ++i) {
            if (alphabet.piece(i).starts_with(toneWordMarker) != wordInitial) continue;
            const auto characters = platform::text::characterStrings(alphabet.piece(i));
            std::string built = characters.empty() ? std::string() : characters.front();
            for (size_t c = 1; c < characters.size(); ++c) {
                std::string rule = built + " " + characters[c];
                // A rule shared by two pieces is kept once, at the rank where it first appeared.
                if (seen.insert(rule).second) merges.push_back(std::move(rule));
                built += characters[c];
            }
        }
    }
    nlohmann::ordered_json document = {
        {"version", "1.0"},
        {"model", {{"type", "BPE"}, {"unk_token", "<unk>"}, {"vocab", vocab}, {"merges", merges}}},
    };
    std::ofstream(path) << document.dump(2);
}

}  // namespace tessaphone::testing
