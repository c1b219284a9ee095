#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteModels.hpp"
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteResult.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {

/// Transcribes a whole recording of any length into timed words: normalised log-mel features of the
/// entire buffer, the encoder over 48 s windows (40 s cores with 4 s of context on each side)
/// stitched into one sequence of 80 ms states, the CTC head over windows of those states, and a
/// greedy CTC decode of the 40 ms token ids into words.
///
/// One operation runs at a time per manager; the mel front end's buffers are reused by every call.
class NemotronTranscribeLiteManager {
public:
    /// One window of a windowed model run, in frames of the sequence being windowed: the core it
    /// contributes [start, end) and the range fed to the model [contextStart, contextEnd).
    struct Window {
        int64_t start = 0;
        int64_t end = 0;
        int64_t contextStart = 0;
        int64_t contextEnd = 0;
        bool operator==(const Window&) const = default;
    };

    /// Throws ASRError processingFailed ("Unexpected mel table sizes: ...") for a window that is not
    /// 400 values or a filter bank that is not 128 × 257.
    explicit NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models);

    /// Downloads and loads the models, then makes a manager.
    static std::unique_ptr<NemotronTranscribeLiteManager> load(
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// Runs each model once on zeros.
    void warmup();
    /// The words of an audio file, converted to 16 kHz mono first.
    NemotronTranscribeLiteResult transcribe(const std::filesystem::path& audioURL);
    /// The words of 16 kHz mono samples (no speakers). Throws ASRError invalidAudioData under 320
    /// samples, processingFailed for model outputs that are missing or too small.
    NemotronTranscribeLiteResult transcribe(std::span<const float> audio);
    /// A whole recording's diarization: frame-major probabilities of 8 speakers per 10 ms frame, the
    /// frame count and the seconds it took (model loading included).
    struct SpeakerDiarization {
        std::vector<float> probabilities;
        int64_t frameCount = 0;
        double seconds = 0;
    };
    /// Diarizes 16 kHz mono samples; it should give up with CancellationError once the token is
    /// cancelled.
    using Diarize = std::function<SpeakerDiarization(std::span<const float> audio,
                                                     const platform::concurrency::CancellationToken& cancellation)>;

    /// Transcribes and, at the same time on a thread of its own, diarizes the recording with
    /// `diarize`; then labels every word with the speaker most active around its start. When the
    /// transcription fails the diarization is cancelled and awaited, and the transcription's error
    /// thrown; a diarization failure is thrown unchanged (no fallback without speakers). Cancelling
    /// `cancellation` cancels the diarization too.
    NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio, const Diarize& diarize,
                                                        const platform::concurrency::CancellationToken& cancellation = {});

    /// Transcribes with speakers from the Nemotron 3 diarizer's offline preset, run beside the
    /// transcription: its models are downloaded into the models root on first use and loaded, with
    /// `diarizerComputeUnits`, on every call. Download, load and diarization errors are thrown.
    NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio,
                                                        platform::ml::MLComputeUnits diarizerComputeUnits,
                                                        const DownloadContext& context = {},
                                                        const platform::concurrency::CancellationToken& cancellation = {});

    /// The stitched encoder states, channel-major (1280 × frames), and the encoder frame count.
    std::pair<std::vector<float>, int64_t> encode(std::span<const float> audio);
    /// 2 × frames token ids of the stitched states.
    std::vector<int32_t> runCtcHead(std::span<const float> states, int64_t frames);

    /// The windows over `length` frames with cores of `core` and context `context` on each side.
    static std::vector<Window> windows(int64_t length, int64_t core, int64_t context);
    /// Band-major normalised features (nMels rows of `frames`) from frame-major log-mel values: per
    /// band, zero mean and unit (unbiased) variance over the first `valid` frames; the rest stay 0.
    static std::vector<float> normalizePerFeature(std::span<const float> frameMajor, int64_t frames, int64_t valid,
                                                  int64_t nMels);
    /// Greedy CTC words (start seconds, text) of token ids.
    static std::vector<std::pair<double, std::string>> greedyWords(std::span<const int32_t> tokenIds,
                                                                   const std::vector<std::string>& vocabulary);

    const NemotronTranscribeLiteModels& models() const { return models_; }

private:
    NemotronTranscribeLiteResult transcribeLocked(std::span<const float> audio);
    std::pair<std::vector<float>, int64_t> encodeLocked(std::span<const float> audio);
    std::vector<int32_t> runCtcHeadLocked(std::span<const float> states, int64_t frames);

    NemotronTranscribeLiteModels models_;
    AudioMelSpectrogram mel_;
    std::mutex mutex_;
};

}  // namespace tessaphone
