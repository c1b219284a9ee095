#pragma once

#include <filesystem>
#include <string>
#include <string_view>

/// Content digests (OpenSSL EVP) as lower-case hexadecimal text, two digits per byte.
///
/// Files are read in chunks of 1 MiB, so files of any size are hashed without loading them into memory.
/// The git-blob form is the object id git gives a file: SHA-1 of "blob <size in decimal>" + one zero byte
/// + the content. Failures to open or read a file throw `std::system_error` naming the path.
namespace platform::crypto {

std::string sha256Hex(std::string_view bytes);
std::string sha256HexOfFile(const std::filesystem::path& path);

std::string gitBlobSHA1Hex(std::string_view bytes);
std::string gitBlobSHA1HexOfFile(const std::filesystem::path& path);

}  // namespace platform::crypto
