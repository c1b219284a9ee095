// The Tolvane and Merisol tone models (see the header's section).

#include <cmath>
#include <complex>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <sstream>

#include "platform/dsp/RealFFT.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace fs = std::filesystem;

namespace tessaphone::testing {

namespace {

// Ids from 1 up to this value are silent: tolvaneToneBin maps every id at or below it to bin 0.
constexpr int64_t kSilentPhonemes = 5;
// Channel count of the Tolvane prosody tensor "d" and of the acoustic input "en".
constexpr int64_t kProsody = 224;
constexpr int64_t kText = 512;
constexpr int64_t kSymbols = 178;

// Builds the text of a plain matrix product, with neither operand transposed. `x` and `y` are
// names of earlier statements or constants.
std::string matmul(const std::string& x, const std::string& y) {
    return "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + x + ", y = " + y + ")";
}

// Joins the dims into a type string. For example, tensor("fp32", {"1", "?"}) gives "tensor<fp32,
// [1, ?]>", where "?" leaves that dim flexible. A single entry may hold several comma-separated
// dims, and castOutput relies on this.
std::string tensor(const std::string& type, std::initializer_list<std::string> dims) {
    std::string text = "tensor<" + type + ", [";
    bool first = true;
    for (const auto& d : dims) {
        text += (first ? "" : ", ") + d;
        first = false;
    }
    return text + "]>";
}

/// The metadata with the inputs flexible within their ranges (empty range: fixed).
void writeMetadata(const fs::path& bundle, const std::vector<std::pair<MlFeature, std::string>>& inputs,
                   const std::vector<MlFeature>& outputs) {
    writeRangedMetadata(bundle, inputs, outputs);
    writeToneBundleMarker(bundle);
}

// One row more than the phoneme count, so that id 0 gets its own table row: 46 phonemes give 47
// ids.
int64_t tolvaneVocabularySize() { return static_cast<int64_t>(tolvaneTonePhonemes().size()) + 1; }

void writeTolvaneText(const fs::path& bundle, bool voiceInput, TolvaneTextOutput output = TolvaneTextOutput::standard) {
    MlBundleWriter writer(bundle);
    const int64_t v = tolvaneVocabularySize();
    const std::string V = std::to_string(v);
    // The tables are row-major, and the row for id starts at id × width. Only column 0 of each
    // prosody and content row is set, to the id itself.
    std::vector<float> durations(static_cast<size_t>(v)), prosody(static_cast<size_t>(v * kProsody), 0.0f),
        content(static_cast<size_t>(v * kText), 0.0f);
    // The loop includes id 0, which gets duration 1 and zeros in both feature rows.
    for (int32_t id = 0; id < v; ++id) {
        durations[static_cast<size_t>(id)] = static_cast<float>(tolvaneToneDuration(id));
        prosody[static_cast<size_t>(id * kProsody)] = static_cast<float>(id);
        content[static_cast<size_t>(id * kText)] = static_cast<float>(id);
    }
    std::string s;
    constant(s, writer, tensor("fp32", {V, "1"}), "duration_table", durations);
    constant(s, writer, tensor("fp32", {V, "224"}), "prosody_table", prosody);
    constant(s, writer, tensor("fp32", {V, "512"}), "content_table", content);
    // The one-hot of input_ids [1, N] is [1, N, V]. Multiplying it by a [V, k] table selects each
    // token's row, so every later matmul is a table lookup.
    statement(s, tensor("fp32", {"1", "?", V}), "rows",
              "one_hot(axis = int32(-1), indices = input_ids, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(" + V + "))");
    // Each token's frame count. For example, id 7 gives 1 + 7 mod 3 = 2.
    statement(s, tensor("fp32", {"1", "?", "1"}), "frames", matmul("rows", "duration_table"));
    statement(s, tensor("fp32", {"1", "?"}), "raw_duration", "squeeze(axes = " + ints({2}) + ", x = frames)");
    // "voice" is multiplied by 0 and added, so the model consumes the input while duration stays
    // as the table gives it.
    if (voiceInput) {
        statement(s, tensor("fp32", {"1"}), "voice_value", "cast(dtype = string(\"fp32\"), x = voice)");
        statement(s, tensor("fp32", {"1"}), "no_voice", "mul(x = voice_value, y = fp32(0))");
        statement(s, tensor("fp32", {"1", "?"}), "duration", "add(x = raw_duration, y = no_voice)");
    } else {
        // Multiplying by 1 leaves the values unchanged but gives the result the output name
        // "duration".
        statement(s, tensor("fp32", {"1", "?"}), "duration", "mul(x = raw_duration, y = fp32(1))");
    }
    statement(s, tensor("fp32", {"1", "?", "224"}), "prosody_rows", matmul("rows", "prosody_table"));
    // Turns [1, N, 224] into [1, 224, N], so channel 0 carries each token's id along the time
    // axis.
    const std::string transposeProsody = "transpose(perm = " + ints({0, 2, 1}) + ", x = prosody_rows)";
    std::string prosodyType = "Float32";
    std::vector<int64_t> prosodyShape{1, kProsody, 8};
    // The standard variant names the transposed tensor "d" directly. The other two keep it as
    // "d_full" and derive "d" from it, and their metadata type or shape changes to match.
    if (output == TolvaneTextOutput::standard) {
        statement(s, tensor("fp32", {"1", "224", "?"}), "d", transposeProsody);
    } else {
        statement(s, tensor("fp32", {"1", "224", "?"}), "d_full", transposeProsody);
        if (output == TolvaneTextOutput::batchless) {
            // Drops the batch axis to give [224, N]. The -1 keeps the token count flexible.
            statement(s, tensor("fp32", {"224", "?"}), "d", "reshape(shape = " + ints({224, -1}) + ", x = d_full)");
            prosodyShape = {kProsody, 8};
        } else {
            // Ids up to 46 are whole numbers that Float16 represents exactly, so the id channel
            // survives the cast.
            statement(s, tensor("fp16", {"1", "224", "?"}), "d", "cast(dtype = string(\"fp16\"), x = d_full)");
            prosodyType = "Float16";
        }
    }
    statement(s, tensor("fp32", {"1", "?", "512"}), "content_rows", matmul("rows", "content_table"));
    statement(s, tensor("fp32", {"1", "512", "?"}), "asr_tok",
              "transpose(perm = " + ints({0, 2, 1}) + ", x = content_rows)");
    // "voice" is a single int32 and is declared only for the version with voice input.
    const std::string parameters =
        std::string("tensor<int32, [1, ?]> input_ids") + (voiceInput ? ", tensor<int32, [1]> voice" : "");
    writer.write(toneProgram(parameters, s, "duration, d, asr_tok"), true);
    // Example shape [1, 8]. The range string fixes the batch at 1 and lets the length run from 1
    // to 512.
    std::vector<std::pair<MlFeature, std::string>> inputs{{{"input_ids", "Int32", {1, 8}}, "[[1, 1], [1, 512]]"}};
    // An empty range keeps "voice" fixed at shape [1].
    if (voiceInput) inputs.push_back({{"voice", "Int32", {1}}, ""});
    writeMetadata(bundle, inputs,
                  {{"duration", "Float32", {1, 8}}, {"d", prosodyType, prosodyShape}, {"asr_tok", "Float32", {1, kText, 8}}});
}

// Reads the id of each frame from channel 0 of "en", looks up its tone frequency, and renders 600
// sine samples per frame.
void writeTolvaneAcoustic(const fs::path& bundle, bool voiceInput, bool noiseProbe) {
    MlBundleWriter writer(bundle);
    const int64_t v = tolvaneVocabularySize();
    const std::string V = std::to_string(v);
    // "select" has a 1 only in row 0, so by_frame [1, N, 224] × select [224, 1] extracts channel 0
    // of each frame.
    std::vector<float> select(kProsody, 0.0f), tones(static_cast<size_t>(v), 0.0f);
    select[0] = 1.0f;
    // Frequency in Hz is bin × 40. For example, id 6 gives bin 11, which is 440 Hz. Silent ids
    // have bin 0, so their phase stays 0 and sin gives silence.
    for (int32_t id = 0; id < v; ++id) tones[static_cast<size_t>(id)] = static_cast<float>(tolvaneToneBin(id) * 40);
    std::string s;
    constant(s, writer, tensor("fp32", {"224", "1"}), "select", select);
    constant(s, writer, tensor("fp32", {V, "1"}), "tone_table", tones);
    // "en" arrives as [1, 224, N]. Transposing puts frames first so the matmul can work on each
    // frame.
    statement(s, tensor("fp32", {"1", "?", "224"}), "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = en)");
    statement(s, tensor("fp32", {"1", "?", "1"}), "id_column", matmul("by_frame", "select"));
    statement(s, tensor("fp32", {"1", "?"}), "id_float", "squeeze(axes = " + ints({2}) + ", x = id_column)");
    // When channel 0 holds a whole id as a float, the cast returns that id for one_hot.
    statement(s, tensor("int32", {"1", "?"}), "ids", "cast(dtype = string(\"int32\"), x = id_float)");
    statement(s, tensor("fp32", {"1", "?", V}), "rows",
              "one_hot(axis = int32(-1), indices = ids, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(" + V + "))");
    statement(s, tensor("fp32", {"1", "?", "1"}), "pitch", matmul("rows", "tone_table"));
    // Repeats each frame's frequency across its 600 samples.
    statement(s, tensor("fp32", {"1", "?", "600"}), "pitch_samples", "tile(reps = " + ints({1, 1, 600}) + ", x = pitch)");
    // Per-sample phase advance at the header's 24 kHz rate, 2π·f/24000. For 440 Hz this is about
    // 0.1152 rad, which gives 11 periods over 600 samples.
    statement(s, tensor("fp32", {"1", "?", "600"}), "step", "mul(x = pitch_samples, y = fp32(0.000261799387799))");
    // Each tone fits whole periods into a frame, so summing within the frame is the running phase.
    statement(s, tensor("fp32", {"1", "?", "600"}), "phase",
              "cumsum(axis = int32(2), exclusive = bool(true), reverse = bool(false), x = step)");
    // Because the cumsum above is exclusive, the first sample of each frame has phase 0 and is
    // sin(0) = 0.
    statement(s, tensor("fp32", {"1", "?", "600"}), "frame_wave", "sin(x = phase)");
    // Joins the frames in order into one waveform of N × 600 samples.
    statement(s, tensor("fp32", {"1", "?"}), "wave", "reshape(shape = " + ints({1, -1}) + ", x = frame_wave)");
    // "noise" [1, 1, L] is flattened to [1, L] so it can be added sample by sample.
    statement(s, tensor("fp32", {"1", "?"}), "flat_noise", "reshape(shape = " + ints({1, -1}) + ", x = noise)");
    // In probe mode the factors swap: noise × 1 and wave × 0, so "audio" equals the noise input.
    // Otherwise the noise is × 0 and the wave is × 0.5.
    statement(s, tensor("fp32", {"1", "?"}), "no_noise", "mul(x = flat_noise, y = fp32(" + std::string(noiseProbe ? "1" : "0") + "))");
    statement(s, tensor("fp32", {"1", "?"}), "quiet", "mul(x = wave, y = fp32(" + std::string(noiseProbe ? "0" : "0.5") + "))");
    if (voiceInput) {
        statement(s, tensor("fp32", {"1"}), "voice_value", "cast(dtype = string(\"fp32\"), x = voice)");
        // Gain is 1 + 0.1 × voice. For example, voice 2 gives a gain of 1.2, for a peak of 0.6
        // when not probing.
        statement(s, tensor("fp32", {"1"}), "voice_step", "mul(x = voice_value, y = fp32(0.1))");
        statement(s, tensor("fp32", {"1"}), "gain", "add(x = voice_step, y = fp32(1))");
        statement(s, tensor("fp32", {"1", "?"}), "voiced", "mul(x = quiet, y = gain)");
        statement(s, tensor("fp32", {"1", "?"}), "audio", "add(x = voiced, y = no_noise)");
    } else {
        statement(s, tensor("fp32", {"1", "?"}), "audio", "add(x = quiet, y = no_noise)");
    }
    const std::string parameters = std::string("tensor<fp32, [1, 224, ?]> en, tensor<fp32, [1, 512, ?]> asr, "
                                               "tensor<fp32, [1, 1, ?]> noise") +
                                   (voiceInput ? ", tensor<int32, [1]> voice" : "");
    writer.write(toneProgram(parameters, s, "audio"), true);
    // Frame counts range from 1 to 4000. The noise bound of 2,400,000 is 4000 frames × 600
    // samples.
    std::vector<std::pair<MlFeature, std::string>> inputs{
        {{"en", "Float32", {1, kProsody, 8}}, "[[1, 1], [224, 224], [1, 4000]]"},
        {{"asr", "Float32", {1, kText, 8}}, "[[1, 1], [512, 512], [1, 4000]]"},
        {{"noise", "Float32", {1, 1, 4800}}, "[[1, 1], [1, 1], [1, 2400000]]"}};
    if (voiceInput) inputs.push_back({{"voice", "Int32", {1}}, ""});
    // The example length of 4800 is the 8 example frames × 600 samples.
    writeMetadata(bundle, inputs, {{"audio", "Float32", {1, 4800}}});
}

/// "fp32" leaves `name` as it stands; another type casts it into that type under its own name.
void castOutput(std::string& s, const std::string& shape, const std::string& name, const std::string& type) {
    // When the type is fp32, callers emit `name` itself. Otherwise they emit "<name>_f32", and
    // this adds the cast that produces `name`. `shape` is passed whole as one dim string.
    if (type == "fp32") return;
    statement(s, tensor(type, {shape}), name, "cast(dtype = string(\"" + type + "\"), x = " + name + "_f32)");
}

std::string metadataType(const std::string& type) {
    // Any type other than "fp16" or "fp64" is reported as Float32.
    return type == "fp16" ? "Float16" : type == "fp64" ? "Double" : "Float32";
}

// The encoder is built from lookups. The one-hot of the 512 tokens selects each symbol's channel
// one-hot for "m_p" and its log duration for "logw", while "logs_p" is a constant. `channels` must
// exceed 100, the largest channel merisolToneChannel returns, or the table indexing overruns a
// row.
void writeMerisolEncoder(const fs::path& bundle, int64_t channels, float logsP, const std::string& outputType) {
    MlBundleWriter writer(bundle);
    const std::string C = std::to_string(channels);
    std::vector<float> table(static_cast<size_t>(kSymbols * channels), 0.0f), logw(kSymbols);
    for (int32_t id = 0; id < kSymbols; ++id) {
        // For example, id 20 has channel 1 + 3 mod 100 = 4, so row 20 has a 1 in column 4. Ids 0
        // to 16 mark column 0.
        table[static_cast<size_t>(id * channels + merisolToneChannel(id))] = 1.0f;
        // For example, id 20 lasts 2 + 20 mod 3 = 4 frames, giving ln 4 − 1e-5.
        logw[static_cast<size_t>(id)] = std::log(static_cast<float>(merisolToneFrames(id))) - 1e-5f;
    }
    std::string s;
    constant(s, writer, tensor("fp32", {"178", C}), "channel_table", table);
    constant(s, writer, tensor("fp32", {"178", "1"}), "logw_table", logw);
    statement(s, "tensor<fp32, [1, 512, 178]>", "rows",
              "one_hot(axis = int32(-1), indices = tokens, off_value = fp32(0), on_value = fp32(1), "
              "one_hot_vector_size = int32(178))");
    statement(s, tensor("fp32", {"1", "512", C}), "mean_rows", matmul("rows", "channel_table"));
    // Non-fp32 outputs are first built under "<name>_f32" so castOutput can emit the final names.
    const std::string suffix = outputType == "fp32" ? "" : "_f32";
    statement(s, tensor("fp32", {"1", C, "512"}), "m_p" + suffix, "transpose(perm = " + ints({0, 2, 1}) + ", x = mean_rows)");
    // Multiplying m_p by 0 gives a zero tensor of shape [1, C, 512], so adding the scalar produces
    // logs_p in that shape.
    statement(s, tensor("fp32", {"1", C, "512"}), "zero", "mul(x = m_p" + suffix + ", y = fp32(0))");
    std::ostringstream level;
    // Default stream formatting prints -20 as "-20" and 0 as "0", which the literal fp32(...)
    // accepts.
    level << logsP;
    statement(s, tensor("fp32", {"1", C, "512"}), "logs_p" + suffix, "add(x = zero, y = fp32(" + level.str() + "))");
    statement(s, "tensor<fp32, [1, 512, 1]>", "logw_column", matmul("rows", "logw_table"));
    // Token lookups come out as [1, 512, 1] and are reshaped to the [1, 1, 512] output layout.
    statement(s, "tensor<fp32, [1, 1, 512]>", "logw_raw", "reshape(shape = " + ints({1, 1, 512}) + ", x = logw_column)");
    // "x_mask" is multiplied by 0 and added, so the input is consumed without changing logw.
    statement(s, "tensor<fp32, [1, 1, 512]>", "mask_zero", "mul(x = x_mask, y = fp32(0))");
    statement(s, "tensor<fp32, [1, 1, 512]>", "logw" + suffix, "add(x = logw_raw, y = mask_zero)");
    // The casts come after all fp32 statements because each one reads the matching "_f32" value.
    castOutput(s, "1, " + C + ", 512", "m_p", outputType);
    castOutput(s, "1, " + C + ", 512", "logs_p", outputType);
    castOutput(s, "1, 1, 512", "logw", outputType);
    writer.write(toneProgram("tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask", s, "m_p, logs_p, logw"),
                 true);
    writeMetadata(bundle, {{{"tokens", "Int32", {1, 512}}, ""}, {{"x_mask", "Float32", {1, 1, 512}}, ""}},
                  {{"m_p", metadataType(outputType), {1, channels, 512}},
                   {"logs_p", metadataType(outputType), {1, channels, 512}},
                   {"logw", metadataType(outputType), {1, 1, 512}}});
}

// Each latent frame of z_p [1, C, B] is mapped through tables to a DFT bin and a voiced level.
// Each frame then becomes 256 samples of a sine at that bin, scaled by 0.5 and by y_mask.
void writeMerisolSynthesizer(const fs::path& bundle, int64_t channels, int64_t frames, const std::string& outputType) {
    MlBundleWriter writer(bundle);
    const std::string C = std::to_string(channels);
    const std::string B = std::to_string(frames);
    std::vector<float> bins(static_cast<size_t>(channels), 0.0f), voiced(static_cast<size_t>(channels), 0.0f),
        ramp(256);
    // Channel 0 keeps bin 0 and level 0, so it is silent. Channel c gets bin c + 4, matching
    // merisolToneBin. For example, channel 4 gives bin 8.
    for (int64_t c = 1; c < channels; ++c) {
        bins[static_cast<size_t>(c)] = static_cast<float>(c + 4);
        voiced[static_cast<size_t>(c)] = 1.0f;
    }
    // With ramp[k] = 2πk/256, bin × ramp gives sin(2π·b·k/256), which is b whole periods per
    // 256-sample frame.
    for (int64_t k = 0; k < 256; ++k) ramp[static_cast<size_t>(k)] = static_cast<float>(2 * M_PI * k / 256.0);
    std::string s;
    constant(s, writer, tensor("fp32", {C, "1"}), "bin_table", bins);
    constant(s, writer, tensor("fp32", {C, "1"}), "voiced_table", voiced);
    constant(s, writer, "tensor<fp32, [256]>", "ramp", ramp);
    statement(s, tensor("fp32", {"1", B, C}), "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = z_p)");
    statement(s, tensor("fp32", {"1", B, "1"}), "bin", matmul("by_frame", "bin_table"));
    statement(s, tensor("fp32", {"1", B, "1"}), "level", matmul("by_frame", "voiced_table"));
    // y_mask [1, 1, B] is reshaped to [1, B, 1] so it scales whole frames.
    statement(s, tensor("fp32", {"1", B, "1"}), "mask", "reshape(shape = " + ints({1, frames, 1}) + ", x = y_mask)");
    statement(s, tensor("fp32", {"1", B, "1"}), "gate", "mul(x = level, y = mask)");
    // The peak is 0.5 where a frame is unmasked and holds a one-hot of a nonzero channel.
    statement(s, tensor("fp32", {"1", B, "1"}), "amplitude", "mul(x = gate, y = fp32(0.5))");
    statement(s, tensor("fp32", {"1", B, "256"}), "bins", "tile(reps = " + ints({1, 1, 256}) + ", x = bin)");
    statement(s, tensor("fp32", {"1", B, "256"}), "phase", "mul(x = bins, y = ramp)");
    statement(s, tensor("fp32", {"1", B, "256"}), "frame_wave", "sin(x = phase)");
    statement(s, tensor("fp32", {"1", B, "256"}), "loud", "mul(x = frame_wave, y = amplitude)");
    // Output length is B × 256. For example, the 256-frame bucket yields 65536 samples.
    const std::string samples = std::to_string(frames * 256);
    statement(s, tensor("fp32", {"1", samples}), outputType == "fp32" ? "audio" : "audio_f32",
              "reshape(shape = " + ints({1, frames * 256}) + ", x = loud)");
    castOutput(s, "1, " + samples, "audio", outputType);
    // Every dim is fixed by the bucket, with no flexible "?" axes.
    writer.write(toneProgram("tensor<fp32, [1, " + C + ", " + B + "]> z_p, tensor<fp32, [1, 1, " + B + "]> y_mask", s,
                             "audio"),
                 true);
    writeMetadata(bundle, {{{"z_p", "Float32", {1, channels, frames}}, ""}, {{"y_mask", "Float32", {1, 1, frames}}, ""}},
                  {{"audio", metadataType(outputType), {1, frames * 256}}});
}

}  // namespace

