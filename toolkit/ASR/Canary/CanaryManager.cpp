/*
 * Turns 16 kHz mono samples, or an audio file resampled to them, into text with the Canary models.
 * Each sample overload cleans non-finite samples outside the lock, then holds mutex_ while it
 * picks a path. Audio up to maxSamples is one window. Longer audio goes through overlapping
 * windows whose token streams mergeTokenStreams stitches together. With speech segments, the audio
 * is cut into packed sample groups that are transcribed one by one. The VAD overloads only compute
 * segments and delegate, and every path ends in detokenize.
 */
#include "toolkit/ASR/Canary/CanaryManager.hpp"

#include <algorithm>
#include <cmath>

#include "platform/text/Regex.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/FiniteAudio.hpp"
#include "toolkit/ASR/Shared/OverlappingWindows.hpp"

namespace tessaphone {

namespace {

// Removes leading and trailing characters from the set; text made only of them, or empty text,
// yields an empty string. Once a first kept character exists, find_last_not_of cannot miss.
std::string trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(characters) - first + 1));
}

constexpr std::string_view horizontalSpace = " \t\v\f";
// horizontalSpace trims detokenized text without touching line breaks; anySpace also strips line
// breaks from each segment piece before the pieces are joined with single spaces.
constexpr std::string_view anySpace = " \t\v\f\r\n";

/// A time in seconds as a sample position within [0, count], truncated toward zero.
int64_t samplePosition(double seconds, int64_t count) {
    // Clamping before the cast keeps huge or negative times within [0, count]. For example,
    // 1.23456 s gives 19,752.96, truncated to 19,752, and -0.5 s gives 0.
    const double position = std::clamp(seconds * static_cast<double>(CanaryConfig::sampleRate), 0.0,
                                       static_cast<double>(count));
    return static_cast<int64_t>(position);
}

}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {
    // Every decoding step reads the decoder state at the last filled position: there must be one.
    if (prompt_.empty())
        throw ASRError::processingFailed("canary-1b-v2 needs a decoder prompt of at least one token");
    // Each prompt token goes into the decoder's embedding as it is: it must be one of the vocabulary's.
    for (size_t i = 0; i < prompt_.size(); ++i) {
        if (prompt_[i] < 0 || prompt_[i] >= CanaryConfig::vocabSize)
            throw ASRError::processingFailed("canary-1b-v2 decoder prompt token " + std::to_string(prompt_[i]) +
                                             " (at " + std::to_string(i) + ") is outside the vocabulary of " +
                                             std::to_string(CanaryConfig::vocabSize) + " tokens");
    }
}

CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool pnc)
    : CanaryManager(std::move(models), CanaryConfig::makePrompt(source, target, pnc)) {}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, const ProgressHandler& progressHandler,
                                                   const DownloadContext& context) {
    const auto folder = CanaryModels::download(precision, false, progressHandler, context);
    const auto& prompt = CanaryConfig::promptEnTranscribePnc;
    return std::make_unique<CanaryManager>(CanaryModels::load(folder, precision),
                                           std::vector<int32_t>(prompt.begin(), prompt.end()));
}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision, CanaryLanguage source,
                                                   CanaryLanguage target, bool pnc,
                                                   const ProgressHandler& progressHandler,
                                                   const DownloadContext& context) {
    const auto folder = CanaryModels::download(precision, false, progressHandler, context);
    auto models = CanaryModels::load(folder, precision);
    // The prompt is built only in the constructor, so an unsupported language pair throws after
    // the download and model loading have already happened.
    return std::make_unique<CanaryManager>(std::move(models), source, target, pnc);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> given) {
    // cleaned is handed to FiniteAudio and kept alive here for as long as audio may refer to it.
    // Cleaning runs before the lock, so only the model work is serialized.
    std::vector<float> cleaned;
    const auto audio = FiniteAudio::finite(given, cleaned, logger_);
    std::lock_guard lock(mutex_);
    return transcribeLocked(audio);
}

