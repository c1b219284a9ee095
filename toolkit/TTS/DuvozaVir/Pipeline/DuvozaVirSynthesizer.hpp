#pragma once

#include <cstdint>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirStage.hpp"

namespace tessaphone {

class DuvozaVirModelStore;

/// The legacy seven-stage chain: token ids, a style (two 128-value halves) and a speed to 24 kHz samples.
/// Each stage's model is fetched from the store just before it runs; predictions run on the caller's
/// thread, outside the store's lock.
namespace DuvozaVirSynthesizer {

/// Throws DuvozaVirError (invalidVoicePack for a style of the wrong length, inputProcessingFailed for a
/// speed that is not finite or outside 2^-24...65504, modelNotLoaded, predictionFailed,
/// unexpectedOutputShape, nonFiniteModelOutput for non-finite durations or audio,
/// acousticFramesExceedCap), or CancellationError.
DuvozaVirSynthesisResult synthesize(const std::vector<int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, DuvozaVirModelStore& store,
                                    const platform::concurrency::CancellationToken& token = {});

/// Rounded half away from zero and clamped to 1...2000; throws nonFiniteModelOutput("postAlbert",
/// "duration") when any value is not finite.
std::vector<int32_t> predictedDurations(const std::vector<float>& values);

/// Whether the speed is one the models can take: finite, 2^-24...65504 (a positive float16).
bool isValidSpeed(float speed);

}  // namespace DuvozaVirSynthesizer
}  // namespace tessaphone
