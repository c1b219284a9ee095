/*
 * Implements the audio system on PulseAudio through a threaded main loop. A shared Impl owns the
 * loop and the current context. It connects again when the server goes away: on demand in each
 * public call through ensureConnected, and in the background through a two-second timer. It also
 * passes source and server events on to the registered device handlers. Public calls take the loop
 * lock from another thread, send an asynchronous request and wait on the loop until its callback
 * signals. Capture streams and playing sounds each hold the Impl's shared pointer, so the loop and
 * its context outlive them.
 */
#include "platform/audio/pulse/PulseAudioSystem.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <pulse/pulseaudio.h>
#include <set>
#include <stdexcept>

#include "platform/audio/AudioSystemError.hpp"
#include "platform/sys/HostTime.hpp"

namespace platform::audio {

namespace {

// Target length of each capture fragment, turned into bytes for the stream's fragsize: 10 ms of
// stereo float at 44.1 kHz is 441 frames × 8 bytes = 3528 bytes.
constexpr double bufferSeconds = 0.01;
/// How often a server that cannot be reached is tried again in the background.
constexpr pa_usec_t retryMicroseconds = 2'000'000;

/// What a PulseAudio error number means for the user.
AudioSystemError::Cause causeOf(int code) {
    // Errors that a stopped, restarted or missing server produces become serverUnreachable, and a
    // missing entity becomes noSuchDevice; the cause travels with each AudioSystemError thrown
    // here.
    switch (code) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_INVALIDSERVER:
        case PA_ERR_TIMEOUT:
            return AudioSystemError::Cause::serverUnreachable;
        case PA_ERR_NOENTITY:
            return AudioSystemError::Cause::noSuchDevice;
        default:
            return AudioSystemError::Cause::other;
    }
}

/// Holds the main loop's lock for a scope (from any thread but the loop's own).
class LoopLock {
public:
    // PulseAudio callbacks already run with this lock held, so the class is used only from threads
    // other than the loop's, as checkThread enforces for public calls.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// An absent key yields an empty string, so the comparisons in deviceInfo simply fail instead of
// reading a null pointer.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = pa_proplist_gets(properties, key);
    return value != nullptr ? value : "";
}

// The id is the source index and the uid is the source name; the name falls back to the uid when
// the description is empty. A USB headset with bus "usb" is neither Bluetooth nor built-in;
// "internal" with bus "bluetooth" counts as Bluetooth only.
AudioInputDeviceInfo deviceInfo(const pa_source_info& info) {
    AudioInputDeviceInfo device;
    device.id = info.index;
    device.uid = info.name != nullptr ? info.name : "";
    device.name = info.description != nullptr && *info.description != '\0' ? info.description : device.uid;
    const std::string formFactor = property(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
    const std::string bus = property(info.proplist, PA_PROP_DEVICE_BUS);
    const std::string api = property(info.proplist, PA_PROP_DEVICE_API);
    device.isBluetooth = bus == "bluetooth" || api == "bluez";
    device.isBuiltIn = !device.isBluetooth && (formFactor == "internal" || bus == "pci" || bus == "platform");
    return device;
}

}  // namespace

// State shared by the public calls, the main loop's callbacks and every capture stream and sound;
// all fields except the handlers are read and written with the loop lock held.
struct PulseAudioSystem::Impl {
    std::string applicationName;
    std::optional<std::string> server;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    /// The connection of the moment follows the devices (lock held).
    bool subscribed = false;
    /// Tries the server again while it cannot be reached (main loop thread).
    pa_time_event* retry = nullptr;
    // Guards only deviceHandlers, apart from the loop lock, so handlers can be registered without
    // touching the loop.
    std::mutex handlersLock;
    std::vector<std::function<void()>> deviceHandlers;

    // The loop thread is stopped first, so no callback can run while the context is released and
    // the loop freed.
    ~Impl() {
        if (loop != nullptr) {
            pa_threaded_mainloop_stop(loop);
        }
        releaseContext(context);
        if (loop != nullptr) {
            pa_threaded_mainloop_free(loop);  // with its events, the retry among them
        }
    }

