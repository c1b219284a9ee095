/*
 * Builds test model bundles by writing ML program text and float weight blobs through
 * MlBundleWriter, and finishes each one with writeBundle so it also carries the compiled-bundle
 * marker. TdtScriptedModels emits two networks: a prediction network that counts its calls in its
 * cell state, and a joint network whose fixed weights turn hand-set encoder channels (built by
 * encoderFrames) into token, probability and duration decisions. writeTdtToneModelSet assembles a
 * tone model set: a preprocessor computing clipped log mel levels, the tone encoder with optional
 * fixed-length functions, a decoder exposing the previous token's embedding, a joint, an optional
 * CTC head and the vocabulary JSON. Shapes shared between bundles, such as the 640-wide decoder
 * projection and encoderHiddenSize, must agree on both sides.
 */
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/ToneModelBuilder.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

using namespace tessaphone::testing::tonebuild;

namespace tessaphone::testing {

namespace fs = std::filesystem;

namespace {

// Short aliases for the scripted vocabulary size and encoder channel count; with 40 tokens, H is
// 48 channels.
constexpr int64_t V = TdtScriptedModels::vocabularySize;
constexpr int64_t H = TdtScriptedModels::hiddenSize;
// Width of every decoder projection and state layer; the joint programs read the decoder output as
// [1, 640].
constexpr int64_t width = 640;
/// Joint rows: V tokens, the blank, 5 duration classes; inputs: the first V + 6 encoder channels and
/// the projection.
constexpr int64_t rows = V + 6;
// Column c below V + 6 of the joint weight reads encoder channel c, and column V + 6 + j reads
// decoder value j. With V = 40 the matrix is 46 × 686, and column 46 is the first decoder value,
// which is the step count.
constexpr int64_t columns = V + 6 + width;

std::string n(int64_t value) {
    return std::to_string(value);
}

// Renders an int32 tensor literal for program text: {1, 640, 1} gives "tensor<int32, [3]>([1, 640,
// 1])", and an empty list gives a zero-length tensor.
std::string ints(std::initializer_list<int64_t> values) {
    std::string text = "tensor<int32, [" + n(static_cast<int64_t>(values.size())) + "]>([";
    bool first = true;
    for (int64_t value : values) {
        text += (first ? "" : ", ") + n(value);
        first = false;
    }
    return text + "])";
}

/// A compiled bundle: the program, its weights and the marker file of compiled bundles.
void writeBundle(MlBundleWriter& writer, const std::string& program) {
    // The program and its weights are written first, then the marker file goes into the bundle
    // root beside them, so every bundle produced here passes for a compiled one.
    writer.write(program);
    std::ofstream(writer.root() / "coremldata.bin", std::ios::binary) << "compiled";
}

// Compact dump in binary mode, so the JSON bytes are written without newline translation.
void writeJSON(const fs::path& path, const nlohmann::json& document) {
    std::ofstream(path, std::ios::binary) << document.dump();
}

}  // namespace

// The program ignores targets and h_in. c_out is c_in plus 1 in every element, h_out is its tanh,
// and the projection is the first 640 values of c_out. When each call is fed back its own c_out
// from a zero state, the third call returns a projection of all 3s, which the scripted joint reads
// as the step count.
void TdtScriptedModels::writeDecoder(const fs::path& bundle, int64_t layers) {
    MlBundleWriter writer(bundle);
    // For the default 2 layers this reads "tensor<fp32, [2, 1, 640]>", used for both state inputs
    // and both state outputs.
    const std::string state = "tensor<fp32, [" + n(layers) + ", 1, 640]>";
    writeBundle(writer,
                "program(1.3)\n{\n"
                "    func main<ios17>(tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " +
                    state + " h_in, " + state +
                    " c_in) {\n"
                    "        fp32 one = const()[name = string(\"one\"), val = fp32(1)];\n"
                    "        " +
                    state +
                    " c_out = add(x = c_in, y = one)[name = string(\"count\")];\n"
                    "        " +
                    state +
                    " h_out = tanh(x = c_out)[name = string(\"hidden\")];\n"
                    "        tensor<fp32, [1, 1, 640]> top = slice_by_index(begin = " +
                    ints({0, 0, 0}) + ", end = " + ints({1, 1, 640}) +
                    ", x = c_out)[name = string(\"top\")];\n"
                    "        tensor<fp32, [1, 640, 1]> decoder = reshape(shape = " +
                    ints({1, 640, 1}) +
                    ", x = top)[name = string(\"projection\")];\n"
                    "    } -> (decoder, h_out, c_out);\n}\n");
}

// Builds one linear layer over [encoder channels 0 … V+5, decoder projection]. Rows 0 … V−1 are
// token logits, row V is the blank and rows V+1 … V+5 are duration logits, each then argmaxed. A
// token logit is 1e4·say_k + 2k·count − k², which equals count² − (k − count)², so without a say
// channel the best token is the step count: with count 3, token 3 scores 9 and tokens 2 and 4
// score 8.
void TdtScriptedModels::writeJoint(const fs::path& bundle, int64_t topK) {
    MlBundleWriter writer(bundle);
    std::vector<float> weight(static_cast<size_t>(rows * columns), 0.0f);
    std::vector<float> bias(static_cast<size_t>(rows), 0.0f);
    auto at = [&](int64_t row, int64_t column) -> float& {
        return weight[static_cast<size_t>(row * columns + column)];
    };
    for (int64_t k = 0; k < V; ++k) {
        at(k, 1 + k) = 1e4f;                                        // "say token k"
        at(k, V + 6) = 2.0f * static_cast<float>(k);                // 2k x step count ...
        bias[static_cast<size_t>(k)] = -static_cast<float>(k * k);  // ... - k^2: largest for k = count
    }
    // The blank scores 5000 on its own, above the best step-count token logit count² while count
    // stays under 71. Any set speak or say channel subtracts 1e4 from it, leaving −5000, so a
    // token wins.
    bias[static_cast<size_t>(V)] = 5000;  // blank unless a token is asked for
    for (int64_t c = 0; c <= V; ++c)
        at(V, c) = -1e4f;
    // Duration row V+1+j copies encoder channel V+1+j, so a frame that sets one duration channel
    // makes that class the argmax of dl.
    for (int64_t j = 0; j < 5; ++j)
        at(V + 1 + j, V + 1 + j) = 1;
    // Both tensors go into the writer's weight storage and appear in the program as blob
    // references of the declared type.
    const std::string w = MlBundleWriter::blobValue("tensor<fp32, [" + n(rows) + ", " + n(columns) + "]>",
                                                    writer.addFloat32(weight));
    const std::string b =
        MlBundleWriter::blobValue("tensor<fp32, [" + n(rows) + "]>", writer.addFloat32(bias));
    std::string body;
    // Indents and terminates each statement here, so the calls below pass bare statements.
    auto line = [&](const std::string& text) { body += "        " + text + ";\n"; };
    line("tensor<fp32, [1, " + n(H) + "]> e = reshape(shape = " + ints({1, H}) +
         ", x = encoder_step)[name = string(\"e\")]");
    line("tensor<fp32, [1, 640]> d = reshape(shape = " + ints({1, 640}) +
         ", x = decoder_step)[name = string(\"d\")]");
    // em holds channels 0 … V+5 (speak, say, duration), which feed the linear layer. ep on the
    // next line is channel V+6 alone; it bypasses the weights and is added to the probability.
    line("tensor<fp32, [1, " + n(V + 6) + "]> em = slice_by_index(begin = " + ints({0, 0}) +
         ", end = " + ints({1, V + 6}) + ", x = e)[name = string(\"em\")]");
    line("tensor<fp32, [1, 1]> ep = slice_by_index(begin = " + ints({0, V + 6}) +
         ", end = " + ints({1, V + 7}) + ", x = e)[name = string(\"ep\")]");
    line("tensor<fp32, [1, " + n(columns) +
         "]> joined = concat(axis = int32(1), interleave = bool(false), values = (em, d))[name = "
         "string(\"cat\")]");
    line("tensor<fp32, [" + n(rows) + ", " + n(columns) + "]> w = const()[name = string(\"w\"), val = " + w +
         "]");
    line("tensor<fp32, [" + n(rows) + "]> b = const()[name = string(\"b\"), val = " + b + "]");
    line("tensor<fp32, [1, " + n(rows) +
         "]> all = linear(bias = b, weight = w, x = joined)[name = string(\"lin\")]");
    line("tensor<fp32, [1, " + n(V + 1) + "]> logits = slice_by_index(begin = " + ints({0, 0}) +
         ", end = " + ints({1, V + 1}) + ", x = all)[name = string(\"tl\")]");
    line("tensor<fp32, [1, 5]> dl = slice_by_index(begin = " + ints({0, V + 1}) +
         ", end = " + ints({1, V + 6}) + ", x = all)[name = string(\"dl\")]");
    line(
        "tensor<int32, [1]> tok = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = logits)[name "
        "= "
        "string(\"am\")]");
    line("tensor<int32, [1, 1, 1]> token_id = reshape(shape = " + ints({1, 1, 1}) +
         ", x = tok)[name = string(\"tid\")]");
    line("tensor<fp32, [1, " + n(V + 1) +
         "]> p = softmax(axis = int32(-1), x = logits)[name = string(\"sm\")]");
    line("tensor<fp32, [1]> pm = reduce_max(axes = " + ints({-1}) +
         ", keep_dims = bool(false), x = p)[name = string(\"pm\")]");
    line("tensor<fp32, [1, 1, 1]> pm3 = reshape(shape = " + ints({1, 1, 1}) +
         ", x = pm)[name = string(\"pm3\")]");
    line("tensor<fp32, [1, 1, 1]> ep3 = reshape(shape = " + ints({1, 1, 1}) +
         ", x = ep)[name = string(\"ep3\")]");
    // token_prob is the largest softmax probability over the token and blank logits plus the
    // frame's extra probability, so it exceeds 1 whenever a test scripts a positive extra.
    line("tensor<fp32, [1, 1, 1]> token_prob = add(x = pm3, y = ep3)[name = string(\"tp\")]");
    line(
        "tensor<int32, [1]> dur = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = dl)[name = "
        "string(\"da\")]");
    line("tensor<int32, [1, 1, 1]> duration = reshape(shape = " + ints({1, 1, 1}) +
         ", x = dur)[name = string(\"dur\")]");
    std::string outputs = "token_id, token_prob, duration";
    // The top-k outputs rank the same V + 1 token and blank logits as the argmax, flattened to
    // [topK].
    if (topK > 0) {
        line("tensor<fp32, [1, " + n(topK) + "]> kv, tensor<int32, [1, " + n(topK) +
             "]> ki = topk(axis = int32(-1), k = int32(" + n(topK) +
             "), x = logits)[name = string(\"topk\")]");
        line("tensor<int32, [" + n(topK) + "]> top_k_ids = reshape(shape = " + ints({topK}) +
             ", x = ki)[name = string(\"tki\")]");
        line("tensor<fp32, [" + n(topK) + "]> top_k_logits = reshape(shape = " + ints({topK}) +
             ", x = kv)[name = string(\"tkl\")]");
        outputs += ", top_k_ids, top_k_logits";
    }
    // The joint takes one encoder frame [1, H, 1] and one decoder projection [1, 640, 1].
    writeBundle(writer, "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, " + n(H) +
                            ", 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step) {\n" + body +
                            "    } -> (" + outputs + ");\n}\n");
}

// Returns a zeroed buffer with each frame's decisions set to 1. The channel-major index is
// channel·count + t and the time-major index is t·H + channel; for 3 frames, channel 2 of frame 1
// lands at 7 channel-major and at 50 time-major.
std::vector<float> TdtScriptedModels::encoderFrames(const std::vector<Frame>& frames, bool timeMajor) {
    const auto count = static_cast<int64_t>(frames.size());
    std::vector<float> values(static_cast<size_t>(H * count), 0.0f);
    auto set = [&](int64_t channel, int64_t t, float value) {
        const int64_t index = timeMajor ? t * H + channel : channel * count + t;
        values[static_cast<size_t>(index)] = value;
    };
    for (int64_t t = 0; t < count; ++t) {
        const Frame& frame = frames[static_cast<size_t>(t)];
        if (frame.kind == Frame::speak) set(speakChannel, t, 1);
        // Token k maps to channel 1 + k, so tokens 0 … V−1 fill channels 1 … V.
        if (frame.kind == Frame::say) set(1 + frame.token, t, 1);
        // Class c sets channel durationChannel + c, which the joint's duration rows turn into dl
        // index c. Class 0 sets nothing, leaving all duration logits at 0.
        if (frame.durationClass > 0) set(durationChannel + frame.durationClass, t, 1);
        set(probabilityChannel, t, frame.extraProbability);
    }
    return values;
}

// A one-input program whose output y is twice x, for tests that only need some loadable bundle.
void writeTrivialBundle(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    writeBundle(writer,
                toneProgram("tensor<fp32, [1, 4]> x",
                            "        fp32 two = const()[name = string(\"two\"), val = fp32(2)];\n"
                            "        tensor<fp32, [1, 4]> y = mul(x = x, y = two)[name = string(\"y\")];\n",
                            "y"));
}

namespace {

// Wraps statements into one named function of the program; name "main" produces "func
// main<ios17>(…) {", then the body, then the result list.
std::string function(const std::string& name, const std::string& parameters, const std::string& statements,
                     const std::string& results) {
    return "    func " + name + "<ios17>(" + parameters + ") {\n" + statements + "    } -> (" + results +
           ");\n";
}

/// The tone encoder with one function per ladder length. Its output is padded with zero channels
/// to the version's encoder hidden size, as the window pipeline tells the decoder that size.
void writeToneEncoder(const fs::path& bundle, const ToneAlphabet& alphabet,
                      const TdtToneModelSetOptions& options) {
    // Every function writes its constants into the same writer. Intermediate names carry the
    // function's prefix ("main_", "enc_1000ms_"), while the outputs keep the names encoder and
    // encoder_length in each function.
    MlBundleWriter writer(bundle);
    const auto d = static_cast<int64_t>(alphabet.size());
    auto encoderFunction = [&](const std::string& name, int64_t melFrames) {
        std::string statements;
        ToneEncoderOptions encoder;
        encoder.melFrames = melFrames;
        const std::string prefix = name + "_";
        appendToneEncoder(statements, writer, alphabet, encoder, "mel", prefix + "tone");
        const int64_t frames = toneEncoderFrames(melFrames);
        // The tone channels are followed by encoderHiddenSize − d zero channels, so padding needs
        // encoderHiddenSize ≥ d. For instance, a 12-piece alphabet under the default 1024 gets
        // 1012 zero channels.
        const int64_t padding = options.encoderHiddenSize - d;
        // encoder_length is floor((mel_length + 7) / 8), a ceiling division by 8: 1501 mel frames
        // give 188 encoder frames.
        statements += "        tensor<fp32, [1, " + n(padding) + ", " + n(frames) + "]> " + prefix +
                      "zeros = const()[name = string(\"" + prefix + "zeros\"), val = " +
                      MlBundleWriter::blobValue(
                          "tensor<fp32, [1, " + n(padding) + ", " + n(frames) + "]>",
                          writer.addFloat32(std::vector<float>(static_cast<size_t>(padding * frames), 0))) +
                      "];\n"
                      "        tensor<fp32, [1, " +
                      n(options.encoderHiddenSize) + ", " + n(frames) +
                      "]> encoder = concat(axis = int32(1), interleave = bool(false), values = (" + prefix +
                      "tone, " + prefix + "zeros))[name = string(\"" + prefix +
                      "encoder\")];\n"
                      "        tensor<int32, [1]> " +
                      prefix + "rounded = add(x = mel_length, y = int32(7))[name = string(\"" + prefix +
                      "rounded\")];\n"
                      "        tensor<int32, [1]> encoder_length = floor_div(x = " +
                      prefix + "rounded, y = int32(8))[name = string(\"" + prefix + "encoder_length\")];\n";
        return function(name,
                        "tensor<fp32, [1, 128, " + n(melFrames) + "]> mel, tensor<int32, [1]> mel_length",
                        statements, "encoder, encoder_length");
    };
    // The default function is always main over options.melFrames; each ladder length adds a
    // fixed-size function after it.
    std::string program = "program(1.3)\n{\n" + encoderFunction("main", options.melFrames);
    for (int64_t ms : options.ladderMilliseconds)
        program += encoderFunction("enc_" + n(ms) + "ms", ms / 10 + 1);
    writeBundle(writer, program + "}\n");
}

/// The preprocessor: a short-time Fourier transform as a strided convolution (Hann window of 400
/// samples in 512, hop 160, centred frames), power through the 128-band mel filterbank of the front
/// end, then a log level per band scaled so that a tone burst of the generator reads about
/// `burstLevel` in its band and the pilot alone stays near 1, clipped to [0, 6]. "mel_length" is
/// the real sample count over the hop.
void writeTonePreprocessor(const fs::path& bundle, const ToneAlphabet& alphabet,
                           const TdtToneModelSetOptions& options) {
    // A 512-point transform has 257 bins. Audio of (melFrames − 1)·160 samples, padded by 256 on
    // each side and strided by 160, yields exactly melFrames frames; the default 1501 frames need
    // 240000 samples.
    constexpr int64_t fft = 512, bins = fft / 2 + 1, window = 400, hop = 160, mels = 128;
    constexpr double burstLevel = 4, levelPerNeper = 0.52;
    const int64_t samples = (options.melFrames - 1) * hop;
    MlBundleWriter writer(bundle);

    // The 400-point Hann window sits in the middle of the 512 taps, starting at tap 56; the taps
    // outside it stay 0.
    std::vector<double> hann(fft, 0.0);
    for (int64_t m = 0; m < window; ++m)
        hann[static_cast<size_t>((fft - window) / 2 + m)] =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(m) / (window - 1));
    // Rows 0 … 256 of the convolution weight are windowed cosines and rows 257 … 513 are windowed
    // sines. Reducing k·m modulo 512 gives the same angle with a small argument.
    std::vector<float> kernels(static_cast<size_t>(2 * bins * fft));
    for (int64_t k = 0; k < bins; ++k) {
        for (int64_t m = 0; m < fft; ++m) {
            const double angle = 2 * std::numbers::pi * static_cast<double>(k * m % fft) / fft;
            kernels[static_cast<size_t>(k * fft + m)] = static_cast<float>(hann[m] * std::cos(angle));
            kernels[static_cast<size_t>((bins + k) * fft + m)] =
                static_cast<float>(hann[m] * std::sin(angle));
        }
    }
    // The filterbank the front end's AudioMelSpectrogram builds: 128 bands of the 512-point
    // transform at 16 kHz, spanning 0 to 8000 Hz.
    const auto filterbank = AudioMelSpectrogram::createMelFilterbank(fft, mels, 16000, 0, 8000);
    // Each band weights the squared cosine and sine outputs of a bin alike, so the band
    // convolution sums filter × |X_k|² over the bins.
    std::vector<float> bandWeights(static_cast<size_t>(mels * 2 * bins), 0.0f);
    for (int64_t b = 0; b < mels; ++b) {
        for (int64_t k = 0; k < bins; ++k) {
            bandWeights[static_cast<size_t>(b * 2 * bins + k)] = filterbank[b][k];
            bandWeights[static_cast<size_t>(b * 2 * bins + bins + k)] = filterbank[b][k];
        }
    }
    // The band energy of a steady burst (with its pilot) sets each tone band's offset.
    const ToneTiming timing;
    // The burst and pilot amplitudes are summed into one sine at the symbol's frequency, starting
    // at phase 0, over a single 512-sample frame.
    const double amplitude = timing.burstAmplitude + timing.pilotAmplitude;
    std::vector<float> offsets(static_cast<size_t>(mels), 0.0f);
    for (size_t symbol = 0; symbol < alphabet.size(); ++symbol) {
        const auto band = alphabet.melBand(symbol);
        double energy = 0;
        for (int64_t k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int64_t m = 0; m < fft; ++m) {
                const double x = amplitude * std::sin(2 * std::numbers::pi * alphabet.frequency(symbol) *
                                                      static_cast<double>(m) / 16000.0);
                re += kernels[static_cast<size_t>(k * fft + m)] * x;
                im += kernels[static_cast<size_t>((bins + k) * fft + m)] * x;
            }
            energy += filterbank[band][k] * (re * re + im * im);
        }
        // The offset makes 0.52·log(energy) + offset equal 4 for a steady burst. Bands holding no
        // symbol keep offset 0, and a band shared by two symbols keeps the later symbol's offset.
        offsets[static_cast<size_t>(band)] =
            static_cast<float>(burstLevel - levelPerNeper * std::log(energy));
    }