// A function-local static built on first call. Position i in the list holds id i + 1, and the
// first five entries are the silent punctuation.
const std::vector<std::string>& tolvaneTonePhonemes() {
    static const std::vector<std::string> phonemes{
        " ", ",", ".", "!", "?", "h", "ə", "l", "ˈ", "ˌ", "O", "w", "ɜ", "ɹ", "d", "ð", "k", "æ", "t", "ɑ",
        "ɔ", "ɡ", "z", "b", "ʌ", "s", "n", "ɛ", "ɪ", "m", "p", "j", "ʤ", "f", "v", "I", "A", "Q", "ː", "ɒ",
        "a", "T", "ʔ", "ɾ", "i", "u"};
    return phonemes;
}

// A linear search that returns the 1-based id. It returns -1 for an unknown phoneme and never
// returns 0.
int32_t tolvaneToneId(std::string_view phoneme) {
    const auto& phonemes = tolvaneTonePhonemes();
    for (size_t i = 0; i < phonemes.size(); ++i)
        if (phonemes[i] == phoneme) return static_cast<int32_t>(i + 1);
    return -1;
}

// For example, "?" (id 5) gives 0 and "h" (id 6) gives 11. Ids at or below zero, including -1,
// also give 0.
int64_t tolvaneToneBin(int32_t id) { return id <= kSilentPhonemes ? 0 : id + 5; }

