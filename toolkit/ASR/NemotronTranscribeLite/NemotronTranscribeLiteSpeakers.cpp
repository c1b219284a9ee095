/*
 * Assigns a speaker index to each word from diarizer probabilities in frame-major layout.
 * `speakers` chains the other three functions: downsample averages diarizer frames into
 * encoder-sized frames, align forces the encoder frame count, and dropShortSpeakers zeroes
 * speakers with too little activity. Each word's start time is then mapped to a frame, and the
 * search moves outward from there for an active speaker. All functions are pure and return new
 * vectors.
 */
#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"

#include <algorithm>
#include <cmath>

#include "toolkit/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"

namespace tessaphone::NemotronTranscribeLiteSpeakers {

namespace Config = NemotronTranscribeLiteConfig;

namespace {

// Counts whole frames only, so a trailing partial frame is ignored; zero speakers gives zero
// frames.
int64_t frameCount(std::span<const float> probabilities, int64_t speakers) {
    return speakers > 0 ? static_cast<int64_t>(probabilities.size()) / speakers : 0;
}

}  // namespace

std::vector<float> downsample(std::span<const float> probabilities, int64_t frames, int64_t speakers, int64_t factor) {
    if (frames <= 0 || speakers <= 0 || factor <= 0) return {};
    // frames is clamped to what the data holds. Example: 10 frames with factor 8 give 2 output
    // frames, and the second is the mean of frames 8 and 9 only.
    frames = std::min(frames, frameCount(probabilities, speakers));
    const int64_t outputFrames = (frames + factor - 1) / factor;
    std::vector<float> output(static_cast<size_t>(outputFrames * speakers), 0.0f);
    for (int64_t i = 0; i < outputFrames; ++i) {
        const int64_t first = i * factor;
        const int64_t last = std::min(frames, first + factor);
        for (int64_t s = 0; s < speakers; ++s) {
            float sum = 0;
            for (int64_t f = first; f < last; ++f) sum += probabilities[static_cast<size_t>(f * speakers + s)];
            output[static_cast<size_t>(i * speakers + s)] = sum / static_cast<float>(last - first);
        }
    }
    return output;
}

std::vector<float> align(std::span<const float> probabilities, int64_t speakers, int64_t frames) {
    if (speakers <= 0 || frames <= 0) return {};
    const int64_t available = frameCount(probabilities, speakers);
    std::vector<float> output(static_cast<size_t>(frames * speakers), 0.0f);
    if (available == 0) return output;
    for (int64_t f = 0; f < frames; ++f) {
        // Frames past the available ones repeat the last available frame.
        const int64_t source = std::min(f, available - 1);
        std::copy_n(probabilities.begin() + source * speakers, speakers, output.begin() + f * speakers);
    }
    return output;
}

std::vector<float> dropShortSpeakers(std::span<const float> probabilities, int64_t speakers, float threshold,
                                     int64_t minFrames) {
    std::vector<float> output(probabilities.begin(), probabilities.end());
    const int64_t frames = frameCount(probabilities, speakers);
    if (frames == 0) return output;
    for (int64_t s = 0; s < speakers; ++s) {
        int64_t active = 0;
        for (int64_t f = 0; f < frames; ++f)
            if (probabilities[static_cast<size_t>(f * speakers + s)] > threshold) ++active;
        // The counted frames need not be consecutive.
        if (active >= minFrames) continue;
        for (int64_t f = 0; f < frames; ++f) output[static_cast<size_t>(f * speakers + s)] = 0.0f;
    }
    return output;
}

std::vector<int64_t> speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                              std::span<const float> probabilities, int64_t diarizerFrames, int64_t encoderFrames,
                              int64_t speakerCount) {
    // Diarizer frames per encoder frame, taking diarizer frames as 10 ms; an encoder frame of 0.08
    // s gives 8.
    const auto perEncoderFrame = static_cast<int64_t>(std::lround(Config::encoderFrameSeconds / 0.01));
    const auto reduced = downsample(probabilities, diarizerFrames, speakerCount, perEncoderFrame);
    const auto aligned = align(reduced, speakerCount, encoderFrames);
    const auto active = dropShortSpeakers(aligned, speakerCount, Config::speakerActivityThreshold,
                                          Config::minSpeakerFrames);
    const int64_t frames = frameCount(active, speakerCount);
    std::vector<int64_t> labels;
    labels.reserve(words.size());
    // With no usable frames (no probabilities or zero speakers), every word gets speaker 0.
    if (frames < 1) {
        labels.assign(words.size(), 0);
        return labels;
    }
    // The most probable speaker above the threshold in a frame (the lower index on a tie), or -1.
    const auto candidate = [&](int64_t frame) {
        int64_t best = -1;
        float bestProbability = 0;
        for (int64_t s = 0; s < speakerCount; ++s) {
            const float p = active[static_cast<size_t>(frame * speakerCount + s)];
            if (p > Config::speakerActivityThreshold && (best < 0 || p > bestProbability)) {
                best = s;
                bestProbability = p;
            }
        }
        return best;
    };
    int64_t previous = 0;
    for (const auto& word : words) {
        const double position = word.start / Config::encoderFrameSeconds;
        int64_t frame = frames - 1;
        // A non-finite position, or one at or past the last frame, uses the last frame. Negative
        // positions truncate toward zero, so -0.5 gives 0 and -2.3 gives -2.
        if (std::isfinite(position) && position < static_cast<double>(frames - 1))
            frame = static_cast<int64_t>(std::trunc(std::max(position, -1e15)));
        int64_t label = -1;
        // At each distance k the earlier frame is tried before the later one. Negative frames are
        // skipped, so a word at frame -2 first reaches frame 0 at k = 2.
        for (int64_t k = 0; k <= Config::speakerSearchFrames && label < 0; ++k) {
            if (frame - k >= 0) label = candidate(frame - k);
            if (label < 0 && frame + k < frames && frame + k >= 0) label = candidate(frame + k);
        }
        // With no active speaker nearby, the previous word's label carries over; for the first
        // word that is 0.
        if (label < 0) label = previous;
        labels.push_back(label);
        previous = label;
    }
    return labels;
}

}  // namespace tessaphone::NemotronTranscribeLiteSpeakers
