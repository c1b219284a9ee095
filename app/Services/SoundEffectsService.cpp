/*
 * Plays the start and stop cues through a SoundOutput without blocking the caller. CuePlayer
 * queues each request on its own serial queue. There it decodes and caches the cue's sound, fades
 * out whatever is still playing and starts the new sound. All of sounds_, current_ and fading_ are
 * touched only on that queue. SoundEffectsService adds the on/off setting: it reports and stores
 * changes, and passes cues on only while enabled.
 */
#include "app/Services/SoundEffectsService.hpp"

#include "app/Services/Console.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace vesk {

using namespace std::chrono_literals;

namespace {
// The queue delay and the volume ramp below are the same 30 ms in two units, so each stop lands as
// its fade ends.
constexpr auto fadeDuration = 30ms;
constexpr double fadeSeconds = 0.03;

std::shared_ptr<const platform::audio::SoundData> decode(const std::filesystem::path& path) {
    auto file = platform::audio::AudioFile::openForReading(path);
    const auto& format = file.processingFormat();
    auto sound = std::make_shared<platform::audio::SoundData>();
    sound->sampleRate = format.sampleRate();
    sound->channelCount = format.channelCount();
    auto buffer = platform::audio::PCMBuffer::make(format, 4096);
    if (!buffer) {
        return nullptr;
    }
    while (true) {
        file.read(*buffer);
        const uint32_t frames = buffer->frameLength();
        if (frames == 0) {
            break;
        }
        for (uint32_t i = 0; i < frames; ++i) {
            for (uint32_t c = 0; c < sound->channelCount; ++c) {
                sound->samples.push_back(buffer->floatChannelData()[c][i]);
            }
        }
    }
    if (sound->samples.empty()) {
        return nullptr;
    }
    return sound;
}
}  // namespace

// Every cue other than start maps to "Blow".
std::string rawValue(Cue cue) {
    return cue == Cue::start ? "Pop" : "Blow";
}

CuePlayer::CuePlayer(platform::audio::SoundOutput& output, std::filesystem::path soundsFolder,
                     platform::concurrency::Clock& clock)
    : output_(output), soundsFolder_(std::move(soundsFolder)), queue_("com.quietfield.vesk.sounds", clock) {}

void CuePlayer::play(Cue cue) {
    queue_.async([this, cue] { playOnQueue(cue); });
}

// An empty synchronous job returns only after every job queued before it has run.
void CuePlayer::waitForQueue() {
    queue_.sync([] {});
}

// A failed decode is not cached; erasing the entry makes the next play try the file again.
std::shared_ptr<const platform::audio::SoundData> CuePlayer::sound(Cue cue) {
    if (auto cached = sounds_.find(cue); cached != sounds_.end()) {
        return cached->second;
    }
    try {
        auto sound = decode(soundsFolder_ / (rawValue(cue) + ".aiff"));
        if (sound) {
            sounds_[cue] = sound;
            return sound;
        }
    } catch (const std::exception&) {
    }
    sounds_.erase(cue);
    return nullptr;
}

// Each fading sound is pushed onto fading_, and each delayed job stops the front one. The delays
// are equal, so the stops follow the order in which sounds began to fade. current_ is cleared
// before the lookup, so a cue that cannot load leaves nothing marked as playing.
void CuePlayer::playOnQueue(Cue cue) {
    if (current_ && current_->isPlaying()) {
        current_->setVolume(0, fadeSeconds);
        fading_.push_back(current_);
        queue_.asyncAfter(fadeDuration, [this] {
            if (!fading_.empty()) {
                fading_.front()->stop();
                fading_.erase(fading_.begin());
            }
        });
    }
    current_.reset();
    auto data = sound(cue);
    if (!data) {
        return;
    }
    try {
        current_ = output_.play(std::move(data));
    } catch (const std::exception&) {
        current_.reset();
    }
}

SoundEffectsService::SoundEffectsService(platform::audio::SoundOutput& output,
                                         std::filesystem::path soundsFolder,
                                         std::optional<bool> storedEnabled,
                                         std::function<void(bool)> storeEnabled,
                                         platform::concurrency::Clock& clock)
    : isEnabled_(storedEnabled.value_or(true)),
      storeEnabled_(std::move(storeEnabled)),
      player_(output, std::move(soundsFolder), clock) {
    console::logLine("[Vesk] SoundEffectsService initialized");
}

// The change is stored on every call, even when the value is unchanged.
void SoundEffectsService::setEnabled(bool enabled) {
    if (willChange) willChange();
    isEnabled_ = enabled;
    if (storeEnabled_) {
        storeEnabled_(enabled);
    }
}

// While disabled, nothing is queued at all.
void SoundEffectsService::playStartSound() {
    if (isEnabled_) {
        player_.play(Cue::start);
    }
}

void SoundEffectsService::playStopSound() {
    if (isEnabled_) {
        player_.play(Cue::stop);
    }
}

}  // namespace vesk
