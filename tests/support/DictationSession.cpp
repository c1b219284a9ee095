/*
 * Builds the private desktop of a dictation test in its constructor. It checks the X server first
 * and the PulseAudio daemon second, and stops at the first that is not running, leaving the reason
 * in problem_. Otherwise it makes the XDG folders, publishes a tone model set to the fake hub, and
 * opens the speaker, paste window and key typist on that display. environment() derives the
 * process variables from these pieces, and applyEnvironment() keeps them as scoped values in
 * applied_ for the life of the session. play() and waitForPaste() poll against deadlines, so a
 * stuck sound or a missing paste ends the wait instead of blocking the test.
 */
#include "tests/support/DictationSession.hpp"

#include <thread>

#include "platform/audio/pulse/PulseAudioSystem.hpp"
#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone::testing {

namespace fs = std::filesystem;

// Declared here so the header needs only a forward declaration; its values live exactly as long as
// applied_ does.
struct DictationSession::Environment {
    std::vector<std::unique_ptr<platform::sys::ScopedEnvironmentValue>> values;
};

namespace {

// Fifteen words, which include every word of `sentence`.
ToneAlphabet sessionAlphabet() {
    return ToneAlphabet::ofWords({"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "while",
                                  "seven", "wise", "owls", "watch", "calm", "river"});
}

}  // namespace

DictationSession::DictationSession()
    : pulse_(PulseAudioDaemon::Options{.sine = false}), alphabet_(sessionAlphabet()) {
    // Each early return leaves player_, window_ and typist_ null, so a test must check problem()
    // before calling play, key or window.
    if (!xvfb_.isRunning()) {
        problem_ = "Xvfb cannot start here: " + xvfb_.failure();
        return;
    }
    if (!pulse_.isRunning()) {
        problem_ = "no PulseAudio daemon: " + pulse_.problem();
        return;
    }
    for (const char* child : {"data", "config", "runtime"}) {
        fs::create_directories(folder_ / child);
        // Replacing the permissions with owner_all gives mode 0700, which the XDG base directory
        // rules ask of XDG_RUNTIME_DIR.
        fs::permissions(folder_ / child, fs::perms::owner_all, fs::perm_options::replace);
    }
    const auto published = folder_ / "published";
    // The set is written to disk and served under the unified repository's remote path, so a
    // download from hubURL() gets the models of alphabet_.
    writeUnifiedToneModelSet(published, alphabet_);
    hub_.addFolder(remotePath(Repo::parakeetUnified), published);
    player_ = std::make_unique<platform::audio::PulseAudioSystem>("Vesk test speaker", pulse_.server());
    window_ = std::make_unique<platform::desktop::PasteWindow>(xvfb_.displayName());
    typist_ = std::make_unique<platform::desktop::KeyTypist>(xvfb_.displayName());
    // The objects stay in place on failure; only problem_ tells a test not to go on.
    if (!window_->isOpen() || !typist_->isOpen())
        problem_ = "cannot open the test window on " + xvfb_.displayName();
}

DictationSession::~DictationSession() = default;

std::vector<std::pair<std::string, std::string>> DictationSession::environment() const {
    return {{"DISPLAY", xvfb_.displayName()},
            {"WAYLAND_DISPLAY", ""},
            {"PULSE_SERVER", pulse_.server()},
            {"XDG_DATA_HOME", dataHome().string()},
            {"XDG_CONFIG_HOME", configHome().string()},
            {"XDG_RUNTIME_DIR", runtimeDir().string()},
            {"REGISTRY_URL", hub_.baseURL()}};
}

void DictationSession::applyEnvironment() {
    // Assigning the new, still empty holder destroys any values an earlier call applied before the
    // new ones are set.
    applied_ = std::make_unique<Environment>();
    for (const auto& [name, value] : environment()) {
        applied_->values.push_back(std::make_unique<platform::sys::ScopedEnvironmentValue>(
            name, value.empty() ? std::nullopt : std::optional<std::string>(value)));
    }
}

fs::path DictationSession::modelFolder() const {
    return dataHome() / "Tessaphone" / "Models" / folderName(Repo::parakeetUnified);
}

ToneRecording DictationSession::toneAudio(std::string_view text) const {
    return synthesizeTones(alphabet_, text);
}

void DictationSession::play(std::string_view text) {
    auto sound = std::make_shared<platform::audio::SoundData>();
    const auto recording = toneAudio(text);
    sound->sampleRate = recording.sampleRate;
    sound->channelCount = 1;
    sound->samples = recording.samples;
    auto playing = player_->play(sound);
    // The limit is the tones' length plus 5 s: for example, 2.4 s of tones wait at most 2400 +
    // 5000 = 7400 ms, after which play returns even if the sound still plays.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(int64_t(recording.durationSeconds() * 1000) + 5000);
    while (playing->isPlaying() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void DictationSession::key(unsigned keycode, bool press) {
    typist_->key(keycode, press);
}

std::optional<std::string> DictationSession::waitForPaste(std::chrono::milliseconds limit,
                                                          const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pump) pump();
        if (auto text = window_->poll()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last poll after the deadline catches a paste that arrived during the final sleep; with a
    // zero limit the loop never runs and only this poll happens.
    return window_->poll();
}

}  // namespace tessaphone::testing
