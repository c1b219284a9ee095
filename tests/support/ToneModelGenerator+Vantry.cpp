// The designed VantryTTS repository (see the header's section).

#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace {

// The sizes are 100 feature bands, 256 token slots per text encoder call, 1024 decoder frames and
// 512 audio samples per vocoder frame.
constexpr int64_t kBands = 100;
constexpr int64_t kTokens = 256;
constexpr int64_t kFrames = 1024;
constexpr int64_t kHop = 512;

// `bands` maps token id to band. Since the table has one row per id, `vocabulary` must exceed
// every id in the map.
void writeTextEncoder(const std::filesystem::path& bundle, const std::map<int64_t, int64_t>& bands, int64_t vocabulary) {
    MlBundleWriter writer(bundle);
    std::vector<float> table(static_cast<std::size_t>(vocabulary * kBands), 0.0f);
    // Row id gets a 1 in column `band`. Ids without a band keep an all-zero row, so silent tokens
    // embed as zeros.
    for (const auto& [id, band] : bands) table[static_cast<std::size_t>(id * kBands + band)] = 1.0f;
    std::string s;
    const std::string tableType = "tensor<fp32, [" + std::to_string(vocabulary) + ", 100]>";
    constant(s, writer, tableType, "table", table);
    statement(s, "tensor<fp32, [1, 256, 100]>", "rows",
              "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, x = table)");
    // padding_mask is multiplied by 0 and added, so it stays a live input without changing
    // token_embeds.
    statement(s, "tensor<fp32, [1, 256]>", "mask_zero", "mul(x = padding_mask, y = fp32(0))");
    statement(s, "tensor<fp32, [1, 256, 1]>", "mask_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = mask_zero)");
    statement(s, "tensor<fp32, [1, 256, 100]>", "token_embeds", "add(x = rows, y = mask_column)");
    writer.write(toneProgram("tensor<int32, [1, 256]> tokens, tensor<fp32, [1, 256]> padding_mask", s, "token_embeds"),
                 true);
    writeMinimalMlMetadata(bundle, {{"tokens", "Int32", {1, kTokens}}, {"padding_mask", "Float32", {1, kTokens}}},
                           {{"token_embeds", "Float32", {1, kTokens, kBands}}});
    writeToneBundleMarker(bundle);
}

void writeDecoder(const std::filesystem::path& bundle) {
    MlBundleWriter writer(bundle);
    std::string s;
    const std::string frames = "tensor<fp32, [1, 1024, 100]>";
    // v = (text_condition − x) × (1 − padding_mask) / (1 − t), so a step x + (1 − t) × v lands on
    // text_condition on kept frames. For example, t = 0.25, x = 0 and condition 1 give v = 1 /
    // 0.75 ≈ 1.333, and 0 + 0.75 × 1.333 = 1.
    statement(s, frames, "toward", "sub(x = text_condition, y = x)");
    // A mask value of 1 zeroes the frame's velocity, and 0 keeps it.
    statement(s, "tensor<fp32, [1, 1024]>", "keep", "sub(x = fp32(1), y = padding_mask)");
    statement(s, "tensor<fp32, [1, 1024, 1]>", "keep_column", "expand_dims(axes = tensor<int32, [1]>([-1]), x = keep)");
    statement(s, frames, "kept", "mul(x = toward, y = keep_column)");
    // t is expected to stay below 1, because at t = 1 this divisor is 0.
    statement(s, "tensor<fp32, [1]>", "remaining", "sub(x = fp32(1), y = t)");
    statement(s, frames, "velocity", "real_div(x = kept, y = remaining)");
    // speech_condition and guidance_scale enter only as 0 × input, so neither can change v.
    statement(s, frames, "speech_zero", "mul(x = speech_condition, y = fp32(0))");
    statement(s, "tensor<fp32, [1]>", "guidance_zero", "mul(x = guidance_scale, y = fp32(0))");
    statement(s, frames, "with_speech", "add(x = velocity, y = speech_zero)");
    statement(s, frames, "v", "add(x = with_speech, y = guidance_zero)");
    writer.write(toneProgram("tensor<fp32, [1]> t, tensor<fp32, [1, 1024, 100]> x, "
                             "tensor<fp32, [1, 1024, 100]> text_condition, tensor<fp32, [1, 1024, 100]> speech_condition, "
                             "tensor<fp32, [1]> guidance_scale, tensor<fp32, [1, 1024]> padding_mask",
                             s, "v"),
                 true);
    writeMinimalMlMetadata(bundle,
                           {{"t", "Float32", {1}},
                            {"x", "Float32", {1, kFrames, kBands}},
                            {"text_condition", "Float32", {1, kFrames, kBands}},
                            {"speech_condition", "Float32", {1, kFrames, kBands}},
                            {"guidance_scale", "Float32", {1}},
                            {"padding_mask", "Float32", {1, kFrames}}},
                           {{"v", "Float32", {1, kFrames, kBands}}});
    writeToneBundleMarker(bundle);
}

