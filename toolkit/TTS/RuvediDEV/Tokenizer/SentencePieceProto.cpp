/*
 * Reads SentencePiece model bytes as Protocol Buffers wire format. parseModel walks the top-level
 * fields, hands each field-1 payload to parsePiece and each field-2 payload to parseByteFallback,
 * and skips every other field by its wire type. All readers share one cursor pattern: a byte
 * offset passed by reference that each helper advances, and an exclusive end that bounds the
 * enclosing span, so a nested record cannot read past its parent. Errors are thrown as ParseError
 * by whichever helper meets them first, and that ends the whole parse.
 */
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceProto.hpp"

#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/text/Unicode.hpp"

namespace tessaphone {

namespace {

// 2^63 − 1, the upper bound for lengths and piece type numbers, so any value with bit 63 set is
// refused.
constexpr uint64_t maxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

struct Field {
    uint64_t number = 0;
    uint32_t wireType = 0;
};

}  // namespace

SentencePieceProto::ParseError::ParseError(Kind kind, std::string name) : Error(std::move(name)), kind_(kind) {}

SentencePieceProto::ParseError SentencePieceProto::ParseError::invalidData() {
    return {Kind::invalidData, "invalidData"};
}
SentencePieceProto::ParseError SentencePieceProto::ParseError::unexpectedEnd() {
    return {Kind::unexpectedEnd, "unexpectedEnd"};
}
SentencePieceProto::ParseError SentencePieceProto::ParseError::invalidUtf8() {
    return {Kind::invalidUtf8, "invalidUtf8"};
}

namespace {

/// One varint ending before `count`, read from `offset`, which moves past it.
uint64_t readVarintAt(std::span<const uint8_t> bytes, std::size_t count, std::size_t& offset) {
    uint64_t value = 0;
    // Each byte adds 7 bits at shift 7 × index. Example: bytes 0x96 0x01 give 0x16 | (1 << 7) =
    // 150 and move offset two bytes on.
    for (int index = 0; index < 10; ++index) {
        if (offset >= count) throw SentencePieceProto::ParseError::unexpectedEnd();
        const uint8_t byte = bytes[offset++];
        // The tenth byte lands at shift 63, so only its lowest bit is kept; a set continuation bit
        // there would mean an eleventh byte, which is refused.
        if (index == 9) {
            if ((byte & 0x80U) != 0) throw SentencePieceProto::ParseError::invalidData();
            return value | (static_cast<uint64_t>(byte & 1U) << 63);
        }
        value |= static_cast<uint64_t>(byte & 0x7FU) << (7 * index);
        if ((byte & 0x80U) == 0) return value;
    }
    throw SentencePieceProto::ParseError::invalidData();
}

/// The span [begin, end) of the length-delimited payload starting at `offset`, which moves past it.
std::pair<std::size_t, std::size_t> lengthDelimited(uint64_t length, std::size_t end, std::size_t& offset) {
    // A length above the signed range is invalidData; a smaller length longer than what remains
    // before `end` is unexpectedEnd. `end - offset` does not underflow because every caller keeps
    // offset ≤ end.
    if (length > maxSigned) throw SentencePieceProto::ParseError::invalidData();
    if (length > end - offset) throw SentencePieceProto::ParseError::unexpectedEnd();
    const std::size_t begin = offset;
    offset += static_cast<std::size_t>(length);
    return {begin, offset};
}

// Steps over a fixed 8- or 4-byte value and refuses one that would cross `end`.
void skipFixed(std::size_t width, std::size_t end, std::size_t& offset) {
    if (width > end - offset) throw SentencePieceProto::ParseError::unexpectedEnd();
    offset += width;
}

/// The next field's number and wire type; wire types 3, 4, 6 and 7 are refused.
Field readField(std::span<const uint8_t> bytes, std::size_t end, std::size_t& offset) {
    // The tag varint holds the field number above its low three bits. Example: tag 0x0A gives wire
    // type 2 and field 1, the piece text.
    const uint64_t tag = readVarintAt(bytes, end, offset);
    const auto wire = static_cast<uint32_t>(tag & 7U);
    if (wire == 3 || wire == 4 || wire == 6 || wire == 7) throw SentencePieceProto::ParseError::invalidData();
    return Field{tag >> 3, wire};
}

}  // namespace

uint64_t SentencePieceProto::readVarint(std::span<const uint8_t> bytes, std::size_t count, std::size_t& offset) {
    return readVarintAt(bytes, count, offset);
}

SentencePieceProto::Piece SentencePieceProto::parsePiece(std::span<const uint8_t> bytes, std::size_t start,
                                                         std::size_t end) {
    Piece piece;
    std::size_t offset = start;
    // A field that repeats overwrites the earlier value, so the last occurrence wins.
    while (offset < end) {
        const Field field = readField(bytes, end, offset);
        if (field.wireType == 0) {
            const uint64_t value = readVarint(bytes, end, offset);
            if (field.number == 3) {
                if (value > maxSigned) throw ParseError::invalidData();
                // Type numbers 1–6 map straight onto PieceType; any other number within the signed
                // range reads as normal, e.g. 9 → normal.
                piece.type = (value >= 1 && value <= 6) ? static_cast<PieceType>(value) : PieceType::normal;
            }
        } else if (field.wireType == 1) {
            skipFixed(8, end, offset);
        } else if (field.wireType == 5) {
            // The start is kept so the score can be read after skipFixed has confirmed that all
            // four bytes lie before `end`.
            const std::size_t at = offset;
            skipFixed(4, end, offset);
            if (field.number == 2) {
                // The float is stored little-endian. Assembling the bits with shifts gives the
                // same value on any host byte order, and memcpy reinterprets them as a float.
                const uint32_t bits = static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                                      (static_cast<uint32_t>(bytes[at + 2]) << 16) |
                                      (static_cast<uint32_t>(bytes[at + 3]) << 24);
                std::memcpy(&piece.score, &bits, sizeof bits);
            }
        } else {
            // Wire type 2: only field 1, the piece text, is kept, and it must be valid UTF-8;
            // other payloads are skipped once their bounds are checked.
            const auto [begin, stop] = lengthDelimited(readVarint(bytes, end, offset), end, offset);
            if (field.number == 1) {
                std::string_view text(reinterpret_cast<const char*>(bytes.data()) + begin, stop - begin);
                if (!platform::text::isValidUtf8(text)) throw ParseError::invalidUtf8();
                piece.piece.assign(text);
            }
        }
    }
    return piece;
}

bool SentencePieceProto::parseByteFallback(std::span<const uint8_t> bytes, std::size_t start, std::size_t end,
                                           bool& found) {
    bool byteFallback = false;
    found = false;
    std::size_t offset = start;
    while (offset < end) {
        const Field field = readField(bytes, end, offset);
        if (field.wireType == 0) {
            const uint64_t value = readVarint(bytes, end, offset);
            if (field.number == 35) {
                byteFallback = value != 0;
                found = true;
            }
        } else if (field.wireType == 1) {
            skipFixed(8, end, offset);
        } else if (field.wireType == 5) {
            skipFixed(4, end, offset);
        } else {
            // The payload is unused, but its length is still checked, so a truncated field throws.
            lengthDelimited(readVarint(bytes, end, offset), end, offset);
        }
    }
    return byteFallback;
}

SentencePieceProto::Model SentencePieceProto::parseModel(std::span<const uint8_t> bytes) {
    Model model;
    const std::size_t end = bytes.size();
    std::size_t offset = 0;
    while (offset < end) {
        const Field field = readField(bytes, end, offset);
        if (field.wireType == 0) {
            // Varint values of top-level fields are read only to move the offset past them.
            readVarint(bytes, end, offset);
        } else if (field.wireType == 1) {
            skipFixed(8, end, offset);
        } else if (field.wireType == 5) {
            skipFixed(4, end, offset);
        } else {
            const auto [begin, stop] = lengthDelimited(readVarint(bytes, end, offset), end, offset);
            if (field.number == 1) {
                // Pieces are appended in file order, so each piece's position is its token id.
                model.pieces.push_back(parsePiece(bytes, begin, stop));
            } else if (field.number == 2) {
                bool found = false;
                const bool value = parseByteFallback(bytes, begin, stop, found);
                // A trainer settings block without the switch leaves an earlier value alone.
                if (found) model.byteFallback = value;
            }
        }
    }
    return model;
}

}  // namespace tessaphone
