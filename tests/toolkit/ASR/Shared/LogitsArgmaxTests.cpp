/*
 * Checks that LogitsArgmax::argmaxPerFrame gives, for each of the first N frames of a [1, frames,
 * vocabulary] array, the index of the first largest logit. NaN never wins, and a frame where
 * nothing beats negative infinity gives index 0. The check runs in float32 and float16, with tight
 * and padded frame strides. Arrays of the wrong rank and frame counts outside the array are
 * refused with std::invalid_argument.
 */
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

#include "toolkit/ASR/Shared/LogitsArgmax.hpp"

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Logits [1, frames, vocabulary] with a frame stride of `frameStride` (>= vocabulary); the padding
/// between frames holds a huge value so that reading it would change the answer.
std::shared_ptr<MLMultiArray> makeLogits(const std::vector<std::vector<float>>& frames, int64_t frameStride,
                                         MLMultiArrayDataType type) {
    const auto vocabulary = static_cast<int64_t>(frames.front().size());
    const auto count = static_cast<int64_t>(frames.size());
    // The backing buffer is flat and holds count * frameStride values, so frames can sit farther
    // apart than the vocabulary size.
    auto storage = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, count * frameStride}, type);
    for (int64_t i = 0; i < count * frameStride; ++i) {
        // 1000 is above every real logit below, so any read that strays into the padding would
        // become the answer.
        storage->setValue(i, 1000.0);
    }
    for (int64_t f = 0; f < count; ++f) {
        for (int64_t v = 0; v < vocabulary; ++v) {
            storage->setValue(f * frameStride + v, frames[f][v]);
        }
    }
    // The returned array is a strided view over the buffer. Its deleter frees nothing and only
    // holds a copy of `storage`, which ties the buffer's lifetime to the view's deleter.
    return std::shared_ptr<MLMultiArray>(new MLMultiArray(storage->dataPointer(), {1, count, vocabulary},
                                                          type, {count * frameStride, frameStride, 1},
                                                          [storage](void*) {}));
}

}  // namespace

TEST(LogitsArgmaxTests, PicksTheFirstLargestFiniteLogitPerFrameInBothPrecisions) {
    const std::vector<std::vector<float>> frames = {
        {0.1f, 0.7f, 0.7f, 0.2f, 0.0f},       // tie: the lower index wins
        {-kInf, -kInf, -kInf, -kInf, -kInf},  // nothing above negative infinity
        {kNaN, -3.0f, -1.0f, kNaN, -2.0f},    // NaN never wins
        {kNaN, kNaN, kNaN, kNaN, kNaN},      {-5.0f, -4.0f, -3.0f, -2.0f, 9.0f},
    };
    // Frame by frame: 0.7 ties at 1 and 2, giving 1; all negative infinity gives 0; -1.0 at index
    // 2 beats the other finite values; all NaN gives 0; 9.0 sits at 4.
    const std::vector<int64_t> expected = {1, 0, 2, 0, 4};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        // Stride 5 packs the frames tightly; stride 8 leaves three padding slots after each frame.
        for (const int64_t stride : {5, 8}) {
            SCOPED_TRACE(testing::Message() << "type " << static_cast<int64_t>(type) << " stride " << stride);
            const auto logits = makeLogits(frames, stride, type);
            EXPECT_EQ(tessaphone::LogitsArgmax::argmaxPerFrame(*logits, 5), expected);
            // The second argument limits how many frames are read, so 2 yields only the first two
            // answers.
            EXPECT_EQ(tessaphone::LogitsArgmax::argmaxPerFrame(*logits, 2), (std::vector<int64_t>{1, 0}));
            EXPECT_TRUE(tessaphone::LogitsArgmax::argmaxPerFrame(*logits, 0).empty());
        }
    }
}

TEST(LogitsArgmaxTests, RejectsShapesAndCountsItCannotRead) {
    const MLMultiArray flat({1, 4}, MLMultiArrayDataType::float32);
    EXPECT_THROW(tessaphone::LogitsArgmax::argmaxPerFrame(flat, 1), std::invalid_argument);
    const MLMultiArray logits({1, 3, 4}, MLMultiArrayDataType::float32);
    // Asking for four frames from a three-frame array is refused, and so is a negative count.
    EXPECT_THROW(tessaphone::LogitsArgmax::argmaxPerFrame(logits, 4), std::invalid_argument);
    EXPECT_THROW(tessaphone::LogitsArgmax::argmaxPerFrame(logits, -1), std::invalid_argument);
}
