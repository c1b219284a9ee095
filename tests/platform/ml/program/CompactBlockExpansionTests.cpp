// A compact weight block expanded into the layout a product reads: every value at its place, the
// padding zero and nothing else written, for every layout and source orientation, whichever vector
// paths the processor (or TESSAPHONE_VECTOR_LEVEL) selects.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ml/program/NumericConversion.hpp"
#include "platform/ml/program/kernels/CompactBlockExpansion.hpp"

namespace {

using platform::ml::program::BlockLayout;
using platform::ml::program::CompactBlockSource;

/// A layout of `depth` × `width` in blocks of depthBlock × widthBlock (1 × 1: plain, outputs
/// contiguous), padded to whole blocks, the width blocks of one depth block side by side.
BlockLayout blocked(int64_t depth, int64_t width, int64_t depthBlock, int64_t widthBlock) {
    BlockLayout layout;
    layout.depthBlock = depthBlock;
    layout.widthBlock = widthBlock;
    layout.paddedDepth = (depth + depthBlock - 1) / depthBlock * depthBlock;
    layout.paddedWidth = (width + widthBlock - 1) / widthBlock * widthBlock;
    layout.widthStride = depthBlock * widthBlock;
    layout.depthStride = layout.paddedWidth / widthBlock * layout.widthStride;
    if (depthBlock == 1 && widthBlock == 1) {
        layout.widthStride = 1;
        layout.depthStride = layout.paddedWidth;
    }
    return layout;
}

/// Each output's depth values contiguous.
BlockLayout outputRows(int64_t depth, int64_t width) {
    BlockLayout layout;
    layout.depthStride = 1;
    layout.widthStride = depth;
    layout.paddedDepth = depth;
    layout.paddedWidth = width;
    return layout;
}

int64_t placeOf(const BlockLayout& l, int64_t k, int64_t n) {
    return (k / l.depthBlock) * l.depthStride + (n / l.widthBlock) * l.widthStride +
           (k % l.depthBlock) * l.widthBlock + n % l.widthBlock;
}

TEST(CompactBlockExpansion, EveryLayoutHoldsTheWeightsValuesAtTheirPlaces) {
    // A weight of 90 outputs of 37 depths (sizes off every tile of 8 and 16), of which outputs
    // [first, first + width) are expanded.
    constexpr int64_t kOutputs = 90, kDepth = 37, kFirst = 11;
    std::vector<uint16_t> halves(kOutputs * kDepth);
    std::vector<int8_t> bytes(kOutputs * kDepth);
    std::vector<float> scales(kOutputs);
    for (int64_t e = 0; e < kOutputs * kDepth; ++e) {
        halves[static_cast<size_t>(e)] =
            platform::ml::program::floatToHalf(static_cast<float>((e * 37) % 201 - 100) / 64.0f);
        bytes[static_cast<size_t>(e)] = static_cast<int8_t>((e * 91) % 255 - 127);
    }
    for (int64_t j = 0; j < kOutputs; ++j)
        scales[static_cast<size_t>(j)] = 0.0123f * static_cast<float>(j + 1);

    struct Source {
        std::string name;
        CompactBlockSource source;
    };
    const auto int8 = CompactBlockSource::Type::int8, half = CompactBlockSource::Type::float16;
    const std::vector<Source> sources = {
        {"fp16 rows", {half, halves.data(), kDepth, 1, nullptr, false}},
        {"fp16 columns", {half, halves.data(), 1, kOutputs, nullptr, false}},
        {"int8 rows", {int8, bytes.data(), kDepth, 1, scales.data(), false}},
        {"int8 rows through fp16", {int8, bytes.data(), kDepth, 1, scales.data(), true}},
        {"int8 columns", {int8, bytes.data(), 1, kOutputs, scales.data(), false}},
    };
    const auto valueOf = [&](const CompactBlockSource& s, int64_t j, int64_t i) {
        const int64_t at = j * s.rowStride + i * s.columnStride;
        if (s.type == half) return platform::ml::program::halfToFloat(halves[static_cast<size_t>(at)]);
        const float v = scales[static_cast<size_t>(j)] * static_cast<float>(bytes[static_cast<size_t>(at)]);
        return s.roundToHalf ? platform::ml::program::halfToFloat(platform::ml::program::floatToHalf(v)) : v;
    };
    for (const int64_t width : {64, 70, 5}) {
        struct Layout {
            std::string name;
            BlockLayout layout;
        };
        const std::vector<Layout> layouts = {
            {"plain", blocked(kDepth, width, 1, 1)},
            {"output rows", outputRows(kDepth, width)},
            {"16 x 64 blocks", blocked(kDepth, width, 16, 64)},
            {"8 x 8 blocks", blocked(kDepth, width, 8, 8)},
            {"4 x 16 blocks", blocked(kDepth, width, 4, 16)},
        };
        for (const Source& s : sources)
            for (const Layout& l : layouts) {
                SCOPED_TRACE(s.name + " into " + l.name + ", width " + std::to_string(width));
                const BlockLayout& layout = l.layout;
                const int64_t size = layout.paddedDepth * layout.paddedWidth;
                // A guard after the block: nothing may be written past it.
                constexpr float kUntouched = -7.5f;
                std::vector<float> target(static_cast<size_t>(size + 64), kUntouched);
                platform::ml::program::expandBlock(s.source, kFirst, width, kDepth, layout, target.data());
                int64_t wrong = 0;
                for (int64_t k = 0; k < layout.paddedDepth; ++k)
                    for (int64_t n = 0; n < layout.paddedWidth; ++n) {
                        const float expected =
                            k < kDepth && n < width ? valueOf(s.source, kFirst + n, k) : 0.0f;
                        wrong += target[static_cast<size_t>(placeOf(layout, k, n))] != expected;
                    }
                for (int64_t e = size; e < size + 64; ++e)
                    wrong += target[static_cast<size_t>(e)] != kUntouched;
                EXPECT_EQ(wrong, 0);
            }
    }
}

}  // namespace
