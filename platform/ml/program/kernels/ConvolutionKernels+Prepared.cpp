// The convolution on a prepared weight: positions gathered as the product's rows (position by
// position, in pieces of output lines or channels-last runs of a tap-major weight), or channel planes
// multiplied as they lie.
#include <algorithm>
#include <vector>

#include "platform/concurrency/ThreadPool.hpp"
#include "platform/ml/program/kernels/ConvolutionKernels+Internal.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/PreparedProduct.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

namespace platform::ml::program::convolution {

namespace {

/// target [columns, rows] = source [rows, columns]ᵀ, in tiles on the pool.
void transposeMatrix(const float* source, int64_t rows, int64_t columns, float* target) {
    // The pool splits the rows in tiles of 32, and the grain makes each task cover about
    // kParallelGrain source floats. When one tile of 32 rows already holds more than
    // kParallelGrain floats, the grain is 1 tile.
    constexpr int64_t kTile = 32;
    const int64_t tileRows = (rows + kTile - 1) / kTile;
    const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(kTile * columns, 1));
    parallelFor(tileRows, grain, [&](int64_t begin, int64_t end) {
        // Tile indices become source rows, and the last tile is cut at rows. For example, rows =
        // 70 gives 3 tiles, and the third covers rows 64 to 69 only.
        const int64_t first = begin * kTile, last = std::min(rows, end * kTile);
        // Source rows first to last−1 (stride columns) become target columns first to last−1. Each
        // target row is rows floats long, so the tiles write disjoint column bands of target.
        transposeFloats(source + first * columns, last - first, columns, columns, target + first, rows);
    });
}

/// Scratch of the calling thread: buffer 0 or 1.
float* threadBuffer(size_t which, size_t floats) {
    // Two indices exist so one function can use buffer 1 for the gathered rows while a helper it
    // calls uses buffer 0 as slice scratch. The buffers grow but never shrink.
    thread_local std::vector<float> buffers[2];
    // A larger request may reallocate, so a pointer taken earlier from the same index on the same
    // thread must not be used after it. Requests for the other index leave it alone.
    if (buffers[which].size() < floats) buffers[which].resize(floats);
    return buffers[which].data();
}

}  // namespace

// Multiplies positions rows of depth floats each, laid out one after another in x, by the prepared
// weight. Output (position p, channel c) lands at y[p·positionStride + c·channelStride].
void ConvKernel::multiplyPositions(const float* x, int64_t positions, int64_t depth, float* y,
                                   int64_t positionStride, int64_t channelStride,
                                   const ProductEpilogue& epilogue) const {
    const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
    // Small products, and a process with one thread, stay in a single call with no pool overhead.
    if (positions < kSplitPositions || threads == 1) {
        prepared_->multiply(x, positions, depth, y, positionStride, channelStride, epilogue, activations_);
        return;
    }
    // Aims for about two pieces per thread, but no fewer than kPositionBlock positions each. For
    // example, 10000 positions on 4 threads give ceil(10000/8) = 1250 per piece, unless
    // kPositionBlock is larger.
    const int64_t block = std::max(kPositionBlock, (positions + 2 * threads - 1) / (2 * threads));
    parallelFor(positions, block, [&](int64_t begin, int64_t end) {
        // Each piece gets its own epilogue copy so its residual can be moved without touching the
        // caller's.
        ProductEpilogue part = epilogue;
        // The residual shares the output's layout, so it moves by the same begin·positionStride as
        // y.
        if (part.residual != nullptr) part.residual += begin * positionStride;
        prepared_->multiply(x + begin * depth, end - begin, depth, y + begin * positionStride,
                            positionStride, channelStride, part, activations_);
    });
}