    /// Lets go of a connection without hearing from it again (lock held).
    static void releaseContext(pa_context* old) {
        if (old == nullptr) {
            return;
        }
        // Clearing the callbacks first keeps the old context's terminated state from reaching
        // contextStateChanged, which would schedule a retry and signal waiters for a connection
        // that is no longer current.
        pa_context_set_state_callback(old, nullptr, nullptr);
        pa_context_set_subscribe_callback(old, nullptr, nullptr);
        pa_context_disconnect(old);
        pa_context_unref(old);
    }

    /// Begins a new connection in place of the last one (lock held; any
    /// thread, the main loop's too). Throws when it fails at once.
    void startConnecting();
    /// Makes a new connection and waits until it is ready (lock held).
    void connect();
    /// Connects again when the server went away, so that a restarted server
    /// (lock held) is found by the next call; a connection the background
    /// retry has begun is waited for.
    void ensureConnected();
    /// Tries the server again after a while (lock held).
    void scheduleRetry();

    // Runs on the loop thread. READY starts following devices, while FAILED or TERMINATED arms the
    // background retry. Every change signals, so that connect and ensureConnected, waiting in
    // another thread, check the state again.
    static void contextStateChanged(pa_context* changed, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        switch (pa_context_get_state(changed)) {
            case PA_CONTEXT_READY:
                impl->follow();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                impl->scheduleRetry();
                break;
            default:
                break;
        }
        pa_threaded_mainloop_signal(impl->loop, 0);
    }

    /// Follows the devices of a new connection; once it does, the handlers
    /// hear of them (lock held).
    void follow() {
        // The event callback is installed before subscribing, so no event between the subscription
        // and its completion is lost.
        pa_context_set_subscribe_callback(context, Impl::subscription, this);
        pa_operation* operation = pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            [](pa_context*, int, void* userdata) {
                auto* impl = static_cast<Impl*>(userdata);
                impl->subscribed = true;
                pa_threaded_mainloop_signal(impl->loop, 0);
                // What was listed before this connection, if anything, is out of date.
                impl->devicesChanged();
            },
            this);
        if (operation != nullptr) {
            pa_operation_unref(operation);
        } else {
            // When the request cannot even be sent, the connection still counts as ready, so
            // waiters are released; devices are then not followed.
            subscribed = true;  // the connection serves calls all the same
        }
    }

