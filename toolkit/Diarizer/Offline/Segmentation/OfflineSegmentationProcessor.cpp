/*
 * Runs the segmentation model over overlapping windows of the whole recording and turns each
 * window's per-frame class scores into log-probabilities and hard weights for three local
 * speakers. WindowCursor hands out window starts batch by batch. populateWindow fills each batch
 * row and reuses the overlap with the row before it, or, through WindowReader, with the window
 * kept from the previous call. segmentationScores picks the scores array from each prediction.
 * Each decoded window goes to the optional chunk handler and then into the returned output in
 * start order, while SegmentationStatistics gathers counts that are logged once after the last
 * batch.
 */
#include "toolkit/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Utils/ProfilingLine.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The powerset table's speaker indices 0 to 2 index the weight rows, which have this many entries.
constexpr int64_t localSpeakers = 3;
// Thresholds for the winning-probability histogram; a frame counts in every bin whose threshold
// its probability reaches, so the bins are cumulative (a frame at 0.96 adds to 0.5 through 0.95).
constexpr std::array<float, 9> probabilityBins = {0.5f,  0.7f,  0.8f,   0.9f,  0.95f,
                                                  0.98f, 0.99f, 0.995f, 0.999f};

// Fixed-point text with `decimals` digits after the point, e.g. fixed(0.12345, 3) gives "0.123";
// used only for log lines.
std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Renders names as ["a", "b"] for the missing-output error; an empty set gives "[]".
std::string quotedList(const std::set<std::string>& names) {
    std::string text = "[";
    bool first = true;
    for (const auto& name : names) {
        text += (first ? "\"" : ", \"") + name + "\"";
        first = false;
    }
    return text + "]";
}

/// The statistics of one run, logged at its end.
struct SegmentationStatistics {
    // Only the first eight classes are tracked here, matching the eight powerset entries; wider
    // outputs are not counted.
    std::array<double, 8> classProbabilitySums{};
    std::array<int64_t, 8> classFrames{};
    int64_t winningFrames = 0;
    double winningSum = 0;
    // The minimum starts at 1 and the maximum at 0, so the first winning frame sets both.
    double winningMinimum = 1.0;
    double winningMaximum = 0.0;
    std::array<int64_t, probabilityBins.size()> winningBins{};
    double emptyClassSum = 0;
    int64_t maskSpeechFrames = 0;
};

/// The window starts of the whole recording, handed out batch by batch.
class WindowCursor {
public:
    WindowCursor(int64_t totalSamples, int64_t step) : total_(totalSamples), step_(step) {}

    // Returns up to batchSize starts, continuing from the last call; an empty result means every
    // start has been handed out, or that batchSize is 0 or less.
    std::vector<int64_t> nextBatch(int64_t batchSize) {
        std::vector<int64_t> starts;
        while (static_cast<int64_t>(starts.size()) < batchSize && next_ < total_) {
            starts.push_back(next_);
            // Jumping to total_ once the next start would pass total_ - step_ avoids adding past
            // the end; e.g. total 100 and step 40 give starts 0, 40 and 80, then next_ becomes 100
            // and the cursor is exhausted.
            next_ = next_ > total_ - step_ ? total_ : next_ + step_;
        }
        return starts;
    }

private:
    int64_t total_;
    int64_t step_;
    int64_t next_ = 0;
};

/// Fills `window` with the samples from `start` on, zeros past the end of the source. When
/// `previous` holds the window one step earlier, only the new tail is read from the source.
void populateWindow(const AudioSampleSource& source, std::span<float> window, int64_t start,
                    const float* previous, int64_t step) {
    const auto w = static_cast<int64_t>(window.size());
    int64_t kept = 0;
    // The overlap is reused only when the step is shorter than the window; the previous window's
    // samples from `step` on are this window's first w - step samples.
    if (previous != nullptr && step < w) {
        kept = w - step;
        // memmove rather than memcpy, because WindowReader passes the same buffer as both source
        // and destination.
        std::memmove(window.data(), previous + step, static_cast<size_t>(kept) * sizeof(float));
    }
    const int64_t wanted = w - kept;
    const int64_t from = start + kept;
    // The source writes min(wanted, samples left) values and leaves the rest as it was.
    const int64_t written = std::clamp<int64_t>(source.sampleCount() - from, 0, wanted);
    source.copySamples(window.subspan(static_cast<size_t>(kept)), from, wanted);
    // The zeros overwrite whatever the buffer held past the written samples, which in a pooled
    // batch buffer or the reused reader buffer can be an earlier window.
    std::fill(window.begin() + kept + written, window.end(), 0.0f);
}