// Picks one path per call. A tap-major weight and output lines longer than kGatheredPositions each
// take their own method. Otherwise each batch item goes through channel planes, pointwise position
// rows, or gathered blocks of whole output lines.
void ConvKernel::computePrepared(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                                 int64_t inChannels, int64_t outChannels, int64_t inSpatial,
                                 int64_t outSpatial, bool pointwise, int64_t rowsPerColumn, int64_t lines,
                                 const int64_t* inSize, const int64_t* kernel, const int64_t* outSize,
                                 const int64_t* stride, const int64_t* dilation,
                                 const int64_t* padBefore) const {
    // The tap-major path reads only axis 2 of the size arrays.
    if (tapMajor_) {
        multiplyTapMajor(x, out, fused, batch, inChannels, outChannels, inSpatial, outSpatial, rowsPerColumn,
                         inSize[2], kernel[2], outSize[2], stride[2], dilation[2], padBefore[2]);
        return;
    }
    // The output lines are too long for whole lines to be gathered at once, so pieces of lines are
    // used instead. Past this point, a non-pointwise outSize[2] is at most kGatheredPositions.
    if (!pointwise && outSize[2] > kGatheredPositions) {
        multiplyLongLines(x, out, fused, batch, inChannels, outChannels, inSpatial, outSpatial,
                          rowsPerColumn, lines, inSize, kernel, outSize, stride, dilation, padBefore);
        return;
    }
    // Input and output are per-item channel planes, so item n starts n·channels·spatial floats in.
    for (int64_t n = 0; n < batch; ++n) {
        const float* xBatch = x + n * inChannels * inSpatial;
        float* yBatch = out + n * outChannels * outSpatial;
        ProductEpilogue epilogue = fused;
        // The residual is the same size as the output and is moved by the same amount as yBatch.
        if (epilogue.residual != nullptr) epilogue.residual += n * outChannels * outSpatial;
        // This path runs only when the residual's range lies wholly before or after this item's
        // output. A residual that overlaps the output at all, including the same buffer, goes to
        // the position path below.
        if (pointwise && planeWeight_ && !channelsLastInput_ && !channelsLastOutput_ &&
            (epilogue.residual == nullptr || epilogue.residual + outChannels * outSpatial <= yBatch ||
             yBatch + outChannels * outSpatial <= epilogue.residual)) {
            // Channel planes in, channel planes out: W · X straight from and into them.
            multiplyChannelPlanes(weight_.data(), outChannels, inChannels, xBatch, inSpatial, outSpatial,
                                  yBatch, outSpatial, epilogue);
            continue;
        }
        // Past this point, the channel-planes conditions failed. That covers channels-last data, a
        // weight without planes, or an overlapping residual.
        if (pointwise) {
            // The product takes positions as rows: x transposed, unless it comes so.
            const float* positions = xBatch;
            if (!channelsLastInput_) {
                // The transposed input goes in the calling thread's buffer 0. The pool threads
                // write it and later read it through this pointer, not through their own buffers.
                float* transposed = threadBuffer(0, static_cast<size_t>(inSpatial * inChannels));
                transposeMatrix(xBatch, inChannels, inSpatial, transposed);
                positions = transposed;
            }
            // Channels-last output stores a position's channels together: (p, c) is at
            // p·outChannels + c. Plane output stores (p, c) at c·outSpatial + p, so position
            // stride 1 and channel stride outSpatial.
            if (channelsLastOutput_) {
                multiplyPositions(positions, outSpatial, inChannels, yBatch, outChannels, 1, epilogue);
            } else {
                multiplyPositions(positions, outSpatial, inChannels, yBatch, 1, outSpatial, epilogue);
            }
            continue;
        }
        // Blocks of output lines, each gathered position by position (the product's rows) into a
        // buffer of the thread that multiplies it, so the columns never leave that core's cache.
        const int64_t linesPerProduct =
            std::max<int64_t>(1, kGatheredPositions / std::max<int64_t>(outSize[2], 1));
        const auto threads = static_cast<int64_t>(concurrency::ThreadPool::processThreadCount());
        // A task takes at least one product's lines, and otherwise about lines/(2·threads) lines,
        // so each thread gets roughly two tasks.
        const int64_t grain = std::max(linesPerProduct, lines / std::max<int64_t>(2 * threads, 1));
        parallelFor(lines, grain, [&](int64_t begin, int64_t end) {
            // A task walks its lines one product at a time, and its last product may hold fewer
            // lines.
            for (int64_t first = begin; first < end; first += linesPerProduct) {
                const int64_t last = std::min(end, first + linesPerProduct);
                const int64_t width = (last - first) * outSize[2];
                // The gathered rows use buffer 1 because gatherPositions fills its slices in
                // buffer 0 of the same thread.
                float* positions = threadBuffer(1, static_cast<size_t>(rowsPerColumn * width));
                gatherPositions(xBatch, inChannels, positions, first, last, inSize, kernel, outSize,
                                stride, dilation, padBefore);
                ProductEpilogue part = epilogue;
                // Output lines are contiguous inside a channel plane, so lines first onward start
                // at first·outSize[2] in both the output and the residual.
                if (part.residual != nullptr) part.residual += first * outSize[2];
                prepared_->multiply(positions, width, rowsPerColumn, yBatch + first * outSize[2], 1,
                                    outSpatial, part, activations_);
            }
        });
    }
}

