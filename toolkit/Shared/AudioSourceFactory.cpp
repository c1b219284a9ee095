/*
 * Builds disk-backed sample sources from audio files. A WAV that PcmWavLayout accepts for the
 * target rate is mapped and read in place. Anything else is opened as an AudioFile and converted
 * to mono float at the target rate by a FormatConverter, which pulls input blocks through a
 * callback. The output is streamed into an owner-only temporary raw file, which is then flushed,
 * closed, mapped and handed to the source. TemporarySampleFile ties the file to scope until keep()
 * is called, so any failure before then removes it, and failures leave as AudioSourceError.
 */
#include "toolkit/Shared/AudioSourceFactory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/FormatConverter.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/sys/HostTime.hpp"
#include "platform/sys/MappedFile.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "platform/sys/Uuid.hpp"
#include "platform/sys/WriteAll.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Shared/AudioSourceError.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/Shared/PcmWavLayout.hpp"

namespace tessaphone {

namespace {

using platform::audio::AudioFile;
using platform::audio::FormatConverter;
using platform::audio::PCMBuffer;

// Frames read from the input file per converter pull; the output buffer is also sized from this.
constexpr uint32_t inputBlockFrames = 16384;

// A fresh UUID in each name, together with O_EXCL at creation, keeps separate conversions from
// sharing a file.
std::filesystem::path makeTemporaryURL() {
    return platform::sys::temporaryDirectory() /
           ("tessaphone-streaming-" + platform::sys::makeUuidString() + ".raw");
}

/// The temporary sample file while it is being written: removed on
/// destruction unless it was kept.
class TemporarySampleFile {
public:
    explicit TemporarySampleFile(std::filesystem::path path) : path_(std::move(path)) {
        // The samples are the user's audio: readable by the owner only.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Throwing from the constructor skips the destructor, so a file already at this path is
        // never removed.
        if (fd_ < 0) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     path_.string());
        }
    }
    // Runs on every exit, including exceptions out of the conversion, so an unkept file does not
    // outlive its scope; removal errors are ignored.
    ~TemporarySampleFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporarySampleFile(const TemporarySampleFile&) = delete;
    TemporarySampleFile& operator=(const TemporarySampleFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes the floats as raw bytes in native byte order; writeAll's errno-style code becomes a
    // system_error.
    void write(const float* samples, size_t count) {
        if (int error =
                platform::sys::writeAll(fd_, {reinterpret_cast<const char*>(samples), count * sizeof(float)});
            error != 0) {
            throw std::system_error(error, std::generic_category(), "write " + path_.string());
        }
    }

    /// Flushes the samples to disk and closes the file.
    void synchroniseAndClose() {
        // An fsync error takes precedence over a later close error; the descriptor is cleared
        // either way, so the destructor never closes it twice.
        int result = ::fsync(fd_);
        int error = result == 0 ? 0 : errno;
        if (::close(fd_) != 0 && error == 0) error = errno;
        fd_ = -1;
        if (error != 0) throw std::system_error(error, std::generic_category(), "close " + path_.string());
    }

    // Called only once the mapped source exists, which hands removal over to the source's holder.
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

/// Converts the whole file block by block into the temporary file; returns
/// the number of samples written.
int64_t streamConvert(AudioFile& audioFile, FormatConverter& converter, TemporarySampleFile& handle) {
    const auto& inputFormat = audioFile.processingFormat();
    const auto& outputFormat = converter.outputFormat();
    std::shared_ptr<PCMBuffer> inputBlock = PCMBuffer::make(inputFormat, inputBlockFrames);
    if (!inputBlock) throw AudioSourceError::failedToAllocateBuffer("Input", inputBlockFrames);

    // Output frames that one input block can yield, rounded up: 16384 frames from 44100 Hz to
    // 16000 Hz gives ceil(5944.3) = 5945.
    const double outputFrames = std::ceil(outputFormat.sampleRate() * static_cast<double>(inputBlockFrames) /
                                          inputFormat.sampleRate());
    const auto outputCapacity = static_cast<uint32_t>(std::min(outputFrames, 4294967295.0));
    std::shared_ptr<PCMBuffer> output =
        PCMBuffer::make(outputFormat, std::max<uint32_t>(outputCapacity, 1024));
    if (!output) throw AudioSourceError::failedToAllocateBuffer("Output", outputCapacity);

    // The converter calls this on the calling thread; no lock is needed here.
    bool inputExhausted = false;
    std::exception_ptr readError;
    // The requested frame count is ignored: each pull supplies at most one block of what remains
    // in the file. Once it reports end of stream, it keeps doing so.
    const FormatConverter::InputBlock supply = [&](uint32_t) -> FormatConverter::InputResult {
        if (inputExhausted) return {FormatConverter::InputStatus::endOfStream, nullptr};
        const int64_t remaining = std::max<int64_t>(audioFile.length() - audioFile.framePosition(), 0);
        const auto frames = static_cast<uint32_t>(std::min<int64_t>(inputBlockFrames, remaining));
        inputBlock->setFrameLength(0);
        if (frames > 0) {
            try {
                audioFile.read(*inputBlock, frames);
            } catch (...) {
                readError = std::current_exception();
                inputBlock->setFrameLength(0);
            }
        }
        if (inputBlock->frameLength() > 0) return {FormatConverter::InputStatus::haveData, inputBlock};
        inputExhausted = true;
        return {FormatConverter::InputStatus::endOfStream, nullptr};
    };

    int64_t total = 0;
    for (;;) {
        // Each pass refills the output from empty; a pass may yield no frames without being the
        // end.
        output->setFrameLength(0);
        std::exception_ptr conversionError;
        const auto status = converter.convert(*output, conversionError, supply);
        // Conversion errors are checked first, so when both are set the conversion failure is the
        // one reported.
        if (conversionError) {
            throw AudioSourceError::processingFailed("Audio conversion failed: " + describe(conversionError));
        }
        if (readError)
            throw AudioSourceError::processingFailed("Failed while reading audio: " + describe(readError));
        if (output->frameLength() > 0) {
            float* const* channels = output->floatChannelData();
            if (channels == nullptr)
                throw AudioSourceError::processingFailed("Missing channel data during conversion");
            // The output format is mono, so channel 0 holds every sample and frames equal samples.
            handle.write(channels[0], output->frameLength());
            total += output->frameLength();
        }
        // Any other status loops for another buffer; frames that came with end of stream were
        // already written above.
        if (status == FormatConverter::OutputStatus::endOfStream) return total;
    }
}

std::string hertzAndChannels(const platform::audio::AudioFormat& format) {
    return platform::text::swiftDescription(format.sampleRate()) + "Hz\u00D7" +
           std::to_string(format.channelCount()) + "ch";
}

}  // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                    int64_t targetSampleRate) const {
    const double start = platform::sys::monotonicSeconds();
    const auto elapsed = [&] { return platform::sys::monotonicSeconds() - start; };
    try {
        // The extension is compared case-insensitively. A WAV whose layout the parser rejects for
        // this rate falls through to conversion, and its mapping is released when bytes leaves
        // scope.
        if (platform::text::lowercased(url.extension().string()) == ".wav") {
            auto bytes = std::make_shared<platform::sys::MappedFile>(platform::sys::MappedFile::open(url));
            if (auto layout = PcmWavLayout::parse(bytes->bytes(), targetSampleRate)) {
                logger_.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
                // Reads 16-bit samples from the mapping at the data offset; no temporary path is
                // passed, since none was created.
                DiskBackedAudioSampleSource source(
                    std::move(bytes), DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset),
                    std::nullopt, layout->sampleCount);
                return {std::move(source), elapsed()};
            }
        }

