#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tessaphone::testing {

/// A private PulseAudio daemon for integration tests: its own runtime, state
/// and home folders under a temporary folder, no default configuration, the
/// native protocol on a private socket, and
/// - a null sink "vesk_test_sink" (48 kHz stereo), the default sink, into
///   which a 440 Hz sine plays all the time, so that its monitor (the default
///   source) always delivers samples, as a real microphone would, and where
///   `pacat` plays digital silence with a 10 ms latency, so that the sink
///   renders (and its monitor delivers) in small blocks;
/// - a null source "vesk_test_mic" (16 kHz mono), a second input device.
/// Works as root too (the daemon only warns). Stopped when the object goes.
class PulseAudioDaemon {
public:
    struct Options {
        /// The 440 Hz sine in the sink; without it the monitor carries only
        /// what the test plays (and digital silence).
        bool sine = true;
    };

    PulseAudioDaemon();
    explicit PulseAudioDaemon(Options options);
    ~PulseAudioDaemon();
    PulseAudioDaemon(const PulseAudioDaemon&) = delete;
    PulseAudioDaemon& operator=(const PulseAudioDaemon&) = delete;

    /// False when the daemon could not start; `problem()` says why.
    bool isRunning() const { return running_; }
    const std::string& problem() const { return problem_; }

    /// The server string for clients ("unix:<socket>").
    std::string server() const;

    /// Stops the daemon and starts a new one on the same socket, as a desktop
    /// session restarts its sound server; true when it runs again.
    bool restart();

    /// Stops the daemon: its clients lose it, and nobody can connect until
    /// `restart()`.
    void stop();

private:
    void start();
    void startSilence();

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    pid_t silencePid_ = -1;
    bool running_ = false;
    std::string problem_;
};

}  // namespace tessaphone::testing
