#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

/// The error of `AudioFile`: a domain ("platform.audio.AudioFile"), a code that
/// tells the kind of failure, the file concerned, and the underlying reason (the
/// system's or the audio library's own text). `what()` is a readable sentence
/// naming the file and the reason, for instance
/// "Cannot open audio file /tmp/a.wav: No such file or directory".
namespace platform::audio {

class AudioFileError : public std::exception {
public:
    enum class Code : int32_t {
        fileNotFound = 1,       ///< the path names nothing
        permissionDenied = 2,   ///< the file may not be opened
        notARegularFile = 3,    ///< a folder, a device, a pipe ...
        unsupportedFormat = 4,  ///< not audio, or a format or encoding the reader does not handle
        malformedFile = 5,      ///< recognised, but damaged or empty
        readFailed = 6,         ///< decoding failed after opening
        writeFailed = 7,        ///< creating or writing a file failed
        invalidArgument = 8,    ///< a buffer or setting that does not fit the file
    };

    static constexpr std::string_view domain = "platform.audio.AudioFile";

    AudioFileError(Code code, std::filesystem::path path, std::string reason, std::string message);

    const char* what() const noexcept override { return message_.c_str(); }
    Code code() const noexcept { return code_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    /// The underlying reason alone, without the file's name.
    const std::string& reason() const noexcept { return reason_; }

private:
    Code code_;
    std::filesystem::path path_;
    std::string reason_;
    std::string message_;
};

}  // namespace platform::audio
