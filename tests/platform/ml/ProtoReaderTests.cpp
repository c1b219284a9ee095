// The protocol-buffer reader on well-formed and hostile input.

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/ml/package/ProtoFormatError.hpp"
#include "platform/ml/package/ProtoReader.hpp"
#include "tests/support/ProtoWriter.hpp"

namespace platform::ml::package {
namespace {

using tessaphone::testing::ProtoWriter;
using Field = ProtoReader::Field;

// Borrows the string's bytes as an unsigned span without copying, so the string must outlive any
// reader built on it.
std::span<const uint8_t> view(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

TEST(ProtoReaderTest, DecodesScalarsOfEveryWireType) {
    ProtoWriter writer;
    // Field 1000 needs a two-byte key (1000 << 3 = 8000), and field 2 carries -2 as its 64-bit
    // two's complement, which int32Value and int64Value must both bring back.
    writer.varint(1, 300)
        .varint(2, static_cast<uint64_t>(int64_t{-2}))  // negative int32: ten-byte varint
        .varint(3, 3)                                   // zigzag of -2
        .floatValue(4, 1.5f)
        .doubleValue(5, -0.25)
        .bytes(6, "hello")
        .varint(1000, 1)
        .varint(7, UINT64_MAX);
    ProtoReader reader(view(writer.data()));
    Field field;
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(field.number, 1u);
    EXPECT_EQ(reader.uint64Value(field), 300u);
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(reader.int32Value(field), -2);
    EXPECT_EQ(reader.int64Value(field), -2);
    ASSERT_TRUE(reader.next(field));
    // Zigzag decoding maps 3 to -2: (3 >> 1) ^ -(3 & 1) = 1 ^ -1 = -2.
    EXPECT_EQ(reader.sint64Value(field), -2);
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(reader.floatValue(field), 1.5f);
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(reader.doubleValue(field), -0.25);
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(reader.stringValue(field), "hello");
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(field.number, 1000u);
    EXPECT_TRUE(reader.boolValue(field));
    ASSERT_TRUE(reader.next(field));
    EXPECT_EQ(reader.uint64Value(field), UINT64_MAX);
    EXPECT_FALSE(reader.next(field));
    // This checks the writer's own bytes: field 7 as a varint has key 7 << 3 = 0x38, and
    // UINT64_MAX takes ten varint bytes, so the key sits eleven bytes from the end, followed by a
    // continuation byte.
    EXPECT_EQ(writer.data().substr(writer.data().size() - 11, 2), std::string("\x38\xFF", 2));
}

TEST(ProtoReaderTest, RepeatedScalarsArePackedOrNot) {
    ProtoWriter writer;
    // Each field is written packed and then once more unpacked; the forEach helpers must accept
    // both encodings and yield values in wire order, with 150 taking two bytes inside the packed
    // run.
    writer.packedVarints(1, {1, 150, 3}).varint(1, 4).packedFloats(2, {0.5f, 2.0f}).floatValue(2, 8.0f);
    ProtoReader reader(view(writer.data()));
    std::vector<uint64_t> integers;
    std::vector<float> floats;
    Field field;
    while (reader.next(field)) {
        if (field.number == 1) reader.forEachVarint(field, [&](uint64_t v) { integers.push_back(v); });
        if (field.number == 2)
            reader.forEachFixed32(field, [&](uint32_t bits) {
                float v;
                // forEachFixed32 hands over the raw 32 bits, and memcpy reinterprets them as a
                // float without breaking aliasing rules.
                std::memcpy(&v, &bits, sizeof v);
                floats.push_back(v);
            });
    }
    EXPECT_EQ(integers, (std::vector<uint64_t>{1, 150, 3, 4}));
    EXPECT_EQ(floats, (std::vector<float>{0.5f, 2.0f, 8.0f}));
}

TEST(ProtoReaderTest, NestedMessagesReportOffsetsInTheOuterMessage) {
    ProtoWriter inner;
    inner.varint(1, 5).raw(std::string("\x12\x05", 2) + "ab");  // field 2 claims five bytes, has two
    ProtoWriter outer;
    outer.varint(9, 1).message(2, inner);
    ProtoReader reader(view(outer.data()));
    Field field;
    ASSERT_TRUE(reader.next(field));  // unknown field 9: skipped by the caller
    ASSERT_TRUE(reader.next(field));
    // The nested reader covers only the message's bytes but counts offsets from the start of the
    // outer buffer.
    ProtoReader nested = reader.message(field);
    ASSERT_TRUE(nested.next(field));
    EXPECT_EQ(nested.uint64Value(field), 5u);
    try {
        nested.next(field);
        FAIL() << "a length past the end was accepted";
    } catch (const ProtoFormatError& error) {
        // Counted from the nested message's own start, the bad length byte would be at 3; the
        // nested message begins at 4 in the outer buffer.
        EXPECT_EQ(error.offset(), 7u);  // 2 (field 9) + 2 (key and length of field 2) + 2 (field 1) + key
        EXPECT_NE(std::string(error.what()).find("past the end"), std::string::npos);
    }
}

TEST(ProtoReaderTest, RefusesMalformedInput) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each key byte is (1 << 3) | wire type. 0x0B and 0x0C are the group types 3 and 4, 0x0E is
    // type 6, and 0x00 names field 0. Nine 0xFF bytes already carry 63 bits, so a tenth byte above
    // 1 overflows.
    const std::vector<Case> cases = {
        {"truncated varint", std::string("\x08\x80", 2)},
        {"varint longer than ten bytes", std::string("\x08") + std::string(10, '\xFF') + "\x01"},
        {"varint over 64 bits", std::string("\x08") + std::string(9, '\xFF') + "\x02"},
        {"truncated fixed32", std::string("\x0D\x01\x02", 3)},
        {"truncated fixed64", std::string("\x09\x01\x02\x03", 4)},
        {"length past the end", std::string("\x0A\x7F", 2)},
        {"huge length", std::string("\x0A\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 10)},
        {"start group", std::string("\x0B", 1)},
        {"end group", std::string("\x0C", 1)},
        {"wire type 6", std::string("\x0E", 1)},
        {"field number 0", std::string("\x00\x01", 2)},
    };
    for (const Case& c : cases) {
        ProtoReader reader(view(c.bytes));
        Field field;
        // The loop drives next to the end, so a case that parsed cleanly would return false and
        // fail this expectation instead of throwing.
        EXPECT_THROW(
            {
                while (reader.next(field)) {
                }
            },
            ProtoFormatError)
            << c.name;
    }
}

TEST(ProtoReaderTest, WrongWireTypesAndDeepNestingAreRefused) {
    ProtoWriter writer;
    writer.bytes(1, "x");
    ProtoReader reader(view(writer.data()));
    Field field;
    ASSERT_TRUE(reader.next(field));
    EXPECT_THROW(reader.uint64Value(field), ProtoFormatError);
    EXPECT_THROW(reader.floatValue(field), ProtoFormatError);

    // Twenty levels of nested messages under a limit of ten.
    ProtoWriter nested;
    nested.varint(1, 1);
    // Each pass wraps the previous message as field 1 of a new one, giving twenty message levels
    // above the innermost varint; the assignment copies the bytes before outer goes out of scope.
    for (int i = 0; i < 20; ++i) {
        ProtoWriter outer;
        outer.message(1, nested);
        nested = outer;
    }
    auto descend = [](ProtoReader current) {
        Field f;
        while (current.next(f) && f.wireType == ProtoReader::WireType::lengthDelimited)
            current = current.message(f);
    };
    // The second constructor argument is the depth limit: twenty levels pass a limit of 30 and are
    // refused under 10.
    EXPECT_THROW(descend(ProtoReader(view(nested.data()), 10)), ProtoFormatError);
    EXPECT_NO_THROW(descend(ProtoReader(view(nested.data()), 30)));
}

}  // namespace
}  // namespace platform::ml::package
