#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <system_error>

#include "platform/crypto/Digest.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::crypto {
namespace {

TEST(DigestTest, KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // `git hash-object` of an empty file and of "hello\n".
    EXPECT_EQ(gitBlobSHA1Hex(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(gitBlobSHA1Hex("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(DigestTest, FilesHashLikeTheirBytesAcrossChunkBoundaries) {
    tessaphone::testing::TemporaryDirectory folder;
    // Larger than one 1 MiB chunk and not a multiple of it, with every byte value.
    std::string content;
    for (std::size_t i = 0; i < (1u << 20) + 4097; ++i)
        content.push_back(static_cast<char>(i * 31 % 256));
    const auto path = folder / "blob.bin";
    std::ofstream(path, std::ios::binary) << content;

    EXPECT_EQ(sha256HexOfFile(path), sha256Hex(content));
    EXPECT_EQ(gitBlobSHA1HexOfFile(path), gitBlobSHA1Hex(content));
    EXPECT_THROW(sha256HexOfFile(folder / "missing"), std::system_error);
    EXPECT_THROW(gitBlobSHA1HexOfFile(folder.path()), std::system_error);
}

}  // namespace
}  // namespace platform::crypto
