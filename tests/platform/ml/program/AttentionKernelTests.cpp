// scaled_dot_product_attention, einsum and slice_update against naive references written here.

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/ml/program/ProgramError.hpp"
#include "platform/ml/program/kernels/AttentionKernels.hpp"
#include "tests/platform/ml/program/AttentionReference.hpp"
#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// The naive attention with the operation's scale, 1/√E.
template <class Mask>
std::vector<float> referenceAttention(const std::vector<float>& q, const std::vector<float>& k,
                                      const std::vector<float>& v, int64_t batches, int64_t l, int64_t s,
                                      int64_t e, int64_t ev, Mask&& mask) {
    // Scales scores by 1/√E, so E = 4 gives 0.5. The mask callable receives (batch, query row, key
    // column) and returns an additive term, with −∞ for a closed position.
    return testing::attentionInDouble(q, k, v, batches, l, s, e, ev, 1.0 / std::sqrt(static_cast<double>(e)),
                                      std::forward<Mask>(mask));
}

// Runs three (L, S) shapes, each with five mask and precision cases, against a double-precision
// reference of the same inputs.
TEST(AttentionKernelTest, MatchesNaiveReferenceWithMasks) {
    // query [2, 3, L, E=4], key [2, 3, S, 4], value [2, 3, S, EV=3]; L = 2 (a few rows: loops), L = 7
    // (matrix products) and L = 140 over S = 2000 (query rows in blocks, the last one shorter).
    for (const auto& [l, s] : std::vector<std::pair<int64_t, int64_t>>{{2, 5}, {7, 5}, {140, 2000}}) {
        // `heads` is the flattened 2 × 3 batch, which the reference walks as six independent
        // batches.
        const int64_t heads = 6, e = 4, ev = 3;
        const Shape qs{2, 3, l, e}, ks{2, 3, s, e}, vs{2, 3, s, ev};
        // The ramps use different second arguments, so query, key and value hold different data.
        const auto q = ramp(heads * l * e, 0.3f), k = ramp(heads * s * e, -0.2f),
                   v = ramp(heads * s * ev, 0.5f);
        // A bool mask [L, S] (every row attends somewhere) and a float mask [3, 1, S] (broadcast over batch
        // and L).
        std::vector<uint8_t> allowed(static_cast<size_t>(l * s));
        // Because i % s == 0 marks column 0 of each row, column 0 is always open and no row is
        // fully masked. Any other i that is a multiple of 3 is closed. With s = 5, i = 3 closes
        // row 0 column 3, and i = 6 closes row 1 column 1.
        for (int64_t i = 0; i < l * s; ++i)
            allowed[static_cast<size_t>(i)] = (i % s == 0 || (i * 7) % 3 != 0) ? 1 : 0;
        // Holds one row of S terms per head. The terms cycle −0.5, −0.25, 0, 0.25.
        std::vector<float> additive(static_cast<size_t>(3 * s));
        for (size_t i = 0; i < additive.size(); ++i)
            additive[i] = 0.25f * static_cast<float>(i % 4) - 0.5f;
        struct Case {
            std::string name;
            bool half;
            // The mask code selects both the reference lambda's branch and which `m` input is
            // attached.
            int mask;  // 0 none, 1 bool, 2 float
        };
        for (const Case& c : std::vector<Case>{{"none", false, 0},
                                               {"bool", false, 1},
                                               {"float", false, 2},
                                               {"bool fp16", true, 1},
                                               {"float fp16", true, 2}}) {
            SCOPED_TRACE(c.name + " L = " + std::to_string(l));
            // The fp16 kernels see inputs already rounded to half, so the reference gets the same
            // rounded values. Otherwise rounding of the inputs would count as kernel error.
            auto round = [&](const std::vector<float>& x) { return c.half ? roundedToHalf(x) : x; };
            // The float mask goes through `tensor`, so in fp16 cases it is half as well and the
            // reference must add the rounded terms.
            const auto roundedAdditive = round(additive);
            const auto expected =
                referenceAttention(round(q), round(k), round(v), heads, l, s, e, ev,
                                   [&](int64_t b, int64_t i, int64_t j) -> double {
                                       // The bool mask is [L, S] and ignores b, so every batch
                                       // entry uses the same pattern.
                                       if (c.mask == 1)
                                           return allowed[static_cast<size_t>(i * s + j)] ? 0.0 : -INFINITY;
                                       // Flattened batch b = n·3 + h, so b % 3 is the head index.
                                       // This matches the [3, 1, S] mask broadcast over the
                                       // leading batch axis and over L.
                                       if (c.mask == 2)
                                           return roundedAdditive[static_cast<size_t>((b % 3) * s + j)];
                                       return 0.0;
                                   });
            auto tensor = [&](Shape shape, const std::vector<float>& x) {
                return c.half ? f16(shape, x) : f32(shape, x);
            };
            std::vector<NamedInput> inputs = {
                {"q", tensor(qs, q)}, {"k", tensor(ks, k)}, {"v", tensor(vs, v)}};
            std::string call = "scaled_dot_product_attention(";
            // The bool mask stays a bool tensor in both precisions. Only the float mask follows
            // the operands' precision.
            if (c.mask == 1) inputs.push_back({"m", booleans({l, s}, allowed)});
            if (c.mask == 2) inputs.push_back({"m", tensor({3, 1, s}, additive)});
            if (c.mask != 0) call += "attn_mask = m, ";
            call += "key = k, query = q, value = v)";
            // The declared result type is [2, 3, L, EV]: query's leading axes with value's last
            // width.
            const Tensor out = runOperation(
                "ios18", inputs,
                toString(Type::tensor(c.half ? DataType::float16 : DataType::float32, {2, 3, l, ev})), call);
            // In fp16 the output itself is half, so the reference is rounded once more before
            // comparing, with a looser 3e-3 tolerance.
            expectValues(out, c.half ? roundedToHalf(expected) : expected, c.half ? 3e-3f : 1e-5f);
        }
    }
}

