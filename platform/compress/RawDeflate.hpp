#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

/// Raw DEFLATE streams (RFC 1951: no zlib or gzip wrapper), backed by zlib.
namespace platform::compress {

/// A raw DEFLATE stream that cannot be inflated; the message says why (zlib's own text, "unexpected
/// end of data", "trailing data" or "inflated data exceeds <n> bytes").
class RawDeflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The bytes one raw DEFLATE stream inflates to. Inflating stops with an error as soon as the
/// output would pass `maxOutputBytes`, so damaged or hostile input cannot exhaust memory. Bytes
/// after the end of the stream are refused. Throws RawDeflateError.
std::string inflateRaw(std::string_view stream, std::size_t maxOutputBytes);

/// `data` as one raw DEFLATE stream at the best compression.
std::string deflateRaw(std::string_view data);

}  // namespace platform::compress