    // Emits a constant statement named after its blob, whose values go into the writer's weight
    // storage.
    auto blob = [&](const std::string& type, const std::string& name, const std::vector<float>& values) {
        return "        " + type + " " + name + " = const()[name = string(\"" + name +
               "\"), val = " + MlBundleWriter::blobValue(type, writer.addFloat32(values)) + "];\n";
    };
    const std::string frames = n(options.melFrames);
    // The chain is reshape, strided convolution, square, band convolution, floor, log, scale,
    // offset and clip. The 1e-10 floor keeps log finite on silence: 0.52·log(1e-10) ≈ −12, which
    // the clip raises to 0. mel_length is audio_length floor-divided by 160, so 240000 samples
    // report 1500.
    std::string statements =
        blob("tensor<fp32, [" + n(2 * bins) + ", 1, " + n(fft) + "]>", "stft_kernels", kernels) +
        blob("tensor<fp32, [" + n(mels) + ", " + n(2 * bins) + ", 1]>", "band_weights", bandWeights) +
        blob("tensor<fp32, [1, " + n(mels) + ", 1]>", "band_offsets", offsets) +
        "        tensor<fp32, [1, 1, " + n(samples) + "]> signal = reshape(shape = " + ints({1, 1, samples}) +
        ", x = audio_signal)[name = string(\"signal\")];\n"
        "        tensor<fp32, [1, " +
        n(2 * bins) + ", " + frames +
        "]> spectrum = conv(dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = tensor<int32, "
        "[2]>([" +
        n(fft / 2) + ", " + n(fft / 2) + "]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([" +
        n(hop) +
        "]), weight = stft_kernels, x = signal)[name = string(\"spectrum\")];\n"
        "        tensor<fp32, [1, " +
        n(2 * bins) + ", " + frames +
        "]> power = square(x = spectrum)[name = string(\"power\")];\n"
        "        tensor<fp32, [1, " +
        n(mels) + ", " + frames +
        "]> bands = conv(dilations = tensor<int32, [1]>([1]), groups = int32(1), pad = tensor<int32, "
        "[2]>([0, 0]), pad_type = string(\"custom\"), strides = tensor<int32, [1]>([1]), weight = "
        "band_weights, x = power)[name = string(\"bands\")];\n"
        "        tensor<fp32, [1, " +
        n(mels) + ", " + frames +
        "]> floored = add(x = bands, y = fp32(1e-10))[name = string(\"floored\")];\n"
        "        tensor<fp32, [1, " +
        n(mels) + ", " + frames + "]> logs = log(x = floored)[name = string(\"logs\")];\n" +
        "        tensor<fp32, [1, " + n(mels) + ", " + frames + "]> scaled = mul(x = logs, y = fp32(" +
        std::to_string(levelPerNeper) + "))[name = string(\"scaled\")];\n" + "        tensor<fp32, [1, " +
        n(mels) + ", " + frames +
        "]> levels = add(x = scaled, y = band_offsets)[name = string(\"levels\")];\n"
        "        tensor<fp32, [1, " +
        n(mels) + ", " + frames +
        "]> mel = clip(alpha = fp32(0), beta = fp32(6), x = levels)[name = string(\"mel\")];\n"
        "        tensor<int32, [1]> mel_length = floor_div(x = audio_length, y = int32(" +
        n(hop) + "))[name = string(\"mel_length\")];\n";
    // toneProgram receives the parameter list, the statements and the result names; the input
    // audio_signal is fixed at [1, samples].
    writeBundle(writer, toneProgram("tensor<fp32, [1, " + n(samples) +
                                        "]> audio_signal, tensor<int32, [1]> audio_length",
                                    statements, "mel, mel_length"));
}

