/*
 * Reads and writes audio files through libsndfile, on a descriptor this code opens and closes
 * itself. The two open functions check their arguments and the file, then fill an Impl with the
 * library handle, the stored and processing formats, and the length and position in frames. read
 * and write move frames between a PCMBuffer's separate channel arrays and the library's
 * interleaved frames, using one scratch vector. Every failure throws AudioFileError through fail.
 * After close, every call that needs the file fails with invalidArgument.
 */
#include "platform/audio/AudioFile.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/audio/AudioFileError.hpp"

namespace platform::audio {

namespace {

using Code = AudioFileError::Code;

/// libsndfile keeps the error of a failed open in one process-wide slot, so
/// opening and reading that slot are serialised.
std::mutex& openLock() {
    static std::mutex lock;
    return lock;
}

// The message joins action, path and reason, for example "Cannot open audio file a.wav: the file
// is empty", while the bare reason is kept apart in the error.
[[noreturn]] void fail(Code code, const std::filesystem::path& path, const char* action, std::string reason) {
    std::string message = std::string("Cannot ") + action + " audio file " + path.string() + ": " + reason;
    throw AudioFileError(code, path, std::move(reason), std::move(message));
}

// A missing path maps to fileNotFound and a refused one to permissionDenied; any other errno gets
// the caller's default (malformedFile when opening, writeFailed when creating).
Code codeForErrno(int error, Code otherwise) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Code::fileNotFound;
        case EACCES:
        case EPERM:
            return Code::permissionDenied;
        default:
            return otherwise;
    }
}

// Only a format the library does not know or cannot decode counts as unsupported; any other open
// failure is treated as a damaged file.
Code codeForOpenFailure(int sndfileError) {
    switch (sndfileError) {
        case SF_ERR_UNRECOGNISED_FORMAT:
        case SF_ERR_UNSUPPORTED_ENCODING:
            return Code::unsupportedFormat;
        default:
            return Code::malformedFile;
    }
}

// Only the sub-format bits are looked at, so 24-bit PCM, Vorbis, Opus and the like become
// otherFormat: the file format can describe them, but frames are still read as float.
AudioCommonFormat storedFormat(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return AudioCommonFormat::pcmFormatInt16;
        case SF_FORMAT_PCM_32:
            return AudioCommonFormat::pcmFormatInt32;
        case SF_FORMAT_FLOAT:
            return AudioCommonFormat::pcmFormatFloat32;
        case SF_FORMAT_DOUBLE:
            return AudioCommonFormat::pcmFormatFloat64;
        default:
            return AudioCommonFormat::otherFormat;
    }
}

// The Ogg codes already carry their codec in the sub-format bits, which makes openForWriting skip
// the sample format for them; the final return is reached only for a value outside the enum.
int containerCode(AudioFile::FileType type) {
    switch (type) {
        case AudioFile::FileType::wav:
            return SF_FORMAT_WAV;
        case AudioFile::FileType::aiff:
            return SF_FORMAT_AIFF;
        case AudioFile::FileType::caf:
            return SF_FORMAT_CAF;
        case AudioFile::FileType::flac:
            return SF_FORMAT_FLAC;
        case AudioFile::FileType::oggVorbis:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case AudioFile::FileType::oggOpus:
            return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return SF_FORMAT_WAV;
}

int sampleCode(AudioFile::SampleFormat format) {
    switch (format) {
        case AudioFile::SampleFormat::int16:
            return SF_FORMAT_PCM_16;
        case AudioFile::SampleFormat::int24:
            return SF_FORMAT_PCM_24;
        case AudioFile::SampleFormat::int32:
            return SF_FORMAT_PCM_32;
        case AudioFile::SampleFormat::float32:
            return SF_FORMAT_FLOAT;
    }
    return SF_FORMAT_PCM_16;
}

}  // namespace

// The formats are optional only until an open succeeds; the accessors dereference them without a
// check. length and position count frames, not samples.
struct AudioFile::Impl {
    std::filesystem::path path;
    bool writing = false;
    int fd = -1;
    SNDFILE* file = nullptr;
    std::optional<AudioFormat> fileFormat;
    std::optional<AudioFormat> processingFormat;
    int64_t length = 0;
    int64_t position = 0;
    std::vector<float> interleaved;  // scratch for (de-)interleaving more than one channel

    // Destroying an Impl that close already released does nothing more, because release resets
    // both handles.
    ~Impl() { release(); }

    /// Closes the library handle and the descriptor; returns libsndfile's
    /// error text, empty when closing went well.
    std::string release() {
        std::string failure;
        if (file != nullptr) {
            if (sf_close(file) != 0) failure = "closing failed";
            file = nullptr;
        }
        if (fd >= 0) {
            if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
            fd = -1;
        }
        return failure;
    }

    void requireOpen(const char* action) const {
        if (file == nullptr) fail(Code::invalidArgument, path, action, "the file is closed");
    }

