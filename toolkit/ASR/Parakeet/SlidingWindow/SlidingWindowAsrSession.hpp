#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AudioSource.hpp"

namespace tessaphone {

/// Recognition of several live sources at once with one loaded transducer model set (version 3,
/// int8 encoder): at most one sliding-window stream per source, all sharing the models, and at
/// most one streaming engine per source, each of which loads models of its own.
///
/// Each operation runs alone (one operation mutex), so two `createStream` calls for one source run
/// in turn and the second returns the first one's stream. The session shares the managers it hands
/// out: a caller may keep using one after the session dropped it.
class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    std::optional<AsrModels> loadedModels() const;

    /// Downloads (when missing) and loads the shared models once; failures are thrown unchanged.
    void loadModels();
    /// The source's stream, created, loaded with the shared models and started when there is none
    /// (an existing stream is returned as it is, whatever `config` says). Throws modelsNotLoaded when
    /// loading left no models, and the manager's own errors.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    /// Forgets the source's stream without stopping it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    /// The source's engine, created for the variant and loaded when there is none (an existing engine
    /// is returned as it is, whatever `variant` says). Creation and loading errors pass through.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    /// Forgets the source's engine without resetting it.
    void removeEngine(AudioSource source);

    /// Cancels every stream, resets every engine (ignoring their errors), forgets everything and
    /// releases the models. Never throws.
    void cleanup();

private:
    void loadModelsLocked();

    AppLogger logger_{"SlidingWindowSession"};
    std::mutex operationMutex_;
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace tessaphone
