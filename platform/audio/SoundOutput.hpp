#pragma once

#include <cstdint>
#include <memory>
#include <vector>

/// Playback of short sounds (the stand-in for the platform's audio player).
///
/// `play` starts a sound at once and returns its handle; the sound plays to its
/// end unless stopped. The volume is a software gain that can be ramped while
/// the sound plays.
namespace platform::audio {

/// One sound's interleaved float samples.
struct SoundData {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    std::vector<float> samples;  ///< frames × channels, interleaved
};

class PlayingSound {
public:
    virtual ~PlayingSound() = default;

    /// True from `play` until the last frame was played or `stop()` was called.
    virtual bool isPlaying() const = 0;
    /// Moves the gain linearly to `volume` (0 … 1) over `seconds` of playback.
    virtual void setVolume(float volume, double seconds) = 0;
    /// Stops at once; later calls do nothing.
    virtual void stop() = 0;
};

class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    /// Starts playing `sound` at full volume on the default output. Throws
    /// `AudioSystemError` when it cannot be played.
    virtual std::shared_ptr<PlayingSound> play(std::shared_ptr<const SoundData> sound) = 0;
};

}  // namespace platform::audio