// Checks the rows per block that attentionBlockRows picks, and the resulting block count, for
// several batch, length and thread mixes.
TEST(AttentionKernelTest, BlocksOfManyQueryRowsShareEvenlyAmongThreads) {
    // Blocks of query rows of every batch entry, each block's scores about 262,144 values, on the
    // threads, at least four blocks for each thread where blocks of 16 rows allow; a block count that
    // leaves some threads a round more than others takes a few fewer, larger blocks (at most twice as
    // large) or else a few more, smaller ones where that makes it a multiple of the threads, never
    // under 16 rows.
    struct Case {
        std::string name;
        int64_t batches, l, s, threads;
        // `rows` is the expected rows per block. `blocks` is batches × ceil(L / rows), the total
        // handed to the threads.
        int64_t rows, blocks;
    };
    // In the first case, 262,144 / 1000 gives 262 rows, which is 4 blocks per head and 32 in all,
    // not a multiple of 6. At 334 rows, ceil(1000 / 334) = 3 blocks per head, giving 24 = 4 per
    // thread, still within twice 262.
    for (const Case& c : std::vector<Case>{
             {"8 heads of 1000 rows on 6 threads", 8, 1000, 1000, 6, 334, 24},
             {"4 heads of 1000 rows on 6 threads", 4, 1000, 1000, 6, 167, 24},
             {"4 heads of 1000 rows on 8 threads", 4, 1000, 1000, 8, 125, 32},
             {"3 entries of 600 rows on 4 threads", 3, 600, 1000, 4, 150, 12},
             {"8 heads on 8 threads, blocks of one size", 8, 1000, 1000, 8, 250, 32},
             {"one thread takes the largest blocks", 8, 1000, 1000, 1, 262, 32},
             {"no even count within twice the blocks", 11, 300, 1000, 7, 112, 33},
             {"an even count would cut blocks under 16 rows", 6, 30, 20000, 4, 13, 18},
             {"one entry of a few rows spread over the threads", 1, 300, 1000, 6, 17, 18},
             {"5 entries of 300 rows on 6 threads", 5, 300, 1000, 6, 50, 30},
         }) {
        SCOPED_TRACE(c.name);
        const int64_t rows = attentionBlockRows(c.batches, c.l, c.s, c.threads);
        EXPECT_EQ(rows, c.rows);
        // Recomputes the block count by ceiling division per batch entry, the way the blocks split
        // each entry's query rows.
        EXPECT_EQ(c.batches * ((c.l + rows - 1) / rows), c.blocks);
        // Whatever the adjustment, a block's score matrix stays within twice the 262,144-value
        // budget.
        EXPECT_LE(rows * c.s, 2 * 262144);
    }
}

