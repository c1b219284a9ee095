#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "toolkit/Diarizer/DiarizerSpeaker.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"
#include "toolkit/Diarizer/DiarizerTimelineUpdate.hpp"

namespace tessaphone {

/// The common interface of the streaming end-to-end diarizers: a caller feeds mono samples in pieces
/// (or a whole recording), the diarizer runs its model chunk by chunk, and the
/// results accumulate in its `DiarizerTimeline`, which callers may read at any time from any
/// thread. One caller drives a session from one thread at a time.
///
/// Members that may fail throw the implementer's own error (not initialised, invalid audio, model
/// failure) or `DiarizerTimelineError`. Implementations are shared objects (`std::shared_ptr`).
class Diarizer {
public:
    /// Called after each model chunk with the amount processed so far, the total amount (both in
    /// samples at `targetSampleRate`) and the number of model chunks processed so far.
    using ProgressCallback = std::function<void(int64_t processed, int64_t total, int64_t chunks)>;

    virtual ~Diarizer() = default;

    /// Whether a model is installed and audio can be processed.
    virtual bool isAvailable() const = 0;
    /// Model output frames handed to the timeline as finalized in the current session.
    virtual int64_t numFramesProcessed() const = 0;
    /// The sample rate the model consumes; absent until known.
    virtual std::optional<int64_t> targetSampleRate() const = 0;
    /// Model output frames per second; absent until known.
    virtual std::optional<double> modelFrameHz() const = 0;
    /// The model's number of speaker slots; absent until known.
    virtual std::optional<int64_t> numSpeakers() const = 0;
    /// The timeline all processing writes to.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    /// Buffers samples for later processing, converted first when `sourceSampleRate` is given and
    /// differs from `targetSampleRate`. Empty input does nothing.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    /// Runs the model over every ready chunk of buffered audio; the timeline's update for that
    /// work, or nothing when no chunk was ready.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    /// `addAudio` followed by `process()`. A diarizer whose two steps must not interleave with
    /// another caller's overrides it to run them as one.
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) {
        addAudio(samples, sourceSampleRate);
        return process();
    }
    /// Diarizes one whole recording from frame 0 and returns the timeline. `keepingEnrolledSpeakers`
    /// absent keeps the speakers exactly when nothing was diarized since the last reset or
    /// enrollment; `progressCallback` may be empty.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    /// The same for an audio file, read and converted to `targetSampleRate` mono samples first.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              ProgressCallback progressCallback) = 0;
    /// Forgets buffered audio, streaming state, the timeline's content and its speakers; the model
    /// stays installed.
    virtual void reset() = 0;
    /// Releases the model and the streaming state.
    virtual void cleanup() = 0;
    /// Runs a sample of one known speaker through the model, names the slot it activates most and
    /// returns that speaker; nothing when no speech was found or the enrollment was refused.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> withAudio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName) = 0;
    /// Ends a streaming session: processes what remains with the trailing context the model needs,
    /// finalizes the timeline and returns the update of that last processing (or nothing).
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace tessaphone