    // Timer callback on the loop thread with the lock held. It starts a connection without waiting
    // for it. A failure to start reschedules here, and a later failure reschedules through
    // contextStateChanged.
    static void retryNow(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* impl = static_cast<Impl*>(userdata);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(impl->context))) {
            return;  // a call connected meanwhile
        }
        try {
            impl->startConnecting();
        } catch (const AudioSystemError&) {
            impl->scheduleRetry();
        }
    }

    // Handlers are copied under handlersLock and called after it is released, so a handler may
    // register another handler without deadlocking.
    void devicesChanged() {
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard guard(handlersLock);
            handlers = deviceHandlers;
        }
        for (const auto& handler : handlers) {
            handler();
        }
    }

    // Message, number and cause come from the context's last error; a refused connection, for
    // example, throws with Cause::serverUnreachable.
    [[noreturn]] void fail(const std::string& what) const {
        const int code = pa_context_errno(context);
        throw AudioSystemError(what + ": " + pa_strerror(code), code, causeOf(code));
    }

    // Public calls wait on the loop, and a wait inside the loop's own thread could never be woken,
    // so such calls are rejected outright.
    void checkThread() const {
        if (pa_threaded_mainloop_in_thread(loop) != 0) {
            throw std::logic_error("PulseAudioSystem called from its own handler");
        }
    }

    /// Waits (lock held) until the operation has finished.
    void wait(pa_operation* operation, const std::string& what) {
        // A null operation means the request could not be sent; fail reports the context's error
        // number.
        if (operation == nullptr) {
            fail(what);
        }
        // Signals from unrelated callbacks, such as state changes, just send the loop round again
        // until the operation is done or cancelled.
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(operation);
    }

    // The devices, monitors and sampleFormats vectors are parallel, one entry per source in
    // listing order. The query lives on the caller's stack, which is only valid because the caller
    // waits until the operation finishes.
    struct SourceQuery {
        Impl* impl;
        std::vector<pa_source_info> infos;  // copies of the fields we read
        std::vector<AudioInputDeviceInfo> devices;
        std::vector<bool> monitors;
        std::vector<pa_sample_spec> sampleFormats;
        bool failed = false;
    };

    // A negative eol is an error and a positive one ends the list. Only the end signals, since
    // wait checks the operation state after each wake-up.
    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* query = static_cast<SourceQuery*>(userdata);
        if (eol < 0) {
            query->failed = true;
        } else if (eol == 0 && info != nullptr) {
            query->devices.push_back(deviceInfo(*info));
            // A source with monitor_of_sink set records a sink's output; inputDevices and
            // setDefaultInputDevice leave these out.
            query->monitors.push_back(info->monitor_of_sink != PA_INVALID_INDEX);
            query->sampleFormats.push_back(info->sample_spec);
        }
        if (eol != 0) {
            pa_threaded_mainloop_signal(query->impl->loop, 0);
        }
    }

    /// Every source, monitors included (lock held).
    SourceQuery allSources() {
        // Fails both when the request cannot be sent and when the server reports an error during
        // listing.
        SourceQuery query{this, {}, {}, {}, {}, false};
        wait(pa_context_get_source_info_list(context, sourceInfo, &query), "Couldn't list the audio sources");
        if (query.failed) {
            fail("Couldn't list the audio sources");
        }
        return query;
    }

    /// One source by name (lock held).
    SourceQuery source(const std::string& name) {
        // A lookup that ends without any entry counts as a failure too, so a returned query always
        // has at least one device; open relies on that for front().
        SourceQuery query{this, {}, {}, {}, {}, false};
        wait(pa_context_get_source_info_by_name(context, name.c_str(), sourceInfo, &query),
             "Couldn't find the audio source " + name);
        if (query.failed || query.devices.empty()) {
            fail("Couldn't find the audio source " + name);
        }
        return query;
    }

    // Added or removed sources and any server event, such as a new default source, reach the
    // handlers. Source CHANGE events, such as volume, mute or state, are dropped, so handlers are
    // not flooded.
    static void subscription(pa_context*, pa_subscription_event_type_t event, uint32_t, void* userdata) {
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool sourceCameOrWent =
            facility == PA_SUBSCRIPTION_EVENT_SOURCE && type != PA_SUBSCRIPTION_EVENT_CHANGE;
        const bool serverChanged =
            facility == PA_SUBSCRIPTION_EVENT_SERVER;  // the default source, among others
        if (!sourceCameOrWent && !serverChanged) {
            return;  // volume and state changes of a source
        }
        static_cast<Impl*>(userdata)->devicesChanged();
    }
};

// Under the loop lock, the constructor creates and starts the loop, then connects. With fail, an
// unreachable server throws. Otherwise the failure is tolerated while a context exists, and later
// calls or the retry timer connect.
PulseAudioSystem::PulseAudioSystem(const std::string& applicationName,
                                   const std::optional<std::string>& server, WhenUnreachable whenUnreachable)
    : impl_(std::make_shared<Impl>()) {
    Impl& impl = *impl_;
    impl.applicationName = applicationName;
    impl.server = server;
    impl.loop = pa_threaded_mainloop_new();
    if (impl.loop == nullptr) {
        throw AudioSystemError("Couldn't create the audio main loop", 0);
    }
    if (pa_threaded_mainloop_start(impl.loop) < 0) {
        throw AudioSystemError("Couldn't start the audio main loop", 0);
    }
    // The lock is a local of the body, so during unwinding it is released before impl_ is
    // destroyed and its destructor stops the loop.
    LoopLock lock(impl.loop);
    try {
        impl.connect();
    } catch (const AudioSystemError&) {
        // Without a context there is nothing to connect later with.
        if (whenUnreachable == WhenUnreachable::fail || impl.context == nullptr) {
            throw;
        }
    }
}

