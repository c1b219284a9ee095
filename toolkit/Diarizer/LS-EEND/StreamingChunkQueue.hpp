#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tessaphone {

/// A float queue that hands out overlapping chunks. A unit is `stride` floats (one sample of audio,
/// one frame of mel values); a chunk covers `chunkLength` units plus the left and right context,
/// and consecutive chunks overlap by the context. The queue starts with the left context as zeros.
/// Consumed floats are only dropped when an append would pass the reserved capacity (twice a
/// padded chunk), so storage is reused.
struct StreamingChunkQueue {
    int64_t stride = 1;
    int64_t contextFloats = 0;
    int64_t chunkFloats = 0;
    int64_t paddedChunkFloats = 0;
    int64_t leftContextFloats = 0;
    int64_t head = 0;
    std::vector<float> buffer;

    StreamingChunkQueue(int64_t chunkLength, int64_t leftContextLength, int64_t rightContextLength, int64_t stride);

    int64_t unreadFloats() const { return static_cast<int64_t>(buffer.size()) - head; }
    /// max(0, (unread − context) / chunk).
    int64_t readyChunks() const;
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    bool isEmpty() const { return buffer.empty(); }

    void append(std::span<const float> floats);
    /// Appends `count` zeros.
    void appendZeros(int64_t count);
    /// The next padded chunk (valid until the next change of the queue), moving on by one chunk.
    std::optional<std::span<const float>> popNextChunk();
    /// Every whole chunk ready, with the context, moving on by all of them.
    std::optional<std::span<const float>> popAllChunks();
    /// Back to the fresh state, keeping the storage.
    void reset();

private:
    void makeRoom(int64_t extra);
};

}  // namespace tessaphone