void writeVocoder(const std::filesystem::path& bundle, int64_t bucket, bool nonFinite = false) {
    MlBundleWriter writer(bundle);
    // Band b's row is 512 samples of 0.05 × sin at bin 4 + 2b, a whole number of periods per
    // frame: band 0 makes 4 periods and band 99 makes 202.
    std::vector<float> basis(static_cast<std::size_t>(kBands * kHop));
    for (int64_t b = 0; b < kBands; ++b) {
        const double bin = static_cast<double>(4 + 2 * b);
        for (int64_t n = 0; n < kHop; ++n) {
            basis[static_cast<std::size_t>(b * kHop + n)] =
                static_cast<float>(0.05 * std::sin(2.0 * M_PI * bin * static_cast<double>(n) / kHop));
        }
    }
    const std::string frames = std::to_string(bucket);
    std::string s;
    constant(s, writer, "tensor<fp32, [100, 512]>", "basis", basis);
    // perm swaps the band and frame axes. flat is the final [1, bucket × 512] shape; for bucket
    // 282 that is 282 × 512 = 144384 samples.
    s += "        tensor<int32, [3]> perm = const()[name = string(\"perm\"), val = tensor<int32, [3]>([0, 2, 1])];\n";
    s += "        tensor<int32, [2]> flat = const()[name = string(\"flat\"), val = tensor<int32, [2]>([1, " +
         std::to_string(bucket * kHop) + "])];\n";
    // relu clamps negative mel values, such as padding, to 0, so they add no tone.
    statement(s, "tensor<fp32, [1, 100, " + frames + "]>", "level", "relu(x = mel)");
    statement(s, "tensor<fp32, [1, " + frames + ", 100]>", "by_frame", "transpose(perm = perm, x = level)");
    // Each frame's 100 clamped values weight the 100 basis rows, so frame j yields 512 samples
    // summing the bands' tones. A value of 10 gives amplitude 0.5.
    statement(s, "tensor<fp32, [1, " + frames + ", 512]>", "frames",
              "matmul(transpose_x = bool(false), transpose_y = bool(false), x = by_frame, y = basis)");
    // This variant divides every sample by 0: nonzero samples become ±infinity and zero samples
    // become NaN.
    if (nonFinite) {
        statement(s, "tensor<fp32, [1, " + frames + ", 512]>", "broken", "real_div(x = frames, y = fp32(0))");
        statement(s, "tensor<fp32, [1, " + std::to_string(bucket * kHop) + "]>", "audio", "reshape(shape = flat, x = broken)");
    } else {
        // Flattening [1, bucket, 512] row by row keeps each frame's 512 samples together and in
        // order.
        statement(s, "tensor<fp32, [1, " + std::to_string(bucket * kHop) + "]>", "audio", "reshape(shape = flat, x = frames)");
    }
    writer.write(toneProgram("tensor<fp32, [1, 100, " + frames + "]> mel", s, "audio"), true);
    writeMinimalMlMetadata(bundle, {{"mel", "Float32", {1, kBands, bucket}}}, {{"audio", "Float32", {1, bucket * kHop}}});
    writeToneBundleMarker(bundle);
}

}  // namespace

// The frequency is 93.75 Hz per bin times bin 4 + 2b: band 0 is 375 Hz and band 99 is 18937.5 Hz.
double vantryTtsBandFrequency(int64_t band) { return 93.75 * static_cast<double>(4 + 2 * band); }

std::map<int64_t, int64_t> vantryTtsTokenBands(const std::filesystem::path& tokensFile) {
    static const std::set<std::string> silent = {"_", " ", ",", ".", ";", ":", "!", "?", "-", "'", "\"", "(", ")",
                                                 "\xE2\x80\xA6"};
    std::ifstream in(tokensFile, std::ios::binary);
    std::map<int64_t, int64_t> bands;
    std::string line;
    int64_t next = 0;
    // Each line is a token, a tab and an id. Lines without a tab are skipped, and an id that isn't
    // a number makes stoll throw.
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string token = line.substr(0, tab);
        const int64_t id = std::stoll(line.substr(tab + 1));
        // Silent tokens get no band. The others take bands 0, 1, 2, … in file order, and a
        // repeated id takes a fresh band that replaces its earlier entry.
        if (silent.count(token) != 0) continue;
        // A 101st banded token throws, because only 100 bands exist.
        if (next >= kBands) throw std::invalid_argument("more phoneme tokens than feature bands");
        bands[id] = next++;
    }
    return bands;
}