// The new context is created before the old one is released, so a failed pa_context_new leaves the
// previous connection in place. A null server means the default server, and NOAUTOSPAWN never
// starts one.
void PulseAudioSystem::Impl::startConnecting() {
    pa_context* fresh = pa_context_new(pa_threaded_mainloop_get_api(loop), applicationName.c_str());
    if (fresh == nullptr) {
        throw AudioSystemError("Couldn't create the audio context", 0);
    }
    releaseContext(context);
    context = fresh;
    // Reset so that waiters do not take the new context as ready before its own subscription
    // completes.
    subscribed = false;
    pa_context_set_state_callback(context, Impl::contextStateChanged, this);
    if (pa_context_connect(context, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
        fail("Couldn't connect to the audio server");
    }
}

// Returns only when the context is READY and subscribed. A FAILED or TERMINATED state throws, and
// any other state waits for contextStateChanged to signal.
void PulseAudioSystem::Impl::connect() {
    startConnecting();
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && subscribed) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            fail("Couldn't connect to the audio server");
        }
        pa_threaded_mainloop_wait(loop);
    }
}

// A context that is still connecting, such as one started by retryNow, is waited for rather than
// replaced. Only a missing, failed or terminated context leads to a fresh connect.
void PulseAudioSystem::Impl::ensureConnected() {
    while (context != nullptr) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY && subscribed) {
            return;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            break;
        }
        pa_threaded_mainloop_wait(loop);
    }
    connect();
}

// One timer is reused, created the first time and restarted after that. A failure at t retries at
// t + 2 s, and if that fails too, at t + 4 s.
void PulseAudioSystem::Impl::scheduleRetry() {
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, retryMicroseconds);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    if (retry == nullptr) {
        retry = api->time_new(api, &when, Impl::retryNow, this);
    } else {
        api->time_restart(retry, &when);
    }
}

PulseAudioSystem::~PulseAudioSystem() = default;

// Lists every source and keeps the non-monitor ones, in the server's order.
std::vector<AudioInputDeviceInfo> PulseAudioSystem::inputDevices() {
    impl_->checkThread();
    LoopLock lock(impl_->loop);
    impl_->ensureConnected();
    const auto query = impl_->allSources();
    std::vector<AudioInputDeviceInfo> devices;
    for (size_t i = 0; i < query.devices.size(); ++i) {
        if (!query.monitors[i]) {
            devices.push_back(query.devices[i]);
        }
    }
    return devices;
}

namespace {
struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::string defaultSource;
};
}  // namespace

// The server names its default source, and a full listing maps that name to an index. Monitors are
// included here, so a monitor set as default still yields its id.
std::optional<uint32_t> PulseAudioSystem::defaultInputDevice() {
    impl_->checkThread();
    LoopLock lock(impl_->loop);
    impl_->ensureConnected();
    ServerQuery query{impl_->loop, {}};
    impl_->wait(pa_context_get_server_info(
                    impl_->context,
                    [](pa_context*, const pa_server_info* info, void* userdata) {
                        auto* query = static_cast<ServerQuery*>(userdata);
                        if (info != nullptr && info->default_source_name != nullptr) {
                            query->defaultSource = info->default_source_name;
                        }
                        pa_threaded_mainloop_signal(query->loop, 0);
                    },
                    &query),
                "Couldn't read the default input");
    // An empty name covers both missing server info and a server without a default source.
    if (query.defaultSource.empty()) {
        return std::nullopt;
    }
    const auto sources = impl_->allSources();
    for (const auto& device : sources.devices) {
        if (device.uid == query.defaultSource) {
            return device.id;
        }
    }
    return std::nullopt;
}

namespace {
struct SuccessQuery {
    pa_threaded_mainloop* loop;
    bool success = false;
};
}  // namespace