        AudioFile audioFile = AudioFile::openForReading(url);
        const auto& inputFormat = audioFile.processingFormat();
        const auto outputFormat =
            platform::audio::AudioFormat::standard(static_cast<double>(targetSampleRate), 1);
        // A target rate that the platform cannot express as a standard mono format is rejected
        // before any file is made.
        if (!outputFormat) {
            throw AudioSourceError::processingFailed("Unsupported target sample rate " +
                                                     std::to_string(targetSampleRate));
        }

        // Made before the converter, so an unsupported input format still runs the file's removal.
        TemporarySampleFile temporaryFile(makeTemporaryURL());
        auto converter = FormatConverter::make(inputFormat, *outputFormat);
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + hertzAndChannels(inputFormat) + " \u2192 " +
                      hertzAndChannels(*outputFormat));

        int64_t written = 0;
        try {
            written = streamConvert(audioFile, *converter, temporaryFile);
        } catch (...) {
            logger_.error("Streaming conversion failed before file mapping: " +
                          describe(std::current_exception()));
            throw;
        }

        // Flushed and closed before mapping, so the mapping sees every written sample; a failure
        // here still removes the file.
        temporaryFile.synchroniseAndClose();
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(temporaryFile.path(), sizeError);
        if (!sizeError) logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        auto mapped = std::make_shared<platform::sys::MappedFile>(
            platform::sys::MappedFile::open(temporaryFile.path()));
        // The source reads raw floats and is given the path so its cleanup() can delete the file.
        DiskBackedAudioSampleSource source(std::move(mapped), temporaryFile.path());
        // A count that differs from the written total is only logged; the source keeps its own
        // mapped count.
        if (source.sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        temporaryFile.keep();
        return {std::move(source), elapsed()};
    } catch (const AudioSourceError&) {
        throw;
    } catch (...) {
        const std::string message =
            "Streaming audio source creation failed: " + describe(std::current_exception());
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

}  // namespace tessaphone
