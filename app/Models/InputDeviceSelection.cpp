/*
 * Keeps the user's microphone choice and the sorted list of input devices, and turns the choice
 * into the source the recorder records from. The constructor reads the saved uid (builtinAuto when
 * none) and name, lists the devices, then subscribes to device changes. Each change arrives on the
 * audio system's thread, moves to the main thread through mainQueue_, and then refreshes the list
 * and applies the choice again. Changes to the list, uid or name call changing() first, and uid
 * and name are written through storage_ as they change. self_ gives queued callbacks a weak
 * handle, so one that runs after the object is gone does nothing.
 */
#include "app/Models/InputDeviceSelection.hpp"

#include <algorithm>

#include "app/Services/Console.hpp"
#include "platform/audio/AudioSystemError.hpp"

namespace vesk {

namespace {

constexpr const char* uidKey = "selectedMicUID";
constexpr const char* nameKey = "selectedMicName";

// Builds the log text of the listed names, each quoted, with quotes and backslashes escaped: a
// device named Mic "A" shows as ["Mic \"A\""].
std::string quotedList(const std::vector<AudioInputDevice>& devices) {
    std::string text = "[";
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += '"';
        for (char c : devices[i].name) {
            if (c == '"' || c == '\\') {
                text += '\\';
            }
            text += c;
        }
        text += '"';
    }
    return text + "]";
}

}  // namespace

InputDeviceSelection::InputDeviceSelection(platform::audio::AudioDevices& devices, Storage storage,
                                           std::function<void()> reopenRecorder,
                                           std::function<void(std::function<void()>)> mainQueue,
                                           UseInput useInput)
    : devices_(devices),
      storage_(std::move(storage)),
      reopenRecorder_(std::move(reopenRecorder)),
      mainQueue_(std::move(mainQueue)),
      useInput_(std::move(useInput)),
      selectedMicUID_(storage_.get(uidKey).value_or(builtinAuto)),
      selectedMicName_(storage_.get(nameKey).value_or("")),
      self_(std::make_shared<InputDeviceSelection*>(this)) {
    refreshAudioDevices();
    listenForAudioDeviceChanges();
}

void InputDeviceSelection::changing() {
    if (willChange) {
        willChange();
    }
}

void InputDeviceSelection::setSelectedMicName(const std::string& name) {
    changing();
    selectedMicName_ = name;
    storage_.set(nameKey, name);
}

void InputDeviceSelection::refreshAudioDevices() {
    std::vector<platform::audio::AudioInputDeviceInfo> listed;
    try {
        // If listing fails, the previous list stays and didListDevices is not called.
        listed = devices_.inputDevices();
    } catch (const platform::audio::AudioSystemError& error) {
        console::logLine("[Vesk] Failed to get audio devices: " + std::to_string(error.code()));
        return;
    }
    std::vector<AudioInputDevice> devices;
    for (const auto& device : listed) {
        // Entries lacking a name or a uid are skipped; the uid is what a saved choice is matched
        // against.
        if (device.name.empty() || device.uid.empty()) {
            continue;
        }
        devices.push_back({device.id, device.uid, device.name, device.isBuiltIn});
    }
    // Built-in devices come first, then the rest by name; stable_sort keeps the audio system's
    // order for equal names.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const AudioInputDevice& a, const AudioInputDevice& b) {
                         if (a.isBuiltIn != b.isBuiltIn) {
                             return a.isBuiltIn;
                         }
                         return a.name < b.name;
                     });
    // Observers are told only when the new list differs from the old one, compared field by field
    // including ids.
    if (devices != availableInputDevices_) {
        changing();
        availableInputDevices_ = std::move(devices);
    }
    // When the chosen device is listed under a new name, the saved name is updated, so a later
    // "(not connected)" entry shows its current name.
    for (const auto& device : availableInputDevices_) {
        if (device.uid == selectedMicUID_ && device.name != selectedMicName_) {
            setSelectedMicName(device.name);
        }
    }
    console::logLine("[Vesk] Found " + std::to_string(availableInputDevices_.size()) +
                     " input devices: " + quotedList(availableInputDevices_));
    if (didListDevices) {
        didListDevices();
    }
}

void InputDeviceSelection::use(const std::optional<std::string>& sourceName) {
    applied_ = true;
    appliedSource_ = sourceName;
    if (useInput_) {
        useInput_(sourceName);
    }
}

