/*
 * Records the microphone for dictation. An open capture stream writes device-rate audio into a
 * shared AudioRing on the audio thread. On the serial queue_, a pump drains the ring every 10 ms,
 * resamples it to 16 kHz mono, and appends it to samples_ and to a private int16 CAF file. State
 * read from other threads (engine_, file, samples, positions, flags) sits under lock_, while
 * ring_, converter_ and the generation counters are used on queue_. When kept open, the stream
 * runs between recordings, so start() can reach back up to 0.45 s before the press. A watchdog and
 * restarts with back-off reopen a stream that stalls or whose device changes. A recording goes
 * start(), audioAtRelease(), then stop().
 */
#include "app/Services/AudioRecorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

#include "app/Services/TranscriptionError.hpp"
#include "platform/audio/PCMBuffer.hpp"

namespace vesk {

namespace fs = std::filesystem;
using platform::audio::AudioFile;
using platform::log::LogType;
using namespace std::chrono_literals;

namespace {

// Every recording is 16 kHz mono, whatever the device rate.
constexpr double outputRate = 16000;
// The ring keeps the last 10 s of device audio, which bounds how far back a read can start.
constexpr double ringSeconds = 10;
constexpr double preRollSeconds = 0.45;
// A stream that has delivered nothing for more than 1.5 s counts as stalled, both at start and in
// the watchdog.
constexpr double idleLimitSeconds = 1.5;
constexpr auto pumpInterval = 10ms;
constexpr auto watchdogInterval = 5s;
constexpr auto pollInterval = 5ms;
constexpr auto retryDelay = 150ms;
// Five restarts within 5 s trigger a 2 s pause: restarts at 0, 1, 2 and 3 s go ahead, and the one
// at 4 s backs off.
constexpr auto restartWindow = 5s;
constexpr size_t restartBurst = 5;
constexpr auto restartBackoff = 2s;
// 16000 samples a second times 60 s, reserved so that a minute of audio appends without
// reallocating.
constexpr size_t reservedSamples = 960000;  // 60 s

// Truncates toward zero: 0.45 s gives 450000000 ns.
uint64_t nanoseconds(double seconds) {
    return static_cast<uint64_t>(seconds * 1e9);
}

double seconds(uint64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e9;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

std::string describe(const std::exception& error) {
    return error.what();
}

/// Makes the recording file's folder (0700 when it has to be made) and the
/// empty file itself with mode 0600, so the audio library only ever opens a
/// private file.
void createPrivateFile(const fs::path& path) {
    // The folder is made and set to owner-only only when it is missing. The file is truncated, and
    // fchmod sets 0600 even when the file already existed, since open's mode applies only to a new
    // file. O_NOFOLLOW makes open fail when the path is a symbolic link.
    const fs::path folder = path.parent_path();
    if (!folder.empty() && !fs::exists(folder)) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Couldn't create " + path.string());
    }
    ::fchmod(fd, 0600);
    ::close(fd);
}

AudioFile openRecordingFile(const fs::path& path) {
    createPrivateFile(path);
    return AudioFile::openForWriting(path, AudioFile::FileType::caf, AudioFile::SampleFormat::int16,
                                     outputRate, 1);
}

}  // namespace

AudioRecorder::AudioRecorder(platform::audio::AudioCapture& capture, platform::audio::AudioDevices& devices,
                             platform::concurrency::Clock& clock)
    : AudioRecorder(capture, devices, clock, Options{}) {}

AudioRecorder::AudioRecorder(platform::audio::AudioCapture& capture, platform::audio::AudioDevices& devices,
                             platform::concurrency::Clock& clock, Options options)
    : capture_(capture),
      devices_(devices),
      clock_(clock),
      options_(options),
      logger_("com.quietfield.vesk", "recorder"),
      queue_("com.quietfield.vesk.audio", clock) {}

AudioRecorder::~AudioRecorder() {
    // Runs on queue_, so no pump, drain or restart is in flight; bumping pumpGeneration_ makes an
    // already queued tick return.
    queue_.sync([this] {
        ++pumpGeneration_;
        pump_.cancel();
        closeOnQueue();
        std::lock_guard guard(lock_);
        file_.reset();
    });
}

// Nanoseconds on the injected clock; the ring's host times and pressedAt are compared in this
// unit.
uint64_t AudioRecorder::hostTime() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count());
}