// The decoder ignores h_in and target_length. Its projection is the target's embedding over
// blankId + 1 classes followed by 640 − d zeros, and its cell state counts steps as the scripted
// decoder's does.
void writeToneDecoder(const fs::path& bundle, const ToneAlphabet& alphabet,
                      const TdtToneModelSetOptions& options) {
    MlBundleWriter writer(bundle);
    const auto d = static_cast<int64_t>(alphabet.size());
    const std::string state = "tensor<fp32, [" + n(options.decoderLayers) + ", 1, 640]>";
    // targets [1, 1] flattens to [1], so the embedding reads a single index.
    std::string statements = "        tensor<int32, [1]> index = reshape(shape = " + ints({1}) +
                             ", x = targets)[name = string(\"index\")];\n";
    appendToneTokenEmbedding(statements, writer, alphabet, options.blankId + 1, "index", "onehot");
    statements +=
        "        tensor<fp32, [1, " + n(width - d) + "]> rest = const()[name = string(\"rest\"), val = " +
        MlBundleWriter::blobValue("tensor<fp32, [1, " + n(width - d) + "]>",
                                  writer.addFloat32(std::vector<float>(static_cast<size_t>(width - d), 0))) +
        "];\n"
        "        tensor<fp32, [1, 640]> wide = concat(axis = int32(1), interleave = bool(false), values = "
        "(onehot, rest))[name = string(\"wide\")];\n"
        "        tensor<fp32, [1, 640, 1]> decoder = reshape(shape = " +
        ints({1, 640, 1}) +
        ", x = wide)[name = string(\"projection\")];\n"
        "        fp32 one = const()[name = string(\"one\"), val = fp32(1)];\n"
        "        " +
        state + " c_out = add(x = c_in, y = one)[name = string(\"count\")];\n        " + state +
        " h_out = tanh(x = c_out)[name = string(\"hidden\")];\n";
    writeBundle(writer, toneProgram("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " +
                                        state + " h_in, " + state + " c_in",
                                    statements, "decoder, h_out, c_out"));
}

