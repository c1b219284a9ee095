#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

/// One gzip member (RFC 1952) read or written whole, backed by zlib.
namespace platform::compress {

/// A gzip member that cannot be read: its message says why ("bad header", "corrupt deflate data:
/// ...", "CRC mismatch", "length mismatch", "unexpected end of data", "trailing data").
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The decompressed bytes of the one gzip member that `member` holds. Checks the header (magic,
/// deflate method, reserved flags), skips its optional fields (extra, file name, comment, header
/// CRC), inflates through a 32,768-byte buffer and checks the trailer (CRC-32 and length). Bytes
/// after the member are refused. Throws GzipError.
std::string gunzipMember(std::string_view member);

/// One gzip member of `data`: deflate at the best compression, the file-name field `name`
/// (empty: none), modification time 0, operating system 3 (Unix).
std::string gzipMember(std::string_view data, std::string_view name);

}  // namespace platform::compress