void AudioRecorder::waitForQueue() {
    queue_.sync([] {});
}

void AudioRecorder::setRecordingLimitHandler(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    limitHandler_ = std::move(handler);
}

bool AudioRecorder::isKeptOpen() const {
    std::lock_guard guard(lock_);
    return keepOpenFlag_;
}

bool AudioRecorder::isBluetoothInput() const {
    std::lock_guard guard(lock_);
    return inputIsBluetooth_;
}

bool AudioRecorder::isRecording() const {
    std::lock_guard guard(lock_);
    return fileURL_.has_value();
}

void AudioRecorder::setKeepOpen(bool keepOpen) {
    {
        std::lock_guard guard(lock_);
        // The flag is set at once, so isKeptOpen() answers right away. The open or close follows
        // on queue_. A running recording is left open, and stop() closes its mic if the flag is
        // false by then.
        keepOpenFlag_ = keepOpen;
    }
    queue_.async([this, keepOpen] {
        bool open = false;
        {
            std::lock_guard guard(lock_);
            open = engine_ != nullptr;
        }
        if (keepOpen && !open) {
            try {
                openWithRetry();
            } catch (const std::exception& error) {
                logger_.log(LogType::error, "Couldn't open the mic to keep it ready: " + describe(error));
            }
        } else if (!keepOpen && open && !isRecording()) {
            closeOnQueue();
            logger_.log(LogType::notice, "Closed the mic: it no longer stays on between dictations");
        }
    });
}

void AudioRecorder::setInputSource(std::optional<std::string> sourceName) {
    std::lock_guard guard(lock_);
    inputSource_ = std::move(sourceName);
}

std::optional<std::string> AudioRecorder::inputSource() const {
    std::lock_guard guard(lock_);
    return inputSource_;
}

void AudioRecorder::reopen() {
    // Only an open stream is restarted; a closed one reads inputSource() when it next opens.
    queue_.async([this] {
        bool open = false;
        {
            std::lock_guard guard(lock_);
            open = engine_ != nullptr;
        }
        if (open) {
            restartOnQueue("input device changed");
        }
    });
}

