/*
 * Decodes a long recording as planned windows, spread over a pool made of the caller's manager and
 * its clones, then joins the per-window tokens into one result. process hands v3-family models
 * with dual-decode arbitration and no mel context to the arbitration path. Otherwise it copies
 * each window's audio on the calling thread, gives it to a free worker through a TaskGroup, and
 * stores each finished window's tokens by window index. Joining splices neighbouring windows,
 * forces rising timestamps, collapses words repeated at seams and can repair gaps; resultOf then
 * turns the tokens into text, timings and confidence.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "platform/concurrency/TaskGroup.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/Shared/ASRConstants.hpp"

namespace tessaphone {

namespace {

constexpr int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr int64_t maxModelSamples = ASRConstants::maxModelSamples;

// Carries the window index so a result lands in its own slot whatever order tasks finish in, and
// the worker index so that worker can go back on the free list.
struct TaskResult {
    int64_t index = 0;
    std::vector<DecodedToken> tokens;
    size_t workerIndex = 0;
};

/// The calling manager plus `count` − 1 clones sharing its models; empty when a clone cannot be made.
std::vector<std::unique_ptr<AsrManager>> makeWorkerClones(const AsrManager& manager, int64_t count,
                                                          const AppLogger& logger) {
    std::vector<std::unique_ptr<AsrManager>> clones;
    // A count of one or less needs no clone, which leaves the pool as the caller alone.
    if (count <= 1) return clones;
    for (int64_t i = 1; i < count; ++i) {
        auto clone = manager.makeWorkerClone();
        // If any clone cannot be made, all clones made so far are dropped and the pool falls back
        // to the caller alone rather than a partial set.
        if (!clone) return {};
        clones.push_back(std::move(clone));
    }
    logger.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return clones;
}

// Each window starts from a fresh decoder state, so windows do not depend on each other and can
// run in any order on any worker.
TaskResult decodeWindow(const ChunkProcessor::PlannedWindow& window, std::vector<float> samples,
                        AsrManager& worker, size_t workerIndex, int64_t layers,
                        std::optional<Language> language,
                        const platform::concurrency::CancellationToken& cancellation) {
    auto state = TdtDecoderState::make(layers);
    const auto n = static_cast<int64_t>(samples.size());
    if (n == 0) return {window.index, {}, workerIndex};
    // Short windows are zero-padded to the model's fixed input length, while originalLength still
    // carries the real count n.
    if (n < maxModelSamples) samples.resize(static_cast<size_t>(maxModelSamples), 0.0f);

    AsrManager::WindowArguments arguments;
    arguments.originalLength = n;
    // Frames of real audio after the context prefix, rounded up: one sample more than ten frames
    // past the context counts as eleven frames.
    arguments.actualAudioFrames = (n - window.contextSamples + frameSamples - 1) / frameSamples;
    arguments.contextFrameAdjustment = window.contextSamples / frameSamples;
    arguments.isLastChunk = window.isLastChunk;
    arguments.language = language;
    arguments.cancellation = cancellation;
    // Without warm-up the window's first frame is its start. With warm-up the offset counts from
    // the earlier read start, tokens before the start frame are held back, and the time index
    // restarts at zero.
    if (window.warmupSamples == 0) {
        arguments.globalFrameOffset = window.start / frameSamples;
    } else {
        arguments.globalFrameOffset =
            (window.start - std::max(window.warmupSamples, window.contextSamples)) / frameSamples;
        arguments.emitTokensAfterGlobalFrame = window.start / frameSamples;
        arguments.initialTimeIndexOverride = 0;
    }
    auto result = worker.executeMLInferenceWithTimings(samples, state, arguments);
    const auto& h = result.hypothesis;
    TaskResult task{window.index, {}, workerIndex};
    if (h.ySequence.empty() || result.encoderSequenceLength == 0) return task;
    // Tokens, timestamps and confidences must pair one to one; durations are optional and become
    // zero when their count differs.
    if (h.timestamps.size() != h.ySequence.size() || h.tokenConfidences.size() != h.ySequence.size())
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    const bool withDurations = h.tokenDurations.size() == h.ySequence.size();
    task.tokens.reserve(h.ySequence.size());
    for (size_t i = 0; i < h.ySequence.size(); ++i)
        task.tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i],
                               withDurations ? h.tokenDurations[i] : 0});
    return task;
}

// True for an empty string or one made only of whitespace.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

}  // namespace

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  const platform::concurrency::CancellationToken& cancellation) const {
    // pool[0] is always the caller; the worker indexes below are positions in this vector.
    const auto clones = makeWorkerClones(manager, manager.parallelChunkConcurrency(), logger);
    std::vector<AsrManager*> pool{&manager};
    for (const auto& clone : clones)
        pool.push_back(clone.get());

    const int64_t layers = manager.decoderLayerCount();
    const bool melContext = manager.melChunkContext();
    const auto version = manager.modelVersion();
    // Arbitration needs all three conditions: the flag, no mel context, and a known version of the
    // v3 family.
    if (manager.dualDecodeArbitration() && !melContext && version && isV3Family(*version))
        return processWithDualDecodeArbitration(manager, pool, layers, maxModelSamples, startTime,
                                                progressHandler, language, cancellation);
    const auto windowPlan = plan(melContext, version, manager.hasEncoderLadder());
    const auto& windows = windowPlan.windows;
    const auto& frames = windowPlan.frames;
    const auto windowCount = static_cast<int64_t>(windows.size());
    const bool realign = manager.seamTimingRealignment();

    std::vector<std::optional<std::vector<DecodedToken>>> results(windows.size());
    {
        platform::concurrency::TaskGroup<TaskResult> group(pool.size(), cancellation);
        std::deque<size_t> freeWorkers;
        for (size_t i = 0; i < pool.size(); ++i)
            freeWorkers.push_back(i);
        size_t inFlight = 0;
        // Runs on this thread as results arrive, so reportWindow is called in completion order,
        // not window order.
        auto handle = [&](TaskResult result) {
            const auto index = static_cast<size_t>(result.index);
            freeWorkers.push_back(result.workerIndex);
            --inFlight;
            std::vector<int64_t> ids;
            for (const auto& token : result.tokens)
                ids.push_back(token.token);
            manager.reportWindow(result.index, windowCount, frames[index].decodeStart, frames[index].end,
                                 ids);
            results[index] = std::move(result.tokens);
        };
        auto handleNext = [&] {
            if (auto result = group.next()) handle(std::move(*result));
        };

        for (const auto& window : windows) {
            cancellation.throwIfCancelled();
            // Reading starts the larger of warm-up and context before the window start. For
            // example, start 200000, warm-up 0, context 40000 and audioEnd 440000 read 280000
            // samples from 160000.
            const int64_t from = window.start - std::max(window.warmupSamples, window.contextSamples);
            std::vector<float> samples(static_cast<size_t>(std::max<int64_t>(0, window.audioEnd - from)));
            if (!samples.empty())
                sampleSource->copySamples(samples, from, static_cast<int64_t>(samples.size()));

            // When every worker is busy, wait for one task to finish; that returns its worker to
            // the free list before a new task is added.
            if (freeWorkers.empty() && inFlight > 0) handleNext();
            // If waiting freed no worker, worker 0 is taken so the window still gets one.
            if (freeWorkers.empty()) freeWorkers.push_back(0);
            const size_t workerIndex = freeWorkers.front();
            freeWorkers.pop_front();
            AsrManager* worker = pool[workerIndex];
            group.add([window, samples = std::move(samples), worker, workerIndex, layers,
                       language](platform::concurrency::CancellationToken token) mutable {
                return decodeWindow(window, std::move(samples), *worker, workerIndex, layers, language,
                                    token);
            });
            ++inFlight;
            // Progress follows windows handed out, not windows finished, and skips the last
            // window. A chunkEnd of 480000 out of 960000 samples reports 0.5, and a NaN from zero
            // over zero reports 0.
            if (progressHandler && !window.isLastChunk) {
                double progress = static_cast<double>(window.chunkEnd) / static_cast<double>(totalSamples);
                progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
                progressHandler(progress);
            }
            // Waiting again after adding keeps no more tasks in flight than there are workers.
            if (freeWorkers.empty() && inFlight > 0) handleNext();
        }
        while (inFlight > 0) {
            cancellation.throwIfCancelled();
            handleNext();
        }
    }

    // Results are gathered in window order, which the splicing below relies on.
    std::vector<std::vector<DecodedToken>> outputs;
    for (auto& result : results)
        if (result) outputs.push_back(std::move(*result));

    std::vector<DecodedToken> tokens;
    if (outputs.size() == 1) {
        tokens = enforceMonotonicTimestamps(std::move(outputs[0]));
    } else if (outputs.size() > 1) {
        const auto vocabulary = manager.vocabulary();
        // The Japanese model gets no splice-safe token set.
        const bool japanese = version == AsrModelVersion::tdtJa;
        const auto safe = japanese ? std::nullopt : spliceSafeTokenIds(vocabulary);
        const auto caseMap = caseVariantCanonicalIds(vocabulary);
        std::vector<DecodedToken> merged = std::move(outputs[0]);
        for (size_t k = 1; k < outputs.size(); ++k) {
            std::optional<SeamWindows> seam;
            // Seam realignment, when enabled, gets the frame ranges of windows k−1 and k.
            if (realign) seam = SeamWindows{frames[k - 1], frames[k]};
            merged = mergeChunks(std::move(merged), outputs[k], safe, caseMap, seam);
        }
        tokens = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary);
        // Gap repair needs at least two tokens and the manager's setting, and it is given the same
        // worker pool.
        if (tokens.size() > 1 && manager.seamGapRepair()) {
            const float threshold = adaptiveSpeechRmsThreshold();
            tokens = repairSeamGaps(tokens, pool, layers, maxModelSamples, manager.encoderLadderSeconds(),
                                    manager.seamGapRepairMinGapSeconds(), threshold,
                                    japanese ? std::nullopt : spliceSafeTokenIds(vocabulary), vocabulary,
                                    language, cancellation);
        }
    }

    ASRResult result = resultOf(manager, tokens);
    result.processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return result;
}

// Splits the tokens into parallel arrays so droppingUnknownTokens can filter all four together;
// text, timings and confidence then come only from what it kept.
ASRResult ChunkProcessor::resultOf(AsrManager& manager, const std::vector<DecodedToken>& tokens) const {
    std::vector<int64_t> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const auto& token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    auto kept = manager.droppingUnknownTokens(ids, timestamps, confidences, durations);
    ASRResult result;
    result.text = manager.convertTokensToText(kept.tokenIds);
    result.tokenTimings =
        manager.createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    result.confidence = manager.calculateConfidence(static_cast<int64_t>(kept.tokenIds.size()),
                                                    isBlank(result.text), kept.confidences);
    // Duration covers all the audio, not only the kept tokens: 480000 samples at 16000 Hz give 30
    // seconds.
    result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
    return result;
}

}  // namespace tessaphone