std::string CanaryManager::transcribeLocked(std::span<const float> audio) {
    const auto count = static_cast<int64_t>(audio.size());
    std::vector<int64_t> tokens;
    if (count > CanaryConfig::maxSamples) {
        // Differing source and target language tokens mark a translation prompt. A prompt of five
        // or fewer tokens is never inspected, so no warning is logged for it.
        if (prompt_.size() > 5 &&
            prompt_[CanaryConfig::promptSourceLangIndex] != prompt_[CanaryConfig::promptTargetLangIndex])
            logger_.warning("Translating " + std::to_string(count) +
                            " samples (> 15 s) via overlap chunking; seam merges are unreliable for translation "
                            "output. Use transcribe(audio:vad:) to split at pauses.");
        tokens = transcribeOverlapping(audio);
    } else {
        tokens = transcribeWindow(audio);
    }
    return detokenize(tokens);
}

std::vector<int64_t> CanaryManager::transcribeOverlapping(std::span<const float> audio) const {
    const auto count = static_cast<int64_t>(audio.size());
    if (count <= CanaryConfig::maxSamples) return transcribeWindow(audio);
    // Consecutive windows share chunkOverlapSamples samples, the stretch where the same words
    // should appear at the end of one window's tokens and at the start of the next.
    const int64_t advance = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    std::vector<int64_t> merged;
    forEachOverlappingWindow(count, CanaryConfig::maxSamples, advance, [&](int64_t start, int64_t end) {
        const auto window = transcribeWindow(audio.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        // Each window's tokens are folded into the running stream. The seam is searched among the
        // last 32 tokens so far and the first 32 of the new window, and it is trimmed only on a
        // common run of at least 4.
        merged = mergeTokenStreams(merged, window, 32, 4);
    });
    return merged;
}

std::string CanaryManager::transcribe(std::span<const float> given, const std::vector<VadSegment>& speechSegments) {
    std::vector<float> cleaned;
    const auto audio = FiniteAudio::finite(given, cleaned, logger_);
    std::lock_guard lock(mutex_);
    return transcribeSegmentsLocked(audio, speechSegments);
}

std::string CanaryManager::transcribeSegmentsLocked(std::span<const float> audio,
                                                    const std::vector<VadSegment>& speechSegments) {
    std::string text;
    // speechRanges turns times into clamped sample ranges and packSegments groups them. Each group
    // spans from its first range's start to its furthest end, so pauses between ranges of one
    // group are transcribed too.
    for (const auto& group : packSegments(speechRanges(speechSegments, static_cast<int64_t>(audio.size())),
                                          CanaryConfig::maxSamples)) {
        const auto samples = audio.subspan(static_cast<size_t>(group.lowerBound),
                                           static_cast<size_t>(group.upperBound - group.lowerBound));
        // A group can exceed maxSamples only when a single range does; that group is then split
        // into overlapping windows.
        const auto tokens = samples.size() <= static_cast<size_t>(CanaryConfig::maxSamples) ? transcribeWindow(samples)
                                                                                              : transcribeOverlapping(samples);
        const auto piece = trimmed(detokenize(tokens), anySpace);
        // Pieces that are empty after trimming are skipped so that no double spaces appear; the
        // first kept piece gets no leading space.
        if (piece.empty()) continue;
        text += (text.empty() ? "" : " ") + piece;
    }
    return text;
}

std::string CanaryManager::transcribe(std::span<const float> audio, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    // The VAD sees the raw samples. Non-finite values are cleaned only in the delegated
    // transcribe, which also takes the lock, so voice detection runs outside it.
    const auto results = vad.processAudioSamples(audio);
    const auto segments = vad.segmentSpeech(results, static_cast<int64_t>(audio.size()), segmentation);
    return transcribe(audio, segments);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL, VadManager& vad,
                                      const VadSegmentationConfig& segmentation) {
    const AudioConverter converter;
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples), vad, segmentation);
}