    /// Counts the frames of a file whose header does not say, by decoding it,
    /// then returns to the start.
    int64_t countFrames() {
        const int channels = static_cast<int>(processingFormat->channelCount());
        std::vector<float> scratch(size_t{4096} * channels);
        int64_t total = 0;
        for (;;) {
            const sf_count_t got = sf_readf_float(file, scratch.data(), 4096);
            if (got <= 0) break;
            total += got;
        }
        if (sf_seek(file, 0, SEEK_SET) != 0)
            fail(Code::malformedFile, path, "open", "cannot return to its start");
        return total;
    }
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::AudioFile(AudioFile&& other) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&& other) noexcept = default;
AudioFile::~AudioFile() = default;

AudioFile AudioFile::openForReading(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    // Non-blocking, so that opening a pipe by mistake cannot hang; reads are
    // only ever done on regular files, where the flag has no effect.
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (impl->fd < 0) {
        const int error = errno;
        fail(codeForErrno(error, Code::malformedFile), path, "open", std::strerror(error));
    }
    // A non-regular or empty file is refused before libsndfile sees it, each with its own code.
    struct stat status {};
    if (::fstat(impl->fd, &status) != 0) fail(Code::malformedFile, path, "open", std::strerror(errno));
    if (!S_ISREG(status.st_mode)) fail(Code::notARegularFile, path, "open", "not a regular file");
    if (status.st_size == 0) fail(Code::malformedFile, path, "open", "the file is empty");

    SF_INFO info{};
    {
        // The lock covers the open and the reads of sf_error(nullptr) and sf_strerror(nullptr),
        // since those read the shared slot. A throw from fail releases it on unwind, and the Impl
        // destructor closes the descriptor.
        std::lock_guard guard(openLock());
        impl->file = sf_open_fd(impl->fd, SFM_READ, &info, SF_FALSE);
        if (impl->file == nullptr) {
            fail(codeForOpenFailure(sf_error(nullptr)), path, "open", sf_strerror(nullptr));
        }
    }
    if (info.channels <= 0 || static_cast<uint32_t>(info.channels) > AudioFormat::maximumChannelCount) {
        fail(Code::malformedFile, path, "open", "invalid channel count " + std::to_string(info.channels));
    }
    if (info.samplerate <= 0) {
        fail(Code::malformedFile, path, "open", "invalid sample rate " + std::to_string(info.samplerate));
    }
    const auto channels = static_cast<uint32_t>(info.channels);
    impl->fileFormat = AudioFormat::describing(storedFormat(info.format), info.samplerate, channels, true);
    impl->processingFormat = AudioFormat::standard(info.samplerate, channels);
    // A negative or SF_COUNT_MAX frame count means the header gave no length, so the whole file is
    // decoded once to count its frames.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX) {
        impl->length = impl->countFrames();
    } else {
        impl->length = info.frames;
    }
    return AudioFile(std::move(impl));
}

AudioFile AudioFile::openForWriting(const std::filesystem::path& path, FileType fileType,
                                    SampleFormat sampleFormat, double sampleRate, uint32_t channelCount) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->writing = true;
    // The rate must be a whole number from 1 up to INT_MAX. NaN fails the range test, and 44100.5
    // fails the nearbyint test.
    if (!(sampleRate >= 1 && sampleRate <= std::numeric_limits<int>::max()) ||
        std::nearbyint(sampleRate) != sampleRate) {
        fail(Code::invalidArgument, path, "create", "invalid sample rate " + std::to_string(sampleRate));
    }
    if (channelCount == 0 || channelCount > AudioFormat::maximumChannelCount) {
        fail(Code::invalidArgument, path, "create", "invalid channel count " + std::to_string(channelCount));
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channelCount);
    info.format = containerCode(fileType);
    if ((info.format & SF_FORMAT_SUBMASK) == 0) info.format |= sampleCode(sampleFormat);
    // The combination is checked before the path is opened, so an unsupported request, such as
    // FLAC with float32, leaves any existing file untouched rather than truncated.
    if (sf_format_check(&info) == 0) {
        fail(Code::unsupportedFormat, path, "create",
             "the container does not take this sample format, rate or channel count");
    }
    impl->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (impl->fd < 0) {
        const int error = errno;
        fail(codeForErrno(error, Code::writeFailed), path, "create", std::strerror(error));
    }
    {
        std::lock_guard guard(openLock());
        impl->file = sf_open_fd(impl->fd, SFM_WRITE, &info, SF_FALSE);
        if (impl->file == nullptr) fail(Code::writeFailed, path, "create", sf_strerror(nullptr));
    }
    // With clipping on, float samples beyond full scale are clamped when stored as integers
    // instead of wrapping around.
    sf_command(impl->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    impl->processingFormat = AudioFormat::standard(sampleRate, channelCount);
    impl->fileFormat = AudioFormat::describing(storedFormat(info.format), sampleRate, channelCount, true);
    return AudioFile(std::move(impl));
}

const std::filesystem::path& AudioFile::path() const {
    return impl_->path;
}
const AudioFormat& AudioFile::fileFormat() const {
    return *impl_->fileFormat;
}
const AudioFormat& AudioFile::processingFormat() const {
    return *impl_->processingFormat;
}
int64_t AudioFile::length() const {
    return impl_->length;
}
int64_t AudioFile::framePosition() const {
    return impl_->position;
}

