#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioCapture.hpp"
#include "platform/audio/AudioDevices.hpp"
#include "platform/audio/SoundOutput.hpp"

/// The audio system through PulseAudio (also PipeWire's PulseAudio server):
/// capture from sources, the source list and default source, change
/// notifications and playback of short sounds, over one connection run by a
/// threaded main loop.
///
/// Input devices are the sources that are not monitors of a sink. A source
/// counts as built in when its form factor is "internal" or it sits on the
/// machine's own bus ("pci", "platform"), and as Bluetooth when its bus is
/// "bluetooth" or its API is "bluez".
///
/// Capture streams deliver 32-bit float frames at the source's own rate and
/// channel count in buffers of about 10 ms; a stream on the default input
/// follows the default, and a move to another source or the loss of its
/// source is reported as a configuration change. Time stamps are the
/// `CLOCK_MONOTONIC` time of the read minus the stream's latency.
///
/// When the server goes away (a PipeWire or PulseAudio restart), running
/// streams report a configuration change and the next call connects again.
/// While no server can be reached, the connection is also tried again in the
/// background every two seconds; each new connection (a server that came back,
/// or came at all) calls the device-change handlers, as its devices are new.
///
/// Handlers (frames, configuration changes, device changes) run on the main
/// loop's thread and must not call back into this object; hand such work to
/// another thread.
namespace platform::audio {

class PulseAudioSystem final : public AudioCapture, public AudioDevices, public SoundOutput {
public:
    /// What the constructor does when no server can be reached: fail, or
    /// start unconnected and connect once the server runs (at the next call,
    /// or through the background retry).
    enum class WhenUnreachable { fail, connectLater };

    /// Connects to `server` (a PulseAudio server string), or to the default
    /// server (`PULSE_SERVER`, the session's server) when none is given. Never
    /// spawns a server. Throws `AudioSystemError` when the connection fails
    /// (with `WhenUnreachable::connectLater` only when the audio system cannot
    /// be set up at all).
    explicit PulseAudioSystem(const std::string& applicationName = "Vesk",
                              const std::optional<std::string>& server = std::nullopt,
                              WhenUnreachable whenUnreachable = WhenUnreachable::fail);
    ~PulseAudioSystem() override;
    PulseAudioSystem(const PulseAudioSystem&) = delete;
    PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

    std::unique_ptr<AudioCaptureStream> open(const std::optional<std::string>& sourceName,
                                             std::function<void()> onConfigurationChange) override;

    std::vector<AudioInputDeviceInfo> inputDevices() override;
    std::optional<uint32_t> defaultInputDevice() override;
    void setDefaultInputDevice(uint32_t id) override;
    void onDevicesChanged(std::function<void()> handler) override;

    std::shared_ptr<PlayingSound> play(std::shared_ptr<const SoundData> sound) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::audio
