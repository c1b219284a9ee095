// Flow and vocoder stages of a Chatterbox request.

#include <algorithm>
#include <cmath>
#include <future>
#include <numbers>
#include <system_error>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace tessaphone {

namespace C = ChatterboxConstants;
namespace ML = ChatterboxMLSupport;

namespace {

/// Single-precision pi one unit below the nearest (bits 0x40490FDA).
constexpr float piPrime = 3.1415925f;

}  // namespace

float ChatterboxSynthesizer::gaussian(SplitMix64& rng) {
    double u1 = rng.nextUniform();
    const double u2 = rng.nextUniform();
    if (u1 < 1e-12) u1 = 1e-12;
    // Box–Muller, cosine branch. Flooring u1 at 1e-12 keeps the log finite and caps the magnitude
    // near sqrt(-2 ln 1e-12) ≈ 7.43.
    return static_cast<float>(std::cos(2.0 * std::numbers::pi * u2) * std::sqrt(-2.0 * std::log(u1)));
}

void ChatterboxSynthesizer::fillGaussians(std::span<float> values, SplitMix64& rng) {
    // Value i takes draws 2i + 1 and 2i + 2, and the generator's state after k draws is its state
    // before plus k increments, so each part starts its own generator where its first draw falls. The
    // parts run on threads of their own (a synthesis may itself run on the shared pool).
    constexpr size_t kLeastPart = size_t{1} << 16;
    const size_t count = values.size();
    // One part per 65536 values, with at least 1 and at most the pool's thread count. For example,
    // 200000 values make 3 parts when 3 or more threads exist.
    const size_t parts =
        std::clamp<size_t>(count / kLeastPart, 1, platform::concurrency::ThreadPool::processThreadCount());
    const uint64_t start = rng.state;
    const auto fillPart = [&values, count, parts, start](size_t part) {
        // Integer split with no gaps or overlap. With count 10 and parts 3, the ranges are [0,3),
        // [3,6) and [6,10).
        const size_t begin = count * part / parts, end = count * (part + 1) / parts;
        SplitMix64 local(start + 2 * static_cast<uint64_t>(begin) * SplitMix64::increment);
        for (size_t i = begin; i < end; ++i)
            values[i] = gaussian(local);
    };
    std::vector<std::future<void>> others;
    others.reserve(parts - 1);
    for (size_t part = 1; part < parts; ++part) {
        try {
            others.push_back(std::async(std::launch::async, fillPart, part));
        } catch (const std::system_error&) {
            fillPart(part);  // no thread to be had: made here instead
        }
    }
    // Part 0 runs on the calling thread. get() waits for each other part and rethrows any
    // exception it raised.
    fillPart(0);
    for (auto& other : others)
        other.get();
    // Leaves rng exactly as 2 × count sequential draws would, so later draws do not depend on how
    // the work was split.
    rng.state = start + 2 * static_cast<uint64_t>(count) * SplitMix64::increment;
}

std::shared_ptr<platform::ml::MLMultiArray> ChatterboxSynthesizer::runFlow(const std::vector<int64_t>& speechTokens,
                                                                           SplitMix64& rng) const {
    return flowStage(*models.flow, *models.voice, speechTokens, C::flowTokenBucket, C::melFrameBucket, rng);
}

std::vector<float> ChatterboxSynthesizer::runVocoder(const platform::ml::MLMultiArray& flowMel, int64_t melFrames,
                                                     SplitMix64& rng) const {
    // The flow mel starts with two frames per prompt token, which are skipped. Those frames plus
    // the requested ones must fit in the bucket, or processingFailed reports the total.
    const int64_t skip = 2 * static_cast<int64_t>(models.voice->promptTokens.size());
    if (skip + melFrames > C::melFrameBucket) {
        throw ChatterboxError::processingFailed("mel frames " + std::to_string(skip + melFrames) + " over " +
                                                std::to_string(C::melFrameBucket));
    }
    return vocoderStage(*models.vocoder, *models.voice, flowMel, melFrames, C::melFrameBucket, rng);
}