// Only non-monitor sources can be chosen; an unknown id or a monitor's id throws noSuchDevice
// before anything is sent.
void PulseAudioSystem::setDefaultInputDevice(uint32_t id) {
    impl_->checkThread();
    LoopLock lock(impl_->loop);
    impl_->ensureConnected();
    const auto sources = impl_->allSources();
    std::string name;
    for (size_t i = 0; i < sources.devices.size(); ++i) {
        if (sources.devices[i].id == id && !sources.monitors[i]) {
            name = sources.devices[i].uid;
        }
    }
    if (name.empty()) {
        throw AudioSystemError("No input device with the id " + std::to_string(id), PA_ERR_NOENTITY,
                               AudioSystemError::Cause::noSuchDevice);
    }
    SuccessQuery query{impl_->loop};
    impl_->wait(pa_context_set_default_source(
                    impl_->context, name.c_str(),
                    [](pa_context*, int success, void* userdata) {
                        auto* query = static_cast<SuccessQuery*>(userdata);
                        query->success = success != 0;
                        pa_threaded_mainloop_signal(query->loop, 0);
                    },
                    &query),
                "Couldn't set the default input");
    // A zero success flag means the server refused; fail reports the context's error number.
    if (!query.success) {
        impl_->fail("Couldn't set the default input");
    }
}

// Handlers are only ever added. They run on the loop thread for each relevant event and once after
// each new subscription.
void PulseAudioSystem::onDevicesChanged(std::function<void()> handler) {
    std::lock_guard guard(impl_->handlersLock);
    impl_->deviceHandlers.push_back(std::move(handler));
}

// Capture.

