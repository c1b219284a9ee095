// The English cache-aware streaming Nemotron recognizer at full size on the interpreter, with
// 560 ms chunks: the time to process one chunk of live audio, and the decode loop alone.
//
// The model set: the encoder is the 24-block conformer of width 1024 with int8 weights from
// tests/support/ConformerWriter.hpp over one chunk's encoder input (65 mel frames of 128 bins, 7
// encoder frames out), given the streaming encoder's features: the caches [1, 24, 70, 1024] and
// [1, 24, 1024, 8] and the cache length go in and come back (the channel cache shifted by the
// chunk's frames, as a cache-aware encoder keeps its last 70); the prediction network is a
// two-layer LSTM of 640 over 1025 tokens, and the joint projects both to 640 and gives 1025
// logits; the fused decoder-joint model, which the published folders have and the recognizer
// prefers, holds both. The cached attention context itself is not modelled: the conformer's
// attention spans the chunk's own frames.
//
// The decode loop is measured on the same decoder and joint behind an encoder that only copies mel
// values into its 7 frames, so a chunk's time is the mel front end (a small share) and the greedy
// decoding of 7 frames, one fused call each (the joint's blank wins every frame). A third benchmark
// decodes through the split decoder and joint, for comparison (no figure).
//
// Figures: nemotron_560ms_realtime_margin (chunk duration ÷ processing time of a chunk; aim above 3
// on 8 cores) and nemotron_decode_ms_per_audio_s (the decode loop's time per second of audio; aim
// under 10 ms).

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/asr/UnifiedModelSet.hpp"
#include "bench/support/Figures.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

