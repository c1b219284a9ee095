#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaphone {

/// The retained audio of a sliding-window stream and where its next window lies.
///
/// Positions are absolute sample indices from the start of the stream. The window whose chunk starts
/// at c spans [max(0, c − L), c + C + R) and is complete once that much audio has arrived; after it the
/// chunk start moves by C and the buffer drops what no later window reaches (it keeps one chunk more
/// than the next window needs on its left). At the end of the stream the rest is cut into flush
/// windows of at most C new samples without right context; the last of them reaches back up to C + L
/// samples before the end. Dropped audio leaves memory in batches (once it is as much as the audio
/// kept), so stepping through a long buffer costs time linear in its length.
class SlidingWindowAudioBuffer {
public:
    struct Window {
        int64_t start = 0;
        int64_t end = 0;
        /// How far the chunk start moves once the window is done.
        int64_t advance = 0;
        bool isLastChunk = false;

        bool operator==(const Window&) const = default;
    };

    SlidingWindowAudioBuffer(int64_t chunkSamples, int64_t leftSamples, int64_t rightSamples);

    void append(std::span<const float> samples);
    /// The next regular window once it is complete.
    std::optional<Window> nextRegularWindow() const;
    /// The next window of the end of the stream, or nothing when all audio was decoded.
    std::optional<Window> nextFlushWindow() const;
    /// The window's samples (it must lie inside the retained audio).
    std::vector<float> samples(const Window& window) const;
    /// Moves past the window and trims what is no longer needed.
    void advance(const Window& window);
    /// Forgets all audio; positions start at 0 again.
    void clear();

    /// Samples received since the start (or the last clear).
    int64_t received() const { return bufferStartIndex_ + retainedCount(); }
    int64_t bufferStartIndex() const { return bufferStartIndex_; }
    int64_t nextWindowCenterStart() const { return nextWindowCenterStart_; }
    int64_t retainedCount() const { return static_cast<int64_t>(samples_.size() - dropped_); }

private:
    bool retains(int64_t start, int64_t end) const;

    int64_t chunk_;
    int64_t left_;
    int64_t right_;
    /// The first `dropped_` samples are no longer retained; the rest start at `bufferStartIndex_`.
    std::vector<float> samples_;
    size_t dropped_ = 0;
    int64_t bufferStartIndex_ = 0;
    int64_t nextWindowCenterStart_ = 0;
};

}  // namespace tessaphone
