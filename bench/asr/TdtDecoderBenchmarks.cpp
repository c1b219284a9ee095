// The greedy token-and-duration decoder's own cost, without the encoder: one 15 s window (188 encoder
// frames) decoded with a Parakeet-size prediction network (embedding of 8193 ids, two LSTM layers of
// 640) and joint network (encoder 1024 and prediction 640 projected to 640, then 8193 tokens + blank
// and 5 duration classes), fp32 weights, through the interpreter. The encoder output makes about a
// third of the frames ask for a token (about four tokens a second, as in speech) and the rest blank.
// Headline: tdt_decode_ms_per_audio_s.

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "bench/support/RandomWeights.hpp"

namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaphone::testing::MlBundleWriter;

// One blank id follows the 8,192 word tokens, so the class count is 8,193; 188 encoder frames over
// 15 s is 12.5 frames a second (80 ms each), rounded up from 187.5.
constexpr int64_t kVocabulary = 8192;  // tokens; the blank is 8192
constexpr int64_t kClasses = kVocabulary + 1;
constexpr int64_t kHidden = 640;
constexpr int64_t kEncoder = 1024;
constexpr int64_t kFrames = 188;
constexpr double kWindowSeconds = 15.0;

// Every weight and the encoder output come from here, so a given seed always yields the same
// values and runs stay comparable.
std::vector<float> noise(size_t count, float scale, uint32_t seed) { return tessaphone::bench::randomWeights(count, scale, seed); }

// Formats dimensions as the program text expects, inserting the separator only once the opening
// bracket has company: {1, 640} gives "[1, 640]", and an empty list gives "[]".
std::string shape(std::initializer_list<int64_t> dimensions) {
    std::string text = "[";
    for (int64_t d : dimensions)
        text += (text.size() > 1 ? ", " : "") + std::to_string(d);
    return text + "]";
}

// A rank-one int32 tensor literal whose length is the value count, e.g. ints({1, 1, 640}) gives
// "tensor<int32, [3]>([1, 1, 640])", used for shapes and slice bounds.
std::string ints(std::initializer_list<int64_t> values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + shape(values) + ")";
}

// Each weight or constant both stores its values in the writer's blob data and returns the program
// statement that refers to them, so the returned text must end up in the program passed to
// `write`.
class Bundle {
public:
    explicit Bundle(const std::filesystem::path& path) : writer_(path) {}
    /// A fp16 constant statement of random values.
    std::string weight(const std::string& name, std::initializer_list<int64_t> dimensions, float scale,
                       uint32_t seed) {
        // The value count is the product of the dimensions: {8193, 640} needs 5,243,520 floats.
        size_t count = 1;
        for (int64_t d : dimensions)
            count *= static_cast<size_t>(d);
        // The declared type is fp32, matching the float32 values stored below.
        const std::string type = "tensor<fp32, " + shape(dimensions) + ">";
        return "        " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " +
               MlBundleWriter::blobValue(type, writer_.addFloat32(noise(count, scale, seed))) + "];\n";
    }
    // Like `weight`, but with caller-chosen values, for biases that steer the joint's decisions.
    std::string constant(const std::string& name, std::initializer_list<int64_t> dimensions,
                         const std::vector<float>& values) {
        const std::string type = "tensor<fp32, " + shape(dimensions) + ">";
        return "        " + type + " " + name + " = const()[name = string(\"" + name +
               "\"), val = " + MlBundleWriter::blobValue(type, writer_.addFloat32(values)) + "];\n";
    }
    // Both writers call this once, after every weight and constant statement has been built into
    // the body.
    void write(const std::string& program) { writer_.write(program); }

private:
    MlBundleWriter writer_;
};

