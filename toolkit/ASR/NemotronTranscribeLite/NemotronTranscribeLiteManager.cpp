/*
 * Turns 16 kHz samples into timed words by computing log-mel features of the whole buffer and
 * normalising them per band, then running the encoder over overlapping mel windows and stitching
 * each window's core into one channel-major state sequence. The CTC head then runs over windows of
 * those states, and a greedy decode joins the token pieces into words. Each public entry point
 * takes mutex_ and calls a *Locked method, so the shared mel front end and the model inputs serve
 * one call at a time. transcribeWithSpeakers runs a diarizer on its own thread beside the
 * transcription and labels the words once both finish.
 */
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "platform/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/sys/HostTime.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "toolkit/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone {

namespace ml = platform::ml;
namespace Config = NemotronTranscribeLiteConfig;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

namespace {

// Monotonic clock in seconds; only differences of its readings are stored, as timings.
double now() { return platform::sys::monotonicSeconds(); }

// Checks the table sizes before building, so wrong tables fail when the manager is constructed
// rather than during a transcription: the window must hold 400 values and the filter bank 128 ×
// 257 = 32896.
AudioMelSpectrogram makeFrontEnd(const NemotronTranscribeLiteModels& models) {
    if (static_cast<int64_t>(models.melWindow.size()) != Config::melWindowValues ||
        static_cast<int64_t>(models.melFilterbank.size()) != Config::melFilterbankValues)
        throw ASRError::processingFailed("Unexpected mel table sizes: window " + std::to_string(models.melWindow.size()) +
                                         ", filterbank " + std::to_string(models.melFilterbank.size()));
    // fMax of 8000 Hz is half the 16 kHz sample rate; the window and filter bank are copied from
    // the loaded models.
    return AudioMelSpectrogram({.sampleRate = Config::sampleRate,
                                .nMels = Config::nMels,
                                .nFFT = Config::nFFT,
                                .hopLength = Config::hopLength,
                                .winLength = Config::winLength,
                                .preemph = 0.97f,
                                .padTo = 1,
                                .logFloor = 0x1p-24f,
                                .logFloorMode = AudioMelSpectrogram::LogFloorMode::additive,
                                .windowPeriodic = false,
                                .window = models.melWindow,
                                .filterbank = models.melFilterbank,
                                .fMin = 0,
                                .fMax = 8000,
                                .padValue = 0});
}

// A one-element int32 array, used for the models' enc_len inputs.
std::shared_ptr<MLMultiArray> int32Array(int64_t value) {
    return filledInt32Array({1}, static_cast<int32_t>(value));
}

// Wraps the named arrays as the model's input features and returns its prediction.
std::shared_ptr<ml::MLFeatureProvider> predict(const ml::MLModel& model,
                                               std::map<std::string, std::shared_ptr<MLMultiArray>> arrays) {
    return model.prediction(ml::MLDictionaryFeatureProvider(arrays));
}

// Throws processingFailed with `message` when the named output is absent, so callers never get a
// null array back.
std::shared_ptr<MLMultiArray> requireOutput(const ml::MLFeatureProvider& result, const std::string& name,
                                            const std::string& message) {
    auto array = multiArrayOutput(result, name);
    if (!array) throw ASRError::processingFailed(message);
    return array;
}

std::string shapeText(const MLMultiArray& array) { return ml::formatShape(array.shape()); }

}  // namespace

// models_ is declared before mel_, so it is already filled when makeFrontEnd reads its tables;
// swapping the two declarations would hand the front end a moved-from object.
NemotronTranscribeLiteManager::NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models)
    : models_(std::move(models)), mel_(makeFrontEnd(models_)) {}

std::unique_ptr<NemotronTranscribeLiteManager> NemotronTranscribeLiteManager::load(
    ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler, const DownloadContext& context) {
    return std::make_unique<NemotronTranscribeLiteManager>(
        NemotronTranscribeLiteModels::downloadAndLoad(computeUnits, progressHandler, context));
}

