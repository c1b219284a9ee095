/*
 * Drives the model chunk by chunk and passes each output through the state updater, which keeps
 * the speaker cache and FIFO in `state_`. Two paths share `runChunk`. `processComplete` computes
 * the mel features of a whole recording at once and cuts them with a feature loader. The streaming
 * path (`appendAudio`, then `processBufferedAudio` or `finishStream`) pulls chunks from the front
 * end. `runChunk` turns mel-frame context offsets into encoder frames, runs the split or
 * monolithic graph, and adds stage timings to an optional profile. Streamed output frames are
 * counted in `streamedFrameCount_` so the final chunks can be trimmed to the mel frames actually
 * computed; `processComplete` first resets the streaming side, dropping any stream in progress.
 */
#include "toolkit/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>

#include "platform/sys/HostTime.hpp"

namespace tessaphone {

namespace {

using Clock = std::chrono::steady_clock;

using platform::sys::secondsSince;

}  // namespace

// Member order matters here: `config_` and `models_` are declared before `updater_` and `state_`,
// so they are already moved in when the updater takes the config and `models_.silenceEmbedding`.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding),
      state_(config_),
      frontend_(config_),
      wholeRecordingMel_(Nemotron3StreamingFrontend::melSettings(0.97f)) {}

// Rebuilds the speaker state from the config and clears the front end, the finish and warning
// flags, the streamed count and any undelivered results; the models and `lastProfile_` are kept.
void Nemotron3Diarizer::resetStreamingSide() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    warnedAfterFinish_ = false;
    streamedFrameCount_ = 0;
    undelivered_.clear();
}

void Nemotron3Diarizer::reset() {
    resetStreamingSide();
}

// Left context is rounded to the nearest encoder frame and right context rounded up: with f = 8, a
// left offset of 12 mel frames gives (12 + 4) / 8 = 1 and 11 gives 1, while a right offset of 9
// gives (9 + 7) / 8 = 2.
Nemotron3ChunkResult Nemotron3Diarizer::runChunk(std::span<const float> features, int64_t length,
                                                 int64_t leftOffsetMel, int64_t rightOffsetMel,
                                                 PipelineProfile* profile) {
    const int64_t f = config_.subsamplingFactor;
    const int64_t lc = (leftOffsetMel + f / 2) / f;
    const int64_t rc = (rightOffsetMel + f - 1) / f;
    const auto start = Clock::now();
    auto output = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                     : models_.run(features, length, state_, config_);
    const auto inferred = Clock::now();
    // The update mutates `state_` (cache and FIFO), so it must finish before the next chunk runs,
    // which reads that state as model input.
    auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                  output.highResPredictions, lc, rc);
    if (profile) {
        profile->inferenceSeconds += std::chrono::duration<double>(inferred - start).count();
        profile->inputPrepSeconds += output.inputPrepSeconds;
        profile->predictSeconds += output.predictSeconds;
        profile->readbackSeconds += output.readbackSeconds;
        // The state-update time is measured from the end of inference to after `update` returned.
        profile->stateUpdateSeconds += secondsSince(inferred);
    }
    return result;
}

// `padded` outlives the call below because `chunkFeatures` points into it until the return; longer
// input is passed on untrimmed.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, int64_t chunkMelLength,
                                             int64_t leftOffsetMel, int64_t rightOffsetMel) {
    const auto size = static_cast<size_t>(config_.chunkMelFrames() * config_.melFeatures);
    std::vector<float> padded;
    if (chunkFeatures.size() < size) {
        padded.assign(chunkFeatures.begin(), chunkFeatures.end());
        padded.resize(size, 0.0f);
        chunkFeatures = padded;
    }
    // The lengths are nested: length in [0, chunkMelFrames], left in [0, length], right in [0,
    // length − left]; for example length 100, left 80 and right 50 give right = 20.
    const int64_t length = std::clamp<int64_t>(chunkMelLength, 0, config_.chunkMelFrames());
    const int64_t left = std::clamp<int64_t>(leftOffsetMel, 0, length);
    const int64_t right = std::clamp<int64_t>(rightOffsetMel, 0, length - left);
    return runChunk(chunkFeatures, length, left, right, nullptr);
}

