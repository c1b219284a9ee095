/*
 * Reads and writes one gzip member with zlib in raw deflate mode, so the gzip header and trailer
 * are parsed and built here by hand. gunzipMember has skipHeader check the fixed bytes and step
 * over the optional fields. It then inflates from that offset through InflateStream, keeping a
 * running CRC-32 of the output, and finally checks the eight-byte trailer and that nothing follows
 * it. gzipMember writes the header, deflates the whole input in one call into a buffer sized by
 * deflateBound, and appends the CRC-32 and length.
 */
#include "platform/compress/Gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform::compress {

namespace {

constexpr std::size_t kBufferSize = 32768;
// Header flag bits; any other bit is reserved and makes the header invalid.
constexpr unsigned char kText = 1, kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;

// Little-endian read of four bytes at `at`: bytes 01 02 03 04 give 0x04030201. The caller must
// make sure four bytes exist.
std::uint32_t readLe32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Low byte first, so 0x04030201 is written as 01 02 03 04.
void appendLe32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Offset of the deflate data after the header.
std::size_t skipHeader(std::string_view m) {
    if (m.size() < 10) throw GzipError("unexpected end of data");
    if (static_cast<unsigned char>(m[0]) != 0x1F || static_cast<unsigned char>(m[1]) != 0x8B) {
        throw GzipError("bad header: not gzip");
    }
    if (m[2] != 8) throw GzipError("bad header: unknown compression method");
    const auto flags = static_cast<unsigned char>(m[3]);
    if ((flags & ~(kText | kHeaderCrc | kExtra | kName | kComment)) != 0) {
        throw GzipError("bad header: reserved flags set");
    }
    // The fixed part is ten bytes: magic, method, flags, four bytes of modification time, extra
    // flags and operating system.
    std::size_t at = 10;
    if (flags & kExtra) {
        if (m.size() < at + 2) throw GzipError("unexpected end of data");
        // The extra field starts with its own two-byte little-endian length; bytes 05 00 move `at`
        // from 12 to 17.
        const std::size_t length = static_cast<unsigned char>(m[at]) |
                                   (static_cast<std::size_t>(static_cast<unsigned char>(m[at + 1])) << 8);
        at += 2;
        if (m.size() - at < length) throw GzipError("unexpected end of data");
        at += length;
    }
    // File name, then comment, each ending in a zero byte that is skipped too.
    for (unsigned char field : {kName, kComment}) {
        if (!(flags & field)) continue;
        const std::size_t end = m.find('\0', at);
        if (end == std::string_view::npos) throw GzipError("unexpected end of data");
        at = end + 1;
    }
    if (flags & kHeaderCrc) {
        if (m.size() < at + 2) throw GzipError("unexpected end of data");
        // The header CRC is the low 16 bits of the CRC-32 over every header byte before it.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(m.data()), static_cast<uInt>(at));
        const unsigned stored = static_cast<unsigned char>(m[at]) |
                                (static_cast<unsigned>(static_cast<unsigned char>(m[at + 1])) << 8);
        if ((crc & 0xFFFF) != stored) throw GzipError("bad header: header CRC mismatch");
        at += 2;
    }
    return at;
}

// Owns a raw inflate state (negative window bits: no zlib wrapper), so inflateEnd runs on every
// exit, throws included.
struct InflateStream {
    z_stream stream{};
    InflateStream() {
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw GzipError("cannot start inflating");
    }
    ~InflateStream() { inflateEnd(&stream); }
};

}  // namespace

std::string gunzipMember(std::string_view member) {
    const std::size_t start = skipHeader(member);
    InflateStream inflater;
    z_stream& z = inflater.stream;
    std::string out;
    std::array<unsigned char, kBufferSize> buffer;
    std::size_t at = start;
    uLong crc = crc32(0L, Z_NULL, 0);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        const std::size_t chunk = std::min<std::size_t>(member.size() - at, kBufferSize);
        // Input ran out before the deflate stream ended: the member is cut short.
        if (chunk == 0) throw GzipError("unexpected end of data");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data() + at));
        z.avail_in = static_cast<uInt>(chunk);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR ||
                status == Z_STREAM_ERROR) {
                throw GzipError(std::string("corrupt deflate data: ") +
                                (z.msg != nullptr ? z.msg : "inflate failed"));
            }
            const std::size_t produced = buffer.size() - z.avail_out;
            crc = crc32(crc, buffer.data(), static_cast<uInt>(produced));
            out.append(reinterpret_cast<const char*>(buffer.data()), produced);
        } while (z.avail_out == 0 && status != Z_STREAM_END);
        // Advance only by the bytes inflate used; when the stream ends mid-chunk, `at` lands on
        // the trailer's first byte.
        at += chunk - z.avail_in;
    }
    if (member.size() - at < 8) throw GzipError("unexpected end of data");
    if (readLe32(member, at) != static_cast<std::uint32_t>(crc)) throw GzipError("CRC mismatch");
    if (readLe32(member, at + 4) != static_cast<std::uint32_t>(out.size() & 0xFFFFFFFFu)) {
        throw GzipError("length mismatch");
    }
    if (member.size() != at + 8) throw GzipError("trailing data");
    return out;
}

std::string gzipMember(std::string_view data, std::string_view name) {
    // Magic, method 8, flags, zero modification time, extra flags 2 (maximum compression) and
    // operating system 3.
    std::string out = {'\x1F', '\x8B', '\x08', static_cast<char>(name.empty() ? 0 : kName),
                       0, 0, 0, 0, '\x02', '\x03'};
    if (!name.empty()) {
        out.append(name);
        out.push_back('\0');
    }
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw GzipError("cannot start deflating");
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, deflateEnd);
    const std::size_t headerSize = out.size();
    // deflateBound is the largest output this input can produce, so one Z_FINISH call must end the
    // stream; anything but Z_STREAM_END is an error.
    out.resize(headerSize + deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + headerSize);
    z.avail_out = static_cast<uInt>(out.size() - headerSize);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw GzipError("deflate failed");
    // Shrink to the bytes actually written before the trailer is appended.
    out.resize(headerSize + z.total_out);
    appendLe32(out, static_cast<std::uint32_t>(
                        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
    appendLe32(out, static_cast<std::uint32_t>(data.size() & 0xFFFFFFFFu));
    return out;
}

}  // namespace platform::compress