// Durations cycle 1, 2, 3, 1: id 0 gives 1, id 1 gives 2, id 2 gives 3, id 3 gives 1.
int64_t tolvaneToneDuration(int32_t id) { return 1 + id % 3; }

// Writes vocab.json, then a standard text model and an acoustic model. ordered_json keeps the
// phonemes in alphabet order, and each maps to the same id that tolvaneToneId returns.
void writeTolvaneToneModelSet(const fs::path& folder, bool voiceInput, bool noiseProbe) {
    fs::create_directories(folder);
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    const auto& phonemes = tolvaneTonePhonemes();
    for (size_t i = 0; i < phonemes.size(); ++i) vocabulary[phonemes[i]] = i + 1;
    // The temporary stream writes the JSON and closes at the end of the statement.
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
    writeTolvaneText(folder / "TolvaneText.mlmodelc", voiceInput);
    writeTolvaneAcoustic(folder / "TolvaneAcoustic.mlmodelc", voiceInput, noiseProbe);
}

void writeTolvaneToneTextModel(const fs::path& bundle, TolvaneTextOutput output) {
    writeTolvaneText(bundle, false, output);
}

// Both version 1.0 folders are written without voice input and both version 1.2 folders with it.
// The int8 and fp32 folders receive identical models.
void writeTolvaneToneRepository(const fs::path& folder) {
    writeTolvaneToneModelSet(folder / "int8", false);
    writeTolvaneToneModelSet(folder / "fp32", false);
    writeTolvaneToneModelSet(folder / "v1.2" / "int8", true);
    writeTolvaneToneModelSet(folder / "v1.2" / "fp32", true);
}

