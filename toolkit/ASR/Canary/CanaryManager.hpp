#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/ASR/Canary/CanaryConfig.hpp"
#include "toolkit/ASR/Canary/CanaryModels.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/VAD/VadManager.hpp"
#include "toolkit/VAD/VadSegment.hpp"
#include "toolkit/VAD/VadSegmentationConfig.hpp"

namespace tessaphone {

/// The Canary recognizer: 16 kHz mono audio (or an audio file) to text in the language its prompt
/// selects, transcribing or translating. Up to 15 s is one model window; longer audio is cut into
/// windows of 15 s advancing by 12 s whose token streams are merged at the seams, or, with voice
/// activity, into speech pieces of up to 15 s transcribed one by one and joined with spaces.
///
/// One window: preprocessor (samples zero-padded to 240,000), encoder, the encoder states laid out
/// frame by frame as the decoder's context, then greedy decoding: the whole token sequence of the
/// decoder's length L (the last dimension it declares for "input_ids", 128 when it declares none,
/// refused above 4,096) goes in at every step, the state at the last filled position goes through the
/// projection, and the largest logit is the next token, until the end token 3 or L.
///
/// Model outputs are checked before they are read: "encoder" must be [1, ≥1024, ≥188], "decoder"
/// [1, ≥L, ≥1024], the lengths must hold an element; anything else throws ASRError processingFailed
/// naming the output and its shape. One transcription runs at a time per manager.
///
/// Samples that are not finite become 0 and those far beyond full scale are clipped, with one
/// warning per call (FiniteAudio.hpp): one such sample would otherwise garble its whole window.
class CanaryManager {
public:
    /// A half-open range of sample positions.
    struct SampleRange {
        int64_t lowerBound = 0;
        int64_t upperBound = 0;
        bool operator==(const SampleRange&) const = default;
    };

    /// An empty prompt, or one with an id outside the vocabulary (0 to 16,383), is refused (ASRError
    /// processingFailed): decoding starts from its last token, and every token is embedded as it is.
    CanaryManager(CanaryModels models, std::vector<int32_t> prompt);
    /// With `CanaryConfig::makePrompt(source, target, pnc)`; a refused pair throws its error.
    CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc);

    /// Downloads (when missing) and loads the precision's models; English transcription with punctuation.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, const ProgressHandler& progressHandler = {},
                                               const DownloadContext& context = {});
    /// The same with a prompt of its own; a refused pair is reported after the models were loaded.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision, CanaryLanguage source,
                                               CanaryLanguage target, bool pnc,
                                               const ProgressHandler& progressHandler = {},
                                               const DownloadContext& context = {});

    const std::vector<int32_t>& prompt() const { return prompt_; }

    /// The text of an audio file, converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path& audioURL);
    /// The text of 16 kHz mono samples: one window, or merged overlapping windows beyond 15 s (with a
    /// warning when translating).
    std::string transcribe(std::span<const float> audio);
    /// The texts of the speech segments, packed into pieces of at most 15 s, joined with spaces.
    /// Segments with a time that is not finite are dropped; the others may come in any order and
    /// overlap (they are sorted by start and merged).
    std::string transcribe(std::span<const float> audio, const std::vector<VadSegment>& speechSegments);
    /// Segments from voice activity (`CanaryConfig::vadSegmentation` is the preset meant for it).
    std::string transcribe(std::span<const float> audio, VadManager& vad, const VadSegmentationConfig& segmentation);
    std::string transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                           const VadSegmentationConfig& segmentation);

    /// The prefix followed by the suffix without the tokens up to the end of the longest run common
    /// to the prefix's last `windowTokens` and the suffix's first `windowTokens` tokens, when that run
    /// holds at least `minMatch` tokens; else the two lists joined.
    static std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t>& prefix,
                                                  const std::vector<int64_t>& suffix, int64_t windowTokens,
                                                  int64_t minMatch);
    /// The sample ranges of speech segments within `sampleCount` samples: times × 16,000 truncated
    /// toward zero, clamped to the audio; empty ranges and segments with a time that is not finite
    /// are dropped.
    static std::vector<SampleRange> speechRanges(const std::vector<VadSegment>& speechSegments, int64_t sampleCount);
    /// Groups ranges (sorted by start first; empty ones skipped) into spans of at most `maxSamples`
    /// from a group's start to the end of its last range; a longer single range stays one group.
    static std::vector<SampleRange> packSegments(std::vector<SampleRange> ranges, int64_t maxSamples);

    /// The pieces of the ids joined, "▁" as spaces, special tokens "<|...|>" removed, trimmed.
    std::string detokenize(std::span<const int64_t> tokens) const;

    /// The linear position of the largest element (the first of equals; 0 when none exceeds the most
    /// negative finite float).
    static int64_t argmax(const platform::ml::MLMultiArray& array);
    /// A reader of an element (by storage offset) as a float: float16 widened, float32 direct, other
    /// types through the element access.
    static std::function<float(int64_t)> floatReader(const platform::ml::MLMultiArray& array);

    /// The tokens generated for one window of at most 240,000 samples.
    std::vector<int64_t> transcribeWindow(std::span<const float> audio) const;

private:
    std::string transcribeLocked(std::span<const float> audio);
    std::string transcribeSegmentsLocked(std::span<const float> audio, const std::vector<VadSegment>& speechSegments);
    std::vector<int64_t> transcribeOverlapping(std::span<const float> audio) const;

    using ArrayPointer = std::shared_ptr<platform::ml::MLMultiArray>;
    std::pair<ArrayPointer, ArrayPointer> runPreprocessor(std::span<const float> audio) const;
    std::pair<ArrayPointer, int64_t> runEncoder(const ArrayPointer& mel, const platform::ml::MLMultiArray& melLength) const;
    std::pair<ArrayPointer, ArrayPointer> makeDecoderContext(const platform::ml::MLMultiArray& encoder,
                                                             int64_t encoderLength) const;
    std::vector<int64_t> greedyDecode(const ArrayPointer& embeddings, const ArrayPointer& encoderMask) const;
    int64_t decoderLength() const;

    AppLogger logger_{"CanaryManager"};
    std::mutex mutex_;
    CanaryModels models_;
    std::vector<int32_t> prompt_;
};

}  // namespace tessaphone
