#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/SoundOutput.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/concurrency/SerialQueue.hpp"

namespace vesk {

/// The two cues; the raw value names the cue's sound file ("Pop.aiff", "Blow.aiff").
enum class Cue { start, stop };
std::string rawValue(Cue cue);

/// Plays the cues on a serial queue of its own. A cue that starts while the
/// previous one still sounds fades that one out over 30 ms. Sound files are
/// read from `soundsFolder` on first use and kept for the rest of the run; a
/// file that cannot be read or decoded leaves its cue silent (and is tried again
/// at the next play).
class CuePlayer {
public:
    CuePlayer(platform::audio::SoundOutput& output, std::filesystem::path soundsFolder,
              platform::concurrency::Clock& clock = platform::concurrency::Clock::system());

    /// Returns at once; the cue plays in call order.
    void play(Cue cue);

    /// Waits until the work queued so far has run.
    void waitForQueue();

private:
    std::shared_ptr<const platform::audio::SoundData> sound(Cue cue);
    void playOnQueue(Cue cue);

    platform::audio::SoundOutput& output_;
    std::filesystem::path soundsFolder_;
    // Queue only.
    std::map<Cue, std::shared_ptr<const platform::audio::SoundData>> sounds_;
    std::shared_ptr<platform::audio::PlayingSound> current_;
    std::vector<std::shared_ptr<platform::audio::PlayingSound>> fading_;
    platform::concurrency::SerialQueue queue_;
};

/// The start and stop cues, unless the user turned them off (the setting
/// "soundEffectsEnabled", on by default).
class SoundEffectsService {
public:
    static constexpr const char* enabledKey = "soundEffectsEnabled";

    /// `storedEnabled` is the stored setting (nothing when never set);
    /// `storeEnabled` keeps a change of it.
    SoundEffectsService(platform::audio::SoundOutput& output, std::filesystem::path soundsFolder,
                        std::optional<bool> storedEnabled, std::function<void(bool)> storeEnabled,
                        platform::concurrency::Clock& clock = platform::concurrency::Clock::system());

    /// Called before `isEnabled` changes.
    std::function<void()> willChange;

    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);

    void playStartSound();
    void playStopSound();

    CuePlayer& player() { return player_; }

private:
    bool isEnabled_;
    std::function<void(bool)> storeEnabled_;
    CuePlayer player_;
};

}  // namespace vesk
