/*
 * Implements the array steps between the StyleTTS2 models: duration logits become per-token frame
 * counts, the counts become a one-hot alignment matrix, token features are stretched over frames
 * by a matrix product, and there are helpers to transpose, delay rows by one frame and mix two
 * style vectors. Every array is a flat row-major float vector whose dimensions are passed beside
 * it. Each function checks those sizes before it indexes and returns a new vector, and no state is
 * shared. The output of roundDurations fits buildAlignmentMatrix, whose matrix and totalFrames fit
 * the alignment arguments of matmulAligned.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2GlueOps.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/dsp/Blas.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"

namespace tessaphone::StyleTTS2GlueOps {

namespace {

// Size and count violations throw std::invalid_argument with a "StyleTTS2 glue: " prefix; shape
// and logit errors in roundDurations use StyleTTS2Error instead.
void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(std::string("StyleTTS2 glue: ") + what);
}

// Accepts only 0 through INT32_MAX, so negative sizes are refused along with ones too wide for
// 32-bit integers.
bool fits32(int64_t value) { return value >= 0 && value <= std::numeric_limits<int32_t>::max(); }

}  // namespace

// Only the rank is checked, and index 0 is read on the first axis. Each token's count is the sum
// of the sigmoids over its classes: logits 0 and 0 give 0.5 + 0.5 = 1, and logits 2 and 2 give
// about 0.88 + 0.88 = 1.76, which rounds to 2.
std::vector<int64_t> roundDurations(const platform::ml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", StyleTTS2MultiArray::shapeText(shape));
    const int64_t tokens = shape[1];
    const int64_t classes = shape[2];
    std::vector<int64_t> durations;
    durations.reserve(static_cast<size_t>(tokens));
    for (int64_t t = 0; t < tokens; ++t) {
        float sum = 0.0f;
        for (int64_t c = 0; c < classes; ++c) {
            const int64_t index[] = {0, t, c};
            const auto x = static_cast<float>(logits.value(index));
            if (!std::isfinite(x))
                throw StyleTTS2Error::inferenceFailed("duration_predictor",
                                                      "non-finite duration logit at token " + std::to_string(t));
            sum += 1.0f / (std::exp(-x) + 1.0f);
        }
        // lround rounds 2.5 up to 3. The floor of 1 gives every token at least one frame, even
        // when all of its logits are very negative and the sum is near 0.
        durations.push_back(std::max<int64_t>(std::lround(sum), 1));
    }
    return durations;
}

// Durations {2, 1} give totalFrames 3 and a 2 x 3 matrix with rows [1 1 0] and [0 0 1]. A zero
// duration leaves its row all zeros. An empty list gives 0 frames and an empty matrix.
Alignment buildAlignmentMatrix(const std::vector<int64_t>& durations) {
    int64_t total = 0;
    for (const int64_t d : durations) {
        require(d >= 0, "negative duration");
        // This check runs before the addition, so the running total never passes INT32_MAX and n *
        // total stays small enough to size the vector.
        require(total <= std::numeric_limits<int32_t>::max() - d, "too many frames");
        total += d;
    }
    const auto n = static_cast<int64_t>(durations.size());
    Alignment result;
    result.totalFrames = total;
    result.matrix.assign(static_cast<size_t>(n * total), 0.0f);
    int64_t start = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t d = durations[static_cast<size_t>(i)];
        for (int64_t f = start; f < start + d; ++f) result.matrix[static_cast<size_t>(i * total + f)] = 1.0f;
        start += d;
    }
    return result;
}

std::vector<float> matmulAligned(const std::vector<float>& features, int64_t channels, int64_t realN,
                                 const std::vector<float>& alignment, int64_t totalFrames) {
    // The dimensions are used as sgemm sizes and leading dimensions, so each must be a
    // non-negative value that fits in 32 bits.
    require(fits32(channels) && fits32(realN) && fits32(totalFrames), "dimension beyond 32 bits");
    require(static_cast<int64_t>(features.size()) == channels * realN, "feature count");
    require(static_cast<int64_t>(alignment.size()) == realN * totalFrames, "alignment count");
    std::vector<float> out(static_cast<size_t>(channels * totalFrames), 0.0f);
    // With no output values or no tokens, the result stays all zeros and sgemm is not called with
    // an empty inner dimension.
    if (out.empty() || realN == 0) return out;
    // This is a row-major call with no transposes: the leading dimensions equal the row lengths,
    // realN for features and totalFrames for alignment and output.
    platform::dsp::sgemm(platform::dsp::Transpose::none, platform::dsp::Transpose::none, channels, totalFrames, realN,
                         1.0f, features.data(), realN, alignment.data(), totalFrames, 0.0f, out.data(), totalFrames);
    return out;
}

// For a 2 x 3 input, x[1] (row 0, column 1) moves to out[1 * 2 + 0] = out[2], and x[5] (row 1,
// column 2) stays at out[5].
std::vector<float> transposeLast2D(const std::vector<float>& x, int64_t rows, int64_t cols) {
    require(rows >= 0 && cols >= 0 && static_cast<int64_t>(x.size()) == rows * cols, "transpose count");
    std::vector<float> out(x.size());
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) out[static_cast<size_t>(c * rows + r)] = x[static_cast<size_t>(r * cols + c)];
    return out;
}

// A row [a, b, c] becomes [a, a, b]: the last frame is dropped and the first is repeated. No
// channels returns empty before the checks. At least one frame is required because target[0] is
// always written.
std::vector<float> hifiganShift(const std::vector<float>& x, int64_t channels, int64_t frames) {
    if (channels == 0) return {};
    require(channels > 0 && frames >= 1 && static_cast<int64_t>(x.size()) == channels * frames, "shift count");
    std::vector<float> out(x.size());
    for (int64_t c = 0; c < channels; ++c) {
        const float* row = x.data() + c * frames;
        float* target = out.data() + c * frames;
        target[0] = row[0];
        for (int64_t t = 1; t < frames; ++t) target[t] = row[t - 1];
    }
    return out;
}

// The first half mixes with alpha and the second half with beta. With alpha 0.3, ref128[i] = 0.3 *
// sPred[i] + 0.7 * refS[i]. A weight of 1 keeps only the predicted style, and 0 keeps only the
// reference.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha,
                        float beta) {
    constexpr auto dim = static_cast<size_t>(StyleTTS2Constants::styleDim);
    constexpr auto half = static_cast<size_t>(StyleTTS2Constants::refSplit);
    require(sPred256.size() == dim && refS256.size() == dim, "style vectors must hold 256 values");
    BlendedStyle result;
    result.ref128.resize(half);
    result.s128.resize(half);
    for (size_t i = 0; i < half; ++i) {
        result.ref128[i] = alpha * sPred256[i] + (1 - alpha) * refS256[i];
        result.s128[i] = beta * sPred256[half + i] + (1 - beta) * refS256[half + i];
    }
    return result;
}

}  // namespace tessaphone::StyleTTS2GlueOps