namespace {

namespace fs = std::filesystem;
using tessaphone::testing::MlBundleWriter;

constexpr int64_t kChunkMelFrames = 56;
constexpr int64_t kPreEncodeCache = 9;
constexpr int64_t kMelFrames = kChunkMelFrames + kPreEncodeCache;
constexpr int64_t kFrames = kChunkMelFrames / 8;
constexpr int64_t kWidth = 1024;
constexpr const char* kChannelShape = "[1, 24, 70, 1024]";
constexpr const char* kTimeShape = "[1, 24, 1024, 8]";
const std::vector<int64_t> channelShape = {1, 24, 70, 1024};
const std::vector<int64_t> timeShape = {1, 24, 1024, 8};
const std::vector<int64_t> stateShape = {2, 1, 640};
constexpr const char* kState = "tensor<fp32, [2, 1, 640]>";

std::string op(const std::string& type, const std::string& name, const std::string& operation) {
    return "            " + type + " " + name + " = " + operation + "[name = string(\"" + name + "_op\")];\n";
}

/// The streaming encoder's caches around an encoder whose frames are `frames` ([1, 7, 1024]):
/// statements giving "cache_channel_out" (the last 63 cached frames, then the chunk's 7 in every
/// layer), "cache_time_out" and "cache_len_out".
std::string cacheStatements(const std::string& frames) {
    const auto count = std::to_string(kFrames);
    std::string st;
    st += op("tensor<fp32, [1, 24, 63, 1024]>", "kept_channel",
             "slice_by_index(begin = tensor<int32, [4]>([0, 0, " + count + ", 0]), end = tensor<int32, [4]>(" +
                 kChannelShape + "), x = cache_channel)");
    st += op("tensor<fp32, [1, 1, " + count + ", 1024]>", "frames_row",
             "reshape(shape = tensor<int32, [4]>([1, 1, " + count + ", 1024]), x = " + frames + ")");
    st += op("tensor<fp32, [1, 24, " + count + ", 1024]>", "frames_layers",
             "tile(reps = tensor<int32, [4]>([1, 24, 1, 1]), x = frames_row)");
    st += op(std::string("tensor<fp32, ") + kChannelShape + ">", "cache_channel_out",
             "concat(axis = int32(2), interleave = bool(false), values = (kept_channel, frames_layers))");
    st += op(std::string("tensor<fp32, ") + kTimeShape + ">", "cache_time_out",
             "add(x = cache_time, y = fp32(0.0))");
    st += op("tensor<int32, [1]>", "cache_len_out", "add(x = cache_len, y = int32(" + count + "))");
    return st;
}

const std::string encoderResults = "        } -> (encoded, cache_channel_out, cache_time_out, cache_len_out);\n";

std::string encoderParameters() {
    return "tensor<fp32, [1, 128, " + std::to_string(kMelFrames) +
           "]> mel, tensor<int32, [1]> mel_length, tensor<fp32, " + kChannelShape +
           "> cache_channel, tensor<fp32, " + kTimeShape + "> cache_time, tensor<int32, [1]> cache_len";
}

void writeEncoderMetadata(const fs::path& bundle) {
    tessaphone::testing::writeMinimalMlMetadata(bundle,
                                                {{"mel", "Float32", {1, 128, kMelFrames}},
                                                 {"mel_length", "Int32", {1}},
                                                 {"cache_channel", "Float32", channelShape},
                                                 {"cache_time", "Float32", timeShape},
                                                 {"cache_len", "Int32", {1}}},
                                                {{"encoded", "Float32", {1, kWidth, kFrames}},
                                                 {"cache_channel_out", "Float32", channelShape},
                                                 {"cache_time_out", "Float32", timeShape},
                                                 {"cache_len_out", "Int32", {1}}});
    tessaphone::testing::writeToneBundleMarker(bundle);
}

/// The conformer of one chunk, given the streaming encoder's features.
void writeConformerEncoder(const fs::path& bundle) {
    // The conformer's [1, 7, 1024] output becomes "encoded_frames"; "encoded" is its transpose.
    tessaphone::bench::writeStreamingConformerEncoder(
        bundle, static_cast<int>(kFrames), static_cast<int>(kMelFrames), encoderParameters(),
        op("tensor<fp32, [1, 1024, " + std::to_string(kFrames) + "]>", "encoded",
           "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = encoded_frames)") +
            cacheStatements("encoded_frames"),
        "encoded, cache_channel_out, cache_time_out, cache_len_out");
    writeEncoderMetadata(bundle);
}

/// An encoder that only copies the first 7 frames of mel bins into its output ([1, 1024, 7]).
void writeCopyingEncoder(const fs::path& bundle) {
    MlBundleWriter writer(bundle);
    const auto frames = std::to_string(kFrames);
    std::string st;
    st += op("tensor<fp32, [1, 128, " + frames + "]>", "head",
             "slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, [3]>([1, 128, " + frames +
                 "]), x = mel)");
    st += op("tensor<fp32, [1, 1024, " + frames + "]>", "encoded", "tile(reps = tensor<int32, [3]>([1, 8, 1]), x = head)");
    st += op("tensor<fp32, [1, " + frames + ", 1024]>", "encoded_frames",
             "transpose(perm = tensor<int32, [3]>([0, 2, 1]), x = encoded)");
    st += cacheStatements("encoded_frames");
    writer.write("program(1.3)\n{\n    func main<ios17>(" + encoderParameters() + ") {\n" + st + encoderResults + "}\n");
    writeEncoderMetadata(bundle);
}

std::string decoderParameters() {
    return std::string("tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length, ") + kState + " h_in, " +
           kState + " c_in";
}

std::vector<tessaphone::testing::MlFeature> decoderInputs() {
    return {{"token", "Int32", {1, 1}},
            {"token_length", "Int32", {1}},
            {"h_in", "Float32", stateShape},
            {"c_in", "Float32", stateShape}};
}

void writeDecoderAndJoint(const fs::path& folder) {
    using tessaphone::bench::writeJointLogitsStatements;
    using tessaphone::bench::writeLstmDecoderStatements;
    using tessaphone::testing::toneProgram;
    {
        std::mt19937 random(20261215);
        MlBundleWriter writer(folder / "decoder.mlmodelc");
        const auto body = writeLstmDecoderStatements(writer, random, "token", "decoder_out");
        writer.write(toneProgram(decoderParameters(), body, "decoder_out, h_out, c_out"));
        tessaphone::testing::writeMinimalMlMetadata(folder / "decoder.mlmodelc", decoderInputs(),
                                                    {{"decoder_out", "Float32", {1, 640, 1}},
                                                     {"h_out", "Float32", stateShape},
                                                     {"c_out", "Float32", stateShape}});
        tessaphone::testing::writeToneBundleMarker(folder / "decoder.mlmodelc");
    }
    {
        std::mt19937 random(20261216);
        MlBundleWriter writer(folder / "joint.mlmodelc");
        const auto body = writeJointLogitsStatements(writer, random, "encoder", "decoder");
        writer.write(toneProgram("tensor<fp32, [1, 1024, 1]> encoder, tensor<fp32, [1, 640, 1]> decoder", body, "logits"));
        tessaphone::testing::writeMinimalMlMetadata(
            folder / "joint.mlmodelc", {{"encoder", "Float32", {1, kWidth, 1}}, {"decoder", "Float32", {1, 640, 1}}},
            {{"logits", "Float32", {1, 1025}}});
        tessaphone::testing::writeToneBundleMarker(folder / "joint.mlmodelc");
    }
    {
        std::mt19937 random(20261215);
        MlBundleWriter writer(folder / "decoder_joint.mlmodelc");
        auto body = writeLstmDecoderStatements(writer, random, "token", "prediction");
        body += writeJointLogitsStatements(writer, random, "encoder", "prediction");
        writer.write(toneProgram(decoderParameters() + ", tensor<fp32, [1, 1024, 1]> encoder", body, "logits, h_out, c_out"));
        auto inputs = decoderInputs();
        inputs.push_back({"encoder", "Float32", {1, kWidth, 1}});
        tessaphone::testing::writeMinimalMlMetadata(
            folder / "decoder_joint.mlmodelc", inputs,
            {{"logits", "Float32", {1, 1025}}, {"h_out", "Float32", stateShape}, {"c_out", "Float32", stateShape}});
        tessaphone::testing::writeToneBundleMarker(folder / "decoder_joint.mlmodelc");
    }
    nlohmann::ordered_json metadata = {{"chunk_mel_frames", kChunkMelFrames},
                                       {"chunk_ms", 560},
                                       {"pre_encode_cache", kPreEncodeCache},
                                       {"total_mel_frames", kMelFrames},
                                       {"cache_channel_shape", channelShape},
                                       {"cache_time_shape", timeShape}};
    std::ofstream(folder / "metadata.json") << metadata.dump();
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    for (int id = 0; id < 1024; ++id)
        vocabulary[std::to_string(id)] = "\xE2\x96\x81w" + std::to_string(id);
    std::ofstream(folder / "tokenizer.json") << vocabulary.dump();
}

struct Fixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<tessaphone::StreamingNemotronAsrManager> manager;
    std::vector<float> audio;
    size_t position = 0;