// The joint keeps only the first d encoder channels, dropping the zero padding, and the first d
// decoder values, which hold the previous token's embedding. The tone head scores their
// concatenation over blankId + 1 classes.
void writeToneJoint(const fs::path& bundle, const ToneAlphabet& alphabet,
                    const TdtToneModelSetOptions& options) {
    MlBundleWriter writer(bundle);
    const auto d = static_cast<int64_t>(alphabet.size());
    const int64_t classes = options.blankId + 1;
    std::string statements =
        "        tensor<fp32, [1, " + n(options.encoderHiddenSize) +
        "]> wide_e = reshape(shape = " + ints({1, options.encoderHiddenSize}) +
        ", x = encoder_step)[name = string(\"wide_e\")];\n"
        "        tensor<fp32, [1, " +
        n(d) + "]> e = slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, d}) +
        ", x = wide_e)[name = string(\"e\")];\n"
        "        tensor<fp32, [1, 640]> p = reshape(shape = " +
        ints({1, 640}) +
        ", x = decoder_step)[name = string(\"p\")];\n"
        "        tensor<fp32, [1, " +
        n(d) + "]> previous = slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, d}) +
        ", x = p)[name = string(\"previous\")];\n"
        "        tensor<fp32, [1, " +
        n(2 * d) +
        "]> rows = concat(axis = int32(1), interleave = bool(false), values = (e, previous))[name = "
        "string(\"rows\")];\n";
    ToneHeadOptions head;
    head.classCount = classes;
    head.blankId = options.blankId;
    head.withPrevious = true;
    appendToneHead(statements, writer, alphabet, head, "rows", "logits");
    // token_id is the argmax, token_prob is the largest softmax probability, and duration is the
    // constant 1 for every step.
    statements +=
        "        tensor<int32, [1]> best = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = "
        "logits)[name = "
        "string(\"best\")];\n"
        "        tensor<int32, [1, 1, 1]> token_id = reshape(shape = " +
        ints({1, 1, 1}) +
        ", x = best)[name = string(\"token\")];\n"
        "        tensor<fp32, [1, " +
        n(classes) +
        "]> probabilities = softmax(axis = int32(-1), x = logits)[name = string(\"softmax\")];\n"
        "        tensor<fp32, [1]> top = reduce_max(axes = " +
        ints({-1}) +
        ", keep_dims = bool(false), x = probabilities)[name = string(\"top\")];\n"
        "        tensor<fp32, [1, 1, 1]> token_prob = reshape(shape = " +
        ints({1, 1, 1}) +
        ", x = top)[name = string(\"probability\")];\n"
        "        tensor<int32, [1, 1, 1]> duration = const()[name = string(\"duration\"), val = "
        "tensor<int32, [1, 1, "
        "1]>([[[1]]])];\n";
    writeBundle(writer, toneProgram("tensor<fp32, [1, " + n(options.encoderHiddenSize) +
                                        ", 1]> encoder_step, tensor<fp32, [1, 640, 1]> decoder_step",
                                    statements, "token_id, token_prob, duration"));
}