TEST(AttentionKernelTest, FullyMaskedRowGivesNaNAndOthersStayFinite) {
    // Query [1, 2, 2], key and value [1, 3, 2], so L = 2, S = 3 and E = EV = 2.
    const auto q = ramp(2 * 2, 0.3f), k = ramp(3 * 2, 0.2f), v = ramp(3 * 2, 0.4f);
    // Row 1 attends to columns 0 and 2 only.
    const std::vector<uint8_t> allowed = {0, 0, 0, 1, 0, 1};  // row 0 attends nowhere
    const Tensor out =
        runOperation("ios18",
                     {{"q", f32({1, 2, 2}, q)},
                      {"k", f32({1, 3, 2}, k)},
                      {"v", f32({1, 3, 2}, v)},
                      {"m", booleans({2, 3}, allowed)}},
                     "tensor<fp32, [1, 2, 2]>",
                     "scaled_dot_product_attention(attn_mask = m, key = k, query = q, value = v)");
    const auto expected =
        referenceAttention(q, k, v, 1, 2, 3, 2, 2, [&](int64_t, int64_t i, int64_t j) -> double {
            return allowed[static_cast<size_t>(i * 3 + j)] ? 0.0 : -INFINITY;
        });
    // Confirms the reference itself yields NaN for the fully closed row, so the comparison checks
    // that the kernel reproduces that NaN while row 1 stays finite.
    ASSERT_TRUE(std::isnan(expected[0]));
    expectValues(out, expected);
}

