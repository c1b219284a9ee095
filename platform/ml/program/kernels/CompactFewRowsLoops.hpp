// The few-row products by compact weights, written once over the vector width. This file is no
// ordinary header: CompactBlockExpansion.cpp includes it once per instruction set, inside a namespace
// and a `#pragma GCC target` region of its own, after defining there a `Lanes` type that supplies
// the width and the vector operations (zero, broadcast, loads of up to `width` floats, compact
// weights converted to fp32, fused multiply-add, horizontal sum, masked store) and
// `columnGroups<rows>`, how many groups of `width` outputs one column step takes. Every function here
// thus carries that region's instruction set, and the operations inline into the loops.
// Needs: <algorithm>, <cstdint>, CompactBlockExpansion.hpp, byGroupsOfOutputs.

/// `outputs` consecutive outputs from `j` (depth contiguous) times a few rows: one dot product per
/// output and row, the outputs' rows read side by side so that the sums form independent chains. The
/// depth goes a cache line of each row at a time in whole vectors (no masks, one prefetch per line),
/// then the rest a vector at a time.
template <CompactBlockSource::Type type, bool roundToHalf, int rows, int outputs>
inline void rowsGroup(const CompactBlockSource& source, int64_t j, int64_t depth, const float* x,
                      int64_t xRowStride, float* y) {
    using Vector = typename Lanes::Vector;
    constexpr int64_t width = Lanes::width;
    constexpr bool int8 = type == CompactBlockSource::Type::int8;
    constexpr int64_t elementBytes = int8 ? 1 : 2;
    // Elements of a row in one cache line (a whole number of vectors).
    constexpr int64_t line = std::max<int64_t>(width, 64 / elementBytes);
    Vector scale[outputs];
    const void* data = source.data;
    const char* bytes = static_cast<const char*>(data);
#pragma GCC unroll 16
    for (int o = 0; o < outputs; ++o)
        scale[o] = Lanes::broadcast(int8 ? source.scales[j + o] : 1.0f);
    Vector sums[rows][outputs];
#pragma GCC unroll 16
    for (int m = 0; m < rows; ++m)
#pragma GCC unroll 16
        for (int o = 0; o < outputs; ++o)
            sums[m][o] = Lanes::zero();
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
    int64_t k0 = 0;
    for (; k0 + line <= depth; k0 += line) {
        // The same place in the next group's rows: a row is a stream of a few pages at most, too
        // short for the hardware prefetchers to get ahead of.
#pragma GCC unroll 16
        for (int o = 0; o < outputs; ++o)
            _mm_prefetch(bytes + ((j + o + outputs) * source.rowStride + k0) * elementBytes, _MM_HINT_T0);
#pragma GCC unroll 8
        for (int64_t v = 0; v < line; v += width)
            step(k0 + v, width);
    }
    if (k0 < depth) {
#pragma GCC unroll 16
        for (int o = 0; o < outputs; ++o)
            _mm_prefetch(bytes + ((j + o + outputs) * source.rowStride + k0) * elementBytes, _MM_HINT_T0);
        for (; k0 < depth; k0 += width)
            step(k0, depth - k0);
    }
#pragma GCC unroll 16
    for (int m = 0; m < rows; ++m)
#pragma GCC unroll 16
        for (int o = 0; o < outputs; ++o)
            y[m * kCompactDirectRows + o] = Lanes::sum(sums[m][o]);
}

/// A few rows times compact rows (depth contiguous): four outputs at a time (two from three rows).
template <CompactBlockSource::Type type, bool roundToHalf, int rows>
void fewRowsByRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                   const float* x, int64_t xRowStride, float* y, int64_t yRowStride) {
    constexpr int group = rows <= 2 ? 4 : 2;
    byGroupsOfOutputs<rows, group>(
        first, width, y, yRowStride,
        [&](int64_t j, float* results) {
            rowsGroup<type, roundToHalf, rows, group>(source, j, depth, x, xRowStride, results);
        },
        [&](int64_t j, float* results) {
            rowsGroup<type, roundToHalf, rows, 1>(source, j, depth, x, xRowStride, results);
        });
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