namespace {

// A recording stream that is created on start and bound to the context current at that moment. It
// delivers float frames with monotonic host time stamps and reports failure or a move through
// onChange.
class PulseCaptureStream final : public AudioCaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseAudioSystem::Impl> impl, pa_threaded_mainloop* loop,
                       std::optional<std::string> device, pa_sample_spec sampleFormat,
                       std::function<void()> onChange)
        : impl_(std::move(impl)),
          loop_(loop),
          device_(std::move(device)),
          sampleFormat_(sampleFormat),
          onChange_(std::move(onChange)) {}

    ~PulseCaptureStream() override { stop(); }

    double sampleRate() const override { return sampleFormat_.rate; }
    uint32_t channelCount() const override { return sampleFormat_.channels; }

    // A second start while a stream exists throws logic_error. Any failure releases the stream
    // first, so start can be called again. The call returns once the stream is READY.
    void start(CaptureCallback onFrames) override {
        LoopLock lock(loop_);
        if (stream_ != nullptr) {
            throw std::logic_error("The capture stream runs already");
        }
        onFrames_ = std::move(onFrames);
        // Kept so that fail reads the error number of the context the stream was made on.
        context_ = impl_->context;  // the connection of the moment (a lost one is made again)
        stream_ = pa_stream_new(context_, "Recording", &sampleFormat_, nullptr);
        if (stream_ == nullptr) {
            fail("Couldn't create the capture stream");
        }
        pa_stream_set_state_callback(stream_, stateChanged, this);
        pa_stream_set_read_callback(stream_, readable, this);
        pa_stream_set_moved_callback(stream_, moved, this);
        pa_buffer_attr attributes{};
        // The server chooses maxlength, and fragsize asks for 10 ms blocks. ADJUST_LATENCY lets
        // the server size its buffers to the fragment, and the timing flags keep
        // pa_stream_get_latency answerable in deliver without a round trip.
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = static_cast<uint32_t>(
            pa_usec_to_bytes(static_cast<pa_usec_t>(bufferSeconds * 1e6), &sampleFormat_));
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(stream_, device_ ? device_->c_str() : nullptr, &attributes, flags) < 0) {
            fail("Couldn't start the capture stream");
        }
        // stateChanged signals on every change, so this loop sees READY or a failed state.
        while (true) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                fail("Couldn't start the capture stream");
            }
            pa_threaded_mainloop_wait(loop_);
        }
        // Set only after READY, so state changes during startup never call onChange.
        running_ = true;
    }

    void stop() override {
        LoopLock lock(loop_);
        release();
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        // The error number is read before release, which may change the context's state.
        const int code = pa_context_errno(context_);
        release();
        throw AudioSystemError(what + ": " + pa_strerror(code), code, causeOf(code));
    }

    // Callbacks are cleared first, so disconnect's state changes neither call onChange nor touch a
    // freed stream. Only a READY or CREATING stream is disconnected. A second call returns early
    // because stream_ is null.
    void release() {
        running_ = false;
        if (stream_ == nullptr) {
            return;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_READY ||
            pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
            pa_stream_disconnect(stream_);
        }
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Failure or termination while running is reported once, because running_ is cleared first.
    // onChange runs on the loop thread with the lock held. The signal also wakes start's wait.
    static void stateChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (self->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            self->running_ = false;
            if (self->onChange_) {
                self->onChange_();
            }
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // Called when the server moves the stream to another source, such as after the default
    // changes; reported only while running.
    static void moved(pa_stream*, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        if (self->running_ && self->onChange_) {
            self->onChange_();
        }
    }

    // Reads every fragment that is available. A peek with bytes but no data marks a hole, which is
    // dropped without delivery. A failed peek, or zero bytes, stops the loop.
    static void readable(pa_stream* stream, size_t, void* userdata) {
        auto* self = static_cast<PulseCaptureStream*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            if (data != nullptr) {
                self->deliver(stream, data, bytes);
            }
            pa_stream_drop(stream);
        }
    }

    // Stereo float gives 8-byte frames, so 3528 bytes make 441 frames and, at 44.1 kHz, a duration
    // of 10,000,000 ns. A reported latency of 15,000 µs then stamps the block 15 ms before now.
    // Both subtractions are capped at hostTime, so the stamp never wraps below zero.
    void deliver(pa_stream* stream, const void* data, size_t bytes) {
        const size_t frameBytes = pa_frame_size(&sampleFormat_);
        const auto frames = static_cast<int64_t>(bytes / frameBytes);
        pa_usec_t latency = 0;
        int negative = 0;
        const uint64_t duration = static_cast<uint64_t>(frames) * 1'000'000'000ull / sampleFormat_.rate;
        const uint64_t now = platform::sys::monotonicNanoseconds();
        uint64_t hostTime = now;
        if (pa_stream_get_latency(stream, &latency, &negative) == 0 && negative == 0) {
            hostTime -= std::min<uint64_t>(hostTime, latency * 1000);
        } else {
            hostTime -= std::min<uint64_t>(hostTime, duration);
        }
        // The latency estimate jitters: buffers that follow each other closely
        // are stamped back to back, so time stamps never go backwards.
        constexpr uint64_t tolerance = 20'000'000;
        // Suppose the previous block ends at 1,000 ms. An estimate of 1,012 ms, or any earlier
        // one, is stamped 1,000 ms, while 1,030 ms keeps its own value.
        if (nextHostTime_ != 0 && hostTime < nextHostTime_ + tolerance) {
            hostTime = nextHostTime_;
        }
        // Buffers read in a burst must not be stamped later than they were read.
        hostTime = std::min(hostTime, now);
        // The next block is expected to start where this one ends; 0 means no block yet.
        nextHostTime_ = hostTime + duration;
        // The byte size covers whole frames only. The data points into the server's buffer and is
        // valid only during the callback, because readable drops it right after.
        AudioBuffer buffer{sampleFormat_.channels,
                           static_cast<uint32_t>(frames * static_cast<int64_t>(frameBytes)),
                           const_cast<void*>(data)};
        onFrames_(std::span(&buffer, 1), frames, AudioTimeStamp{hostTime, AudioTimeStamp::hostTimeValid});
    }

    std::shared_ptr<PulseAudioSystem::Impl> impl_;  // keeps the connection alive
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    std::optional<std::string> device_;
    pa_sample_spec sampleFormat_;
    std::function<void()> onChange_;
    CaptureCallback onFrames_;
    pa_stream* stream_ = nullptr;
    bool running_ = false;
    uint64_t nextHostTime_ = 0;  // main loop thread
};

}  // namespace

