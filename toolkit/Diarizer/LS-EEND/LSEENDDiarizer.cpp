/*
 * Drives streaming LS-EEND diarization. Audio goes into the feature provider, which cuts it into
 * model chunks; `flush` runs the model on every ready chunk and appends the concatenated per-frame
 * speaker values to a `DiarizerTimeline`, which forms the segments. A model must be set first,
 * through the model constructor or either `initialize`, or calls throw `notInitialized`. After
 * finalization, audio is dropped with a single warning until a reset or a whole-recording run.
 * Enrollment feeds its audio through the same session and timeline, names the slot that was most
 * active, and rolls everything back on failure.
 */
#include "toolkit/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "toolkit/Diarizer/LS-EEND/LSEENDError.hpp"

namespace tessaphone {

namespace {

// Used only without a model: one slot of 0.1 s frames. The model paths overwrite both values from
// the model's metadata.
DiarizerTimelineConfig defaultTimelineConfig() {
    return DiarizerTimelineConfig::defaultConfig(1, 0.1f);
}

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()) {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()) {
    // The model's metadata overrides the slot count and frame duration of any config passed in.
    const auto& m = model->metadata();
    timelineConfig_.numSpeakers = m.maxSpeakers;
    timelineConfig_.frameDurationSeconds = m.frameDurationSeconds;
    session_ = std::make_unique<LSEENDFeatureProvider>(m);
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = m.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    model_ = std::move(model);
}

std::shared_ptr<LSEENDDiarizer> LSEENDDiarizer::create(ModelNames::LSEEND::Variant variant,
                                                       ModelNames::LSEEND::StepSize stepSize,
                                                       std::optional<DiarizerTimelineConfig> timelineConfig) {
    auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize);
    return std::make_shared<LSEENDDiarizer>(std::move(model), std::move(timelineConfig));
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    const auto& m = model->metadata();
    // The new provider is built before any member changes, so a throw here leaves the previous
    // model in place.
    auto session = std::make_unique<LSEENDFeatureProvider>(m);
    model_ = std::move(model);
    session_ = std::move(session);
    timelineConfig_.frameDurationSeconds = m.frameDurationSeconds;
    timelineConfig_.numSpeakers = m.maxSpeakers;
    // A new timeline replaces the old one, dropping its segments and speakers. Holders of the
    // previous pointer keep the old object.
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
    targetSampleRate_ = m.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    warnedAfterFinalize_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::ml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler,
                                const DownloadContext& context) {
    initialize(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler,
                                                context));
}