std::vector<int64_t> CanaryManager::mergeTokenStreams(const std::vector<int64_t>& prefix,
                                                      const std::vector<int64_t>& suffix, int64_t windowTokens,
                                                      int64_t minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    // A negative window counts as 0, so no run is found and the two lists are simply joined.
    const auto window = static_cast<size_t>(std::max<int64_t>(windowTokens, 0));
    const size_t tailLength = std::min(window, prefix.size());
    const size_t headLength = std::min(window, suffix.size());
    const auto tail = prefix.begin() + static_cast<std::ptrdiff_t>(prefix.size() - tailLength);
    // One row of run lengths: run[j + 1] is the common run ending at tail[i] and head[j].
    std::vector<int64_t> previous(headLength + 1, 0), current(headLength + 1, 0);
    int64_t best = 0;
    size_t bestEnd = 0;
    for (size_t i = 0; i < tailLength; ++i) {
        for (size_t j = 0; j < headLength; ++j) {
            // current[0] is never written and stays 0 in both rows, serving as the zero-length
            // boundary for j = 0. The strict > keeps the earliest of equally long runs.
            current[j + 1] = tail[static_cast<std::ptrdiff_t>(i)] == suffix[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > best) {
                best = current[j + 1];
                bestEnd = j + 1;
            }
        }
        std::swap(previous, current);
    }
    std::vector<int64_t> merged = prefix;
    // bestEnd counts suffix tokens up to the run's end, so the run and everything before it in the
    // suffix are dropped. Example: tail …7, 8, 9, 10 and suffix 8, 9, 10, 11, 12 give a run of 3
    // ending at 3. With minMatch 3, only 11, 12 are appended; with minMatch 4, all five are.
    const size_t skip = best < minMatch ? 0 : bestEnd;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
    return merged;
}

std::vector<CanaryManager::SampleRange> CanaryManager::speechRanges(const std::vector<VadSegment>& speechSegments,
                                                                    int64_t sampleCount) {
    std::vector<SampleRange> ranges;
    for (const auto& segment : speechSegments) {
        // Times come from outside: a NaN or infinite time has no sample position.
        if (!std::isfinite(segment.startTime) || !std::isfinite(segment.endTime)) continue;
        const SampleRange range{samplePosition(segment.startTime, sampleCount),
                                samplePosition(segment.endTime, sampleCount)};
        // Clamping can collapse a segment lying wholly past the end to [count, count), which is
        // dropped here; the input order is kept.
        if (range.lowerBound < range.upperBound) ranges.push_back(range);
    }
    return ranges;
}

std::vector<CanaryManager::SampleRange> CanaryManager::packSegments(std::vector<SampleRange> ranges,
                                                                    int64_t maxSamples) {
    // Empty ranges are dropped here too, because this public function may receive ranges not built
    // by speechRanges.
    std::erase_if(ranges, [](const SampleRange& range) { return range.lowerBound >= range.upperBound; });
    // Ranges may come unsorted or nested: by start, so that no group ends before it begins.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const SampleRange& a, const SampleRange& b) { return a.lowerBound < b.lowerBound; });
    std::vector<SampleRange> groups;
    for (const auto& range : ranges) {
        // Packing is greedy and measured against the group's start. With maxSamples 240,000,
        // ranges [0, 100000), [150000, 230000) and [250000, 300000) give [0, 230000), since 230000
        // − 0 ≤ 240000. The third then starts a new group [250000, 300000), since 300000 − 0
        // exceeds the limit. max keeps a nested range from shrinking the group.
        if (!groups.empty() && range.upperBound - groups.back().lowerBound <= maxSamples) {
            groups.back().upperBound = std::max(groups.back().upperBound, range.upperBound);
        } else {
            groups.push_back(range);
        }
    }
    return groups;
}

std::string CanaryManager::detokenize(std::span<const int64_t> tokens) const {
    // Matches "<|", then any characters other than "|", then "|>"; as a function-local static it
    // is built once.
    static const platform::text::Regex special(R"(<\|[^|]*\|>)");
    std::string joined;
    const auto& pieces = models_.tokenizer->vocabulary();
    for (const auto token : tokens) {
        if (const auto found = pieces.find(token); found != pieces.end()) joined += found->second;
    }
    const auto spaced = trimmed(spacingWordMarkers(joined), horizontalSpace);
    // Trimming again after removing special tokens drops whitespace they left at either end; inner
    // spaces around a removed token remain.
    return trimmed(special.replaceAll(spaced, ""), horizontalSpace);
}

}  // namespace tessaphone
