#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The input devices of the audio system and its default input: the stand-in
/// for the device properties of the platform's audio hardware layer.
///
/// With PulseAudio an input device is a source: `id` is its index (valid while
/// it exists), `uid` its name (stable across reconnections, what a saved choice
/// stores) and `name` its description. Monitor sources (the loopback of an
/// output) are not input devices and are never listed.
namespace platform::audio {

struct AudioInputDeviceInfo {
    uint32_t id = 0;
    std::string uid;
    std::string name;
    bool isBuiltIn = false;    ///< a microphone built into the machine
    bool isBluetooth = false;  ///< reached over Bluetooth

    bool operator==(const AudioInputDeviceInfo&) const = default;
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    /// The input devices in the order the audio system gives them. Throws
    /// `AudioSystemError`.
    virtual std::vector<AudioInputDeviceInfo> inputDevices() = 0;

    /// The id of the default input device; nothing when there is none. Throws
    /// `AudioSystemError`.
    virtual std::optional<uint32_t> defaultInputDevice() = 0;

    /// Makes the device with this id the default input. Throws
    /// `AudioSystemError` when it does not exist or the server refuses.
    virtual void setDefaultInputDevice(uint32_t id) = 0;

    /// Registers a handler called (on the audio system's thread) whenever an
    /// input device appears or goes, or the default input changes.
    /// Handlers stay registered for the object's lifetime.
    virtual void onDevicesChanged(std::function<void()> handler) = 0;
};

}  // namespace platform::audio