// Unlike the joint, the CTC head takes encoder_step with only d channels, [1, d, 1], and has no
// previous-token input.
void writeToneCtcHead(const fs::path& bundle, const ToneAlphabet& alphabet,
                      const TdtToneModelSetOptions& options) {
    MlBundleWriter writer(bundle);
    const auto d = static_cast<int64_t>(alphabet.size());
    std::string statements = "        tensor<fp32, [1, " + n(d) +
                             "]> rows = reshape(shape = " + ints({1, d}) +
                             ", x = encoder_step)[name = string(\"rows\")];\n";
    ToneHeadOptions head;
    head.classCount = options.blankId + 1;
    head.blankId = options.blankId;
    appendToneHead(statements, writer, alphabet, head, "rows", "ctc_logits");
    writeBundle(writer,
                toneProgram("tensor<fp32, [1, " + n(d) + ", 1]> encoder_step", statements, "ctc_logits"));
}

}  // namespace

// Writes the preprocessor, the encoder unless it is fused, the decoder, the joint and the optional
// "CtcHead.mlmodelc" under its fixed name. Then, unless withoutVocabulary is set, it writes the
// vocabulary file.
void writeTdtToneModelSet(const fs::path& folder, const ToneAlphabet& alphabet,
                          const TdtToneModelSetOptions& options) {
    fs::create_directories(folder);
    writeTonePreprocessor(folder / options.preprocessorFile, alphabet, options);
    if (options.encoderFile) writeToneEncoder(folder / *options.encoderFile, alphabet, options);
    writeToneDecoder(folder / options.decoderFile, alphabet, options);
    writeToneJoint(folder / options.jointFile, alphabet, options);
    if (options.ctcHead) writeToneCtcHead(folder / "CtcHead.mlmodelc", alphabet, options);
    if (options.withoutVocabulary) return;
    nlohmann::json vocabulary =
        options.vocabularyAsObject ? nlohmann::json::object() : nlohmann::json::array();
    // The vocabulary lists ids 0 … blankId − 1 and omits the blank. Ids past the alphabet get
    // "<id>" fillers, so a 12-piece alphabet with blank 1024 ends with "<1023>".
    for (int64_t id = 0; id < options.blankId; ++id) {
        const std::string piece = id < static_cast<int64_t>(alphabet.size())
                                      ? alphabet.piece(static_cast<size_t>(id))
                                      : "<" + n(id) + ">";
        if (options.vocabularyAsObject) {
            // The object form keys each piece by its id's decimal string, such as "0".
            vocabulary[n(id)] = piece;
        } else {
            vocabulary.push_back(piece);
        }
    }
    writeJSON(folder / options.vocabularyFile, vocabulary);
}

}  // namespace tessaphone::testing