void writeVantryTtsToneModelSet(const std::filesystem::path& folder, const std::filesystem::path& tokensFile,
                                const std::vector<std::string>& variants) {
    const auto bands = vantryTtsTokenBands(tokensFile);
    // The table must cover the highest id on any line, silent tokens included, so vocabulary is
    // the largest id + 1 and never less than 1.
    int64_t vocabulary = 1;
    {
        std::ifstream in(tokensFile, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) vocabulary = std::max<int64_t>(vocabulary, std::stoll(line.substr(tab + 1)) + 1);
        }
    }
    // Each variant folder gets its own identical text encoder and decoder, while the vocoders are
    // shared.
    for (const auto& variant : variants) {
        writeTextEncoder(folder / variant / "TextEncoder.mlmodelc", bands, vocabulary);
        writeDecoder(folder / variant / "FmDecoder.mlmodelc");
    }
    // Two vocoder buckets, of 282 and 555 mel frames, each produce bucket × 512 samples.
    writeVocoder(folder / "vocoder" / "Vocoder282.mlmodelc", 282);
    writeVocoder(folder / "vocoder" / "Vocoder555.mlmodelc", 555);
    std::filesystem::copy_file(tokensFile, folder / "tokens.txt", std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "config.json") << R"({"sample_rate": 48000, "feat_dim": 100})" << "\n";
}

void writeVantryTtsNonFiniteVocoder(const std::filesystem::path& bundle, int64_t bucket) {
    // Removes the old bundle first, so no file of the previous vocoder is left beside the new one.
    std::filesystem::remove_all(bundle);
    writeVocoder(bundle, bucket, true);
}

void writeVantryTtsPromptClip(const std::filesystem::path& file, int64_t samples, double sampleRate, float amplitude) {
    const auto format = platform::audio::AudioFormat::standard(sampleRate, 1);
    const auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<uint32_t>(samples));
    // The buffer is marked as holding exactly `samples` frames before it is filled, so the whole
    // tone is written.
    buffer->setFrameLength(static_cast<uint32_t>(samples));
    float* data = buffer->floatChannelData()[0];
    for (int64_t i = 0; i < samples; ++i) {
        data[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / sampleRate));
    }
    auto out = platform::audio::AudioFile::openForWriting(file, platform::audio::AudioFile::FileType::wav,
                                                          platform::audio::AudioFile::SampleFormat::float32,
                                                          sampleRate, 1);
    out.write(*buffer);
}

std::vector<int64_t> vantryTtsReadBands(const std::vector<float>& samples) {
    // Only whole 512-sample frames are read and a trailing partial frame is dropped, so 1100
    // samples give 2 frames.
    const std::size_t frames = samples.size() / kHop;
    std::vector<int64_t> result(frames, -1);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* x = samples.data() + f * kHop;
        double best = 0;
        int64_t bestBand = -1;
        for (int64_t b = 0; b < kBands; ++b) {
            const double bin = static_cast<double>(4 + 2 * b);
            // Correlates the frame with the band's cosine and sine; 2 × magnitude / 512 recovers
            // the tone's amplitude. A basis row weighted by 10 therefore reads as 0.5.
            double re = 0, im = 0;
            for (int64_t n = 0; n < kHop; ++n) {
                const double phase = 2.0 * M_PI * bin * static_cast<double>(n) / kHop;
                re += x[n] * std::cos(phase);
                im += x[n] * std::sin(phase);
            }
            const double amplitude = 2.0 * std::sqrt(re * re + im * im) / kHop;
            // The strict > keeps the lowest band when two bands tie.
            if (amplitude > best) {
                best = amplitude;
                bestBand = b;
            }
        }
        // A frame whose strongest band doesn't exceed 0.05 stays −1, meaning silence.
        if (best > 0.05) result[f] = bestBand;
    }
    return result;
}

std::vector<int64_t> vantryTtsBandRuns(const std::vector<int64_t>& frameBands, int64_t minimumFrames) {
    std::vector<int64_t> runs;
    // −2 matches neither a band nor silence, so the first long run is always reported if it is a
    // band.
    int64_t previous = -2;
    for (std::size_t i = 0; i < frameBands.size();) {
        std::size_t j = i;
        while (j < frameBands.size() && frameBands[j] == frameBands[i]) ++j;
        const int64_t band = frameBands[i];
        // Short runs are skipped without touching `previous`, so a glitch between two runs of one
        // band merges them: [3, 3, 7, 3, 3] gives [3]. A long silence sets `previous` to −1, so
        // [3, 3, −1, −1, 3, 3] gives [3, 3].
        if (static_cast<int64_t>(j - i) >= minimumFrames) {
            if (band >= 0 && band != previous) runs.push_back(band);
            previous = band;
        }
        i = j;
    }
    return runs;
}

}  // namespace tessaphone::testing