// A NaN score gives NaN on every path: one query row (a decoder step, keys and values a tile of rows
// at a time, the cache cut into blocks across the pool and merged) as five (the products), over fp32
// or fp16 operands, fp16 caches cast to fp32 (read as they lie) or fp32 caches read through views of
// their rows, with the NaN filling whole tiles and blocks of the cache (which a maximum that ignores
// NaN takes for closed positions) or straddling a tile boundary. Positions closed by −∞ over the
// same rows still drop out.
TEST(AttentionKernelTest, NaNScoresReachTheResultOnEveryPath) {
    // The forms choose the operand precisions and whether key and value reach the attention
    // directly, through a cast, or through slice-and-transpose views.
    enum class Form { fp32, fp16, fp16CacheCastToFp32, fp32CacheViews };
    // `nanKeys` poisons key rows, `nanMask` puts NaN mask terms in place, and `closed` puts −∞
    // mask terms there.
    enum class Fill { nanKeys, nanMask, closed };
    struct Placement {
        std::string name;
        // E and S vary per placement, so the wide case has 4096-element rows over only two keys.
        int64_t e, s, first, last;  // rows [first, last) filled
        Fill fill;
    };
    const std::vector<Placement> placements = {
        {"NaN keys in the second half, whole tiles", 64, 512, 256, 512, Fill::nanKeys},
        {"NaN keys across a tile boundary", 64, 512, 250, 262, Fill::nanKeys},
        {"NaN mask terms in the second half", 64, 512, 256, 512, Fill::nanMask},
        {"the second half closed", 64, 512, 256, 512, Fill::closed},
        {"wide rows, the second key NaN", 4096, 2, 1, 2, Fill::nanKeys},
    };
    // Value width is fixed, so only the key side changes shape across placements.
    const int64_t ev = 64;
    // 5 placements × 4 forms × 2 query-row counts give 40 runs.
    for (const Placement& p : placements)
        for (const Form form : {Form::fp32, Form::fp16, Form::fp16CacheCastToFp32, Form::fp32CacheViews})
            for (const int64_t l : {1, 5}) {
                const bool halfQuery = form == Form::fp16;
                const bool halfCache = form == Form::fp16 || form == Form::fp16CacheCastToFp32;
                const bool viewed = form == Form::fp32CacheViews;
                const char* formName = form == Form::fp32                  ? "fp32"
                                       : form == Form::fp16                ? "fp16"
                                       : form == Form::fp16CacheCastToFp32 ? "fp16 caches cast to fp32"
                                                                           : "fp32 caches read through views";
                SCOPED_TRACE(p.name + ", " + formName + ", " + std::to_string(l) + " query rows");
                // Fixed seeds keep every run's data the same across forms, so only the path
                // differs.
                auto q = normalValues(static_cast<size_t>(l * p.e), 1.0f, 21);
                auto k = normalValues(static_cast<size_t>(p.s * p.e), 1.0f, 22);
                auto v = normalValues(static_cast<size_t>(p.s * ev), 1.0f, 23);
                std::vector<float> mask(static_cast<size_t>(p.s), 0.0f);
                // NaN fills whole key rows [first, last). The mask fills replace the zero term at
                // those positions.
                for (int64_t j = p.first; j < p.last; ++j) {
                    if (p.fill == Fill::nanKeys)
                        std::fill(k.begin() + j * p.e, k.begin() + (j + 1) * p.e, NAN);
                    else
                        mask[static_cast<size_t>(j)] = p.fill == Fill::nanMask ? NAN : -INFINITY;
                }
                // Rounding after filling keeps NaN as NaN. The reference still sees exactly what
                // the half tensors hold.
                if (halfQuery) q = roundedToHalf(q);
                if (halfCache) {
                    k = roundedToHalf(k);
                    v = roundedToHalf(v);
                }
                // Key NaNs need no mask input, so that placement also covers the unmasked call.
                const bool masked = p.fill != Fill::nanKeys;
                const auto expected = referenceAttention(
                    q, k, v, 1, l, p.s, p.e, ev,
                    [&](int64_t, int64_t, int64_t j) -> double { return mask[static_cast<size_t>(j)]; });
                // With only the second half closed, the first half still gives finite values.
                // Every other fill must make the whole reference NaN.
                if (p.fill != Fill::closed) {
                    ASSERT_TRUE(
                        std::all_of(expected.begin(), expected.end(), [](float x) { return std::isnan(x); }));
                }
                auto tensor = [](bool half, Shape shape, const std::vector<float>& x) {
                    return half ? f16(std::move(shape), x) : f32(std::move(shape), x);
                };
                // Caches read through views hold the rows in [1, 1 + S, 1, width], row 0 not attended.
                auto cache = [&](const std::vector<float>& x, int64_t width) {
                    // Without views the cache is a plain [1, 1, S, width] tensor in the cache
                    // precision.
                    if (!viewed) return tensor(halfCache, {1, 1, p.s, width}, x);
                    // One zero row is prepended, giving 1 + S rows. The slice inserted below
                    // starts at row 1, so this row never reaches the attention.
                    std::vector<float> held(static_cast<size_t>(width), 0.0f);
                    held.insert(held.end(), x.begin(), x.end());
                    return f32({1, 1 + p.s, 1, width}, held);
                };
                std::vector<NamedInput> inputs = {
                    {"q", tensor(halfQuery, {1, 1, l, p.e}, q)}, {"k", cache(k, p.e)}, {"v", cache(v, ev)}};
                // The mask takes the query's precision and has shape [1, 1, 1, S], broadcast over
                // all L query rows.
                if (masked) inputs.push_back({"m", tensor(halfQuery, {1, 1, 1, p.s}, mask)});
                // The cast and view forms attend over `kw` and `vw`, which the inserted lines
                // define from the raw inputs.
                const std::string attention =
                    std::string("scaled_dot_product_attention(") + (masked ? "attn_mask = m, " : "") +
                    (form == Form::fp16CacheCastToFp32 || viewed ? "key = kw, query = q, value = vw)"
                                                                 : "key = k, query = q, value = v)");
                const std::string result =
                    toString(Type::tensor(halfQuery ? DataType::float16 : DataType::float32, {1, 1, l, ev}));
                // Program text is built first so the cast or view lines can be spliced in before
                // parsing.
                std::string text = singleOperation("ios18", inputs, result, attention);
                // The caches widened by casts just before the attention, which then reads them in fp16,
                // or their rows picked and moved into the heads' layout, which it then reads in place.
                std::string lines;
                // Each pass emits lines for one cache: the name it defines, the input it reads and
                // its row width.
                for (const auto& [made, cached, width] :
                     {std::tuple{"kw", "k", p.e}, std::tuple{"vw", "v", ev}}) {
                    const std::string name = made,
                                      type = toString(Type::tensor(DataType::float32, {1, 1, p.s, width}));
                    // Casts the fp16 input cache to fp32 under the name the attention reads.
                    if (form == Form::fp16CacheCastToFp32)
                        lines += "        " + type + " " + name +
                                 " = cast(dtype = string(\"fp32\"), x = " + cached + ")[name = string(\"" +
                                 name + "\")];\n";
                    // The slice takes rows 1 through S of the [1, 1 + S, 1, width] input, giving
                    // [1, S, 1, width]. Transposing axes 1 and 2 yields the [1, 1, S, width]
                    // layout the attention expects.
                    if (viewed)
                        lines += "        " + toString(Type::tensor(DataType::float32, {1, p.s, 1, width})) +
                                 " " + name +
                                 "s = slice_by_index(begin = tensor<int32, [4]>([0, 1, 0, 0]), end = " +
                                 "tensor<int32, [4]>([1, " + std::to_string(1 + p.s) + ", 1, " +
                                 std::to_string(width) + "]), x = " + cached + ")[name = string(\"" + name +
                                 "s\")];\n        " + type + " " + name +
                                 " = transpose(perm = tensor<int32, [4]>([0, 2, 1, 3]), x = " + name +
                                 "s)[name = string(\"" + name + "\")];\n";
                }
                // The offset of 4 skips the header's ") {\n", so the new lines open the function
                // body and come before the attention that uses their results.
                text.insert(text.find(") {\n") + 4, lines);
                const auto program = programFromText(text);
                // One step in `main` means the casts, or the slices and transposes, do not run as
                // steps of their own. For views this is checked only with a single query row.
                if (form == Form::fp16CacheCastToFp32 || (viewed && l == 1)) {
                    EXPECT_EQ(program->function("main").stepCount(), 1u);
                }
                // The tolerance follows the cache precision, while rounding of the expected values
                // follows the output precision.
                expectValues(runMain(*program, inputs).at(0), halfQuery ? roundedToHalf(expected) : expected,
                             halfCache ? 3e-3f : 1e-5f);
            }
}

