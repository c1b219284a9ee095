#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/PCMBuffer.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"

/// Stateless helpers for streaming recognizers.
namespace tessaphone::StreamingAsrUtils {

/// Appends the buffer's samples in the converter's target format: channel 0 copied as is when the
/// buffer already has that format, else converted as the next piece of the converter's stream (the
/// resampler's look-ahead is held back until `finishAudio`). A conversion failure is thrown and
/// `samples` stays unchanged.
void appendAudio(const platform::audio::PCMBuffer& buffer, StreamingAudioConverter& converter,
                 std::vector<float>& samples);

/// Ends the converter's stream and appends the samples its resampler held back.
void finishAudio(StreamingAudioConverter& converter, std::vector<float>& samples);

/// Empties both lists and sets the counter to 0.
void resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                      int64_t& processedChunks);

/// Processes the tail of a chunk buffer: nothing (false) for an empty buffer; otherwise a buffer
/// shorter than `chunkSamples` is first padded with zeros to that length, the first `chunkSamples`
/// samples go to `processChunk`, and when it returns the buffer is emptied (samples past the first
/// `chunkSamples` are dropped) and the result is true. A failure of `processChunk` is thrown and the
/// buffer keeps its padding.
bool processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk);

/// The text of token ids: the rule of `Tokenizer::decode`.
std::string decodeTokens(std::span<const int64_t> ids, const Tokenizer& tokenizer);

}  // namespace tessaphone::StreamingAsrUtils
