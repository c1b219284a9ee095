// The application state's choice of microphone: an InputDeviceSelection owned
// by the state, its changes announced through the state's `willChange`.

#include "app/Models/AppState.hpp"

namespace vesk {

namespace {

/// The device list of a state made without an audio system: always empty.
class NoAudioDevices final : public platform::audio::AudioDevices {
public:
    std::vector<platform::audio::AudioInputDeviceInfo> inputDevices() override { return {}; }
    std::optional<uint32_t> defaultInputDevice() override { return std::nullopt; }
    void setDefaultInputDevice(uint32_t) override {}
    void onDevicesChanged(std::function<void()>) override {}
};

}  // namespace

void AppState::makeInputDeviceSelection() {
    platform::audio::AudioDevices* devices = deps_.audioDevices;
    // Without an audio system in deps_, the selection gets an object that lists no devices and
    // ignores change handlers. noAudioDevices_ keeps that object alive for as long as the state,
    // because the selection stores only a reference to it.
    if (!devices) {
        noAudioDevices_ = std::make_unique<NoAudioDevices>();
        devices = noAudioDevices_.get();
    }
    // The choice is read from and written to defaults_. Both lambdas capture this, which holds
    // because the state owns inputDevices_.
    InputDeviceSelection::Storage storage{
        [this](const std::string& key) { return defaults_.stringValue(key); },
        [this](const std::string& key, const std::string& value) { defaults_.setString(key, value); }};
    // The recorder hook is copied now, and the wrapper skips the call when it is empty, so the
    // selection can call its reopen function at any time.
    auto reopen = deps_.reopenRecorder;
    inputDevices_ = std::make_unique<InputDeviceSelection>(
        *devices, std::move(storage),
        [reopen] {
            if (reopen) reopen();
        },
        deps_.mainQueue, deps_.useInputSource);
    // The hooks are set after construction, so the constructor's first device listing neither
    // announces a change nor clears a waiting error.
    inputDevices_->willChange = [this] { changing(); };
    inputDevices_->didListDevices = [this] { clearMessageOfReachableSoundServer(); };
    // A hook already supplied in deps_ is kept.
    if (!deps_.applySelectedInputDevice)
        deps_.applySelectedInputDevice = [this] { inputDevices_->applySelectedInputDevice(); };
}

void AppState::clearMessageOfReachableSoundServer() {
    // Only an error marked as waiting for the sound server is cleared. The mark is dropped even
    // when no error remains, and changing() runs before the reset.
    if (!errorAwaitsSoundServer_) return;
    errorAwaitsSoundServer_ = false;
    if (!error_) return;
    changing();
    error_.reset();
}

const std::vector<AudioInputDevice>& AppState::availableInputDevices() const {
    return inputDevices_->availableInputDevices();
}

const std::string& AppState::selectedMicUID() const {
    return inputDevices_->selectedMicUID();
}

void AppState::setSelectedMicUID(const std::string& uid) {
    inputDevices_->setSelectedMicUID(uid);
}

const std::string& AppState::selectedMicName() const {
    return inputDevices_->selectedMicName();
}

std::string AppState::selectedMicDisplayName() const {
    return inputDevices_->selectedMicDisplayName();
}

std::vector<InputDeviceSelection::Choice> AppState::microphoneChoices() const {
    return inputDevices_->choices();
}

std::optional<InputDeviceSelection::DisconnectedMic> AppState::disconnectedSelectedMic() const {
    return inputDevices_->disconnectedSelectedMic();
}

void AppState::refreshAudioDevices() {
    inputDevices_->refreshAudioDevices();
}

}  // namespace vesk