TEST(AttentionKernelTest, MismatchesAreRefusedAtLoad) {
    // Each case pairs inputs with the mask argument text. Only the third case attaches a mask.
    const std::vector<std::pair<std::vector<NamedInput>, std::string>> cases = {
        // key embedding differs from query's
        {{{"q", f32({1, 2, 4}, ramp(8))}, {"k", f32({1, 3, 3}, ramp(9))}, {"v", f32({1, 3, 2}, ramp(6))}},
         ""},
        // value length differs from key's
        {{{"q", f32({1, 2, 4}, ramp(8))}, {"k", f32({1, 3, 4}, ramp(12))}, {"v", f32({1, 2, 2}, ramp(4))}},
         ""},
        // mask does not broadcast
        {{{"q", f32({1, 2, 4}, ramp(8))},
          {"k", f32({1, 3, 4}, ramp(12))},
          {"v", f32({1, 3, 2}, ramp(6))},
          {"m", booleans({2, 2}, {1, 1, 1, 1})}},
         "attn_mask = m, "},
    };
    // All three cases must fail in programFromText, while the program loads, before anything runs.
    for (const auto& [inputs, mask] : cases)
        EXPECT_THROW(programFromText(singleOperation(
                         "ios18", inputs, "tensor<fp32, [1, 2, 2]>",
                         "scaled_dot_product_attention(" + mask + "key = k, query = q, value = v)")),
                     ProgramError);
    // Not before iOS18.
    EXPECT_THROW(
        programFromText(singleOperation(
            "ios17", {{"q", f32({1, 1, 1}, {1})}, {"k", f32({1, 1, 1}, {1})}, {"v", f32({1, 1, 1}, {1})}},
            "tensor<fp32, [1, 1, 1]>", "scaled_dot_product_attention(key = k, query = q, value = v)")),
        ProgramError);
}

