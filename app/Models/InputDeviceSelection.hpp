#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/AudioInputDevice.hpp"
#include "platform/audio/AudioDevices.hpp"

namespace vesk {

/// The user's choice of microphone: the built-in one ("builtin_auto", the
/// default), whatever the system's default input is ("system_default"), or one
/// device by its unique id. The choice is applied by telling the recorder
/// which source to record from, by name (the default input when the choice
/// names none, or its device is not listed); the desktop's default input is
/// the user's and is never changed.
///
/// Part of the application state: every member runs on the main thread.
/// Device-change notifications arrive on the audio system's thread and are
/// handed to the main thread through `mainQueue`.
class InputDeviceSelection {
public:
    static constexpr const char* builtinAuto = "builtin_auto";
    static constexpr const char* systemDefault = "system_default";

    /// Where the choice is kept (the user defaults "selectedMicUID" and
    /// "selectedMicName").
    struct Storage {
        std::function<std::optional<std::string>(const std::string& key)> get;
        std::function<void(const std::string& key, const std::string& value)> set;
    };

    /// What a choice that is not connected shows in the menus.
    struct DisconnectedMic {
        std::string uid;
        std::string name;
        bool operator==(const DisconnectedMic&) const = default;
    };

    /// Hands the recorder the source to record from (nothing: the default input).
    using UseInput = std::function<void(const std::optional<std::string>& sourceName)>;

    /// `reopenRecorder` moves a kept-open microphone to the chosen input;
    /// `mainQueue` runs a function on the main thread; `useInput` tells the
    /// recorder the chosen source.
    InputDeviceSelection(platform::audio::AudioDevices& devices, Storage storage,
                         std::function<void()> reopenRecorder,
                         std::function<void(std::function<void()>)> mainQueue, UseInput useInput = {});

    /// Called before the device list or the choice changes (after construction).
    std::function<void()> willChange;
    /// Called after the audio system has listed its devices: it can be reached.
    std::function<void()> didListDevices;

    /// The input devices, built-in first, then by name.
    const std::vector<AudioInputDevice>& availableInputDevices() const { return availableInputDevices_; }

    const std::string& selectedMicUID() const { return selectedMicUID_; }
    /// Changing the choice applies it at once and reopens the recorder.
    void setSelectedMicUID(const std::string& uid);
    const std::string& selectedMicName() const { return selectedMicName_; }

    /// One entry of the microphone menus: its text and the value choosing it writes.
    struct Choice {
        std::string title;
        std::string tag;
        /// The first entry of the devices (the menus may set them apart).
        bool startsDevices = false;
        bool operator==(const Choice&) const = default;
    };

    /// The label of the current choice: "Built-in Mic (Auto)" for the
    /// automatic choice when a built-in microphone is listed, else "Default
    /// Mic (Auto)" (the automatic choice then leaves the default input alone).
    std::string selectedMicDisplayName() const;
    /// What the microphone menus offer, in order: "Built-in Mic (Recommended)"
    /// when a built-in microphone is listed (without one, the automatic
    /// choice only while it is chosen, as "Default Mic (Auto)"), "System
    /// Default", each listed device, and a chosen device that is not connected.
    std::vector<Choice> choices() const;
    bool hasBuiltInDevice() const;
    /// The chosen device when it is not connected.
    std::optional<DisconnectedMic> disconnectedSelectedMic() const;

    /// Lists the devices again.
    void refreshAudioDevices();
    /// Makes the choice the recorder's input; true when that changed the
    /// input an earlier call had set.
    bool applySelectedInputDevice();
    /// The source the recorder was last told to use (nothing: the default input).
    const std::optional<std::string>& appliedSource() const { return appliedSource_; }

private:
    /// Follows device changes: refreshes and applies the choice again (and
    /// moves a kept-open microphone when the input changes). Called once, by
    /// the constructor: the audio system keeps every handler it is given.
    void listenForAudioDeviceChanges();
    void use(const std::optional<std::string>& sourceName);
    void changing();
    void setSelectedMicName(const std::string& name);

    platform::audio::AudioDevices& devices_;
    Storage storage_;
    std::function<void()> reopenRecorder_;
    std::function<void(std::function<void()>)> mainQueue_;
    UseInput useInput_;
    std::optional<std::string> appliedSource_;
    /// The choice was applied at least once.
    bool applied_ = false;
    std::vector<AudioInputDevice> availableInputDevices_;
    std::string selectedMicUID_;
    std::string selectedMicName_;
    std::shared_ptr<InputDeviceSelection*> self_;
};

}  // namespace vesk
