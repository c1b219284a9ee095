// Speaker enrollment and whole-recording processing of the streaming Sortformer diarizer.

#include <cstdio>
#include <map>
#include <set>

#include "toolkit/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerError.hpp"
#include "toolkit/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace tessaphone {

namespace {

// Builds the fragment that names the speaker in every enrollment log line.
std::string namePartOf(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

// snprintf truncates anything longer than 63 characters; here it only formats short "%.2f" and
// "%.1f" numbers.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// Empty audio is rejected before resampling and before the lock is taken. The mel stream and chunk
// counters are reset on both success and failure, so the next streaming call starts a fresh
// stream. A missing model throws before any reset.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string namePart = namePartOf(named);
    if (withAudio.empty()) {
        logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
        return nullptr;
    }
    // Resampling runs outside the lock, so it does not hold up other callers.
    const auto samples = normalizeSamples(withAudio, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    try {
        auto result = enrollLocked(samples, namePart, named, overwritingAssignedSpeakerName);
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
        return result;
    } catch (...) {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
        throw;
    }
}

// Needs lock_ held. Runs the enrollment audio through the streaming path on a cleared timeline,
// credits the speaker slot with the most frames, and names it. Finally it resets the timeline so
// it keeps only previously known speakers plus the enrolled one.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollLocked(std::span<const float> samples,
                                                                  const std::string& namePart,
                                                                  const std::optional<std::string>& named,
                                                                  bool overwriting) {
    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    // The reset keeps speakers, so earlier enrollments survive. `known` records their indices so
    // that speakers seen only in this audio can be dropped at the end.
    timeline_->reset(true);
    std::set<int64_t> known;
    for (const auto& [index, speaker] : timeline_->speakers())
        known.insert(index);

    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    // The count is assigned rather than added because resetMelStreamLocked zeroed it;
    // padAndEmitRemainingMelLocked sizes the final frame count from it.
    realSamplesReceived_ = static_cast<int64_t>(samples.size());
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // Marks the input exhausted and pads the tail, so every mel frame of the enrollment audio is
    // available before the chunk loop.
    padAndEmitRemainingMelLocked();

    std::map<int64_t, int64_t> frameCounts;
    std::optional<DiarizerTimelineUpdate> last;
    // Each call runs every chunk the buffer allows; the loop ends at the first call that confirms
    // no frames.
    while (auto update = processLocked()) {
        for (const auto& segment : update->finalizedSegments)
            frameCounts[segment.speakerIndex] += segment.endFrame - segment.startFrame;
        last = std::move(update);
    }
    const bool any = last.has_value();
    // The tentative segments of the last update are counted too, because nothing after them will
    // confirm the trailing frames.
    if (last) {
        for (const auto& segment : last->tentativeSegments)
            frameCounts[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
    if (!any) {
        // The smallest input that confirms anything is one core plus its look-ahead, for example
        // (6 + 7) × 0.08 = 1.04 s for the fast presets.
        const double minimum =
            static_cast<double>(config_.frameDurationSeconds() *
                                static_cast<float>(config_.chunkLen + config_.chunkRightContext));
        logger_.warning("Failed to enroll speaker " + namePart + ": not enough audio was provided. " +
                        "Please provide at least " + formatted("%.2f", minimum) + " seconds of speech.");
        return nullptr;
    }

    std::shared_ptr<DiarizerSpeaker> result;
    std::optional<int64_t> chosen;
    int64_t best = 0;
    // std::map visits indices in ascending order and the comparison is strict, so a tie goes to
    // the lower speaker index.
    for (const auto& [index, count] : frameCounts) {
        if (!chosen || count > best) {
            chosen = index;
            best = count;
        }
    }
    bool refused = false;
    // `best < 1` covers a winning slot whose segments add up to zero frames.
    if (!chosen || best < 1) {
        logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
    } else {
        const auto speakers = timeline_->speakers();
        const auto existing = speakers.find(*chosen);
        const auto existingName =
            existing != speakers.end() && existing->second ? existing->second->name() : std::nullopt;
        if (existingName && !overwriting) {
            logger_.warning("Failed to enroll speaker " + namePart + ": diarizer matched existing speaker '" +
                            *existingName + "' " + "at index " + std::to_string(*chosen) +
                            " and overwritingAssignedSpeakerName=false");
            refused = true;
        } else {
            if (existingName) {
                logger_.warning("Newly-enrolled speaker " + namePart + " will overwrite the old one named " +
                                *existingName + " at index " + std::to_string(*chosen));
            }
            result = timeline_->upsertSpeaker(named, *chosen);
            // Only a speaker that upsertSpeaker actually returned is added to the kept set.
            if (result) known.insert(*chosen);
        }
    }
    // Runs on every path that reaches here, including a refusal, so slots found only in the
    // enrollment audio are discarded. The streaming state built from the enrollment is not reset;
    // the log below reports its cache and FIFO sizes.
    timeline_->resetKeepingSpeakersWhere(
        [&known](const DiarizerSpeaker& speaker) { return known.contains(speaker.index()); });
    if (refused) return nullptr;
    const float duration = static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate);
    logger_.info("Enrolled speaker " + namePart + " with " + std::to_string(samples.size()) + " samples (" +
                 formatted("%.1f", duration) + "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
                 ", fifo=" + std::to_string(state_.fifoLength));
    return result;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(
    std::span<const float> samples, std::optional<double> sourceSampleRate,
    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    ProgressCallback progressCallback) {
    // Resampling happens before the lock is taken.
    const auto converted = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    return processCompleteLocked(converted, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(
    const std::filesystem::path& audioFileURL, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, ProgressCallback progressCallback) {
    // The file is decoded and resampled to the configured rate outside the lock.
    AudioConverter converter(static_cast<double>(config_.sampleRate));
    const auto samples = converter.resampleAudioFile(audioFileURL);
    std::lock_guard guard(lock_);
    return processCompleteLocked(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

// Needs lock_ held. Diarizes the whole recording with SortformerFeatureLoader's chunks instead of
// the streaming mel buffer. The instance's state and timeline are replaced only after the last
// chunk succeeds.
std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(
    std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback) {
    if (!models_) throw SortformerError::notInitialized();
    // By default, enrolled speakers are kept only when no streaming audio has been received and no
    // chunk has run since the last enrollment or reset.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);

    // The run works on a copy: a failure leaves the state, the buffers and the timeline as they were.
    SortformerStreamingState state = keep ? state_ : SortformerStreamingState(config_);
    SortformerFeatureLoader loader(config_, samples);
    const int64_t d = config_.preEncoderDims;
    const int64_t s = config_.subsamplingFactor;
    const auto total = static_cast<int64_t>(samples.size());
    std::vector<float> finalized;
    std::vector<float> tentative;
    int64_t chunks = 0;
    while (auto chunk = loader.next()) {
        cancellation_.throwIfCancelled();
        auto output = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state.spkcache,
                                            state.spkcacheLength, state.fifo, state.fifoLength);
        // Keeps at most the reported number of embedding rows. For example, 20 rows returned with
        // a chunkLength of 25 keeps 20; a negative length keeps none.
        const int64_t available = static_cast<int64_t>(output.chunkEmbeddings.size()) / d;
        output.chunkEmbeddings.resize(
            static_cast<size_t>(std::clamp<int64_t>(output.chunkLength, 0, available) * d));
        auto result =
            stateUpdater_.streamingUpdate(state, output.chunkEmbeddings, output.predictions,
                                          (chunk->leftOffset + s / 2) / s, (chunk->rightOffset + s - 1) / s);
        finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
        // Each chunk replaces the tentative frames, so only the last chunk's tail survives.
        tentative = std::move(result.tentative);
        ++chunks;
        if (progressCallback)
            progressCallback(std::min(total, chunks * config_.coreFrames() * config_.melStride), total,
                             chunks);
    }

    // A cancellation or model error thrown earlier never reaches this commit, so nothing is
    // changed on failure.
    state_ = std::move(state);
    resetBuffersLocked(keep);
    diarizerChunkIndex_ = chunks;
    // Each frame contributes numSpeakers probabilities, so the frame count is the value count
    // divided by 4.
    numFramesProcessed_ = static_cast<int64_t>(finalized.size() + tentative.size()) / config_.numSpeakers;
    if (config_.debugMode) {
        std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%zu, totalFrames=%lld\n",
                    static_cast<long long>(diarizerChunkIndex_), finalized.size() + tentative.size(),
                    static_cast<long long>(numFramesProcessed_));
        std::fflush(stdout);
    }
    // The timeline is rebuilt from the whole run's predictions, not appended to.
    timeline_->rebuild(finalized, tentative, keep, finalizeOnCompletion);
    return timeline_;
}

}  // namespace tessaphone
