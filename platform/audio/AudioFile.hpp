#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"

/// An audio file opened for reading or for writing (backed by libsndfile).
///
/// Reading opens whatever the audio library recognises by content (WAV, AIFF,
/// CAF, FLAC, Ogg Vorbis, Ogg Opus, MP3, ...); the name's extension plays no
/// part. Files are presented the way the toolkit expects: the processing format
/// is always 32-bit float, non-interleaved, at the file's rate and channel
/// count; `read` decodes at the read position into a buffer of that format.
/// Integer samples are scaled to [-1, 1) (16-bit: value / 32768).
///
/// Damaged files never read out of bounds: a file whose header announces more
/// frames than it holds delivers the frames present and then 0 frames, and its
/// `length()` drops to the frames actually present once the shortfall is seen;
/// a decoding failure raises `AudioFileError` (code `readFailed`). A file whose
/// length is unknown from its header (a cut Ogg stream, for instance) is counted
/// by decoding it once when it is opened.
///
/// Writing creates (or replaces) the file in place; it is finished by `close()`
/// or by destruction (which swallows errors). Callers that must never leave a
/// half-written file write to a temporary name and rename.
///
/// Move-only. Not synchronised: one thread uses a file at a time; distinct
/// files may be used on distinct threads.
namespace platform::audio {

class AudioFile {
public:
    /// Container types for writing.
    enum class FileType { wav, aiff, caf, flac, oggVorbis, oggOpus };
    /// Stored sample formats for writing (lossy containers ignore it; FLAC
    /// takes int16 and int24 only).
    enum class SampleFormat { int16, int24, int32, float32 };

    /// Opens a file for reading at frame 0. Throws `AudioFileError`: `fileNotFound`,
    /// `permissionDenied`, `notARegularFile`, `unsupportedFormat` (not audio, or an
    /// unsupported encoding), `malformedFile` (empty, damaged header, no channels,
    /// invalid rate).
    static AudioFile openForReading(const std::filesystem::path& path);

    /// Creates a file for writing float samples of the given rate (a whole number
    /// of Hz) and channel count. Throws `AudioFileError` (`invalidArgument` for a
    /// bad rate or channel count, `unsupportedFormat` for a combination the
    /// container refuses, `writeFailed` or the open codes when the file cannot be made).
    static AudioFile openForWriting(const std::filesystem::path& path, FileType fileType,
                                    SampleFormat sampleFormat, double sampleRate, uint32_t channelCount);

    AudioFile(AudioFile&& other) noexcept;
    AudioFile& operator=(AudioFile&& other) noexcept;
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;
    ~AudioFile();

    const std::filesystem::path& path() const;

    /// The format samples are stored in: Int16, Int32, Float32 or Float64 for
    /// plain PCM, `otherFormat` for anything else (24-bit, compressed);
    /// interleaved, at the file's rate and channel count.
    const AudioFormat& fileFormat() const;

    /// 32-bit float, non-interleaved, the file's rate and channel count.
    const AudioFormat& processingFormat() const;

    /// Frames in the file (reading), or frames written so far (writing).
    int64_t length() const;

    /// The next frame `read` decodes (reading), or `length()` (writing).
    int64_t framePosition() const;

    /// Moves the read position (clamped to [0, length()]). Throws `AudioFileError`
    /// (`invalidArgument` when writing, `readFailed` when seeking fails).
    void setFramePosition(int64_t position);

    /// Reads up to `frameCount` frames (at most the buffer's capacity) at the
    /// read position into the buffer, which must have the processing format;
    /// sets its frame length to the frames read and advances the position by
    /// as much. At the end it reads 0 frames. Throws `AudioFileError`:
    /// `invalidArgument` for a buffer of another format or a file opened for
    /// writing, `readFailed` when decoding fails.
    void read(PCMBuffer& buffer, uint32_t frameCount);
    /// Reads up to the buffer's capacity.
    void read(PCMBuffer& buffer);

    /// Appends the buffer's `frameLength()` frames; the buffer must have the
    /// processing format. Samples beyond [-1, 1] are clipped in integer files.
    /// Throws `AudioFileError` (`invalidArgument`, `writeFailed`).
    void write(const PCMBuffer& buffer);

    /// Finishes the file (writes headers, closes it). Throws `AudioFileError`
    /// (`writeFailed`) when that fails. Later calls do nothing; any other
    /// operation after closing throws `invalidArgument`.
    void close();

private:
    struct Impl;
    explicit AudioFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
