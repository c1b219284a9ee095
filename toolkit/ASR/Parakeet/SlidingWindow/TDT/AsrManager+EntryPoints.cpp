/*
 * These are the AsrManager's transcription entry points. Sample arrays, PCM buffers and files all
 * end in either `transcribeWithState` on the whole audio or the chunked long-audio path.
 * `withProgressSession` brackets either one with a progress session only when the audio exceeds
 * what the model takes in one pass. A file goes the disk-backed, chunked route only when streaming
 * is enabled and its estimated length at the model rate is above the threshold; otherwise it is
 * resampled whole into memory.
 */
#include <cmath>

#include "platform/audio/AudioFile.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "toolkit/Shared/ASRConstants.hpp"
#include "toolkit/Shared/AudioSourceFactory.hpp"

namespace tessaphone {

template <class Work>
ASRResult AsrManager::withProgressSession(bool open, Work&& work) {
    // When `open` is false the work just runs. When it is true, the session is finished on return,
    // and on any exception it is failed with that exception, which is then rethrown unchanged.
    if (open) progressEmitter_.ensureSession();
    try {
        auto result = work();
        if (open) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        if (open) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language,
                                 const platform::concurrency::CancellationToken& cancellation) {
    // The check is strictly greater, so audio of exactly `maxModelSamples` runs without a progress
    // session.
    const bool isLong = static_cast<int64_t>(samples.size()) > ASRConstants::maxModelSamples;
    return withProgressSession(
        isLong, [&] { return transcribeWithState(samples, decoderState, language, cancellation); });
}

ASRResult AsrManager::transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language,
                                 const platform::concurrency::CancellationToken& cancellation) {
    // Resamples the buffer to the model format and then follows the same route as raw samples.
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language, cancellation);
}

int64_t AsrManager::estimatedSampleCount(int64_t sampleRate, double fileSampleRate, int64_t fileFrames) {
    // The negated comparison also catches a NaN rate, so zero, negative and NaN rates all give 0.
    if (!(fileSampleRate > 0)) return 0;
    // Example: a 16000 Hz target and a 48000 Hz file of 96001 frames give ceil(32000.33) = 32001.
    return static_cast<int64_t>(
        std::ceil(static_cast<double>(sampleRate) * static_cast<double>(fileFrames) / fileSampleRate));
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language,
                                 const platform::concurrency::CancellationToken& cancellation) {
    if (config_.streamingEnabled) {
        int64_t estimate = 0;
        {
            const auto file = platform::audio::AudioFile::openForReading(url);
            estimate =
                estimatedSampleCount(config_.sampleRate, file.processingFormat().sampleRate(), file.length());
        }
        // The comparison is strict, so an estimate equal to the threshold still takes the
        // in-memory route.
        if (config_.streamingThreshold < estimate)
            return transcribeDiskBacked(url, decoderState, language, cancellation);
    }
    return transcribe(audioConverter_.resampleAudioFile(url), decoderState, language, cancellation);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url,
                                           TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language,
                                           const platform::concurrency::CancellationToken& cancellation) {
    // Fails before the temporary source is created, so an unloaded manager creates nothing that
    // needs cleaning up.
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    AudioSourceFactory factory;
    auto source = std::make_shared<DiskBackedAudioSampleSource>(
        factory.makeDiskBackedSource(url, config_.sampleRate).source);
    // The temporary file goes whatever happens below: success, failure or cancellation.
    struct Cleanup {
        std::shared_ptr<DiskBackedAudioSampleSource> source;
        ~Cleanup() { source->cleanup(); }
    } cleanup{source};

    const int64_t n = source->sampleCount();
    // Too little audio throws here, and the Cleanup destructor still removes the temporary file.
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    ChunkProcessor processor;
    processor.sampleSource = source;
    processor.totalSamples = n;
    // The chunks overlap by two seconds, carry one encoder frame of samples as mel context and
    // skip no warm-up prefix frames.
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = ASRConstants::samplesPerEncoderFrame;
    processor.noMelWarmupPrefixFrames = 0;
    return transcribeLongAudio(processor, start, language, cancellation);
}

ASRResult AsrManager::transcribeLongAudio(const ChunkProcessor& processor,
                                          std::chrono::steady_clock::time_point start,
                                          std::optional<Language> language,
                                          const platform::concurrency::CancellationToken& cancellation) {
    // The progress session opens only for audio longer than `maxModelSamples`, so a disk-backed
    // file at or below that length runs without one.
    return withProgressSession(processor.totalSamples > ASRConstants::maxModelSamples,
                               [&] { return runLongAudio(processor, start, language, cancellation); });
}

}  // namespace tessaphone
