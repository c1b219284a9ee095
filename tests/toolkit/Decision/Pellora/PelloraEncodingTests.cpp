/*
 * Tests how PelloraInput turns a context and 2 to 32 options into fixed-size id arrays, storing
 * each byte as its value plus one and 0 in empty slots. It also checks how truncation of the
 * context and options is flagged and which requests are refused. Then it checks how PelloraOutput
 * validates model outputs and normalises the logits of the real options. pelloraErrorOf returns
 * the PelloraError that testing::errorOf reports for the given work.
 */
#include <gtest/gtest.h>
#include <limits>
#include <numeric>

#include "tests/support/FailureOf.hpp"
#include "toolkit/Decision/Pellora/PelloraError.hpp"
#include "toolkit/Decision/Pellora/PelloraInput.hpp"
#include "toolkit/Decision/Pellora/PelloraOutput.hpp"

namespace tessaphone {
namespace {

PelloraError pelloraErrorOf(const std::function<void()>& work) {
    return testing::errorOf(work, PelloraError::emptyContext());
}

TEST(PelloraInputTest, BytesBecomeIdsCutAtTheLimits) {
    const PelloraInput input("abc", {"x", "yz", "\xC3\xA9"});
    // The bytes of "abc" (97, 98, 99) become 98, 99, 100, and the next slot is 0.
    EXPECT_EQ(std::vector<int32_t>(input.contextIds.begin(), input.contextIds.begin() + 4),
              (std::vector<int32_t>{98, 99, 100, 0}));
    // 98 + 99 + 100 = 297, so every other context slot holds 0.
    EXPECT_EQ(std::accumulate(input.contextIds.begin(), input.contextIds.end(), 0), 297);
    // The mask has 32 slots, one per possible option, and is set only for the three options given.
    EXPECT_EQ(input.optionMask, [] {
        std::vector<int32_t> mask(32, 0);
        mask[0] = mask[1] = mask[2] = 1;
        return mask;
    }());
    // Each option takes 96 slots, so option 1 starts at 96 and "y" (121) becomes 122.
    EXPECT_EQ(input.optionIds[96], 122);   // "y"
    EXPECT_EQ(input.optionIds[192], 196);  // 0xC3 + 1
    EXPECT_EQ(input.optionIds[193], 170);  // 0xA9 + 1
    // From option 3 onward every slot stays 0.
    EXPECT_TRUE(std::all_of(input.optionIds.begin() + 3 * 96, input.optionIds.end(), [](int32_t id) { return id == 0; }));
    EXPECT_FALSE(input.contextWasTruncated);
    EXPECT_TRUE(input.truncatedOptionIndices.empty());

    struct Case {
        size_t contextBytes;
        size_t optionBytes;
        bool contextTruncated;
        bool optionTruncated;
    };
    // The context holds 224 bytes and each option 96; one byte more sets the truncation flag and
    // lists the option's index.
    for (const auto& c : {Case{224, 96, false, false}, Case{225, 97, true, true}}) {
        const PelloraInput sized(std::string(c.contextBytes, 'q'), {"a", std::string(c.optionBytes, 'o')});
        EXPECT_EQ(sized.contextWasTruncated, c.contextTruncated);
        EXPECT_EQ(sized.truncatedOptionIndices, c.optionTruncated ? std::vector<int64_t>{1} : std::vector<int64_t>{});
        // In both sizes the last context slot is filled, so the context array is exactly 224 long.
        EXPECT_EQ(sized.contextIds.back(), 'q' + 1);
    }

    // A three-byte character starting at byte 223 is cut after its first two bytes.
    const std::string context = std::string(222, 'a') + "\xE2\x82\xAC" + "tail";
    const PelloraInput cut(context, {"a", "b"});
    EXPECT_EQ(cut.contextIds[222], 0xE2 + 1);
    EXPECT_EQ(cut.contextIds[223], 0x82 + 1);
    EXPECT_TRUE(cut.contextWasTruncated);
}

TEST(PelloraInputTest, InvalidRequests) {
    struct Case {
        std::string context;
        std::vector<std::string> options;
        PelloraError expected;
        const char* message;
    };
    const Case cases[] = {
        {"", {"a"}, PelloraError::emptyContext(), "PELLORA requires a nonempty context."},
        {"c", {"a"}, PelloraError::invalidOptionCount(1), "PELLORA requires 2\u201332 options; received 1."},
        {"c", std::vector<std::string>(33, "a"), PelloraError::invalidOptionCount(33),
         "PELLORA requires 2\u201332 options; received 33."},
        {"c", {"a", "", "b"}, PelloraError::emptyOption(1), "PELLORA option 1 is empty."},
    };
    for (const auto& c : cases) {
        const auto error = pelloraErrorOf([&] { PelloraInput(c.context, c.options); });
        EXPECT_EQ(error, c.expected);
        EXPECT_STREQ(error.what(), c.message);
    }
    // A context of only spaces counts as nonempty.
    EXPECT_NO_THROW(PelloraInput("   ", {"a", "b"}));
}

TEST(PelloraOutputTest, ValidationAndNormalisation) {
    std::vector<float> logits(32, -10000.0f);
    std::vector<float> raw(32, 0.0f);
    logits[0] = 1000;
    logits[1] = 999;
    logits[2] = 1000 - 50;
    raw[0] = 0.7f;
    raw[1] = 0.3f;
    // Three real options are given, so the 29 padded logits at -10000 take no part in
    // normalisation.
    const PelloraOutput output(logits, raw, 3);
    EXPECT_EQ(output.selectedIndex, 0);
    // Softmax of 1000, 999 and 950 gives 1 / (1 + e^-1 + e^-50) ≈ 0.731, then e^-1 times that ≈
    // 0.269, and nearly 0 for the third. The probabilities come from the logits, not from raw.
    EXPECT_NEAR(output.probabilities[0], 0.731f, 1e-3);
    EXPECT_NEAR(output.probabilities[1], 0.269f, 1e-3);
    // Both stored vectors are trimmed to the option count.
    EXPECT_EQ(output.logits, std::vector<float>(logits.begin(), logits.begin() + 3));
    EXPECT_EQ(output.rawProbabilities, std::vector<float>(raw.begin(), raw.begin() + 3));

    auto tied = logits;
    tied[2] = 1000;
    // Equal top logits sit at 0 and 2, and the lower index wins; once index 0 drops to 0, index 2
    // takes it.
    EXPECT_EQ(PelloraOutput(tied, raw, 3).selectedIndex, 0);
    tied[0] = 0;
    EXPECT_EQ(PelloraOutput(tied, raw, 3).selectedIndex, 2);

    struct Case {
        std::vector<float> logits;
        std::vector<float> raw;
        int64_t count;
        const char* message;
    };
    auto infinite = logits;
    infinite[31] = std::numeric_limits<float>::infinity();
    auto nanRaw = raw;
    nanRaw[3] = std::numeric_limits<float>::quiet_NaN();
    auto above = raw;
    above[0] = 1.5f;
    auto padded = raw;
    padded[5] = 0.0001f;
    // Padding is validated too. An infinite logit at slot 31 is refused, as is a NaN raw value at
    // slot 3, both beyond the three options, and so is any mass on a padded slot. A count of 1 and
    // a 31-long logits vector fail on size.
    const Case cases[] = {
        {logits, raw, 1, "Unexpected output size"},
        {std::vector<float>(31), raw, 3, "Unexpected output size"},
        {infinite, raw, 3, "Model outputs contain a nonfinite value"},
        {logits, nanRaw, 3, "Model outputs contain a nonfinite value"},
        {logits, above, 3, "Probabilities must be between zero and one"},
        {logits, padded, 3, "Padded options received probability mass"},
    };
    for (const auto& c : cases) {
        const auto error = pelloraErrorOf([&] { PelloraOutput(c.logits, c.raw, c.count); });
        EXPECT_EQ(error, PelloraError::invalidOutput(c.message));
    }
}

}  // namespace
}  // namespace tessaphone
