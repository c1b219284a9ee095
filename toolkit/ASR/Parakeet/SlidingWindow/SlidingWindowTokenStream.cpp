/*
 * Keeps two parallel vectors, token ids and their stream frames, for all windows decoded so far.
 * `append` keeps them the same length, and `takeBack` removes a window's redecoded tail before the
 * next window appends its own.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowTokenStream.hpp"

#include <algorithm>

namespace tessaphone {

std::vector<int64_t> SlidingWindowTokenStream::takeBack(int64_t count) {
    const auto size = static_cast<int64_t>(tokens.size());
    // A count equal to the size returns nothing, so the whole stream is never taken back.
    if (count <= 0 || count >= size) return {};
    std::vector<int64_t> taken(tokens.end() - count, tokens.end());
    tokens.resize(static_cast<size_t>(size - count));
    // Trims at most as many timestamps as exist, so a timestamps vector shorter than the tokens
    // cannot underflow.
    const auto stamps = std::min<int64_t>(count, static_cast<int64_t>(timestamps.size()));
    timestamps.resize(timestamps.size() - static_cast<size_t>(stamps));
    return taken;
}

void SlidingWindowTokenStream::append(const std::vector<int64_t>& windowTokens, const std::vector<int64_t>& frames) {
    tokens.insert(tokens.end(), windowTokens.begin(), windowTokens.end());
    // Example: 3 tokens with 2 frames give both frames plus one −1; 3 tokens with 5 frames keep
    // only the first 3.
    const size_t kept = std::min(frames.size(), windowTokens.size());
    timestamps.insert(timestamps.end(), frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(kept));
    timestamps.insert(timestamps.end(), windowTokens.size() - kept, -1);
}

void SlidingWindowTokenStream::clear() {
    tokens.clear();
    timestamps.clear();
}

}  // namespace tessaphone