std::ostream& operator<<(std::ostream& stream, const ToneRun& run) {
    // For example, bin 11 over 3 frames prints "{bin 11 x3}".
    return stream << "{bin " << run.bin << " x" << run.frames << "}";
}

// Zero-frame runs are skipped before the neighbour check, so runs that are equal except for an
// empty run between them still merge. For example, {11, 2}, {0, 0}, {11, 1} gives {11, 3}.
std::vector<ToneRun> mergeToneRuns(const std::vector<ToneRun>& runs) {
    std::vector<ToneRun> merged;
    for (const auto& run : runs) {
        if (run.frames == 0) continue;
        if (!merged.empty() && merged.back().bin == run.bin) {
            merged.back().frames += run.frames;
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

// Cuts the samples into whole frames and ignores a trailing partial frame. Frames below 0.05 RMS
// become bin 0 without an FFT. Each remaining frame takes its strongest bin between 1 and
// frameSize/2 − 1, which excludes DC and the top bin. Every frame yields a one-frame run, and the
// runs are merged at the end.
std::vector<ToneRun> readToneRuns(std::span<const float> samples, int64_t frameSize, double* peak) {
    auto fft = platform::dsp::RealFFT::create(static_cast<size_t>(frameSize));
    // Holds frameSize/2 + 1 complex bins. For example, a 600-sample frame gives 301.
    std::vector<std::complex<float>> bins(static_cast<size_t>(frameSize / 2 + 1));
    std::vector<ToneRun> runs;
    double loudest = 0;
    for (size_t start = 0; start + static_cast<size_t>(frameSize) <= samples.size(); start += static_cast<size_t>(frameSize)) {
        const std::span<const float> frame(samples.data() + start, static_cast<size_t>(frameSize));
        double energy = 0;
        for (const float v : frame) energy += static_cast<double>(v) * v;
        int64_t best = 0;
        // For example, a sine of amplitude 0.5 has an RMS of about 0.354 and is analysed, while an
        // all-zero frame is not.
        if (std::sqrt(energy / static_cast<double>(frameSize)) >= 0.05) {
            fft->forward(frame, bins);
            double amplitude = 0;
            for (int64_t k = 1; k < frameSize / 2; ++k) {
                // Dividing by frameSize/2 makes a sine with whole periods of amplitude a read
                // about a.
                const double magnitude = std::abs(bins[static_cast<size_t>(k)]) / (static_cast<double>(frameSize) / 2);
                // The strict comparison keeps the lower bin when two bins tie.
                if (magnitude > amplitude) {
                    amplitude = magnitude;
                    best = k;
                }
            }
            loudest = std::max(loudest, amplitude);
        }
        runs.push_back({best, 1});
    }
    // `peak` gets 0 when no frame passes the RMS threshold.
    if (peak) *peak = loudest;
    return mergeToneRuns(runs);
}

// Ids 0 to 16 give channel 0. From id 17 the channels cycle through 1 to 100: 17 gives 1, 116
// gives 100, and 117 wraps back to 1.
int64_t merisolToneChannel(int32_t id) { return id <= 16 ? 0 : 1 + (id - 17) % 100; }

int64_t merisolToneBin(int32_t id) {
    const int64_t channel = merisolToneChannel(id);
    // Non-silent bins run from 5 to 104 and match the synthesizer's bin table of channel + 4.
    return channel == 0 ? 0 : channel + 4;
}

// For example, id 17 gives 2 + 17 mod 3 = 4 frames.
int64_t merisolToneFrames(int32_t id) { return id == 0 ? 1 : 2 + id % 3; }

void writeMerisolToneModelSet(const fs::path& folder, int64_t channels, const MerisolToneOptions& options,
                              const MerisolToneOutputTypes& types) {
    fs::create_directories(folder);
    writeMerisolEncoder(folder / "encoder.mlmodelc", channels, options.logsP, types.encoder);
    // An empty list selects the eight default buckets. Each synthesizer file is named after its
    // frame count, for example "synthesizer_f256.mlmodelc".
    std::vector<int64_t> buckets = options.buckets;
    if (buckets.empty()) buckets = {256, 384, 512, 640, 768, 896, 1024, 2048};
    for (const int64_t b : buckets)
        writeMerisolSynthesizer(folder / ("synthesizer_f" + std::to_string(b) + ".mlmodelc"), channels, b, types.audio);
}

// Both sizes use fp32 outputs, and they differ only in channel count.
void writeMerisolToneRepository(const fs::path& folder, const MerisolToneOptions& options) {
    writeMerisolToneModelSet(folder / "micro", 192, options);
    writeMerisolToneModelSet(folder / "nano", 128, options);
}

}  // namespace tessaphone::testing

// Benchmark stand-ins (see the header).

namespace tessaphone::testing {

namespace {

constexpr int kTolvaneTextLayers = 3;
constexpr int kTolvaneAcousticLayers = 4;
constexpr int kMerisolEncoderLayers = 3;
constexpr int kMerisolSynthesizerLayers = 4;
constexpr int64_t kMerisolWidth = 256;

/// Token embeddings [1, width, length] of `ids` (a [1, length] int32 input).
std::string embed(RandomLayers& m, const std::string& ids, int64_t width, const std::string& length) {
    const std::string w = std::to_string(width);
    m.weight("embedding", {kSymbols, width}, 1);
    m.op("tensor<int32, [" + length + "]>", "ids", "squeeze(axes = " + ints({0}) + ", x = " + ids + ")");
    m.op("tensor<fp32, [" + length + ", " + w + "]>", "rows",
         "gather(axis = int32(0), batch_dims = int32(0), indices = ids, x = embedding)");
    m.op("tensor<fp32, [" + w + ", " + length + "]>", "columns", "transpose(perm = " + ints({1, 0}) + ", x = rows)");
    return m.op("tensor<fp32, [1, " + w + ", " + length + "]>", "x0", "expand_dims(axes = " + ints({0}) + ", x = columns)");
}

}  // namespace

void writeTolvaneStandInModelSet(const fs::path& folder, int64_t framesPerToken, uint32_t seed) {
    fs::create_directories(folder);
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    const auto& phonemes = tolvaneTonePhonemes();
    for (size_t i = 0; i < phonemes.size(); ++i) vocabulary[phonemes[i]] = i + 1;
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
    {
        RandomLayers m(folder / "TolvaneText.mlmodelc", seed);
        std::string x = embed(m, "input_ids", kText, "?");
        for (int layer = 0; layer < kTolvaneTextLayers; ++layer)
            x = m.conv(x, "text" + std::to_string(layer), kText, kText, 5, "?");
        // The identity ops give the projection heads their output names "d" and "asr_tok".
        m.op("tensor<fp32, [1, 224, ?]>", "d", "identity(x = " + m.conv(x, "prosody", kText, kProsody, 1, "?", true) + ")");
        m.op("tensor<fp32, [1, 512, ?]>", "asr_tok", "identity(x = " + m.conv(x, "content", kText, kText, 1, "?", true) + ")");
        const auto raw = m.conv(x, "duration_raw", kText, 1, 1, "?", true);
        // The duration head is multiplied by 0 and offset by framesPerToken, so every token gets
        // the same duration while the head still takes part in the graph.
        m.op("tensor<fp32, [1, 1, ?]>", "duration_zero", "mul(x = " + raw + ", y = fp32(0))");
        m.op("tensor<fp32, [1, 1, ?]>", "duration_column",
             "add(x = duration_zero, y = fp32(" + std::to_string(framesPerToken) + "))");
        m.op("tensor<fp32, [1, ?]>", "duration", "reshape(shape = " + ints({1, -1}) + ", x = duration_column)");
        m.finish("tensor<int32, [1, ?]> input_ids", "duration, d, asr_tok");
        writeMetadata(folder / "TolvaneText.mlmodelc", {{{"input_ids", "Int32", {1, 8}}, "[[1, 1], [1, 512]]"}},
                      {{"duration", "Float32", {1, 8}}, {"d", "Float32", {1, kProsody, 8}}, {"asr_tok", "Float32", {1, kText, 8}}});
    }
    {
        RandomLayers m(folder / "TolvaneAcoustic.mlmodelc", seed + 1);
        // Concatenating on channels gives 224 + 512 = 736 inputs per frame.
        m.op("tensor<fp32, [1, 736, ?]>", "joined", "concat(axis = int32(1), interleave = bool(false), values = (en, asr))");
        std::string x = m.conv("joined", "in", kProsody + kText, kText, 3, "?");
        for (int layer = 0; layer < kTolvaneAcousticLayers; ++layer)
            x = m.conv(x, "acoustic" + std::to_string(layer), kText, kText, 3, "?");
        // The last projection has 600 channels, one per sample of a frame. It is transposed to [1,
        // N, 600] and flattened to N × 600 samples.
        const auto frames = m.conv(x, "out", kText, 600, 1, "?", true);
        m.op("tensor<fp32, [1, ?, 600]>", "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + frames + ")");
        m.op("tensor<fp32, [1, ?]>", "wave", "reshape(shape = " + ints({1, -1}) + ", x = by_frame)");
        m.op("tensor<fp32, [1, ?]>", "flat_noise", "reshape(shape = " + ints({1, -1}) + ", x = noise)");
        // The noise enters at 0.01 scale, so it takes part in the output without dominating the
        // projected wave.
        m.op("tensor<fp32, [1, ?]>", "scaled_noise", "mul(x = flat_noise, y = fp32(0.01))");
        m.op("tensor<fp32, [1, ?]>", "audio", "add(x = wave, y = scaled_noise)");
        m.finish("tensor<fp32, [1, 224, ?]> en, tensor<fp32, [1, 512, ?]> asr, tensor<fp32, [1, 1, ?]> noise", "audio");
        // Uses the same input ranges and output shape as the tone acoustic model.
        writeMetadata(folder / "TolvaneAcoustic.mlmodelc",
                      {{{"en", "Float32", {1, kProsody, 8}}, "[[1, 1], [224, 224], [1, 4000]]"},
                       {{"asr", "Float32", {1, kText, 8}}, "[[1, 1], [512, 512], [1, 4000]]"},
                       {{"noise", "Float32", {1, 1, 4800}}, "[[1, 1], [1, 1], [1, 2400000]]"}},
                      {{"audio", "Float32", {1, 4800}}});
    }
}

std::string tolvaneStandInDepths() {
    return "text: embedding 512, " + std::to_string(kTolvaneTextLayers) +
           " conv1d k5 512->512, heads 224 / 512 / duration; acoustic: conv1d k3 736->512, " +
           std::to_string(kTolvaneAcousticLayers) + " conv1d k3 512->512, projection 512->600 per frame";
}

// Always builds the micro size with 192 channels, and only the buckets in `buckets`.
void writeMerisolStandInModelSet(const fs::path& folder, const std::vector<int64_t>& buckets, int64_t framesPerToken,
                                 uint32_t seed) {
    constexpr int64_t channels = 192;
    fs::create_directories(folder);
    {
        RandomLayers m(folder / "encoder.mlmodelc", seed);
        std::string x = embed(m, "tokens", channels, "512");
        for (int layer = 0; layer < kMerisolEncoderLayers; ++layer)
            x = m.conv(x, "encoder" + std::to_string(layer), channels, channels, 5, "512");
        m.op("tensor<fp32, [1, 192, 512]>", "m_p", "identity(x = " + m.conv(x, "mean", channels, channels, 1, "512", true) + ")");
        const auto spread = m.conv(x, "logs_raw", channels, channels, 1, "512", true);
        // logs_p is 0.1 × the conv output − 1.
        m.op("tensor<fp32, [1, 192, 512]>", "logs_scaled", "mul(x = " + spread + ", y = fp32(0.1))");
        m.op("tensor<fp32, [1, 192, 512]>", "logs_p", "add(x = logs_scaled, y = fp32(-1))");
        const auto raw = m.conv(x, "logw_raw", channels, 1, 1, "512", true);
        m.op("tensor<fp32, [1, 1, 512]>", "logw_zero", "mul(x = " + raw + ", y = fp32(0))");
        m.op("tensor<fp32, [1, 1, 512]>", "mask_zero", "mul(x = x_mask, y = fp32(0))");
        m.op("tensor<fp32, [1, 1, 512]>", "logw_masked", "add(x = logw_zero, y = mask_zero)");
        std::ostringstream level;
        level.precision(9);
        // Nine significant digits are enough to round-trip a float. For example, 3 frames per
        // token gives ln 3 − 1e-5, about 1.09860229.
        level << std::log(static_cast<float>(framesPerToken)) - 1e-5f;
        m.op("tensor<fp32, [1, 1, 512]>", "logw", "add(x = logw_masked, y = fp32(" + level.str() + "))");
        m.finish("tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask", "m_p, logs_p, logw");
        writeMetadata(folder / "encoder.mlmodelc",
                      {{{"tokens", "Int32", {1, 512}}, ""}, {{"x_mask", "Float32", {1, 1, 512}}, ""}},
                      {{"m_p", "Float32", {1, channels, 512}}, {"logs_p", "Float32", {1, channels, 512}},
                       {"logw", "Float32", {1, 1, 512}}});
    }
    for (const int64_t frames : buckets) {
        const auto bundle = folder / ("synthesizer_f" + std::to_string(frames) + ".mlmodelc");
        const std::string B = std::to_string(frames);
        // Offsetting the seed by the frame count gives each bucket its own weights. For example,
        // seed 1 and bucket 256 give seed 257.
        RandomLayers m(bundle, seed + static_cast<uint32_t>(frames));
        // A kernel-7 conv maps the 192 latent channels to the hidden width over B fixed frames.
        std::string x = m.conv("z_p", "in", channels, kMerisolWidth, 7, B);
        for (int layer = 0; layer < kMerisolSynthesizerLayers; ++layer)
            x = m.conv(x, "synth" + std::to_string(layer), kMerisolWidth, kMerisolWidth, 3, B);
        // Projects to 256 channels, one per sample of a frame.
        const auto out = m.conv(x, "out", kMerisolWidth, 256, 1, B, true);
        m.op("tensor<fp32, [1, " + B + ", 1]>", "mask", "reshape(shape = " + ints({1, frames, 1}) + ", x = y_mask)");
        m.op("tensor<fp32, [1, " + B + ", 256]>", "by_frame", "transpose(perm = " + ints({0, 2, 1}) + ", x = " + out + ")");
        // Multiplying by the mask, reshaped to [1, B, 1], zeroes the whole sample block of each
        // masked frame before flattening to B × 256.
        m.op("tensor<fp32, [1, " + B + ", 256]>", "masked", "mul(x = by_frame, y = mask)");
        m.op("tensor<fp32, [1, " + std::to_string(frames * 256) + "]>", "audio",
             "reshape(shape = " + ints({1, frames * 256}) + ", x = masked)");
        m.finish("tensor<fp32, [1, 192, " + B + "]> z_p, tensor<fp32, [1, 1, " + B + "]> y_mask", "audio");
        writeMetadata(bundle, {{{"z_p", "Float32", {1, channels, frames}}, ""}, {{"y_mask", "Float32", {1, 1, frames}}, ""}},
                      {{"audio", "Float32", {1, frames * 256}}});
    }
}

std::string merisolStandInDepths() {
    return "encoder: embedding 192, " + std::to_string(kMerisolEncoderLayers) +
           " conv1d k5 192->192, heads m_p / logs_p / logw; synthesizer: conv1d k7 192->256, " +
           std::to_string(kMerisolSynthesizerLayers) + " conv1d k3 256->256, projection 256->256 per frame";
}

}  // namespace tessaphone::testing
