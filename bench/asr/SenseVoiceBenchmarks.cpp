// SenseVoice at the public model's size: a 10 s recording through the manager (preprocessor,
// encoder, greedy decoding, tags), with an encoder of about 230 M int8 parameters at width 512 over
// the 256-frame bucket, and a CTC head over a vocabulary of 25,055 ids. The encoder is the generated
// conformer of the benchmarks (36 blocks; its front end takes the 256 feature frames padded to what
// it subsamples, so its blocks run on 256 frames as the model's do).

#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/asr/ToneTranscription.hpp"
#include "bench/support/Figures.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceManager.hpp"

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;

constexpr int64_t classes = 25055;
constexpr int64_t bucket = 256;
constexpr double recordingSeconds = 10.0;

tessaphone::testing::ConformerSize encoderSize() {
    tessaphone::testing::ConformerSize size;
    size.blocks = 36;
    size.width = 512;
    size.heads = 8;
    size.headSize = 64;
    size.feedForward = 2048;
    size.kernel = 15;
    size.frames = bucket;
    size.melBins = 560;
    size.inputMelFrames = bucket;
    size.subsamplingChannels = 32;
    return size;
}

/// Gives the conformer the encoder's features: "speech" [1, 256, 560] and the three queries in,
/// "ctc_logits" [1, 260, classes] out (four query rows, then a linear head over the frames).
void adaptEncoder(const fs::path& bundle) {
    // The head's weights in a file of their own beside the conformer's.
    const fs::path staging = bundle.parent_path() / "head-staging";
    MlBundleWriter headWriter(staging);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    std::vector<float> weight(static_cast<size_t>(512 * classes));
    for (auto& w : weight)
        w = value(random);
    const auto offset = headWriter.addFloat32(weight);
    headWriter.write("program(1.3)\n{\n}\n");
    fs::rename(staging / "weights" / "weight.bin", bundle / "weights" / "head.bin");
    fs::remove_all(staging);
    std::string head = MlBundleWriter::blobValue("tensor<fp32, [512, " + std::to_string(classes) + "]>", offset);
    head.replace(head.find("weight.bin"), 10, "head.bin");

    const std::string V = std::to_string(classes);
    tessaphone::testing::ConformerInterface interface;
    interface.parameters =
        "tensor<fp32, [1, 256, 560]> speech, tensor<int32, [1]> speech_lengths, tensor<int32, [1]> language, "
        "tensor<int32, [1]> textnorm";
    interface.prologue =
        "            tensor<fp32, [1, 560, 256]> mel = transpose(perm = tensor<int32, [3]>([0, 2, 1]), "
        "x = speech)[name = string(\"mel\")];\n";
    interface.epilogue =
        "            tensor<fp32, [512, " + V +
        "]> head_weight = const()[name = string(\"head_weight\"), val = " + head +
        "];\n"
        "            tensor<fp32, [1, 256, " +
        V +
        "]> frame_logits = matmul(transpose_x = bool(false), "
        "transpose_y = bool(false), x = encoded, y = head_weight)[name = string(\"frame_logits\")];\n"
        "            tensor<fp32, [1, 4, " +
        V +
        "]> first_rows = slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), "
        "end = tensor<int32, [3]>([1, 4, " +
        V +
        "]), x = frame_logits)[name = string(\"first_rows\")];\n"
        "            tensor<fp32, [1, 4, " +
        V +
        "]> queries = mul(x = first_rows, y = fp32(0))[name = "
        "string(\"queries\")];\n"
        "            tensor<fp32, [1, 260, " +
        V +
        "]> ctc_logits = concat(axis = int32(1), interleave = "
        "bool(false), values = (queries, frame_logits))[name = string(\"ctc_logits\")];\n";
    interface.results = "ctc_logits";
    tessaphone::testing::rewriteConformerInterface(bundle, interface);
    tessaphone::testing::writeMinimalMlMetadata(bundle,
                                                {{"speech", "Float32", {1, bucket, 560}},
                                                 {"speech_lengths", "Int32", {1}},
                                                 {"language", "Int32", {1}},
                                                 {"textnorm", "Int32", {1}}},
                                                {{"ctc_logits", "Float32", {1, bucket + 4, classes}}});
}

struct Models {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<tessaphone::SenseVoiceManager> manager;
    std::vector<float> recording;
    /// Bytes of the encoder's weight files (int8 conformer and fp32 head).
    double encoderWeightBytes = 0;
};

/// Built once: the bundles are large.
void build(Models& result) {
        const auto folder = result.directory.path();
        const auto alphabet = tessaphone::testing::ToneAlphabet::ofWords({"one", "two", "three", "four"});
        tessaphone::testing::writeSenseVoiceTonePreprocessor(folder / "SenseVoicePreprocessor.mlmodelc", alphabet);
        const auto encoder = folder / "SenseVoiceSmall_int8.mlmodelc";
        tessaphone::testing::writeConformerBundle(encoder, encoderSize(), tessaphone::testing::ConformerWeights::int8);
        adaptEncoder(encoder);
        for (const auto& file : fs::directory_iterator(encoder / "weights"))
            result.encoderWeightBytes += static_cast<double>(fs::file_size(file.path()));
        tessaphone::bench::writeNumberedVocabulary(folder, {"<blank>"}, classes, "\xE2\x96\x81w");
        result.manager = std::make_unique<tessaphone::SenseVoiceManager>(
            tessaphone::SenseVoiceModels::load(folder, tessaphone::SenseVoiceEncoderPrecision::int8), 0, 15);
        result.recording = tessaphone::bench::alternatingToneWords(alphabet, 14, recordingSeconds);
}

Models& models() {
    static Models instance;
    static const bool built = (build(instance), true);
    (void)built;
    return instance;
}

void BM_SenseVoiceTranscribe10s(benchmark::State& state) {
    auto& loaded = models();
    tessaphone::bench::timeTranscription(state, *loaded.manager, loaded.recording);
    state.counters["encoder_weight_MB"] = loaded.encoderWeightBytes / 1e6;
}
BENCHMARK(BM_SenseVoiceTranscribe10s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using tessaphone::bench::Measurement;

const bool senseVoiceRegistered = tessaphone::bench::addRunFigure(
    "sensevoice_realtime_factor", "BM_SenseVoiceTranscribe10s/iterations:3/real_time", "x",
    [](const Measurement& run) { return recordingSeconds / run.realSecondsPerIteration; });

}  // namespace