Nemotron3Diarizer::CompleteResult Nemotron3Diarizer::processComplete(std::span<const float> audio,
                                                                     const std::optional<std::vector<bool>>& speechMask) {
    const auto totalStart = Clock::now();
    resetStreamingSide();
    PipelineProfile profile;
    auto melStart = Clock::now();
    // Features of the whole recording are computed once and then owned by the loader, which cuts
    // chunks from them.
    auto features = wholeRecordingMel_.computeFlatTransposed(audio, 0.0f);
    profile.melSeconds = secondsSince(melStart);
    const int64_t featLength = features.melLength;
    const int64_t featSeqLength = features.melLength > 0 ? features.numFrames : 0;
    Nemotron3FeatureLoader loader(config_, std::move(features.mel), featLength, featSeqLength);

    const int64_t f = config_.subsamplingFactor;
    const int64_t s = config_.numSpeakers;
    std::vector<float> output;
    while (true) {
        // The core's first mel frame is read before `next()` advances `startFeat`, so the mask
        // check below covers this chunk's core.
        const int64_t p = loader.startFeat;
        const auto sliceStart = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += secondsSince(sliceStart);
        if (!chunk) break;
        // Without a mask every chunk counts as speech; with one, a chunk runs if any core frame is
        // marked, and core frames past the mask's end count as silent.
        bool speech = !speechMask;
        if (speechMask) {
            const int64_t end = std::min({featLength, p + config_.chunkLen * f, static_cast<int64_t>(speechMask->size())});
            for (int64_t i = p; i < end && !speech; ++i)
                speech = (*speechMask)[static_cast<size_t>(i)];
        }
        const auto appendStart = Clock::now();
        if (speech) {
            const auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &profile);
            const auto appendAt = Clock::now();
            output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
            profile.outputAppendSeconds += secondsSince(appendAt);
            ++profile.chunkCount;
        } else {
            // A silent chunk does not touch `state_`; it appends zeros for the encoder frames
            // runChunk would map to output. Example: chunkLen 6, contexts 1 and 7 (chunkEncFrames
            // 14), offsets 8 and 56, length 112 give lc 1, rc 7, encoded 14 and e = min(6, 13) =
            // 6, that is 6 × 8 frames × speakers.
            const int64_t lc = (chunk->leftOffset + f / 2) / f;
            const int64_t rc = (chunk->rightOffset + f - 1) / f;
            const int64_t encoded = (chunk->length + f - 1) / f;
            const int64_t e = std::min(config_.chunkEncFrames() - lc - rc, std::max<int64_t>(encoded - lc, 0));
            output.resize(output.size() + static_cast<size_t>(std::max<int64_t>(e, 0) * config_.upsampleFactor * s), 0.0f);
            profile.outputAppendSeconds += secondsSince(appendStart);
            ++profile.skippedChunks;
        }
    }
    CompleteResult result;
    // Output is cut to whole frames and to `featSeqLength`. A short last chunk (length 28, left 8,
    // right 0) yields e = min(13, 3) = 3, or 24 frames for 20 core mel frames; the extra 4 are
    // dropped here.
    result.frameCount = std::min(static_cast<int64_t>(output.size()) / s, featSeqLength);
    output.resize(static_cast<size_t>(result.frameCount * s));
    result.probabilities = std::move(output);
    profile.totalSeconds = secondsSince(totalStart);
    // Only a run that returns normally replaces the stored profile; a throw from runChunk leaves
    // the previous one.
    lastProfile_ = profile;
    return result;
}

void Nemotron3Diarizer::appendAudio(std::span<const float> audio) {
    // The warning is shown once per stream, because `resetStreamingSide` clears
    // `warnedAfterFinish_`.
    if (streamFinished_) {
        if (!warnedAfterFinish_) {
            logger_.warning("Audio appended after finishStream() is ignored until reset().");
            warnedAfterFinish_ = true;
        }
        return;
    }
    frontend_.append(audio);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
    // Results held back from a failed call come first, ahead of the new ones; the moved-from
    // vector is cleared so its state is defined.
    std::vector<Nemotron3ChunkResult> results = std::move(undelivered_);
    undelivered_.clear();
    try {
        // The front end advances only after the chunk ran; if runChunk throws, `commit` is skipped
        // and the same chunk is offered again on the next call.
        while (auto chunk = frontend_.peekChunk(final)) {
            auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, nullptr);
            frontend_.commit();
            if (final) {
                // On the final pass the total streamed frames never exceeds the mel frames
                // computed: with 1000 computed and 960 streamed, a 48-frame result is cut to 40.
                const int64_t remaining = std::max<int64_t>(frontend_.melFramesComputed - streamedFrameCount_, 0);
                if (result.frameCount > remaining) {
                    result.frameCount = remaining;
                    result.probabilities.resize(static_cast<size_t>(remaining * config_.numSpeakers));
                }
            }
            result.numSpeakers = config_.numSpeakers;
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        // The chunks that ran are part of the stream's state already: hand them out next time.
        undelivered_ = std::move(results);
        throw;
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    // After the stream finished this returns without touching the front end.
    if (streamFinished_) return {};
    return runChunks(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    auto results = runChunks(true);
    // The flag is set only when runChunks returned, so a failing `finishStream` can be called
    // again to retry.
    streamFinished_ = true;
    return results;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int64_t frameCount,
                                                          int64_t numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> result;
    // This guard also keeps the division below from dividing by zero.
    if (numSpeakers <= 0) return result;
    frameCount = std::clamp<int64_t>(frameCount, 0, static_cast<int64_t>(probabilities.size()) / numSpeakers);
    for (int64_t s = 0; s < numSpeakers; ++s) {
        int64_t start = -1;
        // The loop runs one step past the last frame, and that step is read as inactive so a run
        // reaching the end is closed. Example: threshold 0.5, 10 ms frames, frames 3–7 above it:
        // start 3, closed at i = 8, giving 0.03–0.08 s, kept when minDurationSeconds ≤ 0.05.
        for (int64_t i = 0; i <= frameCount; ++i) {
            const bool active = i < frameCount && probabilities[static_cast<size_t>(i * numSpeakers + s)] > threshold;
            if (active && start < 0) start = i;
            if (!active && start >= 0) {
                if (frameSeconds * static_cast<float>(i - start) >= minDurationSeconds)
                    result.push_back({s, static_cast<float>(start) * frameSeconds, static_cast<float>(i) * frameSeconds});
                start = -1;
            }
        }
    }
    // Segments are pushed in speaker order, so the stable sort keeps lower speaker indices first
    // among equal starts.
    std::stable_sort(result.begin(), result.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return result;
}

}  // namespace tessaphone
