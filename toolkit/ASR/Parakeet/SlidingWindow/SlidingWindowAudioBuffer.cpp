/*
 * Keeps the stream's audio in one vector whose first `dropped_` entries are dead; an absolute
 * position p sits at live index p − `bufferStartIndex_`. A caller asks for the next regular
 * window, or at the end of the stream for the next flush window, reads its samples and then calls
 * `advance`, which moves the chunk start and trims audio. Until `advance` runs, asking again
 * returns the same window.
 */
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAudioBuffer.hpp"

#include <algorithm>

namespace tessaphone {

SlidingWindowAudioBuffer::SlidingWindowAudioBuffer(int64_t chunkSamples, int64_t leftSamples,
                                                   int64_t rightSamples)
    : chunk_(chunkSamples), left_(leftSamples), right_(rightSamples) {}

void SlidingWindowAudioBuffer::append(std::span<const float> samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
}

// The start is clamped to the first retained sample, so only the end has to lie inside the
// retained audio. Example: with `bufferStartIndex_` 1000 and 1500 samples retained, [800, 2000)
// gives from 0 and to 1000, so it counts as retained.
bool SlidingWindowAudioBuffer::retains(int64_t start, int64_t end) const {
    const int64_t from = std::max<int64_t>(start - bufferStartIndex_, 0);
    const int64_t to = end - bufferStartIndex_;
    return from < to && to <= retainedCount();
}

// Example with C=100, L=50, R=20 and c=200: end is 320, so nothing is returned before 320 samples
// have arrived; then the window is [150, 320) and advances by 100.
std::optional<SlidingWindowAudioBuffer::Window> SlidingWindowAudioBuffer::nextRegularWindow() const {
    const int64_t c = nextWindowCenterStart_;
    const int64_t end = c + chunk_ + right_;
    if (received() < end) return std::nullopt;
    const int64_t start = std::max<int64_t>(0, c - left_);
    if (!retains(start, end)) return std::nullopt;
    return Window{start, end, chunk_, false};
}

// Example with C=100, L=50, c=200 and 260 received: take is 60 and end is 260, so this is the last
// window. Its start becomes max(0, 260 − 150) = 110 instead of 150, which gives it a full chunk of
// left context.
std::optional<SlidingWindowAudioBuffer::Window> SlidingWindowAudioBuffer::nextFlushWindow() const {
    const int64_t c = nextWindowCenterStart_;
    const int64_t total = received();
    if (c >= total) return std::nullopt;
    const int64_t take = std::min(total - c, chunk_);
    const int64_t end = c + take;
    const bool last = end >= total;
    int64_t start = std::max<int64_t>(0, c - left_);
    if (last) start = std::max<int64_t>(0, end - chunk_ - left_);
    if (!retains(start, end)) return std::nullopt;
    return Window{start, end, take, last};
}

// Uses the same clamping as `retains`, so a window that starts in dropped audio yields only its
// retained part; a window outside the retained audio yields an empty vector.
std::vector<float> SlidingWindowAudioBuffer::samples(const Window& window) const {
    const int64_t from = std::max<int64_t>(window.start - bufferStartIndex_, 0);
    const int64_t to = window.end - bufferStartIndex_;
    if (from >= to || to > retainedCount()) return {};
    const auto kept = samples_.begin() + static_cast<std::ptrdiff_t>(dropped_);
    return std::vector<float>(kept + from, kept + to);
}

void SlidingWindowAudioBuffer::advance(const Window& window) {
    // keep is the first sample any later window can still reach. Example: the chunk start moves to
    // 300 with L=50 and C=100, so keep is 150 and everything before it may go.
    nextWindowCenterStart_ += window.advance;
    const int64_t keep = std::max<int64_t>(0, nextWindowCenterStart_ - left_ - chunk_);
    const int64_t drop = keep - bufferStartIndex_;
    // A drop larger than the retained audio, or none at all, leaves the buffer as it is.
    if (drop > 0 && drop <= retainedCount()) {
        dropped_ += static_cast<size_t>(drop);
        bufferStartIndex_ += drop;
        // The dropped samples leave the vector once they are at least as many as those kept: each
        // move copies no more than was dropped since the last one, so draining a long buffer stays
        // linear in its length.
        if (dropped_ >= samples_.size() - dropped_) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(dropped_));
            dropped_ = 0;
        }
    }
}

void SlidingWindowAudioBuffer::clear() {
    // shrink_to_fit returns the vector's memory, not just its contents.
    samples_.clear();
    samples_.shrink_to_fit();
    dropped_ = 0;
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
}

}  // namespace tessaphone