// Each piece is one batch item, one output line (o0, o1), and up to kGatheredPositions outputs
// along axis 2. For example, if kGatheredPositions were 256, a line of 700 would split into 0–255,
// 256–511 and 512–699.
void ConvKernel::multiplyLongLines(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                                   int64_t inChannels, int64_t outChannels, int64_t inSpatial,
                                   int64_t outSpatial, int64_t rowsPerColumn, int64_t lines,
                                   const int64_t* inSize, const int64_t* kernel, const int64_t* outSize,
                                   const int64_t* stride, const int64_t* dilation,
                                   const int64_t* padBefore) const {
    const int64_t piecesPerLine = ceilDivide(outSize[2], kGatheredPositions);
    const int64_t piecesPerItem = lines * piecesPerLine;
    // A grain of 1 lets the pool hand out single pieces, which balances work when there are few
    // lines.
    parallelFor(batch * piecesPerItem, 1, [&](int64_t begin, int64_t end) {
        for (int64_t piece = begin; piece < end; ++piece) {
            // The piece index runs item-major, then line, then piece within the line. With 10
            // lines of 3 pieces, piece 47 is item 1, line (47 % 30)/3 = 5, and piece 47 % 3 = 2 of
            // that line.
            const int64_t n = piece / piecesPerItem;
            const int64_t line = (piece % piecesPerItem) / piecesPerLine;
            const int64_t o2Begin = (piece % piecesPerLine) * kGatheredPositions;
            const int64_t o2End = std::min(outSize[2], o2Begin + kGatheredPositions);
            const int64_t width = o2End - o2Begin;
            // Buffer 1 holds the gathered rows, and gatherLinePositions uses buffer 0 of the same
            // thread for its slices.
            float* positions = threadBuffer(1, static_cast<size_t>(rowsPerColumn * width));
            gatherLinePositions(x + n * inChannels * inSpatial, inChannels, positions, line, o2Begin, o2End,
                                inSize, kernel, outSize, stride, dilation, padBefore);
            // This is the element of output channel 0 at this piece's start. Later channels follow
            // at a stride of outSpatial.
            const int64_t offset = n * outChannels * outSpatial + line * outSize[2] + o2Begin;
            ProductEpilogue part = fused;
            if (part.residual != nullptr) part.residual += offset;
            prepared_->multiply(positions, width, rowsPerColumn, out + offset, 1, outSpatial, part, activations_);
        }
    });
}

