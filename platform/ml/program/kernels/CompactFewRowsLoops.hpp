// The few-row products by compact weights, written once over the vector width. This file is no
// ordinary header: CompactBlockExpansion.cpp includes it once per instruction set, inside a namespace
// and a `#pragma GCC target` region of its own, after defining there a `Lanes` type that supplies
// the width and the vector operations (zero, broadcast, loads of up to `width` floats, compact
// weights converted to fp32, fused multiply-add, horizontal sum, masked store) and
// `columnGroups<rows>`, how many groups of `width` outputs one column step takes. Every function here
// thus carries that region's instruction set, and the operations inline into the loops.
// Needs: <algorithm>, <cstdint>, CompactBlockExpansion.hpp.

/// Elements of a row of `type` in one cache line (a whole number of vectors).
template <CompactBlockSource::Type type>
inline constexpr int64_t lineElements = std::max<int64_t>(Lanes::width,
                                                          type == CompactBlockSource::Type::int8 ? 64 : 32);

/// Adds to `sums` the products of depths [begin, end) of `outputs` consecutive outputs from `j`
/// (depth contiguous) and a few rows: one vector sum per output and row, the outputs' rows read side
/// by side so that the sums form independent chains. `begin` is a whole number of cache lines; the
/// span goes a cache line of each row at a time in whole vectors (no masks), then, where it ends the
/// depth, the rest a vector at a time. Each line prefetches the place `ahead` (an element offset
/// for output j at depth `begin`) moved as far as the line is from `begin`, in each output's row.
template <CompactBlockSource::Type type, bool roundToHalf, int rows, int outputs>
[[gnu::always_inline]] inline void rowsSpan(const CompactBlockSource& source, int64_t j, int64_t begin,
                                            int64_t end, const float* x, int64_t xRowStride, int64_t ahead,
                                            typename Lanes::Vector (&sums)[rows][outputs]) {
    using Vector = typename Lanes::Vector;
    constexpr int64_t width = Lanes::width;
    constexpr bool int8 = type == CompactBlockSource::Type::int8;
    constexpr int64_t elementBytes = int8 ? 1 : 2;
    constexpr int64_t line = lineElements<type>;
    Vector scale[outputs];
    const void* data = source.data;
    const char* bytes = static_cast<const char*>(data);
#pragma GCC unroll 16
    for (int o = 0; o < outputs; ++o)
        scale[o] = Lanes::broadcast(int8 ? source.scales[j + o] : 1.0f);
    // Adds the products of the `count` (≤ width) values from k0 of every row.
    auto step = [&](int64_t k0, int64_t count) [[gnu::always_inline]] {
        Vector xs[rows];
#pragma GCC unroll 16
        for (int m = 0; m < rows; ++m)
            xs[m] = Lanes::loadFloats(x + m * xRowStride + k0, count);
#pragma GCC unroll 16
        for (int o = 0; o < outputs; ++o) {
            const Vector w = Lanes::template weights<type, roundToHalf>(data, (j + o) * source.rowStride + k0,
                                                                        count, scale[o]);
#pragma GCC unroll 16
            for (int m = 0; m < rows; ++m)
                sums[m][o] = Lanes::fmadd(w, xs[m], sums[m][o]);
        }
    };
    auto fetchAhead = [&](int64_t k0) [[gnu::always_inline]] {
#pragma GCC unroll 16
        for (int o = 0; o < outputs; ++o)
            __builtin_prefetch(bytes + (ahead + o * source.rowStride + k0 - begin) * elementBytes, 0, 3);
    };
    int64_t k0 = begin;
    for (; k0 + line <= end; k0 += line) {
        fetchAhead(k0);
#pragma GCC unroll 8
        for (int64_t v = 0; v < line; v += width)
            step(k0 + v, width);
    }
    if (k0 < end) {
        fetchAhead(k0);
        for (; k0 < end; k0 += width)
            step(k0, end - k0);
    }
}

/// Depths of x kept in the first-level cache by the few-row products: where the rows of x take more,
/// the depth goes in spans of this many bytes of x (whole cache lines of weights), every span through
/// a block of outputs, their vector sums kept between spans. Otherwise the few rows of x would be
/// read from the second level for every group of outputs, several times the weight's own traffic.
inline constexpr int64_t kFewRowsSpanBytes = 8 << 10;
inline constexpr int64_t kFewRowsWholeBytes = 16 << 10;
/// Outputs of a block whose sums are kept between spans.
inline constexpr int kFewRowsBlock = 32;

