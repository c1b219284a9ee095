#include "toolkit/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessaphone::SilenceAwareFbank {

namespace {

/// Frames start every two pieces and cover five: each sample is read once, into its piece.
constexpr int64_t pieceLength = frameHop / 2;
constexpr int64_t piecesPerFrame = frameLength / pieceLength;
static_assert(frameHop % 2 == 0 && frameLength % pieceLength == 0);

/// The bits of samples [first, end) but the signs, ORed together: zero only for zeros of either
/// sign (a NaN is signal).
uint32_t signalBits(const float* samples, int64_t first, int64_t end) {
    typedef uint32_t Lanes __attribute__((vector_size(16)));
    Lanes lanes = {};
    int64_t k = first;
    for (; k + 4 <= end; k += 4) {
        Lanes four;
        std::memcpy(&four, samples + k, sizeof four);
        lanes |= four;
    }
    uint32_t bits = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; k < end; ++k) {
        uint32_t sample;
        std::memcpy(&sample, samples + k, sizeof sample);
        bits |= sample;
    }
    return bits & 0x7fffffffu;
}

}  // namespace

std::vector<bool> silentFrames(std::span<const float> audio, int64_t frameCount) {
    if (frameCount <= 0) return {};
    const auto n = static_cast<int64_t>(audio.size());
    std::vector<bool> silent(static_cast<size_t>(frameCount), true);
    // Frame i covers pieces 2i ... 2i + 4 (cut at the end of the samples); a frame starting at or
    // past the end covers none. Only the pieces some frame covers are read.
    const int64_t framesWithSamples = std::min(frameCount, (n + frameHop - 1) / frameHop);
    if (framesWithSamples <= 0) return silent;
    const int64_t pieces =
        std::min((n + pieceLength - 1) / pieceLength, 2 * (framesWithSamples - 1) + piecesPerFrame);
    std::vector<uint32_t> pieceBits(static_cast<size_t>(pieces));
    for (int64_t p = 0; p < pieces; ++p)
        pieceBits[static_cast<size_t>(p)] =
            signalBits(audio.data(), p * pieceLength, std::min(n, (p + 1) * pieceLength));
    for (int64_t i = 0; i < framesWithSamples; ++i) {
        uint32_t bits = 0;
        for (int64_t p = 2 * i; p < std::min(pieces, 2 * i + piecesPerFrame); ++p)
            bits |= pieceBits[static_cast<size_t>(p)];
        silent[static_cast<size_t>(i)] = bits == 0;
    }
    return silent;
}

}  // namespace tessaphone::SilenceAwareFbank
