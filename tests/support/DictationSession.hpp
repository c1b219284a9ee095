#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PulseAudioDaemon.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/support/X11PasteWindow.hpp"
#include "tests/support/X11TestClient.hpp"
#include "tests/support/XvfbServer.hpp"

namespace platform::audio {
class PulseAudioSystem;
}

namespace tessaphone::testing {

/// A private desktop for dictation tests, in the process or against the
/// `vesk` binary:
/// - a private X server (Xvfb) with a focused test window of another client
///   that pastes on Ctrl+V (it asks the clipboard's owner for its text);
/// - a private PulseAudio daemon whose null sink's monitor is the default
///   input (no sine: the microphone hears only what the session plays, and
///   digital silence);
/// - the fake model hub on loopback serving the unified tone model set of
///   `alphabet()` as the unified English repository;
/// - a home of its own: XDG data, config and runtime folders in a temporary
///   folder.
///
/// `environment()` lists the variables that point a process at all of this
/// (to pass to a child); `applyEnvironment()` sets them in this process until
/// the session goes.
class DictationSession {
public:
    /// The X keycode of the right Alt key, the default shortcut.
    static constexpr unsigned rightAltKeycode = 108;
    /// A sentence of the alphabet's words.
    static constexpr const char* sentence = "the quick brown fox";

    DictationSession();
    ~DictationSession();
    DictationSession(const DictationSession&) = delete;
    DictationSession& operator=(const DictationSession&) = delete;

    /// Empty when everything runs; otherwise why not, for a test to skip with.
    const std::string& problem() const { return problem_; }

    const std::string& displayName() const { return xvfb_.displayName(); }
    std::string audioServer() const { return pulse_.server(); }
    std::string hubURL() const { return hub_.baseURL(); }
    std::filesystem::path dataHome() const { return folder_ / "data"; }
    std::filesystem::path configHome() const { return folder_ / "config"; }
    std::filesystem::path runtimeDir() const { return folder_ / "runtime"; }

    /// DISPLAY, PULSE_SERVER, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR,
    /// REGISTRY_URL (and WAYLAND_DISPLAY unset, as an empty value).
    std::vector<std::pair<std::string, std::string>> environment() const;
    void applyEnvironment();

    FakeModelHub& hub() { return hub_; }
    PulseAudioDaemon& pulse() { return pulse_; }
    const ToneAlphabet& alphabet() const { return alphabet_; }
    /// The unified model folder under `dataHome()` once downloaded.
    std::filesystem::path modelFolder() const;

    /// The tone audio of a text of the alphabet's words (16 kHz mono).
    ToneRecording toneAudio(std::string_view text) const;
    /// Plays the tone audio of `text` into the sink the microphone listens to
    /// and returns when it has played.
    void play(std::string_view text);

    /// Presses or releases a key through XTest, by X keycode.
    void key(unsigned keycode, bool press);

    platform::desktop::PasteWindow& window() { return *window_; }
    /// Waits until the window got pasted text (calling `pump` between its
    /// polls, for an in-process clipboard owner); nothing after `limit`.
    std::optional<std::string> waitForPaste(std::chrono::milliseconds limit,
                                            const std::function<void()>& pump = {});

private:
    struct Environment;

    XvfbServer xvfb_;
    PulseAudioDaemon pulse_;
    FakeModelHub hub_;
    TemporaryDirectory folder_;
    ToneAlphabet alphabet_;
    std::unique_ptr<platform::audio::PulseAudioSystem> player_;
    std::unique_ptr<platform::desktop::PasteWindow> window_;
    std::unique_ptr<platform::desktop::KeyTypist> typist_;
    std::unique_ptr<Environment> applied_;
    std::string problem_;
};

}  // namespace tessaphone::testing
