// Multi-array helpers of the Chatterbox engines: dense float reads through strides, their refusals,
// and the seeding of a decode state's float16 buffers with its size checks.

#include <gtest/gtest.h>

#include "platform/Float16.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "tests/support/FailureOf.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Runs the body, expects a ChatterboxError of kind processingFailed and returns its payload, so
// the checks below compare only the detail text without the error's fixed prefix.
std::string failure(const std::function<void()>& body) {
    return testing::failureDetailOf<ChatterboxError>(body, ChatterboxError::Kind::processingFailed,
                                                     &ChatterboxError::payload, "accepted");
}

TEST(ChatterboxMLSupportTest, FloatBufferReadsRowsThroughStrides) {
    std::vector<platform::Float16> storage(8);
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<platform::Float16>(static_cast<float>(i));
    // Eight halves valued 0 to 7 viewed as 2 × 3 with a row stride of 4: row 0 reads storage 0, 1,
    // 2 and row 1 starts at storage 4, so storage 3 and 7 are skipped and the dense result is 0,
    // 1, 2, 4, 5, 6.
    const MLMultiArray half(storage.data(), {2, 3}, MLMultiArrayDataType::float16, {4, 1});
    EXPECT_EQ(ChatterboxMLSupport::floatBuffer(half), (std::vector<float>{0, 1, 2, 4, 5, 6}));
    std::vector<float> part(3);
    // The offset 2 counts dense positions, not storage slots: dense positions 2, 3 and 4 sit at
    // storage 2, 4 and 5.
    ChatterboxMLSupport::readFloats(half, 2, part);
    EXPECT_EQ(part, (std::vector<float>{2, 4, 5}));

    std::vector<float> floats(12);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i);
    // Neighbouring columns lie two floats apart here; only an innermost stride of 1 is read, so
    // this layout is refused rather than gathered.
    const MLMultiArray strided(floats.data(), {2, 3}, MLMultiArrayDataType::float32, {6, 2});
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(strided); }), "innermost stride [6, 2] unsupported");
    const MLMultiArray ints({2}, MLMultiArrayDataType::int32);
    // A non-float data type is refused; the message carries the type's raw numeric value.
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::floatBuffer(ints); }), "unexpected MLMultiArray dataType 131104");
}

TEST(ChatterboxMLSupportTest, SeedStateWritesEachLayerAsHalves) {
    // Four fresh float16 buffers of `size` halves each; the reads below show they start at 0.
    auto buffers = [](int64_t size) {
        std::map<std::string, std::shared_ptr<MLMultiArray>> map;
        for (const char* name : {"kv_k_0", "kv_k_1", "kv_v_0", "kv_v_1"}) {
            map[name] = std::make_shared<MLMultiArray>(std::vector<int64_t>{size}, MLMultiArrayDataType::float16);
        }
        return map;
    };
    MLMultiArray keys({2, 3}, MLMultiArrayDataType::float32);
    // Values in float16 with a gap between their rows: copied across as they are.
    std::vector<platform::Float16> halves(8, static_cast<platform::Float16>(-1.0f));
    const MLMultiArray values(halves.data(), {2, 3}, MLMultiArrayDataType::float16, {4, 1});
    for (int64_t i = 0; i < 6; ++i) {
        keys.setValue(i, static_cast<double>(i));
        // Row 1 goes to storage 4 to 6 (i + 1) to match the row stride of 4, so storage 3 and 7
        // keep -1 and must not reach the state.
        halves[static_cast<size_t>(i < 3 ? i : i + 1)] = static_cast<platform::Float16>(static_cast<float>(10 + i));
    }
    platform::ml::MLState state(buffers(4));
    // Each buffer takes 3 values: the second key buffer gets 3, 4, 5, the value buffers 10 to 12
    // and 13 to 15, and each 4-slot buffer's last slot keeps its 0.
    ChatterboxMLSupport::seedState(state, keys, values, 2, 3);
    std::vector<double> seen;
    for (const char* name : {"kv_k_1", "kv_v_0", "kv_v_1"}) {
        state.withMultiArray(name, [&](MLMultiArray& buffer) {
            for (int64_t i = 0; i < 4; ++i) seen.push_back(buffer.value(i));
        });
    }
    EXPECT_EQ(seen, (std::vector<double>{3, 4, 5, 0, 10, 11, 12, 0, 13, 14, 15, 0}));

    // Five key values fall short of the 2 × 3 = 6 needed.
    MLMultiArray shortKeys({5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::seedState(state, shortKeys, values, 2, 3); }),
              "kv_k output holds 5 values, fewer than 6");
    // Two-slot buffers cannot hold 3 values; kv_k_0 is the buffer named in the refusal.
    platform::ml::MLState small(buffers(2));
    EXPECT_EQ(failure([&] { ChatterboxMLSupport::seedState(small, keys, values, 2, 3); }),
              "state kv_k_0 holds 2 float16 values, fewer than 3");
}

}  // namespace
}  // namespace tessaphone