// Both inputs have the full window size (4800 mel frames, 600 encoder frames, since 4800 / 8 =
// 600), and the outputs are discarded.
void NemotronTranscribeLiteManager::warmup() {
    std::lock_guard lock(mutex_);
    predict(*models_.encoder,
            {{"mel", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, Config::nMels, Config::windowMelFrames},
                                                    MLMultiArrayDataType::float32)},
             {"enc_len", int32Array(Config::windowEncoderFrames)}});
    predict(*models_.ctcHead,
            {{"states", std::make_shared<MLMultiArray>(
                            std::vector<int64_t>{1, Config::encoderChannels, Config::windowEncoderFrames},
                            MLMultiArrayDataType::float32)},
             {"enc_len", int32Array(Config::windowEncoderFrames)}});
}

// The file is resampled outside the lock; only the span overload takes mutex_.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter(static_cast<double>(Config::sampleRate));
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

// These public wrappers only take mutex_ and call the *Locked version; the *Locked methods call
// each other and must never lock again.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(audio);
}

std::pair<std::vector<float>, int64_t> NemotronTranscribeLiteManager::encode(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return encodeLocked(audio);
}

std::vector<int32_t> NemotronTranscribeLiteManager::runCtcHead(std::span<const float> states, int64_t frames) {
    std::lock_guard lock(mutex_);
    return runCtcHeadLocked(states, frames);
}