// Builds the prediction network: the target id is looked up in the embedding, passed through two
// LSTM layers whose starting states are sliced out of `h_in`/`c_in`, and the final states are
// packed back into the same [2, 1, 640] shape so the decoder can feed them into the next call.
void writeDecoder(const std::filesystem::path& path) {
    Bundle bundle(path);
    // The embedding has a row for every class, blank included, so any id from 0 to 8192 can be
    // gathered.
    std::string body = bundle.weight("embedding", {kClasses, kHidden}, 0.5f, 1);
    // `targets` is [1, 1]; gather wants a one-element index vector.
    body += "        tensor<int32, [1]> index = reshape(shape = " + ints({1}) +
            ", x = targets)[name = string(\"i\")];\n";
    body +=
        "        tensor<fp32, [1, 640]> embedded = gather(axis = int32(0), indices = index, x = "
        "embedding)[name = "
        "string(\"g\")];\n";
    body += "        tensor<fp32, [1, 1, 640]> x0 = reshape(shape = " + ints({1, 1, kHidden}) +
            ", x = embedded)[name = string(\"x0\")];\n";
    std::string hs, cs;
    for (int layer = 0; layer < 2; ++layer) {
        const std::string l = std::to_string(layer);
        // 4 × 640 = 2,560 rows hold the four LSTM gates; the seeds differ per layer and per matrix
        // so no two weights repeat.
        body += bundle.weight("wih" + l, {4 * kHidden, kHidden}, 0.08f, 10 + layer);
        body += bundle.weight("whh" + l, {4 * kHidden, kHidden}, 0.08f, 20 + layer);
        // Rows [layer, layer + 1) of the state input: layer 1 takes begin [1, 0, 0], end [2, 1,
        // 640].
        body += "        tensor<fp32, [1, 1, 640]> h" + l +
                "_slice = slice_by_index(begin = " + ints({layer, 0, 0}) +
                ", end = " + ints({layer + 1, 1, kHidden}) + ", x = h_in)[name = string(\"hs" + l + "\")];\n";
        body += "        tensor<fp32, [1, 640]> h" + l + "_start = reshape(shape = " + ints({1, kHidden}) +
                ", x = h" + l + "_slice)[name = string(\"hr" + l + "\")];\n";
        body += "        tensor<fp32, [1, 1, 640]> c" + l +
                "_slice = slice_by_index(begin = " + ints({layer, 0, 0}) +
                ", end = " + ints({layer + 1, 1, kHidden}) + ", x = c_in)[name = string(\"cs" + l + "\")];\n";
        body += "        tensor<fp32, [1, 640]> c" + l + "_start = reshape(shape = " + ints({1, kHidden}) +
                ", x = c" + l + "_slice)[name = string(\"cr" + l + "\")];\n";
        // Layer 0 reads x0 and produces x1; layer 1 reads x1 and produces x2, the network's
        // output.
        body += "        tensor<fp32, [1, 1, 640]> x" + std::to_string(layer + 1) +
                ", tensor<fp32, [1, 640]> h" + l + "_end, tensor<fp32, [1, 640]> c" + l +
                "_end = lstm(initial_c = c" + l + "_start, initial_h = h" + l + "_start, weight_hh = whh" +
                l + ", weight_ih = wih" + l + ", x = x" + l + ")[name = string(\"lstm" + l + "\")];\n";
        // Reshaping the end states to [1, 1, 640] lets concat along axis 0 rebuild the [2, 1, 640]
        // layout of the inputs.
        body += "        tensor<fp32, [1, 1, 640]> h" + l +
                "_row = reshape(shape = " + ints({1, 1, kHidden}) + ", x = h" + l +
                "_end)[name = string(\"hw" + l + "\")];\n";
        body += "        tensor<fp32, [1, 1, 640]> c" + l +
                "_row = reshape(shape = " + ints({1, 1, kHidden}) + ", x = c" + l +
                "_end)[name = string(\"cw" + l + "\")];\n";
    }
    body +=
        "        tensor<fp32, [2, 1, 640]> h_out = concat(axis = int32(0), interleave = bool(false), values "
        "= (h0_row, "
        "h1_row))[name = string(\"ho\")];\n";
    body +=
        "        tensor<fp32, [2, 1, 640]> c_out = concat(axis = int32(0), interleave = bool(false), values "
        "= (c0_row, "
        "c1_row))[name = string(\"co\")];\n";
    // [1, 640, 1] is the shape the joint takes as `decoder_step`.
    body += "        tensor<fp32, [1, 640, 1]> decoder = reshape(shape = " + ints({1, kHidden, 1}) +
            ", x = x2)[name = string(\"dec\")];\n";
    bundle.write(
        "program(1.3)\n{\n    func main<ios17>(tensor<int32, [1, 1]> targets, tensor<int32, [1]> "
        "target_length, "
        "tensor<fp32, [2, 1, 640]> h_in, tensor<fp32, [2, 1, 640]> c_in) {\n" +
        body + "    } -> (decoder, h_out, c_out);\n}\n");
}