// Handles one spatial axis of the input with a tap-major weight, where the columns of a position
// are ordered (tap k, channel c). Each piece of output positions is built either as channel-plane
// rows or as position rows, then multiplied.
void ConvKernel::multiplyTapMajor(const float* x, float* out, const ProductEpilogue& fused, int64_t batch,
                                  int64_t channels, int64_t outChannels, int64_t inLength, int64_t outLength,
                                  int64_t depth, int64_t inSize, int64_t taps, int64_t outSize,
                                  int64_t stride, int64_t dilation, int64_t pad) const {
    // The choice between channel planes and position rows comes from multipliesPlanes, given the
    // stride, the epilogue, the output pointer and its total extent.
    const bool planes = multipliesPlanes(stride, fused, out, batch * outChannels * outLength);
    // Channel planes take longer pieces while their columns stay small enough for the cache (never
    // longer than multiplyChannelPlanes multiplies in one block, so a piece is one product however
    // many threads there are).
    const int64_t pieceLength = planes && depth <= kLongPieceDepth ? kPlanePositions : kGatheredPositions;
    // The last piece of each item may be shorter, and width trims it.
    const int64_t pieces = ceilDivide(outSize, pieceLength);
    parallelFor(batch * pieces, 1, [&](int64_t begin, int64_t end) {
        for (int64_t piece = begin; piece < end; ++piece) {
            const int64_t n = piece / pieces;
            const int64_t first = (piece % pieces) * pieceLength;
            const int64_t width = std::min(outSize - first, pieceLength);
            // Input steps start … start + span − 1 feed this piece; those outside the input are 0.
            const int64_t start = first * stride - pad;
            if (planes) {
                // Columns as channel planes: row (k, c) is input channel c from step
                // start + k·dilation on, so every row is one run of the input.
                float* columns = threadBuffer(1, static_cast<size_t>(depth * width));
                for (int64_t k = 0; k < taps; ++k) {
                    const int64_t from = start + k * dilation;
                    // Entries before valid0 and from valid1 onward read steps outside the input
                    // and stay 0. Take start = −1, tap 0, dilation 1, width 8 and inSize 5: row[0]
                    // is 0, rows 1–5 take input steps 0–4, and rows 6–7 are 0.
                    const int64_t valid0 = std::clamp<int64_t>(-from, 0, width);
                    const int64_t valid1 = std::clamp<int64_t>(inSize - from, valid0, width);
                    for (int64_t c = 0; c < channels; ++c) {
                        // Row k·channels + c keeps the tap-major order of tapWeight_, so depth
                        // rows of width floats fill the buffer.
                        float* row = columns + (k * channels + c) * width;
                        const float* channel = x + (n * channels + c) * inLength;
                        std::fill(row, row + valid0, 0.0f);
                        if (valid1 > valid0)
                            std::copy(channel + (from + valid0), channel + (from + valid1), row + valid0);
                        std::fill(row + valid1, row + width, 0.0f);
                    }
                }
                const int64_t offset = n * outChannels * outLength + first;
                ProductEpilogue part = fused;
                if (part.residual != nullptr) part.residual += offset;
                // The columns are a depth × width matrix with row stride width. Each output
                // channel's piece is written at stride outLength into the planes of item n.
                multiplyChannelPlanes(tapWeight_.data(), outChannels, depth, columns, width, width, out + offset,
                                      outLength, part);
                continue;
            }
            // span counts the input steps this piece reads. For example, width 4, stride 2, 3 taps
            // and dilation 2 give 3·2 + 2·2 + 1 = 11 steps.
            const int64_t span = (width - 1) * stride + (taps - 1) * dilation + 1;
            const int64_t valid0 = std::clamp<int64_t>(-start, 0, span);
            const int64_t valid1 = std::clamp<int64_t>(inSize - start, valid0, span);
            // Buffer 0 holds the span steps channels-last ([step, channel]), so one position's
            // taps can be copied as runs. Steps outside the input are zero-filled on both sides.
            float* steps = threadBuffer(0, static_cast<size_t>(span * channels));
            std::fill(steps, steps + valid0 * channels, 0.0f);
            if (valid1 > valid0) {
                const float* stretch = x + n * channels * inLength + (start + valid0);
                if (channels == 1)  // already channels-last
                    std::copy(stretch, stretch + (valid1 - valid0), steps + valid0);
                else
                    transposeFloats(stretch, channels, valid1 - valid0, inLength, steps + valid0 * channels,
                                    channels);
            }
            std::fill(steps + valid1 * channels, steps + span * channels, 0.0f);
            float* positions = threadBuffer(1, static_cast<size_t>(depth * width));
            for (int64_t p = 0; p < width; ++p) {
                // Position p starts at step p·stride of the piece, and tap k is dilation·k steps
                // further on.
                const float* source = steps + p * stride * channels;
                float* row = positions + p * depth;
                if (dilation == 1) {
                    // With dilation 1 the taps' channel groups follow one another in steps, so the
                    // row is one copy of depth floats.
                    std::copy(source, source + depth, row);
                } else {
                    for (int64_t k = 0; k < taps; ++k)
                        std::copy(source + k * dilation * channels, source + (k * dilation + 1) * channels,
                                  row + k * channels);
                }
            }
            const int64_t offset = n * outChannels * outLength + first;
            ProductEpilogue part = fused;
            if (part.residual != nullptr) part.residual += offset;
            // The position rows give output planes at a channel stride of outLength, starting at
            // this piece.
            prepared_->multiply(positions, width, depth, out + offset, 1, outLength, part, activations_);
        }
    });
}