// The caller must hold mutex_. ctcSeconds also covers the greedy decode, and each word's speaker
// is left empty.
NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeLocked(std::span<const float> audio) {
    const double start = now();
    const auto [states, frames] = encodeLocked(audio);
    const double encoded = now();
    const auto ids = runCtcHeadLocked(states, frames);
    NemotronTranscribeLiteResult result;
    for (auto& [wordStart, text] : greedyWords(ids, models_.vocabulary))
        result.words.push_back({std::move(text), wordStart, std::nullopt});
    const double finished = now();
    // For example, 48000 samples give 3.0 seconds.
    result.durationSeconds = static_cast<double>(audio.size()) / static_cast<double>(Config::sampleRate);
    result.timings.encoderSeconds = encoded - start;
    result.timings.ctcSeconds = finished - encoded;
    result.timings.totalSeconds = finished - start;
    return result;
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(
    std::span<const float> audio, const Diarize& diarize, const platform::concurrency::CancellationToken& cancellation) {
    const double start = now();
    // The diarization runs beside the transcription as a child task whose stop token is its
    // cancellation; the caller's cancellation reaches it as well.
    std::promise<SpeakerDiarization> promise;
    auto diarization = promise.get_future();
    // The span is copied as a view, not as data, and `diarize` is captured by reference; both stay
    // valid because the thread is joined on every path before this call returns. Any exception
    // from `diarize` is stored in the promise so that get() rethrows it on this thread.
    std::jthread child([&diarize, audio, promise = std::move(promise)](std::stop_token stop) mutable {
        try {
            promise.set_value(diarize(audio, platform::concurrency::CancellationToken(stop)));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    // Forwards the caller's cancellation to the child's stop token, which the diarizer sees as its
    // own cancellation token.
    const auto forwarded = cancellation.onCancel([&child] { child.request_stop(); });

    NemotronTranscribeLiteResult result;
    // mutex_ is held only for the transcription itself, while the diarizer runs without it.
    try {
        cancellation.throwIfCancelled();
        std::lock_guard lock(mutex_);
        result = transcribeLocked(audio);
    } catch (...) {
        // On a cancellation or transcription failure the diarizer is told to stop and is joined
        // before the error propagates; its own result or error is then dropped.
        child.request_stop();
        child.join();
        throw;
    }
    // Blocks until the diarizer finishes. If it threw, the jthread's destructor requests a stop
    // and joins while the stack unwinds.
    const auto speakers = diarization.get();  // the diarizer's failure is thrown unchanged
    child.join();

    const auto samples = static_cast<int64_t>(audio.size());
    // Rounds mel frames up to encoder frames, as encodeLocked does: 48000 samples → 300 mel frames
    // → (300 + 7) / 8 = 38 encoder frames.
    const int64_t encoderFrames = (samples / Config::hopLength + Config::stack - 1) / Config::stack;
    const auto labels = NemotronTranscribeLiteSpeakers::speakers(result.words, speakers.probabilities,
                                                                 speakers.frameCount, encoderFrames, Config::speakerCount);
    // When fewer labels than words come back, the words past the last label are dropped, so every
    // remaining word carries a speaker.
    const auto labelled = std::min(labels.size(), result.words.size());
    result.words.resize(labelled);
    for (size_t i = 0; i < labelled; ++i) result.words[i].speaker = labels[i];
    result.timings.diarizerSeconds = speakers.seconds;
    // Replaces the transcription-only total, so it includes waiting for the diarizer.
    result.timings.totalSeconds = now() - start;
    return result;
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(
    std::span<const float> audio, ml::MLComputeUnits diarizerComputeUnits, const DownloadContext& context,
    const platform::concurrency::CancellationToken& cancellation) {
    // Loads the offline preset's models on every call and checks the token once loading ends. The
    // reported seconds include the loading. `context` is captured by reference, which holds
    // because the call below joins the thread.
    const Diarize nemotron3 = [diarizerComputeUnits, &context](std::span<const float> samples,
                                                             const platform::concurrency::CancellationToken& token) {
        const double start = now();
        const auto config = Nemotron3Config::offline();
        auto models = Nemotron3Models::loadFromHuggingFace(config, std::nullopt, diarizerComputeUnits, {}, context);
        token.throwIfCancelled();
        Nemotron3Diarizer diarizer(config, std::move(models));
        auto complete = diarizer.processComplete(samples);
        return SpeakerDiarization{std::move(complete.probabilities), complete.frameCount, now() - start};
    };
    return transcribeWithSpeakers(audio, nemotron3, cancellation);
}

// `core` must be positive or the loop never ends, and a non-positive length yields no windows.
// With length 9000, core 4000 and context 400 the windows are [0,4000) fed [0,4400), then
// [4000,8000) fed [3600,8400), then [8000,9000) fed [7600,9000). A fed range is at most core +
// 2·context, which is 4800 mel or 600 encoder frames, the models' input widths.
std::vector<NemotronTranscribeLiteManager::Window> NemotronTranscribeLiteManager::windows(int64_t length, int64_t core,
                                                                                         int64_t context) {
    std::vector<Window> result;
    for (int64_t start = 0; start < length; start += core) {
        const int64_t end = std::min(length, start + core);
        result.push_back({start, end, std::max<int64_t>(0, start - context), std::min(length, end + context)});
    }
    return result;
}

namespace {

/// Per band, the mean and the divisor of the normalisation over the first `valid` frames of
/// frame-major values (accumulated in double, frame by frame so the reads are sequential).
struct BandStatistics {
    // Per-band mean over the valid frames.
    std::vector<double> mean;
    // Per-band standard deviation plus 1e-5, used as the divisor.
    std::vector<double> scale;
};

// Uses two passes, the mean first and then the squared deviations from it. With no valid frames
// both vectors stay zero.
BandStatistics bandStatistics(std::span<const float> frameMajor, int64_t valid, int64_t nMels) {
    BandStatistics statistics{std::vector<double>(static_cast<size_t>(nMels), 0.0),
                              std::vector<double>(static_cast<size_t>(nMels), 0.0)};
    if (valid <= 0) return statistics;
    for (int64_t t = 0; t < valid; ++t) {
        const float* frame = frameMajor.data() + t * nMels;
        for (int64_t band = 0; band < nMels; ++band) statistics.mean[static_cast<size_t>(band)] += frame[band];
    }
    for (auto& mean : statistics.mean) mean /= static_cast<double>(valid);
    std::vector<double> squares(static_cast<size_t>(nMels), 0.0);
    for (int64_t t = 0; t < valid; ++t) {
        const float* frame = frameMajor.data() + t * nMels;
        for (int64_t band = 0; band < nMels; ++band) {
            const double deviation = frame[band] - statistics.mean[static_cast<size_t>(band)];
            squares[static_cast<size_t>(band)] += deviation * deviation;
        }
    }
    for (int64_t band = 0; band < nMels; ++band) {
        // Unbiased variance (divided by valid − 1). A single frame gives 0, and its scale becomes
        // 1e-5.
        const double variance = valid > 1 ? squares[static_cast<size_t>(band)] / static_cast<double>(valid - 1) : 0.0;
        // The epsilon is added to the deviation rather than the variance, which keeps the division
        // finite for a constant band.
        statistics.scale[static_cast<size_t>(band)] = std::sqrt(variance) + 0.00001;
    }
    return statistics;
}

/// The normalised value of band `band` in frame `t`.
float normalized(std::span<const float> frameMajor, const BandStatistics& statistics, int64_t t, int64_t band,
                 int64_t nMels) {
    const auto b = static_cast<size_t>(band);
    // Reads frame-major values at t · nMels + band.
    return static_cast<float>((frameMajor[static_cast<size_t>(t * nMels + band)] - statistics.mean[b]) /
                              statistics.scale[b]);
}

}  // namespace

// Transposes to band-major while normalising. `frames` must be at least `valid`, and frameMajor
// must hold valid · nMels values. Frames from `valid` to `frames` stay 0.
std::vector<float> NemotronTranscribeLiteManager::normalizePerFeature(std::span<const float> frameMajor, int64_t frames,
                                                                      int64_t valid, int64_t nMels) {
    std::vector<float> output(static_cast<size_t>(nMels * frames), 0.0f);
    if (valid <= 0) return output;
    const auto statistics = bandStatistics(frameMajor, valid, nMels);
    for (int64_t band = 0; band < nMels; ++band) {
        float* row = output.data() + band * frames;
        for (int64_t t = 0; t < valid; ++t) row[t] = normalized(frameMajor, statistics, t, band, nMels);
    }
    return output;
}

std::pair<std::vector<float>, int64_t> NemotronTranscribeLiteManager::encodeLocked(std::span<const float> audio) {
    const auto samples = static_cast<int64_t>(audio.size());
    // Requiring 320 samples guarantees at least 2 mel frames, so the unbiased variance has a
    // divisor.
    if (samples < 2 * Config::hopLength) throw ASRError::invalidAudioData();
    const int64_t melFrames = samples / Config::hopLength;
    // One frame more than melFrames is computed with centre padding, but only the first melFrames
    // are used for the statistics and the windows. For example, 16000 samples give 100 used frames
    // out of 101.
    const auto features = mel_.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, melFrames + 1);
    // The features are normalised band by band as each window is filled (the same values as
    // normalizePerFeature, without a second copy of the whole recording's features).
    const auto statistics = bandStatistics(features.mel, melFrames, Config::nMels);

    const int64_t encoderFrames = (melFrames + Config::stack - 1) / Config::stack;
    std::vector<float> states(static_cast<size_t>(Config::encoderChannels * encoderFrames), 0.0f);
    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, Config::nMels, Config::windowMelFrames},
                                                MLMultiArrayDataType::float32);
    // Rows are addressed through the array's own stride, which may exceed the 4800 frames of a
    // row.
    const int64_t rowStride = input->strides()[1];
    std::vector<platform::Float16> halfRow;
    std::vector<float> floatRow;

    for (const auto& window : windows(melFrames, Config::coreMelFrames, Config::contextMelFrames)) {
        auto* destination = static_cast<float*>(input->dataPointer());
        // Zeroing every window matters because the last fed range is usually shorter than 4800
        // frames, and its tail would otherwise keep the previous window's features.
        std::memset(destination, 0, static_cast<size_t>(input->storageSpan()) * sizeof(float));
        const int64_t fed = window.contextEnd - window.contextStart;
        for (int64_t band = 0; band < Config::nMels; ++band) {
            float* row = destination + band * rowStride;
            for (int64_t t = 0; t < fed; ++t)
                row[t] = normalized(features.mel, statistics, window.contextStart + t, band, Config::nMels);
        }
        // enc_len is the fed mel length rounded up to encoder frames; 1400 fed frames give 175.
        const auto result = predict(*models_.encoder, {{"mel", input}, {"enc_len", int32Array((fed + 7) / 8)}});
        const auto output = requireOutput(*result, "states", "Encoder returned no states");

        // Core starts are multiples of 4000 mel frames, so `first` is exact (500 per window), and
        // `source` skips the left context: 0 for the first window and 400 / 8 = 50 for the others.
        // With 9000 mel frames the last window gives first 1000, count 1125 − 1000 = 125 and
        // source 50.
        const int64_t first = (window.start + 7) / 8;
        const int64_t count = (window.end + 7) / 8 - first;
        const int64_t source = (window.start - window.contextStart) / 8;
        const auto& shape = output->shape();
        // Before any read, checks that the output is rank 3 and has the needed channels and
        // frames.
        if (shape.size() != 3 || shape[1] < Config::encoderChannels || shape[2] < source + count)
            throw ASRError::processingFailed("Encoder states of shape " + shapeText(*output) + " are too small: " +
                                             std::to_string(Config::encoderChannels) + " channels of at least " +
                                             std::to_string(source + count) + " frames are needed");
        // Reads use the output's strides, so any memory layout of the states is copied correctly.
        const int64_t channelStride = output->strides()[1];
        const int64_t timeStride = output->strides()[2];
        for (int64_t channel = 0; channel < Config::encoderChannels; ++channel) {
            float* target = states.data() + channel * encoderFrames + first;
            const int64_t base = channel * channelStride + source * timeStride;
            // float16 values are gathered into halfRow, which is reused across channels and
            // windows, and converted in bulk. float32 values are copied directly, and any other
            // type is read element by element through valueAt.
            switch (output->dataType()) {
                case MLMultiArrayDataType::float16: {
                    const auto* values = static_cast<const platform::Float16*>(output->dataPointer());
                    halfRow.resize(static_cast<size_t>(count));
                    for (int64_t k = 0; k < count; ++k) halfRow[static_cast<size_t>(k)] = values[base + k * timeStride];
                    platform::dsp::convertFloat16ToFloat(halfRow, {target, static_cast<size_t>(count)});
                    break;
                }
                case MLMultiArrayDataType::float32: {
                    const auto* values = static_cast<const float*>(output->dataPointer());
                    for (int64_t k = 0; k < count; ++k) target[k] = values[base + k * timeStride];
                    break;
                }
                default:
                    for (int64_t k = 0; k < count; ++k)
                        target[k] = static_cast<float>(output->valueAt(base + k * timeStride));
            }
        }
    }
    return {std::move(states), encoderFrames};
}

// Every id starts as the blank, so a step no window writes decodes as silence. There are two CTC
// steps per encoder frame.
std::vector<int32_t> NemotronTranscribeLiteManager::runCtcHeadLocked(std::span<const float> states, int64_t frames) {
    if (frames < 0 || static_cast<int64_t>(states.size()) < Config::encoderChannels * frames)
        throw ASRError::processingFailed("Encoder states of " + std::to_string(states.size()) + " values do not hold " +
                                         std::to_string(Config::encoderChannels) + " channels of " +
                                         std::to_string(frames) + " frames");
    std::vector<int32_t> ids(static_cast<size_t>(2 * frames), static_cast<int32_t>(Config::blankId));
    auto input = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{1, Config::encoderChannels, Config::windowEncoderFrames}, MLMultiArrayDataType::float32);
    const int64_t rowStride = input->strides()[1];
    for (const auto& window : windows(frames, Config::coreEncoderFrames, Config::contextEncoderFrames)) {
        auto* destination = static_cast<float*>(input->dataPointer());
        std::memset(destination, 0, static_cast<size_t>(input->storageSpan()) * sizeof(float));
        const int64_t fed = window.contextEnd - window.contextStart;
        for (int64_t channel = 0; channel < Config::encoderChannels; ++channel)
            std::copy_n(states.begin() + channel * frames + window.contextStart, fed, destination + channel * rowStride);
        const auto result = predict(*models_.ctcHead, {{"states", input}, {"enc_len", int32Array(fed)}});
        const auto output = requireOutput(*result, "token_ids", "CTC head returned no token_ids");

        // The left context is skipped: offset 0 for the first window and 2 · 50 = 100 for later
        // ones. With 1125 frames the last window feeds [950,1125), 175 frames, and writes 250 ids
        // starting at index 2000.
        const int64_t offset = 2 * (window.start - window.contextStart);
        const int64_t count = 2 * (window.end - window.start);
        const auto& shape = output->shape();
        // The output must hold only its last axis (every other dimension 1), so the last stride
        // indexes the whole array.
        if (shape.empty() || shape.back() < offset + count || output->count() != shape.back())
            throw ASRError::processingFailed("CTC head token_ids of shape " + shapeText(*output) + " are too small: " +
                                             std::to_string(offset + count) + " steps are needed");
        const int64_t stride = output->strides().back();
        for (int64_t k = 0; k < count; ++k) {
            const int64_t element = (offset + k) * stride;
            ids[static_cast<size_t>(2 * window.start + k)] =
                output->dataType() == MLMultiArrayDataType::int32
                    ? static_cast<const int32_t*>(output->dataPointer())[element]
                    : static_cast<int32_t>(output->valueAt(element));
        }
    }
    return ids;
}

std::vector<std::pair<double, std::string>> NemotronTranscribeLiteManager::greedyWords(
    std::span<const int32_t> tokenIds, const std::vector<std::string>& vocabulary) {
    std::vector<std::pair<double, std::string>> words;
    int64_t previous = -1;
    const auto& marker = Config::wordStart;
    for (size_t step = 0; step < tokenIds.size(); ++step) {
        // previous is updated even for blanks, out-of-range ids and skipped ids, so only immediate
        // repeats collapse. For example, 5,5,blank,5 emits piece 5 twice.
        const int64_t id = tokenIds[step];
        const bool skip = id == previous || id == Config::blankId || id < 0 ||
                          id >= static_cast<int64_t>(vocabulary.size());
        previous = id;
        if (skip) continue;
        const auto& piece = vocabulary[static_cast<size_t>(id)];
        // Pieces starting with "<" are dropped without adding text.
        if (piece.starts_with("<")) continue;
        // A piece without the word-start marker extends the last word. Before any word exists, it
        // starts a new word instead.
        if (!piece.empty() && !piece.starts_with(marker) && !words.empty()) {
            words.back().second += piece;
            continue;
        }
        // An empty piece is ignored unless it comes first.
        if (piece.empty() && !words.empty()) continue;
        std::string_view text = piece;
        while (text.starts_with(marker)) text.remove_prefix(marker.size());
        // Leading markers are stripped. The start time is step × 0.04 s, so step 25 gives 1.0 s.
        words.emplace_back(static_cast<double>(step) * Config::ctcFrameSeconds, std::string(text));
    }
    // Drops words whose text stayed empty, such as a bare marker piece that nothing was appended
    // to.
    std::erase_if(words, [](const auto& word) { return word.second.empty(); });
    return words;
}

}  // namespace tessaphone