void writeJoint(const std::filesystem::path& path) {
    Bundle bundle(path);
    std::string body = bundle.weight("wenc", {kHidden, kEncoder}, 0.05f, 3);
    body += bundle.weight("wdec", {kHidden, kHidden}, 0.05f, 4);
    // kClasses + 5 = 8,198 output rows: the 8,193 token logits, then the 5 duration logits.
    body += bundle.weight("wout", {kClasses + 5, kHidden}, 0.05f, 5);
    // Encoder channel 0 decides between a token (0) and the blank (1); duration class 1 always.
    std::vector<float> outBias(static_cast<size_t>(kClasses + 5), 0.0f);
    // Index 8,194 is 8,193 + 1, the second duration logit; a bias of 50 outweighs the small random
    // logits beside it.
    outBias[static_cast<size_t>(kClasses + 1)] = 50;
    body += bundle.constant("bout", {kClasses + 5}, outBias);
    body += "        tensor<fp32, [1, 1024]> e = reshape(shape = " + ints({1, kEncoder}) +
            ", x = encoder_step)[name = string(\"e\")];\n";
    body += "        tensor<fp32, [1, 640]> d = reshape(shape = " + ints({1, kHidden}) +
            ", x = decoder_step)[name = string(\"d\")];\n";
    body += "        tensor<fp32, [1, 640]> pe = linear(weight = wenc, x = e)[name = string(\"pe\")];\n";
    body += "        tensor<fp32, [1, 640]> pd = linear(weight = wdec, x = d)[name = string(\"pd\")];\n";
    body += "        tensor<fp32, [1, 640]> sum = add(x = pe, y = pd)[name = string(\"sum\")];\n";
    body += "        tensor<fp32, [1, 640]> act = relu(x = sum)[name = string(\"act\")];\n";
    body += "        tensor<fp32, [1, " + std::to_string(kClasses + 5) +
            "]> out = linear(bias = bout, weight = wout, x = act)[name = string(\"out\")];\n";
    // Columns [0, 8193) of the output are the token logits, the blank last.
    body += "        tensor<fp32, [1, 8193]> tokens = slice_by_index(begin = " + ints({0, 0}) +
            ", end = " + ints({1, kClasses}) + ", x = out)[name = string(\"tk\")];\n";
    // The blank logit follows encoder channel 0.
    body += "        tensor<fp32, [1, 1]> gate = slice_by_index(begin = " + ints({0, 0}) +
            ", end = " + ints({1, 1}) + ", x = e)[name = string(\"gate\")];\n";
    // Scaling channel 0 by 1,000 adds 1,000 to the blank where the channel is 1 and nothing where
    // it is 0, leaving the blank its random logit among 8,192 word logits.
    body += "        fp32 big = const()[name = string(\"big\"), val = fp32(1000)];\n";
    body += "        tensor<fp32, [1, 1]> lift = mul(x = gate, y = big)[name = string(\"lift\")];\n";
    // Words and blank are split so only the blank is lifted, then concatenated back in the same
    // order, keeping the blank at id 8192.
    body += "        tensor<fp32, [1, 8192]> words = slice_by_index(begin = " + ints({0, 0}) +
            ", end = " + ints({1, kVocabulary}) + ", x = tokens)[name = string(\"w\")];\n";
    body += "        tensor<fp32, [1, 1]> blank0 = slice_by_index(begin = " + ints({0, kVocabulary}) +
            ", end = " + ints({1, kClasses}) + ", x = tokens)[name = string(\"b0\")];\n";
    body += "        tensor<fp32, [1, 1]> blank = add(x = blank0, y = lift)[name = string(\"bl\")];\n";
    body +=
        "        tensor<fp32, [1, 8193]> logits = concat(axis = int32(1), interleave = bool(false), values = "
        "(words, "
        "blank))[name = string(\"lg\")];\n";
    body += "        tensor<fp32, [1, 5]> durations = slice_by_index(begin = " + ints({0, kClasses}) +
            ", end = " + ints({1, kClasses + 5}) + ", x = out)[name = string(\"du\")];\n";
    // The emitted token is the argmax over all 8,193 logits.
    body +=
        "        tensor<int32, [1]> best = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = "
        "logits)[name "
        "= string(\"am\")];\n";
    body += "        tensor<int32, [1, 1, 1]> token_id = reshape(shape = " + ints({1, 1, 1}) +
            ", x = best)[name = string(\"tid\")];\n";
    // The token probability is the largest softmax value, which is the chosen token's.
    body +=
        "        tensor<fp32, [1, 8193]> p = softmax(axis = int32(-1), x = logits)[name = string(\"sm\")];\n";
    body += "        tensor<fp32, [1]> pm = reduce_max(axes = " + ints({-1}) +
            ", keep_dims = bool(false), x = p)[name = string(\"pm\")];\n";
    body += "        tensor<fp32, [1, 1, 1]> token_prob = reshape(shape = " + ints({1, 1, 1}) +
            ", x = pm)[name = string(\"tp\")];\n";
    // The duration is the argmax over the five duration logits alone, taken from the biased
    // output.
    body +=
        "        tensor<int32, [1]> dur = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = "
        "durations)[name "
        "= string(\"da\")];\n";
    body += "        tensor<int32, [1, 1, 1]> duration = reshape(shape = " + ints({1, 1, 1}) +
            ", x = dur)[name = string(\"dur\")];\n";
    // The input shapes match the decoder's output and one encoder frame; the three outputs are the
    // token, its probability and its duration class.
    bundle.write(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 1024, 1]> encoder_step, tensor<fp32, [1, "
        "640, "
        "1]> decoder_step) {\n" +
        body + "    } -> (token_id, token_prob, duration);\n}\n");
}

