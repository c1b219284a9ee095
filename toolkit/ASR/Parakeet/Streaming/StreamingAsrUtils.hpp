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

/// Removes the first `consumed` samples (all, when there are fewer) in one move and sets `consumed` to
/// 0. Chunk loops that take their chunks by an offset call it once per run, not once per chunk, so
/// that working through a long buffer stays linear in its length.
void dropConsumed(std::vector<float>& samples, size_t& consumed);

/// Processes everything left in a chunk buffer: nothing (false) for an empty buffer; otherwise every
/// whole chunk of `chunkSamples` samples from the front goes to `processChunk` in turn, then the rest,
/// padded with zeros to `chunkSamples`, as the last one; the buffer ends empty and the result is true
/// (no sample is dropped; a `chunkSamples` of 0 or less takes the whole buffer as one chunk). A failure
/// of `processChunk` is thrown and the buffer keeps what was not processed, the failed chunk at its
/// front (with its padding when it was the last).
bool processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                           const std::function<void(std::span<const float>)>& processChunk);

/// The text of token ids: the rule of `Tokenizer::decode`.
std::string decodeTokens(std::span<const int64_t> ids, const Tokenizer& tokenizer);

}  // namespace tessaphone::StreamingAsrUtils
