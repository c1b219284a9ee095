/*
 * A growable float buffer hands out overlapping padded chunks by advancing a read index (`head`)
 * by one chunk while leaving the context in place. It begins with left-context zeros. Consumed
 * floats are erased only when an append would outgrow the buffer's capacity. Spans returned by the
 * pops point into the buffer, so any later append or reset may invalidate them.
 */
#include "toolkit/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace tessaphone {

StreamingChunkQueue::StreamingChunkQueue(int64_t chunkLength, int64_t leftContextLength, int64_t rightContextLength,
                                         int64_t stride_)
    : stride(stride_),
      contextFloats((leftContextLength + rightContextLength) * stride_),
      chunkFloats(chunkLength * stride_),
      paddedChunkFloats(chunkLength * stride_ + (leftContextLength + rightContextLength) * stride_),
      leftContextFloats(leftContextLength * stride_) {
    // The reserved capacity also serves as the threshold at which `makeRoom` compacts the buffer.
    buffer.reserve(static_cast<size_t>(2 * paddedChunkFloats));
    buffer.assign(static_cast<size_t>(leftContextFloats), 0.0f);
}

int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats <= 0) return 0;
    // Example: chunk 4, context 3, stride 1, with 15 unread floats gives (15 − 3) / 4 = 3. With
    // fewer floats than the context, the result is clamped to 0.
    return std::max<int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::makeRoom(int64_t extra) {
    // Compaction runs only when the append would exceed capacity and some floats were consumed.
    // With head 0, the vector simply grows.
    if (static_cast<int64_t>(buffer.size()) + extra > static_cast<int64_t>(buffer.capacity()) && head > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
}

void StreamingChunkQueue::append(std::span<const float> floats) {
    makeRoom(static_cast<int64_t>(floats.size()));
    buffer.insert(buffer.end(), floats.begin(), floats.end());
}

void StreamingChunkQueue::appendZeros(int64_t count) {
    if (count <= 0) return;
    makeRoom(count);
    buffer.resize(buffer.size() + static_cast<size_t>(count), 0.0f);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (unreadFloats() < paddedChunkFloats) return std::nullopt;
    std::span<const float> chunk(buffer.data() + head, static_cast<size_t>(paddedChunkFloats));
    // Advancing by the chunk alone leaves the context to be reused at the start of the next chunk.
    head += chunkFloats;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (unreadFloats() < paddedChunkFloats || chunkFloats <= 0) return std::nullopt;
    // With chunk 4, context 3 and 15 unread, k = 3: the span is 15 floats, head moves 12, and the
    // 3 context floats remain.
    const int64_t k = (unreadFloats() - contextFloats) / chunkFloats;
    std::span<const float> chunks(buffer.data() + head, static_cast<size_t>(k * chunkFloats + contextFloats));
    head += k * chunkFloats;
    return chunks;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    // `assign` keeps the reserved capacity and restores the left-context zeros.
    buffer.assign(static_cast<size_t>(leftContextFloats), 0.0f);
}

}  // namespace tessaphone