// The source, or the server default, is looked up once under the lock. Its rate and channel count
// are kept, and float32 native-endian is forced. The stream keeps the optional name, so with none
// it records from whatever default source the server has when start runs.
std::unique_ptr<AudioCaptureStream> PulseAudioSystem::open(const std::optional<std::string>& sourceName,
                                                           std::function<void()> onConfigurationChange) {
    impl_->checkThread();
    LoopLock lock(impl_->loop);
    impl_->ensureConnected();
    const auto query = impl_->source(sourceName.value_or("@DEFAULT_SOURCE@"));
    pa_sample_spec sampleFormat = query.sampleFormats.front();
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    if (!pa_sample_spec_valid(&sampleFormat)) {
        throw AudioSystemError("The audio source has no usable format", PA_ERR_NOTSUPPORTED);
    }
    return std::make_unique<PulseCaptureStream>(impl_, impl_->loop, sourceName, sampleFormat,
                                                std::move(onConfigurationChange));
}

// Playback.

namespace {

// A sound written to the default sink with a per-frame gain ramp. self_ keeps it alive while the
// stream runs, so it can play to the end after the caller drops its handle.
class PulsePlayingSound final : public PlayingSound, public std::enable_shared_from_this<PulsePlayingSound> {
public:
    PulsePlayingSound(std::shared_ptr<PulseAudioSystem::Impl> impl, pa_threaded_mainloop* loop,
                      std::shared_ptr<const SoundData> sound)
        : impl_(std::move(impl)), loop_(loop), sound_(std::move(sound)) {}

    // In the loop thread the lock is already held, as the existing note says, so release runs
    // directly there.
    ~PulsePlayingSound() override {
        // The last handle can go in the main loop's own thread (a sound whose
        // caller let go of it ends there), where the lock is already held.
        if (pa_threaded_mainloop_in_thread(loop_) != 0) {
            release();
            return;
        }
        LoopLock lock(loop_);
        release();
    }

    // Called with the lock held and a ready context. For 48 kHz stereo, tlength is 20 ms = 960
    // frames × 8 bytes = 7680 bytes. prebuf and minreq take server defaults, and the null device
    // is the default sink.
    void begin(pa_context* context) {
        pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(sound_->sampleRate),
                                    static_cast<uint8_t>(sound_->channelCount)};
        if (!pa_sample_spec_valid(&sampleFormat)) {
            throw AudioSystemError("The sound has no playable format", PA_ERR_NOTSUPPORTED);
        }
        stream_ = pa_stream_new(context, "Sound", &sampleFormat, nullptr);
        if (stream_ == nullptr) {
            const int code = pa_context_errno(context);
            throw AudioSystemError(std::string("Couldn't play the sound: ") + pa_strerror(code), code);
        }
        // Taken only after the stream exists, so a failed pa_stream_new leaves no self-reference;
        // a failed connect clears it again through release.
        self_ = shared_from_this();  // alive until the sound has ended
        pa_stream_set_write_callback(stream_, writable, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &sampleFormat));
        attributes.prebuf = static_cast<uint32_t>(-1);
        attributes.minreq = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0) {
            const int code = pa_context_errno(context);
            release();
            throw AudioSystemError(std::string("Couldn't play the sound: ") + pa_strerror(code), code);
        }
        playing_ = true;
    }

    // playing_ is written on the loop thread, so it is read under the lock.
    bool isPlaying() const override {
        LoopLock lock(loop_);
        return playing_;
    }

    // step_ is the gain change per frame. At 48 kHz, going from 1 to 0 over 0.5 s gives 24,000
    // frames and a step of −1/24,000. A duration shorter than one frame jumps the whole way after
    // the next frame.
    void setVolume(float volume, double seconds) override {
        LoopLock lock(loop_);
        target_ = std::clamp(volume, 0.0f, 1.0f);
        const double frames = seconds * sound_->sampleRate;
        step_ = frames >= 1 ? static_cast<float>((target_ - gain_) / frames) : target_ - gain_;
    }

    void stop() override {
        LoopLock lock(loop_);
        release();
    }