// Fills positions with rows of channels·taps floats for outputs o2Begin to o2End−1 of one output
// line. Each row is ordered channel, then k0, k1, k2, with zeros wherever a tap falls outside the
// input.
void ConvKernel::gatherLinePositions(const float* x, int64_t channels, float* positions, int64_t line,
                                     int64_t o2Begin, int64_t o2End, const int64_t* inSize,
                                     const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                                     const int64_t* dilation, const int64_t* pad) {
    const int64_t taps = kernel[0] * kernel[1] * kernel[2];
    const int64_t rows = channels * taps;
    const int64_t inSpatial = inSize[0] * inSize[1] * inSize[2];
    const int64_t o0 = line / outSize[1], o1 = line % outSize[1];
    // With dilation 1, the k2 taps of one (c, k0, k1) are one contiguous input run. Long runs are
    // copied straight into each position's row, which needs no slice or transpose.
    if (dilation[2] == 1 && kernel[2] >= kLongRunTaps) {
        const int64_t run = kernel[2];
        for (int64_t o2 = o2Begin; o2 < o2End; ++o2) {
            float* row = positions + (o2 - o2Begin) * rows;
            const int64_t start = o2 * stride[2] - pad[2];  // input index of the run's first tap
            // This is the part of the run inside the input. For start −2, run 5 and inSize[2] 10,
            // taps 0–1 are 0 and taps 2–4 are copied.
            const int64_t first = std::clamp<int64_t>(-start, 0, run);
            const int64_t last = std::clamp<int64_t>(inSize[2] - start, first, run);
            for (int64_t c = 0; c < channels; ++c)
                for (int64_t k0 = 0; k0 < kernel[0]; ++k0)
                    for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                        float* target = row + ((c * kernel[0] + k0) * kernel[1] + k1) * run;
                        const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                        const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                        // When axes 0 or 1 fall outside the input, the whole run is padding.
                        if (i0 < 0 || i0 >= inSize[0] || i1 < 0 || i1 >= inSize[1]) {
                            std::fill(target, target + run, 0.0f);
                            continue;
                        }
                        std::fill(target, target + first, 0.0f);
                        if (last > first) {
                            // Offsets, not pointers, until inside the row: the run may begin before it.
                            const float* source =
                                x + c * inSpatial + (i0 * inSize[1] + i1) * inSize[2] + (start + first);
                            std::copy(source, source + (last - first), target + first);
                        }
                        std::fill(target + last, target + run, 0.0f);
                    }
        }
        return;
    }
    // Otherwise, slices of up to kSlicePositions outputs are built in buffer 0 as [row, position],
    // which is contiguous per row. Each slice is then transposed into position rows.
    float* slice = threadBuffer(0, static_cast<size_t>(rows * kSlicePositions));
    for (int64_t begin = o2Begin; begin < o2End; begin += kSlicePositions) {
        const int64_t end = std::min(o2End, begin + kSlicePositions);
        const int64_t count = end - begin;
        for (int64_t row = 0; row < rows; ++row) {
            // This decodes the row into channel and kernel offsets. With a 3×3×3 kernel, row 40 is
            // c = 1 and tap 13, which is k0 = 1, k1 = 1, k2 = 1.
            const int64_t c = row / taps, tap = row % taps;
            const int64_t k0 = tap / (kernel[1] * kernel[2]), k1 = (tap / kernel[2]) % kernel[1],
                          k2 = tap % kernel[2];
            float* target = slice + row * count;
            const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
            const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
            if (i0 < 0 || i0 >= inSize[0] || i1 < 0 || i1 >= inSize[1]) {
                std::fill(target, target + count, 0.0f);
                continue;
            }
            int64_t valid0, valid1;
            // Taken as the range of outputs o2 whose k2 tap reads inside the input, then cut down
            // to this slice.
            validRange(inSize[2], outSize[2], stride[2], dilation[2], pad[2], k2, valid0, valid1);
            valid0 = std::clamp(valid0, begin, end);
            valid1 = std::clamp(valid1, valid0, end);
            const float* channel = x + c * inSpatial;
            // The offset within the channel plane is chosen so that channel[base + o2·stride[2]]
            // is this tap's input for output o2. It may be negative, which is why it stays an
            // integer offset.
            const int64_t base = (i0 * inSize[1] + i1) * inSize[2] - pad[2] + k2 * dilation[2];
            std::fill(target, target + (valid0 - begin), 0.0f);
            // With stride 1 the valid inputs are adjacent, so one copy serves the whole valid
            // range.
            if (stride[2] == 1) {
                if (valid1 > valid0)
                    std::copy(channel + (base + valid0), channel + (base + valid1), target + (valid0 - begin));
            } else {
                for (int64_t o2 = valid0; o2 < valid1; ++o2)
                    target[o2 - begin] = channel[base + o2 * stride[2]];
            }
            std::fill(target + (valid1 - begin), target + count, 0.0f);
        }
        // The slice's [rows, count] layout becomes count position rows of rows floats each, placed
        // after the rows already gathered for this line.
        transposeFloats(slice, rows, count, count, positions + (begin - o2Begin) * rows, rows);
    }
}

