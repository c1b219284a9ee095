/*
 * Checks gzipMember and gunzipMember, which write and read a single gzip member made of a header
 * carrying a file name, deflate data and a trailer that is checked on reading. Round trips cover a
 * large generated payload and the empty string, one member written by another encoder is read
 * back, and each corrupted member must throw a GzipError whose message contains a given phrase.
 */
#include <gtest/gtest.h>


#include "platform/compress/Gzip.hpp"

namespace {

using platform::compress::GzipError;
using platform::compress::gunzipMember;
using platform::compress::gzipMember;

TEST(Gzip, WritesAndReadsOneMember) {
    std::string data;
    // The formula gives byte values from 0 to 250 that change from byte to byte, so the payload is
    // not a trivial run.
    for (int i = 0; i < 100000; ++i) data.push_back(static_cast<char>((i * 7919) % 251));
    const std::string member = gzipMember(data, "en_classify.fst");
    // Header: magic, deflate, the name flag, modification time 0, best compression, Unix.
    ASSERT_GT(member.size(), 26u);
    EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\x08\x00\x00\x00\x00\x02\x03", 10));
    // The name follows the 10-byte fixed header and ends in a NUL: 15 characters plus the
    // terminator make 16 bytes, so at least 26 bytes must be present, as checked above.
    EXPECT_EQ(member.substr(10, 16), std::string("en_classify.fst\0", 16));
    EXPECT_EQ(gunzipMember(member), data);
    EXPECT_EQ(gunzipMember(gzipMember("", "")), "");
}

TEST(Gzip, ReadsAMemberWrittenElsewhere) {
    // Written by Python's gzip module (file name "hello.txt", modification time 0).
    const std::string member("\x1f\x8b\x08\x08\x00\x00\x00\x00\x02\xff\x68\x65\x6c\x6c\x6f\x2e\x74\x78\x74\x00\xcb\x48\xcd\xc9\xc9\xd7\x51\xc8\x40\xa2\x14\xd2\xab\x32\x0b\xb8\x00\x2a\x08\x44\xa6\x19\x00\x00\x00", 45);
    EXPECT_EQ(gunzipMember(member), "hello, hello, hello gzip\n");
}

TEST(Gzip, RefusesDefectiveMembers) {
    const std::string good = gzipMember("some text to compress, some text to compress", "x");
    std::string flags = good;
    // Byte 3 is the flags byte; this sets only its three high bits.
    flags[3] = static_cast<char>(0xE0);
    std::string method = good;
    method[2] = 7;
    std::string crc = good;
    // The 8-byte trailer holds the checksum and then the length, so size - 6 falls in the checksum
    // and size - 2 falls in the length.
    crc[crc.size() - 6] ^= 0x10;
    std::string length = good;
    length[length.size() - 2] ^= 0x01;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "unexpected end of data"},
        {good.substr(0, 9), "unexpected end of data"},
        {"PK\x03\x04 not gzip", "bad header"},
        {flags, "bad header"},
        {method, "bad header"},
        {good.substr(0, 12), "unexpected end of data"},  // inside the file name
        {good.substr(0, good.size() - 9), "unexpected end of data"},
        {good.substr(0, good.size() - 4), "unexpected end of data"},
        {crc, "CRC mismatch"},
        {length, "length mismatch"},
        {good + good, "trailing data"},
    };
    // Every case must throw; returning normally is a failure, and the message only has to contain
    // the expected phrase.
    for (const auto& [member, message] : cases) {
        try {
            gunzipMember(member);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const GzipError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