bool AudioRecorder::sourceIsBluetooth(const std::optional<std::string>& sourceName) {
    try {
        // With a source, the device is matched by uid; without one, it is matched by the default
        // input's id. No match, no default, or any exception gives false.
        const std::optional<uint32_t> id = sourceName ? std::nullopt : devices_.defaultInputDevice();
        if (!sourceName && !id) {
            return false;
        }
        for (const auto& device : devices_.inputDevices()) {
            if (sourceName ? device.uid == *sourceName : device.id == *id) {
                return device.isBluetooth;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

void AudioRecorder::openOnQueue() {
    // The change callback captures this generation. closeOnQueue bumps engineGeneration_, which
    // turns callbacks from an old stream into no-ops.
    const uint64_t generation = ++engineGeneration_;
    const std::optional<std::string> source = inputSource();
    std::unique_ptr<platform::audio::AudioCaptureStream> stream =
        capture_.open(source, [this, generation] {
            queue_.async([this, generation] {
                bool current = false;
                {
                    std::lock_guard guard(lock_);
                    current = engine_ != nullptr && engineGeneration_ == generation;
                }
                if (current) {
                    restartOnQueue("audio device changed");
                }
            });
        });

    const double rate = stream->sampleRate();
    const uint32_t channels = stream->channelCount();
    // A stream without a positive rate or with no channels is reported as no microphone, as is a
    // converter that can't be made.
    if (!(rate > 0) || channels == 0) {
        throw TranscriptionError::noMicrophone();
    }
    std::optional<platform::audio::AudioResampler> converter;
    try {
        converter.emplace(rate, outputRate, 1, platform::audio::AudioResampler::Quality::lowLatency);
    } catch (const std::exception&) {
        throw TranscriptionError::noMicrophone();
    }

    // The ring is sized for 10 s at the device rate and stamped with hostTime; the audio callback
    // holds its own shared_ptr to it.
    auto ring = std::make_shared<AudioRing>(rate, ringSeconds, [this] { return hostTime(); });
    stream->start([ring](std::span<const platform::audio::AudioBuffer> buffers, int64_t frames,
                         const platform::audio::AudioTimeStamp& timeStamp) {
        ring->write(buffers, frames, timeStamp);
    });

    const bool bluetooth = sourceIsBluetooth(source);
    bool keepOpen = false;
    {
        std::lock_guard guard(lock_);
        engine_ = std::move(stream);
        inputIsBluetooth_ = bluetooth;
        keepOpen = keepOpenFlag_;
    }
    ring_ = std::move(ring);
    converter_ = std::move(converter);
    deviceRate_ = rate;

    startWatchdog();
    logger_.log(LogType::notice, "Mic open: " + std::to_string(static_cast<int64_t>(rate)) + " Hz, " +
                                     std::to_string(channels) + " ch, bluetooth: " + boolText(bluetooth) +
                                     ", kept open: " + boolText(keepOpen));
}

void AudioRecorder::openWithRetry() {
    try {
        openOnQueue();
        return;
    } catch (const std::exception& error) {
        logger_.log(LogType::error, "Mic open failed, retrying once: " + describe(error));
    }
    // Whatever the failed attempt left is closed before the single retry 150 ms later; a second
    // failure closes again and rethrows.
    closeOnQueue();
    clock_.sleepFor(retryDelay);
    try {
        openOnQueue();
    } catch (...) {
        closeOnQueue();
        throw;
    }
}

void AudioRecorder::closeOnQueue() {
    // Bumping both generations makes a pending watchdog tick, and any queued device-change restart
    // for this stream, return. lastRecordingEnd_ is a position in the old ring, so it is dropped
    // along with that ring.
    ++watchdogGeneration_;
    watchdog_.cancel();
    ++engineGeneration_;
    std::unique_ptr<platform::audio::AudioCaptureStream> engine;
    {
        std::lock_guard guard(lock_);
        engine = std::move(engine_);
        lastRecordingEnd_.reset();
    }
    if (engine) {
        engine->stop();
    }
    ring_.reset();
    converter_.reset();
    deviceRate_ = 0;
}

void AudioRecorder::start(const fs::path& fileURL, uint64_t pressedAt) {
    // Runs startOnQueue on queue_ and waits for it.
    queue_.sync([&] { startOnQueue(fileURL, pressedAt); });
}

void AudioRecorder::startOnQueue(const fs::path& fileURL, uint64_t pressedAt) {
    const TimePoint began = clock_.now();
    bool open = false;
    {
        std::lock_guard guard(lock_);
        open = engine_ != nullptr;
    }
    bool onOpenMic = false;
    if (open) {
        // An open stream idle for more than 1.5 s is reopened rather than used for pre-roll.
        if (ring_ && ring_->idleTime() > idleLimitSeconds) {
            logger_.log(LogType::notice, "The open mic had stopped delivering audio, reopening");
            closeOnQueue();
            open = false;
        } else {
            onOpenMic = true;
        }
    }
    if (!open) {
        openWithRetry();
    }
    if (!ring_ || !converter_) {
        throw TranscriptionError::noMicrophone();
    }

    std::optional<AudioFile> file;
    try {
        file.emplace(openRecordingFile(fileURL));
    } catch (...) {
        // On a file error, a mic that was opened only for this recording is closed before
        // rethrowing.
        if (!isKeptOpen()) {
            closeOnQueue();
        }
        throw;
    }

    int64_t position = 0;
    if (onOpenMic) {
        // On an open mic, reading starts 0.45 s before the press (0 when the press came earlier
        // than that). It never starts before the point where the last recording ended, so no audio
        // is recorded twice. A freshly opened mic is read from position 0.
        const uint64_t preRoll = nanoseconds(preRollSeconds);
        position = ring_->position(pressedAt > preRoll ? pressedAt - preRoll : 0);
        if (lastRecordingEnd_) {
            position = std::max(position, *lastRecordingEnd_);
        }
    }
    // Clears converter state left by the previous recording.
    converter_->reset();
    // Example: at 48000 Hz, 21600 frames between the start position and the ring's total give 450
    // ms.
    const auto preRollMs =
        static_cast<int64_t>(static_cast<double>(ring_->total() - position) / ring_->sampleRate() * 1000);

    {
        // Everything a recording accumulates is reset under lock_, since audioAtRelease and stop
        // read it outside queue_.
        std::lock_guard guard(lock_);
        file_ = std::move(file);
        fileURL_ = fileURL;
        samples_.clear();
        samples_.reserve(reservedSamples);
        quiet_ = QuietTracker{};
        readPosition_ = position;
        capturedUntil_ = 0;
        releasedAt_.reset();
        loudSlicesAtRelease_ = 0;
        fileWriteFailed_ = false;
        limitReached_ = false;
    }
    startPump();
    if (onOpenMic) {
        logger_.log(LogType::notice, "Recording from the open mic, " + std::to_string(preRollMs) +
                                         " ms from before the press");
    } else {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - began).count();
        logger_.log(LogType::notice, "Opened the mic in " + std::to_string(elapsed) + " ms to record");
    }
}

void AudioRecorder::startPump() {
    // A new generation ends any earlier tick chain: each tick returns once pumpGeneration_ has
    // moved on.
    const uint64_t generation = ++pumpGeneration_;
    pump_.cancel();
    queue_.async([this, generation] { pumpTick(generation); });
}

void AudioRecorder::pumpTick(uint64_t generation) {
    if (generation != pumpGeneration_) {
        return;
    }
    drain();
    pump_ = queue_.asyncAfter(pumpInterval, [this, generation] { pumpTick(generation); });
}

void AudioRecorder::drain() {
    if (!ring_ || !converter_ || !isRecording()) {
        return;
    }
    int64_t position = 0;
    {
        std::lock_guard guard(lock_);
        position = readPosition_;
    }
    auto [chunk, newPosition, endHostTime] = ring_->read(position);
    if (chunk.empty()) {
        return;
    }

    std::vector<float> output;
    try {
        // The output is sized by the rate ratio plus 32 frames of slack: 480 frames at 48000 Hz
        // give 160 + 32 = 192. It doubles whenever it fills, and the loop stops when the converter
        // neither consumes nor produces.
        output.resize(static_cast<size_t>(outputRate / deviceRate_ * static_cast<double>(chunk.size())) + 32);
        size_t used = 0;
        size_t written = 0;
        while (used < chunk.size()) {
            const float* input = chunk.data() + used;
            float* out = output.data() + written;
            const auto progress =
                converter_->process(&input, chunk.size() - used, &out, output.size() - written);
            used += progress.inputFramesUsed;
            written += progress.outputFramesWritten;
            if (written == output.size()) {
                output.resize(output.size() * 2);
            } else if (progress.inputFramesUsed == 0 && progress.outputFramesWritten == 0) {
                break;
            }
        }
        output.resize(written);
    } catch (const std::exception& error) {
        logger_.log(LogType::error, "Audio conversion error: " + describe(error));
        // On a conversion error, the read position still moves past the chunk, so the chunk is
        // dropped rather than read again on every tick.
        std::lock_guard guard(lock_);
        readPosition_ = newPosition;
        return;
    }

    {
        std::lock_guard guard(lock_);
        readPosition_ = newPosition;
        // capturedUntil_ only grows; audioAtRelease and stop compare it with the release time.
        capturedUntil_ = std::max(capturedUntil_, endHostTime);
    }
    append(std::move(output));
}

void AudioRecorder::flushConverter() {
    if (!converter_ || !isRecording()) {
        return;
    }
    // Collects what the converter still holds after its last input, doubling the buffer when it
    // fills.
    std::vector<float> output(4096);
    size_t written = 0;
    try {
        while (true) {
            float* out = output.data() + written;
            const size_t n = converter_->flush(&out, output.size() - written);
            written += n;
            if (n == 0 || converter_->isFinished()) {
                break;
            }
            if (written == output.size()) {
                output.resize(output.size() * 2);
            }
        }
    } catch (const std::exception& error) {
        logger_.log(LogType::error, "Audio conversion error: " + describe(error));
        return;
    }
    output.resize(written);
    append(std::move(output));
}

void AudioRecorder::append(std::vector<float> output) {
    std::function<void()> limitHandler;
    {
        std::lock_guard guard(lock_);
        if (!file_ || output.empty() || limitReached_) {
            return;
        }
        // Example: a 60 s limit is 960000 samples. With 959900 stored and 200 arriving, 100 are
        // kept, and limitReached_ makes every later call return early.
        const auto limit = static_cast<size_t>(options_.maximumRecordingSeconds * outputRate);
        if (samples_.size() + output.size() >= limit) {
            output.resize(limit - std::min(limit, samples_.size()));
            limitReached_ = true;
            limitHandler = limitHandler_;
        }
        if (!output.empty()) {
            // After a failed write the file is no longer written, but samples_ keeps growing so
            // that finishOnQueue can rewrite the file from memory.
            if (!fileWriteFailed_) {
                try {
                    auto buffer = platform::audio::PCMBuffer::make(
                        *platform::audio::AudioFormat::standard(outputRate, 1),
                        static_cast<uint32_t>(output.size()));
                    if (!buffer) {
                        throw std::bad_alloc();
                    }
                    std::copy(output.begin(), output.end(), buffer->floatChannelData()[0]);
                    buffer->setFrameLength(static_cast<uint32_t>(output.size()));
                    file_->write(*buffer);
                } catch (const std::exception& error) {
                    fileWriteFailed_ = true;
                    logger_.log(LogType::error,
                                "Couldn't write the recording file, it will be rewritten at the end: " +
                                    describe(error));
                }
            }
            samples_.insert(samples_.end(), output.begin(), output.end());
            quiet_.add(output.data(), output.size());
        }
    }
    // The handler runs after lock_ is released, and at most once per recording, since only
    // startOnQueue resets limitReached_.
    if (limitHandler) {
        logger_.log(LogType::notice, "The recording reached its length limit, ending it");
        limitHandler();
    }
}

std::vector<float> AudioRecorder::audioAtRelease(uint64_t releasedAt) {
    {
        std::lock_guard guard(lock_);
        releasedAt_ = releasedAt;
    }
    const TimePoint began = clock_.now();
    // Polls every 5 ms until audio captured 30 ms past the release has been drained, the stream
    // closes, or 200 ms pass.
    const uint64_t margin = nanoseconds(0.03);
    while (true) {
        bool reaches = false;
        bool open = false;
        {
            std::lock_guard guard(lock_);
            reaches = capturedUntil_ > releasedAt && capturedUntil_ - releasedAt >= margin;
            open = engine_ != nullptr;
        }
        if (reaches || !open || clock_.now() - began >= 200ms) {
            break;
        }
        clock_.sleepFor(pollInterval);
    }
    std::lock_guard guard(lock_);
    // The loud-slice count at release is the baseline stop() uses to detect speech after the
    // release; the samples are returned as a copy.
    loudSlicesAtRelease_ = quiet_.loudSlices;
    return samples_;
}

std::optional<CapturedAudio> AudioRecorder::stop() {
    std::optional<uint64_t> releasedAt;
    {
        std::lock_guard guard(lock_);
        releasedAt = releasedAt_;
    }
    Tail outcome = Tail::wasDone;
    // Without an earlier audioAtRelease there is no release time, so there is no listening.
    if (releasedAt) {
        const TimePoint began = clock_.now();
        while (clock_.now() - began < 500ms) {
            {
                std::lock_guard guard(lock_);
                const double past =
                    capturedUntil_ > *releasedAt ? seconds(capturedUntil_ - *releasedAt) : 0.0;
                if (engine_ == nullptr) {
                    break;
                }
                // Loudness after the release, with 100 slices counting as 1. Fewer than 5 new loud
                // slices, once 80 ms past the release are captured, mean nothing was said.
                // Otherwise, speech ends the wait when trailingQuiet reaches 0.08 or 0.2 s past
                // the release are captured. Until then the outcome is listen, which a 500 ms
                // timeout also leaves, and listen counts as not spoken.
                const double loud = static_cast<double>(quiet_.loudSlices - loudSlicesAtRelease_) / 100;
                if (loud < 0.05) {
                    if (past >= 0.08) {
                        outcome = Tail::wasDone;
                        break;
                    }
                } else if (quiet_.trailingQuiet >= 0.08 || past >= 0.2) {
                    outcome = Tail::doneTalking;
                    break;
                }
                outcome = Tail::listen;
            }
            clock_.sleepFor(pollInterval);
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - began).count();
        logger_.log(LogType::notice, "Listened " + std::to_string(elapsed) + " ms more, still talking: " +
                                         boolText(outcome == Tail::doneTalking));
    }
    const bool spokeAfterRelease = outcome == Tail::doneTalking;

    std::optional<CapturedAudio> result =
        queue_.sync([this, spokeAfterRelease] { return finishOnQueue(spokeAfterRelease); });
    // Closing is queued rather than done in the sync call, so the result returns without waiting
    // for the stream to close.
    queue_.async([this] {
        if (!isKeptOpen()) {
            closeOnQueue();
        }
    });
    return result;
}

std::optional<CapturedAudio> AudioRecorder::finishOnQueue(bool spokeAfterRelease) {
    // The pump is stopped first, then the last ring audio is drained and the converter flushed, so
    // the result holds everything captured.
    ++pumpGeneration_;
    pump_.cancel();
    drain();
    flushConverter();
    std::optional<CapturedAudio> result;
    std::optional<AudioFile> file;
    bool writeFailed = false;
    {
        std::lock_guard guard(lock_);
        if (ring_ && fileURL_) {
            // The next recording's pre-roll starts no earlier than this position.
            lastRecordingEnd_ = readPosition_;
        }
        if (fileURL_) {
            result = CapturedAudio{std::move(samples_), *fileURL_, spokeAfterRelease};
        }
        samples_ = {};
        fileURL_.reset();
        file = std::move(file_);
        file_.reset();
        releasedAt_.reset();
        writeFailed = fileWriteFailed_;
        fileWriteFailed_ = false;
    }
    // The file is closed outside lock_. A close error, like an earlier write error, causes a
    // rewrite from samples.
    if (file) {
        try {
            file->close();
        } catch (const std::exception& error) {
            writeFailed = true;
            logger_.log(LogType::error, "Couldn't finish the recording file: " + describe(error));
        }
    }
    if (result && writeFailed) {
        rewriteRecordingFile(*result);
    }
    return result;
}

void AudioRecorder::rewriteRecordingFile(const CapturedAudio& recording) {
    // Written to a sibling ".rewrite" file in 1 s blocks of 16000 samples, then renamed over the
    // recording. On any failure the partial file is removed and the original stays.
    fs::path temporary = recording.fileURL;
    temporary += ".rewrite";
    try {
        AudioFile file = openRecordingFile(temporary);
        constexpr size_t block = 16000;
        auto buffer =
            platform::audio::PCMBuffer::make(*platform::audio::AudioFormat::standard(outputRate, 1), block);
        if (!buffer) {
            throw std::bad_alloc();
        }
        for (size_t start = 0; start < recording.samples.size(); start += block) {
            const size_t n = std::min(block, recording.samples.size() - start);
            std::copy_n(recording.samples.begin() + static_cast<std::ptrdiff_t>(start), n,
                        buffer->floatChannelData()[0]);
            buffer->setFrameLength(static_cast<uint32_t>(n));
            file.write(*buffer);
        }
        file.close();
        fs::rename(temporary, recording.fileURL);
        logger_.log(LogType::notice, "Rewrote the recording file from the recording in memory");
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        logger_.log(LogType::error, "Couldn't rewrite the recording file: " + describe(error));
    }
}

void AudioRecorder::restartOnQueue(const std::string& reason) {
    const TimePoint now = clock_.now();
    // Restarts older than 5 s are forgotten before this one is counted.
    std::erase_if(restarts_, [&](TimePoint time) { return now - time >= restartWindow; });
    restarts_.push_back(now);
    if (restarts_.size() < restartBurst) {
        logger_.log(LogType::notice, "Reopening the mic: " + reason);
        const bool recording = isRecording();
        // Audio already in the old ring is converted before the ring closes; the new stream is
        // then read from its current end.
        drain();
        flushConverter();
        closeOnQueue();
        // Only a recording or a kept-open mic is reopened.
        if (recording || isKeptOpen()) {
            try {
                openWithRetry();
                std::lock_guard guard(lock_);
                readPosition_ = ring_->total();
            } catch (const std::exception& error) {
                logger_.log(LogType::error, "Couldn't reopen the mic: " + describe(error));
            }
        }
        return;
    }
    logger_.log(LogType::error, "The mic keeps changing, waiting before reopening");
    // After too many restarts, the mic is closed, the count is cleared, and one reopen is
    // attempted after 2 s.
    closeOnQueue();
    restarts_.clear();
    queue_.asyncAfter(restartBackoff, [this] { reopenAfterWaiting(); });
}

void AudioRecorder::reopenAfterWaiting() {
    bool open = false;
    {
        std::lock_guard guard(lock_);
        open = engine_ != nullptr;
    }
    // The reopen is skipped when another path has already reopened the mic or nothing needs it.
    if (open || !(isRecording() || isKeptOpen())) {
        return;
    }
    try {
        openWithRetry();
    } catch (const std::exception& error) {
        logger_.log(LogType::error, "Couldn't reopen the mic: " + describe(error));
    }
    if (ring_) {
        std::lock_guard guard(lock_);
        readPosition_ = ring_->total();
    }
}

void AudioRecorder::startWatchdog() {
    const uint64_t generation = ++watchdogGeneration_;
    watchdog_.cancel();
    watchdog_ = queue_.asyncAfter(watchdogInterval, [this, generation] { watchdogTick(generation); });
}

void AudioRecorder::watchdogTick(uint64_t generation) {
    if (generation != watchdogGeneration_) {
        return;
    }
    // The next tick is scheduled first, so the chain continues through the early return below.
    watchdog_ = queue_.asyncAfter(watchdogInterval, [this, generation] { watchdogTick(generation); });
    // Only a kept-open mic between recordings is checked here; a recording checks idleness when it
    // starts. A restart from here counts toward the burst limit.
    if (!isKeptOpen() || isRecording() || !ring_) {
        return;
    }
    if (ring_->idleTime() > idleLimitSeconds) {
        const auto idle = static_cast<int64_t>(ring_->idleTime());
        restartOnQueue("no audio for " + std::to_string(idle) + " s");
    }
}

}  // namespace vesk