/// A few rows times compact rows (depth contiguous): `Lanes::rowGroup<rows>` outputs at a time, then
/// one. Where the rows of x are long, the depth goes in spans through blocks of outputs; each (row,
/// output) still sums its depth in one vector in order, so the results are those of the whole depth
/// at once. A group prefetches its rows' next span, from its block's last span the next block's rows.
template <CompactBlockSource::Type type, bool roundToHalf, int rows>
void fewRowsByRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                   const float* x, int64_t xRowStride, float* y, int64_t yRowStride) {
    using Vector = typename Lanes::Vector;
    constexpr int group = Lanes::template rowGroup<rows>;
    static_assert(kFewRowsBlock % group == 0);
    constexpr int64_t line = lineElements<type>;
    const bool whole = rows * depth * static_cast<int64_t>(sizeof(float)) <= kFewRowsWholeBytes;
    const int64_t span =
        whole ? depth
              : std::max<int64_t>(
                    line, kFewRowsSpanBytes / (rows * static_cast<int64_t>(sizeof(float))) / line * line);
    const int64_t block = whole ? group : kFewRowsBlock;
    // Written and read only where the depth goes in spans (a fixed size: the lambda below reads it).
    Vector kept[kFewRowsBlock][rows];
    const int64_t stride = source.rowStride;
    for (int64_t n0 = 0; n0 < width; n0 += block) {
        const int64_t n1 = std::min(width, n0 + block);
        for (int64_t k0 = 0; k0 < depth; k0 += span) {
            const int64_t k1 = std::min(depth, k0 + span);
            const bool last = k1 == depth;
            auto run = [&]<int outputs>(int64_t n) [[gnu::always_inline]] {
                Vector sums[rows][outputs];
#pragma GCC unroll 16
                for (int m = 0; m < rows; ++m)
#pragma GCC unroll 16
                    for (int o = 0; o < outputs; ++o)
                        sums[m][o] = k0 == 0 ? Lanes::zero() : kept[n - n0 + o][m];
                const int64_t j = first + n;
                const int64_t ahead = last ? (j + block) * stride : j * stride + k1;
                rowsSpan<type, roundToHalf, rows, outputs>(source, j, k0, k1, x, xRowStride, ahead, sums);
#pragma GCC unroll 16
                for (int m = 0; m < rows; ++m)
#pragma GCC unroll 16
                    for (int o = 0; o < outputs; ++o) {
                        if (last)
                            y[m * yRowStride + n + o] = Lanes::sum(sums[m][o]);
                        else
                            kept[n - n0 + o][m] = sums[m][o];
                    }
            };
            int64_t n = n0;
            for (; n + group <= n1; n += group)
                run.template operator()<group>(n);
            for (; n < n1; ++n)
                run.template operator()<1>(n);
        }
    }
}

/// `groups` groups of `Lanes::width` consecutive outputs from `n0` (outputs contiguous) times a few
/// rows, along the depth: each depth's values of all the groups' outputs read together (whole cache
/// lines).
template <CompactBlockSource::Type type, bool roundToHalf, int rows, int groups>
inline void columnsGroup(const CompactBlockSource& source, int64_t first, int64_t n0, int64_t width,
                         int64_t depth, const float* x, int64_t xRowStride, float* y, int64_t yRowStride) {
    using Vector = typename Lanes::Vector;
    constexpr int64_t lanes = Lanes::width;
    constexpr bool int8 = type == CompactBlockSource::Type::int8;
    Vector scale[groups];
    int64_t count[groups];
#pragma GCC unroll 16
    for (int g = 0; g < groups; ++g) {
        count[g] = std::clamp<int64_t>(width - n0 - lanes * g, 0, lanes);
        scale[g] = int8 ? Lanes::loadFloats(source.scales + first + n0 + lanes * g, count[g])
                        : Lanes::broadcast(1.0f);
    }
    Vector sums[rows][groups];
#pragma GCC unroll 16
    for (int m = 0; m < rows; ++m)
#pragma GCC unroll 16
        for (int g = 0; g < groups; ++g)
            sums[m][g] = Lanes::zero();
    const int64_t at = (first + n0) * source.rowStride;
    for (int64_t k = 0; k < depth; ++k) {
        Vector xs[rows];
#pragma GCC unroll 16
        for (int m = 0; m < rows; ++m)
            xs[m] = Lanes::broadcast(x[m * xRowStride + k]);
#pragma GCC unroll 16
        for (int g = 0; g < groups; ++g) {
            const Vector w = Lanes::template weights<type, roundToHalf>(
                source.data, at + k * source.columnStride + lanes * g, count[g], scale[g]);
#pragma GCC unroll 16
            for (int m = 0; m < rows; ++m)
                sums[m][g] = Lanes::fmadd(w, xs[m], sums[m][g]);
        }
    }
#pragma GCC unroll 16
    for (int m = 0; m < rows; ++m)
#pragma GCC unroll 16
        for (int g = 0; g < groups; ++g)
            Lanes::storeFloats(y + m * yRowStride + n0 + lanes * g, count[g], sums[m][g]);
}

/// A few rows times compact columns (outputs contiguous): `columnGroups` groups of outputs at a
/// time, then one.
template <CompactBlockSource::Type type, bool roundToHalf, int rows>
void fewRowsByColumns(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                      const float* x, int64_t xRowStride, float* y, int64_t yRowStride) {
    constexpr int groups = Lanes::template columnGroups<rows>;
    constexpr int64_t step = Lanes::width * groups;
    int64_t n0 = 0;
    for (; n0 + step <= width; n0 += step)
        columnsGroup<type, roundToHalf, rows, groups>(source, first, n0, width, depth, x, xRowStride, y,
                                                      yRowStride);
    for (; n0 < width; n0 += Lanes::width)
        columnsGroup<type, roundToHalf, rows, 1>(source, first, n0, width, depth, x, xRowStride, y,
                                                 yRowStride);
}