// Builds both bundles in a temporary folder, loads them and prepares one window of encoder output;
// the decoder reads these without changing them, and the folder lives as long as the models.
struct Models {
    tessaphone::testing::TemporaryDirectory folder;
    std::shared_ptr<MLModel> decoder;
    std::shared_ptr<MLModel> joint;
    std::shared_ptr<MLMultiArray> encoderOutput;
    Models() {
        writeDecoder(folder / "Decoder.mlmodelc");
        writeJoint(folder / "JointDecision.mlmodelc");
        decoder = MLModel::load(folder / "Decoder.mlmodelc");
        joint = MLModel::load(folder / "JointDecision.mlmodelc");
        // The [1, 1024, 188] output is filled with random values at scale 2, then channel 0 is
        // overwritten.
        encoderOutput = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, kEncoder, kFrames},
                                                       MLMultiArrayDataType::float32);
        auto* values = static_cast<float*>(encoderOutput->dataPointer());
        const auto random = noise(static_cast<size_t>(kEncoder * kFrames), 2.0f, 99);
        std::copy(random.begin(), random.end(), values);
        // Channel 0: 1 (blank) on two frames of three, 0 (a token) on the third.
        for (int64_t t = 0; t < kFrames; ++t)
            values[t] = t % 3 == 0 ? 0.0f : 1.0f;
    }
};

void BM_TdtDecodeWindow(benchmark::State& state) {
    // Being static, the models are written and loaded once, outside the timed loop, and shared by
    // every iteration.
    static Models models;
    tessaphone::TdtConfig tdt;
    const tessaphone::ASRConfig config(16000, tdt, kEncoder);
    int64_t tokens = 0;
    for (auto _ : state) {
        // A fresh state and decoder each iteration make every decode start from the same point;
        // their construction is part of the measured time.
        tessaphone::TdtDecoderState decoderState(2);
        tessaphone::TdtDecoderV3 decoder(config);
        const auto hypothesis = decoder.decodeWithTimings(models.encoderOutput, kFrames, kFrames,
                                                          *models.decoder, *models.joint, decoderState);
        // The token count is kept as a counter, so a decode that stopped emitting shows as a small
        // or zero count.
        tokens = static_cast<int64_t>(hypothesis.ySequence.size());
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["tokens"] = static_cast<double>(tokens);
}
// Real time is used because the figure below reads the real_time run.
BENCHMARK(BM_TdtDecodeWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool registered =
    tessaphone::bench::addRunFigure("tdt_decode_ms_per_audio_s", "BM_TdtDecodeWindow/real_time", "ms",
                                    [](const tessaphone::bench::Measurement& window) {
                                        // Converts time per window into time per second of audio:
                                        // 30 ms for the 15 s window gives 2 ms per audio second.
                                        return window.realSecondsPerIteration * 1e3 / kWindowSeconds;
                                    });

}  // namespace