std::shared_ptr<platform::ml::MLMultiArray> ChatterboxSynthesizer::flowStage(platform::ml::MLModel& flow,
                                                                             const ChatterboxTables::Voice& voice,
                                                                             const std::vector<int64_t>& speechTokens,
                                                                             int64_t tokenBucket, int64_t frameBucket,
                                                                             SplitMix64& rng) {
    const auto prompt = static_cast<int64_t>(voice.promptTokens.size());
    const int64_t total = prompt + static_cast<int64_t>(speechTokens.size());
    // Token slots past prompt plus speech stay 0. The caller must keep that total within
    // tokenBucket, because the writes below are not bounded here.
    auto tokens = ML::zerosInt32({1, tokenBucket});
    int32_t* tokenData = ML::ints(*tokens);
    for (int64_t i = 0; i < prompt; ++i) tokenData[i] = voice.promptTokens[static_cast<size_t>(i)];
    for (size_t i = 0; i < speechTokens.size(); ++i) {
        tokenData[prompt + static_cast<int64_t>(i)] = static_cast<int32_t>(speechTokens[i]);
    }
    auto tokenLen = ML::zerosInt32({1});
    ML::ints(*tokenLen)[0] = static_cast<int32_t>(total);
    auto promptLen = ML::zerosInt32({1});
    ML::ints(*promptLen)[0] = static_cast<int32_t>(prompt);
    auto promptFeat = ML::zeros({1, frameBucket, C::melChannels});
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), ML::floats(*promptFeat));
    auto embedding = ML::zeros({1, C::speakerEmbeddingSize});
    std::copy(voice.embedding.begin(), voice.embedding.end(), ML::floats(*embedding));
    auto z = ML::zeros({1, C::melChannels, frameBucket});
    float* zData = ML::floats(*z);
    for (int64_t c = 0; c < C::melChannels; ++c) {
        // Noise fills only the first 2 × total frames of each channel, drawn channel by channel.
        // The remaining frames stay 0. Layout is channel-major: frame f of channel c sits at c ×
        // frameBucket + f.
        for (int64_t f = 0; f < 2 * total; ++f) zData[c * frameBucket + f] = gaussian(rng);
    }
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{
        {"tokens", tokens}, {"token_len", tokenLen}, {"prompt_len", promptLen},
        {"prompt_feat", promptFeat}, {"embedding", embedding}, {"z", z}});
    const auto output = flow.prediction(input);
    auto mel = ML::output(*output, "mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    ML::requireCount(*mel, "mel", C::melChannels * frameBucket);
    return mel;
}

std::vector<float> ChatterboxSynthesizer::vocoderStage(platform::ml::MLModel& vocoder,
                                                       const ChatterboxTables::Voice& voice,
                                                       const platform::ml::MLMultiArray& flowMel, int64_t melFrames,
                                                       int64_t frameBucket, SplitMix64& rng) {
    const int64_t skip = 2 * static_cast<int64_t>(voice.promptTokens.size());
    const std::vector<float> values = ML::floatBuffer(flowMel);
    auto mel = ML::zeros({1, C::melChannels, frameBucket});
    float* melData = ML::floats(*mel);
    for (int64_t c = 0; c < C::melChannels; ++c) {
        // Copies melFrames frames from after the prompt's frames to the start of a fresh array.
        // Frames whose source index would pass the bucket stay 0.
        for (int64_t f = 0; f < melFrames && skip + f < frameBucket; ++f) {
            melData[c * frameBucket + f] = values[static_cast<size_t>(c * frameBucket + skip + f)];
        }
    }
    auto phase = ML::zeros({1, C::hiftHarmonics, 1});
    float* phaseData = ML::floats(*phase);
    // Harmonic 0 keeps phase 0. The others are uniform over [-piPrime, piPrime).
    for (int64_t h = 1; h < C::hiftHarmonics; ++h) {
        const auto u = static_cast<float>(rng.nextUniform());
        phaseData[h] = (u + u) * piPrime - piPrime;
    }
    const int64_t sampleCount = frameBucket * C::samplesPerMelFrame;
    auto noise = ML::zeros({1, C::hiftHarmonics, sampleCount});
    // Noise is drawn after the phases from the same generator. Changing this order changes the
    // audio for a given seed.
    fillGaussians({ML::floats(*noise), static_cast<size_t>(C::hiftHarmonics * sampleCount)}, rng);
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{
        {"mel", mel}, {"phase_vec", phase}, {"noise", noise}});
    const auto output = vocoder.prediction(input);
    const auto audio = ML::output(*output, "audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    std::vector<float> samples = ML::floatBuffer(*audio);
    // Trimming happens first, so only the samples that are kept are checked for finiteness.
    trimAndFade(samples, melFrames);
    for (float sample : samples) {
        if (!std::isfinite(sample)) throw ChatterboxError::processingFailed("vocoder output not finite");
    }
    return samples;
}

void ChatterboxSynthesizer::trimAndFade(std::vector<float>& samples, int64_t melFrames) {
    const auto keep = static_cast<size_t>(melFrames * C::samplesPerMelFrame);
    if (samples.size() > keep) samples.resize(keep);
    const auto frame = static_cast<size_t>(C::samplesPerMelFrame);
    // The first frame of samples is set to silence.
    std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), frame)), 0.0f);
    for (size_t k = 0; k < frame && frame + k < samples.size(); ++k) {
        // x falls from piPrime at k 0 to 0 at k 479, so the weight (cos x + 1) / 2 rises from
        // about 0 to 1 across the second frame.
        const float x = static_cast<float>(k) * piPrime / -479.0f + piPrime;
        samples[frame + k] *= (std::cos(x) + 1.0f) * 0.5f;
    }
}

}  // namespace tessaphone
