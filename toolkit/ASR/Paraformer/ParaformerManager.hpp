#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Paraformer/ParaformerModels.hpp"
#include "toolkit/ASR/Paraformer/TimestampedSegment.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Transcribes one whole Mandarin recording with Paraformer in a single non-autoregressive pass:
/// features, encoder (input padded to a bucket), one integrate-and-fire weight per encoder frame,
/// integrate-and-fire into one acoustic embedding per token, one decoder call, greedy choice. At most
/// 512 feature frames (30.72 s) are decoded; longer audio is cut with a warning. Results are the
/// text, or timed segments whose times come from the fire positions refined by the audio's energy.
///
/// Model outputs are checked before they are read ("features" [1, T, 560], "enc_out" [1, ≥T, ≥512],
/// "alphas" [1, ≥T], "logits" [1, ≥n, ≥1]); a missing or misshapen output throws ASRError
/// processingFailed naming it. One transcription runs at a time per manager.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    /// Downloads (when missing) and loads with recovery.
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                   const ProgressHandler& progressHandler = {},
                                                   const DownloadContext& context = {});

    std::string transcribe(const std::filesystem::path& audioURL);
    /// 16 kHz mono samples in [-1, 1] to text.
    std::string transcribe(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);

    /// Helpers of the timed segments, exposed for their tests.
    /// Positions where a running sum of the weights reaches `threshold` (1 is taken off each time).
    static std::vector<int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
    /// The RMS of consecutive blocks of sampleRate × hopSec samples (a partial last block is ignored;
    /// empty for audio of one block or less).
    static std::vector<float> energyEnvelope(std::span<const float> audio, int64_t sampleRate, double hopSec);
    /// Moving mean over `window` values (clipped at the ends); lists of `window` values or fewer unchanged.
    static std::vector<float> smooth(const std::vector<float>& values, int64_t window);
    /// The element at q × (count − 1) of the sorted values; 0 for none.
    static float percentile(std::vector<float> values, float q);

private:
    struct Recognition {
        std::shared_ptr<platform::ml::MLMultiArray> logits;
        int64_t tokenCount = 0;
        std::vector<float> alphas;
    };
    Recognition recognize(std::span<const float> audio) const;
    std::shared_ptr<platform::ml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::shared_ptr<platform::ml::MLMultiArray> runEncoder(const platform::ml::MLMultiArray& features, int64_t validLen,
                                                           int64_t bucket) const;
    std::vector<float> runCifAlphas(const std::shared_ptr<platform::ml::MLMultiArray>& encOut, int64_t validLen) const;
    std::shared_ptr<platform::ml::MLMultiArray> runDecoder(const std::vector<std::vector<float>>& encRows,
                                                           int64_t validLen,
                                                           const std::vector<std::vector<float>>& embeds,
                                                           int64_t tokenCount) const;
    std::vector<int64_t> tokenIds(const platform::ml::MLMultiArray& logits, int64_t tokenCount) const;
    std::string decode(const platform::ml::MLMultiArray& logits, int64_t tokenCount) const;
    std::vector<TimestampedSegment> decodeWithTimestamps(const platform::ml::MLMultiArray& logits, int64_t tokenCount,
                                                         const std::vector<float>& alphas,
                                                         std::span<const float> audio) const;
    static std::vector<std::vector<float>> rows(const platform::ml::MLMultiArray& array, int64_t count, int64_t dim);

    AppLogger logger_{"ParaformerManager"};
    std::mutex mutex_;
    ParaformerModels models_;
};

}  // namespace tessaphone