    Fixture(bool fullEncoder, bool fused) {
        std::printf("machine: %s, %u hardware threads, load averages %s\n",
                    tessaphone::bench::processorName().c_str(), std::thread::hardware_concurrency(),
                    tessaphone::bench::loadAverages().c_str());
        const auto folder = directory.path() / "set";
        fs::create_directories(folder / "encoder");
        writeDecoderAndJoint(folder);
        if (!fused) fs::remove_all(folder / "decoder_joint.mlmodelc");
        if (fullEncoder)
            writeConformerEncoder(folder / "encoder" / "encoder_int8.mlmodelc");
        else
            writeCopyingEncoder(folder / "encoder" / "encoder_int8.mlmodelc");
        manager = std::make_unique<tessaphone::StreamingNemotronAsrManager>(std::nullopt,
                                                                            tessaphone::NemotronChunkSize::ms560);
        manager->loadModelsFrom(folder);
        audio = tessaphone::bench::sixtySecondsOfToneSpeech();
    }

    /// Appends and processes the next chunk; the stream restarts, untimed, before a minute.
    void processChunk(benchmark::State& state) {
        const auto chunk = static_cast<size_t>(manager->config().chunkSamples());
        if (position + chunk > audio.size()) {
            state.PauseTiming();
            manager->reset();
            position = 0;
            state.ResumeTiming();
        }
        manager->appendSamples(std::span<const float>(audio.data() + position, chunk));
        manager->processBufferedAudio();
        position += chunk;
    }
};

void runChunks(benchmark::State& state, Fixture& fixture) {
    fixture.processChunk(state);  // the first chunk after loading, untimed
    for (auto _ : state)
        fixture.processChunk(state);
    state.counters["fused_decoder"] = fixture.manager->usesFusedDecoder() ? 1 : 0;
    std::printf("load averages after the run: %s\n", tessaphone::bench::loadAverages().c_str());
}

void BM_NemotronChunk560ms(benchmark::State& state) {
    static Fixture fixture(true, true);
    runChunks(state, fixture);
}
BENCHMARK(BM_NemotronChunk560ms)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_NemotronDecodeLoop560ms(benchmark::State& state) {
    static Fixture fixture(false, true);
    runChunks(state, fixture);
}
BENCHMARK(BM_NemotronDecodeLoop560ms)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// For comparison: the same decoding through the split decoder and joint, where a blank frame runs
// the joint alone (the prediction network's output for an unchanged token and state is reused).
void BM_NemotronDecodeLoopSplit560ms(benchmark::State& state) {
    static Fixture fixture(false, false);
    runChunks(state, fixture);
}
BENCHMARK(BM_NemotronDecodeLoopSplit560ms)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

using tessaphone::bench::Measurement;

constexpr double kChunkSeconds = 0.56;

const bool marginRegistered = tessaphone::bench::addRunFigure(
    "nemotron_560ms_realtime_margin", "BM_NemotronChunk560ms/iterations:20/real_time", "x",
    [](const Measurement& run) { return kChunkSeconds / run.realSecondsPerIteration; });

const bool decodeRegistered = tessaphone::bench::addRunFigure(
    "nemotron_decode_ms_per_audio_s", "BM_NemotronDecodeLoop560ms/iterations:200/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0 / kChunkSeconds; });

}  // namespace
