/*
 * Inflates and deflates raw DEFLATE streams with zlib, handing input over in pieces no larger than
 * a uInt can count and collecting output through a 65,536-byte buffer. inflateRaw also caps the
 * total output, refuses truncated or trailing input, and ends the zlib state on every exit through
 * a catch and rethrow.
 */
#include "platform/compress/RawDeflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace platform::compress {

namespace {
constexpr std::size_t kBufferSize = 65536;
// zlib counts input in uInt, so larger input is given in pieces of at most this size.
constexpr std::size_t kChunkLimit = std::numeric_limits<uInt>::max();
}  // namespace

std::string inflateRaw(std::string_view stream, std::size_t maxOutputBytes) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw RawDeflateError("cannot start the decompressor");
    std::string out;
    std::array<unsigned char, kBufferSize> buffer{};
    std::size_t consumed = 0;
    int status = Z_OK;
    try {
        while (status != Z_STREAM_END) {
            // Refill only once zlib has used all of the previous piece.
            if (z.avail_in == 0 && consumed < stream.size()) {
                const std::size_t take = std::min(kChunkLimit, stream.size() - consumed);
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + consumed));
                z.avail_in = static_cast<uInt>(take);
                consumed += take;
            }
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR) {
                throw RawDeflateError(z.msg != nullptr ? z.msg : "corrupt deflate data");
            }
            const std::size_t produced = buffer.size() - z.avail_out;
            // Written as a subtraction, which cannot wrap because out.size() never passes the
            // limit: with a limit of 100 and 90 bytes kept, 11 more bytes throw.
            if (produced > maxOutputBytes - out.size()) {
                throw RawDeflateError("inflated data exceeds " + std::to_string(maxOutputBytes) + " bytes");
            }
            out.append(reinterpret_cast<const char*>(buffer.data()), produced);
            // Z_BUF_ERROR means no progress; with all input given and used, the stream is
            // truncated.
            if (status == Z_BUF_ERROR && z.avail_in == 0 && consumed >= stream.size()) {
                throw RawDeflateError("unexpected end of data");
            }
        }
        // Input left in zlib or never handed over after the stream's end is trailing data.
        if (z.avail_in != 0 || consumed < stream.size()) throw RawDeflateError("trailing data");
    } catch (...) {
        inflateEnd(&z);
        throw;
    }
    inflateEnd(&z);
    return out;
}

std::string deflateRaw(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw RawDeflateError("cannot start the compressor");
    }
    std::string out;
    std::array<unsigned char, kBufferSize> buffer{};
    std::size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.avail_in == 0 && consumed < data.size()) {
            const std::size_t take = std::min(kChunkLimit, data.size() - consumed);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
            z.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        // Z_FINISH once the last piece is in zlib; the loop keeps calling deflate, each call
        // draining up to one buffer, until Z_STREAM_END.
        status = deflate(&z, consumed >= data.size() ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&z);
            throw RawDeflateError("compression failed");
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    }
    deflateEnd(&z);
    return out;
}

}  // namespace platform::compress
