#pragma once

#include <cstdint>
#include <string_view>

#include "toolkit/Repo.hpp"

namespace tessaphone {

/// The three end-of-utterance model sizes: the audio window given to the encoder, the step by which
/// it advances, the mel frames of one window, the encoder frames decoded per chunk and the mel
/// frames of the encoder's pre-encode cache. `ms320` has a 630 ms window stepping by 320 ms.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

int64_t chunkSamples(StreamingChunkSize size);
int64_t melFrames(StreamingChunkSize size);
/// The window length in ms (630 for `ms320`).
int64_t durationMs(StreamingChunkSize size);
int64_t validOutputLen(StreamingChunkSize size);
int64_t shiftSamples(StreamingChunkSize size);
int64_t preCacheSize(StreamingChunkSize size);
/// "160ms", "320ms" or "1280ms" (not used for the model folder, which comes from the catalogue).
std::string_view modelSubdirectory(StreamingChunkSize size);
/// `Repo::parakeetEou160`, `parakeetEou320` or `parakeetEou1280`.
Repo repo(StreamingChunkSize size);
/// shiftSamples × 1000 / (validOutputLen × 16000), rounded half away from zero: 40, 80, 80.
int64_t msPerFrame(StreamingChunkSize size);

}  // namespace tessaphone