// The key's length is `?` in the declared type, so a mismatch with value's length can only be
// detected while running.
TEST(AttentionKernelTest, RunTimeSizesThatDoNotFitAreRefused) {
    // The output is fixed by query and value, the key's length only known when running.
    const auto program = programFromText(
        "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 2, 4]> q, tensor<fp32, [1, ?, 4]> k, "
        "tensor<fp32, [1, 3, 2]> v) {\n        tensor<fp32, [1, 2, 2]> out = "
        "scaled_dot_product_attention(key = k, "
        "query = q, value = v)[name = string(\"op\")];\n    } -> (out);\n}\n");
    // A key of 3 rows matches value's 3 rows, so this run must succeed.
    const std::vector<NamedInput> fits = {
        {"q", f32({1, 2, 4}, ramp(8))}, {"k", f32({1, 3, 4}, ramp(12))}, {"v", f32({1, 3, 2}, ramp(6))}};
    // The output is 1 × 2 × 2 = 4 elements.
    EXPECT_EQ(runMain(*program, fits).at(0).elementCount(), 4);
    // Lengths 0, 2 and 5 all differ from value's 3. Length 0 also gives an empty key.
    for (const int64_t length : {0, 2, 5}) {
        SCOPED_TRACE(length);
        const std::vector<NamedInput> inputs = {{"q", f32({1, 2, 4}, ramp(8))},
                                                {"k", f32({1, length, 4}, ramp(length * 4))},
                                                {"v", f32({1, 3, 2}, ramp(6))}};
        // Catching the error lets the test check it is reported as an execution failure rather
        // than a load error.
        try {
            runMain(*program, inputs);
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            EXPECT_EQ(error.kind(), ProgramError::Kind::executionFailed) << error.what();
        }
    }
}