/// The window buffer kept across batches, for batch inputs whose rows are not consecutive values.
class WindowReader {
public:
    WindowReader(const AudioSampleSource& source, int64_t windowSamples, int64_t step)
        : source_(source), window_(static_cast<size_t>(windowSamples), 0.0f), step_(step) {}

    const std::vector<float>& populate(int64_t start) {
        // The reader is kept across batches, so the first window of a batch can still reuse the
        // last window of the batch before; any other gap reads the whole window afresh.
        const bool follows = previous_ >= 0 && start - previous_ == step_;
        populateWindow(source_, window_, start, follows ? window_.data() : nullptr, step_);
        previous_ = start;
        return window_;
    }

private:
    const AudioSampleSource& source_;
    std::vector<float> window_;
    int64_t step_;
    int64_t previous_ = -1;
};

/// The scores array of a batch's output: "segments", else "log_probs", else the first multi-array.
std::shared_ptr<MLMultiArray> segmentationScores(const platform::ml::MLFeatureProvider& output) {
    // Named outputs are tried first; a feature that exists but is not a multi-array is passed
    // over.
    for (const char* name : {"segments", "log_probs"}) {
        const auto value = output.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    // The fallback goes in the order featureNames gives, and the same names appear in the error
    // when none of them holds a multi-array.
    const auto names = output.featureNames();
    for (const auto& name : names) {
        const auto value = output.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: " + quotedList(names));
}

}  // namespace

// The powerset table maps a class index to its active local speakers: 0 none, 1-3 single speakers,
// 4-6 pairs, 7 all three.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

void OfflineSegmentationProcessor::emitProfileLog(std::string_view message) {
    // Created once, on the first call, and shared by every later call.
    static const AppLogger profilingLogger("OfflineSegmentation");
    writeProfilingLine(message, profilingLogger);
}

SegmentationOutput OfflineSegmentationProcessor::process(
    const AudioSampleSource& audioSource, const std::shared_ptr<platform::ml::MLModel>& segmentationModel,
    const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler,
    const platform::concurrency::CancellationToken& token) const {
    const int64_t totalSamples = audioSource.sampleCount();
    // A source with no samples at all is reported as no speech rather than as a processing fault.
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const int64_t windowSamples = config.samplesPerWindow();
    const int64_t step = config.samplesPerStep();
    const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const float onset = config.segmentation.speechOnsetThreshold;
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(windowSamples) +
                  ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(totalSamples));

    try {
        // Warm-up prediction on a pooled buffer of one window; the pool key carries the window
        // size, so different configurations get separate buffers. Any failure here, from the pool
        // or the model, is only logged and the run goes on.
        auto warmup =
            memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowSamples),
                                              {1, 1, windowSamples}, MLMultiArrayDataType::float32);
        // Zeroed because a pooled buffer may still hold earlier contents.
        resetData(*warmup, 0);
        (void)segmentationModel->prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::withMultiArray(warmup)}}));
    } catch (...) {
        logger_.debug("Segmentation warmup skipped due to error: " + describe(std::current_exception()));
    }

    SegmentationOutput output;
    output.numSpeakers = localSpeakers;
    SegmentationStatistics statistics;
    WindowCursor cursor(totalSamples, step);
    // Created only when a batch buffer is not contiguous float32, and then kept for the rest of
    // the run.
    std::optional<WindowReader> reader;
    const auto tableSize = static_cast<int64_t>(powerset_.size());
    // Cleared once the handler answers stop; later windows still go into the output but no longer
    // reach the handler.
    bool handlerActive = static_cast<bool>(chunkHandler);
    double prepareTotal = 0;
    double predictionTotal = 0;
    // Overwritten by each batch, so the reported frame count and frame duration are the last
    // batch's.
    int64_t framesPerWindow = 0;
    bool firstBatch = true;
    // Reused across batches and frames so their storage is not reallocated each time.
    std::vector<float> scores;
    std::vector<float> probabilities;

    for (;;) {
        token.throwIfCancelled();
        // An empty first batch happens only when batchSize is 0 or less, since totalSamples is
        // positive and the first start is 0.
        const auto starts = cursor.nextBatch(config.segmentation.batchSize);
        if (starts.empty()) {
            if (firstBatch)
                throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        firstBatch = false;
        const auto n = static_cast<int64_t>(starts.size());
        // The key carries the batch size, so a shorter final batch uses its own buffer rather than
        // the full-size one.
        auto input = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(windowSamples),
            {n, 1, windowSamples}, MLMultiArrayDataType::float32);
        const auto prepareStart = Clock::now();
        // The direct path needs consecutive float32 rows, so that row i can be addressed as rows +
        // i * windowSamples; otherwise each window is built in the reader's buffer and written
        // through writeFloats.
        if (input->isContiguous() && input->dataType() == MLMultiArrayDataType::float32) {
            // Straight into the batch: a window one step after the row above it copies that row's
            // overlap and reads only its new tail.
            auto* rows = static_cast<float*>(input->dataPointer());
            for (int64_t i = 0; i < n; ++i) {
                const int64_t start = starts[static_cast<size_t>(i)];
                // The first row of every batch has no row above it and is read in full on this
                // path.
                const bool follows = i > 0 && start - starts[static_cast<size_t>(i - 1)] == step;
                populateWindow(audioSource,
                               std::span<float>(rows + i * windowSamples, static_cast<size_t>(windowSamples)),
                               start, follows ? rows + (i - 1) * windowSamples : nullptr, step);
            }
        } else {
            if (!reader) reader.emplace(audioSource, windowSamples, step);
            for (int64_t i = 0; i < n; ++i) {
                const auto& window = reader->populate(starts[static_cast<size_t>(i)]);
                platform::ml::writeFloats(window.data(), windowSamples, *input, i * windowSamples);
            }
        }
        prepareTotal += millisecondsSince(prepareStart);

        const ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue::withMultiArray(input)}});
        std::shared_ptr<platform::ml::MLFeatureProvider> prediction;
        {
            const auto interval = signposter_.beginInterval("Segmentation Model Prediction");
            // Checked again just before the call, so a cancellation during preparation does not
            // start a prediction.
            token.throwIfCancelled();
            const auto predictionStart = Clock::now();
            prediction = segmentationModel->prediction(provider);
            predictionTotal += millisecondsSince(predictionStart);
        }

        const auto array = segmentationScores(*prediction);
        const auto& shape = array->shape();
        // Accepts [F, C] for a single window or [n, F, C]; a class dimension of 0 is rejected
        // here.
        if ((shape.size() != 2 && shape.size() != 3) || shape.back() < 1)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                            platform::ml::formatShape(shape));
        const int64_t windows = shape.size() == 3 ? shape[0] : 1;
        const int64_t frames = shape[shape.size() - 2];
        const int64_t classes = shape.back();
        // A 2-D output counts as one window, so it passes only when the batch held exactly one
        // input.
        if (windows != n)
            throw OfflineDiarizationError::processingFailed("Segmentation batch produced " +
                                                            std::to_string(windows) + " windows for " +
                                                            std::to_string(n) + " inputs");
        // Only logged; a winning class beyond the table is mapped to its last entry below.
        if (classes > tableSize)
            logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                          std::to_string(tableSize) + " powerset entries available");
        // Through the strides, 16-bit floats widened.
        scores.resize(static_cast<size_t>(array->count()));
        platform::ml::copyToContiguous(*array, scores.data(), MLMultiArrayDataType::float32);
        framesPerWindow = frames;
        // E.g. a 10 s window with 500 frames gives 0.02 s per frame.
        const double frameDuration = windowSeconds / static_cast<double>(frames);

        for (int64_t b = 0; b < windows; ++b) {
            // The index counts windows across all batches, since output.logProbs grows by one per
            // window.
            const int64_t chunkIndex = static_cast<int64_t>(output.logProbs.size());
            // Offsets are in seconds; e.g. start 16000 at 16000 Hz is 1.0 s.
            output.chunkOffsets.push_back(static_cast<double>(starts[static_cast<size_t>(b)]) / sampleRate);
            std::vector<std::vector<float>> logProbs(static_cast<size_t>(frames));
            std::vector<std::vector<float>> weights(static_cast<size_t>(frames),
                                                    std::vector<float>(localSpeakers, 0.0f));
            std::array<int64_t, localSpeakers> speakerFrames{};
            for (int64_t f = 0; f < frames; ++f) {
                const float* row = scores.data() + (b * frames + f) * classes;
                const std::span<const float> rowSpan(row, static_cast<size_t>(classes));
                // On a tie the first highest raw score wins; the argmax of the raw scores is also
                // the argmax of the probabilities, because normalising subtracts one constant.
                const auto best =
                    static_cast<int64_t>(std::max_element(rowSpan.begin(), rowSpan.end()) - rowSpan.begin());
                // Log-softmax: subtracting the log-sum-exp makes the row's probabilities sum to 1;
                // e.g. scores [0, ln 3] give normaliser ln 4 and probabilities 0.25 and 0.75.
                const float normaliser = VDSPOperations::logSumExp(rowSpan);
                auto& logRow = logProbs[static_cast<size_t>(f)];
                logRow.resize(static_cast<size_t>(classes));
                probabilities.resize(static_cast<size_t>(classes));
                for (int64_t c = 0; c < classes; ++c) {
                    logRow[static_cast<size_t>(c)] = row[c] - normaliser;
                    probabilities[static_cast<size_t>(c)] = std::exp(logRow[static_cast<size_t>(c)]);
                }
                // Only the first eight classes are summed into the statistics, whatever the
                // model's class count.
                for (int64_t c = 0; c < std::min<int64_t>(classes, 8); ++c)
                    statistics.classProbabilitySums[static_cast<size_t>(c)] +=
                        probabilities[static_cast<size_t>(c)];
                if (best < 8) ++statistics.classFrames[static_cast<size_t>(best)];
                // A winning class past the table is clamped to its last entry, all three speakers.
                const int64_t cls = std::min<int64_t>(best, tableSize - 1);
                const auto& active = powerset_[static_cast<size_t>(cls)];
                // The weights are hard: 1 for each speaker in the winning class and 0 otherwise;
                // the probabilities do not scale them.
                for (const auto speaker : active)
                    weights[static_cast<size_t>(f)][static_cast<size_t>(speaker)] = 1.0f;
                // The winning statistics cover only frames whose class has at least one speaker;
                // frames won by class 0 are skipped.
                if (!active.empty()) {
                    const double p = cls < classes ? probabilities[static_cast<size_t>(cls)] : 0.0;
                    ++statistics.winningFrames;
                    statistics.winningSum += p;
                    statistics.winningMinimum = std::min(statistics.winningMinimum, p);
                    statistics.winningMaximum = std::max(statistics.winningMaximum, p);
                    for (size_t bin = 0; bin < probabilityBins.size(); ++bin)
                        if (p >= probabilityBins[bin]) ++statistics.winningBins[bin];
                    // Sums the non-speech class's probability over the frames that were assigned
                    // speakers.
                    statistics.emptyClassSum += probabilities[0];
                }
                // The speech probability is the complement of class 0, clamped against rounding
                // just outside [0, 1].
                const double speech = std::clamp(1.0 - static_cast<double>(probabilities[0]), 0.0, 1.0);
                if (speech >= onset) ++statistics.maskSpeechFrames;
                // With weights of 0 or 1 and an onset in (0, 1], this counts the frames where each
                // speaker is active; it feeds only the chunk 0 debug line.
                for (int64_t s = 0; s < localSpeakers; ++s)
                    if (weights[static_cast<size_t>(f)][static_cast<size_t>(s)] >= onset)
                        ++speakerFrames[static_cast<size_t>(s)];
            }
            if (handlerActive) {
                // The handler sees the rows in place; they move on into the output afterwards.
                SegmentationChunk chunk{chunkIndex, output.chunkOffsets.back(), frameDuration,
                                        std::move(logProbs), std::move(weights)};
                // Any answer other than stop keeps the handler active for the next window.
                if (chunkHandler(std::as_const(chunk)) == SegmentationChunkContinuation::stop)
                    handlerActive = false;
                logProbs = std::move(chunk.logProbs);
                weights = std::move(chunk.speakerWeights);
            }
            output.logProbs.push_back(std::move(logProbs));
            output.speakerWeights.push_back(std::move(weights));
            // Logged only for the first window of the run.
            if (chunkIndex == 0)
                logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(speakerFrames[0]) + ", " +
                              std::to_string(speakerFrames[1]) + ", " + std::to_string(speakerFrames[2]) +
                              "]");
        }
        // Checked after a batch is fully decoded, so a cancellation that arrives during the
        // handler calls ends the run before the next batch.
        token.throwIfCancelled();
    }

    const auto windows = static_cast<int64_t>(output.logProbs.size());
    int64_t counted = 0;
    // The total covers only frames whose winning class is below 8.
    for (const auto count : statistics.classFrames)
        counted += count;
    if (counted > 0) {
        const auto all = static_cast<double>(counted);
        // speechFrames are the counted frames whose winning class is not 0; avgNonSpeechProb
        // divides the class-0 probability sum by the counted frames.
        logger_.debug(
            "Segmentation histogram: speechFrames=" + std::to_string(counted - statistics.classFrames[0]) +
            " totalFrames=" + std::to_string(counted) +
            " speechRatio=" + fixed(static_cast<double>(counted - statistics.classFrames[0]) / all, 3) +
            " avgNonSpeechProb=" + fixed(statistics.classProbabilitySums[0] / all, 3));
    }
    const double frameDuration = windowSeconds / static_cast<double>(framesPerWindow);
    if (framesPerWindow * windows > 0) {
        // Counts every window at the last batch's frame count.
        const auto total = framesPerWindow * windows;
        logger_.debug(
            "Segmentation mask speech frames = " + std::to_string(statistics.maskSpeechFrames) + " / " +
            std::to_string(total) + " (ratio=" +
            fixed(static_cast<double>(statistics.maskSpeechFrames) / static_cast<double>(total), 3) +
            ", speechSeconds≈" + fixed(static_cast<double>(statistics.maskSpeechFrames) * frameDuration, 1) +
            "s)");
    }
    if (statistics.winningFrames > 0) {
        const auto count = static_cast<double>(statistics.winningFrames);
        logger_.debug("Winning speaker probability stats: count=" + std::to_string(statistics.winningFrames) +
                      ", avg=" + fixed(statistics.winningSum / count, 3) + ", min=" +
                      fixed(statistics.winningMinimum, 3) + ", max=" + fixed(statistics.winningMaximum, 3));
        std::string bins;
        // Each bin reads "≥threshold:count", and the counts are cumulative as described above.
        for (size_t bin = 0; bin < probabilityBins.size(); ++bin)
            bins += (bin > 0 ? ", " : "") + std::string("≥") + fixed(probabilityBins[bin], 3) + ":" +
                    std::to_string(statistics.winningBins[bin]);
        logger_.debug("Winning probability distribution " + bins);
        logger_.debug("Empty-class probability on speech frames: avg=" +
                      fixed(statistics.emptyClassSum / count, 3));
    }
    if (windows > 0) {
        const auto perWindow = static_cast<double>(windows);
        const std::string timings = "Segmentation timings: windows=" + std::to_string(windows) +
                                    " prepareTotal=" + fixed(prepareTotal, 2) +
                                    "ms (perWindow=" + fixed(prepareTotal / perWindow, 4) +
                                    "ms) predictionTotal=" + fixed(predictionTotal, 2) +
                                    "ms (perWindow=" + fixed(predictionTotal / perWindow, 4) + "ms)";
        // The same timing text goes to the debug log and, through emitProfileLog, to standard
        // error as one profiling line.
        logger_.debug(timings);
        emitProfileLog(timings);
    }
    // numChunks equals the lengths of logProbs, speakerWeights and chunkOffsets, since each window
    // pushes one entry to each.
    output.numChunks = windows;
    output.numFrames = framesPerWindow;
    output.frameDuration = frameDuration;
    return output;
}

}  // namespace tessaphone
