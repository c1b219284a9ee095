// The long-window CTC family's (Nemotron Transcribe Lite) tone model set.

#include <bit>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>

#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// The window sizes shared by the encoder, the CTC head and the assets: 4800 mel frames in, 600
// state frames out, and a state 1280 channels deep whatever the alphabet size.
constexpr int64_t melBands = 128;
constexpr int64_t windowMelFrames = 4800;
constexpr int64_t windowFrames = 600;
constexpr int64_t channels = 1280;
// The id the CTC head reports for blank. vocab.json is padded with fillers to exactly this many
// entries, so the blank itself has no entry.
constexpr int64_t blankId = 23862;
constexpr int64_t windowLength = 400;
constexpr int64_t fftBins = 257;

// Writes each float's bit pattern as 4 bytes, low byte first, so the file is little-endian
// whatever the host's byte order. The parent folder is created first.
void writeFloats(const std::filesystem::path& file, const std::vector<float>& values) {
    std::filesystem::create_directories(file.parent_path());
    std::string bytes;
    for (const float value : values) {
        const auto word = std::bit_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

void writeEncoder(const std::filesystem::path& bundle, const ToneAlphabet& alphabet,
                  const TranscribeLiteToneModelSetOptions& options) {
    const auto d = static_cast<int64_t>(alphabet.size());
    MlBundleWriter writer(bundle);
    std::string s;
    appendToneEncoder(s, writer, alphabet, {.melBands = melBands, .melFrames = windowMelFrames}, "mel", "onset");
    const std::string stateType = options.float16States ? "fp16" : "fp32";
    const std::string padded = options.float16States ? "states_f" : "states";
    // Pads axis 1 with zeros from D to 1280 channels; the pad list holds a before/after pair for
    // each axis. With D = 40 this adds 1240 zero channels, and D must not exceed 1280.
    statement(s, fp32({1, channels, windowFrames}), padded,
              "pad(constant_val = fp32(0), mode = string(\"constant\"), pad = tensor<int32, [6]>([0, 0, 0, " +
                  std::to_string(channels - d) + ", 0, 0]), x = onset)");
    // With fp16 states the padded tensor takes another name and the cast produces "states", so the
    // program output is named "states" either way.
    if (options.float16States)
        statement(s, "tensor<fp16, " + toneShapeText({1, channels, windowFrames}) + ">", "states",
                  "cast(dtype = string(\"fp16\"), x = states_f)");
    writer.write(toneProgram(fp32({1, melBands, windowMelFrames}) + " mel, " + int32({1}) + " enc_len", s, "states"));
    writeMinimalMlMetadata(bundle, {{"mel", "Float32", {1, melBands, windowMelFrames}}, {"enc_len", "Int32", {1}}},
                           {{"states", options.float16States ? "Float16" : "Float32", {1, channels, windowFrames}}});
    writeToneBundleMarker(bundle);
}

void writeCtcHead(const std::filesystem::path& bundle, const ToneAlphabet& alphabet) {
    const auto d = static_cast<int64_t>(alphabet.size());
    MlBundleWriter writer(bundle);
    std::string s;
    // Takes back the first D channels, which are the only ones the encoder filled, and lays them
    // out as 600 rows of D values for the head.
    statement(s, fp32({1, d, windowFrames}), "onsets",
              "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>(" +
                  toneShapeText({1, d, windowFrames}) + "), x = states)");
    statement(s, fp32({1, windowFrames, d}), "onsets_by_frame", "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = onsets)");
    statement(s, fp32({windowFrames, d}), "onset_rows",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({windowFrames, d}) + "), x = onsets_by_frame)");
    // The head has D + 1 classes with its own blank at index D, so each row's argmax is a piece
    // index from 0 to D − 1, or D for blank.
    appendToneHead(s, writer, alphabet, {.classCount = d + 1, .blankId = d, .rows = windowFrames}, "onset_rows", "logits");
    statement(s, int32({windowFrames}), "choice", "reduce_argmax(axis = int32(1), keep_dims = bool(false), x = logits)");
    // Moves the local blank D to blankId by adding (23862 − D) only where choice equals D. With D
    // = 40, choice 40 becomes 40 + 23822 = 23862 while choice 7 stays 7.
    statement(s, "tensor<bool, " + toneShapeText({windowFrames}) + ">", "is_blank", "equal(x = choice, y = int32(" + std::to_string(d) + "))");
    statement(s, int32({windowFrames}), "blank_flag", "cast(dtype = string(\"int32\"), x = is_blank)");
    statement(s, int32({windowFrames}), "blank_shift", "mul(x = blank_flag, y = int32(" + std::to_string(blankId - d) + "))");
    statement(s, int32({windowFrames}), "ids", "add(x = choice, y = blank_shift)");
    statement(s, int32({windowFrames, 1}), "id_column", "reshape(shape = tensor<int32, [2]>(" + toneShapeText({windowFrames, 1}) + "), x = ids)");
    // Repeats each frame's id in place: [600, 1] tiled to [600, 2] and flattened gives a, a, b, b,
    // … over 1200 entries.
    statement(s, int32({windowFrames, 2}), "id_pairs", "tile(reps = tensor<int32, [2]>([1, 2]), x = id_column)");
    statement(s, int32({1, 2 * windowFrames}), "token_ids",
              "reshape(shape = tensor<int32, [2]>(" + toneShapeText({1, 2 * windowFrames}) + "), x = id_pairs)");
    // The head always takes fp32 states, even when the encoder writes fp16.
    writer.write(toneProgram(fp32({1, channels, windowFrames}) + " states, " + int32({1}) + " enc_len", s, "token_ids"));
    writeMinimalMlMetadata(bundle, {{"states", "Float32", {1, channels, windowFrames}}, {"enc_len", "Int32", {1}}},
                           {{"token_ids", "Int32", {1, 2 * windowFrames}}});
    writeToneBundleMarker(bundle);
}

}  // namespace

void writeTranscribeLiteToneModelSet(const std::filesystem::path& folder, const ToneAlphabet& alphabet,
                                     const TranscribeLiteToneModelSetOptions& options) {
    writeEncoder(folder / "coreml/lite_encoder_w48.mlmodelc", alphabet, options);
    writeCtcHead(folder / "coreml/lite_ctc_head_w48.mlmodelc", alphabet);

    // A symmetric Hann window: dividing by 399 makes both ends 0 (at i = 0 and i = 399), and the
    // peak falls between i = 199 and i = 200.
    std::vector<float> window(static_cast<size_t>(windowLength));
    for (int64_t i = 0; i < windowLength; ++i)
        window[static_cast<size_t>(i)] = static_cast<float>(
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (windowLength - 1)));
    writeFloats(folder / "assets/mel_window.bin", window);
    std::vector<float> filterbank(static_cast<size_t>(melBands * fftBins), 0.0f);
    // Sets one cell per tone, at row melBand(i) and column round(frequency / 31.25), so 1000 Hz
    // lands in column 32. Tones that share a band and a bin set the same cell, and the indices
    // must stay below 128 rows and 257 columns.
    for (size_t i = 0; i < alphabet.size(); ++i) {
        const auto bin = static_cast<int64_t>(std::lround(alphabet.frequency(i) / 31.25));
        filterbank[static_cast<size_t>(alphabet.melBand(i) * fftBins + bin)] = 1.0f;
    }
    writeFloats(folder / "assets/mel_filterbank.bin", filterbank);

    nlohmann::json vocabulary = nlohmann::json::array();
    for (const auto& piece : alphabet.pieces()) vocabulary.push_back(piece);
    // Fillers run from id D up to 23861, so an alphabet of 23862 pieces or more gets none.
    for (auto id = static_cast<int64_t>(alphabet.size()); id < blankId; ++id)
        vocabulary.push_back("<filler_" + std::to_string(id) + ">");
    std::ofstream(folder / "assets/vocab.json") << vocabulary.dump();
}

}  // namespace tessaphone::testing