int64_t LSEENDDiarizer::numFramesProcessed() const {
    return timeline_->numFinalizedFrames();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // An empty span returns before the initialization check, so it is a no-op even without a
    // model.
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    if (finalized_) {
        if (!warnedAfterFinalize_) {
            logger_.warning("Audio added after the session was finalized is ignored until reset() or processComplete.");
            warnedAfterFinalize_ = true;
        }
        return;
    }
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    return flush(true, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames, const ProgressCallback& progressCallback) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const auto& m = model_->metadata();
    // Gives the input samples consumed per model step. For example, hop 80, subsampling 10 and
    // chunkSize 8 give 6,400.
    const int64_t chunkSamples = m.hopLength * m.subsampling * m.chunkSize;
    const int64_t ready = session_->readyChunks();
    // This is counted before the loop and is used only for progress reports.
    const int64_t total = ready * chunkSamples;
    std::vector<float> predictions;
    predictions.reserve(static_cast<size_t>(ready * m.maxSpeakers * m.chunkSize));
    int64_t steps = 0;
    try {
        while (auto input = session_->emitNextChunk()) {
            if (recordFrames) {
                // Marks how many of this chunk's frames fall within the first convDelay frames
                // since the last reset. With convDelay 12 and chunkSize 8, successive chunks get
                // 8, 4, then 0. When recordFrames is false, no warm-up is set and the counter does
                // not move.
                input->setWarmupFrames(std::max<int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
                framesFedToModel_ += m.chunkSize;
            }
            const auto values = model_->predict(*input);
            predictions.insert(predictions.end(), values.begin(), values.end());
            ++steps;
            if (progressCallback) progressCallback(steps * chunkSamples, total, steps);
        }
    } catch (...) {
        // The steps that succeeded have moved the session and the model state past their audio:
        // their predictions belong on the timeline even though a later step failed.
        if (!predictions.empty()) timeline_->addPredictions(predictions, {});
        throw;
    }
    // With no ready chunk, nothing reaches the timeline and there is no update.
    if (predictions.empty()) return std::nullopt;
    return timeline_->addPredictions(predictions, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    // This check precedes the initialization check, so a second call returns nullopt and has no
    // effect.
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    // Silence fills the right context so that the last real audio reaches the model before the
    // timeline is finalized.
    session_->drainRightContextWithSilence(true);
    auto update = flush(true, {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::startWholeRecording(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // By default, enrolled speakers are kept only while the timeline holds no segments, as it does
    // right after a successful enrollment.
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_->hasSegments();
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    warnedAfterFinalize_ = false;
    timeline_->reset(keep);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::finishWholeRecording(bool finalizeOnCompletion,
                                                                       const ProgressCallback& progressCallback) {
    // `session_` is not checked here; both callers have already passed through
    // `startWholeRecording`, which throws when uninitialized.
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    // The update is discarded because the caller receives the whole timeline.
    flush(true, progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    startWholeRecording(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    return finishWholeRecording(finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    startWholeRecording(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFileURL);
    return finishWholeRecording(finalizeOnCompletion, progressCallback);
}

// Unlike `startWholeRecording`, this also drops enrolled speakers.
void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    warnedAfterFinalize_ = false;
    timeline_->reset(false);
}

// The timeline and its config are kept. Calls that need the model throw `notInitialized` until
// `initialize` runs again.
void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    warnedAfterFinalize_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> withAudio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    // Held-back audio of the stream so far goes into the queues first, so that an undo keeps it.
    session_->finishStream();
    std::optional<LSEENDFeatureProvider::Snapshot> sessionSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const int64_t notedFrames = framesFedToModel_;
    // Undo runs at most once because it consumes the session snapshot; clearing the snapshot on
    // success turns later calls into no-ops.
    const auto undo = [&] {
        if (!sessionSnapshot) return;
        auto snapshot = std::move(*sessionSnapshot);
        sessionSnapshot.reset();
        session_->rollback(std::move(snapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = notedFrames;
    };
    try {
        if (timeline_->hasSegments())
            logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
        // Pending stream audio is predicted and committed before the enrollment audio, so stream
        // frames never mix with enrollment frames.
        session_->drainRightContextWithSilence(true);
        flush(true, {});

        // With a name requested, only slots that already have a name count as assigned; without
        // one, every existing slot does.
        std::set<int64_t> assigned;
        for (const auto& [index, speaker] : timeline_->speakers()) {
            if (!named || speaker->name()) assigned.insert(index);
        }

        session_->enqueueAudio(withAudio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        // Enrollment chunks neither set warm-up frames nor advance `framesFedToModel_`.
        const auto update = flush(false, {});
        // When no finalized segment is produced, the enrollment audio found no speaker: everything
        // is restored and the call returns nullptr.
        if (!update || update->finalizedSegments.empty()) {
            undo();
            return nullptr;
        }

        // Each slot's score is activity × frames over both lists. For example, 0.8 over 50 frames
        // plus 0.6 over 10 frames gives 46.
        std::map<int64_t, float> scores;
        for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments}) {
            for (const auto& segment : *list)
                scores[segment.speakerIndex] +=
                    segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
        }
        // An unassigned slot beats an assigned one, and a higher score breaks ties within the same
        // group. Map order keeps the lower index on equal scores. A choice always exists because
        // the update holds at least one finalized segment.
        std::optional<std::pair<int64_t, float>> choice;
        for (const auto& [index, score] : scores) {
            if (!choice) {
                choice = {index, score};
                continue;
            }
            const bool choiceAssigned = assigned.contains(choice->first);
            const bool candidateAssigned = assigned.contains(index);
            if ((choiceAssigned && !candidateAssigned) ||
                (choiceAssigned == candidateAssigned && score > choice->second))
                choice = {index, score};
        }
        // Without a name, the choice is always accepted; with a name, an assigned slot is taken
        // only when overwriting is allowed.
        const bool accepted = overwritingAssignedSpeakerName || !named || !assigned.contains(choice->first);
        if (!accepted) {
            undo();
            return nullptr;
        }
        auto speaker = timeline_->upsertSpeaker(named, choice->first);
        if (!speaker) {
            undo();
            return nullptr;
        }
        // On success, the timeline is cleared but keeps its speakers, and the warm-up counter
        // restarts. Dropping the snapshot stops the catch block from rolling back.
        timeline_->reset(true);
        framesFedToModel_ = 0;
        sessionSnapshot.reset();
        return speaker;
    } catch (...) {
        // Leave session, timeline and warm-up count as they were before the enrollment.
        undo();
        throw;
    }
}

}  // namespace tessaphone