private:
    void release() {
        playing_ = false;
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        self_.reset();  // stopped early: the caller still holds the sound
    }

    // Runs on the loop thread. A request of 7680 bytes in stereo asks for 960 frames, capped at
    // the frames left. Once no frames are left, draining starts only once, and its completion ends
    // the sound.
    static void writable(pa_stream* stream, size_t requested, void* userdata) {
        auto* self = static_cast<PulsePlayingSound*>(userdata);
        const uint32_t channels = self->sound_->channelCount;
        const size_t totalFrames = self->sound_->samples.size() / channels;
        size_t frames = std::min(requested / (sizeof(float) * channels), totalFrames - self->position_);
        if (frames == 0) {
            if (self->position_ >= totalFrames && !self->draining_) {
                self->draining_ = true;
                pa_operation* operation = pa_stream_drain(
                    stream,
                    [](pa_stream*, int, void* userdata) {
                        auto* self = static_cast<PulsePlayingSound*>(userdata);
                        self->playing_ = false;
                        self->finish();
                    },
                    self);
                if (operation != nullptr) {
                    pa_operation_unref(operation);
                }
            }
            return;
        }
        void* buffer = nullptr;
        size_t bytes = frames * sizeof(float) * channels;
        // The server may offer a smaller buffer than asked, so the frame count is cut to what
        // fits.
        if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || buffer == nullptr) {
            return;
        }
        frames = std::min(frames, bytes / (sizeof(float) * channels));
        auto* out = static_cast<float*>(buffer);
        const float* in = self->sound_->samples.data() + self->position_ * channels;
        // Each frame is scaled by the current gain, then the gain moves one step. An overshoot is
        // clamped to the target, so the ramp ends exactly there and keeps pace with the frames
        // written, not with wall time.
        for (size_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                out[f * channels + c] = in[f * channels + c] * self->gain_;
            }
            if (self->gain_ != self->target_) {
                self->gain_ += self->step_;
                if ((self->step_ > 0 && self->gain_ > self->target_) ||
                    (self->step_ < 0 && self->gain_ < self->target_)) {
                    self->gain_ = self->target_;
                }
            }
        }
        self->position_ += frames;
        // The buffer came from pa_stream_begin_write, so no free callback is passed.
        pa_stream_write(stream, buffer, frames * sizeof(float) * channels, nullptr, 0, PA_SEEK_RELATIVE);
    }

    /// The sound has ended: let go of the stream (main loop thread, lock held).
    void finish() {
        // Same steps as release, but without clearing playing_, which the drain completion has
        // already done.
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        self_.reset();  // may destroy this object later, outside the callback
    }

    std::shared_ptr<PulseAudioSystem::Impl> impl_;
    pa_threaded_mainloop* loop_;
    std::shared_ptr<const SoundData> sound_;
    std::shared_ptr<PulsePlayingSound> self_;
    pa_stream* stream_ = nullptr;
    size_t position_ = 0;
    float gain_ = 1;
    float target_ = 1;
    float step_ = 0;
    bool playing_ = false;
    bool draining_ = false;
};

}  // namespace

// An empty sound throws before anything is locked. The handle is declared before the lock, so if
// begin throws, the lock is released before the sound's destructor takes it again.
std::shared_ptr<PlayingSound> PulseAudioSystem::play(std::shared_ptr<const SoundData> sound) {
    impl_->checkThread();
    if (!sound || sound->channelCount == 0 || sound->samples.empty()) {
        throw AudioSystemError("The sound is empty", PA_ERR_INVALID);
    }
    auto playing = std::make_shared<PulsePlayingSound>(impl_, impl_->loop, std::move(sound));
    LoopLock lock(impl_->loop);
    impl_->ensureConnected();
    // begin runs under the lock on a context that ensureConnected has just made ready and
    // subscribed.
    playing->begin(impl_->context);
    return playing;
}

}  // namespace platform::audio
