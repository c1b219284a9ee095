#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "toolkit/ASR/SenseVoice/SenseVoiceTranscription.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Transcribes a whole recording with SenseVoice Small in one pass: waveform to features
/// (preprocessor), features with a language and a text-normalisation query to CTC logits (encoder,
/// input padded to the nearest bucket of frames), greedy decoding, and the model's tags ("<|en|>",
/// "<|NEUTRAL|>", ...) separated from the text. At most 1,800 feature frames (about 108 s) are
/// transcribed; longer audio is cut with a warning. One transcription runs at a time per manager.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm);

    /// Downloads and loads the models; language 0, text normalisation 15.
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   const ProgressHandler& progressHandler = {},
                                                   const DownloadContext& context = {});

    /// The text of a file, converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);
    /// The text of 16 kHz mono samples in −1 … 1.
    std::string transcribe(const std::vector<float>& audio);
    /// Text, tags and language of 16 kHz mono samples in −1 … 1. Throws ASRError processingFailed when
    /// a model output is missing or the features are not [1, T, 560]; the runtime's errors unchanged.
    SenseVoiceTranscription transcribeDetailed(const std::vector<float>& audio);

    /// The greedy text of the first `validFrames` frames of logits [1, F, V] (repeats collapsed,
    /// blanks dropped, pieces joined).
    std::string decodeRaw(const platform::ml::MLMultiArray& logits, int64_t validFrames) const;
    /// Tags and text of a decoded transcript.
    static SenseVoiceTranscription separateTags(const std::string& decoded);

private:
    std::shared_ptr<platform::ml::MLMultiArray> runPreprocessor(const std::vector<float>& audio) const;
    /// The logits and the number of valid output frames.
    std::pair<std::shared_ptr<platform::ml::MLMultiArray>, int64_t> runEncoder(
        const platform::ml::MLMultiArray& features) const;

    AppLogger logger_{"SenseVoiceManager"};
    std::mutex mutex_;
    SenseVoiceModels models_;
    int32_t language_;
    int32_t textNorm_;
};

}  // namespace tessaphone