bool InputDeviceSelection::applySelectedInputDevice() {
    // first is read before use() sets applied_, so the first call always returns false. Later
    // calls return true only when the source handed to the recorder differs from the previous one.
    // Example: source "uid-A" applied, then device A unplugged while chosen by uid: the default
    // input (nullopt) is used and the call returns true.
    const bool first = !applied_;
    const auto before = appliedSource_;
    const AudioInputDevice* target = nullptr;
    if (selectedMicUID_ == systemDefault) {
        console::logLine("[Vesk] Using system default input device");
        use(std::nullopt);
        return !first && before != appliedSource_;
    }
    if (selectedMicUID_ == builtinAuto) {
        auto found = std::find_if(availableInputDevices_.begin(), availableInputDevices_.end(),
                                  [](const AudioInputDevice& device) { return device.isBuiltIn; });
        if (found == availableInputDevices_.end()) {
            console::logLine("[Vesk] ⚠️ No built-in mic found, using system default");
            use(std::nullopt);
            return !first && before != appliedSource_;
        }
        target = &*found;
    } else {
        auto found =
            std::find_if(availableInputDevices_.begin(), availableInputDevices_.end(),
                         [&](const AudioInputDevice& device) { return device.uid == selectedMicUID_; });
        if (found == availableInputDevices_.end()) {
            console::logLine("[Vesk] ⚠️ Selected device not found (UID: " + selectedMicUID_ +
                             "), using system default");
            use(std::nullopt);
            return !first && before != appliedSource_;
        }
        target = &*found;
    }
    // The recorder records from the device by name; the desktop's default input stays as the user set it.
    const std::string id = std::to_string(target->id);
    // The device branches skip use() when the same uid is already applied; the default-input
    // branches above call it every time.
    if (applied_ && appliedSource_ == target->uid) {
        console::logLine("[Vesk] Default input already correct (ID: " + id + "), skipping");
    } else {
        use(target->uid);
        console::logLine("[Vesk] ✓ Set input device (ID: " + id + ")");
    }
    return !first && before != appliedSource_;
}

void InputDeviceSelection::setSelectedMicUID(const std::string& uid) {
    // Choosing the current uid again does nothing: no apply and no reopen.
    if (uid == selectedMicUID_) {
        return;
    }
    changing();
    selectedMicUID_ = uid;
    storage_.set(uidKey, uid);
    for (const auto& device : availableInputDevices_) {
        if (device.uid == uid && device.name != selectedMicName_) {
            setSelectedMicName(device.name);
        }
    }
    // The recorder is reopened after every real change of choice, whatever
    // applySelectedInputDevice returns.
    applySelectedInputDevice();
    if (reopenRecorder_) {
        reopenRecorder_();
    }
}

std::string InputDeviceSelection::selectedMicDisplayName() const {
    if (selectedMicUID_ == systemDefault) {
        return "System Default";
    }
    if (selectedMicUID_ == builtinAuto) {
        return hasBuiltInDevice() ? "Built-in Mic (Auto)" : "Default Mic (Auto)";
    }
    for (const auto& device : availableInputDevices_) {
        if (device.uid == selectedMicUID_) {
            return device.name;
        }
    }
    // A chosen device that is not listed shows its saved name followed by " (not connected)".
    const auto disconnected = disconnectedSelectedMic();
    return disconnected ? disconnected->name : std::string();
}

bool InputDeviceSelection::hasBuiltInDevice() const {
    return std::any_of(availableInputDevices_.begin(), availableInputDevices_.end(),
                       [](const AudioInputDevice& device) { return device.isBuiltIn; });
}

std::vector<InputDeviceSelection::Choice> InputDeviceSelection::choices() const {
    std::vector<Choice> entries;
    if (hasBuiltInDevice())
        entries.push_back({"Built-in Mic (Recommended)", builtinAuto});
    else if (selectedMicUID_ == builtinAuto)
        entries.push_back({"Default Mic (Auto)", builtinAuto});
    entries.push_back({"System Default", systemDefault});
    // fixed counts the one or two entries above; the first device or disconnected entry after them
    // gets startsDevices. Example: no built-in mic, "system_default" chosen, two devices: fixed is
    // 1 and entries[1] is marked. With no devices and nothing disconnected, no entry is marked.
    const size_t fixed = entries.size();
    for (const auto& device : availableInputDevices_)
        entries.push_back({device.name, device.uid});
    if (const auto disconnected = disconnectedSelectedMic())
        entries.push_back({disconnected->name, disconnected->uid});
    if (entries.size() > fixed) entries[fixed].startsDevices = true;
    return entries;
}

std::optional<InputDeviceSelection::DisconnectedMic> InputDeviceSelection::disconnectedSelectedMic() const {
    if (selectedMicUID_ == builtinAuto || selectedMicUID_ == systemDefault) {
        return std::nullopt;
    }
    for (const auto& device : availableInputDevices_) {
        if (device.uid == selectedMicUID_) {
            return std::nullopt;
        }
    }
    // With no saved name, the entry reads "Your picked mic (not connected)".
    const std::string name = selectedMicName_.empty() ? "Your picked mic" : selectedMicName_;
    return DisconnectedMic{selectedMicUID_, name + " (not connected)"};
}

void InputDeviceSelection::listenForAudioDeviceChanges() {
    // The outer handler runs on the audio system's thread and holds only the weak handle and a
    // copy of mainQueue_, touching no member. The inner one runs on the main thread and returns
    // when self_ has been destroyed along with the object.
    std::weak_ptr<InputDeviceSelection*> weak = self_;
    auto mainQueue = mainQueue_;
    devices_.onDevicesChanged([weak, mainQueue] {
        mainQueue([weak] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            console::logLine("[Vesk] Audio devices changed, refreshing and re-applying selected input");
            (*self)->refreshAudioDevices();
            // The device chosen came or went: a kept-open microphone follows.
            if ((*self)->applySelectedInputDevice() && (*self)->reopenRecorder_) {
                (*self)->reopenRecorder_();
            }
        });
    });
}

}  // namespace vesk
