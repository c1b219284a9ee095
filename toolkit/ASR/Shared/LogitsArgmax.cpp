/*
 * Picks one winning token per frame from a logits array. It checks the shape and frame count
 * first. Float32 storage is scanned directly; otherwise a float16 prefix is widened into a
 * temporary buffer and scanned by the same routine, so both element types follow the same tie and
 * NaN rules.
 */
#include "toolkit/ASR/Shared/LogitsArgmax.hpp"

#include <limits>
#include <span>
#include <stdexcept>

#include "platform/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace tessaphone::LogitsArgmax {

namespace {

// Each row is read as row[v], so the vocabulary axis must be contiguous. `frameStride` may exceed
// `vocabulary` for padded layouts. Indices are appended to `indices`.
void scanFrames(const float* values, int64_t frames, int64_t frameStride, int64_t vocabulary,
                std::vector<int64_t>& indices) {
    for (int64_t frame = 0; frame < frames; ++frame) {
        // Strictly-greater from negative infinity: ties keep the lowest index and NaN never wins.
        const float* row = values + frame * frameStride;
        float best = -std::numeric_limits<float>::infinity();
        int64_t bestIndex = 0;
        for (int64_t v = 0; v < vocabulary; ++v) {
            if (row[v] > best) {
                best = row[v];
                bestIndex = v;
            }
        }
        indices.push_back(bestIndex);
    }
}

}  // namespace

std::vector<int64_t> argmaxPerFrame(const platform::ml::MLMultiArray& logits, int64_t frames) {
    const auto& shape = logits.shape();
    if (shape.size() < 3) {
        throw std::invalid_argument("LogitsArgmax: logits need at least three dimensions");
    }
    // `frames` equal to `shape[1]` is allowed; batches after 0 are never read.
    if (frames < 0 || frames > shape[1]) {
        throw std::invalid_argument("LogitsArgmax: frame count outside the logits");
    }
    std::vector<int64_t> indices;
    indices.reserve(static_cast<std::size_t>(frames));
    // Returning early avoids computing `valueCount` as −stride + V when there are no frames.
    if (frames == 0) {
        return indices;
    }
    const int64_t vocabulary = shape[2];
    const int64_t frameStride = logits.strides()[1];
    // Every type other than float32 falls through to the float16 path.
    if (logits.dataType() == platform::ml::MLMultiArrayDataType::float32) {
        scanFrames(static_cast<const float*>(logits.dataPointer()), frames, frameStride, vocabulary, indices);
        return indices;
    }
    // Everything but the last frame spans a whole stride; the last needs only its V values.
    const int64_t valueCount = (frames - 1) * frameStride + vocabulary;
    // For example, 3 frames with stride 8 and V 5 convert 2×8+5 = 21 values rather than 24, ending
    // at the last frame's final logit.
    const std::span<const platform::Float16> halves(
        static_cast<const platform::Float16*>(logits.dataPointer()), static_cast<std::size_t>(valueCount));
    std::vector<float> converted(static_cast<std::size_t>(valueCount));
    platform::dsp::convertFloat16ToFloat(halves, converted);
    scanFrames(converted.data(), frames, frameStride, vocabulary, indices);
    return indices;
}

}  // namespace tessaphone::LogitsArgmax