// Only files open for reading can seek. The target is clamped to [0, length], so -5 becomes 0 and
// length + 10 becomes length.
void AudioFile::setFramePosition(int64_t position) {
    Impl& f = *impl_;
    f.requireOpen("seek in");
    if (f.writing) fail(Code::invalidArgument, f.path, "seek in", "the file is open for writing");
    position = std::clamp<int64_t>(position, 0, f.length);
    if (sf_seek(f.file, position, SEEK_SET) < 0)
        fail(Code::readFailed, f.path, "seek in", sf_strerror(f.file));
    f.position = position;
}

void AudioFile::read(PCMBuffer& buffer) {
    read(buffer, buffer.frameCapacity());
}

void AudioFile::read(PCMBuffer& buffer, uint32_t frameCount) {
    Impl& f = *impl_;
    f.requireOpen("read");
    if (f.writing) fail(Code::invalidArgument, f.path, "read", "the file is open for writing");
    if (buffer.format() != *f.processingFormat) {
        fail(Code::invalidArgument, f.path, "read",
             "the buffer's format " + buffer.format().description() + " is not the processing format " +
                 f.processingFormat->description());
    }
    // The length is set to 0 first, so a read that throws or has nothing to read leaves an empty
    // buffer.
    buffer.setFrameLength(0);
    // This takes the smallest of request, capacity and frames left: capacity 1024, a request of
    // 4096 and 300 frames left give 300.
    const int64_t wanted =
        std::min<int64_t>({int64_t{frameCount}, int64_t{buffer.frameCapacity()}, f.length - f.position});
    if (wanted <= 0) return;

    const uint32_t channels = f.processingFormat->channelCount();
    float* const* destination = buffer.floatChannelData();
    sf_count_t got;
    // One channel is decoded straight into the buffer; more go through the interleaved scratch
    // first.
    if (channels == 1) {
        got = sf_readf_float(f.file, destination[0], wanted);
    } else {
        f.interleaved.resize(static_cast<size_t>(wanted) * channels);
        got = sf_readf_float(f.file, f.interleaved.data(), wanted);
    }
    // The error is read before position is advanced, and the count is clamped to [0, wanted].
    // Position thus moves by the frames actually delivered even when the call then throws.
    const int error = sf_error(f.file);
    got = std::clamp<sf_count_t>(got, 0, wanted);
    f.position += got;
    if (error != SF_ERR_NO_ERROR) fail(Code::readFailed, f.path, "read", sf_strerror(f.file));
    // The scratch is frame-major (L0 R0 L1 R1 for stereo) and is split into the buffer's
    // per-channel arrays.
    if (channels > 1) {
        const float* source = f.interleaved.data();
        for (sf_count_t frame = 0; frame < got; ++frame) {
            for (uint32_t channel = 0; channel < channels; ++channel)
                destination[channel][frame] = *source++;
        }
    }
    buffer.setFrameLength(static_cast<uint32_t>(got));
    // The data ended before the header said: the file holds no more frames.
    if (got < wanted) f.length = f.position;
}

// An empty buffer writes nothing. More than one channel is interleaved into the scratch in
// frame-major order before one sf_writef_float call.
void AudioFile::write(const PCMBuffer& buffer) {
    Impl& f = *impl_;
    f.requireOpen("write");
    if (!f.writing) fail(Code::invalidArgument, f.path, "write", "the file is open for reading");
    if (buffer.format() != *f.processingFormat) {
        fail(Code::invalidArgument, f.path, "write",
             "the buffer's format " + buffer.format().description() + " is not the processing format " +
                 f.processingFormat->description());
    }
    const uint32_t frames = buffer.frameLength();
    if (frames == 0) return;
    const uint32_t channels = f.processingFormat->channelCount();
    const float* const* source = buffer.floatChannelData();
    sf_count_t written;
    if (channels == 1) {
        written = sf_writef_float(f.file, source[0], frames);
    } else {
        f.interleaved.resize(size_t{frames} * channels);
        float* target = f.interleaved.data();
        for (uint32_t frame = 0; frame < frames; ++frame) {
            for (uint32_t channel = 0; channel < channels; ++channel)
                *target++ = source[channel][frame];
        }
        written = sf_writef_float(f.file, f.interleaved.data(), frames);
    }
    // A partial write still advances length and position by what was written before it throws, so
    // both stay in step with the file.
    if (written > 0) {
        f.length += written;
        f.position = f.length;
    }
    if (written != static_cast<sf_count_t>(frames))
        fail(Code::writeFailed, f.path, "write", sf_strerror(f.file));
}

// A moved-from AudioFile has no Impl and returns at once. A second close finds both handles
// already reset and throws nothing. Close failures are reported only when writing, since finishing
// a written file can still fail at this point; for reading they are dropped.
void AudioFile::close() {
    if (!impl_) return;
    Impl& f = *impl_;
    std::string failure = f.release();
    if (f.writing && !failure.empty()) fail(Code::writeFailed, f.path, "finish", failure);
}

}  // namespace platform::audio
