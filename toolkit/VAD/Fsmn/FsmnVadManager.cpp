/*
 * Turns 16 kHz mono audio into speech segments in milliseconds. silenceProbabilities splits the
 * audio into overlapping windows, chunkSilence runs the feature model and then the scorer on each
 * window, padding the scorer input to a fixed bucket length, and decide turns the joined per-frame
 * silence probabilities into segments. The mutex makes one manager run one detection at a time,
 * because both models are shared members. decide is static and uses only its input.
 */
#include "toolkit/VAD/Fsmn/FsmnVadManager.hpp"

#include <algorithm>
#include <array>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/Shared/AudioConverter.hpp"

namespace tessaphone {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Scorer input lengths; the smallest one that holds the frame count is used.
constexpr std::array<int64_t, 4> scorerLengths = {512, 1024, 2048, 3072};
// A frame counts as speech when its silence probability is at most 0.2.
constexpr float speechSilenceLimit = 0.2f;
// The decision counts speech frames among the last 20 frames of 10 ms each; 6000 frames caps a
// segment at 60 s.
constexpr int64_t decisionWindow = 20;
constexpr int64_t startCount = 15;
constexpr int64_t stayCountAfterVoiced = 16;
constexpr int64_t stayCountAfterUnvoiced = 15;
constexpr int64_t lookBackFrames = 35;
constexpr int64_t endRunFrames = 80;
constexpr int64_t endBackFrames = 70;
constexpr int64_t maximumSegmentFrames = 6000;

// Returns null when the named output is absent, and callers turn that null into processingFailed.
std::shared_ptr<MLMultiArray> output(const platform::ml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

FsmnVadManager FsmnVadManager::load(const ProgressHandler& progressHandler,
                                    const std::optional<std::filesystem::path>& modelsRoot,
                                    const DownloadContext& context) {
    return FsmnVadManager(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler, modelsRoot, context)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
    // File conversion runs before the span overload takes the lock, so decoding does not hold the
    // mutex.
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decide(silenceProbabilities(audio));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) {
    std::vector<float> probabilities;
    const auto total = static_cast<int64_t>(audio.size());
    int64_t start = 0;
    while (start < total) {
        // The first window covers samples 0 to 488,320, or the whole input if it is shorter.
        const int64_t end = std::min(start + analysisWindowSamples, total);
        auto window = chunkSilence(audio.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        // A later window starts at the global frame P−2 (P being the frames stored so far), so its
        // first two frames duplicate stored ones and are dropped.
        const auto dropped = start == 0 ? 0 : std::min<size_t>(windowOverlapFrames, window.size());
        // A window that yields nothing beyond the overlap adds no frames and ends the scan.
        if (window.size() == dropped) break;
        probabilities.insert(probabilities.end(), window.begin() + static_cast<std::ptrdiff_t>(dropped), window.end());
        if (end == total) break;
        // With 3052 frames stored, the next window starts at (3052−2)×160 = 488,000 samples.
        const int64_t next = (static_cast<int64_t>(probabilities.size()) - windowOverlapFrames) * frameHop;
        // If the preprocessor returns two or fewer frames, next would not advance, and the loop
        // would repeat forever without this check.
        if (next <= start) {
            throw ASRError::processingFailed("FSMN-VAD preprocessor returned too few frames (" +
                                             std::to_string(window.size()) + ") for a window of " +
                                             std::to_string(end - start) + " samples");
        }
        start = next;
    }
    return probabilities;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> window) {
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(window.size())},
                                                   MLMultiArrayDataType::float32);
    auto* samples = static_cast<float*>(waveform->dataPointer());
    for (size_t i = 0; i < window.size(); ++i)
        samples[i] = window[i] * 32768.0f;
    const auto preprocessed = models_.preprocessor->prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"waveform", waveform}}));
    const auto features = output(*preprocessed, "features");
    if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    const auto& shape = features->shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != featureWidth || shape[1] > maximumScorerFrames) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced features of shape " +
                                         platform::ml::formatShape(shape) + ", expected [1, F, 400] with F at most 3072");
    }
    const int64_t frames = shape[1];
    if (frames == 0) return {};

    // The frame count was checked against 3072 above, so find_if always finds a bucket: 700 frames
    // use 1024 and 3052 use 3072.
    const int64_t length = *std::find_if(scorerLengths.begin(), scorerLengths.end(),
                                         [&](int64_t candidate) { return candidate >= frames; });
    auto feats = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, length, featureWidth},
                                                MLMultiArrayDataType::float32);
    auto* destination = static_cast<float*>(feats->dataPointer());
    const int64_t values = frames * featureWidth;
    // Contiguous float32 features are copied in bulk; other layouts or types are read one element
    // at a time through value().
    if (features->dataType() == MLMultiArrayDataType::float32 && features->isContiguous()) {
        const auto* source = static_cast<const float*>(features->dataPointer());
        std::copy_n(source, values, destination);
    } else {
        for (int64_t i = 0; i < values; ++i)
            destination[i] = static_cast<float>(features->value(i));
    }
    const auto scored = models_.scorer->prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{{"feats", feats}}));
    const auto scores = output(*scored, "scores");
    if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    const auto& scoreShape = scores->shape();
    // The scorer may return more rows or channels than needed; only the first `frames` rows of
    // channel 0 are read.
    if (scoreShape.size() != 3 || scoreShape[0] < 1 || scoreShape[1] < frames || scoreShape[2] < 1) {
        throw ASRError::processingFailed("FSMN-VAD scorer produced scores of shape " +
                                         platform::ml::formatShape(scoreShape) + " for " + std::to_string(frames) +
                                         " frames");
    }
    std::vector<float> probabilities(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const std::array<int64_t, 3> index = {0, i, 0};
        probabilities[static_cast<size_t>(i)] = static_cast<float>(scores->value(index));
    }
    return probabilities;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    // The ring holds the speech flags of the last 20 frames. Each new flag is added to count and
    // the overwritten one is subtracted; for the first 20 frames the overwritten flag is false.
    std::array<bool, decisionWindow> ring{};
    int64_t count = 0;
    bool inSegment = false;
    bool previousVoiced = false;
    int64_t segmentStart = 0;
    int64_t unvoicedRun = 0;
    const auto frames = static_cast<int64_t>(silence.size());

    for (int64_t i = 0; i < frames; ++i) {
        const bool speech = silence[static_cast<size_t>(i)] <= speechSilenceLimit;
        auto& slot = ring[static_cast<size_t>(i % decisionWindow)];
        count += static_cast<int64_t>(speech) - static_cast<int64_t>(slot);
        slot = speech;

        if (!inSegment) {
            if (count < startCount) continue;
            inSegment = true;
            // The segment opens 35 frames (350 ms) before the frame that reached 15 speech frames,
            // clamped at 0.
            segmentStart = std::max<int64_t>(0, i - lookBackFrames);
            unvoicedRun = 0;
            previousVoiced = true;
        } else {
            // The threshold depends on the previous frame: 16 speech frames after a voiced frame,
            // 15 after an unvoiced one.
            const bool voiced = count >= (previousVoiced ? stayCountAfterVoiced : stayCountAfterUnvoiced);
            previousVoiced = voiced;
            if (voiced) {
                unvoicedRun = 0;
            } else if (++unvoicedRun >= endRunFrames) {
                segments.push_back({segmentStart * 10, (i - endBackFrames) * 10});
                inSegment = false;
                continue;
            }
        }
        // A segment that reaches 6000 frames is closed at the current frame: a start of 0 with i =
        // 6000 gives {0, 60000}.
        if (i - segmentStart >= maximumSegmentFrames) {
            segments.push_back({segmentStart * 10, i * 10});
            inSegment = false;
        } else if (i == frames - 1) {
            segments.push_back({segmentStart * 10, frames * 10});
            inSegment = false;
        }
    }
    return segments;
}

}  // namespace tessaphone
