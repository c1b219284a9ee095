#pragma once

#include <cstdint>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

/// The arithmetic between the StyleTTS2 models, on flat row-major float arrays. A violated size
/// precondition (mismatched counts, negative durations, styles of other than 256 values, dimensions
/// beyond 32 bits) throws std::invalid_argument; nothing reads or writes outside an array.
namespace tessaphone::StyleTTS2GlueOps {

/// Per token: the sum of the sigmoids of its logits [1, T, C], rounded half away from zero, at least 1.
/// Throws StyleTTS2Error invalidTensorShape("duration_logits", "[1, T, C]", <shape>) for another rank
/// and inferenceFailed("duration_predictor", ...) for a logit that is not finite.
std::vector<int64_t> roundDurations(const platform::ml::MLMultiArray& logits);

struct Alignment {
    std::vector<float> matrix;  // N rows of totalFrames values
    int64_t totalFrames = 0;
};
/// Row i holds ones over token i's run of frames.
Alignment buildAlignmentMatrix(const std::vector<int64_t>& durations);

/// features (channels x realN) times alignment (realN x totalFrames).
std::vector<float> matmulAligned(const std::vector<float>& features, int64_t channels, int64_t realN,
                                 const std::vector<float>& alignment, int64_t totalFrames);

/// x (rows x cols) transposed to cols x rows.
std::vector<float> transposeLast2D(const std::vector<float>& x, int64_t rows, int64_t cols);

/// Every row moves one frame later, its first frame repeated.
std::vector<float> hifiganShift(const std::vector<float>& x, int64_t channels, int64_t frames);

struct BlendedStyle {
    std::vector<float> ref128;
    std::vector<float> s128;
};
/// ref128 = alpha * sPred[0..<128] + (1 - alpha) * refS[0..<128]; s128 the same with beta on the
/// second halves.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha,
                        float beta);

}  // namespace tessaphone::StyleTTS2GlueOps