// Gathers whole output lines first to last−1 as position rows, through slices of about
// kSlicePositions outputs. The rows go into positions, which callers take from buffer 1.
void ConvKernel::gatherPositions(const float* x, int64_t channels, float* positions, int64_t first,
                                 int64_t last, const int64_t* inSize, const int64_t* kernel,
                                 const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                                 const int64_t* pad) {
    const int64_t rows = channels * kernel[0] * kernel[1] * kernel[2];
    // Whole lines per slice, at least 1 even when one line is longer than kSlicePositions.
    const int64_t linesPerSlice =
        std::max<int64_t>(1, kSlicePositions / std::max<int64_t>(outSize[2], 1));
    float* slice = threadBuffer(0, static_cast<size_t>(rows * linesPerSlice * outSize[2]));
    for (int64_t begin = first; begin < last; begin += linesPerSlice) {
        const int64_t end = std::min(last, begin + linesPerSlice);
        const int64_t width = (end - begin) * outSize[2];
        // im2colRows fills rows 0 to rows−1 for lines begin to end−1 as [row, position] with row
        // length width.
        im2colRows(x, slice, width, begin, end, 0, rows, inSize, kernel, outSize, stride, dilation, pad);
        // Lines before begin already take (begin − first)·outSize[2] position rows of rows floats
        // each.
        transposeFloats(slice, rows, width, width, positions + (begin - first) * outSize[2] * rows, rows);
    }
}

}  // namespace platform::ml::program::convolution