TEST(EinsumKernelTest, BothEquationFormsWithRenamingAndBroadcast) {
    struct Case {
        std::string equation;
        Shape x, y, out;
    };
    // The second case broadcasts x over n and y over h. The fourth adds spaces around the terms.
    // The last two use the three-axis form.
    const std::vector<Case> cases = {
        {"nchw,nwhu->nchu", {2, 3, 2, 4}, {2, 4, 2, 5}, {2, 3, 2, 5}},
        {"abcd,adce->abce", {1, 2, 3, 2}, {2, 2, 1, 3}, {2, 2, 3, 3}},  // n and h broadcast
        {"chw,whr->chr", {3, 2, 4}, {4, 2, 2}, {3, 2, 2}},
        {"ijk , kjl -> ijl", {2, 1, 3}, {3, 2, 2}, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        for (const bool half : {false, true}) {
            SCOPED_TRACE(c.equation + (half ? " fp16" : ""));
            const auto xv = ramp(elementCount(c.x).value(), 0.3f),
                       yv = ramp(elementCount(c.y).value(), -0.2f);
            const auto xr = half ? roundedToHalf(xv) : xv, yr = half ? roundedToHalf(yv) : yv;
            // Padding the three-axis cases with a leading 1 lets one four-axis loop build every
            // reference.
            Shape x4 = c.x, y4 = c.y, o4 = c.out;
            if (x4.size() == 3) {
                x4.insert(x4.begin(), 1);
                y4.insert(y4.begin(), 1);
                o4.insert(o4.begin(), 1);
            }
            std::vector<float> expected;
            // Builds out[n, c, h, u] = Σ over w of x[n, c, h, w] · y[n, w, h, u], with each letter
            // mapped by position in the equation. The values are pushed in row-major output order.
            for (int64_t n = 0; n < o4[0]; ++n)
                for (int64_t ci = 0; ci < o4[1]; ++ci)
                    for (int64_t h = 0; h < o4[2]; ++h)
                        for (int64_t u = 0; u < o4[3]; ++u) {
                            float sum = 0;
                            for (int64_t w = 0; w < x4[3]; ++w) {
                                // A size-1 axis is read at index 0. In the second case x has n =
                                // 1, so xn stays 0 for both output batches.
                                const int64_t xn = x4[0] == 1 ? 0 : n, xh = x4[2] == 1 ? 0 : h;
                                const int64_t yn = y4[0] == 1 ? 0 : n, yh = y4[2] == 1 ? 0 : h;
                                sum += xr[static_cast<size_t>(((xn * x4[1] + ci) * x4[2] + xh) * x4[3] + w)] *
                                       yr[static_cast<size_t>(((yn * y4[1] + w) * y4[2] + yh) * y4[3] + u)];
                            }
                            expected.push_back(sum);
                        }
            const DataType type = half ? DataType::float16 : DataType::float32;
            // `values = (x, y)` is the operand tuple. Inputs are converted from the unrounded
            // ramps, and rounding happens in the f16 constructor.
            const Tensor out = runOperation(
                "ios15",
                {{"x", half ? f16(c.x, xv) : f32(c.x, xv)}, {"y", half ? f16(c.y, yv) : f32(c.y, yv)}},
                toString(Type::tensor(type, c.out)),
                "einsum(equation = string(\"" + c.equation + "\"), values = (x, y))");
            expectValues(out, half ? roundedToHalf(expected) : expected, half ? 3e-3f : 1e-5f);
        }
    }
}

TEST(EinsumKernelTest, OtherEquationsAreUnsupported) {
    // The cases are two-axis operands, a different output order, contraction over the second axis,
    // and a repeated letter.
    for (const std::string equation :
         {"ij,jk->ik", "nchw,nwhu->nuhc", "nchw,ncwu->nchu", "nnhw,nwhu->nnhu"}) {
        SCOPED_TRACE(equation);
        try {
            programFromText(singleOperation(
                "ios15", {{"x", f32({2, 2, 2, 2}, ramp(16))}, {"y", f32({2, 2, 2, 2}, ramp(16))}},
                "tensor<fp32, [2, 2, 2, 2]>",
                "einsum(equation = string(\"" + equation + "\"), values = (x, y))"));
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& error) {
            // Every refusal must be a load-time unsupportedFeature error, not any ProgramError.
            EXPECT_TRUE(error.kind() == ProgramError::Kind::unsupportedFeature) << error.what();
        }
    }
}

TEST(SliceUpdateKernelTest, ReplacesTheSliceLikeNumpy) {
    // x [3, 4] = 0..11; each case: begin, end, stride, masks, update shape, expected.
    struct Case {
        std::string args;
        Shape updateShape;
        std::vector<float> expected;
    };
    // `base` holds 0..11 as a row-major [3, 4] tensor.
    std::vector<float> base(12);
    for (size_t i = 0; i < base.size(); ++i)
        base[i] = static_cast<float>(i);
    // Case 1 writes rows 1–2, columns 1–2, which are flat positions 5, 6, 9 and 10. Case 2
    // squeezes column −1, the last column, into a [3] update at positions 3, 7 and 11. Case 4 is
    // an empty slice that leaves x unchanged. Case 5 hits rows 0 and 2, columns 0 and 2, which are
    // positions 0, 2, 8 and 10.
    const std::vector<Case> cases = {
        {"begin = tensor<int32, [2]>([1, 1]), end = tensor<int32, [2]>([3, 3])",
         {2, 2},
         {0, 1, 2, 3, 4, -1, -2, 7, 8, -3, -4, 11}},
        {"begin = tensor<int32, [2]>([0, -1]), end = tensor<int32, [2]>([3, 4]), squeeze_mask = tensor<bool, "
         "[2]>([false, true])",
         {3},
         {0, 1, 2, -1, 4, 5, 6, -2, 8, 9, 10, -3}},
        {"begin = tensor<int32, [2]>([2, 3]), begin_mask = tensor<bool, [2]>([false, true]), end = "
         "tensor<int32, "
         "[2]>([0, 0]), end_mask = tensor<bool, [2]>([false, true]), stride = tensor<int32, [2]>([-2, -3])",
         {1, 2},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},  // filled below
        {"begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([0, 4])", {0, 4}, base},
        // Every other column: the last axis is not one run.
        {"begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([3, 4]), stride = tensor<int32, "
         "[2]>([2, 2])",
         {2, 2},
         {-1, 1, -2, 3, 4, 5, 6, 7, -3, 9, -4, 11}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.args);
        // The updates −1, −2, … are distinct from every base value, so each written position shows
        // which update element landed there.
        std::vector<float> update;
        for (int64_t i = 0; i < elementCount(c.updateShape).value(); ++i)
            update.push_back(-1.0f - static_cast<float>(i));
        std::vector<float> expected = c.expected;
        // Case 3 uses row stride −2 from row 2 with an exclusive end at 0, so only row 2 is hit.
        // The column begin is masked, so columns start at the last one and step −3, giving columns
        // 3 and 0. Update −1 goes to flat 11 and −2 to flat 8.
        if (n == 2) {
            // rows 2 (stride −2 from 2 stops before 0), columns 3 and 0 (stride −3 from the last).
            expected[11] = -1;
            expected[8] = -2;
        }
        // Small integers are exact in fp16, so both precisions compare against the same values.
        for (const bool half : {false, true}) {
            const Tensor out =
                runOperation("ios18",
                             {{"x", half ? f16({3, 4}, base) : f32({3, 4}, base)},
                              {"u", half ? f16(c.updateShape, update) : f32(c.updateShape, update)}},
                             half ? "tensor<fp16, [3, 4]>" : "tensor<fp32, [3, 4]>",
                             "slice_update(" + c.args + ", update = u, x = x)");
            expectValues(out, expected);
        }
    }
}

TEST(SliceUpdateKernelTest, UpdateOfTheWrongShapeIsRefused) {
    // Known at load: refused when planning.
    EXPECT_THROW(
        runOperation("ios18", {{"x", f32({2, 3}, ramp(6))}, {"u", f32({2, 2}, ramp(4))}},
                     "tensor<fp32, [2, 3]>",
                     "slice_update(begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([2, 3]), "
                     "update = u, x = x)"),
        ProgramError);
    // Positions known only at run time (a cache index past the end clamps to an empty slice).
    const auto program = programFromText(
        singleOperation("ios18",
                        {{"x", f32({4, 2}, ramp(8))},
                         {"u", f32({1, 2}, ramp(2))},
                         {"b", i32({2}, {0, 0})},
                         {"e", i32({2}, {1, 2})}},
                        "tensor<fp32, [4, 2]>", "slice_update(begin = b, end = e, update = u, x = x)"));
    // Begin [3, 0] to end [4, 2] selects the last row, so flat positions 6 and 7 take 7 and 9.
    const Tensor ok = runMain(*program, {{"x", f32({4, 2}, ramp(8))},
                                         {"u", f32({1, 2}, {7, 9})},
                                         {"b", i32({2}, {3, 0})},
                                         {"e", i32({2}, {4, 2})}})
                          .at(0);
    auto expected = ramp(8);
    expected[6] = 7;
    expected[7] = 9;
    expectValues(ok, expected);
    // Row 5 is past the four rows, so the slice clamps to empty and the [1, 2] update no longer
    // fits, which must fail at run time.
    EXPECT_THROW(runMain(*program, {{"x", f32({4, 2}, ramp(8))},
                                    {"u", f32({1, 2}, {7, 9})},
                                    {"b", i32({2}, {5, 0})},
                                    {"e", i32({2}, {6, 2})}}),
                 ProgramError);
}

}  // namespace
}  // namespace platform::ml::program
